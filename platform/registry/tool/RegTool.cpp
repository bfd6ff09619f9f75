#include "platform/registry/tool/RegTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>

#include "platform/registry/Registry.h"
#include "platform/registry/tool/RegFile.h"
#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace platform::registry::tool {
namespace {

constexpr DWORD kRegQword = 11;
constexpr const char* kSuccess = "The operation completed successfully.";
constexpr const char* kCancelled = "The operation was cancelled by the user.";
constexpr const char* kFileError = "ERROR: Error opening the file. There may be a disk or file system error.";

class Failure {
public:
    explicit Failure(std::string message) : m_message(std::move(message)) {}
    const std::string& Message() const { return m_message; }

private:
    std::string m_message;
};

std::string SyntaxError(const std::string& operation) {
    return "ERROR: Invalid syntax.\nType \"REG " + ToUpperAscii(operation) + " /?\" for usage.";
}

std::string ErrorText(LONG error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_KEY_DELETED: return "ERROR: The system was unable to find the specified registry key or value.";
        case ERROR_ACCESS_DENIED: return "ERROR: Access is denied.";
        case ERROR_INVALID_PARAMETER: return "ERROR: The parameter is incorrect.";
        case ERROR_BADDB: return "ERROR: The configuration registry database is corrupt.";
        case ERROR_BUSY: return "ERROR: The requested resource is in use.";
        case ERROR_DISK_FULL: return "ERROR: There is not enough space on the disk.";
        default: return "ERROR: Error accessing the registry (error " + std::to_string(error) + ").";
    }
}

void Check(LONG error) {
    if (error != ERROR_SUCCESS) throw Failure(ErrorText(error));
}

// Owns one open key.
class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY Get() const { return m_key; }
    PHKEY Out() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

struct KeyName {
    HKEY root = nullptr;
    std::string rootName;  // the long form, as the output shows it
    std::string path;      // below the root, "\" separated, no empty parts
    std::string Full() const { return path.empty() ? rootName : rootName + "\\" + path; }
};

std::optional<KeyName> ParseKeyName(const std::string& text) {
    struct Root {
        const char* shortName;
        const char* longName;
        HKEY key;
    };
    const Root roots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                          {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                          {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
    const std::size_t slash = text.find('\\');
    const std::string head = text.substr(0, slash);
    for (const Root& root : roots) {
        if (!EqualsNoCase(head, root.shortName) && !EqualsNoCase(head, root.longName)) continue;
        KeyName name{root.key, root.longName, {}};
        std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('\\', start);
            if (end == std::string::npos) end = rest.size();
            if (end > start) name.path += (name.path.empty() ? "" : "\\") + rest.substr(start, end - start);
            start = end + 1;
        }
        return name;
    }
    return std::nullopt;
}

bool Confirm(const std::string& question, std::istream& in, std::ostream& out) {
    out << question << " " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) {
        out << "\n";
        return false;
    }
    return EqualsNoCase(answer, "yes") || EqualsNoCase(answer, "y");
}

// The switches after the key: those in `withValue` take the next argument.
struct Switches {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> given;  // lower-case name, value
    bool Has(const std::string& name) const {
        for (const auto& [key, value] : given) {
            if (key == name) return true;
        }
        return false;
    }
    std::string Value(const std::string& name) const {
        for (const auto& [key, value] : given) {
            if (key == name) return value;
        }
        return {};
    }
};

Switches ParseSwitches(const std::vector<std::string>& arguments, const std::vector<std::string>& flags,
                       const std::vector<std::string>& withValue, const std::string& operation) {
    Switches switches;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool looksLikeSwitch = argument.size() >= 2 && (argument[0] == '/' || argument[0] == '-');
        const std::string name = looksLikeSwitch ? ToLowerAscii(argument.substr(1)) : std::string();
        const bool takesValue = std::find(withValue.begin(), withValue.end(), name) != withValue.end();
        const bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
        // Anything else is positional: file names here start with "/" too.
        // Callers refuse positional arguments they do not expect.
        if (!takesValue && !isFlag) {
            switches.positional.push_back(argument);
            continue;
        }
        if (switches.Has(name)) throw Failure(SyntaxError(operation));
        if (takesValue) {
            if (i + 1 >= arguments.size()) throw Failure(SyntaxError(operation));
            switches.given.emplace_back(name, arguments[++i]);
        } else {
            switches.given.emplace_back(name, "");
        }
    }
    return switches;
}

KeyName KeyArgument(const Switches& switches, const std::string& operation) {
    if (switches.positional.empty()) throw Failure(SyntaxError(operation));
    const auto name = ParseKeyName(switches.positional[0]);
    if (!name) throw Failure("ERROR: Invalid key name.\nType \"REG " + ToUpperAscii(operation) + " /?\" for usage.");
    return *name;
}

std::string TypeName(DWORD type) {
    static const char* const kNames[] = {"REG_NONE",          "REG_SZ",        "REG_EXPAND_SZ",
                                         "REG_BINARY",        "REG_DWORD",     "REG_DWORD_BIG_ENDIAN",
                                         "REG_LINK",          "REG_MULTI_SZ",  "REG_RESOURCE_LIST",
                                         "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST",
                                         "REG_QWORD"};
    return type < std::size(kNames) ? kNames[type] : "REG_UNKNOWN";
}

std::optional<DWORD> TypeFromName(const std::string& name) {
    for (const DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, kRegQword, REG_BINARY, REG_NONE}) {
        if (EqualsNoCase(name, TypeName(type))) return type;
    }
    return std::nullopt;
}

std::string Hex(const Bytes& data) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const BYTE b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// How the query shows data (`data` in the narrow view: UTF-8 strings).
std::string ShowData(DWORD type, const Bytes& data) {
    const std::string text(data.begin(), data.end());
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: return text.substr(0, text.find('\0'));
        case REG_MULTI_SZ: {
            std::string shown;
            std::size_t start = 0;
            while (start < text.size() && text[start] != '\0') {
                const std::size_t end = std::min(text.find('\0', start), text.size());
                if (!shown.empty()) shown += "\\0";
                shown += text.substr(start, end - start);
                start = end + 1;
            }
            return shown;
        }
        case REG_DWORD:
        case kRegQword:
            if (data.size() == 4 || data.size() == 8) {
                std::uint64_t value = 0;
                for (std::size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
                char number[24];
                std::snprintf(number, sizeof(number), "0x%llx", static_cast<unsigned long long>(value));
                return number;
            }
            return Hex(data);
        default: return Hex(data);
    }
}

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    Bytes data;
};

std::string ValueLine(const Value& value) {
    return "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    " + TypeName(value.type) +
           "    " + ShowData(value.type, value.data);
}

std::vector<Value> ReadValues(HKEY key) {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD nameLength = sizeof(name);
        DWORD size = 0;
        Value value;
        LONG result = RegEnumValue(key, index, name, &nameLength, nullptr, &value.type, nullptr, &size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        Check(result);
        value.data.resize(size);
        nameLength = sizeof(name);
        Check(RegEnumValue(key, index, name, &nameLength, nullptr, &value.type, value.data.data(), &size));
        value.data.resize(size);
        value.name.assign(name, nameLength);
        values.push_back(std::move(value));
    }
    return values;
}

// The value of that name (matched without case), under its stored name.
std::optional<Value> ReadValue(HKEY key, const std::string& name) {
    for (Value& value : ReadValues(key)) {
        if (EqualsNoCase(value.name, name)) return std::move(value);
    }
    return std::nullopt;
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD length = sizeof(name);
        const LONG result = RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        Check(result);
        names.emplace_back(name, length);
    }
    return names;
}

// Visits `path` and every key below it, depth first.
void Walk(HKEY key, const std::string& path, const std::function<void(HKEY, const std::string&)>& visit) {
    visit(key, path);
    for (const std::string& name : SubkeyNames(key)) {
        Key sub;
        Check(RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, sub.Out()));
        Walk(sub.Get(), path + "\\" + name, visit);
    }
}

// Deletes `path` below `parent` and everything under it. Stops at the
// first failure, so a key that refuses never loops.
LONG DeleteTree(HKEY parent, const std::string& path) {
    Key key;
    if (const LONG result = RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, key.Out());
        result != ERROR_SUCCESS) {
        return result;
    }
    while (true) {
        char name[1024];
        DWORD length = sizeof(name);
        const LONG result = RegEnumKeyEx(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) return result;
        if (const LONG error = DeleteTree(key.Get(), std::string(name, length)); error != ERROR_SUCCESS) return error;
    }
    return RegDeleteKey(parent, path.c_str());
}

int Query(const std::vector<std::string>& arguments, std::ostream& out) {
    const Switches switches = ParseSwitches(arguments, {"ve", "s"}, {"v"}, "query");
    const KeyName name = KeyArgument(switches, "query");
    if (switches.positional.size() != 1 || (switches.Has("v") && switches.Has("ve"))) {
        throw Failure(SyntaxError("query"));
    }
    Key key;
    Check(RegOpenKeyEx(name.root, name.path.c_str(), 0, KEY_READ, key.Out()));
    const bool oneValue = switches.Has("v") || switches.Has("ve");
    const std::string wanted = switches.Value("v");
    if (oneValue) {
        int matches = 0;
        const auto show = [&](HKEY at, const std::string& path) {
            std::optional<Value> value = ReadValue(at, wanted);
            if (!value && wanted.empty() && !switches.Has("s")) {
                out << "\n" << path << "\n    (Default)    REG_SZ    (value not set)\n";
                ++matches;
                return;
            }
            if (!value) return;
            out << "\n" << path << "\n" << ValueLine(*value) << "\n";
            ++matches;
        };
        if (switches.Has("s")) {
            Walk(key.Get(), name.Full(), show);
        } else {
            show(key.Get(), name.Full());
        }
        if (matches == 0) Check(ERROR_FILE_NOT_FOUND);
        if (switches.Has("s")) out << "\nEnd of search: " << matches << " match(es) found.\n";
        return 0;
    }
    const auto block = [&](HKEY at, const std::string& path) {
        out << "\n" << path << "\n";
        for (const Value& value : ReadValues(at)) out << ValueLine(value) << "\n";
    };
    if (switches.Has("s")) {
        Walk(key.Get(), name.Full(), block);
        return 0;
    }
    block(key.Get(), name.Full());
    const std::vector<std::string> subkeys = SubkeyNames(key.Get());
    if (!subkeys.empty()) out << "\n";
    for (const std::string& subkey : subkeys) out << name.Full() << "\\" << subkey << "\n";
    return 0;
}

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        const unsigned base = hex ? 16 : 10;
        if (digit < 0 || value > (limit - static_cast<unsigned>(digit)) / base) return false;
        value = value * base + static_cast<unsigned>(digit);
    }
    return true;
}

// The narrow bytes RegSetValueEx gets for /d DATA of /t TYPE.
Bytes MakeData(DWORD type, const std::string& data, const std::string& separator) {
    const auto syntax = [] { return Failure(SyntaxError("add")); };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            Bytes bytes(data.begin(), data.end());
            bytes.push_back(0);
            return bytes;
        }
        case REG_MULTI_SZ: {
            Bytes bytes;
            std::size_t start = 0;
            while (!data.empty() && start <= data.size()) {
                const std::size_t end = std::min(data.find(separator, start), data.size());
                bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                             data.begin() + static_cast<std::ptrdiff_t>(end));
                bytes.push_back(0);
                start = end + separator.size();
            }
            bytes.push_back(0);
            return bytes;
        }
        case REG_DWORD:
        case kRegQword: {
            std::uint64_t value = 0;
            const std::uint64_t limit = type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
            if (!data.empty() && !ParseNumber(data, limit, value)) throw syntax();
            Bytes bytes;
            for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) bytes.push_back(static_cast<BYTE>(value >> (8 * i)));
            return bytes;
        }
        default: {
            if (data.size() % 2 != 0) throw syntax();
            Bytes bytes;
            for (std::size_t i = 0; i < data.size(); i += 2) {
                std::uint64_t value = 0;
                if (!ParseNumber("0x" + data.substr(i, 2), 0xFF, value)) throw syntax();
                bytes.push_back(static_cast<BYTE>(value));
            }
            return bytes;
        }
    }
}

int Add(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out) {
    const Switches switches = ParseSwitches(arguments, {"ve", "f"}, {"v", "t", "d", "s"}, "add");
    const KeyName name = KeyArgument(switches, "add");
    if (switches.positional.size() != 1 || (switches.Has("v") && switches.Has("ve"))) throw Failure(SyntaxError("add"));
    const DWORD type = switches.Has("t") ? TypeFromName(switches.Value("t")).value_or(0xFFFFFFFFu) : REG_SZ;
    if (type == 0xFFFFFFFFu) throw Failure(SyntaxError("add"));
    if (switches.Has("s") && (type != REG_MULTI_SZ || switches.Value("s").empty())) throw Failure(SyntaxError("add"));
    const Bytes data = MakeData(type, switches.Value("d"), switches.Has("s") ? switches.Value("s") : "\\0");

    Key key;
    Check(RegCreateKeyEx(name.root, name.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                         nullptr, key.Out(), nullptr));
    const bool setsValue = switches.Has("v") || switches.Has("ve") || switches.Has("d") || switches.Has("t");
    if (setsValue) {
        const std::string valueName = switches.Value("v");
        if (!switches.Has("f") && ReadValue(key.Get(), valueName)) {
            const std::string shown = valueName.empty() ? "(Default)" : valueName;
            if (!Confirm("Value " + shown + " exists, overwrite(Yes/No)?", in, out)) throw Failure(kCancelled);
        }
        Check(RegSetValueEx(key.Get(), valueName.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
    }
    out << kSuccess << "\n";
    return 0;
}

int Delete(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out) {
    const Switches switches = ParseSwitches(arguments, {"ve", "va", "f"}, {"v"}, "delete");
    const KeyName name = KeyArgument(switches, "delete");
    const int valueSwitches = (switches.Has("v") ? 1 : 0) + (switches.Has("ve") ? 1 : 0) + (switches.Has("va") ? 1 : 0);
    if (switches.positional.size() != 1 || valueSwitches > 1) throw Failure(SyntaxError("delete"));
    const bool force = switches.Has("f");
    if (valueSwitches == 0) {
        if (name.path.empty()) throw Failure("ERROR: Invalid key name.\nType \"REG DELETE /?\" for usage.");
        {
            Key probe;
            Check(RegOpenKeyEx(name.root, name.path.c_str(), 0, KEY_READ, probe.Out()));
        }
        if (!force && !Confirm("Permanently delete the registry key " + name.Full() + " (Yes/No)?", in, out)) {
            throw Failure(kCancelled);
        }
        Check(DeleteTree(name.root, name.path));
        out << kSuccess << "\n";
        return 0;
    }
    Key key;
    Check(RegOpenKeyEx(name.root, name.path.c_str(), 0, KEY_READ | KEY_SET_VALUE, key.Out()));
    if (switches.Has("va")) {
        if (!force && !Confirm("Delete all values under the registry key " + name.Full() + " (Yes/No)?", in, out)) {
            throw Failure(kCancelled);
        }
        for (const Value& value : ReadValues(key.Get())) Check(RegDeleteValue(key.Get(), value.name.c_str()));
    } else {
        const std::string valueName = switches.Value("v");
        if (!ReadValue(key.Get(), valueName)) Check(ERROR_FILE_NOT_FOUND);
        const std::string shown = valueName.empty() ? "(Default)" : valueName;
        if (!force && !Confirm("Delete the registry value " + shown + " (Yes/No)?", in, out)) throw Failure(kCancelled);
        Check(RegDeleteValue(key.Get(), valueName.c_str()));
    }
    out << kSuccess << "\n";
    return 0;
}

// Writes `bytes` to a temporary file beside `target`, flushes it and
// renames it over the target, so a failure keeps the old file.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) continue;
        ok = result > 0;
        if (ok) written += static_cast<std::size_t>(result);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(pattern.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);  // the rename itself reaches the disk
        ::close(directory);
    }
    return true;
}

int Export(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out) {
    const Switches switches = ParseSwitches(arguments, {"y"}, {}, "export");
    const KeyName name = KeyArgument(switches, "export");
    if (switches.positional.size() != 2) throw Failure(SyntaxError("export"));
    const std::filesystem::path file = switches.positional[1];
    Key key;
    Check(RegOpenKeyEx(name.root, name.path.c_str(), 0, KEY_READ, key.Out()));
    std::string bytes;
    Check(ExportRegFile(key.Get(), name.Full(), bytes));
    std::error_code ignored;
    if (!switches.Has("y") && std::filesystem::exists(file, ignored) &&
        !Confirm("File " + file.string() + " already exists. Overwrite the file (Yes/No)?", in, out)) {
        throw Failure(kCancelled);
    }
    if (!WriteFileAtomically(file, bytes)) throw Failure(kFileError);
    out << kSuccess << "\n";
    return 0;
}

LONG Apply(const RegFileEntry& entry, Key& current) {
    const auto keyName = [&](const std::string& text, KeyName& name) {
        const auto parsed = ParseKeyName(text);
        if (!parsed) return false;
        name = *parsed;
        return true;
    };
    KeyName name;
    switch (entry.kind) {
        case RegFileEntry::Kind::Key: {
            if (!keyName(entry.key, name)) return ERROR_INVALID_PARAMETER;
            Key opened;
            if (const LONG result = RegCreateKeyEx(name.root, name.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                   KEY_READ | KEY_WRITE, nullptr, opened.Out(), nullptr);
                result != ERROR_SUCCESS) {
                return result;
            }
            std::swap(*current.Out(), *opened.Out());
            return ERROR_SUCCESS;
        }
        case RegFileEntry::Kind::DeleteKey: {
            if (!keyName(entry.key, name)) return ERROR_INVALID_PARAMETER;
            if (name.path.empty()) return ERROR_ACCESS_DENIED;
            const LONG result = DeleteTree(name.root, name.path);
            return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;  // already gone
        }
        case RegFileEntry::Kind::Value: {
            const std::u16string valueName = Utf8ToUtf16(entry.name);
            return RegSetValueExW(current.Get(), valueName.c_str(), 0, entry.type, entry.data.data(),
                                  static_cast<DWORD>(entry.data.size()));
        }
        case RegFileEntry::Kind::DeleteValue: {
            const LONG result = RegDeleteValue(current.Get(), entry.name.c_str());
            return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

int Import(const std::vector<std::string>& arguments, std::ostream& out) {
    const Switches switches = ParseSwitches(arguments, {}, {}, "import");
    if (switches.positional.size() != 1) throw Failure(SyntaxError("import"));
    const std::filesystem::path file = switches.positional[0];
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) throw Failure(kFileError);
    if (size > kMaxRegFileSize) throw Failure("ERROR: Error accessing the registry.\nThe file is too large.");
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream && !stream.eof()) throw Failure(kFileError);
    std::vector<RegFileEntry> entries;
    std::string problem;
    if (!ParseRegFile(bytes, entries, problem)) throw Failure("ERROR: Error accessing the registry.\n" + problem);
    Key current;
    for (const RegFileEntry& entry : entries) {
        if (const LONG result = Apply(entry, current); result != ERROR_SUCCESS) {
            throw Failure(ErrorText(result) + "\n(line " + std::to_string(entry.line) + ")");
        }
    }
    out << kSuccess << "\n";
    return 0;
}

void Usage(std::ostream& out) {
    out << "REG Operation [Parameter List]\n\n"
           "  Operation  [ QUERY | ADD | DELETE | EXPORT | IMPORT ]\n\n"
           "  REG QUERY KeyName [/v ValueName | /ve] [/s]\n"
           "  REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
           "  REG DELETE KeyName [/v ValueName | /ve | /va] [/f]\n"
           "  REG EXPORT KeyName FileName [/y]\n"
           "  REG IMPORT FileName\n\n"
           "  KeyName  ROOTKEY[\\SubKey], ROOTKEY: HKLM | HKCU | HKCR (or their full names)\n"
           "  Type     REG_SZ | REG_MULTI_SZ | REG_EXPAND_SZ | REG_DWORD | REG_QWORD | REG_BINARY | REG_NONE\n\n"
           "Return Code: (Except for REG COMPARE)\n\n  0 - Successful\n  1 - Failed\n";
}

}  // namespace

int RunReg(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        err << "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n";
        return 1;
    }
    const std::string operation = ToLowerAscii(arguments[0]);
    try {
        if (operation == "/?" || operation == "-?") {
            Usage(out);
            return 0;
        }
        if (arguments.size() == 2 && (arguments[1] == "/?" || arguments[1] == "-?")) {
            Usage(out);
            return 0;
        }
        if (operation == "query") return Query(arguments, out);
        if (operation == "add") return Add(arguments, in, out);
        if (operation == "delete") return Delete(arguments, in, out);
        if (operation == "export") return Export(arguments, in, out);
        if (operation == "import") return Import(arguments, out);
        err << "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n";
        return 1;
    } catch (const Failure& failure) {
        out.flush();
        err << failure.Message() << "\n";
        return 1;
    }
}

}  // namespace platform::registry::tool
