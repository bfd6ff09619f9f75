#pragma once
// The hardware id that the parallel-port enumerator gives a printer of a
// manufacturer and model ("LPTENUM\" + the joined names, cut and with
// blanks made "_", + a four-digit check value), so that a driver of the
// INF library can be found by the id its INF lists. Holds nothing; made
// on the stack where an id is needed; any thread.
//
// The enumerator works on the 8-bit text of the system's code page, so
// the check value and the cut are taken over that form of the UTF-8
// names (the same bytes for ASCII names).

#include <cstdint>
#include <string>

class PnPId {
public:
    PnPId() = default;
    PnPId(const PnPId&) = default;
    PnPId& operator=(const PnPId&) = default;
    virtual ~PnPId() = default;

    // The check value is CRC-16/ARC over the whole joined text; only the
    // text of the id is cut to 20 characters.
    std::string Build(const std::string& manufacturer, const std::string& model) const;

    // Four upper-case hexadecimal digits, most significant first.
    static std::string HexWord(std::uint16_t value);
    // "0" to "9", "A" to "F"; 0 to 15 only.
    static char HexDigit(unsigned value);
};
