/*
 * Finds the "/name/" tokens in a set of templates and decides for each whether a printed page has
 * a value in its place. CheckTestPage takes the tokens from Placeholders and tests each one: the
 * token must be gone from the page, and template text before it on its line must be found there
 * with a character other than a line end after it. No state is kept between calls.
 */
#include "tools/demo/TestPageCheck.h"

#include <algorithm>
#include <cctype>

namespace mainroad {

std::vector<std::string> Placeholders(std::string_view templateText) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = templateText.find('/', at)) != std::string_view::npos) {
        const std::size_t end = templateText.find('/', at + 1);
        if (end == std::string_view::npos) break;
        const std::string_view inner = templateText.substr(at + 1, end - at - 1);
        const bool name = !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == ' ';
        });
        if (name) {
            found.emplace_back(templateText.substr(at, end - at + 1));
            // Going past the closing "/" keeps it from opening a token: in "/time/ and /machine/"
            // the text " and " would otherwise pass as a name.
            at = end + 1;
        } else {
            at = end;  // the closing "/" may open the next one
        }
    }
    return found;
}

PageCheck CheckTestPage(const std::vector<std::string>& templates, std::string_view page) {
    PageCheck check;
    for (const std::string& text : templates) {
        for (const std::string& placeholder : Placeholders(text)) {
            ++check.placeholders;
            bool filled = page.find(placeholder) == std::string_view::npos;
            // The template's text before the placeholder, from its line's
            // start, must be followed by a value on the page.
            const std::size_t at = text.find(placeholder);
            const std::size_t lineStart = text.rfind('\n', at);
            const std::string before = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                                   at - (lineStart == std::string::npos ? 0 : lineStart + 1));
            // A token is also absent when its whole line is missing, so the label decides. With
            // nothing before the token there is no label to look for, and absence is enough.
            if (filled && !before.empty()) {
                const std::size_t where = page.find(before);
                const std::size_t value = where == std::string_view::npos ? where : where + before.size();
                filled = value != std::string_view::npos && value < page.size() && page[value] != '\r' &&
                         page[value] != '\n';
            }
            if (!filled) check.unfilled.push_back(placeholder);
        }
    }
    return check;
}

}  // namespace mainroad
