#pragma once
// The registered window messages of one machine root, in
// <run>/bus/messages.table: one line per name, "C001 QuillonStartCoralt",
// the id as four upper-case hex digits, one space, the name as registered
// first. Names match without regard to ASCII case, as Windows atoms do.
//
// Processes of every user of the root share the file, so it only grows: a
// new name is appended under an flock of the table itself, and a line cut
// short by a failed write is truncated away again. (A temp file renamed
// over the table would be refused, in the shared sticky folder, to every
// user but the table's owner.) Lines that are not well formed, out of
// range, or that repeat an id or a name listed above them are refused and
// logged; they never take an id from a valid line.
//
// Callable from any thread. Ids are cached per process and table path:
// once given, an id never changes while the table lives.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Result.h"
#include "platform/win/Types.h"

namespace platform::bus {

inline constexpr UINT kFirstMessageId = 0xC000;
inline constexpr UINT kLastMessageId = 0xFFFF;
inline constexpr std::size_t kMaxMessageNameBytes = 255;

struct MessageTableEntry {
    UINT id = 0;
    std::string name;
};

class MessageTable {
public:
    // The id of `name`, registered now when new. Errors are Win32 numbers.
    static Result<UINT, DWORD> Register(std::string_view name);

    // 1 to 255 bytes, none of them a control character.
    static bool IsValidName(std::string_view name);

    // The valid entries of table text, in file order. The 1-based numbers
    // of refused lines go to `refusedLines` when it is given.
    static std::vector<MessageTableEntry> Parse(std::string_view text, std::vector<std::size_t>* refusedLines = nullptr);

    // The id a new name gets beside `entries`: one above the highest, or
    // the lowest free one once the top is taken; 0 when none is left.
    static UINT NextId(const std::vector<MessageTableEntry>& entries);
};

}  // namespace platform::bus
