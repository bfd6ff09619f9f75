// The two entry points. Nothing thrown inside leaves through them; a search
// that fails part-way has delivered what it found.

#include <exception>
#include <string>

#include "discovery/fenmark/Fenmark.h"
#include "discovery/fenmark/PrinterSearch.h"
#include "support/DebugLog.h"

namespace {

void LogFailure(const char* where, const std::exception* error) {
    std::string line = std::string(where) + " - search ended by an unexpected failure";
    if (error != nullptr) line += std::string(": ") + error->what();
    DebugLog::Write(line, 0);
}

}  // namespace

extern "C" {

void FenmarkStartSearch(PrintServerSearchSink* sink) {
    if (sink == nullptr) return;
    try {
        fenmark::PrinterSearch search(*sink);
        search.Run();
    } catch (const std::exception& error) {
        LogFailure("FenmarkStartSearch", &error);
    } catch (...) {
        LogFailure("FenmarkStartSearch", nullptr);
    }
}

void FenmarkFindSingleNPS(PrintServerSearchSink* sink, std::string address) {
    if (sink == nullptr) return;
    try {
        fenmark::SinglePrinterSearch search(*sink, std::move(address));
        search.Run();
    } catch (const std::exception& error) {
        LogFailure("FenmarkFindSingleNPS", &error);
    } catch (...) {
        LogFailure("FenmarkFindSingleNPS", nullptr);
    }
}

}  // extern "C"
