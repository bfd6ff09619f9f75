/*
 * Checks how ComputerSearch finds installed printer drivers, using a spooler engine that runs
 * inside the test process. The fixture starts the engine and binds it before a test body runs, so
 * the searches and the tests' own spooler calls see the same driver list, and it unbinds the
 * engine before shutting it down. A typical test installs some driver names, runs SelectDriver or
 * LocateDriver, and compares the answer, the name array and the log. Near the end, two forwarding
 * services sit in front of the engine, so that the list can change between the two enumeration
 * calls of one search.
 */
#include "engine/driver/ComputerSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/spooler/SpoolerEngine.h"
#include "platform/spooler/SpoolerService.h"
#include "platform/spooler/WinSpool.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "support/tests/SuiteFixture.h"

namespace {

using namespace platform::spooler;
namespace spoolertest = platform::spooler::testing;

using Names = std::vector<std::string>;

// The suite's machine root (for its log) with a spooler engine of this
// process, with no driver installed.
class ComputerSearchTest : public support::testing::SuiteTest {
protected:
    ComputerSearchTest() { m_options.installBundles = false; }
    void SetUp() override {
        SuiteTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here. The engine pointer then stays null, which TearDown allows for.
        if (HasFatalFailure()) return;
        m_engine = std::make_unique<SpoolerEngine>();
        ASSERT_EQ(m_engine->Start(), ERROR_SUCCESS);
        BindSpooler(m_engine.get());
    }
    // Unbinding comes first, so that no spooler call can reach an engine that is shutting down or
    // already destroyed.
    void TearDown() override {
        BindSpooler(nullptr);
        if (m_engine) {
            EXPECT_TRUE(m_engine->Shutdown());
        }
        m_engine.reset();
        SuiteTest::TearDown();
        platform::ShutdownRegistry();
    }

    static void Install(const Names& drivers) {
        for (const std::string& driver : drivers) spoolertest::InstallTestDriver(driver);
    }
    // The installed drivers in the spooler's order.
    static Names SpoolerOrder() {
        // The first call passes no buffer and serves only to learn the size, so its result is
        // ignored and the second call decides. A failure there gives an empty list.
        DWORD needed = 0;
        DWORD returned = 0;
        (void)EnumPrinterDrivers(nullptr, nullptr, 1, nullptr, 0, &needed, &returned);
        // The extra byte keeps the vector non-empty when nothing is needed, so data() is a usable
        // pointer. The size passed on is still the exact one.
        std::vector<BYTE> buffer(needed + 1);
        Names names;
        if (!EnumPrinterDrivers(nullptr, nullptr, 1, buffer.data(), needed, &needed, &returned)) return names;
        const auto* records = reinterpret_cast<const DRIVER_INFO_1*>(buffer.data());
        // pName points into the buffer, which dies with this function, so each name is copied into
        // a string.
        for (DWORD i = 0; i < returned; ++i) names.emplace_back(records[i].pName);
        return names;
    }

    std::unique_ptr<SpoolerEngine> m_engine;
    ComputerSearch m_search;
};

// Two of the four drivers match exactly, under "AB" and under "Alpha-Beta"; the "Series XL" name
// is longer and does not. The expected one is read from the spooler's order, so the test assumes
// no particular sorting.
TEST_F(ComputerSearchTest, ExactStopsAtTheFirstMatchInTheSpoolersOrder) {
    Install({"Zeta Jet 1", "AB Writer 40", "Alpha-Beta Writer 40", "AB Writer 40 Series XL"});
    const Names order = SpoolerOrder();
    ASSERT_EQ(order.size(), 4u);
    std::string first;
    for (const std::string& driver : order) {
        if (driver == "AB Writer 40" || driver == "Alpha-Beta Writer 40") {
            first = driver;
            break;
        }
    }

    // The entry put in beforehand shows that a search appends to the array and does not clear it.
    Names names{"From another search"};
    EXPECT_TRUE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact));
    EXPECT_EQ(names, (Names{"From another search", first}));
    EXPECT_EQ(LogEntries(), Names{});
}

// A match that is in the array already still answers true. The duplicate check is case-sensitive,
// so "ab writer 40" does not keep "AB Writer 40" out.
TEST_F(ComputerSearchTest, ExactAppendsNoDuplicateButComparesCase) {
    Install({"AB Writer 40"});
    Names names{"AB Writer 40"};
    EXPECT_TRUE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact));
    EXPECT_EQ(names, Names{"AB Writer 40"});

    names = {"ab writer 40"};
    EXPECT_TRUE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact));
    EXPECT_EQ(names, (Names{"ab writer 40", "AB Writer 40"}));
}

// Finding nothing is an ordinary answer: false, with no line in the log.
TEST_F(ComputerSearchTest, ExactWithoutMatchLeavesTheArray) {
    Install({"Zeta Jet 1", "AB Writer 40 Series XL"});
    Names names{"kept"};
    EXPECT_FALSE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact));
    EXPECT_EQ(names, Names{"kept"});
    EXPECT_EQ(LogEntries(), Names{});
}

// With Similar the result is false even when names were added, so a caller has to look at the
// array. "Zeta Writer 40" fails on the manufacturer and "AB Jet 7" on the model; the other three
// match.
TEST_F(ComputerSearchTest, SimilarAppendsEveryMatchAndAnswersFalse) {
    Install({"AB Writer 40 Series XL", "Zeta Writer 40", "AB Writer 40", "Alpha-Beta Writer 40 PS", "AB Jet 7"});
    Names expected{"AB Writer 40"};  // there already: not appended again
    for (const std::string& driver : SpoolerOrder()) {
        if (driver != "Zeta Writer 40" && driver != "AB Jet 7" && driver != "AB Writer 40") expected.push_back(driver);
    }
    Names names{"AB Writer 40"};
    EXPECT_FALSE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Similar));
    EXPECT_EQ(names, expected);
    // One name was there and two are added. The fixed number also catches an empty SpoolerOrder,
    // from which the expected list would be too short.
    EXPECT_EQ(names.size(), 3u);
}

// An empty driver list counts as a failure of the sizing call, although the logged error code is
// 0. LocateDriver logs under SelectDriver's name, hence two equal lines.
TEST_F(ComputerSearchTest, NoDriverInstalledIsTheFirstCallsFailure) {
    Names names{"kept"};
    EXPECT_FALSE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Similar));
    EXPECT_FALSE(m_search.LocateDriver("AB Writer 40"));
    EXPECT_EQ(names, Names{"kept"});
    EXPECT_EQ(LogEntries(), (Names{"ComputerSearch::SelectDriver - First EnumPrinterDrivers failed\t0",
                                   "ComputerSearch::SelectDriver - First EnumPrinterDrivers failed\t0"}));
}

TEST_F(ComputerSearchTest, NoSpoolerIsAFailure) {
    Install({"AB Writer 40"});
    // The daemon's client then finds no socket in this machine root.
    BindSpooler(nullptr);
    Names names{"kept"};
    EXPECT_FALSE(m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact));
    EXPECT_FALSE(m_search.LocateDriver("AB Writer 40"));
    EXPECT_EQ(names, Names{"kept"});
    const std::string line =
        "ComputerSearch::SelectDriver - First EnumPrinterDrivers failed\t" + std::to_string(RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(LogEntries(), (Names{line, line}));
}

// Hands every call to the engine, but lets another client install a
// driver between the sizing call and the call with the buffer.
class ForwardingSpooler : public SpoolerService {
public:
    // Only a reference is kept, so the inner service must outlive this object.
    explicit ForwardingSpooler(SpoolerService& inner) : m_inner(inner) {}
// Expanded once for each operation in the list, this makes one override that passes its arguments
// and result through unchanged.
#define QUILLON_FORWARD(name, in, out)                                        \
    DWORD name(const Caller& caller, const in& input, out& output) override { \
        return m_inner.name(caller, input, output);                           \
    }
    QUILLON_SPOOLER_OPERATIONS(QUILLON_FORWARD)
#undef QUILLON_FORWARD
protected:
    SpoolerService& m_inner;
};

class GrowingSpooler final : public ForwardingSpooler {
public:
    using ForwardingSpooler::ForwardingSpooler;
    DWORD EnumPrinterDrivers(const Caller& caller, const EnvironmentIn& input, DriversOut& output) override {
        // fetch_add gives the count before the increment: 0 for the sizing call, 1 for the call
        // with the buffer. The driver is therefore installed once, just before the second call is
        // answered.
        if (m_calls.fetch_add(1) == 1) {
            AddPrinterDriverIn added;
            added.level = 3;
            added.driver.version = 3;
            // The added name makes the list longer than the size reported by the first call, so
            // the buffer no longer suffices.
            added.driver.name = "A driver with a long name, installed meanwhile";
            added.driver.driverPath = "testdrv.so";
            added.driver.dataFile = "testdrv.dat";
            added.driver.configFile = "testui.so";
            EmptyOut none;
            m_added = m_inner.AddPrinterDriver(caller, added, none);
        }
        return m_inner.EnumPrinterDrivers(caller, input, output);
    }
    // Starts as a value other than success, so the test can tell an installation that never ran
    // from one that worked.
    DWORD m_added = ERROR_SUCCESS + 1;

private:
    std::atomic<int> m_calls{0};
};

TEST_F(ComputerSearchTest, ListGrowingBetweenTheCallsIsTheSecondCallsFailure) {
    Install({"AB Writer 40"});
    GrowingSpooler spooler(*m_engine);
    BindSpooler(&spooler);
    Names names{"kept"};
    const bool found = m_search.SelectDriver(names, "Writer 40", "Alpha-Beta", DriverMatch::Exact);
    // The engine is bound again before the assertion, since a fatal failure returns at once and
    // would leave a destroyed local object bound.
    BindSpooler(m_engine.get());
    ASSERT_EQ(spooler.m_added, ERROR_SUCCESS);
    EXPECT_FALSE(found);
    EXPECT_EQ(names, Names{"kept"});
    EXPECT_EQ(LogEntries(), Names{"ComputerSearch::SelectDriver - EnumPrinterDrivers failed\t" +
                                  std::to_string(ERROR_INSUFFICIENT_BUFFER)});
}

// The whole name is compared without regard to case, but blanks count: "abwriter40" finds
// "ABWriter40", while "AB Writer 40" does not.
TEST_F(ComputerSearchTest, LocateDriverComparesAsTheSpoolerDoes) {
    Install({"ABWriter40", "Zeta Jet 1"});
    const struct {
        const char* name;
        const char* driver;
        bool installed;
    } cases[] = {
        {"same name", "Zeta Jet 1", true},
        {"other case", "ZETA JET 1", true},
        {"other case, no blanks", "abwriter40", true},
        {"blanks the installed name lacks", "AB Writer 40", false},
        {"blanks removed", "ZetaJet1", false},
        {"part of a name", "Zeta Jet", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_search.LocateDriver(c.driver), c.installed);
    }
    // The spooler would not take the blank-spelt name for a printer either.
    spoolertest::InstallTestMonitor();
    // The port exists before the printer is added, which leaves the driver name as the part to be
    // refused. The error code below confirms that reason.
    const std::string port = spoolertest::HandOffPort("127.0.0.1", "9100");
    PRINTER_INFO_2 printer{};
    printer.pPrinterName = const_cast<char*>("Office");
    printer.pPortName = const_cast<char*>(port.c_str());
    printer.pDriverName = const_cast<char*>("AB Writer 40");
    printer.pPrintProcessor = const_cast<char*>("winprint");
    EXPECT_EQ(AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&printer)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);
}

}  // namespace
