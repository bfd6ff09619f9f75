#include "engine/SNMPClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <utility>

#include "engine/HostResolver.h"
#include "support/LanguageString.h"
#include "support/RegistryHelper.h"

namespace {

// Object identifiers below the two OID bases (see SNMPPacket).
constexpr std::string_view kHrDeviceStatus = "2.1.5";       // hrDeviceStatus.<device>
constexpr std::string_view kHrPrinterStatus = "5.1.1";      // hrPrinterStatus.<device>
constexpr std::string_view kHrPrinterErrorState = "5.1.2";  // hrPrinterDetectedErrorState.<device>
constexpr std::string_view kPortList = "3.2";               // .601 to .608: the TCP ports
constexpr int kFirstPortListEntry = 601;
constexpr int kPortListEntries = 8;
constexpr std::string_view kDeviceIndexColumn = "3.7.2.1.2";  // .<position>
constexpr std::string_view kMakerTable = "1.1";
constexpr std::string_view kPortTable = "1.1.2.1";  // .<column>.<index>

constexpr const char* kCommunityValue = "SNMP Community";

std::atomic<std::uint16_t> g_defaultAgentPort{0};
std::atomic<int> g_pollStepMs{0};

int PollStepMs() {
    const int step = g_pollStepMs.load();
    return step > 0 ? step : SNMPClient::kPollStepMs;
}

}  // namespace

SNMPClient::SNMPClient(std::string community, std::uint16_t agentPort)
    : m_community(std::move(community)), m_agentPort(agentPort) {}

SNMPClient::~SNMPClient() = default;

std::uint16_t SNMPClient::DefaultAgentPort() {
    const std::uint16_t port = g_defaultAgentPort.load();
    return port != 0 ? port : kAgentPort;
}

void SNMPClient::SetDefaultAgentPortForTesting(std::uint16_t port) { g_defaultAgentPort.store(port); }

void SNMPClient::SetPollStepForTesting(int milliseconds) { g_pollStepMs.store(milliseconds); }

std::string SNMPClient::ConfiguredCommunity() {
    std::string community;
    if (!RegistryHelper::ReadString("", kCommunityValue, community, HKEY_LOCAL_MACHINE, UseRoot::Yes) || community.empty() ||
        community.size() > SNMPPacket::kMaxCommunityLength) {
        return std::string(kDefaultCommunity);
    }
    return community;
}

bool SNMPClient::Exchange(std::string_view host, SNMPPacket& packet, std::vector<std::uint8_t>& reply) {
    std::array<std::uint8_t, kMessageSize> message{};
    if (!packet.Serialize(message)) return false;
    const auto messageBytes = std::span<const std::uint8_t>(message.data(), static_cast<std::size_t>(packet.GetLength()));

    std::string address;
    if (HostResolver::IsDottedQuad(host)) {
        address = host;
    } else if (auto resolved = HostResolver::Current().AddressOf(host)) {
        address = std::move(*resolved);
    } else {
        return false;
    }

    std::lock_guard lock(m_mutex);
    SNMPSocket socket;
    if (!socket.Open(address, m_agentPort)) return false;
    // The previous query's socket closes only now, after this one was given
    // a port of its own: a late reply to the previous query cannot reach it.
    m_socket = std::move(socket);

    std::array<std::uint8_t, kMessageSize> buffer{};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::size_t received = 0;
        if (SendAndReceive(m_socket, messageBytes, buffer, received)) {
            reply.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received));
            return true;
        }
    }
    return false;
}

bool SNMPClient::SendAndReceive(SNMPSocket& socket, std::span<const std::uint8_t> message,
                                std::span<std::uint8_t> reply, std::size_t& received) {
    using Clock = std::chrono::steady_clock;
    if (socket.Send(message) < 1) return false;
    // The polls keep their schedule (r x 10 ms after the r-th check) but a
    // datagram ends the wait at once instead of after a blind sleep.
    const int step = PollStepMs();
    for (int poll = 1; poll <= kPolls; ++poll) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(poll * step);
        while (true) {
            switch (socket.Receive(reply, received)) {
                case SNMPSocket::ReceiveResult::Data:
                    return true;
                case SNMPSocket::ReceiveResult::Failed:
                    return false;
                case SNMPSocket::ReceiveResult::Empty:
                case SNMPSocket::ReceiveResult::WouldBlock:
                    break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            socket.WaitReadable(static_cast<int>(left));
        }
    }
    return false;
}

int SNMPClient::Query(std::string_view host, SNMPPacket& packet) {
    std::vector<std::uint8_t> reply;
    if (!Exchange(host, packet, reply)) return -1;
    return packet.ParseResponse(reply);
}

std::string SNMPClient::GetPrinterStatus(std::string_view host, int deviceIndex, int& level) {
    return LanguageString(GetPrinterStatusId(host, deviceIndex, level));
}

UINT SNMPClient::GetPrinterStatusId(std::string_view host, int deviceIndex, int& level) {
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, m_community);
    if (!packet.AddVarBind(kHrDeviceStatus, deviceIndex, false, false) ||
        !packet.AddVarBind(kHrPrinterStatus, deviceIndex, true, false) ||
        !packet.AddVarBind(kHrPrinterErrorState, deviceIndex, true, false)) {
        return kTextNoAnswer;
    }
    const int parsed = Query(host, packet);
    if (parsed < 0) return kTextNoAnswer;
    if (parsed != SNMPPacket::kParsed) return kTextUnavailable;
    const auto& bindings = packet.Bindings();
    if (bindings.size() != 3 || bindings[0].type != VarBind::kInteger || bindings[1].type != VarBind::kInteger ||
        bindings[2].type != VarBind::kOctetString) {
        return kTextNoAnswer;
    }
    const std::string& errorState = bindings[2].textValue;
    const int errorByte = errorState.empty() ? 0 : static_cast<std::int8_t>(errorState[0]);
    return StatusTextId(bindings[0].intValue, bindings[1].intValue, errorByte, level);
}

bool SNMPClient::FindPortByNumber(std::string_view host, int portNumber, int& position) {
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, m_community);
    for (int i = 0; i < kPortListEntries; ++i) {
        if (!packet.AddVarBind(kPortList, kFirstPortListEntry + i, i > 0, false)) return false;
    }
    if (Query(host, packet) != SNMPPacket::kParsed) return false;
    const auto& bindings = packet.Bindings();
    const auto found = std::find_if(bindings.begin(), bindings.end(), [portNumber](const VarBind& bind) {
        return bind.type == VarBind::kInteger && bind.intValue == portNumber;
    });
    if (found == bindings.end()) return false;
    position = 1 + static_cast<int>(found - bindings.begin());
    return true;
}

bool SNMPClient::GetDeviceIndex(std::string_view host, int position, int& deviceIndex) {
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, m_community);
    if (!packet.AddVarBind(kDeviceIndexColumn, position, false, false)) return false;
    const int parsed = Query(host, packet);
    if (parsed < 0) return false;
    const auto& bindings = packet.Bindings();
    // Only a positive INTEGER is a device index; anything else (an agent
    // error, a NULL or text value) falls back to the maker's table.
    if (parsed == SNMPPacket::kParsed && !bindings.empty() && bindings[0].type == VarBind::kInteger &&
        bindings[0].intValue > 0) {
        deviceIndex = bindings[0].intValue;
        return true;
    }
    int first = 0;
    if (GetFirstValue(host, first) && first == 1) {
        deviceIndex = 1;
        return true;
    }
    return false;
}

bool SNMPClient::GetFirstValue(std::string_view host, int& value) {
    value = 0;
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, m_community);
    if (!packet.EncodeVarBind(kMakerTable, false)) return false;
    if (Query(host, packet) != SNMPPacket::kParsed || packet.Bindings().empty()) return false;
    value = packet.Bindings()[0].intValue;
    return true;
}

int SNMPClient::GetTableValue(std::string_view host, std::string_view index, std::string_view column) {
    SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetRequest, m_community);
    std::string oid(kPortTable);
    oid.append(".").append(column).append(".").append(index);
    if (!packet.EncodeVarBind(oid, false)) return 0;
    if (Query(host, packet) != SNMPPacket::kParsed || packet.Bindings().empty()) return 0;
    return packet.Bindings()[0].intValue;
}

UINT SNMPClient::StatusTextId(int deviceStatus, int printerStatus, int errorByte, int& level) {
    switch (deviceStatus) {
        case 2:  // running
        case 4:  // testing
            level = 1;
            break;
        case 3:  // warning
            level = 2;
            break;
        case 5:  // down
            level = 3;
            break;
        default:  // unknown
            level = 0;
            break;
    }
    UINT text;
    switch (printerStatus) {
        case 3: text = kTextIdle; break;
        case 4: text = kTextPrinting; break;
        case 5: text = kTextWarmup; break;
        default: text = kTextOther; break;
    }
    // Only a single error bit of the first octet counts; combinations and
    // the top bit (lowPaper, negative as a signed byte) change nothing.
    switch (errorByte) {
        case 1: text = kTextServiceRequested; level = std::max(level, 2); break;
        case 2: text = kTextOffline; level = 2; break;
        case 4: text = kTextJammed; level = std::max(level, 3); break;
        case 8: text = kTextDoorOpen; level = std::max(level, 3); break;
        case 16: text = kTextNoToner; level = std::max(level, 3); break;
        case 32: text = kTextLowToner; level = std::max(level, 2); break;
        case 64: text = kTextNoPaper; level = std::max(level, 3); break;
        default: break;
    }
    return text;
}

std::string SNMPClient::StatusText(int deviceStatus, int printerStatus, int errorByte, int& level) {
    return LanguageString(StatusTextId(deviceStatus, printerStatus, errorByte, level));
}

std::uint16_t SNMPClient::LastLocalPort() {
    std::lock_guard lock(m_mutex);
    return m_socket.LocalPort();
}
