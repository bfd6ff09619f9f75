#pragma once
// The resource compiler: turns a language script (resources/*.rcs, format in
// resources/README.md) and the files it names into a ResourceSet, which
// EncodeResourceBlob makes into the blob a bundle carries. Runs at build
// time in rescomp, and in tests.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources/ResourceTemplates.h"
#include "platform/win/Result.h"

namespace platform::resources {

// The first fault found, with the file and line (0 when it concerns a
// whole file) where it is.
struct ScriptError {
    std::string file;
    int line = 0;
    std::string message;

    // "file:line: message", or "file: message" without a line.
    std::string ToString() const;
};

struct CompiledScript {
    ResourceSet resources;
    // Every file read (scripts, id headers, images), for the build's
    // dependency file.
    std::vector<std::filesystem::path> inputs;
};

// The bytes of a file, or nothing when it cannot be read.
using ScriptFileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Reads the files from disk.
Result<CompiledScript, ScriptError> CompileScript(const std::filesystem::path& script);
Result<CompiledScript, ScriptError> CompileScript(const std::filesystem::path& script, const ScriptFileReader& reader);

}  // namespace platform::resources
