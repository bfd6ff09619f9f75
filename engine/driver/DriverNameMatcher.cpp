/*
 * Strips a driver name, a model and a manufacturer to a common form and compares what is left of
 * the first two. Both match methods receive their strings by value, so Normalize can rewrite those
 * copies without touching the caller's texts. Blanks and case go first, because the short form and
 * the removals then look for exact bytes of the folded manufacturer.
 */
#include "engine/driver/DriverNameMatcher.h"

#include <string_view>

#include "platform/win/NoCase.h"

namespace {

// The length of the UTF-8 character that starts at `pos`: a well-formed
// sequence as a whole, any other byte alone.
std::size_t CharacterLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    // A sequence that the end of the text cuts short counts as single bytes, so the length
    // returned never reaches past the text.
    if (pos + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

void RemoveBlanks(std::string& text) { std::erase(text, ' '); }

// One left-to-right pass, as a replace with nothing: what a removal joins
// together is not looked at again. Removing nothing changes nothing.
void RemoveAll(std::string& text, const std::string& part) {
    if (part.empty() || text.size() < part.size()) return;
    std::string kept;
    kept.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
        kept.append(text, from, at - from);
        from = at + part.size();
    }
    if (from == 0) return;
    kept.append(text, from, std::string::npos);
    text = std::move(kept);
}

}  // namespace

std::string DriverNameMatcher::ShortForm(const std::string& manufacturer) {
    const std::size_t dash = manufacturer.find('-');
    if (dash == std::string::npos) return {};
    // A dash was found, so the text is not empty and position 0 can be read.
    std::string shortForm = manufacturer.substr(0, CharacterLength(manufacturer, 0));
    const std::size_t next = dash + 1;
    if (next < manufacturer.size()) shortForm.append(manufacturer, next, CharacterLength(manufacturer, next));
    return shortForm;
}

bool DriverNameMatcher::Normalize(std::string& name, std::string& model, std::string& manufacturer) const {
    for (std::string* text : {&name, &model, &manufacturer}) {
        RemoveBlanks(*text);
        *text = platform::ToLowerAscii(*text);
    }
    const std::string shortForm = ShortForm(manufacturer);
    const bool named = name.find(manufacturer) != std::string::npos ||
                       (!shortForm.empty() && name.find(shortForm) != std::string::npos);
    if (!named) return false;
    // "AB Writer 40 Series XL" and "AB Writer 40" of "Alpha-Beta" become "writer40seriesxl" and
    // "writer40": similar, not exact. The manufacturer must go before its short form: for "ab-bc"
    // the short form is "ab", and removing that first would leave "-bc" behind.
    for (std::string* text : {&model, &name}) {
        RemoveAll(*text, manufacturer);
        RemoveAll(*text, shortForm);
    }
    return true;
}

bool DriverNameMatcher::IsExactMatch(std::string name, std::string model, std::string manufacturer) const {
    if (platform::EqualsNoCase(name, model)) return true;
    return Normalize(name, model, manufacturer) && platform::EqualsNoCase(name, model);
}

bool DriverNameMatcher::IsSimilarMatch(std::string name, std::string model, std::string manufacturer) const {
    if (!Normalize(name, model, manufacturer)) return false;
    return name.find(model) != std::string::npos || model.find(name) != std::string::npos;
}
