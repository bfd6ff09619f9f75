#pragma once
// Asks a print server over SNMP version 1 which of its devices serves a
// printer port and what state that device is in (Host Resources MIB), and
// turns the answer into a status level 0-3 and a language text.
//
// Each query builds one SNMPPacket, sends it from a socket of its own that
// is connected to the agent, and waits for the answer with a bounded poll:
// at most two attempts of 360 ms each. Because the request id is always 0
// on the wire, a reply cannot be matched by its content; the fresh socket
// per query is what keeps a late or duplicated reply to an earlier query
// from being taken for the current answer, and the connection keeps out
// datagrams from anyone but the agent. The last query's socket stays open
// until the next query has its own port, so the next port always differs.
//
// Queries of one client are serialised (m_mutex); any thread may call.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SNMPPacket.h"
#include "engine/SNMPSocket.h"
#include "platform/win/Types.h"

class SNMPClient {
public:
    static constexpr std::uint16_t kAgentPort = 161;
    static constexpr std::size_t kMessageSize = 256;  // send buffer and reply limit
    static constexpr int kAttempts = 2;
    static constexpr int kPolls = 8;
    static constexpr int kPollStepMs = 10;  // poll r waits up to r x 10 ms
    // The community the maker's print servers answer to out of the box.
    static constexpr std::string_view kDefaultCommunity = "kurvel";

    // Language strings of the status texts.
    static constexpr UINT kTextNoAnswer = 210;
    static constexpr UINT kTextJammed = 211;
    static constexpr UINT kTextNoPaper = 212;
    static constexpr UINT kTextNoToner = 213;
    static constexpr UINT kTextDoorOpen = 214;
    static constexpr UINT kTextServiceRequested = 215;
    static constexpr UINT kTextUnavailable = 217;
    static constexpr UINT kTextOther = 218;
    static constexpr UINT kTextOffline = 219;
    static constexpr UINT kTextWarmup = 220;
    static constexpr UINT kTextLowToner = 222;
    static constexpr UINT kTextPrinting = 223;
    static constexpr UINT kTextIdle = 226;

    // `community` is sent with every request and required in every reply;
    // it is a secret of SNMPv1 and is never logged. `agentPort` is 161 but
    // for tests.
    explicit SNMPClient(std::string community, std::uint16_t agentPort = kAgentPort);
    virtual ~SNMPClient();
    SNMPClient(const SNMPClient&) = delete;
    SNMPClient& operator=(const SNMPClient&) = delete;

    // The agent port of clients that the printers create: kAgentPort, or
    // what a test set (0 restores kAgentPort). Any thread.
    static std::uint16_t DefaultAgentPort();
    static void SetDefaultAgentPortForTesting(std::uint16_t port);
    // Stretches the poll schedule (step in ms; 0 restores kPollStepMs), for
    // tests whose agents may answer slowly on a loaded machine.
    static void SetPollStepForTesting(int milliseconds);

    // The machine setting "SNMP Community" below the suite key, or
    // kDefaultCommunity when it is missing, empty or too long to send.
    static std::string ConfiguredCommunity();

    // Serializes `packet`, resolves `host` (dotted or a name) and runs up to
    // kAttempts datagram exchanges on a new socket. On success `reply` holds
    // the datagram received (at most kMessageSize bytes).
    [[nodiscard]] bool Exchange(std::string_view host, SNMPPacket& packet, std::vector<std::uint8_t>& reply);
    // One attempt on `socket`: send, then up to kPolls receive checks with
    // waits of r x kPollStepMs between them, each ended early by a datagram.
    // Empty datagrams are skipped; any socket error other than would-block
    // ends the attempt.
    [[nodiscard]] static bool SendAndReceive(SNMPSocket& socket, std::span<const std::uint8_t> message,
                                             std::span<std::uint8_t> reply, std::size_t& received);

    // The status text of device `deviceIndex`; `level` is set only when the
    // agent gave a well-formed answer.
    std::string GetPrinterStatus(std::string_view host, int deviceIndex, int& level);
    // The same, answering the language string id.
    UINT GetPrinterStatusId(std::string_view host, int deviceIndex, int& level);
    // The place (1-8) of `portNumber` in the print server's port list.
    [[nodiscard]] bool FindPortByNumber(std::string_view host, int portNumber, int& position);
    // The Host Resources device index of port position `position`.
    [[nodiscard]] bool GetDeviceIndex(std::string_view host, int position, int& deviceIndex);
    // The first value of the maker's table; `value` is 0 when it fails.
    [[nodiscard]] bool GetFirstValue(std::string_view host, int& value);
    // One integer of the maker's port table; 0 when it cannot be read.
    int GetTableValue(std::string_view host, std::string_view index, std::string_view column);

    // The text and level for hrDeviceStatus, hrPrinterStatus and the first
    // byte of hrPrinterDetectedErrorState (taken as a signed byte).
    static std::string StatusText(int deviceStatus, int printerStatus, int errorByte, int& level);
    // The same, answering the language string id.
    static UINT StatusTextId(int deviceStatus, int printerStatus, int errorByte, int& level);

    // The local port of the last query's socket (0 before the first): lets
    // tests see that each query had a port of its own.
    std::uint16_t LastLocalPort();

private:
    // Exchange and parse; the parse result, or -1 when nothing came back.
    int Query(std::string_view host, SNMPPacket& packet);

    const std::string m_community;
    const std::uint16_t m_agentPort;
    std::mutex m_mutex;   // serialises the queries of this client and guards m_socket
    SNMPSocket m_socket;  // the last query's socket, kept until the next one has its port
};
