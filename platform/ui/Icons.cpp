#include "platform/ui/Icons.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/resources/ResourceLookup.h"

namespace {

std::mutex g_iconMutex;  // guards g_icons, for every thread
// Keyed by bundle and id; a bundle freed and another loaded at the same
// address would find the old image, which holds the same icon of the suite.
std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<IconObject>>* g_icons =
    new std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<IconObject>>();

}  // namespace

HICON LoadIcon(HINSTANCE bundle, UINT id) {
    if (bundle == nullptr) bundle = GetResourceModule();
    if (bundle == nullptr) return nullptr;
    std::lock_guard lock(g_iconMutex);
    auto& slot = (*g_icons)[{bundle, id}];
    if (!slot) {
        auto images = platform::resources::FindIcon(bundle, id);
        if (!images) {
            g_icons->erase({bundle, id});
            return nullptr;
        }
        slot = std::make_unique<IconObject>(IconObject{id, std::move(*images)});
    }
    return slot.get();
}

BOOL DestroyIcon(HICON icon) { return icon != nullptr ? TRUE : FALSE; }
