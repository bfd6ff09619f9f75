#pragma once
// Version information of the suite's binaries, read by file path as Win32's
// version API does. ELF files carry no version resources, so the build
// embeds a record of our own in the section ".quillon_version" of each
// program and library (quillon_version_info() in CMake). The record:
//
//   "QVR1"  u32 total size  u16 translation count  u16 field count
//   translation count x (u16 language, u16 code page)
//   field count x (u16 language, u16 code page, u16 name size, u16 value size,
//                  name, value)   sizes count the terminating zero of each
//
// all little endian. A file gives that record verbatim as its version block;
// every read of a block is bounded by the block's own size and checked.
// Any thread may call these functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Result.h"
#include "platform/win/Types.h"

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// The size of the file's version block, 0 with the last error when it has
// none (ERROR_RESOURCE_TYPE_NOT_FOUND), it is damaged (ERROR_INVALID_DATA),
// or the file cannot be read (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT for a file that is no ELF object). `handle` is set
// to 0, as Windows does.
DWORD GetFileVersionInfoSize(const char* path, DWORD* handle);
// Copies the block into `data` (at most `length` bytes: FALSE with
// ERROR_INSUFFICIENT_BUFFER when it is larger).
BOOL GetFileVersionInfo(const char* path, DWORD handle, DWORD length, void* data);
// "\\" gives the block itself; "\\VarFileInfo\\Translation" the array of
// (language, code page) words; "\\StringFileInfo\\llllcccc\\Name" (language
// and code page as eight hexadecimal digits, either case) the value, a
// NUL-terminated UTF-8 text, with `*length` its size in bytes including the
// zero. Names match without regard to ASCII case. FALSE when the block is
// malformed or has no such entry; the outs are then untouched.
BOOL VerQueryValue(const void* block, const char* subBlock, void** buffer, UINT* length);

namespace platform::version {

inline constexpr std::string_view kSectionName = ".quillon_version";
inline constexpr std::size_t kMaxRecordSize = 64 * 1024;

struct Translation {
    WORD language = 0;
    WORD codePage = 0;
    bool operator==(const Translation&) const = default;
};

struct VersionField {
    Translation translation;
    std::string name;
    std::string value;
    bool operator==(const VersionField&) const = default;
};

struct VersionRecord {
    std::vector<Translation> translations;
    std::vector<VersionField> fields;
    bool operator==(const VersionRecord&) const = default;
};

// The record's bytes; an error text when a name or value holds a NUL, a
// text is longer than 65534 bytes or the record exceeds kMaxRecordSize.
Result<std::vector<std::uint8_t>, std::string> EncodeRecord(const VersionRecord& record);
// The record in `bytes` (which may be followed by padding); an error text
// for a truncated or malformed one.
Result<VersionRecord, std::string> DecodeRecord(std::span<const std::uint8_t> bytes);

// The block of a file (what GetFileVersionInfo copies), or the Win32 error.
Result<std::vector<std::uint8_t>, DWORD> ReadVersionBlock(const char* path);

}  // namespace platform::version
