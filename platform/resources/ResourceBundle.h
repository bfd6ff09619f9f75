#pragma once
// Language resource bundles: data-only shared objects made by our resource
// compiler from the scripts in resources/. They are read as data and never
// run. A process has one current bundle, where every resource request of
// the program goes (the "resource module").

#include "platform/win/Types.h"

struct ResourceBundleObject;
using HINSTANCE = ResourceBundleObject*;
using HMODULE = HINSTANCE;

// nullptr with the last error set (ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT
// for a damaged or foreign file) when the bundle cannot be used.
HMODULE LoadResourceBundle(const char* path);
BOOL FreeResourceBundle(HMODULE bundle);

// Copies string `id` into `buffer` (UTF-8, NUL-terminated, cut to fit
// bufferMax - 1 bytes on a character boundary) and returns its length in
// bytes; 0 (buffer "") when the bundle has no such string.
int LoadString(HMODULE bundle, UINT id, char* buffer, int bufferMax);
// The same in UTF-16 units.
int LoadStringW(HMODULE bundle, UINT id, char16_t* buffer, int bufferMax);

// The process's current bundle (nullptr until one is set).
void SetResourceModule(HMODULE bundle);
HMODULE GetResourceModule();
