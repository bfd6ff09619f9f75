#pragma once
// Result codes, request kinds and fixed values of the library's SLP core.
// Everything here stays inside the library: the names are in this
// namespace and hidden, so they never meet another library's SLP symbols.

#include <cstdint>

namespace tavrin {

inline constexpr int SLP_OK = 0;
inline constexpr int SLP_LANGUAGE_NOT_SUPPORTED = -1;
inline constexpr int SLP_PARSE_ERROR = -2;
inline constexpr int SLP_BUFFER_OVERFLOW = -18;
inline constexpr int SLP_NETWORK_INIT_FAILED = -20;
inline constexpr int SLP_PARAMETER_BAD = -22;
inline constexpr int SLP_NETWORK_ERROR = -23;
inline constexpr int SLP_INTERNAL_SYSTEM_ERROR = -24;
// Codes that travel only from the reply readers to the exports.
inline constexpr int kNoAnswer = -27;
inline constexpr int kResultRefused = -28;  // result 1
inline constexpr int kResultTwo = -29;      // result 2

enum class RequestKind { Search, Get, Set, Other };

inline constexpr char kServiceType[] = "service:quelnode.velk";
inline constexpr char kScope[] = "742";
inline constexpr char kLanguage[] = "en";
inline constexpr std::uint32_t kEnterpriseNumber = 742;
inline constexpr std::uint16_t kVendorExtensionId = 3;
inline constexpr std::uint16_t kSubtypeDiscovery = 1;
inline constexpr std::uint16_t kSubtypeIpConfig = 2;

inline constexpr std::size_t kSendBufferSize = 1400;
inline constexpr std::size_t kReceiveBufferSize = 8192;
inline constexpr char kMulticastGroup[] = "239.255.255.253";
inline constexpr std::uint16_t kSlpPort = 427;
inline constexpr std::uint64_t kExchangeMs = 15000;

// Text buffers of the records the library makes.
inline constexpr int kRecordTextUnits = 260;

}  // namespace tavrin
