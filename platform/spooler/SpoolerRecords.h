#pragma once
// The spooler's records as its engine and its wire protocol carry them:
// UTF-8 strings and vectors instead of Windows' packed buffers. The
// winspool functions convert them to PRINTER_INFO_2W and the rest. Each
// record lists its fields once, in Visit, for the codec. Security
// descriptors are not kept: this spooler's rights are its callers' users.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/Types.h"
#include "platform/win/WinRecords.h"

namespace platform::spooler {

struct PrinterRecord {
    std::string serverName;  // empty: this machine
    std::string printerName;
    std::string shareName;
    std::string portName;  // one port, or several joined by ","
    std::string driverName;
    std::string comment;
    std::string location;
    std::vector<BYTE> devMode;  // opaque DEVMODE bytes; empty: none
    std::string sepFile;
    std::string printProcessor;
    std::string datatype;
    std::string parameters;
    DWORD attributes = 0;
    DWORD priority = 0;
    DWORD defaultPriority = 0;
    DWORD startTime = 0;
    DWORD untilTime = 0;
    DWORD status = 0;
    DWORD jobCount = 0;
    DWORD averagePpm = 0;
    DWORD deviceNotSelectedTimeout = 15000;
    DWORD transmissionRetryTimeout = 45000;

    template <typename V>
    void Visit(V& v) {
        v(serverName), v(printerName), v(shareName), v(portName), v(driverName), v(comment), v(location);
        v(devMode), v(sepFile), v(printProcessor), v(datatype), v(parameters);
        v(attributes), v(priority), v(defaultPriority), v(startTime), v(untilTime), v(status), v(jobCount);
        v(averagePpm), v(deviceNotSelectedTimeout), v(transmissionRetryTimeout);
    }
};

struct JobRecord {
    DWORD jobId = 0;
    std::string printerName;
    std::string machineName;
    std::string userName;
    std::string document;
    std::string datatype;
    std::optional<std::string> statusText;  // none unless someone set one
    DWORD status = 0;
    DWORD priority = 1;
    DWORD position = 0;
    DWORD totalPages = 0;
    DWORD pagesPrinted = 0;
    std::int64_t submittedUnixMs = 0;
    std::uint64_t size = 0;  // bytes spooled

    template <typename V>
    void Visit(V& v) {
        v(jobId), v(printerName), v(machineName), v(userName), v(document), v(datatype), v(statusText);
        v(status), v(priority), v(position), v(totalPages), v(pagesPrinted), v(submittedUnixMs), v(size);
    }
};

struct PortRecord {
    std::string portName;
    std::string monitorName;  // as the monitor reports it (level 2)
    std::string description;
    DWORD portType = 0;

    template <typename V>
    void Visit(V& v) {
        v(portName), v(monitorName), v(description), v(portType);
    }
};

struct MonitorRecord {
    std::string name;
    std::string environment;
    std::string dllName;

    template <typename V>
    void Visit(V& v) {
        v(name), v(environment), v(dllName);
    }
};

// File members hold plain names when a driver is added and full paths in
// the answers.
struct DriverRecord {
    DWORD version = 0;
    std::string name;
    std::string environment;
    std::string driverPath;
    std::string dataFile;
    std::string configFile;
    std::string helpFile;
    std::vector<std::string> dependentFiles;
    std::string monitorName;
    std::string defaultDatatype;

    template <typename V>
    void Visit(V& v) {
        v(version), v(name), v(environment), v(driverPath), v(dataFile), v(configFile), v(helpFile);
        v(dependentFiles), v(monitorName), v(defaultDatatype);
    }
};

}  // namespace platform::spooler
