#pragma once
// The user-interface languages the suite supports, by name as the
// registry keeps them and by Windows language id. Any thread.

#include <string_view>

#include "platform/win/Types.h"

using LANGID = WORD;

class Quillon {
public:
    // "English" 1033, "French" 1036, "German" 1031, "Japanese" 1041,
    // "Portuguese" 1046, "Spanish" 1034, compared exactly (case included).
    // Any other name logs "Quillon::SetLanguageSpecifics - Non supported
    // language" and gives false with `id` untouched.
    static bool SetLanguageSpecifics(std::string_view languageName, LANGID& id);
};
