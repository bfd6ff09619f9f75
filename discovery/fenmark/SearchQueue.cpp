#include "discovery/fenmark/SearchQueue.h"

namespace fenmark {
namespace {

// Holds the section for one scope.
class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~SectionLock() { LeaveCriticalSection(&m_section); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};

void Signal(HANDLE event) {
    if (event != nullptr) SetEvent(event);
}

}  // namespace

SearchQueue::SearchQueue()
    : m_urlEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_idleEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_resultEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
    InitializeCriticalSection(&m_section);
}

SearchQueue::~SearchQueue() {
    for (HANDLE event : {m_urlEvent, m_idleEvent, m_resultEvent}) {
        if (event != nullptr) CloseHandle(event);
    }
    DeleteCriticalSection(&m_section);
}

void SearchQueue::PushUrl(const std::string& url) {
    if (url.empty()) return;
    {
        SectionLock lock(m_section);
        if (!m_seen.insert(url).second) return;
        m_urls.push_back({url, {}, {}, {}});
    }
    Signal(m_urlEvent);
}

bool SearchQueue::PopUrl(SearchRecord& out) {
    bool more = false;
    {
        SectionLock lock(m_section);
        if (m_urls.empty()) return false;
        out = std::move(m_urls.front());
        m_urls.pop_front();
        more = !m_urls.empty();
    }
    if (more) Signal(m_urlEvent);
    return true;
}

void SearchQueue::PushResult(const SearchRecord& record) {
    {
        SectionLock lock(m_section);
        m_results.push_back(record);
    }
    Signal(m_resultEvent);
}

bool SearchQueue::PopResult(SearchRecord& out) {
    bool more = false;
    {
        SectionLock lock(m_section);
        if (m_results.empty()) return false;
        out = std::move(m_results.front());
        m_results.pop_front();
        more = !m_results.empty();
    }
    if (more) Signal(m_resultEvent);
    return true;
}

void SearchQueue::EndOfUrls() {
    bool idle = false;
    {
        SectionLock lock(m_section);
        m_endOfUrls = true;
        idle = m_workers == 0;
    }
    Signal(m_urlEvent);
    if (idle) {
        Signal(m_idleEvent);
        Signal(m_resultEvent);
    }
}

bool SearchQueue::MoreUrlsComing() {
    SectionLock lock(m_section);
    return !m_endOfUrls;
}

void SearchQueue::AddWorker() {
    SectionLock lock(m_section);
    ++m_workers;
}

int SearchQueue::ReleaseWorker() {
    int count = 0;
    {
        SectionLock lock(m_section);
        count = --m_workers;
    }
    if (count == 0) Signal(m_idleEvent);
    return count;
}

int SearchQueue::WorkerCount() {
    SectionLock lock(m_section);
    return m_workers;
}

}  // namespace fenmark
