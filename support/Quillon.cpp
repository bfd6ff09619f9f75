#include "support/Quillon.h"

#include "platform/resources/LanguageBundles.h"
#include "support/DebugLog.h"

bool Quillon::SetLanguageSpecifics(std::string_view languageName, LANGID& id) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        if (language.name == languageName) {
            id = language.languageId;
            return true;
        }
    }
    DebugLog::Write("Quillon::SetLanguageSpecifics - Non supported language", 0);
    return false;
}
