#include "platform/registry/KeyTable.h"

#include <unistd.h>

#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "platform/win/Paths.h"

namespace platform::registry {
namespace {

constexpr std::uintptr_t kPredefinedFirst = 0x80000000u;
constexpr std::uintptr_t kPredefinedLast = 0x800000FFu;

// The user name only changes with the effective user; looking it up reads
// the password database, so it is kept.
std::string UserName() {
    static std::mutex mutex;  // guards cachedUid and cachedName, for every thread
    static uid_t cachedUid = static_cast<uid_t>(-1);
    static std::string cachedName;
    std::lock_guard lock(mutex);
    const uid_t uid = ::geteuid();
    if (uid != cachedUid || cachedName.empty()) {
        std::string name = CurrentUserName();
        cachedName = IsPlainName(name) ? name : "uid" + std::to_string(uid);
        cachedUid = uid;
    }
    return cachedName;
}

}  // namespace

bool IsPredefinedKey(HKEY key) {
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    return value >= kPredefinedFirst && value <= kPredefinedLast;
}

std::filesystem::path MachineHiveFile() { return FolderPath(Folder::Registry) / "HKLM.db"; }

std::filesystem::path UserHiveFile() { return FolderPath(Folder::Registry) / "users" / (UserName() + ".db"); }

KeyTable& KeyTable::Instance() {
    static KeyTable* const table = new KeyTable;  // never destroyed, see the header
    return *table;
}

LONG KeyTable::HiveFor(const std::filesystem::path& file, HiveKind kind, std::shared_ptr<Hive>& out) {
    std::lock_guard lock(m_hivesMutex);
    if (const auto found = m_hives.find(file); found != m_hives.end()) {
        if (found->second->OwnerProcess() == CurrentProcessId()) {
            out = found->second;
            return ERROR_SUCCESS;
        }
        m_inherited.push_back(std::move(found->second));
        m_hives.erase(found);
    }
    auto opened = Hive::Open(file, kind);
    if (!opened) return opened.error();
    m_hives.emplace(file, *opened);
    out = std::move(*opened);
    return ERROR_SUCCESS;
}

LONG KeyTable::ResolvePredefined(HKEY key, OpenKey& out) {
    OpenKey resolved;
    resolved.predefined = true;
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        if (const LONG error = HiveFor(MachineHiveFile(), HiveKind::Machine, resolved.hive); error != ERROR_SUCCESS) {
            return error;
        }
        resolved.id = key == HKEY_LOCAL_MACHINE ? resolved.hive->Root() : resolved.hive->Classes();
        if (resolved.id == 0) return ERROR_FILE_NOT_FOUND;
    } else if (key == HKEY_CURRENT_USER) {
        if (const LONG error = HiveFor(UserHiveFile(), HiveKind::User, resolved.hive); error != ERROR_SUCCESS) {
            return error;
        }
        resolved.id = resolved.hive->Root();
    } else {
        return ERROR_INVALID_HANDLE;
    }
    resolved.access = resolved.hive->Writable() ? KEY_ALL_ACCESS : KEY_READ;
    out = std::move(resolved);
    return ERROR_SUCCESS;
}

LONG KeyTable::Resolve(HKEY key, OpenKey& out) {
    if (IsPredefinedKey(key)) return ResolvePredefined(key, out);
    OpenKey found;
    {
        std::lock_guard lock(m_keysMutex);
        const auto entry = m_keys.find(reinterpret_cast<std::uintptr_t>(key));
        if (entry == m_keys.end()) return ERROR_INVALID_HANDLE;
        found = entry->second;
    }
    if (found.hive->OwnerProcess() != CurrentProcessId()) {
        // A key opened before a fork: same file and key id, this process's connection.
        std::shared_ptr<Hive> own;
        if (const LONG error = HiveFor(found.hive->File(), found.hive->Kind(), own); error != ERROR_SUCCESS) {
            return error;
        }
        found.hive = own;
        std::lock_guard lock(m_keysMutex);
        if (const auto entry = m_keys.find(reinterpret_cast<std::uintptr_t>(key)); entry != m_keys.end()) {
            entry->second.hive = own;
        }
    }
    out = std::move(found);
    return ERROR_SUCCESS;
}

HKEY KeyTable::Insert(OpenKey key) {
    std::lock_guard lock(m_keysMutex);
    std::uintptr_t value = m_nextHandle;
    m_nextHandle += 4;
    if (value >= kPredefinedFirst && value <= kPredefinedLast) {
        value = kPredefinedLast + 1;
        m_nextHandle = value + 4;
    }
    m_keys.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

bool KeyTable::Remove(HKEY key) {
    OpenKey removed;  // its hive may close: do that after the lock is released
    std::lock_guard lock(m_keysMutex);
    const auto entry = m_keys.find(reinterpret_cast<std::uintptr_t>(key));
    if (entry == m_keys.end()) return false;
    removed = std::move(entry->second);
    m_keys.erase(entry);
    return true;
}

void KeyTable::DropCachedHives() {
    std::map<std::filesystem::path, std::shared_ptr<Hive>> dropped;  // closed after the lock is released
    std::lock_guard lock(m_hivesMutex);
    dropped.swap(m_hives);
    for (auto entry = dropped.begin(); entry != dropped.end();) {
        if (entry->second->OwnerProcess() == CurrentProcessId()) {
            ++entry;
        } else {
            m_inherited.push_back(std::move(entry->second));
            entry = dropped.erase(entry);
        }
    }
}

}  // namespace platform::registry
