#pragma once
// Shared by the resource tests: where the sample bundle and the test data
// are, and whole-file reads and writes.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform::resources::testing {

inline std::filesystem::path SampleBundlePath() { return QUILLON_SAMPLE_BUNDLE; }
inline std::filesystem::path TestDataFolder() { return QUILLON_RESOURCE_TEST_DATA; }

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace platform::resources::testing
