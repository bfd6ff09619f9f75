#include "support/CommandLineArgs.h"

#include <algorithm>

void CommandLineArgs::ParseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
    }
    ParseArguments(arguments);
}

void CommandLineArgs::ParseCommandLine(std::string_view commandLine) { ParseArguments(SplitCommandLine(commandLine)); }

void CommandLineArgs::ParseArguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool flag = !argument.empty() && (argument.front() == '-' || argument.front() == '/');
        ParseParam(argument.c_str() + (flag ? 1 : 0), flag, i + 1 == arguments.size());
    }
}

void CommandLineArgs::ParseParam(const char* param, bool /*flag*/, bool /*last*/) {
    m_parameters.emplace_back(param != nullptr ? param : "");
}

bool CommandLineArgs::HasParameter(std::string_view text) const {
    return std::find(m_parameters.begin(), m_parameters.end(), text) != m_parameters.end();
}

std::vector<std::string> CommandLineArgs::SplitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (true) {
        while (i < commandLine.size() && isBlank(commandLine[i])) ++i;
        if (i >= commandLine.size()) break;
        std::string argument;
        bool quoted = false;
        while (i < commandLine.size() && (quoted || !isBlank(commandLine[i]))) {
            const char c = commandLine[i];
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < commandLine.size() && commandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < commandLine.size() && commandLine[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += c;
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}
