#pragma once
// Icons as handles: an icon of a language bundle, loaded once per bundle and
// id and kept for the life of the process (a handful of small images), so a
// handle stays valid wherever it was stored. Any thread.

#include <optional>

#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceTemplates.h"

struct IconObject {
    UINT id = 0;
    platform::resources::ImageResource images;
};
using HICON = IconObject*;

// nullptr when the bundle (nullptr: the current resource module) has no such icon.
HICON LoadIcon(HINSTANCE bundle, UINT id);
// Icons live as long as the process; accepted for the shape of the code.
BOOL DestroyIcon(HICON icon);
