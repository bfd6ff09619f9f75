#pragma once
// A SrvAttr that owns its four text buffers (260 units each, or what the
// caller asks for). Moves keep the buffers where they are, so the record's
// pointers stay valid; a copy gets buffers of its own.

#include <memory>
#include <string_view>

#include "discovery/tavrin/Tavrin.h"

namespace tavrin {

class ServerRecord {
public:
    explicit ServerRecord(int units);
    ServerRecord(const ServerRecord& other);
    ServerRecord& operator=(const ServerRecord&) = delete;
    ServerRecord(ServerRecord&&) noexcept = default;
    ServerRecord& operator=(ServerRecord&&) noexcept = default;

    // A copy of any record with buffers of `units` units; texts longer than
    // units - 1 are cut.
    static ServerRecord CopyOf(const SrvAttr& attr, int units);

    SrvAttr& Attr() { return m_attr; }
    const SrvAttr& Attr() const { return m_attr; }

    enum class Text { Type, SwRevision, ProductName, Name };
    // Stores at most units - 1 of `text` and sets the size field to the
    // length stored.
    void SetText(Text which, std::u16string_view text);

private:
    int m_units;
    std::unique_ptr<char16_t[]> m_buffers[4];
    SrvAttr m_attr{};
};

// Copies a text into a fixed char field when it fits with its terminator;
// false (and the field emptied) when it does not.
bool CopyField(char* field, std::size_t fieldSize, std::string_view text);

}  // namespace tavrin
