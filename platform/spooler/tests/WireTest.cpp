// The codec and framing of the daemon's protocol.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "platform/spooler/Wire.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/FileIo.h"

namespace platform::spooler {
namespace {

std::span<const BYTE> Bytes(const std::string& text) {
    return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

JobRecord SampleJob() {
    JobRecord job;
    job.jobId = 42;
    job.printerName = "Printer \xC3\xA9";
    job.document = std::string("with\0nul", 8);
    job.statusText = "";
    job.status = JOB_STATUS_PRINTING | JOB_STATUS_DELETING;
    job.submittedUnixMs = -5;
    job.size = 1ull << 40;
    return job;
}

TEST(SpoolerWire, RecordsSurviveTheRoundTrip) {
    JobsOut jobs;
    jobs.jobs = {SampleJob(), JobRecord{}};
    jobs.jobs[1].statusText.reset();
    const std::string bytes = Encode(jobs);
    JobsOut decoded;
    ASSERT_TRUE(Decode(Bytes(bytes), decoded));
    ASSERT_EQ(decoded.jobs.size(), 2u);
    EXPECT_EQ(decoded.jobs[0].printerName, jobs.jobs[0].printerName);
    EXPECT_EQ(decoded.jobs[0].document, jobs.jobs[0].document);
    EXPECT_EQ(decoded.jobs[0].statusText, std::optional<std::string>(""));
    EXPECT_FALSE(decoded.jobs[1].statusText.has_value());
    EXPECT_EQ(decoded.jobs[0].status, jobs.jobs[0].status);
    EXPECT_EQ(decoded.jobs[0].submittedUnixMs, -5);
    EXPECT_EQ(decoded.jobs[0].size, 1ull << 40);

    DriverOut driver;
    driver.driver.dependentFiles = {"a.dll", "", "b.hlp"};
    DriverOut driverBack;
    ASSERT_TRUE(Decode(Bytes(Encode(driver)), driverBack));
    EXPECT_EQ(driverBack.driver.dependentFiles, driver.driver.dependentFiles);
}

TEST(SpoolerWire, EveryTruncationAndAnyTrailingByteIsRefused) {
    PrinterOut printer;
    printer.printer.printerName = "P";
    printer.printer.devMode.assign(148, 7);
    const std::string bytes = Encode(printer);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        PrinterOut decoded;
        EXPECT_FALSE(Decode(Bytes(bytes.substr(0, size)), decoded)) << size;
    }
    PrinterOut decoded;
    EXPECT_FALSE(Decode(Bytes(bytes + "x"), decoded));
}

struct MalformedCase {
    const char* name;
    std::string bytes;
};

TEST(SpoolerWire, LiesInLengthsAndFlagsAreRefused) {
    const MalformedCase cases[] = {
        {"string longer than the input", std::string("\xFF\xFF\xFF\x7F", 4) + "abc"},
        {"vector count beyond the input", std::string("\x00\x00\x00\x40", 4)},
        {"bool other than 0 or 1", std::string("\x02", 1)},
    };
    {
        SCOPED_TRACE(cases[0].name);
        TextResult text;
        EXPECT_FALSE(Decode(Bytes(cases[0].bytes), text));
    }
    {
        SCOPED_TRACE(cases[1].name);
        JobsOut jobs;
        EXPECT_FALSE(Decode(Bytes(cases[1].bytes), jobs));
    }
    {
        SCOPED_TRACE(cases[2].name);
        bool flag = false;
        WireReader reader(Bytes(cases[2].bytes));
        reader(flag);
        EXPECT_TRUE(reader.Failed());
    }
}

TEST(SpoolerWire, FramesCrossASocketAndOversizedOnesAreRefused) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd left(pair[0]);
    UniqueFd right(pair[1]);
    const std::string big(3u << 20, 'x');
    std::thread sender([&] { EXPECT_EQ(SendFrame(left.Get(), big, std::chrono::seconds(10)), FrameResult::Ok); });
    std::vector<BYTE> received;
    EXPECT_EQ(ReceiveFrame(right.Get(), received, kMaxFrame, {}, std::nullopt, std::chrono::seconds(10)),
              FrameResult::Ok);
    sender.join();
    EXPECT_EQ(received.size(), big.size());

    const std::uint32_t tooLong = 1u << 30;
    ASSERT_EQ(::send(left.Get(), &tooLong, sizeof(tooLong), MSG_NOSIGNAL), 4);
    EXPECT_EQ(ReceiveFrame(right.Get(), received, kMaxFrame, {}, std::nullopt, std::chrono::seconds(1)),
              FrameResult::TooLarge);

    // A peer that stops in the middle of a frame is given up on.
    const std::uint32_t length = 100;
    ASSERT_EQ(::send(left.Get(), &length, sizeof(length), MSG_NOSIGNAL), 4);
    ASSERT_EQ(::send(left.Get(), "abc", 3, MSG_NOSIGNAL), 3);
    EXPECT_EQ(ReceiveFrame(right.Get(), received, kMaxFrame, {}, std::nullopt, std::chrono::milliseconds(200)),
              FrameResult::TimedOut);
    left.Reset();
    EXPECT_EQ(ReceiveFrame(right.Get(), received, kMaxFrame, {}, std::nullopt, std::chrono::seconds(1)),
              FrameResult::Closed);
}

}  // namespace
}  // namespace platform::spooler
