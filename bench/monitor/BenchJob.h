#pragma once
// What the monitor's job benchmarks share: the job file and the printer
// on a velkmon port made by the main program's hand-off.

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

// `size` bytes of a pattern that no compressing link would shrink.
bool WriteJobFile(const std::filesystem::path& path, std::uint64_t size);

// Installs velkmon and a placeholder driver, hands off the port (host,
// port name, port type) and adds the printer "Bench" on it; false with
// `error` set when a step fails.
bool SetUpHandOffPrinter(const std::string& host, const std::string& portName, const std::string& portType,
                         std::string& error);

// The "name: value" lines of a side-by-side run, the throughput ratio
// (velkmon / `reference`) last.
void PrintFigures(std::uint64_t sizeMib, int runs, const char* reference, double referenceSeconds,
                  double velkmonSeconds);

}  // namespace bench
