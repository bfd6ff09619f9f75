#pragma once
// The process's open keys. An HKEY is a number handed out once and never
// reused (so a stale handle can never name a newer key); it maps to the
// hive and key id it opened and the access it was granted. The predefined
// roots are resolved on each use against the current machine root, so a
// process that changes its root (tests) reaches the new hives. Hives are
// opened once per file and shared by every key of the process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

namespace platform::registry {

struct OpenKey {
    std::shared_ptr<Hive> hive;
    KeyId id = 0;
    REGSAM access = 0;
    bool predefined = false;
};

class KeyTable {
public:
    // Created on first use and never destroyed, so keys stay usable while
    // the process runs its exit handlers.
    static KeyTable& Instance();

    // ERROR_INVALID_HANDLE for a value that names no open key.
    LONG Resolve(HKEY key, OpenKey& out);
    HKEY Insert(OpenKey key);
    // False when `key` was not open.
    bool Remove(HKEY key);
    // Forgets the cached hives; open keys keep theirs until closed.
    void DropCachedHives();

private:
    LONG HiveFor(const std::filesystem::path& file, HiveKind kind, std::shared_ptr<Hive>& out);
    LONG ResolvePredefined(HKEY key, OpenKey& out);

    std::mutex m_keysMutex;  // guards m_keys and m_nextHandle, for every thread
    std::unordered_map<std::uintptr_t, OpenKey> m_keys;
    std::uintptr_t m_nextHandle = 0x1000;

    // Guards m_hives and m_inherited, for every thread. Held while a hive
    // opens, so two threads never open the same file twice.
    std::mutex m_hivesMutex;
    std::map<std::filesystem::path, std::shared_ptr<Hive>> m_hives;
    // Connections a fork child inherited: SQLite forbids using or closing
    // them there, so they are only kept.
    std::vector<std::shared_ptr<Hive>> m_inherited;
};

// HKEY_CLASSES_ROOT and its neighbours: the values Windows reserves for the
// predefined roots.
bool IsPredefinedKey(HKEY key);

// Paths of the hives of the current machine root.
std::filesystem::path MachineHiveFile();
std::filesystem::path UserHiveFile();

}  // namespace platform::registry
