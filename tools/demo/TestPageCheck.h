#pragma once
// Whether a printed test page has every placeholder of its templates filled:
// each template line's "/name/" is gone from the page, and the text before
// it is followed by a value. The templates are the language bundle's, so
// the check follows whatever the page holds in that language.

#include <string>
#include <string_view>
#include <vector>

namespace mainroad {

struct PageCheck {
    std::size_t placeholders = 0;       // found in the templates
    std::vector<std::string> unfilled;  // still in the page, or filled with nothing
};

// The "/name/" tokens of one template (letters and spaces between two "/").
std::vector<std::string> Placeholders(std::string_view templateText);

PageCheck CheckTestPage(const std::vector<std::string>& templates, std::string_view page);

}  // namespace mainroad
