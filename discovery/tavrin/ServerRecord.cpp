#include "discovery/tavrin/ServerRecord.h"

#include <algorithm>
#include <cstring>

namespace tavrin {
namespace {

struct TextSlot {
    char16_t* SrvAttr::*pointer;
    std::int32_t SrvAttr::*size;
};
constexpr TextSlot kSlots[4] = {
    {&SrvAttr::type, &SrvAttr::typeSize},
    {&SrvAttr::swRevision, &SrvAttr::swRevisionSize},
    {&SrvAttr::productName, &SrvAttr::productNameSize},
    {&SrvAttr::name, &SrvAttr::nameSize},
};

}  // namespace

ServerRecord::ServerRecord(int units) : m_units(std::max(units, 1)) {
    for (int i = 0; i < 4; ++i) {
        m_buffers[i] = std::make_unique<char16_t[]>(static_cast<std::size_t>(m_units));
        m_attr.*kSlots[i].pointer = m_buffers[i].get();
        m_attr.*kSlots[i].size = m_units;
    }
}

ServerRecord::ServerRecord(const ServerRecord& other) : ServerRecord(CopyOf(other.m_attr, other.m_units)) {}

ServerRecord ServerRecord::CopyOf(const SrvAttr& attr, int units) {
    ServerRecord record(units);
    SrvAttr& to = record.m_attr;
    std::memcpy(to.serialNumber, attr.serialNumber, sizeof(to.serialNumber));
    std::memcpy(to.ipAddress, attr.ipAddress, sizeof(to.ipAddress));
    std::memcpy(to.subnetMask, attr.subnetMask, sizeof(to.subnetMask));
    std::memcpy(to.gateway, attr.gateway, sizeof(to.gateway));
    to.serialNumber[sizeof(to.serialNumber) - 1] = '\0';
    to.ipAddress[sizeof(to.ipAddress) - 1] = '\0';
    to.subnetMask[sizeof(to.subnetMask) - 1] = '\0';
    to.gateway[sizeof(to.gateway) - 1] = '\0';
    to.addressMode = attr.addressMode;
    to.reserved = attr.reserved;
    to.flagsMode = attr.flagsMode;
    for (int i = 0; i < 4; ++i) {
        // The size field holds the text's length (records of the readers)
        // or at least its buffer's capacity; the text ends at the first
        // terminator within it.
        const char16_t* text = attr.*kSlots[i].pointer;
        const std::int32_t size = attr.*kSlots[i].size;
        std::u16string_view view;
        if (text != nullptr && size > 0) {
            view = std::u16string_view(text, static_cast<std::size_t>(size));
            view = view.substr(0, view.find(u'\0'));
        }
        record.SetText(static_cast<Text>(i), view);
    }
    return record;
}

void ServerRecord::SetText(Text which, std::u16string_view text) {
    const auto index = static_cast<std::size_t>(which);
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(m_units - 1));
    std::copy_n(text.data(), length, m_buffers[index].get());
    m_buffers[index][length] = u'\0';
    m_attr.*kSlots[index].size = static_cast<std::int32_t>(length);
}

bool CopyField(char* field, std::size_t fieldSize, std::string_view text) {
    if (text.size() + 1 > fieldSize) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

}  // namespace tavrin
