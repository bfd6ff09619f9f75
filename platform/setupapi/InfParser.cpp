/*
 * Turns the raw bytes of an INF file into UTF-8 text, and that text into sections of lines of
 * fields merged into an InfData. DecodeInfBytes runs first; ParseInfText then drives a Parser,
 * whose methods share one cursor and one line counter and each leave the cursor where the next one
 * starts. The result is collected in local variables and merged after the last check has passed,
 * so a failed parse changes nothing. Percent keys stay in the stored text and are replaced by
 * Substitute when a caller reads it.
 */
#include "platform/setupapi/InfParser.h"

#include "platform/setupapi/SetupApi.h"
#include "platform/win/TextCodec.h"

namespace platform::setupapi {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Walks the text one logical line at a time.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    std::optional<ParseError> Run(std::vector<InfSection>& sections, std::size_t& fieldCount) {
        InfSection* current = nullptr;
        while (m_pos < m_text.size()) {
            // One pass of the loop stands for one line, so every branch that goes on must consume
            // its line end exactly once. ReadSectionName and ReadEntry do so themselves, and
            // TakeContinuation adds the extra physical lines of a long entry.
            ++m_lineNumber;
            const UINT startLine = m_lineNumber;
            SkipBlanks();
            if (AtLineEnd()) {
                SkipLineEnd();
                continue;
            }
            const char c = m_text[m_pos];
            if (c == ';') {
                SkipToLineEnd();
                SkipLineEnd();
                continue;
            }
            if (c == '[') {
                std::string name;
                if (auto error = ReadSectionName(name)) return error;
                if (sections.size() >= kMaxSections) return ParseError{ERROR_NOT_ENOUGH_MEMORY, startLine};
                // A name that occurs twice in the file gets two entries here; ParseInfText joins
                // them later.
                sections.push_back(InfSection{std::move(name), {}});
                // Taken anew after each push_back, because growth of the vector moves the sections
                // and leaves older pointers dangling.
                current = &sections.back();
                continue;
            }
            if (current == nullptr) return ParseError{ERROR_EXPECTED_SECTION_NAME, startLine};
            InfLine line;
            if (auto error = ReadEntry(line)) return error;
            // The extra one charges the line itself, so a run of "key=" lines without fields still
            // reaches the bound.
            fieldCount += line.fields.size() + 1;
            if (fieldCount > kMaxFieldsPerFile) return ParseError{ERROR_NOT_ENOUGH_MEMORY, startLine};
            current->lines.push_back(std::move(line));
        }
        return std::nullopt;
    }

private:
    bool AtLineEnd() const { return m_pos >= m_text.size() || IsLineEnd(m_text[m_pos]); }
    void SkipBlanks() {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
    }
    void SkipToLineEnd() {
        while (!AtLineEnd()) ++m_pos;
    }
    // Consumes one "\r\n", "\n" or "\r".
    void SkipLineEnd() {
        if (m_pos < m_text.size() && m_text[m_pos] == '\r') ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
    }

    std::optional<ParseError> ReadSectionName(std::string& name) {
        const std::size_t start = ++m_pos;
        while (!AtLineEnd() && m_text[m_pos] != ']') ++m_pos;
        // The closing bracket has to stand on the same line as the opening one; a line end or the
        // end of the text before it is an error.
        if (AtLineEnd()) return ParseError{ERROR_BAD_SECTION_NAME_LINE, m_lineNumber};
        const std::string_view trimmed = Trim(m_text.substr(start, m_pos - start));
        if (trimmed.empty()) return ParseError{ERROR_BAD_SECTION_NAME_LINE, m_lineNumber};
        if (trimmed.size() > kMaxSectionNameLength) return ParseError{ERROR_SECTION_NAME_TOO_LONG, m_lineNumber};
        name.assign(trimmed);
        // Whatever follows the "]" on that line is not part of the INF.
        SkipToLineEnd();
        SkipLineEnd();
        return std::nullopt;
    }

    // After a "\" outside quotes: true (and past the line end) when it ends
    // the physical line, apart from blanks and a comment.
    bool TakeContinuation() {
        // Looks ahead with a separate index, so that on false the cursor has not moved and the
        // backslash is kept as plain text, as in C:\dir.
        std::size_t look = m_pos + 1;
        while (look < m_text.size() && IsBlank(m_text[look])) ++look;
        if (look < m_text.size() && m_text[look] == ';') {
            while (look < m_text.size() && !IsLineEnd(m_text[look])) ++look;
        }
        // The end of the text counts as a line end here, so a backslash as the last character is
        // dropped, not stored.
        if (look < m_text.size() && !IsLineEnd(m_text[look])) return false;
        m_pos = look;
        SkipLineEnd();
        ++m_lineNumber;
        return true;
    }

    // Reads one entry in a single pass, splitting at commas outside quotes and trimming blanks
    // outside quotes. For example, k = a , "b "" c ", gives the key k and three fields: a, then b
    // " c with its last blank kept, then an empty one after the final comma. "key=" gives no
    // field, while key="" gives one empty field, because the quote sets fieldStarted.
    std::optional<ParseError> ReadEntry(InfLine& line) {
        const UINT startLine = m_lineNumber;
        const std::size_t start = m_pos;
        std::string field;
        std::size_t keepLength = 0;  // the field up to its last significant character
        bool fieldStarted = false;   // a quote or a non-blank was seen
        bool sawComma = false;
        bool afterEquals = false;
        bool inQuotes = false;
        auto endField = [&] {
            // Cuts the blanks that were stored after the last significant character; blanks inside
            // quotes moved keepLength along and survive.
            field.resize(keepLength);
            line.fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is built in it.
            field.clear();
            keepLength = 0;
            fieldStarted = false;
        };
        while (m_pos < m_text.size()) {
            // Measured from the start of the entry across its continuation lines, with quotes and
            // blanks included, and reported on the entry's first line.
            if (m_pos - start > kMaxLineLength) return ParseError{ERROR_GENERAL_SYNTAX, startLine};
            const char c = m_text[m_pos];
            if (IsLineEnd(c)) break;  // an open quote ends with its line
            if (inQuotes) {
                if (c == '"') {
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '"') {
                        field.push_back('"');
                        keepLength = field.size();
                        m_pos += 2;
                        continue;
                    }
                    inQuotes = false;
                } else {
                    field.push_back(c);
                    keepLength = field.size();
                }
                ++m_pos;
                continue;
            }
            if (c == ';') {
                SkipToLineEnd();
                break;
            }
            // After a continuation the field goes on where it stopped: "ab\" followed by "cd" on
            // the next line gives "abcd".
            if (c == '\\' && TakeContinuation()) continue;
            if (c == '"') {
                inQuotes = true;
                fieldStarted = true;
            } else if (c == '=' && !line.hasKey && !sawComma) {
                // Reached for the first "=" and only before any comma. So a=b=c has the key a and
                // the field b=c, while a,b=c has no key and the fields a and b=c.
                field.resize(keepLength);
                line.key = std::move(field);
                line.hasKey = true;
                field.clear();
                keepLength = 0;
                fieldStarted = false;
                afterEquals = true;
            } else if (c == ',') {
                endField();
                sawComma = true;
            } else if (IsBlank(c)) {
                if (fieldStarted) field.push_back(c);
            } else {
                field.push_back(c);
                keepLength = field.size();
                fieldStarted = true;
            }
            ++m_pos;
        }
        SkipLineEnd();
        // "key=" has no fields; everything else ends with its last field.
        if (!(afterEquals && !sawComma && !fieldStarted)) endField();
        return std::nullopt;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    UINT m_lineNumber = 0;
};

}  // namespace

std::string DecodeInfBytes(std::string_view bytes) {
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string wide;
        wide.reserve(bytes.size() / 2);
        // An odd final byte (a cut file) is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: the bytes 41 00 become 0x0041.
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        text = Utf16ToUtf8(wide);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));
    } else if (IsValidUtf8(bytes)) {
        // Plain ASCII is valid UTF-8 as well, so the code page conversion below is left for bytes
        // that fail this test.
        text.assign(bytes);
    } else {
        text = AnsiToUtf8(bytes);
    }
    // Searched after decoding, so one test serves all encodings. The text is cut at the first such
    // character.
    const std::size_t eof = text.find('\x1A');
    if (eof != std::string::npos) text.resize(eof);
    return text;
}

std::optional<ParseError> ParseInfText(std::string_view text, InfData& data) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        UINT line = 1;
        for (std::size_t i = 0; i < nul; ++i) line += text[i] == '\n' ? 1 : 0;
        return ParseError{ERROR_GENERAL_SYNTAX, line};
    }
    std::vector<InfSection> parsed;
    // Works on a copy of the running total, which is written back at the end once nothing can fail
    // any more.
    std::size_t fieldCount = data.fieldCount;
    Parser parser(text);
    if (auto error = parser.Run(parsed, fieldCount)) return error;

    // The index that this file's string table will get in the push_back below, so it must be read
    // before that.
    const auto file = static_cast<std::uint32_t>(data.strings.size());
    std::map<std::string, std::string, LessNoCase> strings;
    for (auto& section : parsed) {
        for (auto& line : section.lines) line.file = file;
        if (EqualsNoCase(section.name, "Strings")) {
            for (const auto& line : section.lines) {
                if (!line.hasKey) continue;
                std::string value;
                // A value with unquoted commas was split into fields and is joined again: x = a, b
                // yields "a,b", without the blank.
                for (std::size_t i = 0; i < line.fields.size(); ++i) {
                    if (i > 0) value.push_back(',');
                    value += line.fields[i];
                }
                strings.emplace(line.key, std::move(value));  // the first definition wins
            }
        }
    }
    if (data.sections.size() + parsed.size() > kMaxSections) {
        // Merged sections may keep the total lower, so count only new names.
        std::size_t fresh = 0;
        for (const auto& section : parsed) fresh += data.sectionIndex.count(section.name) == 0 ? 1 : 0;
        if (data.sections.size() + fresh > kMaxSections) return ParseError{ERROR_NOT_ENOUGH_MEMORY, 0};
    }
    for (auto& section : parsed) {
        const auto found = data.sectionIndex.find(section.name);
        if (found == data.sectionIndex.end()) {
            // The name is read for the index before the move below empties it, and the current
            // size is the position the section is about to take.
            data.sectionIndex.emplace(section.name, data.sections.size());
            data.sections.push_back(std::move(section));
        } else {
            auto& lines = data.sections[found->second].lines;
            // New lines go behind the old ones, so the section and line numbers held in existing
            // contexts still mean the same line.
            lines.insert(lines.end(), std::make_move_iterator(section.lines.begin()),
                         std::make_move_iterator(section.lines.end()));
        }
    }
    // Pushed even when the file has no [Strings], because the line's file number is the index into
    // this vector.
    data.strings.push_back(std::move(strings));
    data.fieldCount = fieldCount;
    return std::nullopt;
}

const InfSection* InfData::FindSection(std::string_view name) const {
    // The returned pointer refers into the vector and is valid until another file is merged, so
    // callers keep the handle's lock while they use it.
    const auto found = sectionIndex.find(name);
    return found == sectionIndex.end() ? nullptr : &sections[found->second];
}

std::optional<std::string> InfData::Substitute(const InfLine& line, std::string_view raw) const {
    if (raw.find('%') == std::string_view::npos) return std::string(raw);
    // Without a table for the line's file, named keys stay as written, just like unknown ones.
    const auto* table = line.file < strings.size() ? &strings[line.file] : nullptr;
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // With A defined as x, "%A% 100%% %B" becomes "x 100% %B": the pair is replaced, the
        // doubled sign collapses, and the sign without a partner is copied with the rest.
        const std::size_t open = raw.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, open - pos));
        const std::size_t close = raw.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(raw.substr(open));
            break;
        }
        const std::string_view name = raw.substr(open + 1, close - open - 1);
        if (name.empty()) {
            out.push_back('%');
        } else {
            // The empty iterator only fills the other branch of the expression; the null test
            // below comes before any comparison with it.
            const auto value = table != nullptr ? table->find(name) : std::map<std::string, std::string, LessNoCase>::const_iterator{};
            if (table != nullptr && value != table->end()) {
                out.append(value->second);
            } else {
                out.append(raw.substr(open, close - open + 1));
            }
        }
        if (out.size() > kMaxExpandedLength) return std::nullopt;
        pos = close + 1;
    }
    // Repeats the bound for the tail, which is appended just before a break and so skips the test
    // inside the loop.
    if (out.size() > kMaxExpandedLength) return std::nullopt;
    return out;
}

}  // namespace platform::setupapi
