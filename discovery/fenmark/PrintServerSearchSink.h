#pragma once
// What the printer-port search hands its results to. The main program
// implements it (FenmarkClient) and Fenmark calls it through its table of
// virtual operations, so the order of the operations and their argument
// lists are part of the interface between the two and must not change.
// Every argument is a copy the callee owns. All calls come on the thread
// that started the search.

#include <string>

class PrintServerSearchSink {
public:
    virtual ~PrintServerSearchSink() = default;

    virtual void FindSingleServer(std::string address) = 0;

    // One printer port of the print server asked at one address.
    virtual void SingleServerFound(std::string identifier, std::string manufacturer, std::string model,
                                   std::string printerInfo, std::string location, std::string servicePerson,
                                   std::string printServerName, std::string mediaSupported, std::string ipAddress,
                                   std::string tcpPort, int first, int second, int duplex, int unused,
                                   int stapler) = 0;

    virtual void StartSearch() = 0;

    // One printer port found by the search of the whole network. Duplex and
    // stapler are 1 when supported, else -1; `first` and `second` are 0 and
    // `unused` is -1 as the library sends them.
    virtual void ServerFound(std::string identifier, std::string manufacturer, std::string model,
                             std::string printerInfo, std::string location, std::string servicePerson,
                             std::string printServerName, std::string serialNumber, std::string mediaSupported,
                             std::string ipAddress, std::string dnsName, std::string tcpPort, int first, int second,
                             int duplex, int unused, int stapler) = 0;

    // The search of the whole network has ended.
    virtual void NoMorePrinters() = 0;
};
