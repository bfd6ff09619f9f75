#pragma once
// The driver search in this machine's INF library: walks the class-driver
// list and finds the drivers that belong to a printer's manufacturer and
// model, by the hardware id that the parallel-port enumerator would give
// it or by the rules of DriverNameMatcher. Holds nothing between calls;
// any thread may use its own object.

#include <string>
#include <vector>

#include "engine/driver/DriverNameMatcher.h"

class INFDriverSearch {
public:
    INFDriverSearch() = default;
    INFDriverSearch(const INFDriverSearch&) = default;
    INFDriverSearch& operator=(const INFDriverSearch&) = default;
    virtual ~INFDriverSearch() = default;

    // Exact: the first matching driver gives `infFile` and
    // `installSection` and ends the walk. Similar: every matching driver's
    // description joins `names`, and the result says whether any did.
    // False when the list cannot be built or read.
    bool SelectDriver32(const std::string& model, const std::string& manufacturer, DriverMatch match,
                        std::string& infFile, std::string& installSection, std::vector<std::string>& names);
    // The same over the wide interface.
    bool SelectDriver32W(const std::string& model, const std::string& manufacturer, DriverMatch match,
                         std::string& infFile, std::string& installSection, std::vector<std::string>& names);

    bool IsMatchingDriver(const std::string& hardwareId, const std::string& description,
                          const std::string& manufacturer, const std::string& model, DriverMatch match) const;

    // Appends `name` unless an equal entry (case-sensitive) is present.
    static void AddDriverName(std::vector<std::string>& names, const std::string& name);

private:
    template <typename Init, typename Next>
    bool Walk(Init init, Next next, const std::string& model, const std::string& manufacturer, DriverMatch match,
              std::string& infFile, std::string& installSection, std::vector<std::string>& names);
};
