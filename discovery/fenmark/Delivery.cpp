#include "discovery/fenmark/Delivery.h"

namespace fenmark {
namespace {

constexpr const char* kUnknown = "unknown";
constexpr const char* kUnknownPrefix = "unknown, ";

std::string EmptyIfUnknown(std::string text) { return text == kUnknown ? std::string() : text; }
std::string EmptyIfMentionsUnknown(std::string text) {
    return text.find(kUnknown) != std::string::npos ? std::string() : text;
}

}  // namespace

DeliveredPrinter DescribePrinter(const PrinterService& printer, const PrintServerService* server) {
    DeliveredPrinter d;
    d.model = printer.GetModel();
    d.printerInfo = EmptyIfUnknown(printer.GetPrinterInfo());
    d.servicePerson = EmptyIfUnknown(printer.GetServicePerson());
    d.location = EmptyIfUnknown(printer.GetLocation());
    d.mediaSupported = EmptyIfUnknown(printer.GetMediaSupported());
    d.manufacturer = EmptyIfMentionsUnknown(printer.GetManufacturer());
    d.printServerName = EmptyIfMentionsUnknown(printer.GetPrintServerName());
    d.ipAddress = printer.GetIpAddress();
    d.dnsName = printer.GetDnsName();
    d.tcpPort = std::to_string(printer.GetPort());
    d.identifier = (d.dnsName.empty() ? d.ipAddress : d.dnsName) + "_" + d.tcpPort;
    d.duplex = printer.SupportsDuplex() ? 1 : -1;
    d.stapler = printer.SupportsStaple() ? 1 : -1;
    if (d.model.empty()) {
        const std::string makeAndModel = printer.GetMakeAndModel();
        d.model = makeAndModel.rfind(kUnknownPrefix, 0) == 0 ? makeAndModel.substr(std::string(kUnknownPrefix).size())
                                                              : std::string(kUnknown);
    }
    if (server != nullptr) d.serialNumber = server->GetSerialNumber();
    return d;
}

void DeliverServerFound(PrintServerSearchSink& sink, const PrinterService& printer, const PrintServerService& server) {
    DeliveredPrinter d = DescribePrinter(printer, &server);
    sink.ServerFound(std::move(d.identifier), std::move(d.manufacturer), std::move(d.model), std::move(d.printerInfo),
                     std::move(d.location), std::move(d.servicePerson), std::move(d.printServerName),
                     std::move(d.serialNumber), std::move(d.mediaSupported), std::move(d.ipAddress),
                     std::move(d.dnsName), std::move(d.tcpPort), 0, 0, d.duplex, -1, d.stapler);
}

void DeliverSingleServerFound(PrintServerSearchSink& sink, const PrinterService& printer) {
    DeliveredPrinter d = DescribePrinter(printer, nullptr);
    sink.SingleServerFound(std::move(d.identifier), std::move(d.manufacturer), std::move(d.model),
                           std::move(d.printerInfo), std::move(d.location), std::move(d.servicePerson),
                           std::move(d.printServerName), std::move(d.mediaSupported), std::move(d.ipAddress),
                           std::move(d.tcpPort), 0, 0, d.duplex, -1, d.stapler);
}

}  // namespace fenmark
