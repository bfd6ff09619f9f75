#include "engine/driver/ComputerSearch.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/spooler/WinSpool.h"
#include "platform/win/LastError.h"
#include "platform/win/NoCase.h"
#include "support/DebugLog.h"

bool ComputerSearch::InstalledDrivers(std::vector<std::string>& drivers) {
    DWORD needed = 0;
    DWORD returned = 0;
    // Sizing call: with no drivers at all it succeeds and asks for nothing,
    // which counts as a failure like any other answer but a short buffer.
    if (EnumPrinterDrivers(nullptr, nullptr, 3, nullptr, 0, &needed, &returned) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        DebugLog::Write("ComputerSearch::SelectDriver - First EnumPrinterDrivers failed", GetLastError());
        return false;
    }
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]());
    if (!buffer) {
        DebugLog::Write("ComputerSearch::SelectDriver - Not enough memory", needed);
        return false;
    }
    if (!EnumPrinterDrivers(nullptr, nullptr, 3, buffer.get(), needed, &needed, &returned)) {
        DebugLog::Write("ComputerSearch::SelectDriver - EnumPrinterDrivers failed", GetLastError());
        return false;
    }
    const auto* records = reinterpret_cast<const DRIVER_INFO_3*>(buffer.get());
    std::vector<std::string> names;
    names.reserve(returned);
    for (DWORD i = 0; i < returned; ++i) {
        if (records[i].pName != nullptr) names.emplace_back(records[i].pName);
    }
    drivers = std::move(names);
    return true;
}

bool ComputerSearch::SelectDriver(std::vector<std::string>& names, const std::string& model,
                                  const std::string& manufacturer, DriverMatch match) {
    std::vector<std::string> drivers;
    if (!InstalledDrivers(drivers)) return false;
    auto append = [&names](const std::string& driver) {
        if (std::find(names.begin(), names.end(), driver) == names.end()) names.push_back(driver);
    };
    for (const std::string& driver : drivers) {
        if (match == DriverMatch::Similar) {
            if (m_matcher.IsSimilarMatch(driver, model, manufacturer)) append(driver);
        } else if (m_matcher.IsExactMatch(driver, model, manufacturer)) {
            append(driver);
            return true;
        }
    }
    return false;
}

bool ComputerSearch::LocateDriver(const std::string& name) {
    // Not the blank-insensitive exact match: "AB Writer 40" would count as
    // installed beside "ABWriter40", nothing would be installed, and the
    // spooler would then refuse a printer with that driver name.
    std::vector<std::string> drivers;
    if (!InstalledDrivers(drivers)) return false;
    return std::any_of(drivers.begin(), drivers.end(),
                       [&name](const std::string& driver) { return platform::EqualsNoCase(driver, name); });
}
