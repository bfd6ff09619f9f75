#pragma once
// Value data in its two views. The store keeps string types (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE, as Windows does, and every
// other type as the raw bytes it was given. The wide API reads and writes
// the stored bytes; the narrow API converts string types to and from UTF-8,
// so its sizes are UTF-8 byte counts. A conversion keeps exactly what it is
// given: a string written without its NUL is read back without one, and
// embedded NULs (REG_MULTI_SZ) pass through. A trailing odd byte of UTF-16
// data cannot be shown as UTF-8 and is left out of the narrow view only.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::registry {

using Bytes = std::vector<BYTE>;

bool IsStringType(DWORD type);

// What to store for data the narrow API was given.
Bytes NarrowToStored(DWORD type, std::span<const BYTE> data);
// What the narrow API reports for stored data.
Bytes StoredToNarrow(DWORD type, std::span<const BYTE> stored);
// The size the narrow API reports, without building the converted data for
// types that need no conversion.
DWORD NarrowSize(DWORD type, std::span<const BYTE> stored);

// UTF-16LE bytes of `text` and back (the store's string encoding, whatever
// the machine's byte order).
Bytes EncodeUtf16Le(std::u16string_view text);
std::u16string DecodeUtf16Le(std::span<const BYTE> bytes);

}  // namespace platform::registry
