#pragma once
// The pages that receive SLP search results, as the engine sees them: the
// found-printers page (AvailablePrintersDlg), the wizard page that waits
// for a print server at a known address (WizardSelectPrinter) and the page
// on which the user types an address (WizardAddIPManual) implement these.
// The engine calls them on the search's thread; each page hands the
// results on to its user-interface thread itself.

#include <string>

class FoundPrintersReceiver {
public:
    virtual ~FoundPrintersReceiver() = default;
    // The 17 values of PrintServerSearchSink::ServerFound in their order,
    // then the entry kind (0 for a printer found by SLP).
    virtual void AddSLPPrinter(std::string identifier, std::string manufacturer, std::string model,
                               std::string printerInfo, std::string location, std::string servicePerson,
                               std::string printServerName, std::string serialNumber, std::string mediaSupported,
                               std::string ipAddress, std::string dnsName, std::string tcpPort, int first, int second,
                               int duplex, int unused, int stapler, int entryKind) = 0;
    virtual void NoMorePrinters() = 0;
};

// The 15 values of PrintServerSearchSink::SingleServerFound in their order.
class SingleServerReceiver {
public:
    virtual ~SingleServerReceiver() = default;
    virtual void ServerFound(std::string identifier, std::string manufacturer, std::string model,
                             std::string printerInfo, std::string location, std::string servicePerson,
                             std::string printServerName, std::string mediaSupported, std::string ipAddress,
                             std::string tcpPort, int first, int second, int duplex, int unused, int stapler) = 0;
};

// The wizard page waiting for a print server at a known address.
class SelectPrinterReceiver : public SingleServerReceiver {};
// The wizard page on which the user types an address.
class AddIPManualReceiver : public SingleServerReceiver {};
