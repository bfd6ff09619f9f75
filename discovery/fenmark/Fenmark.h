#pragma once
// Fenmark: the search for the maker's printer ports by SLP. Both calls run
// in the calling thread and return when the search is over.

#include <string>

#include "discovery/fenmark/PrintServerSearchSink.h"

#define FENMARK_EXPORT __attribute__((visibility("default")))

extern "C" {

// Asks the whole network; ServerFound per printer port of the maker's
// print servers, then NoMorePrinters once.
FENMARK_EXPORT void FenmarkStartSearch(PrintServerSearchSink* sink);

// Asks the print server at `address` (dotted IPv4 or a host name, as the
// user typed it); SingleServerFound per printer port, nothing at the end.
FENMARK_EXPORT void FenmarkFindSingleNPS(PrintServerSearchSink* sink, std::string address);

}  // extern "C"
