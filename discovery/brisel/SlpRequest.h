#pragma once
// The requests of Brisel. A request belongs to one handle and runs on one
// thread: the caller's for a synchronous handle, RequestThread for an
// asynchronous service request. Its callbacks run on that thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "discovery/brisel/Brisel.h"
#include "discovery/brisel/SlpMessage.h"
#include "discovery/brisel/UserAgentHandle.h"
#include "platform/win/Clock.h"

namespace brisel {

class SlpRequest {
public:
    explicit SlpRequest(UserAgentHandle& handle);
    virtual ~SlpRequest() = default;
    SlpRequest(const SlpRequest&) = delete;
    SlpRequest& operator=(const SlpRequest&) = delete;

    // The exchange in the calling thread: 0 or an error code.
    virtual int Run() = 0;
    // Starts RequestThread for this request: 0, or -24.
    virtual int StartAsync();
    // The multicast exchange.
    virtual int Converge() = 0;
    // This pass's message, with the responders so far as PR list.
    virtual std::optional<std::vector<std::uint8_t>> BuildMessage() = 0;

    const std::vector<std::uint32_t>& Responders() const { return m_responders; }

protected:
    UserAgentHandle& m_handle;
    std::uint16_t m_xid = 0;
    std::vector<std::uint32_t> m_responders;  // by IPv4 address, in the order of first answer
    platform::Clock& m_clock;
};

class ServiceRequest final : public SlpRequest {
public:
    ServiceRequest(UserAgentHandle& handle, std::string serviceType, std::string scopes, std::string filter,
                   BriselUrlCallback* callback, void* cookie);
    ~ServiceRequest() override;

    int Run() override;
    int StartAsync() override;
    int Converge() override;
    std::optional<std::vector<std::uint8_t>> BuildMessage() override;
    // Take the target (malloc'ed; freed with the request), then run or start.
    virtual int RunAtTarget(char* target);
    virtual int StartAsyncAtTarget(char* target);

    // Frees a target it holds.
    void FreeTarget();
    std::size_t UrlCount() const { return m_entries.size(); }

private:
    void LastCall();

    std::string m_serviceType;
    std::string m_scopes;
    std::string m_filter;
    BriselUrlCallback* m_callback;
    void* m_cookie;
    char* m_target = nullptr;      // owned
    std::deque<UrlEntry> m_entries;  // a deque: the URL texts handed out must not move
};

class AttributeRequest final : public SlpRequest {
public:
    AttributeRequest(UserAgentHandle& handle, std::string url, std::string scopes, std::string tags,
                     BriselAttrCallback* callback, void* cookie);

    int Run() override;
    // Attribute requests run only in the calling thread: -17.
    int StartAsync() override;
    int Converge() override;
    std::optional<std::vector<std::uint8_t>> BuildMessage() override;

    // How long the print server may take to send its whole reply, and the
    // most it may send; beyond either the request ends with the last call.
    static constexpr auto kConnectTimeout = std::chrono::seconds(20);
    static constexpr auto kIdleTimeout = std::chrono::seconds(10);
    static constexpr auto kReplyDeadline = std::chrono::seconds(30);
    static constexpr std::size_t kMaxReply = 1 << 20;

private:
    int RunTcp();
    int RunMulticast();
    bool Deliver(const char* list);
    void LastCall();

    std::string m_url;
    std::string m_scopes;
    std::string m_tags;
    BriselAttrCallback* m_callback;
    void* m_cookie;
    std::string m_host;  // cut from the URL
};

}  // namespace brisel
