#include "platform/resources/compiler/ScriptCompiler.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/resources/PngInfo.h"
#include "platform/resources/ResourceBlob.h"
#include "platform/resources/compiler/ScriptLexer.h"
#include "platform/win/TextCodec.h"

namespace platform::resources {

std::string ScriptError::ToString() const {
    if (line > 0) return file + ":" + std::to_string(line) + ": " + message;
    return file + ": " + message;
}

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIncludeDepth = 16;
constexpr std::uintmax_t kMaxInputFile = 16u << 20;
constexpr std::size_t kMaxLanguageName = 64;

struct Location {
    std::string file;
    int line = 0;
    std::string ToString() const { return file + ":" + std::to_string(line); }
};

struct NamedFlag {
    std::string_view name;
    DWORD bit;
};

constexpr std::array<NamedFlag, 9> kDialogStyles = {{
    {"child", DialogStyle::Child},
    {"caption", DialogStyle::Caption},
    {"sysmenu", DialogStyle::SystemMenu},
    {"resizable", DialogStyle::Resizable},
    {"minimizebox", DialogStyle::MinimizeBox},
    {"maximizebox", DialogStyle::MaximizeBox},
    {"center", DialogStyle::Center},
    {"setforeground", DialogStyle::SetForeground},
    {"modalframe", DialogStyle::ModalFrame},
}};

constexpr std::array<NamedFlag, 4> kMenuFlags = {{
    {"grayed", MenuFlag::Grayed},
    {"checked", MenuFlag::Checked},
    {"default", MenuFlag::Default},
    {"radio", MenuFlag::Radio},
}};

struct NamedClass {
    std::string_view name;
    ControlClass value;
};

constexpr std::array<NamedClass, 14> kClasses = {{
    {"button", ControlClass::Button},
    {"checkbox", ControlClass::CheckBox},
    {"radio", ControlClass::Radio},
    {"static", ControlClass::Static},
    {"icon", ControlClass::Icon},
    {"edit", ControlClass::Edit},
    {"spin", ControlClass::Spin},
    {"listbox", ControlClass::ListBox},
    {"listview", ControlClass::ListView},
    {"combobox", ControlClass::ComboBox},
    {"datetime", ControlClass::DateTime},
    {"group", ControlClass::Group},
    {"progress", ControlClass::Progress},
    {"tab", ControlClass::Tab},
}};

constexpr std::uint32_t ClassBit(ControlClass value) { return 1u << static_cast<std::uint16_t>(value); }
constexpr std::uint32_t kAnyClass = 0xFFFFFFFFu;
constexpr std::uint32_t kScrolling = ClassBit(ControlClass::Edit) | ClassBit(ControlClass::ListBox) |
                                     ClassBit(ControlClass::ListView) | ClassBit(ControlClass::ComboBox);
constexpr std::uint32_t kAligned = ClassBit(ControlClass::Static) | ClassBit(ControlClass::Edit) |
                                   ClassBit(ControlClass::Button) | ClassBit(ControlClass::CheckBox) |
                                   ClassBit(ControlClass::Radio);

struct NamedControlStyle {
    std::string_view name;
    DWORD bit;
    std::uint32_t classes;  // ClassBit of each class it applies to
};

constexpr std::array<NamedControlStyle, 26> kControlStyles = {{
    {"hidden", ControlStyle::Hidden, kAnyClass},
    {"disabled", ControlStyle::Disabled, kAnyClass},
    {"tabstop", ControlStyle::TabStop, kAnyClass},
    {"group", ControlStyle::Group, kAnyClass},
    {"border", ControlStyle::Border, kAnyClass},
    {"vscroll", ControlStyle::VScroll, kScrolling},
    {"hscroll", ControlStyle::HScroll, kScrolling},
    {"default", ControlStyle::Default, ClassBit(ControlClass::Button)},
    {"readonly", ControlStyle::ReadOnly, ClassBit(ControlClass::Edit)},
    {"number", ControlStyle::Number, ClassBit(ControlClass::Edit)},
    {"multiline", ControlStyle::Multiline, ClassBit(ControlClass::Edit)},
    {"password", ControlStyle::Password, ClassBit(ControlClass::Edit)},
    {"autohscroll", ControlStyle::AutoHScroll, ClassBit(ControlClass::Edit) | ClassBit(ControlClass::ComboBox)},
    {"center", ControlStyle::AlignCenter, kAligned},
    {"right", ControlStyle::AlignRight, kAligned},
    {"sort", ControlStyle::Sort, ClassBit(ControlClass::ListBox) | ClassBit(ControlClass::ComboBox)},
    {"notify", ControlStyle::Notify,
     ClassBit(ControlClass::ListBox) | ClassBit(ControlClass::Static) | ClassBit(ControlClass::Icon)},
    {"report", ControlStyle::Report, ClassBit(ControlClass::ListView)},
    {"singlesel", ControlStyle::SingleSelection, ClassBit(ControlClass::ListView)},
    {"showselalways", ControlStyle::ShowSelectionAlways, ClassBit(ControlClass::ListView)},
    {"dropdownlist", ControlStyle::DropDownList, ClassBit(ControlClass::ComboBox)},
    {"timeformat", ControlStyle::TimeFormat, ClassBit(ControlClass::DateTime)},
    {"autobuddy", ControlStyle::AutoBuddy, ClassBit(ControlClass::Spin)},
    {"setbuddyint", ControlStyle::SetBuddyInt, ClassBit(ControlClass::Spin)},
    {"smooth", ControlStyle::Smooth, ClassBit(ControlClass::Progress)},
    {"sunken", ControlStyle::Sunken, ClassBit(ControlClass::Static) | ClassBit(ControlClass::Icon)},
}};

constexpr std::array<std::string_view, 19> kKeywords = {
    "include", "ids", "text", "language", "strings", "dialog", "menu", "icon", "bitmap", "version",
    "caption", "rect", "font", "style", "control", "image", "item", "separator", "popup",
};

bool IsReserved(std::string_view name) {
    for (const auto word : kKeywords) {
        if (word == name) return true;
    }
    for (const auto& flag : kDialogStyles) {
        if (flag.name == name) return true;
    }
    for (const auto& flag : kMenuFlags) {
        if (flag.name == name) return true;
    }
    for (const auto& style : kControlStyles) {
        if (style.name == name) return true;
    }
    for (const auto& entry : kClasses) {
        if (entry.name == name) return true;
    }
    return false;
}

std::string Describe(const Token& token) {
    switch (token.type) {
        case TokenType::Name: return "'" + token.text + "'";
        case TokenType::Number: return std::to_string(token.number);
        case TokenType::Text: return "a quoted text";
        case TokenType::At: return "'@'";
        case TokenType::Open: return "'{'";
        case TokenType::Close: return "'}'";
    }
    return "a token";
}

std::string ClassName(ControlClass value) {
    for (const auto& entry : kClasses) {
        if (entry.value == value) return std::string(entry.name);
    }
    return "control";
}

std::string KindName(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::String: return "string";
        case ResourceKind::Dialog: return "dialog";
        case ResourceKind::Menu: return "menu";
        case ResourceKind::Icon: return "icon";
        case ResourceKind::Bitmap: return "bitmap";
        case ResourceKind::Version: return "version";
        case ResourceKind::Language: return "language";
    }
    return "resource";
}

using Tokens = std::vector<Token>;

// Compiles one script and everything it includes. Single use; the first
// fault ends the work and is kept in m_error.
class Compiler {
public:
    explicit Compiler(const ScriptFileReader& reader) : m_reader(reader) {}

    Result<CompiledScript, ScriptError> Run(const fs::path& script) {
        const std::string name = script.string();
        if (CompileFile(script, Location{name, 0}) && Finish(name)) {
            return CompiledScript{std::move(m_set), std::move(m_inputs)};
        }
        return Unexpected(std::move(*m_error));
    }

private:
    enum class Block { None, Strings, Dialog, Menu, Version };

    struct Name {
        bool isText = false;
        std::int64_t number = 0;
        std::string text;
        Location where;
    };

    // The block being read in the current file.
    struct OpenBlock {
        Block block = Block::None;
        Location where;
        DialogTemplate dialog;
        bool hasRect = false;
        std::map<INT, int> controlLines;
        UINT menuId = 0;
        std::vector<MenuItem> menuStack;  // [0] holds the menu's items; one more per open pop-up
    };

    bool Fail(const Location& at, std::string message) {
        m_error = ScriptError{at.file, at.line, std::move(message)};
        return false;
    }

    std::optional<std::string> Read(const fs::path& path) {
        auto content = m_reader(path);
        if (content) m_inputs.push_back(path);
        return content;
    }

    bool ResolvePath(const Tokens& tokens, std::size_t& i, const Location& at, const fs::path& current,
                     fs::path& out) {
        if (i >= tokens.size() || tokens[i].type != TokenType::Text) {
            return Fail(at, "expected a quoted file name");
        }
        const fs::path relative(tokens[i].text);
        if (relative.empty() || relative.is_absolute()) return Fail(at, "a file name must be relative to this file");
        ++i;
        out = (current.parent_path() / relative).lexically_normal();
        return true;
    }

    bool CompileFile(const fs::path& path, const Location& includedAt) {
        if (m_stack.size() >= kMaxIncludeDepth) return Fail(includedAt, "includes nested deeper than 16");
        for (const fs::path& open : m_stack) {
            if (open == path) return Fail(includedAt, "include cycle: " + path.string() + " includes itself");
        }
        auto content = Read(path);
        if (!content) return Fail(includedAt, "cannot read " + path.string());
        m_stack.push_back(path);
        const bool ok = CompileText(path, *content);
        m_stack.pop_back();
        return ok;
    }

    bool CompileText(const fs::path& path, const std::string& content) {
        OpenBlock block;
        std::istringstream lines(content);
        std::string line;
        Location at{path.string(), 0};
        while (std::getline(lines, line)) {
            ++at.line;
            if (!IsValidUtf8(line)) return Fail(at, "line is not valid UTF-8");
            auto tokens = TokenizeLine(line);
            if (!tokens) return Fail(at, tokens.error());
            if (tokens->empty()) continue;
            if (!Statement(*tokens, at, path, block)) return false;
        }
        if (block.block != Block::None) return Fail(block.where, "block is not closed in this file");
        return true;
    }

    bool Statement(const Tokens& tokens, const Location& at, const fs::path& path, OpenBlock& block) {
        switch (block.block) {
            case Block::None: return TopLevel(tokens, at, path, block);
            case Block::Strings: return StringLine(tokens, at, block);
            case Block::Dialog: return DialogLine(tokens, at, block);
            case Block::Menu: return MenuLine(tokens, at, block);
            case Block::Version: return VersionLine(tokens, at, block);
        }
        return false;
    }

    // ---- pieces of a line ----------------------------------------------

    bool ExpectEnd(const Tokens& tokens, std::size_t i, const Location& at) {
        if (i < tokens.size()) return Fail(at, "unexpected " + Describe(tokens[i]));
        return true;
    }

    bool ExpectOpen(const Tokens& tokens, std::size_t i, const Location& at) {
        if (i >= tokens.size() || tokens[i].type != TokenType::Open) return Fail(at, "expected '{' at the end of the line");
        return ExpectEnd(tokens, i + 1, at);
    }

    bool Number(const Tokens& tokens, std::size_t& i, const Location& at, const std::string& what, std::int64_t min,
                std::int64_t max, std::int64_t& out) {
        if (i >= tokens.size()) return Fail(at, "expected " + what + " at the end of the line");
        const Token& token = tokens[i];
        std::int64_t value = 0;
        if (token.type == TokenType::Number) {
            value = token.number;
        } else if (token.type == TokenType::Name) {
            const auto it = m_names.find(token.text);
            if (it == m_names.end()) return Fail(at, "unknown name '" + token.text + "'");
            if (it->second.isText) return Fail(at, "'" + token.text + "' is a text, not a number");
            value = it->second.number;
        } else {
            return Fail(at, "expected " + what + ", found " + Describe(token));
        }
        if (value < min || value > max) {
            return Fail(at, what + " " + std::to_string(value) + " is out of range (" + std::to_string(min) + " to " +
                                std::to_string(max) + ")");
        }
        ++i;
        out = value;
        return true;
    }

    bool Id(const Tokens& tokens, std::size_t& i, const Location& at, const std::string& what, UINT& out) {
        std::int64_t value = 0;
        if (!Number(tokens, i, at, what, 1, kMaxResourceId, value)) return false;
        out = static_cast<UINT>(value);
        return true;
    }

    bool IsTextName(const Token& token) const {
        if (token.type != TokenType::Name) return false;
        const auto it = m_names.find(token.text);
        return it != m_names.end() && it->second.isText;
    }

    // One or more quoted texts, text names and (where allowed) @string
    // references, joined.
    bool Text(const Tokens& tokens, std::size_t& i, const Location& at, bool allowReferences, std::string& out) {
        std::string text;
        std::size_t pieces = 0;
        while (i < tokens.size()) {
            const Token& token = tokens[i];
            if (token.type == TokenType::Text) {
                text += token.text;
                ++i;
            } else if (IsTextName(token)) {
                text += m_names.at(token.text).text;
                ++i;
            } else if (token.type == TokenType::At) {
                if (!allowReferences) return Fail(at, "a text name cannot refer to a string with '@'");
                ++i;
                std::int64_t id = 0;
                if (!Number(tokens, i, at, "string id", 0, kMaxResourceId, id)) return false;
                const auto it = m_set.strings.find(static_cast<UINT>(id));
                if (it == m_set.strings.end()) {
                    return Fail(at, "string " + std::to_string(id) +
                                        " is not defined here (define strings before what refers to them)");
                }
                text += it->second;
            } else {
                break;
            }
            ++pieces;
        }
        if (pieces == 0) {
            return Fail(at, i < tokens.size() ? "expected a text, found " + Describe(tokens[i])
                                              : std::string("expected a text at the end of the line"));
        }
        if (text.size() > kMaxTextBytes) return Fail(at, "text is longer than 65535 bytes");
        out = std::move(text);
        return true;
    }

    bool Define(ResourceKind kind, UINT id, const Location& at) {
        const auto [it, added] = m_defined.emplace(std::make_pair(kind, id), at);
        if (!added) {
            return Fail(at, KindName(kind) + " " + std::to_string(id) + " is already defined at " + it->second.ToString());
        }
        return true;
    }

    bool DefineName(const std::string& name, Name entry) {
        if (IsReserved(name)) return Fail(entry.where, "'" + name + "' is a reserved word");
        const auto it = m_names.find(name);
        if (it != m_names.end()) {
            return Fail(entry.where, "name '" + name + "' is already defined at " + it->second.where.ToString());
        }
        m_names.emplace(name, std::move(entry));
        return true;
    }

    // ---- top level -------------------------------------------------------

    bool TopLevel(const Tokens& tokens, const Location& at, const fs::path& path, OpenBlock& block) {
        const Token& first = tokens[0];
        if (first.type == TokenType::Close) return Fail(at, "'}' without an open block");
        if (first.type != TokenType::Name) return Fail(at, "expected a statement, found " + Describe(first));
        const std::string& word = first.text;
        std::size_t i = 1;
        if (word == "include") {
            fs::path target;
            return ResolvePath(tokens, i, at, path, target) && ExpectEnd(tokens, i, at) && CompileFile(target, at);
        }
        if (word == "ids") {
            fs::path target;
            return ResolvePath(tokens, i, at, path, target) && ExpectEnd(tokens, i, at) && ReadIdHeader(target, at);
        }
        if (word == "text") {
            if (i >= tokens.size() || tokens[i].type != TokenType::Name) return Fail(at, "expected a name after 'text'");
            const std::string name = tokens[i++].text;
            Name entry;
            entry.isText = true;
            entry.where = at;
            return Text(tokens, i, at, false, entry.text) && ExpectEnd(tokens, i, at) && DefineName(name, std::move(entry));
        }
        if (word == "language") return LanguageStatement(tokens, at);
        if (word == "strings") {
            if (!ExpectOpen(tokens, i, at)) return false;
            block = OpenBlock{};
            block.block = Block::Strings;
            block.where = at;
            return true;
        }
        if (word == "dialog") {
            UINT id = 0;
            if (!Id(tokens, i, at, "dialog id", id) || !ExpectOpen(tokens, i, at) || !Define(ResourceKind::Dialog, id, at)) {
                return false;
            }
            block = OpenBlock{};
            block.block = Block::Dialog;
            block.where = at;
            block.dialog.id = id;
            return true;
        }
        if (word == "menu") {
            UINT id = 0;
            if (!Id(tokens, i, at, "menu id", id) || !ExpectOpen(tokens, i, at) || !Define(ResourceKind::Menu, id, at)) {
                return false;
            }
            block = OpenBlock{};
            block.block = Block::Menu;
            block.where = at;
            block.menuId = id;
            block.menuStack.emplace_back();
            return true;
        }
        if (word == "icon" || word == "bitmap") return ImageStatement(tokens, at, path, word == "icon");
        if (word == "version") {
            if (!ExpectOpen(tokens, i, at)) return false;
            block = OpenBlock{};
            block.block = Block::Version;
            block.where = at;
            return true;
        }
        return Fail(at, "unknown statement '" + word + "'");
    }

    bool LanguageStatement(const Tokens& tokens, const Location& at) {
        std::size_t i = 1;
        if (m_languageAt) return Fail(at, "language is already given at " + m_languageAt->ToString());
        if (i >= tokens.size() || tokens[i].type != TokenType::Text) return Fail(at, "expected the language's name in quotes");
        BundleLanguage language;
        language.name = tokens[i++].text;
        if (language.name.empty() || language.name.size() > kMaxLanguageName) {
            return Fail(at, "language name must have 1 to 64 bytes");
        }
        std::int64_t id = 0;
        if (!Number(tokens, i, at, "language id", 1, 0xFFFF, id) || !ExpectEnd(tokens, i, at)) return false;
        language.languageId = static_cast<WORD>(id);
        m_set.language = std::move(language);
        m_languageAt = at;
        return true;
    }

    bool ImageStatement(const Tokens& tokens, const Location& at, const fs::path& path, bool icon) {
        std::size_t i = 1;
        const ResourceKind kind = icon ? ResourceKind::Icon : ResourceKind::Bitmap;
        UINT id = 0;
        if (!Id(tokens, i, at, KindName(kind) + " id", id)) return false;
        ImageResource image;
        image.id = id;
        if (i >= tokens.size()) return Fail(at, "expected an image file name");
        while (i < tokens.size()) {
            fs::path file;
            if (!ResolvePath(tokens, i, at, path, file)) return false;
            auto bytes = Read(file);
            if (!bytes) return Fail(at, "cannot read " + file.string());
            if (bytes->size() > kMaxImageBytes) return Fail(at, file.string() + " is larger than 1 MiB");
            const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
            const auto size = ReadPngSize(data);
            if (!size) return Fail(at, file.string() + " is not a PNG file");
            if (size->width > kMaxImageSide || size->height > kMaxImageSide) {
                return Fail(at, file.string() + " is larger than 1024 pixels");
            }
            ImageData imageData;
            imageData.width = static_cast<WORD>(size->width);
            imageData.height = static_cast<WORD>(size->height);
            for (const ImageData& other : image.images) {
                if (other.width == imageData.width && other.height == imageData.height) {
                    return Fail(at, file.string() + ": the " + KindName(kind) + " has an image of this size already");
                }
            }
            imageData.png.assign(data.begin(), data.end());
            image.images.push_back(std::move(imageData));
        }
        if (!icon && image.images.size() != 1) return Fail(at, "a bitmap has exactly one image");
        if (!Define(kind, id, at)) return false;
        (icon ? m_set.icons : m_set.bitmaps).emplace(id, std::move(image));
        return true;
    }

    // Id headers are C++: "inline constexpr UINT NAME = 5;" lines, comments,
    // "#pragma once" and "#include" lines. Anything else is refused, so the
    // header cannot say something the compiler does not see.
    bool ReadIdHeader(const fs::path& path, const Location& includedAt) {
        if (!m_idHeaders.insert(path).second) return true;
        auto content = Read(path);
        if (!content) return Fail(includedAt, "cannot read " + path.string());
        static const std::regex kDefinition(
            R"(^(?:inline\s+)?constexpr\s+(?:UINT|INT|int)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?(?:0[xX][0-9A-Fa-f]+|[0-9]+))\s*;$)");
        std::istringstream lines(*content);
        std::string line;
        Location at{path.string(), 0};
        while (std::getline(lines, line)) {
            ++at.line;
            if (const std::size_t comment = line.find("//"); comment != std::string::npos) line.erase(comment);
            const std::size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) continue;
            line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
            if (line == "#pragma once" || line.rfind("#include ", 0) == 0) continue;
            std::smatch match;
            if (!std::regex_match(line, match, kDefinition)) {
                return Fail(at, "expected 'inline constexpr UINT NAME = number;'");
            }
            const std::string digits = match[2].str();
            const bool negative = digits[0] == '-';
            const std::string magnitude = negative ? digits.substr(1) : digits;
            if (magnitude.size() > 10) return Fail(at, "value " + digits + " is out of range (-1 to 65535)");
            // C++ reads a leading 0 as octal; refuse it rather than read it otherwise.
            if (magnitude.size() > 1 && magnitude[0] == '0' && magnitude[1] != 'x' && magnitude[1] != 'X') {
                return Fail(at, "octal numbers are not supported");
            }
            std::int64_t value = std::stoll(magnitude, nullptr, 0);
            if (negative) value = -value;
            if (value < kMinControlId || value > static_cast<std::int64_t>(kMaxResourceId)) {
                return Fail(at, "value " + digits + " is out of range (-1 to 65535)");
            }
            Name entry;
            entry.number = value;
            entry.where = at;
            if (!DefineName(match[1].str(), std::move(entry))) return false;
        }
        return true;
    }

    // ---- blocks ----------------------------------------------------------

    static bool IsClose(const Tokens& tokens) { return tokens[0].type == TokenType::Close; }

    bool Close(const Tokens& tokens, const Location& at, OpenBlock& block) {
        if (!ExpectEnd(tokens, 1, at)) return false;
        block = OpenBlock{};
        return true;
    }

    bool StringLine(const Tokens& tokens, const Location& at, OpenBlock& block) {
        if (IsClose(tokens)) return Close(tokens, at, block);
        std::size_t i = 0;
        std::int64_t id = 0;
        std::string text;
        if (!Number(tokens, i, at, "string id", 0, kMaxResourceId, id) || !Text(tokens, i, at, true, text) ||
            !ExpectEnd(tokens, i, at) || !Define(ResourceKind::String, static_cast<UINT>(id), at)) {
            return false;
        }
        m_set.strings.emplace(static_cast<UINT>(id), std::move(text));
        return true;
    }

    bool Rectangle(const Tokens& tokens, std::size_t& i, const Location& at, INT& x, INT& y, INT& width, INT& height) {
        std::int64_t values[4] = {};
        const char* names[4] = {"x", "y", "width", "height"};
        for (int n = 0; n < 4; ++n) {
            const std::int64_t min = n < 2 ? kMinCoordinate : 0;
            if (!Number(tokens, i, at, names[n], min, kMaxCoordinate, values[n])) return false;
        }
        x = static_cast<INT>(values[0]);
        y = static_cast<INT>(values[1]);
        width = static_cast<INT>(values[2]);
        height = static_cast<INT>(values[3]);
        return true;
    }

    bool DialogLine(const Tokens& tokens, const Location& at, OpenBlock& block) {
        DialogTemplate& dialog = block.dialog;
        if (IsClose(tokens)) {
            if (!block.hasRect) return Fail(block.where, "dialog " + std::to_string(dialog.id) + " has no rect");
            if (!ExpectEnd(tokens, 1, at)) return false;
            m_set.dialogs.emplace(dialog.id, std::move(dialog));
            block = OpenBlock{};
            return true;
        }
        if (tokens[0].type != TokenType::Name) return Fail(at, "expected a dialog statement, found " + Describe(tokens[0]));
        const std::string& word = tokens[0].text;
        std::size_t i = 1;
        if (word == "caption") return Text(tokens, i, at, true, dialog.caption) && ExpectEnd(tokens, i, at);
        if (word == "rect") {
            if (!Rectangle(tokens, i, at, dialog.x, dialog.y, dialog.width, dialog.height)) return false;
            block.hasRect = true;
            return ExpectEnd(tokens, i, at);
        }
        if (word == "font") {
            std::int64_t size = 0;
            if (!Text(tokens, i, at, false, dialog.fontName) || !Number(tokens, i, at, "font size", 1, 72, size)) return false;
            if (dialog.fontName.empty()) return Fail(at, "font name is empty");
            dialog.fontSize = static_cast<WORD>(size);
            return ExpectEnd(tokens, i, at);
        }
        if (word == "style") {
            for (; i < tokens.size(); ++i) {
                const DWORD bit = FlagBit(tokens[i], kDialogStyles);
                if (bit == 0) return Fail(at, "unknown dialog style " + Describe(tokens[i]));
                dialog.style |= bit;
            }
            return true;
        }
        if (word == "control") return ControlLine(tokens, at, block);
        return Fail(at, "unknown dialog statement '" + word + "'");
    }

    template <std::size_t N>
    static DWORD FlagBit(const Token& token, const std::array<NamedFlag, N>& table) {
        if (token.type != TokenType::Name) return 0;
        for (const auto& flag : table) {
            if (flag.name == token.text) return flag.bit;
        }
        return 0;
    }

    bool ControlLine(const Tokens& tokens, const Location& at, OpenBlock& block) {
        std::size_t i = 1;
        ControlTemplate control;
        std::int64_t id = 0;
        if (!Number(tokens, i, at, "control id", kMinControlId, kMaxResourceId, id)) return false;
        control.id = static_cast<INT>(id);
        if (i >= tokens.size() || tokens[i].type != TokenType::Name) return Fail(at, "expected a control class");
        const auto found = std::find_if(kClasses.begin(), kClasses.end(),
                                        [&](const NamedClass& entry) { return entry.name == tokens[i].text; });
        if (found == kClasses.end()) return Fail(at, "unknown control class '" + tokens[i].text + "'");
        control.controlClass = found->value;
        ++i;
        if (i < tokens.size() && tokens[i].type == TokenType::Name && tokens[i].text == "image") {
            if (control.controlClass != ControlClass::Icon) return Fail(at, "only icon controls show an image");
            ++i;
            if (!Id(tokens, i, at, "icon id", control.imageId)) return false;
        } else if (!Text(tokens, i, at, true, control.text)) {
            return false;
        }
        if (!Rectangle(tokens, i, at, control.x, control.y, control.width, control.height)) return false;
        for (; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            const auto style = std::find_if(kControlStyles.begin(), kControlStyles.end(), [&](const NamedControlStyle& s) {
                return token.type == TokenType::Name && s.name == token.text;
            });
            if (style == kControlStyles.end()) return Fail(at, "unknown control style " + Describe(token));
            if ((style->classes & ClassBit(control.controlClass)) == 0) {
                return Fail(at, "style '" + token.text + "' does not apply to a " + ClassName(control.controlClass));
            }
            control.style |= style->bit;
        }
        if (control.id != -1) {
            const auto [it, added] = block.controlLines.emplace(control.id, at.line);
            if (!added) {
                return Fail(at, "control " + std::to_string(control.id) + " is already in this dialog (line " +
                                    std::to_string(it->second) + ")");
            }
        }
        block.dialog.controls.push_back(std::move(control));
        return true;
    }

    bool MenuFlags(const Tokens& tokens, std::size_t& i, std::size_t end, const Location& at, DWORD& flags) {
        for (; i < end; ++i) {
            const DWORD bit = FlagBit(tokens[i], kMenuFlags);
            if (bit == 0) return Fail(at, "unknown menu flag " + Describe(tokens[i]));
            flags |= bit;
        }
        return true;
    }

    bool MenuLine(const Tokens& tokens, const Location& at, OpenBlock& block) {
        auto& stack = block.menuStack;
        if (IsClose(tokens)) {
            if (!ExpectEnd(tokens, 1, at)) return false;
            MenuItem finished = std::move(stack.back());
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().children.push_back(std::move(finished));
                return true;
            }
            MenuTemplate menu;
            menu.id = block.menuId;
            menu.items = std::move(finished.children);
            m_set.menus.emplace(menu.id, std::move(menu));
            block = OpenBlock{};
            return true;
        }
        if (tokens[0].type != TokenType::Name) return Fail(at, "expected a menu statement, found " + Describe(tokens[0]));
        const std::string& word = tokens[0].text;
        std::size_t i = 1;
        MenuItem item;
        if (word == "separator") {
            if (!ExpectEnd(tokens, i, at)) return false;
            item.flags = MenuFlag::Separator;
            stack.back().children.push_back(std::move(item));
            return true;
        }
        if (word == "item") {
            if (!Id(tokens, i, at, "command id", item.id) || !Text(tokens, i, at, true, item.text) ||
                !MenuFlags(tokens, i, tokens.size(), at, item.flags)) {
                return false;
            }
            stack.back().children.push_back(std::move(item));
            return true;
        }
        if (word == "popup") {
            if (tokens.back().type != TokenType::Open) return Fail(at, "expected '{' at the end of the line");
            if (!Text(tokens, i, at, true, item.text) || !MenuFlags(tokens, i, tokens.size() - 1, at, item.flags)) {
                return false;
            }
            // stack[0] is the menu itself, so the stack holds one more than the depth.
            if (stack.size() >= kMaxMenuDepth) return Fail(at, "menu items nested deeper than 8 levels");
            item.flags |= MenuFlag::Popup;
            stack.push_back(std::move(item));
            return true;
        }
        return Fail(at, "unknown menu statement '" + word + "'");
    }

    bool VersionLine(const Tokens& tokens, const Location& at, OpenBlock& block) {
        if (IsClose(tokens)) return Close(tokens, at, block);
        if (tokens[0].type != TokenType::Text) return Fail(at, "expected a quoted version field name");
        VersionField field;
        field.name = tokens[0].text;
        if (field.name.empty()) return Fail(at, "version field name is empty");
        std::size_t i = 1;
        if (!Text(tokens, i, at, true, field.value) || !ExpectEnd(tokens, i, at)) return false;
        const auto [it, added] = m_versionFieldsAt.emplace(field.name, at);
        if (!added) return Fail(at, "version field \"" + field.name + "\" is already given at " + it->second.ToString());
        m_set.version.fields.push_back(std::move(field));
        return true;
    }

    bool Finish(const std::string& root) {
        if (!m_languageAt) return Fail(Location{root, 0}, "no language statement");
        if (auto error = CheckResourceSet(m_set)) return Fail(Location{root, 0}, *error);
        return true;
    }

    const ScriptFileReader& m_reader;
    ResourceSet m_set;
    std::vector<fs::path> m_inputs;
    std::vector<fs::path> m_stack;
    std::set<fs::path> m_idHeaders;
    std::map<std::string, Name> m_names;
    std::map<std::pair<ResourceKind, UINT>, Location> m_defined;
    std::optional<Location> m_languageAt;
    std::map<std::string, Location> m_versionFieldsAt;
    std::optional<ScriptError> m_error;
};

std::optional<std::string> ReadFromDisk(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > kMaxInputFile) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

Result<CompiledScript, ScriptError> CompileScript(const fs::path& script) {
    return CompileScript(script, ReadFromDisk);
}

Result<CompiledScript, ScriptError> CompileScript(const fs::path& script, const ScriptFileReader& reader) {
    Compiler compiler(reader);
    return compiler.Run(script);
}

}  // namespace platform::resources
