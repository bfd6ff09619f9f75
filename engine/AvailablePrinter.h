#pragma once
// A printer port that a search found (or a print server still without an
// address), and how it becomes a printer of the local spooler: the port
// hand-off to the suite's port monitor, the printer's creation, the
// recognition of an installed printer on the same print-server port and
// the per-user marks of the installed found ports (HKCU suite key
// "\installed", one value "OK" per identifier).

#include <string>
#include <string_view>

#include "engine/Printer.h"

class AvailablePrinter : public Printer {
public:
    // Result letters of InstallPrinter; each is also the id of the message
    // the set-up wizard shows for it.
    static constexpr char kInstalled = '.';
    static constexpr char kInstalledUnshared = '8';
    static constexpr char kInvalidName = '9';
    static constexpr char kPrinterExists = 'R';
    static constexpr char kSpoolerFailed = 'S';
    static constexpr char kNoMemory = 'Q';
    static constexpr char kNoPort = 'X';

    // The named mutex that serialises the port hand-offs of every process.
    static constexpr const char* kAddPortMutex = "AddPortMutex";
    // How long a hand-off waits for another one to end before giving up.
    static constexpr DWORD kAddPortWaitMs = 60000;

    // Every attribute empty (0, -1 for the states).
    AvailablePrinter();
    // identifier, manufacturer, model (also the name), comment, location,
    // service person, print-server name, serial number, default gateway,
    // subnet mask, media supported, IP address, DNS name, TCP port; then
    // attributes 12, 13, duplex, (not stored), stapler.
    AvailablePrinter(std::string identifier, std::string manufacturer, std::string model, std::string comment,
                     std::string location, std::string servicePerson, std::string printServer, std::string serial,
                     std::string gateway, std::string subnetMask, std::string media, std::string ip,
                     std::string dns, std::string tcpPort, int number1, int number2, int duplex, int unused,
                     int stapler);
    // A copy by the copy rule: no status, share name, interface, status
    // level, driver or installed state; the name starts again as the model.
    // The lock, SNMP client and owner window are the copy's own.
    AvailablePrinter(const AvailablePrinter& other);
    AvailablePrinter& operator=(const AvailablePrinter& other);
    ~AvailablePrinter() override;

    void CopyFrom(AvailablePrinter& other);

    // Writes (or deletes) this port's installed mark.
    void SetInstalled(bool installed);
    static void ClearInstalled();

    // Hands a new port of this printer port to the port monitor; true with
    // its name when the monitor made one.
    bool AddPrinterPort(std::string* completePortName);
    // Creates the spooler printer on a new port; answers a result letter.
    char InstallPrinter(bool makeDefault, std::string shareName);
    // Whether the installed printer `printerName` on spooler port
    // `portName` prints to this printer port.
    bool IsMatch(std::string printerName, std::string portName);
    static bool IsSameAddress(std::string_view a, std::string_view b);

private:
    void Init();
};
