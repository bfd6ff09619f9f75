#include "engine/Printer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/HostResolver.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "support/MachineInfo.h"
#include "support/MessageBoxHook.h"
#include "support/DebugLog.h"
#include "support/IniFile.h"
#include "resources/ResourceIds.h"
#include "support/LanguageString.h"
#include "support/RegistryHelper.h"

namespace {

constexpr std::array<int, Printer::kAttributeCount> kAttributeTypes = {
    PrinterAttribute::kText,      // 0 name
    PrinterAttribute::kText,      // 1 identifier
    PrinterAttribute::kText,      // 2 status text
    PrinterAttribute::kText,      // 3 model
    PrinterAttribute::kText,      // 4 manufacturer
    PrinterAttribute::kText,      // 5 location
    PrinterAttribute::kText,      // 6 comment
    PrinterAttribute::kText,      // 7 service person
    PrinterAttribute::kText,      // 8 share name
    PrinterAttribute::kUndefined, // 9 no record
    PrinterAttribute::kState,     // 10 duplex
    PrinterAttribute::kState,     // 11 stapler
    PrinterAttribute::kInteger,   // 12 first search number
    PrinterAttribute::kInteger,   // 13 second search number
    PrinterAttribute::kText,      // 14 print-server name
    PrinterAttribute::kText,      // 15 media supported
    PrinterAttribute::kText,      // 16 IP address
    PrinterAttribute::kText,      // 17 TCP port
    PrinterAttribute::kText,      // 18 interface
    PrinterAttribute::kText,      // 19 driver name
    PrinterAttribute::kInteger,   // 20 status level
    PrinterAttribute::kText,      // 21 serial number
    PrinterAttribute::kText,      // 22 DNS name
    PrinterAttribute::kState,     // 23 installed state
    PrinterAttribute::kText,      // 24 default gateway
    PrinterAttribute::kText,      // 25 subnet mask
    PrinterAttribute::kInteger,   // 26 entry kind
};

// The order in which the records are made.
constexpr std::array<int, 26> kCreationOrder = {23, 1,  0,  3,  4,  6,  7,  8,  5,  2,  20, 14, 21,
                                                19, 15, 12, 13, 10, 11, 16, 22, 17, 18, 24, 25, 26};

constexpr const char* kMonitorKeyValue = "Monitor Registry Key";
constexpr std::string_view kCacheName = "LookupCache";
constexpr std::string_view kCacheKey = "OK";
// The cache is a shared list; a holder that never lets go must not stop
// name resolution, whose result does not depend on the mark.
constexpr DWORD kCacheLockTimeoutMs = 5000;

// The decimal value at the start of `text` as atoi reads it (blanks, a
// sign, digits); 0 when there is none or it does not fit an int.
int DecimalValue(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

// Notes in LookupCache.ini whether `section` (a name or an address as it
// was looked up) resolved. Writes are atomic on their own; the file's
// mutex orders them with the other users' series of reads and writes.
void NoteLookup(std::string_view section, bool resolved) {
    IniFile cache(kCacheName);
    const bool locked = cache.Lock(kCacheLockTimeoutMs);
    // A name the ini format cannot hold is refused by the file layer;
    // failed cache writes change no result.
    if (resolved) {
        (void)cache.SetKey(section, kCacheKey);
    } else {
        (void)cache.DeleteKey(section, kCacheKey);
    }
    if (locked) cache.Unlock();
}

// The port's key below the monitor's key, or empty when the monitor's key
// is not known or the port name could address another key.
std::string PortKeyPath(std::string_view port) {
    std::string monitorKey;
    if (!RegistryHelper::ReadString("", kMonitorKeyValue, monitorKey, HKEY_LOCAL_MACHINE, UseRoot::Yes) ||
        monitorKey.empty()) {
        return {};
    }
    if (port.empty() || port.find('\\') != std::string_view::npos) return {};
    return monitorKey + "\\" + std::string(port);
}

}  // namespace

Printer::Printer() = default;

Printer::~Printer() {
    {
        platform::CriticalSectionLock lock(m_lock);
        m_attributes.clear();
    }
    CloseSNMPClient();
}

int Printer::AttributeTypeOf(int id) {
    if (id < 0 || id >= kAttributeCount) return PrinterAttribute::kUndefined;
    return kAttributeTypes[static_cast<std::size_t>(id)];
}

UINT Printer::DisplayNameId(int id) {
    if (id >= 0 && id <= 21) return 610 + static_cast<UINT>(id);
    if (id == kInstalledState) return 632;
    return 0;
}

void Printer::InitAttributes() {
    platform::CriticalSectionLock lock(m_lock);
    try {
        m_attributes.resize(kAttributeCount);
        for (const int id : kCreationOrder) {
            auto& slot = m_attributes[static_cast<std::size_t>(id)];
            slot.reset();
            slot = std::make_unique<PrinterAttribute>();
            slot->SetType(kAttributeTypes[static_cast<std::size_t>(id)]);
        }
    } catch (const std::bad_alloc&) {
        // Without a table every id reads as the default record.
        m_attributes.clear();
        m_attributes.shrink_to_fit();
    }
}

const PrinterAttribute& Printer::Record(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= m_attributes.size()) return m_defaultRecord;
    const auto& slot = m_attributes[static_cast<std::size_t>(id)];
    return slot ? *slot : m_defaultRecord;
}

PrinterAttribute* Printer::Writable(int id, int type) {
    if (id < 0 || static_cast<std::size_t>(id) >= m_attributes.size()) return nullptr;
    auto& slot = m_attributes[static_cast<std::size_t>(id)];
    return slot && slot->GetType() == type ? slot.get() : nullptr;
}

bool Printer::SetTextAttribute(int id, std::string_view value) {
    platform::CriticalSectionLock lock(m_lock);
    PrinterAttribute* record = Writable(id, PrinterAttribute::kText);
    if (record == nullptr) return false;
    record->SetText(value);
    return true;
}

bool Printer::SetIntAttribute(int id, int value) {
    platform::CriticalSectionLock lock(m_lock);
    PrinterAttribute* record = Writable(id, PrinterAttribute::kInteger);
    if (record == nullptr) return false;
    record->SetIntValue(value);
    return true;
}

bool Printer::SetStateAttribute(int id, int value) {
    platform::CriticalSectionLock lock(m_lock);
    PrinterAttribute* record = Writable(id, PrinterAttribute::kState);
    if (record == nullptr) return false;
    record->SetStateValue(value);
    return true;
}

bool Printer::GetIntAttribute(int id, int& out) {
    platform::CriticalSectionLock lock(m_lock);
    const PrinterAttribute& record = Record(id);
    if (record.GetType() != PrinterAttribute::kInteger) return false;
    out = record.GetIntValue();
    return true;
}

bool Printer::GetStateAttribute(int id, int& out) {
    platform::CriticalSectionLock lock(m_lock);
    const PrinterAttribute& record = Record(id);
    if (record.GetType() != PrinterAttribute::kState) return false;
    out = record.GetStateValue();
    return true;
}

int Printer::GetAttributeType(int id) {
    platform::CriticalSectionLock lock(m_lock);
    return Record(id).GetType();
}

PrinterAttribute Printer::FindAttribute(int id) {
    platform::CriticalSectionLock lock(m_lock);
    return Record(id);
}

bool Printer::HasAttribute(int id) { return id >= 0 && id < kAttributeCount; }

std::string Printer::GetAttributeText(int id) {
    platform::CriticalSectionLock lock(m_lock);
    const PrinterAttribute& record = Record(id);
    switch (record.GetType()) {
        case PrinterAttribute::kText:
            return record.GetText();
        case PrinterAttribute::kInteger:
            return record.GetIntValue() == 0 ? std::string() : std::to_string(record.GetIntValue());
        case PrinterAttribute::kState:
            switch (record.GetStateValue()) {
                case 2: return LanguageString(kStateText2);
                case 1: return LanguageString(kStateText1);
                case 0: return LanguageString(kStateText0);
                default: return {};
            }
        default:
            return {};
    }
}

std::string Printer::GetStatus() {
    int level = 0;
    const std::string text = LanguageString(QueryStatus(level));
    SetTextAttribute(kStatusText, text);
    SetStatusLevel(level);
    return text;
}

UINT Printer::QueryStatus(int& level) {
    std::string host = GetAttributeText(kDnsName);
    if (host.empty()) host = GetAttributeText(kIpAddress);
    const std::string port = GetAttributeText(kTcpPort);
    const std::string interfaceName = GetAttributeText(kInterface);

    level = 0;
    if (host.empty() || port.empty() || interfaceName == kInterfaceNetBios || interfaceName == kInterfaceUnknown) {
        return SNMPClient::kTextUnavailable;
    }
    std::lock_guard query(m_queryLock);
    OpenSNMPClient();
    int deviceIndex = 0;
    if (!PortNameToNumber(port, deviceIndex) && !FindPortIndex(host, port, deviceIndex)) {
        return SNMPClient::kTextNoAnswer;
    }
    if (!m_snmpClient) return SNMPClient::kTextUnavailable;
    return m_snmpClient->GetPrinterStatusId(host, deviceIndex, level);
}

bool Printer::PortNameToNumber(std::string_view port, int& number) {
    if (port == "9900" || port == "LPT1") {
        number = 1;
    } else if (port == "9901" || port == "COM1") {
        number = 2;
    } else if (port == "9902" || port == "LPT2") {
        number = 3;
    } else {
        return false;
    }
    return true;
}

bool Printer::PortNumberToName(int number, std::string& name) {
    switch (number) {
        case 1: name = "9900"; return true;
        case 2: name = "9901"; return true;
        case 3: name = "9902"; return true;
        default: return false;
    }
}

bool Printer::FindPortIndex(std::string_view host, std::string_view port, int& deviceIndex) {
    std::lock_guard query(m_queryLock);
    if (!OpenSNMPClient()) return false;
    int position = 0;
    if (const int number = DecimalValue(port); number != 0) {
        if (!m_snmpClient->FindPortByNumber(host, number, position)) return false;
    } else {
        // "PR3" names position 3: the number after the first two characters.
        position = port.size() > 2 ? DecimalValue(port.substr(2)) : 0;
        if (position == 0) return false;
    }
    return m_snmpClient->GetDeviceIndex(host, position, deviceIndex);
}

bool Printer::CheckPortTable(std::string_view host, int index) {
    std::lock_guard query(m_queryLock);
    if (!OpenSNMPClient()) return false;
    const std::string row = std::to_string(index);
    for (const char* column : {"3", "4", "5"}) {
        if (m_snmpClient->GetTableValue(host, row, column) != 2) return true;
    }
    return m_snmpClient->GetTableValue(host, row, "6") != 1;
}

void Printer::SetStatusLevel(int level) { SetIntAttribute(kStatusLevel, level); }

bool Printer::OpenSNMPClient() {
    std::lock_guard query(m_queryLock);
    if (!m_snmpClient) {
        try {
            m_snmpClient = std::make_unique<SNMPClient>(SNMPClient::ConfiguredCommunity(), SNMPClient::DefaultAgentPort());
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

void Printer::CloseSNMPClient() {
    std::lock_guard query(m_queryLock);
    m_snmpClient.reset();
}

bool Printer::ResolveAddress(std::string& dns, std::string& ip) {
    dns = GetAttributeText(kDnsName);
    ip = GetAttributeText(kIpAddress);
    if (dns.empty() && !ip.empty()) {
        if (!GetDNSFromIP(ip, dns)) return false;
        std::string identifier = GetAttributeText(kIdentifier);
        for (std::size_t at = identifier.find(ip); at != std::string::npos; at = identifier.find(ip, at + dns.size())) {
            identifier.replace(at, ip.size(), dns);
        }
        SetTextAttribute(kDnsName, dns);
        SetTextAttribute(kIdentifier, identifier);
        return true;
    }
    if (ip.empty() && !dns.empty()) {
        if (!GetIPFromDNS(dns, ip)) return false;
        SetTextAttribute(kIpAddress, ip);
        return true;
    }
    return false;
}

bool Printer::GetIPFromDNS(std::string_view name, std::string& ip) {
    ip.clear();
    if (auto address = HostResolver::Current().AddressOf(name)) {
        NoteLookup(name, true);
        ip = std::move(*address);
        DebugLog::Write("Printer::GetIPFromDNS - dns:" + std::string(name) + " has IP:" + ip + "\n", 0);
        return true;
    }
    NoteLookup(name, false);
    return false;
}

bool Printer::GetDNSFromIP(std::string_view ip, std::string& dns) {
    dns.clear();
    // Only four decimal parts: a shorter or hexadecimal form could never
    // equal the forward answer, which is always dotted decimal.
    if (HostResolver::IsDottedQuad(ip)) {
        if (const auto name = HostResolver::Current().NameOf(ip)) {
            const std::string label = name->substr(0, name->find('.'));
            std::string forward;
            if (!label.empty() && GetIPFromDNS(label, forward) && forward == ip) {
                NoteLookup(ip, true);
                dns = label;
                DebugLog::Write("Printer::GetDNSFromIP - dns:" + dns + " for IP:" + std::string(ip) + "\n", 0);
                return true;
            }
        }
    }
    NoteLookup(ip, false);
    return false;
}

bool Printer::ResolveHost(std::string_view host, std::string& dns, std::string& ip) {
    if (HostResolver::IsInetAddr(host)) {
        ip = host;
        return GetDNSFromIP(host, dns);
    }
    dns = host;
    return GetIPFromDNS(host, ip);
}

void Printer::ReadPortSettings(std::string_view port, std::string& ip, std::string& dns, std::string& portName,
                               std::string& interfaceName, std::string& serial) {
    const std::string key = PortKeyPath(port);
    HKEY opened = nullptr;
    if (key.empty() || RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        // A port the monitor does not know (or no monitor at all) counts as
        // failed, whoever owns it.
        ip.clear();
        dns.clear();
        portName.clear();
        serial.clear();
        interfaceName = kInterfaceUnknown;
        return;
    }
    RegCloseKey(opened);
    std::string address;
    (void)RegistryHelper::ReadString(key, "IP Number", address, HKEY_LOCAL_MACHINE, UseRoot::No);
    if (HostResolver::IsInetAddr(address)) {
        ip = address;
        dns.clear();
    } else {
        dns = address;
        ip.clear();
    }
    (void)RegistryHelper::ReadString(key, "Port Name", portName, HKEY_LOCAL_MACHINE, UseRoot::No);
    (void)RegistryHelper::ReadString(key, "Interface", interfaceName, HKEY_LOCAL_MACHINE, UseRoot::No);
    (void)RegistryHelper::ReadString(key, "Serial Number", serial, HKEY_LOCAL_MACHINE, UseRoot::No);
}

bool Printer::WritePortSetting(std::string_view port, std::string_view valueName, std::string_view value) {
    const std::string key = PortKeyPath(port);
    // Without the monitor's key the value would land at the root of the
    // machine hive.
    if (key.empty()) return false;
    return RegistryHelper::WriteString(key, valueName, value, HKEY_LOCAL_MACHINE, UseRoot::No) !=
           RegistryHelper::kWriteFailed;
}

bool Printer::ChangePort(std::string_view printer, std::string_view fromPort, std::string_view toPort) {
    if (fromPort == toPort) return true;
    const std::string from(fromPort);
    // The spooler takes port names of at most 255 characters.
    const std::string to(toPort.substr(0, 255));
    const std::string name(printer);
    char line[1024];
    std::snprintf(line, sizeof line, "Printer::ChangePort -  change port %s to %s (for %s)\n", from.c_str(),
                  std::string(toPort).c_str(), name.c_str());
    DebugLog::Write(line, 0);
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    if (!OpenPrinter(name.c_str(), &handle, &defaults)) {
        DebugLog::Write("Printer::ChangePort - failed to open printer", 0);
        return false;
    }
    DWORD needed = 0;
    (void)GetPrinter(handle, 2, nullptr, 0, &needed);
    if (needed == 0) {
        ClosePrinter(handle);
        return false;
    }
    BYTE* buffer = static_cast<BYTE*>(std::calloc(needed, 1));
    if (buffer == nullptr || !GetPrinter(handle, 2, buffer, needed, &needed)) {
        std::free(buffer);
        ClosePrinter(handle);
        return false;
    }
    auto* record = reinterpret_cast<PRINTER_INFO_2*>(buffer);
    if (record->pPortName == nullptr || from != record->pPortName) {
        DebugLog::Write("Printer::ChangePort - port not the expected value", 0);
        std::free(buffer);
        ClosePrinter(handle);
        return false;
    }
    char* const previous = record->pPortName;
    record->pPortName = const_cast<char*>(to.c_str());
    const bool changed = SetPrinter(handle, 2, buffer, 0) != FALSE;
    const DWORD error = GetLastError();
    record->pPortName = previous;
    if (!changed) DebugLog::Write("Printer::ChangePort - failed to set printer, Error:", error);
    std::free(buffer);
    ClosePrinter(handle);
    return changed;
}

bool Printer::EnumLocalPrinters(PRINTER_INFO_2** out, DWORD flags, DWORD* count) {
    if (out == nullptr || count == nullptr) return false;
    *out = nullptr;
    *count = 0;
    DWORD needed = 0;
    DWORD returned = 0;
    if (EnumPrinters(flags, nullptr, 2, nullptr, 0, &needed, &returned)) return true;
    // A printer added between the sizing and the read makes the buffer too
    // small once more: size again a few times before giving up.
    for (int attempt = 0; attempt < 3 && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed != 0; ++attempt) {
        BYTE* buffer = static_cast<BYTE*>(std::calloc(needed, 1));
        if (buffer == nullptr) break;
        if (EnumPrinters(flags, nullptr, 2, buffer, needed, &needed, &returned)) {
            *out = reinterpret_cast<PRINTER_INFO_2*>(buffer);
            *count = returned;
            return true;
        }
        const DWORD error = GetLastError();
        std::free(buffer);
        SetLastError(error);
    }
    (void)MessageBoxHook::Show(LanguageString(IDS_ENUM_PRINTERS_FAILED), LanguageString(IDS_PROGRAM_NAME),
                               MessageBoxHook::kOk);
    return false;
}

bool Printer::SetAsDefault(std::string_view port) {
    std::string driver = GetAttributeText(kDriverName);
    if (driver.empty()) driver = GetAttributeText(kModel);
    const std::string device = GetAttributeText(kName) + "," + driver + "," +
                               (port.empty() ? GetAttributeText(kIdentifier) : std::string(port));
    const bool written = WriteProfileString("windows", "device", device.c_str()) != FALSE;
    const int osType = MachineInfo::OSType();
    if (osType != MachineInfo::kUnknown) {
        static const char kSection[] = "windows";
        const bool nineX = osType == MachineInfo::kWindows95 || osType == MachineInfo::kWindows98;
        (void)SendMessageTimeout(HWND_BROADCAST, WM_WININICHANGE, 0,
                                 nineX ? reinterpret_cast<LPARAM>(kSection) : 0, 0, 1000, nullptr);
    }
    return written;
}
