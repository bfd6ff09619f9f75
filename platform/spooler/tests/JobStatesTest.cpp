// The job state machine, one row per transition the port monitor relies on.

#include <gtest/gtest.h>

#include "platform/spooler/JobStates.h"

namespace platform::spooler {
namespace {

constexpr DWORD kNone = 0;

struct CommandCase {
    const char* name;
    DWORD status;
    JobPhase phase;
    DWORD command;
    DWORD expectedStatus;
    bool remove;
    bool requeue;
};

const CommandCase kCommandCases[] = {
    {"cancel while printing keeps the job, DELETING", JOB_STATUS_PRINTING, JobPhase::Printing, JOB_CONTROL_CANCEL,
     JOB_STATUS_PRINTING | JOB_STATUS_DELETING, false, false},
    {"delete is cancel", JOB_STATUS_PRINTING, JobPhase::Printing, JOB_CONTROL_DELETE,
     JOB_STATUS_PRINTING | JOB_STATUS_DELETING, false, false},
    {"cancel of a waiting job removes it", kNone, JobPhase::Queued, JOB_CONTROL_CANCEL, JOB_STATUS_DELETING, true,
     false},
    {"cancel while spooling removes it", JOB_STATUS_SPOOLING, JobPhase::Spooling, JOB_CONTROL_CANCEL,
     JOB_STATUS_SPOOLING | JOB_STATUS_DELETING, true, false},
    {"cancel of a kept job removes it", JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, JobPhase::Kept, JOB_CONTROL_CANCEL,
     JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETING, true, false},
    {"restart while printing marks RESTART", JOB_STATUS_PRINTING | JOB_STATUS_ERROR, JobPhase::Printing,
     JOB_CONTROL_RESTART, JOB_STATUS_PRINTING | JOB_STATUS_ERROR | JOB_STATUS_RESTART, false, false},
    {"restart of a waiting job changes nothing", JOB_STATUS_PAUSED, JobPhase::Queued, JOB_CONTROL_RESTART,
     JOB_STATUS_PAUSED, false, false},
    {"restart of a kept job prints it again", JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE, JobPhase::Kept,
     JOB_CONTROL_RESTART, kNone, false, true},
    {"restart never undoes a cancel", JOB_STATUS_PRINTING | JOB_STATUS_DELETING, JobPhase::Printing,
     JOB_CONTROL_RESTART, JOB_STATUS_PRINTING | JOB_STATUS_DELETING, false, false},
    {"sent to printer marks PRINTED while printing", JOB_STATUS_PRINTING, JobPhase::Printing,
     JOB_CONTROL_SENT_TO_PRINTER, JOB_STATUS_PRINTING | JOB_STATUS_PRINTED, false, false},
    {"sent to printer ends a waiting job", kNone, JobPhase::Queued, JOB_CONTROL_SENT_TO_PRINTER, JOB_STATUS_PRINTED,
     true, false},
    {"last page ejected is sent to printer", JOB_STATUS_PRINTING, JobPhase::Printing,
     JOB_CONTROL_LAST_PAGE_EJECTED, JOB_STATUS_PRINTING | JOB_STATUS_PRINTED, false, false},
    {"pause", kNone, JobPhase::Queued, JOB_CONTROL_PAUSE, JOB_STATUS_PAUSED, false, false},
    {"resume", JOB_STATUS_PAUSED | JOB_STATUS_PRINTING, JobPhase::Printing, JOB_CONTROL_RESUME,
     JOB_STATUS_PRINTING, false, false},
};

TEST(SpoolerJobStates, CommandsFollowTheTable) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.name);
        CommandEffect effect;
        ASSERT_TRUE(ApplyJobCommand(c.status, c.phase, c.command, effect));
        EXPECT_EQ(effect.status, c.expectedStatus);
        EXPECT_EQ(effect.remove, c.remove);
        EXPECT_EQ(effect.requeue, c.requeue);
    }
}

TEST(SpoolerJobStates, UnknownCommandIsRefusedAndChangesNothing) {
    for (const DWORD command : {0u, 8u, 0xFFFFFFFFu}) {
        CommandEffect effect{1234, true, true};
        EXPECT_FALSE(ApplyJobCommand(JOB_STATUS_PRINTING, JobPhase::Printing, command, effect));
        EXPECT_EQ(effect.status, 1234u);
    }
}

struct AfterCase {
    const char* name;
    DWORD status;
    bool failed;
    bool keep;
    AfterPrint expected;
    DWORD expectedStatus;
};

const AfterCase kAfterCases[] = {
    {"printed and removed", JOB_STATUS_PRINTING | JOB_STATUS_PRINTED, false, false, AfterPrint::Remove,
     JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE},
    {"printed without the monitor saying so", JOB_STATUS_PRINTING, false, false, AfterPrint::Remove,
     JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE},
    {"printed and kept", JOB_STATUS_PRINTING, false, true, AfterPrint::Keep, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE},
    {"deleted wins over everything", JOB_STATUS_DELETING | JOB_STATUS_RESTART | JOB_STATUS_PRINTING, true, true,
     AfterPrint::Remove, JOB_STATUS_DELETING | JOB_STATUS_RESTART},
    {"restart is cleared and the job reruns",
     JOB_STATUS_RESTART | JOB_STATUS_PRINTING | JOB_STATUS_ERROR | JOB_STATUS_PRINTED | JOB_STATUS_PAUSED, false,
     false, AfterPrint::Rerun, JOB_STATUS_PAUSED},
    {"restart also after a failed call", JOB_STATUS_RESTART | JOB_STATUS_PRINTING, true, false, AfterPrint::Rerun,
     kNone},
    {"a failed call keeps the job, ERROR", JOB_STATUS_PRINTING | JOB_STATUS_PRINTED, true, false, AfterPrint::Retry,
     JOB_STATUS_ERROR},
};

TEST(SpoolerJobStates, OutcomeAfterPrintFollowsTheTable) {
    for (const AfterCase& c : kAfterCases) {
        SCOPED_TRACE(c.name);
        DWORD status = c.status;
        EXPECT_EQ(OutcomeAfterPrint(status, c.failed, c.keep), c.expected);
        EXPECT_EQ(status, c.expectedStatus);
    }
}

TEST(SpoolerJobStates, LevelOneWritesOnlyTheSettableBits) {
    const DWORD spoolerBits = JOB_STATUS_PAUSED | JOB_STATUS_DELETING | JOB_STATUS_SPOOLING | JOB_STATUS_PRINTED |
                              JOB_STATUS_DELETED | JOB_STATUS_RESTART | JOB_STATUS_COMPLETE;
    // A monitor that read the job, then wrote back a derived status, must
    // not wipe a cancel that came in between.
    EXPECT_EQ(ApplySettableStatus(JOB_STATUS_DELETING | JOB_STATUS_PRINTING, JOB_STATUS_ERROR),
              JOB_STATUS_DELETING | JOB_STATUS_ERROR);
    EXPECT_EQ(ApplySettableStatus(0, spoolerBits), 0u);
    EXPECT_EQ(ApplySettableStatus(spoolerBits, 0), spoolerBits);
    EXPECT_EQ(ApplySettableStatus(0, 0xFFFFFFFFu), JOB_STATUS_SETTABLE);
    EXPECT_EQ(StatusWhenPrintingStarts(JOB_STATUS_ERROR | JOB_STATUS_PAUSED | JOB_STATUS_OFFLINE),
              JOB_STATUS_PAUSED | JOB_STATUS_PRINTING);
}

}  // namespace
}  // namespace platform::spooler
