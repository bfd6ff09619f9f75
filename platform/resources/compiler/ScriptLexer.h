#pragma once
// Splits one line of a resource script into tokens: names, numbers
// (decimal, 0x hex, an optional minus), quoted texts with their escapes
// decoded, "@", "{" and "}". "#" starts a comment outside quotes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Result.h"

namespace platform::resources {

enum class TokenType { Name, Number, Text, At, Open, Close };

struct Token {
    TokenType type = TokenType::Name;
    std::string text;         // the name, or the decoded text
    std::int64_t number = 0;
};

// The tokens, or what is wrong with the line. Escapes in quotes: \\ \" \n
// \t \r, \uXXXX and \UXXXXXXXX (hexadecimal code points; no surrogates, no
// NUL). Raw control characters inside quotes are refused: write \t.
Result<std::vector<Token>, std::string> TokenizeLine(std::string_view line);

}  // namespace platform::resources
