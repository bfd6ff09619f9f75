#include "discovery/tavrin/SlpCore.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <random>

#include "discovery/tavrin/AddressText.h"
#include "discovery/tavrin/Log.h"
#include "discovery/tavrin/Md5.h"
#include "discovery/tavrin/WireBytes.h"
#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace tavrin {
namespace {

constexpr std::size_t kMinimumReply = 18;

Log& TheLog() { return Log::Instance(); }

std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

bool ListContains(std::string_view list, std::string_view address) {
    const auto items = SplitList(list);
    return std::any_of(items.begin(), items.end(),
                       [&](std::string_view item) { return platform::EqualsNoCase(item, address); });
}

std::optional<Ipv4Bytes> OptionalAddress(const char* text, bool& bad) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    auto parsed = ParseDottedAddress(text);
    if (!parsed) bad = true;
    return parsed;
}

// A request that did not fit the send buffer; the core's fallback buffer
// (the summed lengths plus 32 bytes) could never hold a header and an
// extension, so there is nothing to retry.
int Overflowed(const char* operation, int error) {
    TheLog().Write(LogKind::Err, std::string(operation) + " generate overflowed request failed", SlpErrorName(error));
    return error;
}

}  // namespace

const CoreEnvironment& DefaultEnvironment() {
    static platform::SteadyClock clock;
    static const CoreEnvironment environment{&clock, [](int& error) { return OpenUdpTransport(error); },
                                             kExchangeMs};
    return environment;
}

std::uint16_t NextXid() {
    static std::mutex mutex;  // guards counter and generator, for every worker thread
    // A generator of our own: seeding the C library's would reseed the
    // host program's rand().
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    static std::uint16_t counter = 0;
    std::lock_guard lock(mutex);
    if (counter == 0) counter = static_cast<std::uint16_t>(generator());
    return counter++;
}

bool SameResponderList(std::string_view a, std::string_view b) {
    const auto left = SplitList(a);
    const auto right = SplitList(b);
    const auto allIn = [](const std::vector<std::string_view>& items, std::string_view list) {
        return std::all_of(items.begin(), items.end(), [&](std::string_view item) { return ListContains(list, item); });
    };
    return allIn(left, b) && allIn(right, a);
}

int SLPOpen(const CoreEnvironment& environment, std::unique_ptr<SlpHandle>& handle) {
    int error = SLP_OK;
    auto transport = environment.openTransport ? environment.openTransport(error) : nullptr;
    if (!transport) return error != SLP_OK ? error : SLP_NETWORK_ERROR;
    auto opened = std::make_unique<SlpHandle>();
    opened->environment = &environment;
    opened->transport = std::move(transport);
    opened->sendBuffer.assign(kSendBufferSize, 0);
    opened->receiveBuffer.assign(kReceiveBufferSize, 0);
    handle = std::move(opened);
    return SLP_OK;
}

void SLPClose(std::unique_ptr<SlpHandle>& handle) { handle.reset(); }

int SLPFindQuelnds(SlpHandle* handle, const char* serviceType, const char* scope, const char* predicate,
                   RecordCallback callback, bool search, const SearchCancel* cancel) {
    if (handle == nullptr || serviceType == nullptr || scope == nullptr || !callback) {
        TheLog().Write(LogKind::Err, "SLPFindQuelnds bad parameter", SlpErrorName(SLP_PARAMETER_BAD));
        return SLP_PARAMETER_BAD;
    }
    std::size_t length = 0;
    const int error = generate_quelnddiscrqst(handle->sendBuffer, length, NextXid(), kLanguage, serviceType, scope,
                                              predicate == nullptr ? "" : predicate);
    if (error == SLP_BUFFER_OVERFLOW) return Overflowed("SLPFindQuelnds", error);
    if (error != SLP_OK) return error;
    ReplyContext context;
    context.kind = search ? RequestKind::Search : RequestKind::Get;
    context.callback = std::move(callback);
    return get_reply(*handle, length, context, search ? cancel : nullptr);
}

int SLPQuelnodeIPConfig(SlpHandle* handle, const char* serviceType, const char* scope, const char* predicate,
                        std::optional<int>* resultSlot, const IpConfigTexts& texts) {
    if (handle == nullptr || serviceType == nullptr || scope == nullptr || texts.serialNumber == nullptr ||
        !IsSerialNumberText(texts.serialNumber)) {
        TheLog().Write(LogKind::Err, "SLPFindQuelnds bad parameter", SlpErrorName(SLP_PARAMETER_BAD));
        return SLP_PARAMETER_BAD;
    }
    IpConfigRequest config;
    bool badAddress = false;
    config.hardwareAddress = SerialToHardwareAddress(texts.serialNumber);
    config.ipAddress = OptionalAddress(texts.ipAddress, badAddress);
    config.subnetMask = OptionalAddress(texts.subnetMask, badAddress);
    config.gateway = OptionalAddress(texts.gateway, badAddress);
    config.mode = texts.mode;
    if (badAddress) {
        TheLog().Write(LogKind::Err, "SLPFindQuelnds bad parameter", SlpErrorName(SLP_PARAMETER_BAD));
        return SLP_PARAMETER_BAD;
    }

    // The print server keys its check with the password's ANSI bytes.
    std::string key = platform::Utf16ToAnsi(texts.password);
    config.key = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    std::size_t length = 0;
    const int error = generate_quelndipconfigrqst(handle->sendBuffer, length, NextXid(), kLanguage, serviceType,
                                                  scope, predicate == nullptr ? "" : predicate, config);
    WipeSecret(key.data(), key.size());
    key.clear();
    if (error == SLP_BUFFER_OVERFLOW) return Overflowed("SLPQuelnodeIPConfig", error);
    if (error != SLP_OK) return error;

    ReplyContext context;
    context.kind = RequestKind::Set;
    context.resultSlot = resultSlot;
    return get_reply(*handle, length, context, nullptr);
}

int get_reply(SlpHandle& handle, std::size_t length, ReplyContext& context, const SearchCancel* cancel) {
    if (length >= kSendBufferSize) {
        TheLog().Write(LogKind::Err, "get_reply: Request overflowed MTU", SlpErrorName(SLP_BUFFER_OVERFLOW));
        return SLP_BUFFER_OVERFLOW;
    }
    handle.sendBuffer[5] = 0x20;  // request multicast
    return get_converge_result(handle, length, context, cancel);
}

int get_converge_result(SlpHandle& handle, std::size_t length, ReplyContext& context, const SearchCancel* cancel) {
    platform::Clock& clock = *handle.environment->clock;
    Transport& transport = *handle.transport;
    const std::uint64_t total = handle.environment->exchangeMs;
    const std::uint64_t slotLength = std::max<std::uint64_t>(total / 3, 1);
    const std::uint64_t start = clock.NowMs();
    const bool isSearch = context.kind == RequestKind::Search;
    const std::stop_token stop = cancel != nullptr ? cancel->stop : std::stop_token();

    std::string responders;   // the PR list of this exchange
    std::string lastWritten;  // the PR list now in the request
    std::uint64_t sendings = 0;
    int result = SLP_OK;
    bool byTime = false;

    for (;;) {
        if (isSearch && cancel != nullptr &&
            ((cancel->cancelled && cancel->cancelled()) || stop.stop_requested())) {
            TheLog().Write(LogKind::Debug, "get_converged_result: SLP search canceled!\n");
            result = SLP_OK;
            break;
        }
        const std::uint64_t elapsed = clock.NowMs() - start;
        if (elapsed >= total) {
            TheLog().Write(LogKind::Debug, "get_converged_result: no time remaining!\n");
            byTime = true;
            break;
        }
        // A slot begins at its boundary: a wake-up at exactly 5000 ms is
        // the start of the second slot and sends the second request.
        const std::uint64_t slot = elapsed / slotLength;
        const std::uint64_t slotEnd = (slot + 1) * slotLength;
        if (slotEnd > total) {
            TheLog().Write(LogKind::Debug, "         max < sum.\n");
        } else {
            TheLog().Write(LogKind::Debug, "         use tillnext\n");
        }
        const std::uint64_t waitUntil = std::min(slotEnd, total);

        if (sendings < slot + 1) {
            if (!responders.empty() && !SameResponderList(responders, lastWritten)) {
                if (recalc_sendBuf(handle.sendBuffer, length, responders, kSendBufferSize) == SLP_OK) {
                    lastWritten = responders;
                }
            }
            std::string error;
            if (!transport.Send(std::span<const std::uint8_t>(handle.sendBuffer.data(), length), error)) {
                TheLog().Write(LogKind::Err, "get_converge_result: multicast sendto", error);
                result = SLP_NETWORK_ERROR;
                break;
            }
            ++sendings;
        }

        const std::uint64_t now = clock.NowMs() - start;
        const auto wait = std::chrono::milliseconds(waitUntil > now ? waitUntil - now : 0);
        std::string error;
        const Transport::Wait waited = transport.WaitReadable(wait, stop, error);
        if (waited == Transport::Wait::Failed) {
            TheLog().Write(LogKind::Err, "get_converge_result: select", error);
            result = SLP_NETWORK_ERROR;
            break;
        }
        if (waited == Transport::Wait::TimedOut || waited == Transport::Wait::Stopped) {
            if (clock.NowMs() - start >= total) {
                TheLog().Write(LogKind::Debug, "get_converge_result: ran out of time");
                byTime = true;
                break;
            }
            continue;
        }

        std::size_t received = 0;
        std::string sender;
        if (!transport.Receive(handle.receiveBuffer, received, sender, error)) {
            TheLog().Write(LogKind::Drop, "get_converge_result: recvfrom failed", error);
            continue;
        }
        if (received < kMinimumReply) {
            TheLog().Write(LogKind::Drop, "get_converge_result: recvd something, smaller than a SLPv2 msg");
            continue;
        }
        context.request = std::span<const std::uint8_t>(handle.sendBuffer.data(), length);
        bool lastOne = false;
        const int read =
            process_reply(context, std::span<const std::uint8_t>(handle.receiveBuffer.data(), received), lastOne);
        if (lastOne) {
            TheLog().Write(LogKind::Debug, "get_converged_result: last one received!\n");
            result = read;
            break;
        }
        if (read == SLP_OK) {
            TheLog().Write(LogKind::Debug, "get_converged_result: received reply, updating PR list!\n");
            if (!ListContains(responders, sender)) {
                if (!responders.empty()) responders += ',';
                responders += sender;
            }
        }
    }

    if (byTime) {
        context.request = std::span<const std::uint8_t>(handle.sendBuffer.data(), length);
        bool lastOne = true;
        result = process_reply(context, {}, lastOne);
    }
    TheLog().Write(LogKind::Debug, "trace: no time left\n");
    return result;
}

}  // namespace tavrin
