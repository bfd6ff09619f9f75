#pragma once
// The test's child processes, under the names the namespace tests have
// always used: the one implementation is platform/testing's ChildProcess
// (Start runs a program with no input, its error output joined to its
// output, inside a namespace when given one). A class of its own rather
// than a `using`, so that headers can still declare it ahead.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/ChildProcess.h"

namespace netns {

class ChildProcess final : public platform::testing::ChildProcess {
public:
    using platform::testing::ChildProcess::ChildProcess;
    explicit ChildProcess(platform::testing::ChildProcess&& started) noexcept
        : platform::testing::ChildProcess(std::move(started)) {}

    // Empty when it could not be started.
    static std::optional<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& namespacePath = {}) {
        auto started = platform::testing::ChildProcess::Start(argv, namespacePath);
        if (!started) return std::nullopt;
        return std::optional<ChildProcess>(std::in_place, std::move(*started));
    }
};

// Runs argv[0] (a path) with argv to its end (at most `timeout`), without a
// shell, inside the namespace whose /run/netns file is `namespacePath` when
// that is not empty. The exit code, or empty when it could not run or did
// not end in time (it is then killed). Output goes to `output` when given.
inline std::optional<int> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                     std::string* output = nullptr, const std::string& namespacePath = {}) {
    if (argv.empty()) return std::nullopt;
    auto result = platform::testing::RunProgram(argv.front(), {argv.begin() + 1, argv.end()},
                                                {.timeout = timeout, .netNamespace = namespacePath});
    if (output != nullptr) *output = std::move(result.output);
    if (result.exitCode < 0) return std::nullopt;
    return result.exitCode;
}

}  // namespace netns
