#pragma once
// SLP attribute lists as the print servers send them, and their values.

#include <string>
#include <string_view>
#include <vector>

namespace fenmark {

struct Attribute {
    std::string name;
    std::string value;  // as received (still escaped); empty for a keyword
};

// Splits at the commas outside parentheses. A piece without "=" is a
// keyword; one with "=" must be "(name=value)" and is dropped otherwise.
// Empty pieces are skipped.
std::vector<Attribute> ParseAttributeList(std::string_view list);

// The first attribute of that name, compared without case; nullptr if none.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name);

// "\hh" escapes to their bytes; a "\" without two hex digits after it makes
// the whole value empty. The result must be UTF-8 (narrow texts are UTF-8
// everywhere in the suite); a value that is not becomes empty.
std::string DecodeValue(std::string_view raw);

// The UTF-8 check on its own: `text` when it is well-formed, else empty.
std::string ValidUtf8OrEmpty(std::string_view text);

}  // namespace fenmark
