#pragma once
// The spooler's one log writer: a line per event on standard error, as
// "Class::Method - text". spoolerd's standard error is its log.

#include <string_view>

namespace platform::spooler {

void SpoolerLog(std::string_view line);

}  // namespace platform::spooler
