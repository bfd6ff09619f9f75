#pragma once
// Path rules shared by every subsystem. Files use "/" inside the code; names
// that arrive from outside (INF files, HTTP, cabinets, the network, the
// registry) must be plain names before they touch a path.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Joins a folder and a relative name given with "\" or "/" separators.
std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view relative);

// The part after the last "\" or "/" (the whole text when there is none).
std::string_view FileNameOf(std::string_view path);

// A single file name: not empty, not "." or "..", and without "/", "\", ":"
// or NUL.
bool IsPlainName(std::string_view name);

// Finds `name` in `folder` without regard to ASCII case, as a Windows file
// system would; empty when there is no such entry.
std::filesystem::path FindNoCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace platform
