#include "platform/spooler/SpoolerLog.h"

#include <unistd.h>

#include <string>

namespace platform::spooler {

void SpoolerLog(std::string_view line) {
    // One write per line, so lines of several threads do not interleave.
    std::string text = "spooler: ";
    text.append(line);
    text.push_back('\n');
    const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace platform::spooler
