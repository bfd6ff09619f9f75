#include "engine/MyPrinter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "engine/AvailablePrinter.h"
#include "platform/spooler/PrinterDc.h"
#include "platform/spooler/WinSpool.h"
#include "resources/ResourceIds.h"
#include "support/DebugLog.h"
#include "support/LanguageString.h"
#include "support/MachineInfo.h"

namespace {

constexpr int kIdOk = 1;  // DocumentProperties' answer for a device mode given
constexpr std::size_t kDocumentNameLimit = 9;

// The part of a path after its last "\" (or "/": this spooler gives
// native paths).
std::string FileName(const char* path) {
    if (path == nullptr) return {};
    const std::string text(path);
    const std::size_t at = text.find_last_of("\\/");
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Keeps at most `limit` characters, never cutting one of UTF-8 in two.
void CutToCharacters(std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == limit) {
            text.resize(at);
            return;
        }
    }
}

// This computer's name: the host name up to its first ".". Linux host
// names may be longer than the 15 characters of a Windows name, and that
// must not cost the test page.
bool ComputerName(std::string& name) {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return false;
    name = buffer;
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return !name.empty();
}

// Replaces every placeholder in one pass, so that a value (location and
// comment come from the network) is never searched for placeholders again.
std::string Substitute(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            if (text.compare(at, placeholder.size(), placeholder) == 0) {
                out += value;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

// Reads one level of a spooler record the Windows way: size, then a
// zero-filled block of that size. nullptr on failure.
template <typename Query>
BYTE* ReadRecord(Query&& query) {
    DWORD needed = 0;
    (void)query(nullptr, 0, &needed);
    if (needed == 0) return nullptr;
    BYTE* buffer = static_cast<BYTE*>(std::calloc(needed, 1));
    if (buffer == nullptr) return nullptr;
    if (!query(buffer, needed, &needed)) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

}  // namespace

MyPrinter::MyPrinter(std::string port, std::string manufacturer, std::string name, std::string share,
                     std::string model, std::string comment, std::string location, std::string servicePerson,
                     std::string printServer, std::string serial, std::string driver, std::string unused,
                     std::string media, int number1, int number2, int duplex, int unusedNumber, int stapler) {
    Fill(std::move(port), std::move(manufacturer), std::move(name), std::move(share), std::move(model),
         std::move(comment), std::move(location), std::move(servicePerson), std::move(printServer), std::move(serial),
         std::move(driver), std::move(unused), std::move(media), number1, number2, duplex, unusedNumber, stapler);
}

MyPrinter::MyPrinter(const AvailablePrinter& found) {
    auto& from = const_cast<AvailablePrinter&>(found);
    int number1 = 0;
    int number2 = 0;
    int duplex = -1;
    int stapler = -1;
    (void)from.GetIntAttribute(kSearchNumber1, number1);
    (void)from.GetIntAttribute(kSearchNumber2, number2);
    (void)from.GetStateAttribute(kDuplex, duplex);
    (void)from.GetStateAttribute(kStapler, stapler);
    Fill(from.GetAttributeText(kIdentifier), "", from.GetAttributeText(kName), from.GetAttributeText(kShareName),
         from.GetAttributeText(kModel), from.GetAttributeText(kComment), from.GetAttributeText(kLocation), "",
         from.GetAttributeText(kPrintServerName), from.GetAttributeText(kSerialNumber),
         from.GetAttributeText(kDriverName), from.GetAttributeText(kStatusText),
         from.GetAttributeText(kMediaSupported), number1, number2, duplex, -1, stapler);
}

MyPrinter::~MyPrinter() {
    std::lock_guard lock(m_pageLock);
    m_testPageText.clear();
}

void MyPrinter::Fill(std::string port, std::string manufacturer, std::string name, std::string share,
                     std::string model, std::string comment, std::string location, std::string servicePerson,
                     std::string printServer, std::string serial, std::string driver, std::string unused,
                     std::string media, int number1, int number2, int duplex, int unusedNumber, int stapler) {
    (void)unused;
    (void)unusedNumber;
    (void)OpenSNMPClient();
    InitAttributes();
    m_connection.store(false);
    SetTextAttribute(kIdentifier, port);
    SetTextAttribute(kManufacturer, manufacturer);
    SetTextAttribute(kName, name);
    SetTextAttribute(kShareName, share);
    SetTextAttribute(kModel, model);
    SetTextAttribute(kComment, comment);
    SetTextAttribute(kLocation, location);
    SetTextAttribute(kServicePerson, servicePerson);
    SetTextAttribute(kPrintServerName, printServer);
    SetTextAttribute(kSerialNumber, serial);
    SetTextAttribute(kDriverName, driver);
    SetTextAttribute(kMediaSupported, media);
    SetIntAttribute(kSearchNumber1, number1);
    SetIntAttribute(kSearchNumber2, number2);
    SetStateAttribute(kDuplex, duplex);
    SetStateAttribute(kStapler, stapler);
    ReadPortInfo();
    SetTextAttribute(kStatusText, "");
}

void MyPrinter::SetAddress(std::string_view ip, std::string_view dns) {
    if (!ip.empty()) SetTextAttribute(kIpAddress, ip);
    if (!dns.empty()) SetTextAttribute(kDnsName, dns);
}

void MyPrinter::ReadPortInfo() {
    std::string ip;
    std::string dns;
    std::string portName;
    std::string interfaceName;
    std::string serial;
    ReadPortSettings(GetAttributeText(kIdentifier), ip, dns, portName, interfaceName, serial);
    SetTextAttribute(kIpAddress, ip);
    SetTextAttribute(kDnsName, dns);
    SetTextAttribute(kTcpPort, portName);
    SetTextAttribute(kInterface, interfaceName);
}

std::string MyPrinter::TestPageText() const {
    std::lock_guard lock(m_pageLock);
    return m_testPageText;
}

bool MyPrinter::BuildTestPageText() {
    const std::string nl = LanguageString(IDS_TEST_PAGE_RULE) + "\r\n";
    std::string text = LanguageString(IDS_TEST_PAGE_TITLE) + nl;
    text += Substitute(LanguageString(IDS_TEST_PAGE_PROGRAM), {{"/Program Name/", LanguageString(IDS_PROGRAM_NAME)}});
    text += nl + LanguageString(IDS_TEST_PAGE_HEADING) + nl;
    for (UINT id = IDS_TEST_PAGE_TIME; id <= IDS_TEST_PAGE_CONFIG_FILE; ++id) text += LanguageString(id) + "\r\n";
    text += LanguageString(IDS_TEST_PAGE_END) + "\r\f";

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char time[64] = {};
    if (::localtime_r(&now, &local) != nullptr) std::strftime(time, sizeof time, "%H:%M:%S  %m/%d/%Y", &local);
    std::string machine;
    if (!ComputerName(machine)) return false;

    std::vector<std::pair<std::string, std::string>> values = {
        {"/time/", time},
        {"/machine/", machine},
        {"/printer/", GetAttributeText(kName)},
        {"/printserver/", GetAttributeText(kPrintServerName)},
        {"/location/", GetAttributeText(kLocation)},
        {"/comment/", GetAttributeText(kComment)},
        {"/driver/", GetAttributeText(kDriverName)},
    };
    PRINTER_INFO_2* printer = nullptr;
    DRIVER_INFO_2* driver = nullptr;
    if (GetSpoolerInfo(&printer, &driver)) {
        values.emplace_back("/port/", printer->pPortName == nullptr ? "" : printer->pPortName);
        values.emplace_back("/datafile/", FileName(driver->pDataFile));
        values.emplace_back("/configfile/", FileName(driver->pConfigFile));
        std::free(printer);
        std::free(driver);
    }
    text = Substitute(text, values);
    std::lock_guard lock(m_pageLock);
    m_testPageText = std::move(text);
    return true;
}

bool MyPrinter::GetSpoolerInfo(PRINTER_INFO_2** printer, DRIVER_INFO_2** driver) {
    if (printer == nullptr || driver == nullptr) return false;
    *printer = nullptr;
    *driver = nullptr;
    const std::string name = GetAttributeText(kName);
    HANDLE handle = nullptr;
    if (!OpenPrinter(name.c_str(), &handle, nullptr)) return false;
    BYTE* printerRecord = ReadRecord([&](BYTE* buffer, DWORD size, DWORD* needed) {
        return GetPrinter(handle, 2, buffer, size, needed);
    });
    BYTE* driverRecord = printerRecord == nullptr ? nullptr : ReadRecord([&](BYTE* buffer, DWORD size, DWORD* needed) {
        return GetPrinterDriver(handle, nullptr, 2, buffer, size, needed);
    });
    ClosePrinter(handle);
    if (driverRecord == nullptr) {
        std::free(printerRecord);
        return false;
    }
    *printer = reinterpret_cast<PRINTER_INFO_2*>(printerRecord);
    *driver = reinterpret_cast<DRIVER_INFO_2*>(driverRecord);
    return true;
}

bool MyPrinter::PrintTestPage() {
    if (!BuildTestPageText()) return false;
    const std::string name = GetAttributeText(kName);
    HANDLE printer = nullptr;
    if (!OpenPrinter(name.c_str(), &printer, nullptr)) return false;

    DEVMODE* devMode = nullptr;
    HDC dc = nullptr;
    bool printed = false;
    bool inDocument = false;
    do {
        const LONG size = DocumentProperties(GetOwnerWindow(), printer, name.c_str(), nullptr, nullptr, 0);
        // A negative size is the driver's failure, not a size.
        if (size <= 0) break;
        const std::size_t bytes = std::max<std::size_t>(static_cast<std::size_t>(size), kStandardDevModeSize);
        devMode = static_cast<DEVMODE*>(std::calloc(bytes, 1));
        if (devMode == nullptr) break;
        if (DocumentProperties(GetOwnerWindow(), printer, name.c_str(), devMode, nullptr, DM_OUT_BUFFER) != kIdOk) {
            break;
        }
        const int osType = MachineInfo::OSType();
        const bool nt = osType == MachineInfo::kWindowsNT4 || osType == MachineInfo::kWindows2000;
        dc = CreateDC(nt ? "WINSPOOL" : nullptr, name.c_str(), nullptr, devMode);
        if (dc == nullptr) break;
        std::string documentName = LanguageString(IDS_TEST_PAGE_DOCUMENT);
        CutToCharacters(documentName, kDocumentNameLimit);
        DOCINFO info{static_cast<int>(sizeof(DOCINFO)), documentName.c_str(), nullptr, "RAW", 0};
        if (StartDoc(dc, &info) <= 0) break;
        inDocument = true;
        if (StartPage(dc) <= 0) break;
        const int w = GetDeviceCaps(dc, HORZRES);
        const int h = GetDeviceCaps(dc, VERTRES);
        RECT area;
        area.left = w / 8;
        area.top = h / 10;
        area.right = w - w / 8;
        area.bottom = h - h / 10;
        const std::string text = TestPageText();
        if (DrawText(dc, text.c_str(), -1, &area, 0) == 0) break;
        if (EndPage(dc) <= 0) break;
        inDocument = false;
        printed = EndDoc(dc) > 0;
    } while (false);
    // A document left open would stay in the queue half spooled.
    if (inDocument) (void)AbortDoc(dc);
    std::free(devMode);
    if (dc != nullptr) DeleteDC(dc);
    ClosePrinter(printer);
    return printed;
}

bool MyPrinter::AddToAD() {
    DebugLog::Write("MyPrinter::AddToAD", 0);
    const std::string name = GetAttributeText(kName);
    if (name.empty()) {
        DebugLog::Write("MyPrinter::AddToAD - Printer not shared", 0);
        return false;
    }
    PRINTER_DEFAULTS defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinter(name.c_str(), &printer, &defaults)) {
        DebugLog::Write("MyPrinter::AddToAD - Failed to get a handle, Error:", GetLastError());
        return false;
    }
    DWORD needed = 0;
    (void)GetPrinter(printer, 7, nullptr, 0, &needed);
    if (needed == 0) {
        const DWORD error = GetLastError();
        ClosePrinter(printer);
        DebugLog::Write("MyPrinter::AddToAD - Failed to get printer info size, Error:", error);
        return false;
    }
    BYTE* buffer = static_cast<BYTE*>(std::calloc(needed, 1));
    if (buffer == nullptr || !GetPrinter(printer, 7, buffer, needed, &needed)) {
        const DWORD error = GetLastError();
        ClosePrinter(printer);
        std::free(buffer);
        DebugLog::Write("MyPrinter::AddToAD - Failed to get printer info, Error:", error);
        return false;
    }
    const DWORD action = reinterpret_cast<PRINTER_INFO_7*>(buffer)->dwAction;
    bool result = true;
    if (action == DSPRINT_UNPUBLISH) {
        PRINTER_INFO_7 publish{nullptr, DSPRINT_PUBLISH};
        result = SetPrinter(printer, 7, reinterpret_cast<BYTE*>(&publish), 0) != FALSE;
        const DWORD error = GetLastError();
        if (result) {
            DebugLog::Write("MyPrinter::AddToAD - Published OK", 0);
        } else {
            DebugLog::Write("MyPrinter::AddToAD - Failed to publish. Error:", error);
        }
    } else if (action == DSPRINT_PUBLISH) {
        DebugLog::Write("MyPrinter::AddToAD - Printer is Published", 0);
    } else {
        DebugLog::Write("MyPrinter::AddToAD - Printer is Pending", 0);
    }
    ClosePrinter(printer);
    std::free(buffer);
    return result;
}
