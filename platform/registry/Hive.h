#pragma once
// One hive file: a SQLite database (WAL, busy time-out, synchronous=FULL)
// holding a tree of keys and their values. Every change is one IMMEDIATE
// transaction, so a writer killed at any instant leaves each change either
// wholly done or not done at all, and whatever was committed stays.
//
// Keys are rows that keep their id for life (ids are never reused), so an
// open key that was deleted is told apart from a new key of the same name.
// Each key carries generation counters that every change bumps; the change
// watcher compares them to see, across processes, whether a key changed.
//
// A Hive is shared by every thread of the process; its lock serialises the
// use of the connection. It belongs to the process that opened it: a child
// made by fork must open its own (SQLite connections do not survive fork).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/KeyName.h"
#include "platform/registry/ValueData.h"
#include "platform/win/Result.h"
#include "platform/win/Types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

using KeyId = std::int64_t;

enum class HiveKind {
    Machine,  // HKLM (and HKCR inside it): written by machine administrators only
    User,     // one user's HKCU: belongs to that user
};

// Counters of one key. `values` moves with each change of the key's values,
// `names` with each subkey added or deleted below it; the subtree counters
// move with the same changes anywhere deeper down.
struct Generations {
    std::int64_t values = 0;
    std::int64_t names = 0;
    std::int64_t subtreeValues = 0;
    std::int64_t subtreeNames = 0;
};

struct StoredValue {
    std::string name;  // UTF-8, as first written
    DWORD type = 0;
    Bytes data;        // as stored (strings in UTF-16LE)
};

struct KeyInfo {
    std::vector<std::string> subkeys;
    std::vector<StoredValue> values;
    std::int64_t lastWrite = 0;  // FILETIME units
};

class Hive {
public:
    enum class Use {
        Api,    // creates the file and its schema when allowed
        Watch,  // only opens an existing hive, for the change watcher
    };

    // ERROR_FILE_NOT_FOUND for a hive that does not exist and may not be
    // made here; ERROR_ACCESS_DENIED for a user hive owned by someone else;
    // ERROR_BADDB for a file that is not a hive of ours.
    static Result<std::shared_ptr<Hive>, LONG> Open(const std::filesystem::path& file, HiveKind kind,
                                                    Use use = Use::Api);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::filesystem::path& File() const { return m_file; }
    HiveKind Kind() const { return m_kind; }
    // False for the machine hive when this process is not an administrator.
    bool Writable() const { return m_writable; }
    pid_t OwnerProcess() const { return m_ownerProcess; }
    KeyId Root() const { return kRootKey; }
    // SOFTWARE\Classes (what HKEY_CLASSES_ROOT shows); 0 when absent.
    KeyId Classes() const { return m_classes; }

    // Every call answers ERROR_KEY_DELETED when `key` (or `base`) no longer
    // exists, and the mapped SQLite error when the file fails.
    LONG Exists(KeyId key);
    LONG OpenKey(KeyId base, const std::vector<Name>& path, KeyId& out);
    // ERROR_ACCESS_DENIED when a key would have to be made and `mayCreate`
    // is false or the hive is read-only.
    LONG CreateKey(KeyId base, const std::vector<Name>& path, bool mayCreate, KeyId& out, bool& created);
    // The NT rule: ERROR_ACCESS_DENIED while the key has subkeys. The root
    // and SOFTWARE\Classes cannot be deleted (they stand for HKLM and HKCR).
    LONG DeleteKey(KeyId base, const std::vector<Name>& path);
    LONG QueryValue(KeyId key, const Name& name, DWORD& type, Bytes& data);
    LONG SetValue(KeyId key, const Name& name, DWORD type, std::span<const BYTE> data);
    LONG DeleteValue(KeyId key, const Name& name);
    // By index in folded-name order; ERROR_NO_MORE_ITEMS past the end.
    LONG EnumKey(KeyId key, DWORD index, std::string& name, std::int64_t& lastWrite);
    LONG EnumValue(KeyId key, DWORD index, StoredValue& out);
    LONG QueryInfo(KeyId key, KeyInfo& out);
    LONG ReadGenerations(KeyId key, Generations& out);
    // Moves when another connection (of any process) commits a change.
    LONG DataVersion(std::int64_t& out);

private:
    class Query;
    class Transaction;
    static constexpr KeyId kRootKey = 1;

    Hive(std::filesystem::path file, HiveKind kind);
    LONG Connect(Use use);
    LONG CreateFile();
    LONG PrepareSchema();
    LONG FindClasses();
    sqlite3_stmt* Statement(const char* sql, int& error);
    LONG Run(const char* sql);
    // With m_mutex held and, where they change, a transaction open.
    LONG KeyExists(KeyId key);
    LONG FindChild(KeyId parent, const Name& name, KeyId& child, bool& found);
    LONG Walk(KeyId base, const std::vector<Name>& path, std::size_t& matched, KeyId& last);
    LONG NoteValuesChanged(KeyId key);
    LONG NoteNamesChanged(KeyId parent);

    const std::filesystem::path m_file;
    const HiveKind m_kind;
    const pid_t m_ownerProcess;
    bool m_writable = false;
    KeyId m_classes = 0;
    // Guards m_db and m_statements: one thread at a time uses the
    // connection, from the first statement of a call to its last.
    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// The Win32 error for a SQLite result code.
LONG ErrorFromSqlite(int code);

// This process's id, kept current across fork without a system call per use.
pid_t CurrentProcessId();

}  // namespace platform::registry
