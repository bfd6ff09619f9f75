#include "platform/resources/ResourceBundle.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/resources/BundleImage.h"
#include "platform/resources/ResourceLookup.h"
#include "platform/win/Errors.h"
#include "platform/win/LastError.h"
#include "platform/win/TextCodec.h"

// What a handle points at: the bundle's resources, decoded and checked once
// at load. Immutable afterwards, so readers share it without a lock.
struct ResourceBundleObject {
    platform::resources::ResourceSet resources;
};

namespace {

using platform::resources::ResourceSet;

constexpr DWORD kResourceNameNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

// The loaded bundles and the current resource module, for every thread.
// Readers copy the shared pointer under the lock and read without it, so a
// concurrent free never pulls a bundle out from under them.
class BundleTable {
public:
    // Never destroyed: a static destructor elsewhere may still free a bundle
    // at exit.
    static BundleTable& Instance() {
        static BundleTable* const table = new BundleTable;
        return *table;
    }

    HMODULE Add(std::shared_ptr<const ResourceBundleObject> bundle) {
        const std::lock_guard lock(m_mutex);
        auto* handle = const_cast<ResourceBundleObject*>(bundle.get());
        m_bundles.emplace(handle, std::move(bundle));
        return handle;
    }

    bool Remove(HMODULE handle) {
        const std::lock_guard lock(m_mutex);
        if (m_bundles.erase(handle) == 0) return false;
        if (m_current == handle) m_current = nullptr;
        return true;
    }

    std::shared_ptr<const ResourceBundleObject> Find(HMODULE handle) const {
        const std::lock_guard lock(m_mutex);
        if (handle == nullptr) handle = m_current;
        const auto it = m_bundles.find(handle);
        return it == m_bundles.end() ? nullptr : it->second;
    }

    void SetCurrent(HMODULE handle) {
        const std::lock_guard lock(m_mutex);
        m_current = handle;
    }

    HMODULE Current() const {
        const std::lock_guard lock(m_mutex);
        return m_current;
    }

private:
    mutable std::mutex m_mutex;  // guards m_bundles and m_current; taken by any thread
    std::map<HMODULE, std::shared_ptr<const ResourceBundleObject>> m_bundles;
    HMODULE m_current = nullptr;
};

HMODULE AddBundle(std::span<const std::uint8_t> image) {
    auto resources = platform::resources::ReadBundleImage(image);
    if (!resources) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto bundle = std::make_shared<ResourceBundleObject>();
    bundle->resources = std::move(*resources);
    return BundleTable::Instance().Add(std::move(bundle));
}

// The string, or nullptr with the last error set.
const std::string* FindText(const ResourceBundleObject* bundle, UINT id) {
    if (bundle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto it = bundle->resources.strings.find(id);
    if (it == bundle->resources.strings.end()) {
        SetLastError(kResourceNameNotFound);
        return nullptr;
    }
    return &it->second;
}

template <typename T, typename Pick>
std::optional<T> Lookup(HMODULE handle, Pick pick) {
    const auto bundle = BundleTable::Instance().Find(handle);
    if (!bundle) return std::nullopt;
    return pick(bundle->resources);
}

template <typename Map>
std::optional<typename Map::mapped_type> FindIn(const Map& map, UINT id) {
    const auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

template <typename Map>
std::vector<UINT> KeysOf(const Map& map) {
    std::vector<UINT> ids;
    ids.reserve(map.size());
    for (const auto& entry : map) ids.push_back(entry.first);
    return ids;
}

}  // namespace

HMODULE LoadResourceBundle(const char* path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto bytes = platform::resources::ReadBundleBytes(path);
        if (!bytes) {
            SetLastError(bytes.error());
            return nullptr;
        }
        return AddBundle(*bytes);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL FreeResourceBundle(HMODULE bundle) {
    if (!BundleTable::Instance().Remove(bundle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int LoadString(HMODULE bundle, UINT id, char* buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto object = BundleTable::Instance().Find(bundle);
    const std::string* text = FindText(object.get(), id);
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t length = std::min(text->size(), static_cast<std::size_t>(bufferMax - 1));
    // Texts are checked UTF-8, so stepping back over continuation bytes
    // lands on the start of the character that did not fit.
    if (length < text->size()) {
        while (length > 0 && (static_cast<unsigned char>((*text)[length]) & 0xC0u) == 0x80u) --length;
    }
    std::memcpy(buffer, text->data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

int LoadStringW(HMODULE bundle, UINT id, char16_t* buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto object = BundleTable::Instance().Find(bundle);
    const std::string* text = FindText(object.get(), id);
    if (text == nullptr) {
        buffer[0] = u'\0';
        return 0;
    }
    const std::u16string wide = platform::Utf8ToUtf16(*text);
    std::size_t length = std::min(wide.size(), static_cast<std::size_t>(bufferMax - 1));
    if (length > 0 && length < wide.size() && wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
    std::memcpy(buffer, wide.data(), length * sizeof(char16_t));
    buffer[length] = u'\0';
    return static_cast<int>(length);
}

void SetResourceModule(HMODULE bundle) { BundleTable::Instance().SetCurrent(bundle); }

HMODULE GetResourceModule() { return BundleTable::Instance().Current(); }

namespace platform::resources {

HMODULE LoadResourceBundleFromImage(std::span<const std::uint8_t> image) {
    try {
        return AddBundle(image);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::optional<std::string> FindString(HMODULE bundle, UINT id) {
    return Lookup<std::string>(bundle, [id](const ResourceSet& set) { return FindIn(set.strings, id); });
}

std::optional<DialogTemplate> FindDialog(HMODULE bundle, UINT id) {
    return Lookup<DialogTemplate>(bundle, [id](const ResourceSet& set) { return FindIn(set.dialogs, id); });
}

std::optional<MenuTemplate> FindMenu(HMODULE bundle, UINT id) {
    return Lookup<MenuTemplate>(bundle, [id](const ResourceSet& set) { return FindIn(set.menus, id); });
}

std::optional<ImageResource> FindIcon(HMODULE bundle, UINT id) {
    return Lookup<ImageResource>(bundle, [id](const ResourceSet& set) { return FindIn(set.icons, id); });
}

std::optional<ImageResource> FindBitmap(HMODULE bundle, UINT id) {
    return Lookup<ImageResource>(bundle, [id](const ResourceSet& set) { return FindIn(set.bitmaps, id); });
}

std::optional<VersionInfo> FindVersionInfo(HMODULE bundle) {
    return Lookup<VersionInfo>(bundle, [](const ResourceSet& set) -> std::optional<VersionInfo> {
        if (set.version.fields.empty()) return std::nullopt;
        return set.version;
    });
}

std::optional<BundleLanguage> FindBundleLanguage(HMODULE bundle) {
    return Lookup<BundleLanguage>(bundle, [](const ResourceSet& set) { return set.language; });
}

std::vector<UINT> ListResourceIds(HMODULE bundle, ResourceKind kind) {
    auto ids = Lookup<std::vector<UINT>>(bundle, [kind](const ResourceSet& set) -> std::vector<UINT> {
        switch (kind) {
            case ResourceKind::String: return KeysOf(set.strings);
            case ResourceKind::Dialog: return KeysOf(set.dialogs);
            case ResourceKind::Menu: return KeysOf(set.menus);
            case ResourceKind::Icon: return KeysOf(set.icons);
            case ResourceKind::Bitmap: return KeysOf(set.bitmaps);
            case ResourceKind::Version:
            case ResourceKind::Language: break;
        }
        return {};
    });
    return ids.value_or(std::vector<UINT>{});
}

}  // namespace platform::resources
