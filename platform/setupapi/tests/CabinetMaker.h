#pragma once
// Test cabinets made by Debian's gcab and read back by cabextract, the
// independent reader, plus the byte surgery that makes damaged and hostile
// cabinets out of good ones. Used by the setup API's and the engine's
// cabinet tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/ChildProcess.h"

namespace platform::setupapi::testing {

enum class Compression { Stored, Mszip };

struct Member {
    std::string name;
    std::string content;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a tool to its end; its output, or nullopt when it failed.
inline std::optional<std::string> RunTool(const std::vector<std::string>& argv) {
    auto child = platform::testing::ChildProcess::Start(argv);
    if (!child) return std::nullopt;
    std::string output = child->ReadAll(std::chrono::seconds(30));
    const auto code = child->Wait(std::chrono::seconds(30));
    if (code != 0) {
        ADD_FAILURE() << argv[0] << " failed (" << code.value_or(-1) << "): " << output;
        return std::nullopt;
    }
    return output;
}

// Makes `cabinet` holding `members` under their plain names (gcab -n),
// their contents first written to a folder of their own beside it.
inline bool MakeCabinet(const std::filesystem::path& cabinet, const std::vector<Member>& members,
                        Compression compression) {
    const auto sources = cabinet.parent_path() / (cabinet.filename().string() + ".src");
    std::filesystem::create_directories(sources);
    std::vector<std::string> argv{"/usr/bin/gcab", "-c", "-n"};
    if (compression == Compression::Mszip) argv.push_back("-z");
    argv.push_back(cabinet.string());
    for (const auto& member : members) {
        WriteBytes(sources / member.name, member.content);
        argv.push_back((sources / member.name).string());
    }
    const bool made = RunTool(argv).has_value();
    std::filesystem::remove_all(sources);
    return made && std::filesystem::exists(cabinet);
}

// The member names cabextract lists (its "-l" table, the last column).
inline std::vector<std::string> ListWithCabextract(const std::filesystem::path& cabinet) {
    std::vector<std::string> names;
    const auto output = RunTool({"/usr/bin/cabextract", "-q", "-l", cabinet.string()});
    if (!output) return names;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.rfind(" | ");
        if (bar == std::string::npos || line.find("File size") != std::string::npos) continue;
        names.push_back(line.substr(bar + 3));
    }
    return names;
}

// Puts `to` in place of the member name `from` (same length) in the
// cabinet's directory; false when the name is not there.
inline bool RenameMember(const std::filesystem::path& cabinet, std::string_view from, std::string_view to) {
    EXPECT_EQ(from.size(), to.size());
    std::string bytes = ReadBytes(cabinet);
    const auto at = bytes.find(std::string(from) + '\0');
    if (at == std::string::npos) return false;
    bytes.replace(at, to.size(), to);
    WriteBytes(cabinet, bytes);
    return true;
}

// Sets the uncompressed size that the directory gives for member `name`
// (the 32-bit field 16 bytes before its name).
inline bool SetMemberSize(const std::filesystem::path& cabinet, std::string_view name, std::uint32_t size) {
    std::string bytes = ReadBytes(cabinet);
    const auto at = bytes.find(std::string(name) + '\0');
    if (at == std::string::npos || at < 16) return false;
    for (int i = 0; i < 4; ++i) bytes[at - 16 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    WriteBytes(cabinet, bytes);
    return true;
}

// Content that MSZIP compresses but not to nothing.
inline std::string Text(std::string_view seed, std::size_t size) {
    std::string text;
    std::uint32_t state = 2166136261u;
    for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 7);
        if (text.size() % 61 == 0) text += '\n';
    }
    text.resize(size);
    return text;
}

}  // namespace platform::setupapi::testing
