/*
 * Runs one walk over the class-driver list for both interfaces and decides, entry by entry,
 * whether a driver fits. The two public searches differ only in the pair of DriverEnumeration
 * methods that they hand to Walk, which makes its own enumeration for each call. IsMatchingDriver
 * judges an entry, and the description of a match goes through AddDriverName, so a repeated
 * description is listed once.
 */
#include "engine/driver/INFDriverSearch.h"

#include <algorithm>

#include "engine/driver/DriverEnumeration.h"
#include "engine/driver/PnPId.h"
#include "platform/win/NoCase.h"
#include "support/DebugLog.h"

template <typename Init, typename Next>
bool INFDriverSearch::Walk(Init init, Next next, const std::string& model, const std::string& manufacturer,
                           DriverMatch match, std::string& infFile, std::string& installSection,
                           std::vector<std::string>& names) {
    DriverEnumeration enumeration;
    if (!(enumeration.*init)()) return false;
    bool matched = false;
    int index = 0;
    for (;;) {
        std::string description;
        std::string hardwareId;
        std::string file;
        std::string section;
        if (!(enumeration.*next)(index, description, hardwareId, file, section)) break;
        // Manufacturer and model stand in the reverse order of Walk's own parameters; both are
        // strings, so a swap would still compile.
        if (IsMatchingDriver(hardwareId, description, manufacturer, model, match)) {
            AddDriverName(names, description);
            matched = true;
            if (match == DriverMatch::Exact) {
                // Only an exact match writes these two outputs; a similar search leaves them as
                // the caller passed them.
                infFile = std::move(file);
                installSection = std::move(section);
                return true;
            }
        }
        ++index;
    }
    // Control gets here only when next returned false. kEndOfList in index then marks a complete
    // walk; another value counts as a failed read, and the result is false even if names already
    // holds matches.
    if (index == DriverEnumeration::kEndOfList) return matched;
    DebugLog::Write("INFDriverSearch::SelectDriver32 - GetNextDriver failed", index);
    return false;
}

bool INFDriverSearch::SelectDriver32(const std::string& model, const std::string& manufacturer, DriverMatch match,
                                     std::string& infFile, std::string& installSection,
                                     std::vector<std::string>& names) {
    return Walk(&DriverEnumeration::InitDriverEnumeration, &DriverEnumeration::GetNextDriver, model, manufacturer,
                match, infFile, installSection, names);
}

bool INFDriverSearch::SelectDriver32W(const std::string& model, const std::string& manufacturer, DriverMatch match,
                                      std::string& infFile, std::string& installSection,
                                      std::vector<std::string>& names) {
    return Walk(&DriverEnumeration::InitDriverEnumerationW, &DriverEnumeration::GetNextDriverW, model, manufacturer,
                match, infFile, installSection, names);
}

bool INFDriverSearch::IsMatchingDriver(const std::string& hardwareId, const std::string& description,
                                       const std::string& manufacturer, const std::string& model,
                                       DriverMatch match) const {
    const DriverNameMatcher matcher;
    // A similar search judges the description alone and never looks at the hardware id.
    if (match == DriverMatch::Similar) return matcher.IsSimilarMatch(description, model, manufacturer);
    const std::string id = PnPId().Build(manufacturer, model);
    // The backslash is left out on purpose: cutting these 7 characters from the built id leaves a
    // text that starts with the backslash.
    static constexpr std::string_view kPrefix = "LPTENUM";
    // INFs also list the id without its enumerator name, backslash kept.
    if (platform::EqualsNoCase(hardwareId, id) || platform::EqualsNoCase(hardwareId, id.substr(kPrefix.size()))) {
        return true;
    }
    return matcher.IsExactMatch(description, model, manufacturer);
}

void INFDriverSearch::AddDriverName(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
