#pragma once
// The INF text format, read into sections of lines of fields. Knows the
// encodings (UTF-16 LE with its mark, UTF-8 with or without, otherwise the
// ANSI code page), comments, quoting, continuation lines and merged
// sections; string substitution happens when a field is read, against the
// [Strings] of the file the line came from. Pure data, no handles: the
// setup API functions own the parsed files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/NoCase.h"
#include "platform/win/Types.h"

namespace platform::setupapi {

struct InfLine {
    std::string key;  // unquoted, not yet substituted
    bool hasKey = false;
    std::vector<std::string> fields;  // unquoted, not yet substituted
    std::uint32_t file = 0;           // which appended file it came from
};

struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
};

// One or more INF files merged: the first opened, then the appended ones.
struct InfData {
    std::vector<InfSection> sections;
    std::map<std::string, std::size_t, LessNoCase> sectionIndex;
    // Per file: its [Strings], keys without case.
    std::vector<std::map<std::string, std::string, LessNoCase>> strings;
    std::size_t fieldCount = 0;  // over all files, for the bound

    const InfSection* FindSection(std::string_view name) const;
    // Field text with %key% replaced from the line's file's [Strings] and
    // "%%" made "%"; an unknown key stays as written. Values are not
    // substituted again, so a string that names itself cannot loop. Empty
    // when the result would pass kMaxExpandedLength.
    std::optional<std::string> Substitute(const InfLine& line, std::string_view raw) const;
};

struct ParseError {
    DWORD code;
    UINT line;  // 1-based physical line, 0 when not tied to one
};

// Turns raw file bytes into text: UTF-16 LE (mark FF FE), UTF-8 (mark or
// well-formed), else CP1252. A final Ctrl-Z ends the text, as in DOS files.
std::string DecodeInfBytes(std::string_view bytes);

// Parses `text` as one more file of `data` (its lines get the next file
// number). On failure `data` is left as it was.
std::optional<ParseError> ParseInfText(std::string_view text, InfData& data);

}  // namespace platform::setupapi
