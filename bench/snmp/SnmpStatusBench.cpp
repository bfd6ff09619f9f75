// Status queries of 100 printers (one SNMP client each, as every printer
// owns one) against a print server played by snmpsim, interleaved round by
// round with net-snmp's snmpget asking the same three objects of the same
// devices, and with a bare blocking datagram loop that shows what the agent
// itself allows. Prints "name: value" lines; the ratio of the medians to
// snmpget comes last.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/SNMPClient.h"
#include "tools/netns/ChildProcess.h"
#include "tools/snmp/Agents.h"
#include "tools/snmp/Ber.h"
#include "tools/snmp/PrintServerSnmp.h"

namespace {

constexpr int kPrinters = 100;
constexpr int kRounds = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string Oid(const char* column, int device) {
    return std::string("1.3.6.1.2.1.25.3.") + column + "." + std::to_string(device);
}

}  // namespace

int main() {
    snmppeer::PrintServerSnmp server;
    for (int device = 1; device <= kPrinters; ++device) {
        server.devices[device] = snmppeer::DeviceState{2 + device % 4, 3 + device % 3, {static_cast<std::uint8_t>(1 << (device % 8))}};
    }
    std::string error;
    auto agent = snmppeer::SnmpSimAgent::Start(server, "kurvel", error);
    if (!agent) {
        std::fprintf(stderr, "snmp bench: %s\n", error.c_str());
        return 1;
    }
    const std::string snmpget = snmppeer::FindProgram("snmpget");
    if (snmpget.empty()) {
        std::fprintf(stderr, "snmp bench: snmpget is not installed (Debian package snmp)\n");
        return 1;
    }
    const std::string target = agent->Address() + ":" + std::to_string(agent->Port());

    std::vector<std::unique_ptr<SNMPClient>> clients;
    for (int i = 0; i < kPrinters; ++i) clients.push_back(std::make_unique<SNMPClient>("kurvel", agent->Port()));

    std::vector<snmppeer::Bytes> bareRequests;
    for (int device = 1; device <= kPrinters; ++device) {
        bareRequests.push_back(snmppeer::Message(0, "kurvel", 0xA0, 0, 0, 0,
                                                 {{Oid("2.1.5", device), snmppeer::Null()},
                                                  {Oid("5.1.1", device), snmppeer::Null()},
                                                  {Oid("5.1.2", device), snmppeer::Null()}}));
    }

    std::vector<double> ours, theirs, bare;
    int oursFailed = 0, theirsFailed = 0, bareFailed = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int device = 1; device <= kPrinters; ++device) {
            int level = -1;
            const UINT text = clients[static_cast<std::size_t>(device - 1)]->GetPrinterStatusId(agent->Address(), device, level);
            if (text == SNMPClient::kTextNoAnswer || text == SNMPClient::kTextUnavailable) ++oursFailed;
        }
        ours.push_back(kPrinters / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        start = std::chrono::steady_clock::now();
        for (int device = 1; device <= kPrinters; ++device) {
            const auto code = netns::RunProgram({snmpget, "-v1", "-c", "kurvel", "-On", "-r", "0", "-t", "1", target,
                                                 Oid("2.1.5", device), Oid("5.1.1", device), Oid("5.1.2", device)},
                                                std::chrono::seconds(10));
            if (!code || *code != 0) ++theirsFailed;
        }
        theirs.push_back(kPrinters / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        start = std::chrono::steady_clock::now();
        for (const auto& request : bareRequests) {
            if (!snmppeer::ExchangeDatagram(agent->Address(), agent->Port(), request, std::chrono::seconds(2))) ++bareFailed;
        }
        bare.push_back(kPrinters / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    const double oursMedian = Median(ours), theirsMedian = Median(theirs);
    std::printf("printers: %d\n", kPrinters);
    std::printf("rounds: %d\n", kRounds);
    std::printf("engine_status_queries_per_second_median: %.1f\n", oursMedian);
    std::printf("engine_status_queries_per_second_min: %.1f\n", *std::min_element(ours.begin(), ours.end()));
    std::printf("engine_status_queries_per_second_max: %.1f\n", *std::max_element(ours.begin(), ours.end()));
    std::printf("engine_failed_queries: %d\n", oursFailed);
    std::printf("snmpget_status_queries_per_second_median: %.1f\n", theirsMedian);
    std::printf("snmpget_status_queries_per_second_min: %.1f\n", *std::min_element(theirs.begin(), theirs.end()));
    std::printf("snmpget_status_queries_per_second_max: %.1f\n", *std::max_element(theirs.begin(), theirs.end()));
    std::printf("snmpget_failed_queries: %d\n", theirsFailed);
    std::printf("bare_datagram_queries_per_second_median: %.1f\n", Median(bare));
    std::printf("bare_failed_queries: %d\n", bareFailed);
    std::printf("ratio_engine_to_bare_datagram: %.2f\n", oursMedian / Median(bare));
    std::printf("ratio_engine_to_snmpget: %.2f\n", oursMedian / theirsMedian);
    return oursFailed == 0 && theirsFailed == 0 && bareFailed == 0 ? 0 : 1;
}
