#pragma once
// One search of the whole network (FenmarkStartSearch). Brisel's request
// thread queues the printer URLs; five workers, each with its own
// synchronous Brisel handle, ask each printer and its print server for
// their attributes; the calling thread delivers the results to the sink and
// ends with NoMorePrinters. Every thread the search starts is joined before
// Run returns.

#include <thread>
#include <vector>

#include "discovery/fenmark/HostNameResolver.h"
#include "discovery/fenmark/PrintServerSearchSink.h"
#include "discovery/fenmark/SearchQueue.h"
#include "discovery/fenmark/SlpApi.h"

namespace fenmark {

class PrinterSearch {
public:
    static constexpr int kWorkers = 5;
    static constexpr DWORD kDeliveryWaitMs = 5000;
    // Workers look at the queue at least this often, whatever the events say.
    static constexpr DWORD kWorkerWaitMs = 1000;

    PrinterSearch(PrintServerSearchSink& sink, const SlpApi& api = BriselApi(),
                  HostNameResolver& resolver = SystemResolver());
    ~PrinterSearch();
    PrinterSearch(const PrinterSearch&) = delete;
    PrinterSearch& operator=(const PrinterSearch&) = delete;

    void Run();

private:
    static BriselBoolean OnUrl(BriselHandle handle, const char* url, unsigned short lifetime, BriselError error,
                               void* cookie);
    void AttributeWorker();
    void DeliveryLoop();

    PrintServerSearchSink& m_sink;
    const SlpApi& m_api;
    HostNameResolver& m_resolver;
    SearchQueue m_queue;
    std::vector<std::jthread> m_workers;  // started and joined by the calling thread
};

// One search of one address (FenmarkFindSingleNPS), wholly in the calling
// thread: the print server is asked by unicast for its printer URLs, then
// each URL that names the address for its attributes.
class SinglePrinterSearch {
public:
    SinglePrinterSearch(PrintServerSearchSink& sink, std::string address, const SlpApi& api = BriselApi(),
                        HostNameResolver& resolver = SystemResolver());
    void Run();

private:
    static BriselBoolean OnUrl(BriselHandle handle, const char* url, unsigned short lifetime, BriselError error,
                               void* cookie);
    static BriselBoolean OnAttributes(BriselHandle handle, const char* list, BriselError error, void* cookie);

    PrintServerSearchSink& m_sink;
    std::string m_address;
    std::string m_addressUpper;
    const SlpApi& m_api;
    HostNameResolver& m_resolver;
    std::vector<std::string> m_urls;  // accepted printer URLs, in the order received
    std::string m_currentUrl;         // the URL being asked
};

}  // namespace fenmark
