#pragma once
// The engine's search sink: starts one Fenmark search for the page that
// made it and forwards each result, unchanged, to that page. A client lives
// for one search, is used by one thread (the page's search thread) and
// never owns its page; the page outlives the search.

#include <string>

#include "discovery/fenmark/PrintServerSearchSink.h"
#include "engine/search/SearchReceivers.h"

class FenmarkClient final : public PrintServerSearchSink {
public:
    explicit FenmarkClient(FoundPrintersReceiver* page);
    explicit FenmarkClient(SelectPrinterReceiver* page);
    explicit FenmarkClient(AddIPManualReceiver* page);
    ~FenmarkClient() override;
    FenmarkClient(const FenmarkClient&) = delete;
    FenmarkClient& operator=(const FenmarkClient&) = delete;

    // Returns when the search of `address` is over; results came meanwhile.
    void FindSingleServer(std::string address) override;
    void SingleServerFound(std::string identifier, std::string manufacturer, std::string model,
                           std::string printerInfo, std::string location, std::string servicePerson,
                           std::string printServerName, std::string mediaSupported, std::string ipAddress,
                           std::string tcpPort, int first, int second, int duplex, int unused, int stapler) override;
    // Returns when the search of the whole network is over.
    void StartSearch() override;
    void ServerFound(std::string identifier, std::string manufacturer, std::string model, std::string printerInfo,
                     std::string location, std::string servicePerson, std::string printServerName,
                     std::string serialNumber, std::string mediaSupported, std::string ipAddress, std::string dnsName,
                     std::string tcpPort, int first, int second, int duplex, int unused, int stapler) override;
    void NoMorePrinters() override;

    static constexpr int kSlpEntryKind = 0;

private:
    FoundPrintersReceiver* m_availablePrinters = nullptr;
    SelectPrinterReceiver* m_selectPrinter = nullptr;
    AddIPManualReceiver* m_addIpManual = nullptr;
};
