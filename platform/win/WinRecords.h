#pragma once
// Small Win32 records that several stand-ins share (the spooler's job
// records, the printer device context, the dialog layer): a calendar time,
// points, sizes and rectangles, with the Win32 layouts. One home for them,
// so a file that uses two stand-ins sees one definition.

#include "platform/win/Types.h"

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
    bool operator==(const SYSTEMTIME&) const = default;
};
static_assert(sizeof(SYSTEMTIME) == 16);

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    bool operator==(const RECT&) const = default;
};
static_assert(sizeof(RECT) == 16);

// Universal (GetSystemTime) and local (GetLocalTime) calendar time now.
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);

namespace platform {
// The UTC calendar time of a count of milliseconds since 1970.
SYSTEMTIME SystemTimeFromUnixMs(std::int64_t unixMs);
}  // namespace platform
