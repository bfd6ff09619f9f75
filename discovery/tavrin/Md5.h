#pragma once
// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104): the signature of the
// IP-configuration request. Plain functions on caller-owned state; safe
// from any thread as long as each context has one user.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin {

using Md5Digest = std::array<std::uint8_t, 16>;

struct Md5Context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits processed, low word first
    std::uint8_t buffer[64];
};

void Md5Init(Md5Context& context);
// Takes any length; a 16-bit length field would silently cut longer input.
void Md5Update(Md5Context& context, std::span<const std::uint8_t> data);
// The digest; the context is wiped afterwards.
Md5Digest Md5Final(Md5Context& context);

Md5Digest Md5(std::span<const std::uint8_t> data);

Md5Digest HmacMd5(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key);
// The key as a zero-terminated text, its length without the terminator.
Md5Digest HmacMd5(std::span<const std::uint8_t> data, const char* key);

// Overwrites memory that held a key so the compiler cannot drop the stores.
void WipeSecret(void* data, std::size_t size);

}  // namespace tavrin
