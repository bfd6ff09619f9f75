#include "engine/search/FenmarkClient.h"

#include "discovery/fenmark/Fenmark.h"

FenmarkClient::FenmarkClient(FoundPrintersReceiver* page) : m_availablePrinters(page) {}
FenmarkClient::FenmarkClient(SelectPrinterReceiver* page) : m_selectPrinter(page) {}
FenmarkClient::FenmarkClient(AddIPManualReceiver* page) : m_addIpManual(page) {}

FenmarkClient::~FenmarkClient() {
    m_availablePrinters = nullptr;
    m_selectPrinter = nullptr;
    m_addIpManual = nullptr;
}

void FenmarkClient::FindSingleServer(std::string address) { FenmarkFindSingleNPS(this, std::move(address)); }

void FenmarkClient::StartSearch() { FenmarkStartSearch(this); }

void FenmarkClient::SingleServerFound(std::string identifier, std::string manufacturer, std::string model,
                                      std::string printerInfo, std::string location, std::string servicePerson,
                                      std::string printServerName, std::string mediaSupported, std::string ipAddress,
                                      std::string tcpPort, int first, int second, int duplex, int unused,
                                      int stapler) {
    SingleServerReceiver* page = m_selectPrinter != nullptr ? static_cast<SingleServerReceiver*>(m_selectPrinter)
                                                            : static_cast<SingleServerReceiver*>(m_addIpManual);
    if (page == nullptr) return;  // a client of the found-printers page drops single results
    page->ServerFound(std::move(identifier), std::move(manufacturer), std::move(model), std::move(printerInfo),
                      std::move(location), std::move(servicePerson), std::move(printServerName),
                      std::move(mediaSupported), std::move(ipAddress), std::move(tcpPort), first, second, duplex,
                      unused, stapler);
}

void FenmarkClient::ServerFound(std::string identifier, std::string manufacturer, std::string model,
                                std::string printerInfo, std::string location, std::string servicePerson,
                                std::string printServerName, std::string serialNumber, std::string mediaSupported,
                                std::string ipAddress, std::string dnsName, std::string tcpPort, int first, int second,
                                int duplex, int unused, int stapler) {
    if (m_availablePrinters == nullptr) return;
    m_availablePrinters->AddSLPPrinter(std::move(identifier), std::move(manufacturer), std::move(model),
                                       std::move(printerInfo), std::move(location), std::move(servicePerson),
                                       std::move(printServerName), std::move(serialNumber), std::move(mediaSupported),
                                       std::move(ipAddress), std::move(dnsName), std::move(tcpPort), first, second,
                                       duplex, unused, stapler, kSlpEntryKind);
}

void FenmarkClient::NoMorePrinters() {
    if (m_availablePrinters != nullptr) m_availablePrinters->NoMorePrinters();
}
