// The Win32-shaped entry points: argument rules, access checks, the narrow
// and wide views, then one call into the hive.

#include <cstring>
#include <span>
#include <string>

#include "platform/registry/ChangeWatcher.h"
#include "platform/registry/KeyTable.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTestHooks.h"
#include "platform/win/TextCodec.h"

using namespace platform::registry;

namespace {

enum class Form { Narrow, Wide };

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kWriteDac = 0x00040000;
constexpr REGSAM kWriteOwner = 0x00080000;
constexpr REGSAM kKeyCreateLink = 0x0020;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kWow64Views = 0x0300;  // KEY_WOW64_64KEY | KEY_WOW64_32KEY: one view here
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kKeyCreateLink | kDelete | kWriteDac | kWriteOwner;

constexpr DWORD kKnownFilters =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
constexpr DWORD kThreadAgnostic = 0x10000000;  // REG_NOTIFY_THREAD_AGNOSTIC: no thread ties a watch here

// The rights a new handle gets; ERROR_ACCESS_DENIED when it asks to change
// a hive this process may only read.
LONG GrantAccess(REGSAM desired, bool writable, REGSAM& granted) {
    REGSAM access = desired & ~kWow64Views;
    if ((access & kMaximumAllowed) != 0) access |= writable ? KEY_ALL_ACCESS : KEY_READ;
    if ((access & kGenericRead) != 0 || (access & kGenericExecute) != 0) access |= KEY_READ;
    if ((access & kGenericWrite) != 0) access |= KEY_WRITE;
    if ((access & kGenericAll) != 0) access |= KEY_ALL_ACCESS;
    access &= ~(kMaximumAllowed | kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
    if (!writable && (access & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
    granted = access;
    return ERROR_SUCCESS;
}

template <typename Char>
std::basic_string_view<Char> View(const Char* text) {
    return text == nullptr ? std::basic_string_view<Char>() : std::basic_string_view<Char>(text);
}

template <typename Char>
LONG ToName(const Char* text, Name& out) {
    return MakeName(View(text), out);
}

template <typename Char>
LONG ToPath(const Char* text, std::vector<Name>& out) {
    return ParseKeyPath(View(text), out);
}

// Writes a stored (UTF-8) name into a caller's buffer of `*length`
// characters, NUL included; on success `*length` is the length without it.
LONG PutName(const std::string& name, char* buffer, DWORD* length) {
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG PutName(const std::string& name, char16_t* buffer, DWORD* length) {
    const std::u16string wide = platform::Utf8ToUtf16(name);
    if (wide.size() + 1 > *length) return ERROR_MORE_DATA;
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    buffer[wide.size()] = u'\0';
    *length = static_cast<DWORD>(wide.size());
    return ERROR_SUCCESS;
}

bool NameFits(const std::string& name, char* /*buffer*/, DWORD length) { return name.size() + 1 <= length; }
bool NameFits(const std::string& name, char16_t* /*buffer*/, DWORD length) {
    return Utf16Length(name) + 1 <= length;
}

Bytes View(Form form, DWORD type, Bytes stored) {
    return form == Form::Narrow ? StoredToNarrow(type, stored) : stored;
}

// The data answer of RegQueryValueEx and RegEnumValue: a size query, a
// short buffer (ERROR_MORE_DATA, nothing written but the size and type) or
// the data.
LONG PutData(const Bytes& shown, DWORD type, DWORD* typeOut, BYTE* data, DWORD* size) {
    const auto needed = static_cast<DWORD>(shown.size());
    if (typeOut != nullptr) *typeOut = type;
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, shown.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

void PutFileTime(std::int64_t fileTime, void* out) {
    const auto value = static_cast<std::uint64_t>(fileTime);
    const DWORD parts[2] = {static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
    std::memcpy(out, parts, sizeof(parts));  // FILETIME: low part, then high part
}

LONG Resolve(HKEY key, OpenKey& out) { return KeyTable::Instance().Resolve(key, out); }

// What opening and creating share: the path, the key it starts from and the
// rights the new handle gets.
template <typename Char>
LONG PrepareNewKey(HKEY key, const Char* subKey, REGSAM desired, std::vector<Name>& path, OpenKey& base,
                   REGSAM& granted) {
    if (const LONG error = ToPath(subKey, path); error != ERROR_SUCCESS) return error;
    if (const LONG error = Resolve(key, base); error != ERROR_SUCCESS) return error;
    return GrantAccess(desired, base.hive->Writable(), granted);
}

template <typename Char>
LONG OpenKeyImpl(HKEY key, const Char* subKey, REGSAM desired, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<Name> path;
    OpenKey base;
    REGSAM granted = 0;
    if (const LONG error = PrepareNewKey(key, subKey, desired, path, base, granted); error != ERROR_SUCCESS) {
        return error;
    }
    KeyId id = 0;
    if (const LONG error = base.hive->OpenKey(base.id, path, id); error != ERROR_SUCCESS) return error;
    *result = KeyTable::Instance().Insert({base.hive, id, granted, false});
    return ERROR_SUCCESS;
}

template <typename Char>
LONG CreateKeyImpl(HKEY key, const Char* subKey, DWORD reserved, DWORD options, REGSAM desired, PHKEY result,
                   DWORD* disposition) {
    if (subKey == nullptr || result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
    if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    std::vector<Name> path;
    OpenKey base;
    REGSAM granted = 0;
    if (const LONG error = PrepareNewKey(key, subKey, desired, path, base, granted); error != ERROR_SUCCESS) {
        return error;
    }
    KeyId id = 0;
    bool created = false;
    const bool mayCreate = (base.access & KEY_CREATE_SUB_KEY) != 0;
    if (const LONG error = base.hive->CreateKey(base.id, path, mayCreate, id, created); error != ERROR_SUCCESS) {
        return error;
    }
    *result = KeyTable::Instance().Insert({base.hive, id, granted, false});
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

template <typename Char>
LONG QueryValueImpl(Form form, HKEY key, const Char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                    DWORD* size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
    Name name;
    if (const LONG error = ToName(valueName, name); error != ERROR_SUCCESS) return error;
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    DWORD storedType = 0;
    Bytes stored;
    if (const LONG error = open.hive->QueryValue(open.id, name, storedType, stored); error != ERROR_SUCCESS) {
        return error;
    }
    return PutData(View(form, storedType, std::move(stored)), storedType, type, data, size);
}

template <typename Char>
LONG SetValueImpl(Form form, HKEY key, const Char* valueName, DWORD type, const BYTE* data, DWORD size) {
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    Name name;
    if (const LONG error = ToName(valueName, name); error != ERROR_SUCCESS) return error;
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::span<const BYTE> given(data, data == nullptr ? 0 : size);
    const Bytes stored = form == Form::Narrow ? NarrowToStored(type, given) : Bytes(given.begin(), given.end());
    return open.hive->SetValue(open.id, name, type, stored);
}

template <typename Char>
LONG DeleteValueImpl(HKEY key, const Char* valueName) {
    Name name;
    if (const LONG error = ToName(valueName, name); error != ERROR_SUCCESS) return error;
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return open.hive->DeleteValue(open.id, name);
}

template <typename Char>
LONG DeleteKeyImpl(HKEY key, const Char* subKey) {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<Name> path;
    if (const LONG error = ToPath(subKey, path); error != ERROR_SUCCESS) return error;
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if (path.empty() && (open.predefined || (open.access & kDelete) == 0)) return ERROR_ACCESS_DENIED;
    return open.hive->DeleteKey(open.id, path);
}

template <typename Char>
LONG EnumKeyImpl(HKEY key, DWORD index, Char* name, DWORD* nameLength, Char* keyClass, DWORD* classLength,
                 void* lastWriteTime) {
    if (name == nullptr || nameLength == nullptr || (keyClass != nullptr && classLength == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    std::string found;
    std::int64_t lastWrite = 0;
    if (const LONG error = open.hive->EnumKey(open.id, index, found, lastWrite); error != ERROR_SUCCESS) return error;
    if (const LONG error = PutName(found, name, nameLength); error != ERROR_SUCCESS) return error;
    // Keys have no class here: an empty one.
    if (keyClass != nullptr && *classLength > 0) keyClass[0] = Char{};
    if (classLength != nullptr) *classLength = 0;
    if (lastWriteTime != nullptr) PutFileTime(lastWrite, lastWriteTime);
    return ERROR_SUCCESS;
}

template <typename Char>
LONG EnumValueImpl(Form form, HKEY key, DWORD index, Char* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size) {
    if (name == nullptr || nameLength == nullptr || reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    StoredValue value;
    if (const LONG error = open.hive->EnumValue(open.id, index, value); error != ERROR_SUCCESS) return error;
    const Bytes shown = View(form, value.type, std::move(value.data));
    if (!NameFits(value.name, name, *nameLength) || (data != nullptr && *size < shown.size())) {
        if (type != nullptr) *type = value.type;
        if (size != nullptr) *size = static_cast<DWORD>(shown.size());
        return ERROR_MORE_DATA;
    }
    (void)PutName(value.name, name, nameLength);
    return PutData(shown, value.type, type, data, size);
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    return OpenKeyImpl(key, subKey, desired, result);
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    return OpenKeyImpl(key, subKey, desired, result);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* /*keyClass*/, DWORD options, REGSAM desired,
                    void* /*securityAttributes*/, PHKEY result, DWORD* disposition) {
    return CreateKeyImpl(key, subKey, reserved, options, desired, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* /*keyClass*/, DWORD options,
                     REGSAM desired, void* /*securityAttributes*/, PHKEY result, DWORD* disposition) {
    return CreateKeyImpl(key, subKey, reserved, options, desired, result, disposition);
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
    return QueryValueImpl(Form::Narrow, key, valueName, reserved, type, data, size);
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
    return QueryValueImpl(Form::Wide, key, valueName, reserved, type, data, size);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
    return SetValueImpl(Form::Narrow, key, valueName, type, data, size);
}

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD size) {
    return SetValueImpl(Form::Wide, key, valueName, type, data, size);
}

LONG RegDeleteValue(HKEY key, const char* valueName) { return DeleteValueImpl(key, valueName); }

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) { return DeleteValueImpl(key, valueName); }

LONG RegDeleteKey(HKEY key, const char* subKey) { return DeleteKeyImpl(key, subKey); }

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) { return DeleteKeyImpl(key, subKey); }

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* /*reserved*/, char* keyClass,
                  DWORD* classLength, void* lastWriteTime) {
    return EnumKeyImpl(key, index, name, nameLength, keyClass, classLength, lastWriteTime);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* /*reserved*/, char16_t* keyClass,
                   DWORD* classLength, void* lastWriteTime) {
    return EnumKeyImpl(key, index, name, nameLength, keyClass, classLength, lastWriteTime);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* size) {
    return EnumValueImpl(Form::Narrow, key, index, name, nameLength, reserved, type, data, size);
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size) {
    return EnumValueImpl(Form::Wide, key, index, name, nameLength, reserved, type, data, size);
}

LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWriteTime) {
    if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    KeyInfo info;
    if (const LONG error = open.hive->QueryInfo(open.id, info); error != ERROR_SUCCESS) return error;
    DWORD longestKey = 0;
    for (const std::string& name : info.subkeys) longestKey = std::max(longestKey, static_cast<DWORD>(name.size()));
    DWORD longestName = 0;
    DWORD largestData = 0;
    for (const StoredValue& value : info.values) {
        longestName = std::max(longestName, static_cast<DWORD>(value.name.size()));
        largestData = std::max(largestData, NarrowSize(value.type, value.data));
    }
    if (keyClass != nullptr && *classLength > 0) keyClass[0] = '\0';
    if (classLength != nullptr) *classLength = 0;
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(info.subkeys.size());
    if (maxSubKeyLength != nullptr) *maxSubKeyLength = longestKey;
    if (maxClassLength != nullptr) *maxClassLength = 0;
    if (values != nullptr) *values = static_cast<DWORD>(info.values.size());
    if (maxValueNameLength != nullptr) *maxValueNameLength = longestName;
    if (maxValueLength != nullptr) *maxValueLength = largestData;
    if (securityDescriptor != nullptr) *securityDescriptor = 0;
    if (lastWriteTime != nullptr) PutFileTime(info.lastWrite, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
    if (asynchronous == FALSE || event == nullptr) return ERROR_INVALID_PARAMETER;
    if ((filter & ~(kKnownFilters | kThreadAgnostic)) != 0 || (filter & kKnownFilters) == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    if (const LONG error = Resolve(key, open); error != ERROR_SUCCESS) return error;
    if ((open.access & KEY_NOTIFY) == 0) return ERROR_ACCESS_DENIED;
    WatchRequest request;
    // Read before the call returns: any change committed after it moves
    // these counters, so the watch cannot miss it.
    if (const LONG error = open.hive->ReadGenerations(open.id, request.armed); error != ERROR_SUCCESS) return error;
    request.handle = reinterpret_cast<std::uintptr_t>(key);
    request.hive = open.hive->File();
    request.kind = open.hive->Kind();
    request.key = open.id;
    request.filter = filter;
    request.subtree = watchSubtree != FALSE;
    request.event = event;
    ChangeWatcher::Instance().Arm(std::move(request));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefinedKey(key)) return ERROR_SUCCESS;  // the predefined roots stay open, as on Windows
    if (!KeyTable::Instance().Remove(key)) return ERROR_INVALID_HANDLE;
    // Before returning, so no watch of the key fires after it was closed.
    if (ChangeWatcher::Started()) ChangeWatcher::Instance().Forget(reinterpret_cast<std::uintptr_t>(key));
    return ERROR_SUCCESS;
}

namespace platform {

void ShutdownRegistry() {
    if (ChangeWatcher::Started()) ChangeWatcher::Instance().Stop();
    KeyTable::Instance().DropCachedHives();
}

}  // namespace platform

namespace platform::registry::testing {

bool WaitForWatcherPass(std::chrono::milliseconds timeout) {
    return !ChangeWatcher::Started() || ChangeWatcher::Instance().WaitForPass(timeout);
}

}  // namespace platform::registry::testing
