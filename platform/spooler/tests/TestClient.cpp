// A client of spoolerd for the tests, run as another user: it drops to the
// uid and gid given (when started as root), tries what such a peer may and
// may not do, and prints one "call=error" line per attempt (0: success).
// Usage: spooler_test_client UID GID PRINTER JOB

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/spooler/WinSpool.h"

namespace {

void Report(const char* call, BOOL ok) { std::printf("%s=%u\n", call, ok ? 0u : GetLastError()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const gid_t gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) return 3;
    const char* printerName = argv[3];
    const DWORD otherJob = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));

    DWORD needed = 0;
    DWORD returned = 0;
    BOOL listed = EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    Report("EnumPrinters", listed || GetLastError() == ERROR_INSUFFICIENT_BUFFER);

    PRINTER_INFO_2 info{};
    info.pPrinterName = const_cast<char*>("Intruder");
    info.pPortName = const_cast<char*>("127.0.0.1_9100");
    info.pDriverName = const_cast<char*>("Test Driver");
    info.pPrintProcessor = const_cast<char*>("winprint");
    Report("AddPrinter", AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&info)) != nullptr);
    Report("AddPort", AddPort(nullptr, nullptr, "Test Port"));

    HANDLE printer = nullptr;
    PRINTER_DEFAULTS all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    Report("OpenPrinterAll", OpenPrinter(printerName, &printer, &all));
    Report("OpenPrinter", OpenPrinter(printerName, &printer, nullptr));
    Report("SetJobOther", SetJob(printer, otherJob, 0, nullptr, JOB_CONTROL_CANCEL));
    DOC_INFO_1 doc{const_cast<char*>("from another user"), nullptr, nullptr};
    const DWORD jobId = StartDocPrinter(printer, 1, reinterpret_cast<BYTE*>(&doc));
    Report("StartDocPrinter", jobId != 0);
    DWORD written = 0;
    Report("WritePrinter", WritePrinter(printer, "guest", 5, &written));
    Report("SetJobOwn", SetJob(printer, jobId, 0, nullptr, JOB_CONTROL_PAUSE));
    Report("EndDocPrinter", EndDocPrinter(printer));
    Report("ClosePrinter", ClosePrinter(printer));
    return 0;
}
