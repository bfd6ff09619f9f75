#pragma once
// Resources of a loaded bundle beyond LoadString: templates for the dialog
// and menu layer, icons and bitmaps, version fields, and the ids a bundle
// holds. Every call takes the bundle handle; nullptr means the process's
// current resource module (GetResourceModule), as a Windows module handle of
// NULL means the program's own resources. Any thread may call them; a
// bundle freed meanwhile answers like a missing resource.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceTemplates.h"

namespace platform::resources {

// LoadResourceBundle for the bytes of a bundle file already in memory
// (nullptr and ERROR_BAD_EXE_FORMAT when they are not an intact bundle).
HMODULE LoadResourceBundleFromImage(std::span<const std::uint8_t> image);

std::optional<std::string> FindString(HMODULE bundle, UINT id);
std::optional<DialogTemplate> FindDialog(HMODULE bundle, UINT id);
std::optional<MenuTemplate> FindMenu(HMODULE bundle, UINT id);
std::optional<ImageResource> FindIcon(HMODULE bundle, UINT id);
std::optional<ImageResource> FindBitmap(HMODULE bundle, UINT id);
std::optional<VersionInfo> FindVersionInfo(HMODULE bundle);
std::optional<BundleLanguage> FindBundleLanguage(HMODULE bundle);

// The ids of one kind of resource, ascending (empty for Version and
// Language, which have none).
std::vector<UINT> ListResourceIds(HMODULE bundle, ResourceKind kind);

}  // namespace platform::resources
