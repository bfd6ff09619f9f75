#include "discovery/tavrin/Md5.h"

#include <algorithm>
#include <cstring>

namespace tavrin {
namespace {

constexpr std::uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32), RFC 1321's table T.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t bits) {
    return (value << bits) | (value >> (32 - bits));
}

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = static_cast<std::uint32_t>(block[i * 4]) | (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
                   (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) |
                   (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (std::uint32_t i = 0; i < 64; ++i) {
        std::uint32_t f = 0;
        std::uint32_t g = 0;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + words[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    WipeSecret(words, sizeof(words));
}

}  // namespace

void WipeSecret(void* data, std::size_t size) {
    volatile auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void Md5Init(Md5Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.count[0] = 0;
    context.count[1] = 0;
    std::memset(context.buffer, 0, sizeof(context.buffer));
}

void Md5Update(Md5Context& context, std::span<const std::uint8_t> data) {
    std::size_t used = (context.count[0] >> 3) & 0x3F;
    const std::uint64_t bits = (static_cast<std::uint64_t>(context.count[1]) << 32 | context.count[0]) +
                               (static_cast<std::uint64_t>(data.size()) << 3);
    context.count[0] = static_cast<std::uint32_t>(bits);
    context.count[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t offset = 0;
    if (used > 0) {
        const std::size_t take = std::min(data.size(), 64 - used);
        std::memcpy(context.buffer + used, data.data(), take);
        used += take;
        offset = take;
        if (used < 64) return;
        Transform(context.state, context.buffer);
    }
    for (; offset + 64 <= data.size(); offset += 64) Transform(context.state, data.data() + offset);
    if (offset < data.size()) std::memcpy(context.buffer, data.data() + offset, data.size() - offset);
}

Md5Digest Md5Final(Md5Context& context) {
    std::uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<std::uint8_t>(context.count[0] >> (8 * i));
        length[i + 4] = static_cast<std::uint8_t>(context.count[1] >> (8 * i));
    }
    const std::size_t used = (context.count[0] >> 3) & 0x3F;
    const std::size_t padding = used < 56 ? 56 - used : 120 - used;
    std::uint8_t pad[64] = {0x80};
    Md5Update(context, std::span<const std::uint8_t>(pad, padding));
    Md5Update(context, length);

    Md5Digest digest{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<std::uint8_t>(context.state[i] >> (8 * j));
    }
    WipeSecret(&context, sizeof(context));
    return digest;
}

Md5Digest Md5(std::span<const std::uint8_t> data) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, data);
    return Md5Final(context);
}

Md5Digest HmacMd5(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
    constexpr std::size_t kBlock = 64;
    std::uint8_t padded[kBlock] = {};
    Md5Digest hashedKey{};
    if (key.size() > kBlock) {
        hashedKey = Md5(key);
        std::memcpy(padded, hashedKey.data(), hashedKey.size());
    } else if (!key.empty()) {
        std::memcpy(padded, key.data(), key.size());
    }
    std::uint8_t innerPad[kBlock];
    std::uint8_t outerPad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        innerPad[i] = padded[i] ^ 0x36;
        outerPad[i] = padded[i] ^ 0x5C;
    }

    Md5Context context;
    Md5Init(context);
    Md5Update(context, innerPad);
    Md5Update(context, data);
    Md5Digest inner = Md5Final(context);

    Md5Init(context);
    Md5Update(context, outerPad);
    Md5Update(context, inner);
    const Md5Digest result = Md5Final(context);

    WipeSecret(padded, sizeof(padded));
    WipeSecret(innerPad, sizeof(innerPad));
    WipeSecret(outerPad, sizeof(outerPad));
    WipeSecret(hashedKey.data(), hashedKey.size());
    WipeSecret(inner.data(), inner.size());
    return result;
}

Md5Digest HmacMd5(std::span<const std::uint8_t> data, const char* key) {
    const std::size_t length = key == nullptr ? 0 : std::strlen(key);
    return HmacMd5(data, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key), length));
}

}  // namespace tavrin
