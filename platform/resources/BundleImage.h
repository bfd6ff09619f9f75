#pragma once
// Reading a language bundle as data: the file's bytes, the ELF section that
// holds the resource blob, and the blob's resources. Nothing of the file is
// ever mapped executable or run.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/resources/ResourceTemplates.h"
#include "platform/win/Result.h"
#include "platform/win/Types.h"

namespace platform::resources {

// Bundles are small; anything larger is refused unread.
inline constexpr std::uintmax_t kMaxBundleFileSize = 64u << 20;

// The bytes of a regular file of at most kMaxBundleFileSize, or the Win32
// error: ERROR_FILE_NOT_FOUND (also a missing folder), ERROR_ACCESS_DENIED
// (also a folder or device), ERROR_BAD_EXE_FORMAT (too large),
// ERROR_READ_FAULT. A name that differs only in ASCII case is found, as
// Windows would.
Result<std::vector<std::uint8_t>, DWORD> ReadBundleBytes(const std::filesystem::path& path);

// The resources of a bundle image; the error says why it is refused.
Result<ResourceSet, std::string> ReadBundleImage(std::span<const std::uint8_t> image);

}  // namespace platform::resources
