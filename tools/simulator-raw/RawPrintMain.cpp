// raw-print: prints a file through the spooler and the port monitor to a
// RAW printer port, setting up what is missing first, as the main program
// would: the monitor "VELK Port" (this build's velkmon.so), a RAW port by
// hand-off, and a printer on it.
//
//   raw-print [--host 127.0.0.1] [--port 9900] [--printer NAME] [--wait] FILE
//
// Prints "raw-print: job N queued on PRINTER (PORT)" and with --wait
// "raw-print: job N printed" once it left the queue (at most 60 s).
// Exit status: 0 done, 1 a spooler call failed, 2 usage.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/simulator-raw/PrintClient.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: raw-print [--host HOST] [--port PORT] [--printer NAME] [--wait] FILE\n");
    return 2;
}

int Failed(const std::string& error) {
    std::fprintf(stderr, "raw-print: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    std::string port = "9900";
    std::string printer = "Velk RAW Printer";
    std::string file;
    bool wait = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--wait") {
            wait = true;
        } else if ((argument == "--host" || argument == "--port" || argument == "--printer") && i + 1 < argc) {
            (argument == "--host" ? host : argument == "--port" ? port : printer) = argv[++i];
        } else if (file.empty() && !argument.starts_with("--")) {
            file = argument;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();
    const std::string driver = "Velk RAW Driver";
    std::string error;
    if (!rawsink::InstallMonitor(rawsink::BuiltMonitorLibrary(), error)) return Failed(error);
    if (!rawsink::InstallPlaceholderDriver(driver, error)) return Failed(error);
    const auto portName = rawsink::HandOffRawPort(host, port, "000000000000", error);
    if (!portName) return Failed(error);
    if (!rawsink::AddPrinterOnPort(printer, *portName, driver, error)) return Failed(error);
    const auto job = rawsink::PrintRawFile(printer, file, error);
    if (!job) return Failed(error);
    std::printf("raw-print: job %u queued on %s (%s)\n", *job, printer.c_str(), portName->c_str());
    std::fflush(stdout);
    if (!wait) return 0;
    // The spooler tells a client nothing when a job ends: look every 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rawsink::JobQueued(printer, *job)) {
        if (std::chrono::steady_clock::now() > deadline) return Failed("job " + std::to_string(*job) + " still queued");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("raw-print: job %u printed\n", *job);
    return 0;
}
