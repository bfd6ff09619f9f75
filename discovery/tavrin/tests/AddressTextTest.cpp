#include "discovery/tavrin/AddressText.h"

#include <gtest/gtest.h>

#include <string>

#include "discovery/tavrin/Tavrin.h"

namespace tavrin {
namespace {

struct IpCase {
    const char* name;
    const char* text;
    int allowEmpty;
    int valid;
};

TEST(IsIPFormatValid, AcceptsOnlyFourDecimalParts) {
    const std::string longTail = "1.2.3.4" + std::string(5000, 'x');
    const IpCase cases[] = {
        {"plain", "10.0.0.5", 0, 1},
        {"bounds", "0.0.0.0", 0, 1},
        {"all 255", "255.255.255.255", 0, 1},
        {"leading zeros in three digits", "010.001.000.255", 0, 1},
        {"256", "10.0.0.256", 0, 0},
        {"trailing blank", "1.2.3.4 ", 0, 0},
        {"leading blank", " 1.2.3.4", 0, 0},
        {"blank after a dot", "1. 2.3.4", 0, 0},
        {"sign", "+1.2.3.4", 0, 0},
        {"negative", "-1.2.3.4", 0, 0},
        {"three parts", "1.2.3", 0, 0},
        {"five parts", "1.2.3.4.5", 0, 0},
        {"empty part", "1..3.4", 0, 0},
        {"four digits", "1.2.3.0004", 0, 0},
        {"trailing dot", "1.2.3.4.", 0, 0},
        {"hex", "0x1.2.3.4", 0, 0},
        {"long tail", longTail.c_str(), 0, 0},
        {"empty refused", "", 0, 0},
        {"empty allowed", "", 1, 1},
        {"null refused", nullptr, 0, 0},
        {"null allowed", nullptr, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsIPFormatValid(c.text, c.allowEmpty), c.valid);
    }
}

TEST(IsSerialNumberFormatValid, AcceptsTwelveHexDigits) {
    const struct {
        const char* text;
        int valid;
    } cases[] = {
        {"00408C123456", 1}, {"00408c12abef", 1}, {"00408C12345G", 0}, {"00408C12345", 0},
        {"00408C1234567", 0}, {"", 0}, {nullptr, 0}, {"00.40.8C.12.3", 0}, {"00408C 12345", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(IsSerialNumberFormatValid(c.text), c.valid);
    }
}

TEST(SerialText, GivesHardwareAddressAndDottedForm) {
    const std::array<std::uint8_t, 6> expected{0x00, 0x40, 0x8C, 0x12, 0x34, 0x56};
    EXPECT_EQ(SerialToHardwareAddress("00408C123456"), expected);
    EXPECT_EQ(SerialToHardwareAddress("00408c123456"), expected);
    EXPECT_EQ(DottedSerial("00408c123456"), "00.40.8C.12.34.56");
}

}  // namespace
}  // namespace tavrin
