#include "platform/registry/Hive.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/registry/Registry.h"
#include "platform/win/OsInfo.h"

namespace platform::registry {
namespace {

// Several seconds: long enough for any other writer's single change, short
// enough that a wedged peer is reported as a failure, not a hang.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;
// Bounds the walk up the parent chain, so a damaged file cannot loop it.
constexpr int kMaxDepth = 4096;

constexpr const char* kSchema[] = {
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " value_gen INTEGER NOT NULL DEFAULT 0,"
    " name_gen INTEGER NOT NULL DEFAULT 0,"
    " subtree_value_gen INTEGER NOT NULL DEFAULT 0,"
    " subtree_name_gen INTEGER NOT NULL DEFAULT 0,"
    " last_write INTEGER NOT NULL DEFAULT 0)",
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded)",
    "CREATE TABLE vals("
    " key INTEGER NOT NULL,"
    " folded TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded)) WITHOUT ROWID",
    "INSERT INTO keys(id, parent, name, folded) VALUES(1, NULL, '', '')",
};

constexpr const char* kBegin = "BEGIN";
constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kUserVersion = "PRAGMA user_version";
constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kKeyExists = "SELECT 1 FROM keys WHERE id = ?1";
constexpr const char* kFindChild = "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2";
constexpr const char* kInsertKey = "INSERT INTO keys(parent, name, folded, last_write) VALUES(?1, ?2, ?3, ?4)";
constexpr const char* kHasChildren = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
constexpr const char* kParentOf = "SELECT parent FROM keys WHERE id = ?1";
constexpr const char* kDeleteKeyValues = "DELETE FROM vals WHERE key = ?1";
constexpr const char* kDeleteKeyRow = "DELETE FROM keys WHERE id = ?1";
constexpr const char* kQueryValue =
    "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.folded = ?2 WHERE k.id = ?1";
constexpr const char* kUpsertValue =
    "INSERT INTO vals(key, folded, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kDeleteValue = "DELETE FROM vals WHERE key = ?1 AND folded = ?2";
constexpr const char* kTouchValues = "UPDATE keys SET value_gen = value_gen + 1, last_write = ?2 WHERE id = ?1";
constexpr const char* kTouchNames = "UPDATE keys SET name_gen = name_gen + 1, last_write = ?2 WHERE id = ?1";
constexpr const char* kBumpAncestorValues =
    "WITH RECURSIVE up(id, depth) AS ("
    " SELECT parent, 1 FROM keys WHERE id = ?1"
    " UNION ALL SELECT k.parent, up.depth + 1 FROM keys k JOIN up ON k.id = up.id WHERE up.depth < ?2)"
    " UPDATE keys SET subtree_value_gen = subtree_value_gen + 1 WHERE id IN (SELECT id FROM up)";
constexpr const char* kBumpAncestorNames =
    "WITH RECURSIVE up(id, depth) AS ("
    " SELECT parent, 1 FROM keys WHERE id = ?1"
    " UNION ALL SELECT k.parent, up.depth + 1 FROM keys k JOIN up ON k.id = up.id WHERE up.depth < ?2)"
    " UPDATE keys SET subtree_name_gen = subtree_name_gen + 1 WHERE id IN (SELECT id FROM up)";
constexpr const char* kEnumKey = "SELECT name, last_write FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2";
constexpr const char* kEnumValue = "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded LIMIT 1 OFFSET ?2";
constexpr const char* kListKeys = "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded";
constexpr const char* kListValues = "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded";
constexpr const char* kLastWrite = "SELECT last_write FROM keys WHERE id = ?1";
constexpr const char* kGenerations =
    "SELECT value_gen, name_gen, subtree_value_gen, subtree_name_gen FROM keys WHERE id = ?1";

// 100 ns units since 1601, the FILETIME of RegQueryInfoKey.
std::int64_t FileTimeNow() {
    constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnixEpoch).count() / 100;
}

LONG ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        default: return ERROR_CANTOPEN;
    }
}

std::atomic<pid_t> g_processId{::getpid()};
// A fork child learns its own id before it can use this layer.
const bool g_forkHandlerInstalled = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { g_processId.store(::getpid()); }) == 0;
}();

}  // namespace

pid_t CurrentProcessId() { return g_forkHandlerInstalled ? g_processId.load() : ::getpid(); }

LONG ErrorFromSqlite(int code) {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
        case SQLITE_NOMEM:
        case SQLITE_TOOBIG: return ERROR_OUTOFMEMORY;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        case SQLITE_FORMAT: return ERROR_BADDB;
        default: return ERROR_REGISTRY_IO_FAILED;
    }
}

// One use of a cached statement; resets it when done. m_mutex is held.
class Hive::Query {
public:
    Query(Hive& hive, const char* sql) : m_statement(hive.Statement(sql, m_error)) {}
    ~Query() {
        if (m_statement == nullptr) return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Bind(int index, std::int64_t value) {
        if (m_error == SQLITE_OK) m_error = sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Query& Bind(int index, std::string_view text) {
        if (m_error == SQLITE_OK) {
            m_error = sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        return *this;
    }
    Query& BindBlob(int index, std::span<const BYTE> data) {
        // A zero-length blob still binds as a blob, never as NULL.
        static const BYTE kEmpty = 0;
        if (m_error == SQLITE_OK) {
            m_error = sqlite3_bind_blob64(m_statement, index, data.empty() ? &kEmpty : data.data(), data.size(),
                                          SQLITE_STATIC);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() {
        if (m_error != SQLITE_OK) return m_error;
        const int result = sqlite3_step(m_statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE) m_error = result;
        return result;
    }
    // ERROR_SUCCESS once the statement ran to its end.
    LONG Finish() {
        int result = SQLITE_ROW;
        while (result == SQLITE_ROW) result = Step();
        return ErrorFromSqlite(result);
    }
    bool IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        const int size = sqlite3_column_bytes(m_statement, column);
        return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
    }
    Bytes Blob(int column) const {
        const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(m_statement, column));
        const int size = sqlite3_column_bytes(m_statement, column);
        return data == nullptr ? Bytes() : Bytes(data, data + size);
    }

private:
    int m_error = SQLITE_OK;
    sqlite3_stmt* m_statement;
};

// A transaction on the connection; rolled back unless committed.
class Hive::Transaction {
public:
    enum class Kind { Read, Write };
    Transaction(Hive& hive, Kind kind) : m_hive(hive) {
        m_error = m_hive.Run(kind == Kind::Write ? kBeginImmediate : kBegin);
        m_open = m_error == ERROR_SUCCESS;
    }
    ~Transaction() {
        if (m_open) (void)m_hive.Run(kRollback);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    LONG Error() const { return m_error; }
    LONG Commit() {
        const LONG error = m_hive.Run(kCommit);
        if (error == ERROR_SUCCESS) m_open = false;  // else the destructor rolls back
        return error;
    }

private:
    Hive& m_hive;
    LONG m_error = ERROR_SUCCESS;
    bool m_open = false;
};

Hive::Hive(std::filesystem::path file, HiveKind kind)
    : m_file(std::move(file)), m_kind(kind), m_ownerProcess(CurrentProcessId()) {}

Hive::~Hive() {
    for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
    if (m_db != nullptr) sqlite3_close_v2(m_db);
}

Result<std::shared_ptr<Hive>, LONG> Hive::Open(const std::filesystem::path& file, HiveKind kind, Use use) {
    std::shared_ptr<Hive> hive(new Hive(file, kind));
    if (const LONG error = hive->Connect(use); error != ERROR_SUCCESS) return Unexpected(error);
    return hive;
}

LONG Hive::Connect(Use use) {
    m_writable = m_kind == HiveKind::User || IsMachineAdministrator();
    std::error_code ignored;
    if (!std::filesystem::exists(m_file, ignored)) {
        if (!m_writable || use == Use::Watch) return ERROR_FILE_NOT_FOUND;
        if (const LONG error = CreateFile(); error != ERROR_SUCCESS) return error;
    }
    if (m_kind == HiveKind::User) {
        // A user's hive must be that user's file: in a shared users folder
        // another account could otherwise plant one in its place.
        struct stat info {};
        if (::stat(m_file.c_str(), &info) != 0) return ErrorFromErrno(errno);
        if (info.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
    }
    const int flags = (m_writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_EXRESCODE;
    if (const int result = sqlite3_open_v2(m_file.c_str(), &m_db, flags, nullptr); result != SQLITE_OK) {
        return ErrorFromSqlite(result);
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (sqlite3_db_readonly(m_db, "main") == 1) m_writable = false;  // the file itself is write-protected
    if (use == Use::Watch) return FindClasses();
    if (m_writable) {
        std::string mode;
        {
            Query query(*this, "PRAGMA journal_mode");
            if (query.Step() == SQLITE_ROW) mode = query.Text(0);
        }
        if (mode != "wal") {
            Query query(*this, "PRAGMA journal_mode=WAL");
            const int result = query.Step();
            if (result != SQLITE_ROW) return ErrorFromSqlite(result);
            if (query.Text(0) != "wal") return ERROR_BADDB;
        }
        // Every commit reaches the disk before the call returns.
        if (const LONG error = Run("PRAGMA synchronous=FULL"); error != ERROR_SUCCESS) return error;
        // The -wal file stays (see below); after a burst of writes it is
        // cut back to this size at the next checkpoint.
        if (const LONG error = Run("PRAGMA journal_size_limit=1048576"); error != ERROR_SUCCESS) return error;
        if (m_kind == HiveKind::Machine) {
            // Keep the -wal and -shm files after the last writer closes, so
            // users who may only read the machine hive can still open it.
            int persist = 1;
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
    }
    if (const LONG error = PrepareSchema(); error != ERROR_SUCCESS) return error;
    return FindClasses();
}

LONG Hive::CreateFile() {
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    if (error) return ErrorFromErrno(error.value());
    mode_t mode = m_kind == HiveKind::User ? 0600 : 0644;
    const int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno);  // EEXIST: another process won
    if (m_kind == HiveKind::Machine) {
        // Machine administrators are root and the group "quillon": give
        // the group write access when this process may hand the file to it.
        std::vector<char> buffer(16384);
        group entry{};
        group* found = nullptr;
        if (getgrnam_r("quillon", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            ::fchown(fd, static_cast<uid_t>(-1), found->gr_gid) == 0) {
            mode = 0664;
        }
    }
    const bool modeSet = ::fchmod(fd, mode) == 0;  // the umask must not narrow it
    ::close(fd);
    return modeSet ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

LONG Hive::PrepareSchema() {
    std::int64_t version = 0;
    {
        Query query(*this, kUserVersion);
        const int result = query.Step();
        if (result != SQLITE_ROW) return ErrorFromSqlite(result);
        version = query.Int(0);
    }
    if (version == kSchemaVersion) return ERROR_SUCCESS;
    if (version > kSchemaVersion || version < 0) return ERROR_BADDB;  // a newer build's file: leave it alone
    if (!m_writable) return ERROR_FILE_NOT_FOUND;                     // made but never filled: nothing to read
    Transaction transaction(*this, Transaction::Kind::Write);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    {
        Query query(*this, kUserVersion);  // another process may have filled it meanwhile
        const int result = query.Step();
        if (result != SQLITE_ROW) return ErrorFromSqlite(result);
        version = query.Int(0);
    }
    if (version == kSchemaVersion) return transaction.Commit();
    if (version != 0) return ERROR_BADDB;
    for (const char* statement : kSchema) {
        if (const LONG error = Run(statement); error != ERROR_SUCCESS) return error;
    }
    if (m_kind == HiveKind::Machine) {
        std::vector<Name> classes;
        (void)ParseKeyPath(std::string_view("SOFTWARE\\Classes"), classes);
        KeyId parent = kRootKey;
        for (const Name& name : classes) {
            Query query(*this, kInsertKey);
            query.Bind(1, parent).Bind(2, name.text).Bind(3, name.folded).Bind(4, FileTimeNow());
            if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
            parent = sqlite3_last_insert_rowid(m_db);
        }
    }
    if (const LONG error = Run("PRAGMA user_version=1"); error != ERROR_SUCCESS) return error;
    return transaction.Commit();
}

LONG Hive::FindClasses() {
    if (m_kind != HiveKind::Machine) return ERROR_SUCCESS;
    std::vector<Name> classes;
    (void)ParseKeyPath(std::string_view("SOFTWARE\\Classes"), classes);
    std::size_t matched = 0;
    KeyId last = 0;
    if (const LONG error = Walk(kRootKey, classes, matched, last); error != ERROR_SUCCESS) return error;
    m_classes = matched == classes.size() ? last : 0;
    return ERROR_SUCCESS;
}

sqlite3_stmt* Hive::Statement(const char* sql, int& error) {
    if (const auto found = m_statements.find(sql); found != m_statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    error = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (error != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_statements.emplace(sql, statement);
    return statement;
}

LONG Hive::Run(const char* sql) {
    Query query(*this, sql);
    return query.Finish();
}

LONG Hive::KeyExists(KeyId key) {
    Query query(*this, kKeyExists);
    query.Bind(1, key);
    const int result = query.Step();
    if (result == SQLITE_ROW) return ERROR_SUCCESS;
    return result == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(result);
}

LONG Hive::FindChild(KeyId parent, const Name& name, KeyId& child, bool& found) {
    Query query(*this, kFindChild);
    query.Bind(1, parent).Bind(2, name.folded);
    const int result = query.Step();
    found = result == SQLITE_ROW;
    if (found) child = query.Int(0);
    return found || result == SQLITE_DONE ? ERROR_SUCCESS : ErrorFromSqlite(result);
}

LONG Hive::Walk(KeyId base, const std::vector<Name>& path, std::size_t& matched, KeyId& last) {
    if (const LONG error = KeyExists(base); error != ERROR_SUCCESS) return error;
    matched = 0;
    last = base;
    for (const Name& name : path) {
        KeyId child = 0;
        bool found = false;
        if (const LONG error = FindChild(last, name, child, found); error != ERROR_SUCCESS) return error;
        if (!found) break;
        last = child;
        ++matched;
    }
    return ERROR_SUCCESS;
}

LONG Hive::NoteValuesChanged(KeyId key) {
    {
        Query query(*this, kTouchValues);
        query.Bind(1, key).Bind(2, FileTimeNow());
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
        if (sqlite3_changes(m_db) == 0) return ERROR_KEY_DELETED;
    }
    Query query(*this, kBumpAncestorValues);
    query.Bind(1, key).Bind(2, kMaxDepth);
    return query.Finish();
}

LONG Hive::NoteNamesChanged(KeyId parent) {
    {
        Query query(*this, kTouchNames);
        query.Bind(1, parent).Bind(2, FileTimeNow());
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
    }
    Query query(*this, kBumpAncestorNames);
    query.Bind(1, parent).Bind(2, kMaxDepth);
    return query.Finish();
}

LONG Hive::Exists(KeyId key) {
    std::lock_guard lock(m_mutex);
    return KeyExists(key);
}

LONG Hive::OpenKey(KeyId base, const std::vector<Name>& path, KeyId& out) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this, Transaction::Kind::Read);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    std::size_t matched = 0;
    KeyId last = 0;
    if (const LONG error = Walk(base, path, matched, last); error != ERROR_SUCCESS) return error;
    if (matched != path.size()) return ERROR_FILE_NOT_FOUND;
    out = last;
    return ERROR_SUCCESS;
}

LONG Hive::CreateKey(KeyId base, const std::vector<Name>& path, bool mayCreate, KeyId& out, bool& created) {
    std::lock_guard lock(m_mutex);
    std::size_t matched = 0;
    KeyId last = 0;
    {
        // Most calls open a key that exists: answer those without the write lock.
        Transaction transaction(*this, Transaction::Kind::Read);
        if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
        if (const LONG error = Walk(base, path, matched, last); error != ERROR_SUCCESS) return error;
    }
    if (matched == path.size()) {
        out = last;
        created = false;
        return ERROR_SUCCESS;
    }
    if (!mayCreate || !m_writable) return ERROR_ACCESS_DENIED;
    Transaction transaction(*this, Transaction::Kind::Write);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    // Walk again under the write lock: another process may have made part of it.
    if (const LONG error = Walk(base, path, matched, last); error != ERROR_SUCCESS) return error;
    const bool makesAny = matched < path.size();
    for (std::size_t i = matched; i < path.size(); ++i) {
        {
            Query query(*this, kInsertKey);
            query.Bind(1, last).Bind(2, path[i].text).Bind(3, path[i].folded).Bind(4, FileTimeNow());
            if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
        }
        const KeyId child = sqlite3_last_insert_rowid(m_db);
        if (const LONG error = NoteNamesChanged(last); error != ERROR_SUCCESS) return error;
        last = child;
    }
    if (const LONG error = transaction.Commit(); error != ERROR_SUCCESS) return error;
    out = last;
    created = makesAny;
    return ERROR_SUCCESS;
}

LONG Hive::DeleteKey(KeyId base, const std::vector<Name>& path) {
    std::lock_guard lock(m_mutex);
    if (!m_writable) {
        std::size_t matched = 0;
        KeyId last = 0;
        Transaction transaction(*this, Transaction::Kind::Read);
        if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
        if (const LONG error = Walk(base, path, matched, last); error != ERROR_SUCCESS) return error;
        return matched == path.size() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    Transaction transaction(*this, Transaction::Kind::Write);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    std::size_t matched = 0;
    KeyId target = 0;
    if (const LONG error = Walk(base, path, matched, target); error != ERROR_SUCCESS) return error;
    if (matched != path.size()) return ERROR_FILE_NOT_FOUND;
    if (target == kRootKey || target == m_classes) return ERROR_ACCESS_DENIED;
    {
        Query query(*this, kHasChildren);
        query.Bind(1, target);
        const int result = query.Step();
        if (result == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (result != SQLITE_DONE) return ErrorFromSqlite(result);
    }
    KeyId parent = 0;
    {
        Query query(*this, kParentOf);
        query.Bind(1, target);
        const int result = query.Step();
        if (result != SQLITE_ROW) return result == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(result);
        parent = query.Int(0);
    }
    {
        Query query(*this, kDeleteKeyValues);
        query.Bind(1, target);
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
    }
    {
        Query query(*this, kDeleteKeyRow);
        query.Bind(1, target);
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
    }
    if (const LONG error = NoteNamesChanged(parent); error != ERROR_SUCCESS) return error;
    return transaction.Commit();
}

LONG Hive::QueryValue(KeyId key, const Name& name, DWORD& type, Bytes& data) {
    std::lock_guard lock(m_mutex);
    Query query(*this, kQueryValue);
    query.Bind(1, key).Bind(2, name.folded);
    const int result = query.Step();
    if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (result != SQLITE_ROW) return ErrorFromSqlite(result);
    if (query.IsNull(0)) return ERROR_FILE_NOT_FOUND;
    type = static_cast<DWORD>(query.Int(0));
    data = query.Blob(1);
    return ERROR_SUCCESS;
}

LONG Hive::SetValue(KeyId key, const Name& name, DWORD type, std::span<const BYTE> data) {
    std::lock_guard lock(m_mutex);
    if (!m_writable) return ERROR_ACCESS_DENIED;
    Transaction transaction(*this, Transaction::Kind::Write);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    if (const LONG error = NoteValuesChanged(key); error != ERROR_SUCCESS) return error;
    {
        Query query(*this, kUpsertValue);
        query.Bind(1, key).Bind(2, name.folded).Bind(3, name.text).Bind(4, static_cast<std::int64_t>(type));
        query.BindBlob(5, data);
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
    }
    return transaction.Commit();
}

LONG Hive::DeleteValue(KeyId key, const Name& name) {
    std::lock_guard lock(m_mutex);
    if (!m_writable) return ERROR_ACCESS_DENIED;
    Transaction transaction(*this, Transaction::Kind::Write);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    if (const LONG error = KeyExists(key); error != ERROR_SUCCESS) return error;
    {
        Query query(*this, kDeleteValue);
        query.Bind(1, key).Bind(2, name.folded);
        if (const LONG error = query.Finish(); error != ERROR_SUCCESS) return error;
        if (sqlite3_changes(m_db) == 0) return ERROR_FILE_NOT_FOUND;
    }
    if (const LONG error = NoteValuesChanged(key); error != ERROR_SUCCESS) return error;
    return transaction.Commit();
}

LONG Hive::EnumKey(KeyId key, DWORD index, std::string& name, std::int64_t& lastWrite) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this, Transaction::Kind::Read);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    if (const LONG error = KeyExists(key); error != ERROR_SUCCESS) return error;
    Query query(*this, kEnumKey);
    query.Bind(1, key).Bind(2, static_cast<std::int64_t>(index));
    const int result = query.Step();
    if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (result != SQLITE_ROW) return ErrorFromSqlite(result);
    name = query.Text(0);
    lastWrite = query.Int(1);
    return ERROR_SUCCESS;
}

LONG Hive::EnumValue(KeyId key, DWORD index, StoredValue& out) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this, Transaction::Kind::Read);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    if (const LONG error = KeyExists(key); error != ERROR_SUCCESS) return error;
    Query query(*this, kEnumValue);
    query.Bind(1, key).Bind(2, static_cast<std::int64_t>(index));
    const int result = query.Step();
    if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (result != SQLITE_ROW) return ErrorFromSqlite(result);
    out.name = query.Text(0);
    out.type = static_cast<DWORD>(query.Int(1));
    out.data = query.Blob(2);
    return ERROR_SUCCESS;
}

LONG Hive::QueryInfo(KeyId key, KeyInfo& out) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(*this, Transaction::Kind::Read);
    if (transaction.Error() != ERROR_SUCCESS) return transaction.Error();
    KeyInfo info;
    {
        Query query(*this, kLastWrite);
        query.Bind(1, key);
        const int result = query.Step();
        if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (result != SQLITE_ROW) return ErrorFromSqlite(result);
        info.lastWrite = query.Int(0);
    }
    {
        Query query(*this, kListKeys);
        query.Bind(1, key);
        int result = SQLITE_ROW;
        while ((result = query.Step()) == SQLITE_ROW) info.subkeys.push_back(query.Text(0));
        if (result != SQLITE_DONE) return ErrorFromSqlite(result);
    }
    {
        Query query(*this, kListValues);
        query.Bind(1, key);
        int result = SQLITE_ROW;
        while ((result = query.Step()) == SQLITE_ROW) {
            info.values.push_back({query.Text(0), static_cast<DWORD>(query.Int(1)), query.Blob(2)});
        }
        if (result != SQLITE_DONE) return ErrorFromSqlite(result);
    }
    out = std::move(info);
    return ERROR_SUCCESS;
}

LONG Hive::ReadGenerations(KeyId key, Generations& out) {
    std::lock_guard lock(m_mutex);
    Query query(*this, kGenerations);
    query.Bind(1, key);
    const int result = query.Step();
    if (result == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (result != SQLITE_ROW) return ErrorFromSqlite(result);
    out = {query.Int(0), query.Int(1), query.Int(2), query.Int(3)};
    return ERROR_SUCCESS;
}

LONG Hive::DataVersion(std::int64_t& out) {
    std::lock_guard lock(m_mutex);
    Query query(*this, kDataVersion);
    const int result = query.Step();
    if (result != SQLITE_ROW) return ErrorFromSqlite(result);
    out = query.Int(0);
    return ERROR_SUCCESS;
}

}  // namespace platform::registry
