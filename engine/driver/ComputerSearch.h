#pragma once
// The driver search among the drivers already installed on this computer:
// asks the local spooler for its drivers of this computer's environment
// and matches their names with a DriverNameMatcher. Holds no state between
// calls; each call asks the spooler again. The wizard's and the automatic
// installation's threads call it, each with its own object.

#include <string>
#include <vector>

#include "engine/driver/DriverNameMatcher.h"

class ComputerSearch {
public:
    ComputerSearch() = default;
    ComputerSearch(const ComputerSearch&) = default;
    ComputerSearch& operator=(const ComputerSearch&) = default;
    virtual ~ComputerSearch() = default;

    // Appends the names of the installed drivers that match, in the
    // spooler's order, each unless an equal (case-sensitive) entry is
    // there already. Exact: true at the first match, which ends the
    // search. Similar: every match is appended and the answer is false.
    // A spooler or memory failure is logged, answers false and leaves
    // `names` as it was.
    bool SelectDriver(std::vector<std::string>& names, const std::string& model, const std::string& manufacturer,
                      DriverMatch match);

    // True when a driver of this name is installed, compared as the
    // spooler compares driver names (ignoring case), so that a printer
    // added with this name finds it.
    bool LocateDriver(const std::string& name);

private:
    // The names of the installed drivers; false, logged, when the spooler
    // cannot list them (an empty list included: the spooler then asks for
    // no buffer).
    static bool InstalledDrivers(std::vector<std::string>& drivers);

    DriverNameMatcher m_matcher;
};
