#pragma once
// The parameters of a program's command line, in order, so that start-up
// can ask whether a word was passed. Parsing strips one leading "-" or "/"
// of a flag, as the class library's command-line loop does, and hands each
// parameter to ParseParam; this class keeps flags and plain parameters
// alike. Used by the start-up thread only.

#include <string>
#include <string_view>
#include <vector>

class CommandLineArgs {
public:
    CommandLineArgs() = default;
    virtual ~CommandLineArgs() = default;

    // argv[1..argc-1]; argv[0] is the program.
    void ParseCommandLine(int argc, const char* const* argv);
    // A command line as one text without the program name, split by the
    // Windows rules: blanks separate, "..." groups, 2n backslashes before
    // a quote give n and the quote counts, 2n+1 give n and a literal quote,
    // "" inside quotes is a literal quote, other backslashes are literal.
    void ParseCommandLine(std::string_view commandLine);

    // Appends the parameter; the indicators are not needed here.
    virtual void ParseParam(const char* param, bool flag, bool last);

    // True when a parameter equals `text` exactly, case included.
    bool HasParameter(std::string_view text) const;

    const std::vector<std::string>& Parameters() const { return m_parameters; }

    // The Windows splitting rules on their own.
    static std::vector<std::string> SplitCommandLine(std::string_view commandLine);

private:
    void ParseArguments(const std::vector<std::string>& arguments);

    std::vector<std::string> m_parameters;
};
