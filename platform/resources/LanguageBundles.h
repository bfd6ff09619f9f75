#pragma once
// Which bundles exist and what their files are called. Each program family
// has its own bundles, because their string ids overlap with different
// meanings: the suite's programs read "<suite prefix><xx>.so", the port
// monitor "<monitor prefix><xx>.so", both from "<Program Path>/System".
// <xx> is the first two characters of the language's abbreviated name as
// Windows gives it (ENU, FRA, DEU, JPN, PTB, ESP).

#include <array>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::resources {

struct SupportedLanguage {
    std::string_view name;  // the English name, as "Program Language" holds it
    WORD languageId;
    std::string_view code;  // <xx>
};

inline constexpr std::array<SupportedLanguage, 6> kSupportedLanguages = {{
    {"English", 1033, "EN"},
    {"French", 1036, "FR"},
    {"German", 1031, "DE"},
    {"Japanese", 1041, "JP"},
    {"Portuguese", 1046, "PT"},
    {"Spanish", 1034, "ES"},
}};

// The "LangPrefix" values the installation writes: below the suite key for
// the programs, below "Software\Velk Communications\PrintMonitor" for the
// port monitor.
inline constexpr std::string_view kSuiteLangPrefix = "QLN";
inline constexpr std::string_view kMonitorLangPrefix = "VPM";

// "<prefix><code>.so", the file a Windows build calls "<prefix><code>.dll".
std::string BundleFileName(std::string_view prefix, std::string_view code);

}  // namespace platform::resources
