#pragma once
// The suite's diagnostic log: one time-stamped line per call, appended to
// <Program Path>/System/<Log File>.log, which all programs and threads of
// the suite share. Logging is on unless the machine value "Log Enabled" is
// 0; the file rolls over to <Log File>.bak when it grows past 2,000,000
// bytes. Writing never fails the caller: a line that cannot be written is
// dropped. Lines read "Class::Method - text"; never pass a password or a
// key.
//
// Threads of one process take turns on a process lock; processes take a
// short exclusive flock on the file, and a writer that cannot get it
// within 100 ms drops its line. Before a language module supplies the
// suite key (during the language choice at start-up) the settings are
// read below the registry path that the installation recorded for the
// suite's class id, which names the same key.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

class DebugLog {
public:
    // Appends "<mm/dd/yy HH:MM:SS>  <text>\t<number>\t\n".
    static void Write(std::string_view text, std::int64_t number);
    // Sizes that govern the roll-over: above the first the file rolls
    // over; when that fails above the second, logging is switched off and
    // the user is told once.
    static constexpr std::uintmax_t kRollOverSize = 2'000'000;
    static constexpr std::uintmax_t kGiveUpSize = 2'500'000;

    // The time stamp source of the lines; empty restores the system clock.
    static void SetTimeSourceForTesting(std::function<std::time_t()> now);
    // Forgets that logging was switched off after a failed roll-over, so
    // tests start alike.
    static void ResetForTesting();
};
