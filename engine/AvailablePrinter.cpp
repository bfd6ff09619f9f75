#include "engine/AvailablePrinter.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/kernel/NamedMutexLock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/NoCase.h"
#include "resources/ResourceIds.h"
#include "support/DebugLog.h"
#include "support/LanguageString.h"
#include "support/RegistryHelper.h"

namespace {

constexpr const char* kInstalledKey = "\\installed";
constexpr const char* kInstalledSubkey = "installed";
constexpr const char* kInstalledMark = "OK";
constexpr const char* kCompletePortName = "Complete Portname";
constexpr std::array<const char*, 4> kHandOffValues = {"IP Number", "Port Name", "Port Type", "Serial Number"};
// The main program always hands over RAW TCP ports.
constexpr const char* kRawPortType = "2";
constexpr std::string_view kRawInterface = "RAW (TCP/IP)";
constexpr std::size_t kRecordTextLimit = 255;

void DeleteHandOffValue(const std::string& key, const char* name) {
    (void)RegistryHelper::DeleteValue(key, name, HKEY_LOCAL_MACHINE, UseRoot::No);
}

// Nothing of a hand-off may outlive it: values left behind would be taken
// by the next AddPort of anyone, or read as its answer.
void ClearHandOff(const std::string& key) {
    for (const char* name : kHandOffValues) DeleteHandOffValue(key, name);
    DeleteHandOffValue(key, kCompletePortName);
}

std::string Cut(std::string text) {
    if (text.size() > kRecordTextLimit) text.resize(kRecordTextLimit);
    return text;
}

}  // namespace

AvailablePrinter::AvailablePrinter() { Init(); }

void AvailablePrinter::Init() {
    InitAttributes();
    SetStateAttribute(kInstalledState, -1);
}

AvailablePrinter::AvailablePrinter(std::string identifier, std::string manufacturer, std::string model,
                                   std::string comment, std::string location, std::string servicePerson,
                                   std::string printServer, std::string serial, std::string gateway,
                                   std::string subnetMask, std::string media, std::string ip, std::string dns,
                                   std::string tcpPort, int number1, int number2, int duplex, int unused,
                                   int stapler) {
    (void)unused;
    Init();
    SetTextAttribute(kIdentifier, identifier);
    SetTextAttribute(kManufacturer, manufacturer);
    SetTextAttribute(kModel, model);
    SetTextAttribute(kName, model);
    SetTextAttribute(kComment, comment);
    SetTextAttribute(kLocation, location);
    SetTextAttribute(kServicePerson, servicePerson);
    SetTextAttribute(kPrintServerName, printServer);
    SetTextAttribute(kSerialNumber, serial);
    SetTextAttribute(kDefaultGateway, gateway);
    SetTextAttribute(kSubnetMask, subnetMask);
    SetTextAttribute(kMediaSupported, media);
    SetTextAttribute(kIpAddress, ip);
    SetTextAttribute(kDnsName, dns);
    SetTextAttribute(kTcpPort, tcpPort);
    SetIntAttribute(kSearchNumber1, number1);
    SetIntAttribute(kSearchNumber2, number2);
    SetStateAttribute(kDuplex, duplex);
    SetStateAttribute(kStapler, stapler);
    SetTextAttribute(kDriverName, "");
    SetIntAttribute(kEntryKind, 0);
}

// A generated copy would share nothing safely (the lock, the client); a
// copy is a fresh printer filled by the copy rule.
AvailablePrinter::AvailablePrinter(const AvailablePrinter& other) : Printer() {
    Init();
    CopyFrom(const_cast<AvailablePrinter&>(other));
}

AvailablePrinter& AvailablePrinter::operator=(const AvailablePrinter& other) {
    if (this != &other) {
        InitAttributes();
        CopyFrom(const_cast<AvailablePrinter&>(other));
    }
    return *this;
}

AvailablePrinter::~AvailablePrinter() = default;

void AvailablePrinter::CopyFrom(AvailablePrinter& other) {
    if (&other == this) return;
    CloseSNMPClient();
    for (int id : {kSearchNumber1, kSearchNumber2, kEntryKind}) {
        int value = 0;
        if (other.GetIntAttribute(id, value)) SetIntAttribute(id, value);
    }
    for (int id : {kDuplex, kStapler}) {
        int value = -1;
        if (other.GetStateAttribute(id, value)) SetStateAttribute(id, value);
    }
    for (int id : {kIdentifier, kModel, kManufacturer, kLocation, kComment, kServicePerson, kPrintServerName,
                   kMediaSupported, kIpAddress, kTcpPort, kSerialNumber, kDnsName, kDefaultGateway, kSubnetMask}) {
        SetTextAttribute(id, other.GetAttributeText(id));
    }
    SetTextAttribute(kName, other.GetAttributeText(kModel));
    SetTextAttribute(kDriverName, "");
    SetStateAttribute(kInstalledState, -1);
}

void AvailablePrinter::SetInstalled(bool installed) {
    const std::string identifier = GetAttributeText(kIdentifier);
    if (installed) {
        (void)RegistryHelper::WriteString(kInstalledKey, identifier, kInstalledMark, HKEY_CURRENT_USER, UseRoot::Yes);
    } else {
        (void)RegistryHelper::DeleteValue(kInstalledKey, identifier, HKEY_CURRENT_USER, UseRoot::Yes);
    }
}

void AvailablePrinter::ClearInstalled() {
    (void)RegistryHelper::DeleteKey("", kInstalledSubkey, HKEY_CURRENT_USER, UseRoot::Yes);
}

bool AvailablePrinter::AddPrinterPort(std::string* completePortName) {
    if (completePortName != nullptr) completePortName->clear();
    const std::string key = LanguageString(IDS_HANDOFF_KEY);
    if (key.empty()) {
        DebugLog::Write("AvailablePrinter::AddPrinterPort - no hand-off key", 0);
        return false;
    }
    // Serialises the hand-offs of every process; the monitor takes no lock.
    platform::NamedMutexLock lock(kAddPortMutex, kAddPortWaitMs);
    if (!lock.Owned()) {
        DebugLog::Write("AvailablePrinter::AddPrinterPort - AddPortMutex not obtained", lock.WaitResult());
        return false;
    }
    std::string dns;
    std::string ip;
    (void)ResolveAddress(dns, ip);
    const std::string host = dns.empty() ? ip : dns;

    // An answer left by an aborted hand-off must not pass for this one's.
    DeleteHandOffValue(key, kCompletePortName);
    const std::array<std::string, 4> values = {host, GetAttributeText(kTcpPort), kRawPortType,
                                               GetAttributeText(kSerialNumber)};
    for (std::size_t i = 0; i < kHandOffValues.size(); ++i) {
        // Without its values the monitor would open its interactive dialog
        // inside the spooler, where nobody may be there to answer it.
        if (RegistryHelper::WriteString(key, kHandOffValues[i], values[i], HKEY_LOCAL_MACHINE, UseRoot::No) ==
            RegistryHelper::kWriteFailed) {
            ClearHandOff(key);
            DebugLog::Write("AvailablePrinter::AddPrinterPort - hand-off not written", 0);
            return false;
        }
    }
    const std::string monitor = LanguageString(IDS_MONITOR_NAME);
    if (!AddPort("", GetOwnerWindow(), monitor.c_str())) {
        const DWORD error = GetLastError();
        ClearHandOff(key);
        DebugLog::Write("AvailablePrinter::AddPrinterPort - AddPort call failed", error);
        return false;
    }
    std::string name;
    (void)RegistryHelper::ReadString(key, kCompletePortName, name, HKEY_LOCAL_MACHINE, UseRoot::No);
    // The monitor takes its values itself; whatever it left is cleared.
    ClearHandOff(key);
    if (name.empty()) {
        DebugLog::Write("AvailablePrinter::AddPrinterPort - No port name returned", 0);
        return false;
    }
    if (completePortName != nullptr) *completePortName = name;
    return true;
}

char AvailablePrinter::InstallPrinter(bool makeDefault, std::string shareName) {
    const std::string driver = GetAttributeText(kDriverName);
    std::string port;
    if (!AddPrinterPort(&port)) return kNoPort;
    DebugLog::Write("AvailablePrinter::InstallPrinter - Port added: " + port, 0);

    auto* record = static_cast<PRINTER_INFO_2*>(std::calloc(1, sizeof(PRINTER_INFO_2)));
    if (record == nullptr) {
        DebugLog::Write("AvailablePrinter::InstallPrinter - Not enough memory", 0);
        return kNoMemory;
    }
    std::string name = GetAttributeText(kName);
    std::string location = Cut(GetAttributeText(kLocation));
    std::string comment = Cut(GetAttributeText(kComment));
    std::string processor = "winprint";
    std::string driverName = driver;
    record->pPrinterName = name.data();
    record->pPortName = port.data();
    record->pDriverName = driverName.data();
    record->pLocation = location.data();
    record->pComment = comment.data();
    record->pPrintProcessor = processor.data();
    record->Attributes = 0;
    record->pShareName = nullptr;
    if (!shareName.empty()) {
        DebugLog::Write("AvailablePrinter::InstallPrinter - share printer", 0);
        DebugLog::Write(shareName, 0);
        SetTextAttribute(kShareName, shareName);
        record->pShareName = shareName.data();
        record->Attributes = PRINTER_ATTRIBUTE_SHARED;
    }

    char result = kInstalled;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(record));
        if (printer != nullptr) {
            ClosePrinter(printer);
            if (result != kInstalledUnshared) result = kInstalled;
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_SHARENAME && record->pShareName != nullptr) {
            DebugLog::Write("AvailablePrinter::InstallPrinter - sharing failed. Error:", error);
            record->pShareName = nullptr;
            record->Attributes = 0;
            SetTextAttribute(kShareName, "");
            result = kInstalledUnshared;
            continue;
        }
        if (error == ERROR_INVALID_SHARENAME) {
            DebugLog::Write("AvailablePrinter::InstallPrinter - sharing failed when no sharing. Error:", error);
            result = kSpoolerFailed;
        } else if (error == ERROR_INVALID_PRINTER_NAME) {
            DebugLog::Write("AvailablePrinter::InstallPrinter - invalid name. Error:", error);
            result = kInvalidName;
        } else if (error == ERROR_PRINTER_ALREADY_EXISTS) {
            DebugLog::Write("AvailablePrinter::InstallPrinter - printer exists. Error:", error);
            result = kPrinterExists;
        } else {
            DebugLog::Write("AvailablePrinter::InstallPrinter - AddPrinter call failed. Error:", error);
            result = kSpoolerFailed;
        }
        break;
    }
    std::free(record);

    if (result == kInstalled) {
        SetInstalled(true);
        if (makeDefault) (void)SetAsDefault(port);
    }
    return result;
}

bool AvailablePrinter::IsMatch(std::string printerName, std::string portName) {
    const std::string ip = GetAttributeText(kIpAddress);
    const std::string dns = GetAttributeText(kDnsName);
    const std::string tcpPort = GetAttributeText(kTcpPort);
    const std::string serial = GetAttributeText(kSerialNumber);

    int index = 0;
    if (!PortNameToNumber(tcpPort, index)) {
        index = 0;
        if (!FindPortIndex(dns.empty() ? ip : dns, tcpPort, index)) index = 0;
    }
    std::string portIp;
    std::string portDns;
    std::string portPortName;
    std::string portInterface;
    std::string portSerial;
    ReadPortSettings(portName, portIp, portDns, portPortName, portInterface, portSerial);
    int portIndex = 0;
    if (!PortNameToNumber(portPortName, portIndex)) portIndex = 0;

    char line[2048];
    std::snprintf(line, sizeof line,
                  "AvailablePrinter::IsMatch - Matching:\n -- %s vs. %s --\n -- %s vs. %s --\n -- %s vs. %s --\n"
                  " -- %s vs. %s ---\n",
                  serial.c_str(), portSerial.c_str(), dns.c_str(), portDns.c_str(), ip.c_str(), portIp.c_str(),
                  tcpPort.c_str(), portPortName.c_str());
    DebugLog::Write(line, 0);

    // This side's index may be an SNMP device index where the installed
    // side only has the port table's: the same TCP port is the same index.
    const bool sameIndex = index == portIndex || (!tcpPort.empty() && tcpPort == portPortName);
    bool match = false;
    if (!portSerial.empty()) {
        match = platform::EqualsNoCase(serial, portSerial) && sameIndex;
    } else if ((IsSameAddress(ip, portIp) || IsSameAddress(dns, portDns)) && sameIndex) {
        match = true;
        std::snprintf(line, sizeof line, "Add serial number %s to port %s\n", serial.c_str(), portName.c_str());
        DebugLog::Write(line, 0);
        (void)WritePortSetting(portName, "Serial Number", serial);
    }
    if (!match) return false;

    std::snprintf(line, sizeof line, "AvailablePrinter::IsMatch - %s is installed as %s",
                  GetAttributeText(kIdentifier).c_str(), printerName.c_str());
    DebugLog::Write(line, 0);
    if (portInterface == kRawInterface) {
        // A printer must never be moved to a port that was not made.
        std::string newPort;
        if (AddPrinterPort(&newPort) && !newPort.empty()) (void)ChangePort(printerName, portName, newPort);
    }
    return true;
}

bool AvailablePrinter::IsSameAddress(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && platform::EqualsNoCase(a, b);
}
