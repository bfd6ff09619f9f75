// The main-road program end to end (as root, in namespaces it makes), its
// clean-up when stopped half-way, and the test-page check it relies on.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/testing/BuildTree.h"
#include "tools/demo/MainRoad.h"
#include "tools/demo/TestPageCheck.h"
#include "tools/netns/ChildProcess.h"

namespace mainroad {
namespace {

using namespace std::chrono_literals;

// The padding counts: CheckTestPage looks for the text before a token exactly as it stands here,
// so the sample page below must have the same spaces after each label.
const std::vector<std::string> kTemplates = {
    "This page was printed by /Program Name/.",
    "Printer:       /printer/",
    "Port:          /port/",
    "Location:      /location/",
};

TEST(TestPageCheck, NamesEveryPlaceholderLeftOrFilledWithNothing) {
    // After "/machine/" the next two slashes enclose "2 or ", which its digit rules out. The
    // second of them is then tried as an opener and encloses "x1", ruled out the same way; the
    // last slash has no partner, which ends the search.
    EXPECT_EQ(Placeholders("a /time/ and /machine/, not 1/2 or /x1/"), (std::vector<std::string>{"/time/", "/machine/"}));
    EXPECT_EQ(Placeholders("printed by /Program Name/."), (std::vector<std::string>{"/Program Name/"}));

    struct Case {
        const char* name;
        std::string page;
        std::vector<std::string> unfilled;
    };
    const std::string good =
        "This page was printed by VELK Quillon.\r\nPrinter:       Laser 5\r\nPort:          10.77.1.1_9900\r\n"
        "Location:      Front desk\r\n\f";
    // Each row but the last changes one thing in the good page at most. With "Front desk" gone,
    // "\r" follows the label's padding at once; with the port line gone, or the page empty, the
    // label itself is not found. Only the "/printer/" row still has its token on the page.
    const Case cases[] = {
        {"all filled", good, {}},
        {"one left as it was", std::regex_replace(good, std::regex("Laser 5"), "/printer/"), {"/printer/"}},
        {"one filled with nothing", std::regex_replace(good, std::regex("Front desk"), ""), {"/location/"}},
        {"a line missing", std::regex_replace(good, std::regex("Port: +10.77.1.1_9900\r\n"), ""), {"/port/"}},
        {"an empty page", "", {"/Program Name/", "/printer/", "/port/", "/location/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageCheck check = CheckTestPage(kTemplates, c.page);
        // The count comes from the templates and not the page, so it is 4 even for the empty page.
        EXPECT_EQ(check.placeholders, 4u);
        // The comparison includes the order, which is that of the templates.
        EXPECT_EQ(check.unfilled, c.unfilled);
    }
}

// Splits at "\n" and drops it, so "a\nb\n" gives two lines with no empty one after them. A last
// line without "\n" is kept.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The namespaces the road named in its network line.
std::vector<std::string> Namespaces(const std::string& output) {
    // Gives the simulator's name first, then the client's, or an empty list when the line is
    // absent; callers that need both must check the size.
    std::smatch match;
    static const std::regex network("main-road: network: namespaces (\\S+) \\(simulator[^)]*\\) and (\\S+) \\(client");
    if (!std::regex_search(output, match, network)) return {};
    return {match[1], match[2]};
}

// Gives an empty string when the output has no such line. The comma in the pattern ends the path,
// so the text after it is not taken in.
std::string RootOf(const std::string& output) {
    std::smatch match;
    static const std::regex root("main-road: machine root: (/tmp/quillon-main-road-[A-Za-z0-9]+),");
    return std::regex_search(output, match, root) ? std::string(match[1]) : std::string();
}

// Run as root (as CI runs the tests), the program is started as the
// unprivileged user "nobody"; skipped only when that user cannot reach it.
TEST(MainRoad, WithoutRootSaysItNeedsRootAndExitsWithItsOwnCode) {
    const std::string program = platform::testing::BuildProgram("quillon-main-road").string();
    std::vector<std::string> command;
    if (::geteuid() == 0) {
        // Changing the group does not drop root's supplementary groups, hence --clear-groups.
        // setpriv replaces itself with the program, so the exit code checked below is the
        // program's own.
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        std::vector<std::string> probe = command;
        probe.insert(probe.end(), {"/usr/bin/test", "-x", program});
        std::string why;
        if (netns::RunProgram(probe, 30s, &why) != 0) {
            GTEST_SKIP() << "the unprivileged user cannot run " << program << " (a private build folder?) " << why;
        }
    }
    command.push_back(program);
    std::string output;
    const auto code = netns::RunProgram(command, 30s, &output);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, kExitNeedsRoot);
    EXPECT_NE(output.find("main-road: this road needs root"), std::string::npos) << output;
}

// Walks the output once with a cursor that only moves forward, so the expected lines must come in
// this order, while other lines may stand between them.
TEST(MainRoad, FindsInstallsAndPrintsTheTestPageSayingEachStep) {
    if (::geteuid() != 0) GTEST_SKIP() << "the road makes network namespaces: needs root";
    std::string output;
    const auto code = netns::RunProgram({platform::testing::BuildProgram("quillon-main-road").string()}, 240s, &output);
    ASSERT_TRUE(code) << "did not end in time:\n" << output;
    ASSERT_EQ(*code, kExitDone) << output;

    // Each step's line, in order.
    const char* const expected[] = {
        R"x(main-road: machine root: /tmp/quillon-main-road-\w+, private to this run: .*)x",
        R"x(main-road: network: namespaces \S+ \(simulator, 10\.77\.0\.1\) and \S+ \(client, 10\.77\.0\.2\) .*)x",
        R"x(main-road: simulator: printserver-sim \(modules slp, snmp, raw\) plays 2 print servers .*: )x"
        R"x(0080A3000001 "Front office" at 10\.77\.1\.1 \(ports 9900 9901 9902\), 0080A3000002 "Lab" .*)x",
        R"x(main-road: spooler: spoolerd \(pid \d+\) runs in the client namespace on /tmp/quillon-main-road-\w+/run/spooler\.sock, )x"
        R"x(with the port monitor "VELK Port" \(\S+/velkmon\.so\) and the driver "Velk RAW Driver")x",
        R"x(main-road: search: Fenmark found 10\.77\.1\.[12]_(LPT1|COM1|LPT2): "Laser 5" by ACME at 10\.77\.1\.[12]:990[012], )x"
        R"x(print server "(Front office|Lab)" \(0080A300000[12]\), location ".+")x",
        R"x(main-road: search: 5 printer ports found in \d+ ms)x",
        R"x(main-road: install: printer "Laser 5" installed from 10\.77\.1\.[12]_\w+ by AvailablePrinter::InstallPrinter )x"
        R"x(\(result '\.'\): the port hand-off under "AddPortMutex" made the port monitor's port ".+", RAW \(TCP/IP\) to )x"
        R"x(\S+ port 990[012], serial number 0080A300000[12])x",
        R"x(main-road: test page: MyPrinter printed its test page \(\d+ characters of text\) to "Laser 5" through spoolerd and the port monitor)x",
        R"x(main-road: test page: printserver-sim received it: raw job 0080A300000[12] port=990[012] bytes=(\d+) file=/tmp/quillon-main-road-\w+/tmp/raw-jobs/raw-\S+\.bin)x",
        R"x(main-road: test page: the received file has (\d+) bytes, names printer "Laser 5" on port "[^"]+", and every placeholder of the test page was filled \((\d+) of \2\))x",
        R"x(main-road: clean-up: spoolerd stopped \(exit 0\), printserver-sim stopped and the namespaces removed, machine root removed)x",
        R"x(main-road: done: .*)x",
    };
    const auto lines = Lines(output);
    std::size_t at = 0;
    std::string jobBytes;
    std::size_t found = 0;
    for (const char* pattern : expected) {
        SCOPED_TRACE(pattern);
        // regex_match has to cover the whole line, which is why patterns with a free ending close
        // with ".*".
        const std::regex wanted(pattern);
        // The sub-matches point into lines[at], which stays unchanged while they are read.
        std::smatch match;
        while (at < lines.size() && !std::regex_match(lines[at], match, wanted)) ++at;
        // Reaching the end means that the line is absent or came before one that was already
        // matched.
        ASSERT_LT(at, lines.size()) << output;
        // The first group of this pattern is the byte count the simulator reported; it is kept
        // until the later line about the received file.
        if (std::string(pattern).find("raw job") != std::string::npos) jobBytes = match[1];
        if (std::string(pattern).find("the received file has") != std::string::npos) {
            EXPECT_EQ(match[1], jobBytes) << "the file is the job the simulator counted";
            // The pattern's \2 already demands equal counts, as in "12 of 12". This lower bound
            // keeps "0 of 0" from passing when no placeholders were read at all.
            EXPECT_GE(std::stoi(match[2]), 10) << "the English page's placeholders";
        }
        // The cursor still stands on the first match, so the inner loop counts that line too. It
        // counts an unbroken run: another line in between would end it and make the total too
        // small.
        if (std::string(pattern).find("Fenmark found") != std::string::npos) {
            // Every found port has a line of its own.
            while (at < lines.size() && std::regex_match(lines[at], wanted)) {
                ++found;
                ++at;
            }
            // The cursor is already on the first line after the run, normally the "5 printer ports
            // found" line. The increment below would step over it, and its pattern would then
            // fail.
            continue;
        }
        ++at;
    }
    // Must agree with the 5 in the search's summary line, which the patterns check separately.
    EXPECT_EQ(found, 5u) << output;
    // The scan passes over lines it does not expect, so a failure message among them would go
    // unnoticed without this.
    EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
    // Nothing is left behind.
    EXPECT_FALSE(std::filesystem::exists(RootOf(output))) << RootOf(output);
    const auto names = Namespaces(output);
    // Without both names the loop below would check too little, or nothing, and still pass.
    ASSERT_EQ(names.size(), 2u) << output;
    for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

TEST(MainRoad, StoppedHalfWayItCleansUpEverything) {
    if (::geteuid() != 0) GTEST_SKIP() << "the road makes network namespaces: needs root";
    auto road = netns::ChildProcess::Start({platform::testing::BuildProgram("quillon-main-road").string()});
    ASSERT_TRUE(road);
    // Steps run in order, so by this line the machine root, the namespaces, the simulator and
    // spoolerd exist, and the clean-up has something of each to remove. The search and later steps
    // are still to come.
    ASSERT_TRUE(road->WaitForOutput("main-road: spooler: ", 60s)) << road->Output();
    // The program's handler only sets a flag, which the road polls, so the time allowed must cover
    // the step or wait in progress as well as the clean-up.
    const auto code = road->Signal(SIGTERM, 120s);
    ASSERT_TRUE(code) << road->Output();
    const std::string output = road->Output();
    // It is 130 for SIGTERM too, since the handler does not record which signal came. It also
    // shows that the program returned by itself and was not killed by the signal's default action.
    EXPECT_EQ(*code, kExitInterrupted) << output;
    EXPECT_NE(output.find("main-road: stop: interrupted, cleaning up"), std::string::npos) << output;
    EXPECT_NE(output.find("main-road: clean-up: spoolerd stopped (exit 0), printserver-sim stopped and the namespaces "
                          "removed, machine root removed"),
              std::string::npos)
        << output;
    // Shows that the stop really cut the road short and did not arrive after it had finished.
    EXPECT_EQ(output.find("main-road: done"), std::string::npos) << output;
    const std::string root = RootOf(output);
    // An empty path does not exist, so without this the next check would pass even if the root's
    // line had not been found.
    ASSERT_FALSE(root.empty()) << output;
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
    for (const auto& name : Namespaces(output)) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

}  // namespace
}  // namespace mainroad
