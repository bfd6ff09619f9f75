#include "platform/resources/ResourceTemplates.h"

#include <algorithm>
#include <cstdlib>

namespace platform::resources {

namespace {

const MenuItem* FindIn(const std::vector<MenuItem>& items, UINT commandId) {
    for (const MenuItem& item : items) {
        if ((item.flags & MenuFlag::Popup) != 0) {
            if (const MenuItem* found = FindIn(item.children, commandId)) return found;
        } else if ((item.flags & MenuFlag::Separator) == 0 && item.id == commandId) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

const ControlTemplate* DialogTemplate::FindControl(INT controlId) const {
    for (const ControlTemplate& control : controls) {
        if (control.id == controlId) return &control;
    }
    return nullptr;
}

const MenuItem* MenuTemplate::FindCommand(UINT commandId) const { return FindIn(items, commandId); }

const ImageData* ImageResource::BestImage(int size) const {
    const ImageData* best = nullptr;
    int bestDistance = 0;
    for (const ImageData& image : images) {
        const int side = image.width > image.height ? image.width : image.height;
        const int distance = std::abs(side - size);
        if (best == nullptr || distance < bestDistance ||
            (distance == bestDistance && side > std::max<int>(best->width, best->height))) {
            best = &image;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<std::string> VersionInfo::Find(std::string_view name) const {
    for (const VersionField& field : fields) {
        if (field.name == name) return field.value;
    }
    return std::nullopt;
}

}  // namespace platform::resources
