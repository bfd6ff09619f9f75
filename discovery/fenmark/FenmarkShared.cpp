// The shared library is the whole static core behind a version script that
// exports only the two entry points; this file gives the target a source.
#include "discovery/fenmark/Fenmark.h"
