#pragma once
// Turns one accepted printer (and its print server) into the texts and
// numbers of the sink's calls, and makes the call.

#include <string>

#include "discovery/fenmark/PrintServerSearchSink.h"
#include "discovery/fenmark/PrinterService.h"

namespace fenmark {

struct DeliveredPrinter {
    std::string identifier;
    std::string manufacturer;
    std::string model;
    std::string printerInfo;
    std::string location;
    std::string servicePerson;
    std::string printServerName;
    std::string serialNumber;
    std::string mediaSupported;
    std::string ipAddress;
    std::string dnsName;
    std::string tcpPort;
    int duplex = -1;
    int stapler = -1;
};

// `server` may be null (a search of one address has none).
DeliveredPrinter DescribePrinter(const PrinterService& printer, const PrintServerService* server);

void DeliverServerFound(PrintServerSearchSink& sink, const PrinterService& printer, const PrintServerService& server);
void DeliverSingleServerFound(PrintServerSearchSink& sink, const PrinterService& printer);

}  // namespace fenmark
