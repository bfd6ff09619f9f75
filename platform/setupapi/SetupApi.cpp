/*
 * Implements the INF functions of the Windows setup API on top of the parser and POSIX file
 * access. Opening a file fills an InfHandle through LoadFile and enters it in a table under a
 * made-up number, which is what the caller gets as HINF. Later calls look that number up under the
 * table lock, release it, and then take the handle's own lock, shared for reading or exclusive for
 * an append. A context holds nothing but the handle and two indices, which ResolveContext checks
 * again on each use. The inner helpers return error codes, which the exported functions turn into
 * the thread's last error, and the wide functions convert their arguments to UTF-8 and share the
 * same helpers.
 */
#include "platform/setupapi/SetupApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/setupapi/InfParser.h"
#include "platform/win/Errors.h"
#include "platform/win/FileIo.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NoCase.h"
#include "platform/win/OsInfo.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"

namespace platform::setupapi {

// Tests the path piece by piece as text, without touching the disk. A drive colon, a NUL, two
// leading separators or a piece that is exactly ".." refuses it, so "a\..\b" fails while "a..b"
// passes. An empty path passes, and so does a single leading separator as in "\i386".
bool IsConfinedRelativePath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
    auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return false;
    std::size_t start = 0;
    // The "<=" lets the loop also see the empty piece after a trailing separator; substr accepts a
    // start equal to the size.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace platform::setupapi

namespace {

using platform::setupapi::InfData;
using platform::setupapi::InfLine;
using platform::setupapi::InfSection;

// One open handle. Readers share `lock`; an append takes it alone.
struct InfHandle {
    // Taken after LookupHandle has let go of g_tableLock, so a slow append on one handle does not
    // block calls on others.
    mutable std::shared_mutex lock;
    InfData data;
};

// The open handles, so that a stale or made-up handle is an error rather
// than a wild pointer. Guards `g_handles` and `g_nextHandle` for all threads.
std::mutex g_tableLock;
// Shared ownership keeps a handle's data alive for a thread that is still reading it while another
// thread closes it.
std::unordered_map<std::uintptr_t, std::shared_ptr<InfHandle>> g_handles;
// Handle numbers are counted up (0x1000, 0x1010, 0x1020) and not put back on close, so a closed
// handle does not turn into a newer one.
std::uintptr_t g_nextHandle = 0x1000;

// Uses the HINF purely as a number to search for and does not dereference it. The copy of the
// shared pointer that it returns is what keeps the object alive after the table lock is released;
// null means unknown or closed.
std::shared_ptr<InfHandle> LookupHandle(HINF inf) {
    std::lock_guard lock(g_tableLock);
    const auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(inf));
    return found == g_handles.end() ? nullptr : found->second;
}

// Called once the file has been loaded, so no other thread can reach a half-filled handle.
HINF RegisterHandle(std::shared_ptr<InfHandle> handle) {
    std::lock_guard lock(g_tableLock);
    const std::uintptr_t id = g_nextHandle;
    g_nextHandle += 0x10;
    g_handles.emplace(id, std::move(handle));
    return reinterpret_cast<HINF>(id);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Null and "" both come out empty here, so the wide functions test the original pointer again
// wherever null has a meaning of its own.
std::string Narrow(LPCWSTR text) { return text == nullptr ? std::string() : platform::Utf16ToUtf8(text); }

// Hands `text` out by the setup API's buffer rules.
template <typename Char>
BOOL Deliver(const std::basic_string<Char>& text, Char* buffer, DWORD bufferSize, DWORD* requiredSize) {
    // Counts characters of the target type plus the terminator, so "abc" needs 4 in both the
    // narrow and the wide form, whatever the byte size.
    const std::size_t needed = text.size() + 1;
    if (needed > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Stored before the buffer is looked at, so a caller whose buffer is missing or too short
    // still learns the size to allocate.
    if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(needed);
    // A null buffer is a plain size query and succeeds whatever bufferSize says.
    if (buffer == nullptr) return Succeed();
    // Nothing is written to a short buffer; the text is not truncated.
    if (bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = Char{};
    return Succeed();
}

BOOL DeliverNarrow(const std::string& text, LPSTR buffer, DWORD bufferSize, DWORD* requiredSize) {
    // The text is passed on as the UTF-8 it is stored in, so sizes in the narrow functions count
    // UTF-8 bytes.
    return Deliver(text, buffer, bufferSize, requiredSize);
}

BOOL DeliverWide(const std::string& text, LPWSTR buffer, DWORD bufferSize, DWORD* requiredSize) {
    return Deliver(platform::Utf8ToUtf16(text), buffer, bufferSize, requiredSize);
}

// Reads a whole INF file, within the size bound.
DWORD ReadInfFile(const std::filesystem::path& path, std::string& bytes) {
    // Without O_NONBLOCK, opening a FIFO would hang until a writer appears; the file type test
    // below could then not refuse it.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return platform::ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
    struct stat info {};
    // Asks about the open descriptor and not the path, so the answers belong to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &info) != 0) return platform::ErrorFromErrno(errno, ERROR_READ_FAULT);
    if (!S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;
    // Refuses a large file before reading any of it; the loop repeats the test on the bytes that
    // really arrive.
    if (static_cast<std::uintmax_t>(info.st_size) > platform::setupapi::kMaxFileSize) return ERROR_FILE_TOO_LARGE;
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the read before it delivered data, so it is simply tried again.
            if (errno == EINTR) continue;
            return platform::ErrorFromErrno(errno, ERROR_READ_FAULT);
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (bytes.size() > platform::setupapi::kMaxFileSize) return ERROR_FILE_TOO_LARGE;
    }
    return ERROR_SUCCESS;
}

// A bare name comes from the INF folder only; anything else is the
// caller's own path.
std::filesystem::path ResolveInfName(std::string_view name) {
    if (platform::IsPlainName(name)) return platform::FindNoCase(platform::FolderPath(platform::Folder::Inf), name);
    return std::filesystem::path(std::string(name));
}

const InfLine* FindKeyLine(const InfData& data, const InfSection& section, std::string_view key, std::size_t from,
                           std::size_t& index) {
    // Starts at `from` itself, so a caller looking for the next match passes the current line plus
    // one. `index` is written on a match and left alone otherwise.
    for (std::size_t i = from; i < section.lines.size(); ++i) {
        const InfLine& line = section.lines[i];
        if (!line.hasKey) continue;
        // Keys may contain %name% too, so they are compared after substitution with the strings of
        // their own file. A key that expands past the bound gives no value and is passed over.
        const auto name = data.Substitute(line, line.key);
        if (name && platform::EqualsNoCase(*name, key)) {
            index = i;
            return &line;
        }
    }
    return nullptr;
}

// The first value of `key` in [Version], substituted; empty when missing.
std::string VersionValue(const InfData& data, std::string_view key) {
    const InfSection* version = data.FindSection("Version");
    std::size_t index = 0;
    const InfLine* line = version != nullptr ? FindKeyLine(data, *version, key, 0, index) : nullptr;
    if (line == nullptr || line->fields.empty()) return {};
    // A value that expands past the bound reads as empty, just like a missing one, and so fails
    // the signature test in LoadFile.
    return data.Substitute(*line, line->fields[0]).value_or(std::string());
}

// Parses one file for a handle: first checks it alone (style, class), then
// merges it. `errorLine` gets the failing line.
DWORD LoadFile(const std::filesystem::path& path, std::string_view infClass, InfData& target, UINT* errorLine) {
    if (errorLine != nullptr) *errorLine = 0;
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    if (const DWORD error = ReadInfFile(path, bytes); error != ERROR_SUCCESS) return error;
    const std::string text = platform::setupapi::DecodeInfBytes(bytes);
    // Parsed into an empty InfData so that the checks see this file's own [Version]. In the merged
    // data the lines of the first file would be found first and answer for it.
    InfData alone;
    if (auto error = platform::setupapi::ParseInfText(text, alone)) {
        if (errorLine != nullptr) *errorLine = error->line;
        return error->code;
    }
    const std::string signature = VersionValue(alone, "Signature");
    if (!platform::EqualsNoCase(signature, "$Windows NT$") && !platform::EqualsNoCase(signature, "$Chicago$") &&
        !platform::EqualsNoCase(signature, "$Windows 95$")) {
        return ERROR_WRONG_INF_STYLE;
    }
    // An empty class skips this test; the append functions pass one, and so does an open without a
    // class.
    if (!infClass.empty() && !platform::EqualsNoCase(VersionValue(alone, "Class"), infClass)) {
        return ERROR_CLASS_MISMATCH;
    }
    // ParseInfText adds one string table per file, so no tables means that nothing has been loaded
    // yet. The result can then be moved in whole, its lines already numbered as file 0.
    if (target.strings.empty()) {
        target = std::move(alone);
        return ERROR_SUCCESS;
    }
    // Parsed a second time because file numbers and running totals depend on what the target
    // already holds. This can fail on a bound even though the file passed alone.
    if (auto error = platform::setupapi::ParseInfText(text, target)) {
        if (errorLine != nullptr) *errorLine = error->line;
        return error->code;
    }
    return ERROR_SUCCESS;
}

// A context's handle, locked for reading, and its line.
struct LineView {
    // Declared before `lock` so that it is destroyed after it: the mutex lives inside the handle
    // and must outlast its unlocking. The two pointers below are valid as long as the view exists.
    std::shared_ptr<InfHandle> handle;
    std::shared_lock<std::shared_mutex> lock;
    const InfSection* section = nullptr;
    const InfLine* line = nullptr;
};

DWORD ResolveContext(const INFCONTEXT* context, LineView& view) {
    if (context == nullptr) return ERROR_INVALID_PARAMETER;
    view.handle = LookupHandle(context->Inf);
    if (view.handle == nullptr) return ERROR_INVALID_HANDLE;
    // From here the view holds the shared lock until it is destroyed, also on the error returns
    // below.
    view.lock = std::shared_lock(view.handle->lock);
    const InfData& data = view.handle->data;
    // The context lives in the caller's memory and may hold any numbers, so both indices are
    // checked before use. An append adds behind existing entries and does not make them stale.
    if (context->Section >= data.sections.size()) return ERROR_INVALID_PARAMETER;
    view.section = &data.sections[context->Section];
    if (context->Line >= view.section->lines.size()) return ERROR_INVALID_PARAMETER;
    view.line = &view.section->lines[context->Line];
    return ERROR_SUCCESS;
}

void FillContext(PINFCONTEXT context, HINF inf, std::size_t section, std::size_t line) {
    // Both handle members get the same value; ResolveContext reads `Inf`.
    context->Inf = inf;
    context->CurrentInf = inf;
    context->Section = static_cast<UINT>(section);
    context->Line = static_cast<UINT>(line);
}

DWORD FieldText(const INFCONTEXT* context, DWORD index, std::string& out) {
    LineView view;
    if (const DWORD error = ResolveContext(context, view); error != ERROR_SUCCESS) return error;
    const InfData& data = view.handle->data;
    // Index 0 is the key and fields count from 1. For k = a, b index 0 gives "k", index 2 gives
    // "b" from fields[1], and index 3 is refused. A line without a key succeeds with empty text.
    if (index == 0) {
        out = view.line->hasKey ? data.Substitute(*view.line, view.line->key).value_or(std::string()) : std::string();
        return ERROR_SUCCESS;
    }
    if (index > view.line->fields.size()) return ERROR_INVALID_PARAMETER;
    auto text = data.Substitute(*view.line, view.line->fields[index - 1]);
    // A field that expands past the bound is an error here, unlike a key, which reads as empty.
    if (!text) return ERROR_NOT_ENOUGH_MEMORY;
    out = std::move(*text);
    return ERROR_SUCCESS;
}

DWORD JoinedText(const InfData& data, const InfLine& line, std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < line.fields.size(); ++i) {
        auto field = data.Substitute(line, line.fields[i]);
        if (!field) return ERROR_NOT_ENOUGH_MEMORY;
        // Quotes are not restored, so the line "a,b", c comes out as a,b,c and its field borders
        // can no longer be told apart.
        if (i > 0) text.push_back(',');
        text += *field;
        // Each field is bounded by itself, but their sum is not, so the joined text is tested
        // after every step.
        if (text.size() > platform::setupapi::kMaxExpandedLength) return ERROR_NOT_ENOUGH_MEMORY;
    }
    out = std::move(text);
    return ERROR_SUCCESS;
}

DWORD LineText(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, std::string& out) {
    // A context takes precedence, and inf, section and key are then ignored. Without one, section
    // and key are both required and the first matching line is used.
    if (context != nullptr) {
        LineView view;
        if (const DWORD error = ResolveContext(context, view); error != ERROR_SUCCESS) return error;
        return JoinedText(view.handle->data, *view.line, out);
    }
    if (section == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    // Held until the text is joined, because `line` points into data that an append could move.
    std::shared_lock lock(handle->lock);
    const InfSection* found = handle->data.FindSection(section);
    std::size_t index = 0;
    const InfLine* line = found != nullptr ? FindKeyLine(handle->data, *found, key, 0, index) : nullptr;
    // A missing section and a missing key give the same error.
    if (line == nullptr) return ERROR_LINE_NOT_FOUND;
    return JoinedText(handle->data, *line, out);
}

// The line of `name` in the first of `sections` that lists it.
const InfLine* FindInSections(const InfData& data, std::initializer_list<std::string_view> sections,
                              std::string_view name) {
    // The order of the list is the priority. A section that exists but does not list the name does
    // not end the search.
    for (const auto sectionName : sections) {
        const InfSection* section = data.FindSection(sectionName);
        std::size_t index = 0;
        const InfLine* line = section != nullptr ? FindKeyLine(data, *section, name, 0, index) : nullptr;
        if (line != nullptr) return line;
    }
    return nullptr;
}

bool ParseId(std::string_view text, UINT& id) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The whole text must be one decimal number that fits a UINT: "12" passes, "12x" fails because
    // characters are left over, and a number that is too large fails through ec. `id` may have
    // been written even then, so callers use it after a true result only.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), id);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

DWORD SourceFileLocation(HINF inf, const INFCONTEXT* context, LPCSTR fileName, UINT& sourceId, std::string& subDir) {
    std::string name;
    if (context != nullptr) {
        std::string source;
        // Field 2 of the context's line is the source name and field 1 the target name. When the
        // source is absent or empty, the file has the same name in both places, so field 1 is
        // used.
        if (const DWORD error = FieldText(context, 2, source); error == ERROR_SUCCESS && !source.empty()) {
            name = std::move(source);
        } else if (const DWORD first = FieldText(context, 1, name); first != ERROR_SUCCESS) {
            return first;
        }
    } else if (fileName != nullptr) {
        name = fileName;
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    // Taken after the FieldText calls above have released theirs; one thread must not lock the
    // same shared_mutex twice.
    std::shared_lock lock(handle->lock);
    const InfData& data = handle->data;
    // The section for the platform is searched before the general one, so its entry wins when both
    // list the file.
    const InfLine* line = FindInSections(data, {"SourceDisksFiles.x86", "SourceDisksFiles"}, name);
    if (line == nullptr) return ERROR_LINE_NOT_FOUND;
    UINT id = 0;
    // In file = 1, sub the first field is the number of the source disk and the second the folder
    // on it. A missing folder stays empty, which is valid, but a missing or malformed number is
    // not.
    if (line->fields.empty() || !ParseId(data.Substitute(*line, line->fields[0]).value_or(std::string()), id)) {
        return ERROR_INVALID_DATA;
    }
    std::string folder;
    if (line->fields.size() >= 2) folder = data.Substitute(*line, line->fields[1]).value_or(std::string());
    // The folder comes from the INF's text, so one that names a drive or climbs up with ".." is
    // refused before a caller sees it.
    if (!platform::setupapi::IsConfinedRelativePath(folder)) return ERROR_INVALID_DATA;
    sourceId = id;
    subDir = std::move(folder);
    return ERROR_SUCCESS;
}

DWORD SourceInfo(HINF inf, UINT sourceId, UINT infoDesired, std::string& out) {
    // Checked first because the switch below sends whatever it does not name to the last field.
    if (infoDesired < SRCINFO_PATH || infoDesired > SRCINFO_TAGFILE2) return ERROR_INVALID_PARAMETER;
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    std::shared_lock lock(handle->lock);
    const InfData& data = handle->data;
    const InfLine* found = nullptr;
    for (const auto sectionName : {"SourceDisksNames.x86", "SourceDisksNames"}) {
        const InfSection* section = data.FindSection(sectionName);
        if (section == nullptr) continue;
        for (const auto& line : section->lines) {
            UINT id = 0;
            // Ids are compared as numbers and not as text, so a line with the key 01 answers for
            // disk 1. This is why FindKeyLine is not used here; lines whose key is no number are
            // passed over.
            if (line.hasKey && ParseId(data.Substitute(line, line.key).value_or(std::string()), id) &&
                id == sourceId) {
                found = &line;
                break;
            }
        }
        if (found != nullptr) break;
    }
    if (found == nullptr) return ERROR_LINE_NOT_FOUND;
    // description, tag file, cabinet, path, flags, tag file 2
    std::size_t field = 0;
    switch (infoDesired) {
        case SRCINFO_DESCRIPTION: field = 0; break;
        case SRCINFO_TAGFILE: field = 1; break;
        case SRCINFO_PATH: field = 3; break;
        case SRCINFO_FLAGS: field = 4; break;
        default: field = 5; break;
    }
    std::string text;
    // Trailing fields may be left out: the line then succeeds with empty text. For 1 =
    // Disk,,,\i386 the path is fields[3], "\i386", the tag file is empty and the flags are absent.
    if (field < found->fields.size()) {
        auto value = data.Substitute(*found, found->fields[field]);
        if (!value) return ERROR_NOT_ENOUGH_MEMORY;
        text = std::move(*value);
    }
    // These three name places on the source medium and are held to confined paths. Description and
    // flags are free text, where a colon is no fault.
    const bool isPath = infoDesired == SRCINFO_PATH || infoDesired == SRCINFO_TAGFILE || infoDesired == SRCINFO_TAGFILE2;
    if (isPath && !platform::setupapi::IsConfinedRelativePath(text)) return ERROR_INVALID_DATA;
    out = std::move(text);
    return ERROR_SUCCESS;
}

}  // namespace

namespace platform::setupapi {

bool ReadStringField(const INFCONTEXT& context, DWORD index, std::string& out) {
    std::string text;
    const DWORD error = FieldText(&context, index, text);
    // Sets the last error on success as well, so a stale code from an earlier call does not
    // remain.
    SetLastError(error);
    if (error != ERROR_SUCCESS) return false;
    out = std::move(text);
    return true;
}

std::size_t OpenInfHandleCount() {
    std::lock_guard lock(g_tableLock);
    return g_handles.size();
}

}  // namespace platform::setupapi

HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine) {
    // Cleared up front, so that failures which are not tied to a line report 0.
    if (errorLine != nullptr) *errorLine = 0;
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // This style bit must be present; other bits passed along with it are ignored.
    if ((infStyle & INF_STYLE_WIN4) == 0) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return INVALID_HANDLE_VALUE;
    }
    // Built outside the table. If loading fails, the pointer frees the handle on return and no
    // number has been used up.
    auto handle = std::make_shared<InfHandle>();
    const DWORD error =
        LoadFile(ResolveInfName(fileName), infClass != nullptr ? infClass : "", handle->data, errorLine);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const HINF inf = RegisterHandle(std::move(handle));
    SetLastError(ERROR_SUCCESS);
    return inf;
}

HINF SetupOpenInfFileW(LPCWSTR fileName, LPCWSTR infClass, DWORD infStyle, UINT* errorLine) {
    // Named locals, because the c_str pointers passed below must stay valid for the whole call.
    const std::string name = Narrow(fileName);
    const std::string className = Narrow(infClass);
    return SetupOpenInfFileA(fileName != nullptr ? name.c_str() : nullptr,
                             infClass != nullptr ? className.c_str() : nullptr, infStyle, errorLine);
}

BOOL SetupOpenAppendInfFileA(LPCSTR fileName, HINF inf, UINT* errorLine) {
    if (errorLine != nullptr) *errorLine = 0;
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Held across reading and merging, so other calls on this handle wait for the disk and do not
    // see a partly merged file.
    std::unique_lock lock(handle->lock);
    if (fileName != nullptr) {
        const DWORD error = LoadFile(ResolveInfName(fileName), "", handle->data, errorLine);
        return error == ERROR_SUCCESS ? Succeed() : Fail(error);
    }
    // The layout files the INF names: its own words, so plain names only.
    const InfData& data = handle->data;
    const InfSection* version = data.FindSection("Version");
    std::size_t index = 0;
    const InfLine* line = version != nullptr ? FindKeyLine(data, *version, "LayoutFile", 0, index) : nullptr;
    if (line == nullptr) return Fail(ERROR_LINE_NOT_FOUND);
    // The names are copied out before the first file is merged, since LoadFile can reallocate the
    // vectors that `line` points into. It also means that one unfit name fails the call before
    // anything has been added.
    std::vector<std::string> names;
    for (const auto& field : line->fields) {
        const std::string name = data.Substitute(*line, field).value_or(std::string());
        if (!platform::IsPlainName(name)) return Fail(ERROR_INVALID_NAME);
        names.push_back(name);
    }
    for (const auto& name : names) {
        const DWORD error = LoadFile(ResolveInfName(name), "", handle->data, errorLine);
        // Files merged before the failing one stay part of the handle.
        if (error != ERROR_SUCCESS) return Fail(error);
    }
    return Succeed();
}

BOOL SetupOpenAppendInfFileW(LPCWSTR fileName, HINF inf, UINT* errorLine) {
    const std::string name = Narrow(fileName);
    return SetupOpenAppendInfFileA(fileName != nullptr ? name.c_str() : nullptr, inf, errorLine);
}

void SetupCloseInfFile(HINF inf) {
    std::shared_ptr<InfHandle> closing;  // freed outside the table lock
    {
        std::lock_guard lock(g_tableLock);
        const auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(inf));
        // An unknown or already closed handle is ignored.
        if (found == g_handles.end()) return;
        // Takes the table's reference along, so that freeing a large INF does not hold up other
        // threads at the lock. Calls still running on the handle keep their own reference and
        // finish normally.
        closing = std::move(found->second);
        g_handles.erase(found);
    }
}

BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, PINFCONTEXT context) {
    if (section == nullptr || context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::shared_lock lock(handle->lock);
    const InfData& data = handle->data;
    // Looks in the index directly and not through FindSection, because the context needs the
    // section's number and not a pointer.
    const auto found = data.sectionIndex.find(section);
    if (found == data.sectionIndex.end()) return Fail(ERROR_LINE_NOT_FOUND);
    const InfSection& lines = data.sections[found->second];
    std::size_t index = 0;
    // A null key accepts the first line of the section with or without a key, and index stays 0.
    if (key != nullptr) {
        if (FindKeyLine(data, lines, key, 0, index) == nullptr) return Fail(ERROR_LINE_NOT_FOUND);
    } else if (lines.lines.empty()) {
        return Fail(ERROR_LINE_NOT_FOUND);
    }
    FillContext(context, inf, found->second, index);
    return Succeed();
}

BOOL SetupFindFirstLineW(HINF inf, LPCWSTR section, LPCWSTR key, PINFCONTEXT context) {
    const std::string sectionName = Narrow(section);
    const std::string keyName = Narrow(key);
    return SetupFindFirstLineA(inf, section != nullptr ? sectionName.c_str() : nullptr,
                               key != nullptr ? keyName.c_str() : nullptr, context);
}

BOOL SetupFindNextMatchLineA(const INFCONTEXT* from, LPCSTR key, PINFCONTEXT to) {
    if (to == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    LineView view;
    if (const DWORD error = ResolveContext(from, view); error != ERROR_SUCCESS) return Fail(error);
    // Cannot wrap around, since ResolveContext has found the line number to be below the section's
    // size.
    std::size_t index = from->Line + 1;
    if (key != nullptr) {
        // `index` is both start and result: the start is passed by value, so the write through the
        // reference does not disturb the search.
        if (FindKeyLine(view.handle->data, *view.section, key, index, index) == nullptr) {
            return Fail(ERROR_LINE_NOT_FOUND);
        }
    } else if (index >= view.section->lines.size()) {
        return Fail(ERROR_LINE_NOT_FOUND);
    }
    // Callers may pass the same structure as `from` and `to` to step through a section, so the old
    // values are copied before `to` is written.
    const INFCONTEXT start = *from;
    FillContext(to, start.Inf, start.Section, index);
    return Succeed();
}

BOOL SetupFindNextMatchLineW(const INFCONTEXT* from, LPCWSTR key, PINFCONTEXT to) {
    const std::string keyName = Narrow(key);
    return SetupFindNextMatchLineA(from, key != nullptr ? keyName.c_str() : nullptr, to);
}

// A null key lets the next line match whatever its key, and the walk ends with
// ERROR_LINE_NOT_FOUND after the last line.
BOOL SetupFindNextLine(const INFCONTEXT* from, PINFCONTEXT to) { return SetupFindNextMatchLineA(from, nullptr, to); }

BOOL SetupGetLineByIndexA(HINF inf, LPCSTR section, DWORD index, PINFCONTEXT context) {
    if (section == nullptr || context == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::shared_lock lock(handle->lock);
    const auto found = handle->data.sectionIndex.find(section);
    if (found == handle->data.sectionIndex.end()) return Fail(ERROR_LINE_NOT_FOUND);
    // The index counts from 0, over all lines merged under that section name, with or without a
    // key.
    if (index >= handle->data.sections[found->second].lines.size()) return Fail(ERROR_LINE_NOT_FOUND);
    FillContext(context, inf, found->second, index);
    return Succeed();
}

BOOL SetupGetLineByIndexW(HINF inf, LPCWSTR section, DWORD index, PINFCONTEXT context) {
    const std::string sectionName = Narrow(section);
    return SetupGetLineByIndexA(inf, section != nullptr ? sectionName.c_str() : nullptr, index, context);
}

LONG SetupGetLineCountA(HINF inf, LPCSTR section) {
    const auto handle = section != nullptr ? LookupHandle(inf) : nullptr;
    // Null here has two causes, a missing section name or an unknown handle; the next line tells
    // them apart.
    if (handle == nullptr) {
        SetLastError(section == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return -1;
    }
    std::shared_lock lock(handle->lock);
    const InfSection* found = handle->data.FindSection(section);
    if (found == nullptr) {
        // Unlike the find functions, which report ERROR_LINE_NOT_FOUND for a missing section. A
        // section that exists but is empty returns 0 with success.
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<LONG>(found->lines.size());
}

LONG SetupGetLineCountW(HINF inf, LPCWSTR section) {
    const std::string sectionName = Narrow(section);
    return SetupGetLineCountA(inf, section != nullptr ? sectionName.c_str() : nullptr);
}

DWORD SetupGetFieldCount(const INFCONTEXT* context) {
    LineView view;
    if (const DWORD error = ResolveContext(context, view); error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    // A line without fields also returns 0, so the last error is what separates it from a failure.
    // The key is not counted.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(view.line->fields.size());
}

BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD index, LPSTR buffer, DWORD bufferSize,
                          DWORD* requiredSize) {
    std::string text;
    // FieldText copies the text and releases the handle's lock on return, so the caller's buffer
    // is filled without holding it.
    if (const DWORD error = FieldText(context, index, text); error != ERROR_SUCCESS) return Fail(error);
    return DeliverNarrow(text, buffer, bufferSize, requiredSize);
}

BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD index, LPWSTR buffer, DWORD bufferSize,
                          DWORD* requiredSize) {
    std::string text;
    if (const DWORD error = FieldText(context, index, text); error != ERROR_SUCCESS) return Fail(error);
    // The size is worked out after the conversion and counts UTF-16 units, so for non-ASCII text
    // it can differ from the narrow function's.
    return DeliverWide(text, buffer, bufferSize, requiredSize);
}

BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                       DWORD bufferSize, DWORD* requiredSize) {
    std::string text;
    if (const DWORD error = LineText(context, inf, section, key, text); error != ERROR_SUCCESS) return Fail(error);
    return DeliverNarrow(text, buffer, bufferSize, requiredSize);
}

BOOL SetupGetLineTextW(const INFCONTEXT* context, HINF inf, LPCWSTR section, LPCWSTR key, LPWSTR buffer,
                       DWORD bufferSize, DWORD* requiredSize) {
    const std::string sectionName = Narrow(section);
    const std::string keyName = Narrow(key);
    std::string text;
    // Null arguments are passed on as null, so that LineText can refuse a missing section or key
    // instead of searching for an empty name.
    const DWORD error = LineText(context, inf, section != nullptr ? sectionName.c_str() : nullptr,
                                 key != nullptr ? keyName.c_str() : nullptr, text);
    if (error != ERROR_SUCCESS) return Fail(error);
    return DeliverWide(text, buffer, bufferSize, requiredSize);
}

BOOL SetupGetSourceFileLocationA(HINF inf, const INFCONTEXT* context, LPCSTR fileName, UINT* sourceId,
                                 LPSTR buffer, DWORD bufferSize, DWORD* requiredSize) {
    if (sourceId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    UINT id = 0;
    std::string subDir;
    if (const DWORD error = SourceFileLocation(inf, context, fileName, id, subDir); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    *sourceId = id;
    // The disk number is already stored at this point, so a caller with a short buffer gets it
    // together with the required size.
    return DeliverNarrow(subDir, buffer, bufferSize, requiredSize);
}

BOOL SetupGetSourceFileLocationW(HINF inf, const INFCONTEXT* context, LPCWSTR fileName, UINT* sourceId,
                                 LPWSTR buffer, DWORD bufferSize, DWORD* requiredSize) {
    if (sourceId == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string name = Narrow(fileName);
    UINT id = 0;
    std::string subDir;
    const DWORD error = SourceFileLocation(inf, context, fileName != nullptr ? name.c_str() : nullptr, id, subDir);
    if (error != ERROR_SUCCESS) return Fail(error);
    *sourceId = id;
    return DeliverWide(subDir, buffer, bufferSize, requiredSize);
}

BOOL SetupGetSourceInfoA(HINF inf, UINT sourceId, UINT infoDesired, LPSTR buffer, DWORD bufferSize,
                         DWORD* requiredSize) {
    std::string text;
    if (const DWORD error = SourceInfo(inf, sourceId, infoDesired, text); error != ERROR_SUCCESS) return Fail(error);
    return DeliverNarrow(text, buffer, bufferSize, requiredSize);
}

BOOL SetupGetSourceInfoW(HINF inf, UINT sourceId, UINT infoDesired, LPWSTR buffer, DWORD bufferSize,
                         DWORD* requiredSize) {
    std::string text;
    if (const DWORD error = SourceInfo(inf, sourceId, infoDesired, text); error != ERROR_SUCCESS) return Fail(error);
    return DeliverWide(text, buffer, bufferSize, requiredSize);
}

BOOL SetupDiGetActualSectionToInstallA(HINF inf, LPCSTR section, LPSTR buffer, DWORD bufferSize,
                                       DWORD* requiredSize, LPSTR* extension) {
    if (section == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const auto handle = LookupHandle(inf);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::vector<std::string_view> decorations;
    const int osType = platform::QueryOsType();
    if (osType == 0 || osType == 3) {
        // The more specific ending comes first, because the search below stops at the first
        // section that exists.
        decorations = {".NTx86", ".NT"};
    } else if (osType == 1 || osType == 2) {
        decorations = {".Win"};
    }
    // Used unchanged when no decorated section exists or the system type adds no endings. Whether
    // the plain section itself exists is not checked.
    std::string chosen = section;
    std::size_t extensionAt = chosen.size();
    {
        // Covers just the search; `chosen` is a copy and needs no lock.
        std::shared_lock lock(handle->lock);
        for (const auto decoration : decorations) {
            const std::string name = std::string(section) + std::string(decoration);
            if (handle->data.FindSection(name) != nullptr) {
                chosen = name;
                // Where the ending starts in the chosen name. For "Install" with a section
                // "Install.NTx86" this is 7, so the extension pointer is buffer + 7 and reads
                // ".NTx86".
                extensionAt = std::strlen(section);
                break;
            }
        }
    }
    const BOOL delivered = DeliverNarrow(chosen, buffer, bufferSize, requiredSize);
    // The extension points into the caller's buffer, so it is set only after the name has been
    // written there. It becomes null when the plain name was chosen, and a size query or a failure
    // leaves it untouched.
    if (delivered && buffer != nullptr && extension != nullptr) {
        *extension = extensionAt < chosen.size() ? buffer + extensionAt : nullptr;
    }
    return delivered;
}
