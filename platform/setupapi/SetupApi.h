#pragma once
// The INF functions of the setup API: opening INF files (and appending layout
// files to them), walking their sections and lines, reading fields with
// [Strings] substitution, and the source-disk lookups of [SourceDisksFiles]
// and [SourceDisksNames]. Narrow functions take and give UTF-8, wide ones
// UTF-16. Buffers follow the setup API's rules: sizes count characters with
// the final NUL; a null buffer asks for the size only (TRUE); a short one
// fails with ERROR_INSUFFICIENT_BUFFER and reports the size needed. Every
// call sets the last error, ERROR_SUCCESS included.
//
// INF files may come from anywhere (driver disks, the network), so reading
// is bounded (file size, line length, counts) and the texts that the source
// lookups hand back as paths are refused when they climb out of the source
// root ("..", drive or absolute names). Handles may be used from any thread;
// each handle serialises its own appends against its readers.

#include <string>
#include <string_view>

#include "platform/win/Errors.h"
#include "platform/win/Types.h"

using HINF = void*;

// A position in an open INF: the handle, a section and a line of it.
struct INFCONTEXT {
    HINF Inf;
    HINF CurrentInf;
    UINT Section;
    UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;
static_assert(sizeof(INFCONTEXT) == 2 * sizeof(void*) + 2 * sizeof(UINT));

inline constexpr DWORD INF_STYLE_NONE = 0;
inline constexpr DWORD INF_STYLE_OLDNT = 1;
inline constexpr DWORD INF_STYLE_WIN4 = 2;

// What SetupGetSourceInfo reports of a source disk.
inline constexpr UINT SRCINFO_PATH = 1;
inline constexpr UINT SRCINFO_TAGFILE = 2;
inline constexpr UINT SRCINFO_DESCRIPTION = 3;
inline constexpr UINT SRCINFO_FLAGS = 4;
inline constexpr UINT SRCINFO_TAGFILE2 = 5;

// The setup API's own error numbers (customer bit, error severity).
inline constexpr DWORD ERROR_EXPECTED_SECTION_NAME = 0xE0000000u;
inline constexpr DWORD ERROR_BAD_SECTION_NAME_LINE = 0xE0000001u;
inline constexpr DWORD ERROR_SECTION_NAME_TOO_LONG = 0xE0000002u;
inline constexpr DWORD ERROR_GENERAL_SYNTAX = 0xE0000003u;
inline constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100u;
inline constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101u;
inline constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102u;
inline constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201u;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

namespace platform::setupapi {

// Bounds on what one INF may hold; a file beyond them does not open.
inline constexpr std::size_t kMaxFileSize = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxLineLength = 64u * 1024;  // one logical line, continuations joined
inline constexpr std::size_t kMaxSectionNameLength = 255;
inline constexpr std::size_t kMaxFieldsPerFile = 1u << 20;
inline constexpr std::size_t kMaxSections = 1u << 16;
// Longest text a field may grow to by string substitution.
inline constexpr std::size_t kMaxExpandedLength = 256u * 1024;

// True for a path taken from an INF that stays inside the folder it is
// joined to: no ".." part, no drive, no "\\server" form, no NUL. A single
// leading separator ("\i386"), meaning the root of the source, is allowed.
bool IsConfinedRelativePath(std::string_view path);

// Field `index` of a line (as SetupGetStringFieldA gives it, without the
// buffer protocol). False, with the last error, and `out` untouched when
// it cannot be read.
bool ReadStringField(const INFCONTEXT& context, DWORD index, std::string& out);

// The INF handles open in this process, so that tests can see that every
// path closes what it opened.
std::size_t OpenInfHandleCount();

}  // namespace platform::setupapi

// Opens an INF. A name without a separator is looked up (ignoring case) in
// the machine's INF folder, nowhere else; any other name is a path, used as
// given. Only INF_STYLE_WIN4 files are read: they need [Version] with a
// "$Windows NT$", "$Chicago$" or "$Windows 95$" signature. With `infClass`
// the [Version] "Class" must match it. Failure: INVALID_HANDLE_VALUE, the
// reason as last error, and the failing line (1-based, 0 when none) in
// `errorLine` when that is not null.
HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine);
HINF SetupOpenInfFileW(LPCWSTR fileName, LPCWSTR infClass, DWORD infStyle, UINT* errorLine);

// Merges another INF into an open one: its sections join those of the
// same name. A null name appends the files that [Version] "LayoutFile"
// names; those must be plain names and are taken from the INF folder.
BOOL SetupOpenAppendInfFileA(LPCSTR fileName, HINF inf, UINT* errorLine);
BOOL SetupOpenAppendInfFileW(LPCWSTR fileName, HINF inf, UINT* errorLine);

void SetupCloseInfFile(HINF inf);

// The first line of `section` (with `key` when that is not null; keys
// compare ignoring case after substitution). ERROR_LINE_NOT_FOUND when the
// section or such a line is missing.
BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, PINFCONTEXT context);
BOOL SetupFindFirstLineW(HINF inf, LPCWSTR section, LPCWSTR key, PINFCONTEXT context);
// The line after `from` in its section; `to` may be `from`.
BOOL SetupFindNextLine(const INFCONTEXT* from, PINFCONTEXT to);
// The next line after `from` with `key` (any line when `key` is null).
BOOL SetupFindNextMatchLineA(const INFCONTEXT* from, LPCSTR key, PINFCONTEXT to);
BOOL SetupFindNextMatchLineW(const INFCONTEXT* from, LPCWSTR key, PINFCONTEXT to);
BOOL SetupGetLineByIndexA(HINF inf, LPCSTR section, DWORD index, PINFCONTEXT context);
BOOL SetupGetLineByIndexW(HINF inf, LPCWSTR section, DWORD index, PINFCONTEXT context);
// The number of lines of a section (0 for an empty one); -1 with
// ERROR_SECTION_NOT_FOUND when the INF has no such section.
LONG SetupGetLineCountA(HINF inf, LPCSTR section);
LONG SetupGetLineCountW(HINF inf, LPCWSTR section);

// The fields after the key; a line "key=" has none.
DWORD SetupGetFieldCount(const INFCONTEXT* context);
// Field `index` (0 is the key, empty for a line without one), strings
// substituted. ERROR_INVALID_PARAMETER beyond the last field.
BOOL SetupGetStringFieldA(const INFCONTEXT* context, DWORD index, LPSTR buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD index, LPWSTR buffer, DWORD bufferSize,
                          DWORD* requiredSize);
// The line's fields joined by ",", strings substituted and quotes gone. The
// line is `context`, or when that is null the line with `key` in `section`.
BOOL SetupGetLineTextA(const INFCONTEXT* context, HINF inf, LPCSTR section, LPCSTR key, LPSTR buffer,
                       DWORD bufferSize, DWORD* requiredSize);
BOOL SetupGetLineTextW(const INFCONTEXT* context, HINF inf, LPCWSTR section, LPCWSTR key, LPWSTR buffer,
                       DWORD bufferSize, DWORD* requiredSize);

// The source disk of a file: from a copy-list line (`context`: its second
// field, else its first, names the source file) or by `fileName`, looked up
// in [SourceDisksFiles.x86], then [SourceDisksFiles] of `inf`. Gives the
// disk's id and, in the buffer, the file's sub-folder on it ("" when none).
// ERROR_LINE_NOT_FOUND when the file is not listed; ERROR_INVALID_DATA when
// its entry has no numeric id or a sub-folder that leaves the source.
BOOL SetupGetSourceFileLocationA(HINF inf, const INFCONTEXT* context, LPCSTR fileName, UINT* sourceId,
                                 LPSTR buffer, DWORD bufferSize, DWORD* requiredSize);
BOOL SetupGetSourceFileLocationW(HINF inf, const INFCONTEXT* context, LPCWSTR fileName, UINT* sourceId,
                                 LPWSTR buffer, DWORD bufferSize, DWORD* requiredSize);
// One field of the source disk `sourceId` in [SourceDisksNames.x86], then
// [SourceDisksNames] ("id = description, tag file, cabinet, path, flags,
// tag file 2"); a missing field is "". ERROR_LINE_NOT_FOUND for an unknown
// id, ERROR_INVALID_PARAMETER for an unknown kind, ERROR_INVALID_DATA for a
// path or tag file that leaves the source.
BOOL SetupGetSourceInfoA(HINF inf, UINT sourceId, UINT infoDesired, LPSTR buffer, DWORD bufferSize,
                         DWORD* requiredSize);
BOOL SetupGetSourceInfoW(HINF inf, UINT sourceId, UINT infoDesired, LPWSTR buffer, DWORD bufferSize,
                         DWORD* requiredSize);

// The decorated name of `section` that this system installs from: the
// first that exists of "<section>.NTx86", "<section>.NT" on the NT family,
// "<section>.Win" on the 9x family, then the plain name (given back even
// when that does not exist either). `extension`, when not null, points
// into `buffer` at the decoration, or is null when the plain name won.
BOOL SetupDiGetActualSectionToInstallA(HINF inf, LPCSTR section, LPSTR buffer, DWORD bufferSize,
                                       DWORD* requiredSize, LPSTR* extension);
