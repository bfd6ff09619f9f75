#include "bench/monitor/BenchJob.h"

#include <algorithm>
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

}  // namespace bench
