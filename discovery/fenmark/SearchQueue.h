#pragma once
// The work of one whole search, shared by the caller's thread (delivery),
// the five attribute workers and Brisel's request thread (URLs). Every
// operation runs under the queue's critical section; events are signalled
// after it is left, and each search has events of its own, so a second
// search (in this process or another) can neither take nor send a wake-up.

#include <deque>
#include <set>
#include <string>

#include "platform/kernel/Kernel.h"

namespace fenmark {

struct SearchRecord {
    std::string printerUrl;
    std::string printerAttributes;
    std::string serverUrl;
    std::string serverAttributes;
};

class SearchQueue {
public:
    SearchQueue();
    ~SearchQueue();
    SearchQueue(const SearchQueue&) = delete;
    SearchQueue& operator=(const SearchQueue&) = delete;

    // Ignores an empty URL and one already queued once.
    void PushUrl(const std::string& url);
    bool PopUrl(SearchRecord& out);
    void PushResult(const SearchRecord& record);
    bool PopResult(SearchRecord& out);
    void EndOfUrls();
    bool MoreUrlsComing();
    void AddWorker();
    // The count after the release.
    int ReleaseWorker();
    int WorkerCount();

    // Event 1: a URL was queued or the URL list ended (wakes the workers).
    HANDLE UrlEvent() const { return m_urlEvent; }
    // Event 3: a result was queued or the search ends (wakes the delivery).
    HANDLE ResultEvent() const { return m_resultEvent; }

private:
    CRITICAL_SECTION m_section;  // guards everything below, for all of the search's threads
    std::set<std::string> m_seen;
    std::deque<SearchRecord> m_urls;
    std::deque<SearchRecord> m_results;
    bool m_endOfUrls = false;
    int m_workers = 0;

    HANDLE m_urlEvent;
    HANDLE m_idleEvent;  // event 2: the worker count fell to 0 (nothing waits on it)
    HANDLE m_resultEvent;
};

}  // namespace fenmark
