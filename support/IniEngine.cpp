#include "support/IniEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/win/Errors.h"
#include "platform/win/FileIo.h"
#include "platform/win/NoCase.h"

namespace {

constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool HasAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

const std::string_view kLineBreaksAndNul("\r\n\0", 3);
const std::string_view kBadNameCharacters("[]\r\n\0", 5);

// One line of the file as it was read, without its line end.
struct Line {
    std::string text;
    bool crlf = false;
};

enum class LineKind { Other, Section, Entry };

struct Parsed {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section name or key
    std::string_view value;  // entries only; empty without "="
    bool hasEquals = false;
};

Parsed Classify(std::string_view raw) {
    Parsed parsed;
    const std::string_view text = Trim(raw);
    if (text.empty() || text.front() == ';') return parsed;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return parsed;  // damaged header: kept, not a section
        parsed.kind = LineKind::Section;
        parsed.name = Trim(text.substr(1, close - 1));
        return parsed;
    }
    parsed.kind = LineKind::Entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        parsed.name = text;
    } else {
        parsed.hasEquals = true;
        parsed.name = Trim(text.substr(0, equals));
        parsed.value = Trim(text.substr(equals + 1));
    }
    return parsed;
}

class Document {
public:
    explicit Document(std::string_view content) {
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            const bool terminated = end != std::string_view::npos;
            if (!terminated) end = content.size();
            std::string_view text = content.substr(start, end - start);
            Line line;
            if (terminated && !text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
                line.crlf = true;
                m_crlf = true;
            }
            line.text = std::string(text);
            m_lines.push_back(std::move(line));
            start = end + 1;
        }
    }

    std::string Serialize() const {
        std::string out;
        for (const Line& line : m_lines) {
            out += line.text;
            out += line.crlf ? "\r\n" : "\n";
        }
        return out;
    }

    // [begin, end) of the body of the first section named `section`; the
    // header is at begin - 1.
    std::optional<std::pair<std::size_t, std::size_t>> FindSection(std::string_view section) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const Parsed parsed = Classify(m_lines[i].text);
            if (parsed.kind == LineKind::Section && platform::EqualsNoCase(parsed.name, section)) {
                return std::make_pair(i + 1, BodyEnd(i + 1));
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> FindKey(std::size_t begin, std::size_t end, std::string_view key) const {
        for (std::size_t i = begin; i < end; ++i) {
            const Parsed parsed = Classify(m_lines[i].text);
            if (parsed.kind == LineKind::Entry && platform::EqualsNoCase(parsed.name, key)) return i;
        }
        return std::nullopt;
    }

    std::vector<std::string> Entries(std::size_t begin, std::size_t end) const {
        std::vector<std::string> entries;
        for (std::size_t i = begin; i < end; ++i) {
            const Parsed parsed = Classify(m_lines[i].text);
            if (parsed.kind != LineKind::Entry) continue;
            std::string entry(parsed.name);
            if (parsed.hasEquals) {
                entry += '=';
                entry += parsed.value;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        for (const Line& line : m_lines) {
            const Parsed parsed = Classify(line.text);
            if (parsed.kind != LineKind::Section) continue;
            bool seen = false;
            for (const std::string& name : names) seen = seen || platform::EqualsNoCase(name, parsed.name);
            if (!seen) names.emplace_back(parsed.name);
        }
        return names;
    }

    std::string_view ValueAt(std::size_t index) const { return Classify(m_lines[index].text).value; }

    bool Set(std::string_view section, std::string_view key, std::string_view value) {
        std::string entry = std::string(key) + "=" + std::string(value);
        const auto body = FindSection(section);
        if (!body) {
            Append("[" + std::string(section) + "]");
            Append(std::move(entry));
            return true;
        }
        if (const auto found = FindKey(body->first, body->second, key)) {
            const Parsed parsed = Classify(m_lines[*found].text);
            if (parsed.hasEquals && parsed.value == value) return false;
            // Keep the spelling the file already has for the key.
            m_lines[*found].text = std::string(parsed.name) + "=" + std::string(value);
            return true;
        }
        // After the last entry of the section, so trailing blank lines and
        // comments stay where they were.
        std::size_t insertAt = body->first;
        for (std::size_t i = body->first; i < body->second; ++i) {
            if (Classify(m_lines[i].text).kind == LineKind::Entry) insertAt = i + 1;
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{std::move(entry), m_crlf});
        return true;
    }

    // Every entry of the key in the first such section, so the key is
    // absent afterwards even in a file with duplicates.
    bool Delete(std::string_view section, std::string_view key) {
        const auto body = FindSection(section);
        if (!body) return false;
        bool changed = false;
        std::size_t end = body->second;
        for (std::size_t i = body->first; i < end;) {
            const Parsed parsed = Classify(m_lines[i].text);
            if (parsed.kind == LineKind::Entry && platform::EqualsNoCase(parsed.name, key)) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
                --end;
                changed = true;
            } else {
                ++i;
            }
        }
        return changed;
    }

    // Every section of that name: the later ones would show once the
    // first was gone.
    bool DeleteSection(std::string_view section) {
        bool changed = false;
        while (const auto body = FindSection(section)) {
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(body->first - 1),
                          m_lines.begin() + static_cast<std::ptrdiff_t>(body->second));
            changed = true;
        }
        return changed;
    }

private:
    std::size_t BodyEnd(std::size_t begin) const {
        for (std::size_t i = begin; i < m_lines.size(); ++i) {
            if (Classify(m_lines[i].text).kind == LineKind::Section) return i;
        }
        return m_lines.size();
    }

    void Append(std::string text) { m_lines.push_back(Line{std::move(text), m_crlf}); }

    std::vector<Line> m_lines;
    bool m_crlf = false;  // the file already uses CR LF: new lines follow it
};

DWORD ErrnoToWin32(int error) {
    // Our opens create the file: a missing name is a missing folder.
    if (error == ENOENT) return ERROR_PATH_NOT_FOUND;
    if (error == EFBIG) return ERROR_INVALID_DATA;
    return platform::ErrorFromErrno(error, ERROR_WRITE_FAULT);
}

using platform::UniqueFd;
using platform::WriteAll;

// Reads the whole file from its start; EFBIG when it is too large to be
// one of ours.
bool ReadAll(int fd, std::string& content, int& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = EISDIR;
        return false;
    }
    std::string data;
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (got == 0) break;
        if (data.size() + static_cast<std::size_t>(got) > IniEngine::kMaxFileSize) {
            error = EFBIG;
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    content = std::move(data);
    return true;
}

std::optional<Document> Load(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    std::string content;
    int error = 0;
    if (!ReadAll(fd.Get(), content, error)) return std::nullopt;
    return Document(content);
}

// Takes the exclusive lock within a few seconds; a writer holds it only for
// one rewrite of a small file.
bool LockExclusive(int fd) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    auto pause = microseconds(50);
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<microseconds>(pause * 2, milliseconds(2));
    }
}

std::atomic<unsigned> g_tempCounter{0};

// Writes `content` to a new file beside `file`, flushes it, gives it the
// old file's mode and owner and renames it over `file`.
DWORD ReplaceFile(const std::filesystem::path& file, const struct stat& current, std::string_view content) {
    const std::filesystem::path temp =
        file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                              std::to_string(g_tempCounter.fetch_add(1)) + ".tmp");
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.Valid()) return ErrnoToWin32(errno);
    int error = 0;
    if (!WriteAll(fd.Get(), content) || ::fsync(fd.Get()) != 0) error = errno;
    if (error == 0) {
        (void)::fchmod(fd.Get(), current.st_mode & 07777);
        if (::geteuid() == 0) (void)::fchown(fd.Get(), current.st_uid, current.st_gid);
        if (::rename(temp.c_str(), file.c_str()) != 0) error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        return ErrnoToWin32(error);
    }
    return ERROR_SUCCESS;
}

// Runs `change` on the file's current content under its lock and writes
// the result when it reports a change. Without `create`, a missing file is
// left missing.
DWORD Modify(const std::filesystem::path& file, bool create, const std::function<bool(std::string&)>& change) {
    // The lock belongs to one inode; a writer that waited on a file that
    // has meanwhile been replaced starts again on the new one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
        if (!fd.Valid()) {
            if (!create && errno == ENOENT) return ERROR_SUCCESS;
            return ErrnoToWin32(errno);
        }
        if (!LockExclusive(fd.Get())) return errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ErrnoToWin32(errno);
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd.Get(), &locked) != 0) return ErrnoToWin32(errno);
        if (::stat(file.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            return ErrnoToWin32(errno);
        }
        if (locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) continue;
        std::string content;
        int error = 0;
        if (!ReadAll(fd.Get(), content, error)) return ErrnoToWin32(error);
        if (!change(content)) return ERROR_SUCCESS;
        return ReplaceFile(file, locked, content);
    }
    return ERROR_LOCK_VIOLATION;
}

DWORD ModifyDocument(const std::filesystem::path& file, bool create, const std::function<bool(Document&)>& change) {
    return Modify(file, create, [&](std::string& content) {
        Document document(content);
        if (!change(document)) return false;
        content = document.Serialize();
        return true;
    });
}

}  // namespace

bool IniEngine::IsValidSectionName(std::string_view section) {
    return !section.empty() && Trim(section) == section && !HasAny(section, kBadNameCharacters);
}

bool IniEngine::IsValidKeyName(std::string_view key) {
    return IsValidSectionName(key) && key.find('=') == std::string_view::npos && key.front() != ';';
}

bool IniEngine::IsValidValue(std::string_view value) { return !HasAny(value, kLineBreaksAndNul); }

bool IniEngine::ReadString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                           std::string& value) {
    const auto document = Load(file);
    if (!document) return false;
    const auto body = document->FindSection(section);
    if (!body) return false;
    const auto found = document->FindKey(body->first, body->second, key);
    if (!found) return false;
    value = std::string(document->ValueAt(*found));
    return true;
}

bool IniEngine::ReadSection(const std::filesystem::path& file, std::string_view section,
                            std::vector<std::string>& entries) {
    const auto document = Load(file);
    if (!document) return false;
    const auto body = document->FindSection(section);
    if (!body) return false;
    entries = document->Entries(body->first, body->second);
    return true;
}

bool IniEngine::ReadSectionNames(const std::filesystem::path& file, std::vector<std::string>& names) {
    const auto document = Load(file);
    if (!document) return false;
    names = document->SectionNames();
    return true;
}

DWORD IniEngine::WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view value) {
    if (!IsValidSectionName(section) || !IsValidKeyName(key) || !IsValidValue(value)) return ERROR_INVALID_PARAMETER;
    // Blanks around a value are not kept by readers; store what they get.
    const std::string_view stored = Trim(value);
    return ModifyDocument(file, true, [&](Document& document) { return document.Set(section, key, stored); });
}

DWORD IniEngine::DeleteKey(const std::filesystem::path& file, std::string_view section, std::string_view key) {
    if (!IsValidSectionName(section) || !IsValidKeyName(key)) return ERROR_INVALID_PARAMETER;
    return ModifyDocument(file, false, [&](Document& document) { return document.Delete(section, key); });
}

DWORD IniEngine::DeleteSection(const std::filesystem::path& file, std::string_view section) {
    if (!IsValidSectionName(section)) return ERROR_INVALID_PARAMETER;
    return ModifyDocument(file, false, [&](Document& document) { return document.DeleteSection(section); });
}

DWORD IniEngine::CopyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWin32(errno);
    std::string content;
    int error = 0;
    if (!ReadAll(fd.Get(), content, error)) return ErrnoToWin32(error);
    return Modify(target, true, [&](std::string& current) {
        current = content;
        return true;
    });
}
