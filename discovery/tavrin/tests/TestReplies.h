#pragma once
// Hand-built replies for the reader tests: every field can be set wrong on
// purpose. Independent of the simulator's encoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

struct ReplySpec {
    std::uint8_t version = 2;
    std::uint8_t functionId = 2;
    std::uint8_t flags = 0;
    std::uint16_t xid = 0x1234;
    std::string language = "en";
    std::uint16_t errorCode = 0;
    std::uint16_t urlCount = 1;
    std::vector<std::string> urls{"service:quelnode.velk://10.0.0.5"};
    std::vector<std::vector<std::uint8_t>> authBlocks;  // for each URL entry
    std::uint16_t subtype = 1;
    std::uint16_t extensionFlags = 0;
    std::string attributes =
        "(SERIAL NUMBER=00.40.8C.12.34.56),(TYPE=PS),(PS NAME=Office),(PRODUCTNAME=Print server),(SWREVISION=6.10)";
    std::optional<std::uint16_t> attributeLength;  // default: the list's length
    std::vector<std::uint8_t> tlvs{1, 4, 10, 0, 0, 5, 2, 4, 255, 255, 255, 0, 3, 4, 10, 0, 0, 1, 0, 0};
    std::uint8_t result = 0;  // the IP-configuration reply's result byte
    std::optional<std::uint32_t> extensionOffset;  // default: where the extension is
    std::optional<std::uint32_t> lengthField;      // default: the message's length
};

inline void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
    Put(out, static_cast<std::uint32_t>(text.size()), 2);
    out.insert(out.end(), text.begin(), text.end());
}

inline std::vector<std::uint8_t> BuildReply(const ReplySpec& spec) {
    std::vector<std::uint8_t> out;
    Put(out, spec.version, 1);
    Put(out, spec.functionId, 1);
    Put(out, 0, 3);
    Put(out, spec.flags, 1);
    Put(out, 0, 1);
    Put(out, 0, 3);
    Put(out, spec.xid, 2);
    PutText(out, spec.language);
    Put(out, spec.errorCode, 2);
    Put(out, spec.urlCount, 2);
    for (const auto& url : spec.urls) {
        Put(out, 0, 1);
        Put(out, 0xFFFF, 2);
        PutText(out, url);
        Put(out, static_cast<std::uint32_t>(spec.authBlocks.size()), 1);
        for (const auto& block : spec.authBlocks) out.insert(out.end(), block.begin(), block.end());
    }
    const std::size_t extension = out.size();
    Put(out, 3, 2);
    Put(out, 0, 3);
    Put(out, 742, 4);
    Put(out, spec.subtype, 2);
    Put(out, 0, 2);
    if (spec.subtype == 2) {
        Put(out, 1, 1);
        Put(out, spec.result, 1);
        Put(out, 0x8000, 2);
        for (std::uint8_t b : {0x00, 0x40, 0x8C, 0x12, 0x34, 0x56}) out.push_back(b);
        Put(out, 0, 4);
    } else {
        Put(out, 32, 1);
        Put(out, spec.extensionFlags, 2);
        for (std::uint8_t b : {0x00, 0x40, 0x8C, 0x12, 0x34, 0x56}) out.push_back(b);
        Put(out, spec.attributeLength.value_or(static_cast<std::uint16_t>(spec.attributes.size())), 2);
        out.insert(out.end(), spec.attributes.begin(), spec.attributes.end());
        out.insert(out.end(), spec.tlvs.begin(), spec.tlvs.end());
    }
    const std::uint32_t rest = static_cast<std::uint32_t>(out.size() - extension - 13);
    out[extension + 11] = static_cast<std::uint8_t>(rest >> 8);
    out[extension + 12] = static_cast<std::uint8_t>(rest);
    const std::uint32_t offset = spec.extensionOffset.value_or(static_cast<std::uint32_t>(extension));
    out[7] = static_cast<std::uint8_t>(offset >> 16);
    out[8] = static_cast<std::uint8_t>(offset >> 8);
    out[9] = static_cast<std::uint8_t>(offset);
    const std::uint32_t length = spec.lengthField.value_or(static_cast<std::uint32_t>(out.size()));
    out[2] = static_cast<std::uint8_t>(length >> 16);
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(length);
    return out;
}

}  // namespace tavrin::testing
