#include "bench/monitor/BenchJob.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "tools/simulator-raw/PrintClient.h"

namespace bench {

bool WriteJobFile(const std::filesystem::path& path, std::uint64_t size) {
    constexpr std::size_t kPiece = 4u << 20;
    std::ofstream file(path, std::ios::binary);
    std::vector<char> block(kPiece);
    std::uint64_t at = 0;
    while (at < size) {
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((at + i) * 131) ^ ((at + i) >> 9));
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        file.write(block.data(), static_cast<std::streamsize>(piece));
        at += piece;
    }
    return static_cast<bool>(file);
}

bool SetUpHandOffPrinter(const std::string& host, const std::string& portName, const std::string& portType,
                         std::string& error) {
    std::optional<std::string> port;
    return rawsink::InstallMonitor(rawsink::BuiltMonitorLibrary(), error) &&
           rawsink::InstallPlaceholderDriver("Bench Driver", error) &&
           (port = rawsink::HandOffPort(host, portName, portType, "0000AA000001", error)) &&
           rawsink::AddPrinterOnPort("Bench", *port, "Bench Driver", error);
}

void PrintFigures(std::uint64_t sizeMib, int runs, const char* reference, double referenceSeconds,
                  double velkmonSeconds) {
    const double mib = static_cast<double>(sizeMib);
    std::printf("job_size_mib: %llu\n", static_cast<unsigned long long>(sizeMib));
    std::printf("runs: %d\n", runs);
    std::printf("%s_seconds: %.3f\n", reference, referenceSeconds);
    std::printf("%s_mib_per_second: %.1f\n", reference, mib / referenceSeconds);
    std::printf("spoolerd_velkmon_seconds: %.3f\n", velkmonSeconds);
    std::printf("spoolerd_velkmon_mib_per_second: %.1f\n", mib / velkmonSeconds);
    std::printf("throughput_ratio_velkmon_to_%s: %.3f\n", reference, referenceSeconds / velkmonSeconds);
}

}  // namespace bench
