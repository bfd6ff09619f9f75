#pragma once
// Where the suite's installation keeps its files, derived from the
// installation folder ("Program Path"). Any thread.

#include <filesystem>
#include <string_view>

class SuitePaths {
public:
    // "<Program Path>/System" with exactly one separator before System,
    // whether or not Program Path ends in one ("/" or "\"); empty for an
    // empty Program Path, which names no installation.
    static std::filesystem::path SystemFolder(std::string_view programPath);
};
