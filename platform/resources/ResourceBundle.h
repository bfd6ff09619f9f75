#pragma once
// Language resource bundles: data-only shared objects made by our resource
// compiler from the scripts in resources/. They are read as data and never
// run. A process has one current bundle, where every resource request of
// the program goes (the "resource module").
//
// Every function may be called from any thread. A handle stays valid until
// FreeResourceBundle; a stale or unknown handle is answered like a missing
// bundle, never by reading freed memory.

#include "platform/win/Types.h"

struct ResourceBundleObject;
using HINSTANCE = ResourceBundleObject*;
using HMODULE = HINSTANCE;

// nullptr with the last error set (ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT
// for a damaged or foreign file) when the bundle cannot be used.
// ERROR_INVALID_PARAMETER for a null path, ERROR_ACCESS_DENIED for a file
// that cannot be read or is no regular file. A file name that differs only
// in ASCII case is found, as on Windows.
HMODULE LoadResourceBundle(const char* path);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not loaded. Freeing
// the current resource module leaves the process without one.
BOOL FreeResourceBundle(HMODULE bundle);

// Copies string `id` into `buffer` (UTF-8, NUL-terminated, cut to fit
// bufferMax - 1 bytes on a character boundary) and returns its length in
// bytes; 0 (buffer "") when the bundle has no such string (last error
// 1814, ERROR_RESOURCE_NAME_NOT_FOUND) or the handle is not loaded
// (ERROR_INVALID_HANDLE). A null `bundle` means the current resource
// module. A null buffer or bufferMax < 1 writes nothing and returns 0
// (ERROR_INVALID_PARAMETER).
int LoadString(HMODULE bundle, UINT id, char* buffer, int bufferMax);
// The same in UTF-16 units; a surrogate pair is never split.
int LoadStringW(HMODULE bundle, UINT id, char16_t* buffer, int bufferMax);

// The process's current bundle (nullptr until one is set).
void SetResourceModule(HMODULE bundle);
HMODULE GetResourceModule();
