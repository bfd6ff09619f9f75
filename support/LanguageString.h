#pragma once
// Texts of the program's language resource module by number.

#include <string>

#include "platform/win/Types.h"

// Language string `id`; empty when no module is loaded or it has no such
// string.
std::string LanguageString(UINT id);
