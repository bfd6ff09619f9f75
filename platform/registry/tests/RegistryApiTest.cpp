// Conformance of the Win32-shaped registry calls: the rules callers rely on.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/win/OsInfo.h"

using namespace platform::registry::testing;

namespace {

constexpr BYTE kPoison = 0xA5;
constexpr DWORD kPoisonDword = 0xDEADBEEF;

// Bytes of a UTF-16 literal, NUL included.
std::string WideBytes(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

}  // namespace

TEST_F(RegistryTest, QueryValueAnswersSizesAndShortBuffers) {
    ASSERT_EQ(SetString(Key(), "Text", "abc"), ERROR_SUCCESS);  // narrow: 4 bytes, wide: 8
    struct Case {
        const char* name;
        bool wide;
        bool sizeOnly;
        DWORD bufferSize;
        LONG result;
        DWORD reportedSize;
        bool written;
    };
    const Case cases[] = {
        {"narrow size only", false, true, 0, ERROR_SUCCESS, 4, false},
        {"narrow empty buffer", false, false, 0, ERROR_MORE_DATA, 4, false},
        {"narrow one short", false, false, 3, ERROR_MORE_DATA, 4, false},
        {"narrow exact", false, false, 4, ERROR_SUCCESS, 4, true},
        {"narrow one long", false, false, 5, ERROR_SUCCESS, 4, true},
        {"wide size only", true, true, 0, ERROR_SUCCESS, 8, false},
        {"wide one short", true, false, 7, ERROR_MORE_DATA, 8, false},
        {"wide exact", true, false, 8, ERROR_SUCCESS, 8, true},
        {"wide one long", true, false, 9, ERROR_SUCCESS, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE buffer[16];
        std::memset(buffer, kPoison, sizeof(buffer));
        DWORD size = c.sizeOnly ? kPoisonDword : c.bufferSize;
        DWORD type = kPoisonDword;
        BYTE* data = c.sizeOnly ? nullptr : buffer;
        const LONG result = c.wide ? RegQueryValueExW(Key(), u"text", nullptr, &type, data, &size)
                                   : RegQueryValueEx(Key(), "TEXT", nullptr, &type, data, &size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(size, c.reportedSize);
        EXPECT_EQ(type, REG_SZ);
        const std::string expected = c.wide ? WideBytes(u"abc") + std::string(2, '\0') : std::string("abc", 4);
        if (c.written) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), expected);
        } else {
            EXPECT_EQ(buffer[0], kPoison);
        }
        EXPECT_EQ(buffer[c.reportedSize], kPoison) << "wrote past the data";
    }
}

TEST_F(RegistryTest, FailuresLeaveOutParametersAlone) {
    ASSERT_EQ(SetDword(Key(), "Number", 7), ERROR_SUCCESS);
    DWORD type = kPoisonDword;
    DWORD size = kPoisonDword;
    EXPECT_EQ(RegQueryValueEx(Key(), "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, kPoisonDword);
    EXPECT_EQ(size, kPoisonDword);

    BYTE buffer[4] = {kPoison, kPoison, kPoison, kPoison};
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueEx(Key(), "Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, sizeof(buffer));
    EXPECT_EQ(buffer[0], kPoison);
    EXPECT_EQ(RegQueryValueEx(Key(), "Number", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);

    HKEY opened = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(kPoisonDword));
    DWORD disposition = kPoisonDword;
    EXPECT_EQ(RegOpenKeyEx(Key(), "No\\Such\\Key", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyEx(Key(), std::string(256, 'x').c_str(), 0, nullptr, 0, KEY_READ, nullptr, &opened,
                             &disposition),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(opened, reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(kPoisonDword)));
    EXPECT_EQ(disposition, kPoisonDword);

    char name[8] = "xxxxxxx";
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(Key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(length, sizeof(name));
    EXPECT_STREQ(name, "xxxxxxx");
}

TEST_F(RegistryTest, RefusesHandlesThatNameNoKey) {
    ScopedKey sub;
    ASSERT_EQ(CreateKey(Key(), "Closed", sub), ERROR_SUCCESS);
    const HKEY closed = sub.Get();
    sub.Reset();
    const HKEY bogus[] = {nullptr, closed, reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234)),
                          reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u))};  // HKEY_USERS: not here
    for (const HKEY key : bogus) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(key, "x", 1), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined roots stay open
}

TEST_F(RegistryTest, NarrowAndWideViewsOfOneValue) {
    struct Case {
        const char* name;
        bool writeWide;
        DWORD type;
        std::string written;  // bytes passed to RegSetValueEx(W)
        std::string wide;     // what RegQueryValueExW gives
        std::string narrow;   // what RegQueryValueEx gives
    };
    const std::string umlauts("Gr\xC3\xBC\xC3\x9F" "e", 7);
    const Case cases[] = {
        {"narrow string", false, REG_SZ, umlauts + '\0', WideBytes(u"Gr\u00fc\u00dfe") + std::string(2, '\0'),
         umlauts + '\0'},
        {"wide string", true, REG_SZ, WideBytes(u"\u65e5\u672c") + std::string(2, '\0'),
         WideBytes(u"\u65e5\u672c") + std::string(2, '\0'), "\xE6\x97\xA5\xE6\x9C\xAC" + std::string(1, '\0')},
        {"narrow string without its NUL", false, REG_SZ, "abc", WideBytes(u"abc"), "abc"},
        {"wide string without its NUL", true, REG_EXPAND_SZ, WideBytes(u"%T%"), WideBytes(u"%T%"), "%T%"},
        {"multi-string", false, REG_MULTI_SZ, std::string("a\0bc\0\0", 6), WideBytes(std::u16string(u"a\0bc\0\0", 6)),
         std::string("a\0bc\0\0", 6)},
        {"empty string", false, REG_SZ, "", "", ""},
        {"odd wide bytes", true, REG_SZ, std::string("a\0b", 3), std::string("a\0b", 3), "a"},
        {"binary", false, REG_BINARY, std::string("\xFF\x00\xC3", 3), std::string("\xFF\x00\xC3", 3),
         std::string("\xFF\x00\xC3", 3)},
        {"dword", true, REG_DWORD, std::string("\x01\x02\x03\x04", 4), std::string("\x01\x02\x03\x04", 4),
         std::string("\x01\x02\x03\x04", 4)},
        {"REG_NONE with data", false, REG_NONE, "raw", "raw", "raw"},
        {"unknown type kept raw", false, 0x1234, "xyz", "xyz", "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const BYTE*>(c.written.data());
        const auto size = static_cast<DWORD>(c.written.size());
        ASSERT_EQ(c.writeWide ? RegSetValueExW(Key(), u"View", 0, c.type, bytes, size)
                              : RegSetValueEx(Key(), "View", 0, c.type, bytes, size),
                  ERROR_SUCCESS);
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "read wide" : "read narrow");
            DWORD type = 0;
            DWORD needed = kPoisonDword;
            ASSERT_EQ(wide ? RegQueryValueExW(Key(), u"View", nullptr, &type, nullptr, &needed)
                           : RegQueryValueEx(Key(), "View", nullptr, &type, nullptr, &needed),
                      ERROR_SUCCESS);
            const std::string& expected = wide ? c.wide : c.narrow;
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(needed, expected.size());
            std::string data(needed + 4, '\x5A');
            DWORD got = static_cast<DWORD>(data.size());
            ASSERT_EQ(wide ? RegQueryValueExW(Key(), u"View", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                                              &got)
                           : RegQueryValueEx(Key(), "View", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                                             &got),
                      ERROR_SUCCESS);
            EXPECT_EQ(data.substr(0, got), expected);
        }
    }
    EXPECT_EQ(RegSetValueEx(Key(), "View", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(Key(), "View", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirCase) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "MixedCase\\SubKey", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "ValueName", 1), ERROR_SUCCESS);

    ScopedKey again;
    DWORD disposition = 0;
    ASSERT_EQ(CreateKey(Key(), "MIXEDCASE\\subkey", again, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(SetDword(again.Get(), "VALUENAME", 2), ERROR_SUCCESS);  // the same value, overwritten
    ScopedKey wide;
    ASSERT_EQ(RegOpenKeyExW(Key(), u"mixedcase\\SUBKEY", 0, KEY_READ, wide.Out()), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueExW(wide.Get(), u"valuename", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    EXPECT_EQ(SubkeyNames(Key()), std::vector<std::string>{"MixedCase"});
    ScopedKey parent;
    ASSERT_EQ(OpenKey(Key(), "mixedCASE", parent), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(parent.Get()), std::vector<std::string>{"SubKey"});
    EXPECT_EQ(ValueNames(key.Get()), std::vector<std::string>{"ValueName"});

    EXPECT_EQ(RegDeleteValue(key.Get(), "VALUEname"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(Key(), "MIXEDCASE\\SUBKEY"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(Key(), u"mixedcase"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EmptyPathComponentsAreIgnored) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "a\\b", key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), "here", 1), ERROR_SUCCESS);
    for (const char* path : {"a\\\\b", "\\a\\b", "a\\b\\", "\\\\a\\\\\\b\\\\"}) {
        SCOPED_TRACE(path);
        ScopedKey same;
        DWORD disposition = 0;
        ASSERT_EQ(CreateKey(Key(), path, same, KEY_READ, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
        LONG error = 0;
        (void)ReadBytes(same.Get(), "here", &error);
        EXPECT_EQ(error, ERROR_SUCCESS);
    }
    ScopedKey self;
    ASSERT_EQ(OpenKey(Key(), "\\", self), ERROR_SUCCESS);  // an empty path: the key itself
    EXPECT_EQ(SubkeyNames(self.Get()), std::vector<std::string>{"a"});
    ScopedKey null;
    ASSERT_EQ(RegOpenKeyEx(Key(), nullptr, 0, KEY_READ, null.Out()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NamesOfUpTo255Characters) {
    const std::string e = "\xC3\xA9";  // one UTF-16 unit, two UTF-8 bytes
    auto repeat = [](const std::string& unit, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        LONG result;
    };
    const Case cases[] = {
        {"255 ASCII", std::string(255, 'k'), ERROR_SUCCESS},
        {"256 ASCII", std::string(256, 'k'), ERROR_INVALID_PARAMETER},
        {"255 two-byte characters (510 bytes)", repeat(e, 255), ERROR_SUCCESS},
        {"256 two-byte characters", repeat(e, 256), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedKey key;
        EXPECT_EQ(CreateKey(Key(), "parent\\" + c.text, key), c.result);
        EXPECT_EQ(SetDword(Key(), c.text, 1), c.result);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(Key(), c.text.c_str(), nullptr, nullptr, nullptr, &size), c.result);
        EXPECT_EQ(OpenKey(Key(), "parent\\" + c.text, key), c.result);
    }
    // The longest name comes back whole through a buffer of 256, not 255.
    ScopedKey parent;
    ASSERT_EQ(OpenKey(Key(), "parent", parent), ERROR_SUCCESS);
    char16_t wide[300];
    DWORD length = 255;
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 0, wide, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 256;
    ASSERT_EQ(RegEnumKeyExW(parent.Get(), 0, wide, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(RegSetValueExW(Key(), std::u16string(256, u'v').c_str(), 0, REG_DWORD, nullptr, 0),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeletesOnlyKeysWithoutSubkeys) {
    ScopedKey tree;
    ASSERT_EQ(CreateKey(Key(), "a\\b\\c", tree), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(tree.Get(), "v", 1), ERROR_SUCCESS);
    struct Step {
        const char* path;
        LONG result;
    };
    const Step steps[] = {
        {"a", ERROR_ACCESS_DENIED},   {"a\\b", ERROR_ACCESS_DENIED}, {"a\\b\\c", ERROR_SUCCESS},
        {"a\\b\\c", ERROR_FILE_NOT_FOUND}, {"a", ERROR_ACCESS_DENIED}, {"A\\B", ERROR_SUCCESS},
        {"a", ERROR_SUCCESS},         {"missing", ERROR_FILE_NOT_FOUND},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.path);
        EXPECT_EQ(RegDeleteKey(Key(), step.path), step.result);
    }
    EXPECT_EQ(RegDeleteKey(Key(), nullptr), ERROR_INVALID_PARAMETER);
    // The roots and the key behind HKEY_CLASSES_ROOT are never deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
    ScopedKey classes;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Software\\Classes", classes), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Classes"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(classes.Get(), ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, EnumeratesInNameOrderAndShiftsAfterDelete) {
    for (const char* name : {"beta", "Alpha", "_under", "Gamma", "alpha2"}) {
        ScopedKey key;
        ASSERT_EQ(CreateKey(Key(), name, key), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(Key(), name, 1), ERROR_SUCCESS);
    }
    // Letters compare as upper case, as Windows sorts: "_" comes after them.
    const std::vector<std::string> order{"Alpha", "alpha2", "beta", "Gamma", "_under"};
    EXPECT_EQ(SubkeyNames(Key()), order);
    EXPECT_EQ(ValueNames(Key()), order);

    char name[16];
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(Key(), 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValue(Key(), 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(RegDeleteKey(Key(), "alpha"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(Key(), "ALPHA"), ERROR_SUCCESS);
    for (const bool values : {false, true}) {
        length = sizeof(name);
        ASSERT_EQ(values ? RegEnumValue(Key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr)
                         : RegEnumKeyEx(Key(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, "alpha2");
        EXPECT_EQ(length, 6u);
    }
}

TEST_F(RegistryTest, EnumerationNameBuffers) {
    ScopedKey key;
    ASSERT_EQ(CreateKey(Key(), "Test", key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(Key(), "Test", "foobar"), ERROR_SUCCESS);  // 7 bytes
    struct Case {
        const char* name;
        DWORD nameLength;
        DWORD dataSize;
        LONG result;
        DWORD nameLengthAfter;
        bool nameWritten;
    };
    // A name needs room for its NUL; a short name or data buffer writes
    // neither, but reports the data size and type.
    const Case cases[] = {
        {"name one short", 4, 20, ERROR_MORE_DATA, 4, false},
        {"empty name buffer", 0, 20, ERROR_MORE_DATA, 0, false},
        {"data one short", 20, 6, ERROR_MORE_DATA, 20, false},
        {"both short", 2, 2, ERROR_MORE_DATA, 2, false},
        {"exact", 5, 7, ERROR_SUCCESS, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[32];
        std::memset(name, 'x', sizeof(name));
        BYTE data[32];
        std::memset(data, kPoison, sizeof(data));
        DWORD nameLength = c.nameLength;
        DWORD size = c.dataSize;
        DWORD type = kPoisonDword;
        EXPECT_EQ(RegEnumValue(Key(), 0, name, &nameLength, nullptr, &type, data, &size), c.result);
        EXPECT_EQ(nameLength, c.nameLengthAfter);
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(std::string(name, 4), c.nameWritten ? "Test" : "xxxx");
        EXPECT_EQ(data[0], c.nameWritten ? 'f' : kPoison);

        nameLength = c.nameLength;
        std::memset(name, 'x', sizeof(name));
        EXPECT_EQ(RegEnumKeyEx(Key(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
                  c.nameLength >= 5 ? ERROR_SUCCESS : ERROR_MORE_DATA);
        EXPECT_EQ(std::string(name, 4), c.nameLength >= 5 ? "Test" : "xxxx");
    }
    char name[8];
    DWORD size = 0;
    EXPECT_EQ(RegEnumValue(Key(), 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValue(Key(), 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, KeyUsedAfterItWasDeleted) {
    ScopedKey doomed;
    ASSERT_EQ(CreateKey(Key(), "Doomed", doomed), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(doomed.Get(), "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(Key(), "Doomed"), ERROR_SUCCESS);
    ScopedKey reborn;  // same name, another key
    ASSERT_EQ(CreateKey(Key(), "Doomed", reborn), ERROR_SUCCESS);

    const HKEY key = doomed.Get();
    DWORD size = 0;
    char name[16];
    DWORD length = sizeof(name);
    ScopedKey child;
    HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1000));  // never used: the key fails first
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(key, "v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValue(key, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValue(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(OpenKey(key, "", child), ERROR_KEY_DELETED);
    EXPECT_EQ(CreateKey(key, "child", child), ERROR_KEY_DELETED);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKey(key, ""), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(doomed.Release()), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(reborn.Get(), "v", 3), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AccessRightsPerHandle) {
    ScopedKey setup;
    ASSERT_EQ(CreateKey(Key(), "Rights\\Existing", setup), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(Key(), "Rights", 0), ERROR_SUCCESS);
    enum class Op { Query, Set, DeleteValue, EnumKeys, EnumValues, CreateNew, CreateExisting, Info, DeleteSelf };
    struct Case {
        const char* name;
        REGSAM access;
        Op op;
        LONG result;
    };
    const Case cases[] = {
        {"read: query", KEY_READ, Op::Query, ERROR_SUCCESS},
        {"read: set", KEY_READ, Op::Set, ERROR_ACCESS_DENIED},
        {"read: delete value", KEY_READ, Op::DeleteValue, ERROR_ACCESS_DENIED},
        {"read: enumerate keys", KEY_READ, Op::EnumKeys, ERROR_SUCCESS},
        {"read: create a new subkey", KEY_READ, Op::CreateNew, ERROR_ACCESS_DENIED},
        {"read: open an existing subkey by create", KEY_READ, Op::CreateExisting, ERROR_SUCCESS},
        {"set only: query", KEY_SET_VALUE, Op::Query, ERROR_ACCESS_DENIED},
        {"set only: set", KEY_SET_VALUE, Op::Set, ERROR_SUCCESS},
        {"enumerate only: enumerate keys", KEY_ENUMERATE_SUB_KEYS, Op::EnumKeys, ERROR_SUCCESS},
        {"enumerate only: enumerate values", KEY_ENUMERATE_SUB_KEYS, Op::EnumValues, ERROR_ACCESS_DENIED},
        {"enumerate only: query info", KEY_ENUMERATE_SUB_KEYS, Op::Info, ERROR_ACCESS_DENIED},
        {"query only: enumerate keys", KEY_QUERY_VALUE, Op::EnumKeys, ERROR_ACCESS_DENIED},
        {"write: create a new subkey", KEY_WRITE, Op::CreateNew, ERROR_SUCCESS},
        {"write: delete itself (no DELETE right)", KEY_WRITE, Op::DeleteSelf, ERROR_ACCESS_DENIED},
        {"all: delete itself", KEY_ALL_ACCESS, Op::DeleteSelf, ERROR_ACCESS_DENIED},  // it has subkeys
        {"generic read: query", 0x80000000u, Op::Query, ERROR_SUCCESS},
        {"no rights: query", 0, Op::Query, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedKey key;
        ASSERT_EQ(OpenKey(Key(), "Rights", key, c.access), ERROR_SUCCESS);
        const HKEY k = key.Get();
        DWORD size = 0;
        char name[64];
        DWORD length = sizeof(name);
        ScopedKey sub;
        LONG result = ERROR_INVALID_FUNCTION;
        switch (c.op) {
            case Op::Query: result = RegQueryValueEx(k, "", nullptr, nullptr, nullptr, &size); break;
            case Op::Set: result = SetDword(k, "v", 1); break;
            case Op::DeleteValue: result = RegDeleteValue(k, "v"); break;
            case Op::EnumKeys: result = RegEnumKeyEx(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr); break;
            case Op::EnumValues: result = RegEnumValue(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr); break;
            case Op::CreateNew: result = CreateKey(k, "New", sub, KEY_READ); break;
            case Op::CreateExisting: result = CreateKey(k, "Existing", sub, KEY_READ); break;
            case Op::Info:
                result = RegQueryInfoKey(k, nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
                break;
            case Op::DeleteSelf: result = RegDeleteKey(k, ""); break;
        }
        if (c.op == Op::Query && result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;  // no default value: allowed
        EXPECT_EQ(result, c.result);
        (void)RegDeleteKey(Key(), "Rights\\New");
    }
    ScopedKey leaf;
    ASSERT_EQ(OpenKey(Key(), "Rights\\Existing", leaf, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(leaf.Get(), ""), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
    ScopedKey viaClasses;
    ASSERT_EQ(CreateKey(HKEY_CLASSES_ROOT, ".qtest\\Shell", viaClasses), ERROR_SUCCESS);
    ASSERT_EQ(SetString(viaClasses.Get(), "", "open"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, "AtTheTop", 5), ERROR_SUCCESS);

    ScopedKey viaMachine;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\classes\\.QTEST\\shell", viaMachine), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(viaMachine.Get(), ""), std::string("open", 5));
    ScopedKey machineClasses;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Software\\Classes", machineClasses), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(machineClasses.Get(), "AtTheTop").size(), 4u);
    EXPECT_EQ(SubkeyNames(machineClasses.Get()), SubkeyNames(HKEY_CLASSES_ROOT));
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::string>{".qtest"});

    // Deleting through one name removes it from the other: one set of rows.
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\.qtest\\Shell"), ERROR_SUCCESS);
    ScopedKey gone;
    EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, ".qtest\\Shell", gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ".qtest"), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(machineClasses.Get()).empty());
    // HKCU is another hive altogether.
    ScopedKey user;
    EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Software\\QuillonTest", user), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HivesLiveInTheMachineRoot) {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Machine", 1), ERROR_SUCCESS);
    const std::filesystem::path machine = Root() / "registry/HKLM.db";
    const std::filesystem::path user = Root() / "registry/users" / (platform::CurrentUserName() + ".db");
    ASSERT_TRUE(std::filesystem::exists(machine));
    ASSERT_TRUE(std::filesystem::exists(user));
    struct stat info {};
    ASSERT_EQ(::stat(user.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    for (const auto& file : {machine, user}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

TEST_F(RegistryTest, RefusesAFileThatIsNotAHive) {
    platform::ShutdownRegistry();
    const std::filesystem::path machine = Root() / "registry/HKLM.db";
    std::filesystem::remove(machine);
    {
        FILE* file = std::fopen(machine.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("this is no database, and it must survive being opened as one\n", file);
        std::fclose(file);
    }
    const auto before = std::filesystem::file_size(machine);
    ScopedKey key;
    EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, "Software", key), ERROR_BADDB);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), ERROR_BADDB);
    EXPECT_EQ(std::filesystem::file_size(machine), before);
}

TEST_F(RegistryTest, CreateReportsDisposition) {
    ScopedKey key;
    DWORD disposition = 0;
    ASSERT_EQ(CreateKey(Key(), "x\\y\\z", key, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(CreateKey(Key(), "X\\Y\\Z", key, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(CreateKey(Key(), "x\\y\\w", key, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCreateKeyEx(Key(), "v", 0, nullptr, 1 /* REG_OPTION_VOLATILE */, KEY_READ, nullptr, key.Out(),
                             &disposition),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(Key(), nullptr, 0, nullptr, 0, KEY_READ, nullptr, key.Out(), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndLongestNames) {
    for (const char* name : {"a", "bbbb", "\xC3\xA9"}) {
        ScopedKey key;
        ASSERT_EQ(CreateKey(Key(), name, key), ERROR_SUCCESS);
    }
    ASSERT_EQ(SetString(Key(), "x", "Gr\xC3\xBC\xC3\x9F" "e"), ERROR_SUCCESS);  // 8 bytes narrow, 12 stored
    ASSERT_EQ(SetDword(Key(), "longer-name", 1), ERROR_SUCCESS);
    DWORD subKeys = kPoisonDword, maxSubKey = kPoisonDword, maxClass = kPoisonDword, values = kPoisonDword;
    DWORD maxValueName = kPoisonDword, maxValue = kPoisonDword, security = kPoisonDword, classLength = 10;
    char keyClass[10] = "xxxxxxxxx";
    DWORD lastWrite[2] = {0, 0};
    ASSERT_EQ(RegQueryInfoKey(Key(), keyClass, &classLength, nullptr, &subKeys, &maxSubKey, &maxClass, &values,
                              &maxValueName, &maxValue, &security, lastWrite),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 4u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 11u);
    EXPECT_EQ(maxValue, 8u);
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(classLength, 0u);
    EXPECT_EQ(keyClass[0], '\0');
    EXPECT_NE(lastWrite[1], 0u);
}
