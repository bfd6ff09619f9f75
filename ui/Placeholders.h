#pragma once
// The placeholders that the language texts carry ("/Program Name/",
// "/Version Number/"), filled in by the main program's dialogs.

#include <string>
#include <string_view>

inline constexpr std::string_view kProgramNamePlaceholder = "/Program Name/";
inline constexpr std::string_view kVersionNumberPlaceholder = "/Version Number/";

// `text` with every occurrence of `placeholder` replaced by `value`; the
// replacement is not searched again.
std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value);
