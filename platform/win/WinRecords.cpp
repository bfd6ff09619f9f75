#include "platform/win/WinRecords.h"

#include <chrono>
#include <ctime>

namespace {

SYSTEMTIME FromTm(const std::tm& parts, int milliseconds) {
    SYSTEMTIME time;
    time.wYear = static_cast<WORD>(parts.tm_year + 1900);
    time.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time.wDay = static_cast<WORD>(parts.tm_mday);
    time.wHour = static_cast<WORD>(parts.tm_hour);
    time.wMinute = static_cast<WORD>(parts.tm_min);
    time.wSecond = static_cast<WORD>(parts.tm_sec);
    time.wMilliseconds = static_cast<WORD>(milliseconds);
    return time;
}

std::int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace platform {

SYSTEMTIME SystemTimeFromUnixMs(std::int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return FromTm(parts, static_cast<int>(unixMs % 1000));
}

}  // namespace platform

void GetSystemTime(SYSTEMTIME* time) {
    if (time != nullptr) *time = platform::SystemTimeFromUnixMs(NowUnixMs());
}

void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    const std::int64_t now = NowUnixMs();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    *time = FromTm(parts, static_cast<int>(now % 1000));
}
