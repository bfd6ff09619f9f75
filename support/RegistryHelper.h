#pragma once
// The one way the suite's programs read and write registry values: static
// operations that each open the key they need, do one thing, close it and
// report the outcome. Nothing here logs, shows or throws; any thread may
// call any operation. Concurrent writers of one value are not serialised:
// the last write wins.
//
// With UseRoot::Yes the key path is taken below the suite key, language
// string 608. Most operations put the suite key directly in front of the
// path, so callers pass "" for the suite key itself and "\settings" for a
// key below it; DeleteSubkeys and WaitForChange put the suite key and a
// "\" in front. While no language module supplies string 608 a UseRoot
// call fails instead of reaching keys right below the hive.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/win/Types.h"

enum class UseRoot { No, Yes };

class RegistryHelper {
public:
    // Results of WriteString and WriteDword.
    static constexpr int kWriteFailed = 0;
    static constexpr int kWrittenExisting = 1;
    static constexpr int kWrittenCreated = 3;

    // Reads through a buffer of 256 bytes: true when the value fits. `text`
    // is emptied first, then holds the value's bytes up to the first zero
    // byte (or all of them), whatever the value's type.
    static bool ReadString(std::string_view key, std::string_view valueName, std::string& text, HKEY hive,
                           UseRoot useRoot);
    // Writes a REG_SZ of `text` and its terminating zero, creating missing
    // keys: kWrittenExisting, kWrittenCreated or kWriteFailed.
    static int WriteString(std::string_view key, std::string_view valueName, std::string_view text, HKEY hive,
                           UseRoot useRoot);
    // The whole value: `buffer` gets size + 1 bytes (the last one zero),
    // `size` and `type` the value's. On failure the outs are untouched.
    static bool ReadValue(std::string_view key, std::string_view valueName, std::vector<BYTE>& buffer, DWORD& size,
                          DWORD& type, HKEY hive, UseRoot useRoot);
    // Writes a REG_DWORD; results as WriteString.
    static int WriteDword(std::string_view key, std::string_view valueName, DWORD number, HKEY hive,
                          UseRoot useRoot);
    // True when a value of at most 4 bytes was read; a shorter one is
    // zero-extended. On failure `number` is untouched (preset the default).
    static bool ReadDword(std::string_view key, std::string_view valueName, DWORD& number, HKEY hive,
                          UseRoot useRoot);
    // Deletes one subkey of the key; the NT rule applies (a key with
    // subkeys of its own is not deleted).
    static bool DeleteKey(std::string_view key, std::string_view subkeyName, HKEY hive, UseRoot useRoot);
    static bool DeleteValue(std::string_view key, std::string_view valueName, HKEY hive, UseRoot useRoot);
    // Deletes every subkey of the key, depth first; the key stays. Always
    // true; it stops, leaving the rest, at the first subkey that cannot be
    // deleted or when the enumeration fails.
    static bool DeleteSubkeys(std::string_view key, HKEY hive, UseRoot useRoot);
    // True when a value of the key (not of a subkey) was added, changed or
    // deleted within the time-out; false on time-out or when the key cannot
    // be opened or watched.
    static bool WaitForChange(std::string_view key, HKEY hive, DWORD timeoutMs, UseRoot useRoot);
    // Deletes the first subkey whose name equals `subkeyName` without
    // regard to case: false when the key cannot be opened, there is no such
    // subkey, or the deletion is refused with ERROR_ACCESS_DENIED.
    static bool DeleteNamedSubkey(std::string_view key, std::string_view subkeyName, HKEY hive);
    // The number of direct subkeys; 0 when the key cannot be opened.
    static DWORD CountSubkeys(std::string_view key, HKEY hive);

    // Language string 608; empty while no language module is loaded.
    static std::string SuiteKey();

    // A change notification armed now and waited for later, for a caller
    // that must not miss a change made between its own request and the
    // wait (ask another program to write, then wait for its answer).
    // Owns the open key and the event; used by one thread.
    class ChangeWatch {
    public:
        ChangeWatch(std::string_view key, HKEY hive, UseRoot useRoot);
        ~ChangeWatch();
        ChangeWatch(const ChangeWatch&) = delete;
        ChangeWatch& operator=(const ChangeWatch&) = delete;

        // False when the key could not be opened or watched.
        bool Armed() const { return m_event != nullptr; }
        // True when a value of the key changed since the watch was armed,
        // within the time-out. A watch reports one change; arm a new one
        // for the next.
        bool Wait(DWORD timeoutMs);

    private:
        HKEY m_key = nullptr;
        HANDLE m_event = nullptr;
    };
};
