#pragma once
// The Windows registry: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER (per user)
// and HKEY_CLASSES_ROOT (a view of HKLM\Software\Classes), kept in SQLite
// files under <machine root>/registry. Names are case-insensitive and
// case-preserving, "\" separated, each at most 255 characters.
//
// The plain names take and give UTF-8; the W forms UTF-16. String values
// are stored as UTF-16, so both views agree; narrow byte counts are those
// of the UTF-8 text including its NUL. Functions return a Win32 error
// number (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ...). Out-parameters are left
// alone on failure, except the sizes that ERROR_MORE_DATA reports.

#include "platform/win/Errors.h"
#include "platform/win/Types.h"

struct RegistryKeyObject;
using HKEY = RegistryKeyObject*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM desired,
                    void* securityAttributes, PHKEY result, DWORD* disposition);
// data may be nullptr (size query); size may be nullptr only when data is.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char* valueName);
// NT rule: ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKey(HKEY key, const char* subKey);
// name: `*nameLength` in characters including the NUL on input, without it
// on output; ERROR_MORE_DATA when it does not fit.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* keyClass,
                  DWORD* classLength, void* lastWriteTime);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* size);
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWriteTime);
// Signals `event` (from CreateEvent) on the next change of the key's values
// (or names, per filter) made by any process; asynchronous form only.
// Ends when the key is closed.
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous);
LONG RegCloseKey(HKEY key);

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass, DWORD options,
                     REGSAM desired, void* securityAttributes, PHKEY result, DWORD* disposition);
LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* valueName);
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, char16_t* keyClass,
                   DWORD* classLength, void* lastWriteTime);
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);

// What this layer does where Windows leaves room or where the store differs:
// - Enumeration (keys and values) is by index in case-insensitive name
//   order, ASCII letters compared as upper case as Windows sorts them; the
//   index of a name moves when names before it come or go.
// - Names longer than 255 UTF-16 units (a key name component or a value
//   name) are refused with ERROR_INVALID_PARAMETER.
// - ERROR_MORE_DATA from RegQueryValueEx and RegEnumValue sets the size
//   needed and the type (as Windows does) and writes no data and no name.
//   A short name buffer of RegEnumKeyEx/RegEnumValue leaves it and its
//   length untouched.
// - Narrow name lengths (RegEnumKeyEx, RegEnumValue, RegQueryInfoKey's
//   maxima) count UTF-8 bytes, so a buffer sized from RegQueryInfoKey fits.
// - Data is kept exactly as written: a REG_SZ written without its NUL reads
//   back without one; RegSetValueEx does not check sizes against the type.
//   nullptr data with a non-zero size is ERROR_INVALID_PARAMETER.
// - RegCreateKeyEx: `keyClass` and `securityAttributes` are ignored; options
//   other than REG_OPTION_NON_VOLATILE (volatile keys, links) are refused
//   with ERROR_INVALID_PARAMETER. Creating needs KEY_CREATE_SUB_KEY on `key`.
// - RegDeleteKey with "" deletes `key` itself (it needs DELETE access); the
//   roots and HKLM\SOFTWARE\Classes (HKCR) are never deleted.
// - A key handle of the machine hive carries write rights only in a process
//   that may change machine settings (platform::IsMachineAdministrator());
//   elsewhere asking for them gives ERROR_ACCESS_DENIED.
// - RegNotifyChangeKeyValue: only the asynchronous form (a synchronous call
//   would block without a time-out: ERROR_INVALID_PARAMETER). The event is
//   set once, on the first matching change committed after the call
//   returned, or when the key is deleted; REG_NOTIFY_CHANGE_ATTRIBUTES and
//   _SECURITY are accepted but never fire (the store has neither).
// - Failures of the store itself: ERROR_BUSY (another writer held the hive
//   for more than 5 s), ERROR_BADDB (damaged or foreign file), ERROR_DISK_FULL,
//   ERROR_REGISTRY_IO_FAILED.

namespace platform {
// Drops every armed notification unsignalled, joins the watcher thread and
// closes the hive files that no open key holds. It also runs by itself when
// the process exits; call it earlier for an orderly shutdown or between
// machine roots. Keys stay usable and notifications can be armed again.
void ShutdownRegistry();
}  // namespace platform
