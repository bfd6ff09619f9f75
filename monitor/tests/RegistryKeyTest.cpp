#include <gtest/gtest.h>

#include "monitor/RegistryKey.h"
#include "monitor/tests/MonitorTestSupport.h"

namespace velkmon {
namespace {

using testing::GetRegString;
using testing::RegKeyExists;
using testing::SetRegDword;
using testing::SetRegString;

class RegistryKeyTest : public platform::testing::MachineRootTest {};

TEST_F(RegistryKeyTest, OpensItsOwnPathAndGoesDownWithSubkeys) {
    SetRegString("Software\\A\\B\\C", "v", "x");
    RegistryKey key(u"Software\\A");
    ASSERT_TRUE(key.Open());
    EXPECT_EQ(key.Path().Text(), u"Software\\A");
    ASSERT_TRUE(key.Open(u"B"));
    ASSERT_TRUE(key.Open(u"C"));
    EXPECT_EQ(key.Path().Text(), u"Software\\A\\B\\C");
    WString value;
    EXPECT_TRUE(key.ReadString(u"v", value));
    EXPECT_EQ(value.Text(), u"x");

    // A copy takes the path, not the handle.
    RegistryKey copy(key);
    EXPECT_FALSE(copy.IsOpen());
    EXPECT_EQ(copy.Path().Text(), u"Software\\A\\B\\C");
}

TEST_F(RegistryKeyTest, NeverOpensTheHiveRoot) {
    RegistryKey empty;
    EXPECT_FALSE(empty.Open());
    EXPECT_FALSE(empty.Create());
}

TEST_F(RegistryKeyTest, ReadsOnlyTheTypeItAsksFor) {
    SetRegString("Software\\T", "text", "180");
    SetRegDword("Software\\T", "number", 180);
    SetRegString("Software\\T", "long", std::string(300, 'h'));
    RegistryKey key(u"Software\\T");
    ASSERT_TRUE(key.Open());
    DWORD number = 7;
    EXPECT_FALSE(key.ReadNumber(u"text", number));
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(key.ReadNumber(u"number", number));
    EXPECT_EQ(number, 180u);
    WString text(u"old");
    EXPECT_FALSE(key.ReadString(u"number", text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(key.ReadString(u"missing", text));
    // A long value is read whole (a host name may have 253 characters).
    EXPECT_TRUE(key.ReadString(u"long", text));
    EXPECT_EQ(text.Length(), 300u);
}

TEST_F(RegistryKeyTest, WritesDeletesAndCreatesBelowItsPath) {
    RegistryKey key(u"Software\\W");
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.Create(u"Sub"));
    ASSERT_TRUE(key.Open());
    EXPECT_TRUE(key.WriteString(u"s", u"value"));
    EXPECT_TRUE(key.WriteNumber(u"n", 5));
    EXPECT_EQ(GetRegString("Software\\W", "s"), "value");
    EXPECT_TRUE(key.HasValue(u"s"));
    EXPECT_TRUE(key.DeleteValue(u"s"));
    EXPECT_FALSE(key.HasValue(u"s"));
    EXPECT_FALSE(key.DeleteValue(u"s"));
    WString name;
    EXPECT_TRUE(key.EnumSubkey(0, name));
    EXPECT_EQ(name.Text(), u"Sub");
    EXPECT_FALSE(key.EnumSubkey(1, name));
}

TEST_F(RegistryKeyTest, DeletesASubkeyWithEverythingBelowIt) {
    SetRegString("Software\\D\\port\\a\\b", "v", "1");
    SetRegString("Software\\D\\port\\c", "v", "1");
    SetRegString("Software\\D\\other", "v", "1");
    RegistryKey key(u"Software\\D");
    ASSERT_TRUE(key.Open());
    EXPECT_TRUE(key.DeleteSubkey(u"PORT"));
    EXPECT_FALSE(RegKeyExists("Software\\D\\port"));
    EXPECT_TRUE(RegKeyExists("Software\\D\\other"));
    EXPECT_FALSE(key.DeleteSubkey(u"port"));
}

TEST_F(RegistryKeyTest, EnumeratesValuesAsSmallNumbers) {
    SetRegDword("Software\\E", "a-dword", 0x1234);
    SetRegString("Software\\E", "b-text", "3x");
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\E", 0, KEY_ALL_ACCESS, &handle), 0);
    const BYTE binary[2] = {1, 2};
    RegSetValueEx(handle, "c-binary", 0, REG_BINARY, binary, sizeof(binary));
    RegCloseKey(handle);
    RegistryKey key(u"Software\\E");
    ASSERT_TRUE(key.Open());
    WString name;
    int number = -1;
    ASSERT_TRUE(key.EnumValue(0, name, number));
    EXPECT_EQ(name.Text(), u"a-dword");
    EXPECT_EQ(number, 0x34);
    ASSERT_TRUE(key.EnumValue(1, name, number));
    EXPECT_EQ(number, 3);
    EXPECT_FALSE(key.EnumValue(2, name, number));  // binary: no number
    EXPECT_FALSE(key.EnumValue(3, name, number));  // the end
}

}  // namespace
}  // namespace velkmon
