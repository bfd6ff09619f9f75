#include "discovery/fenmark/PrinterSearch.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "discovery/fenmark/Delivery.h"
#include "discovery/fenmark/PrinterService.h"
#include "platform/win/NoCase.h"

namespace fenmark {
namespace {

// The cookie of a worker's attribute requests.
struct WorkerCookie {
    SearchRecord* record;
    SearchQueue* queue;
};

BriselBoolean OnPrinterAttributes(BriselHandle, const char* list, BriselError error, void* cookie) {
    if (error == BRISEL_OK) static_cast<WorkerCookie*>(cookie)->record->printerAttributes = list != nullptr ? list : "";
    return 0;
}

BriselBoolean OnServerAttributes(BriselHandle, const char* list, BriselError error, void* cookie) {
    if (error != BRISEL_OK) return 0;
    auto* c = static_cast<WorkerCookie*>(cookie);
    c->record->serverAttributes = list != nullptr ? list : "";
    c->queue->PushResult(*c->record);
    return 0;
}

}  // namespace

PrinterSearch::PrinterSearch(PrintServerSearchSink& sink, const SlpApi& api, HostNameResolver& resolver)
    : m_sink(sink), m_api(api), m_resolver(resolver) {}

PrinterSearch::~PrinterSearch() {
    // Normally joined in Run; this covers a Run left by an exception.
    m_queue.EndOfUrls();
    m_workers.clear();
}

void PrinterSearch::Run() {
    // Workers are counted before they start, so the delivery loop cannot
    // see a count of 0 (and end the search) while one is still to come.
    for (int i = 0; i < kWorkers; ++i) {
        m_queue.AddWorker();
        try {
            m_workers.emplace_back([this] { AttributeWorker(); });
        } catch (const std::system_error&) {
            if (m_queue.ReleaseWorker() == 0) SetEvent(m_queue.ResultEvent());
        }
    }
    // Brisel's SLPClose waits for its request thread, which may still be
    // returning from the last call; the closer also runs when the sink throws.
    struct HandleCloser {
        const SlpApi& api;
        BriselHandle handle = nullptr;
        ~HandleCloser() {
            if (handle != nullptr) api.close(handle);
        }
    } closer{m_api};
    bool searching = false;
    BriselHandle handle = nullptr;
    if (m_api.open(kLanguage, 1, &handle) == BRISEL_OK) {
        closer.handle = handle;
        searching = m_api.findSrvs(handle, kPrinterType, kScope, "", &PrinterSearch::OnUrl, this, nullptr) == BRISEL_OK;
    }
    if (!searching) m_queue.EndOfUrls();
    DeliveryLoop();
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
    m_sink.NoMorePrinters();
}

BriselBoolean PrinterSearch::OnUrl(BriselHandle, const char* url, unsigned short, BriselError error, void* cookie) {
    auto* search = static_cast<PrinterSearch*>(cookie);
    if (error != BRISEL_OK || url == nullptr || !search->m_queue.MoreUrlsComing()) {
        search->m_queue.EndOfUrls();
        return 0;
    }
    search->m_queue.PushUrl(url);
    return 1;
}

void PrinterSearch::AttributeWorker() {
    BriselHandle handle = nullptr;
    if (m_api.open(kLanguage, 0, &handle) == BRISEL_OK) {
        SearchRecord record;
        WorkerCookie cookie{&record, &m_queue};
        for (;;) {
            if (!m_queue.PopUrl(record)) {
                if (!m_queue.MoreUrlsComing()) {
                    SetEvent(m_queue.UrlEvent());  // pass the end on to the next worker
                    break;
                }
                WaitForSingleObject(m_queue.UrlEvent(), kWorkerWaitMs);
                continue;
            }
            (void)m_api.findAttrs(handle, record.printerUrl.c_str(), kScope, "", &OnPrinterAttributes, &cookie);
            record.serverUrl = std::string(kServerType) + "://" + PrinterService::HostOf(record.printerUrl);
            (void)m_api.findAttrs(handle, record.serverUrl.c_str(), kScope, "", &OnServerAttributes, &cookie);
        }
        m_api.close(handle);
    }
    // The last one out wakes the delivery loop, which then sees the count 0.
    if (m_queue.ReleaseWorker() == 0) SetEvent(m_queue.ResultEvent());
}

void PrinterSearch::DeliveryLoop() {
    for (;;) {
        WaitForSingleObject(m_queue.ResultEvent(), kDeliveryWaitMs);
        // Read the count before draining: a worker queues its results before
        // it leaves, so once the count is 0 the drain below gets them all.
        const bool workersGone = m_queue.WorkerCount() == 0;
        SearchRecord result;
        while (m_queue.PopResult(result)) {
            const PrinterService printer(result.printerUrl, result.printerAttributes, m_resolver);
            const PrintServerService server(result.serverUrl, result.serverAttributes);
            if (printer.HasMakersMark()) DeliverServerFound(m_sink, printer, server);
        }
        if (workersGone) return;
    }
}

SinglePrinterSearch::SinglePrinterSearch(PrintServerSearchSink& sink, std::string address, const SlpApi& api,
                                         HostNameResolver& resolver)
    : m_sink(sink),
      m_address(std::move(address)),
      m_addressUpper(platform::ToUpperAscii(m_address)),
      m_api(api),
      m_resolver(resolver) {}

void SinglePrinterSearch::Run() {
    BriselHandle handle = nullptr;
    if (m_api.open(kLanguage, 0, &handle) != BRISEL_OK) return;
    // Brisel takes the target over and frees it with free().
    char* target = static_cast<char*>(std::malloc(m_address.size() + 1));
    if (target == nullptr) {
        m_api.close(handle);
        return;
    }
    std::memcpy(target, m_address.c_str(), m_address.size() + 1);
    if (m_api.findSrvs(handle, kPrinterType, kScope, "", &SinglePrinterSearch::OnUrl, this, target) == BRISEL_OK) {
        for (const auto& url : m_urls) {
            m_currentUrl = url;
            (void)m_api.findAttrs(handle, url.c_str(), kScope, "", &SinglePrinterSearch::OnAttributes, this);
        }
    }
    m_api.close(handle);
}

BriselBoolean SinglePrinterSearch::OnUrl(BriselHandle, const char* url, unsigned short, BriselError error,
                                         void* cookie) {
    if (error != BRISEL_OK || url == nullptr) return 0;  // the last call carries no URL
    auto* search = static_cast<SinglePrinterSearch*>(cookie);
    // A containment test on purpose: 10.0.0.5 also keeps the URLs of 10.0.0.50.
    if (platform::ToUpperAscii(url).find(search->m_addressUpper) != std::string::npos) search->m_urls.push_back(url);
    return 1;
}

BriselBoolean SinglePrinterSearch::OnAttributes(BriselHandle, const char* list, BriselError error, void* cookie) {
    if (error != BRISEL_OK || list == nullptr) return 0;
    auto* search = static_cast<SinglePrinterSearch*>(cookie);
    const PrinterService printer(search->m_currentUrl, list, search->m_resolver);
    if (printer.HasMakersMark()) DeliverSingleServerFound(search->m_sink, printer);
    return 0;
}

}  // namespace fenmark
