#pragma once
// The job state machine the port monitor relies on, as pure functions of a
// job's status bits and phase, so one table of tests pins it. The engine
// applies the answers; nothing here touches a job.

#include "platform/spooler/WinSpool.h"

namespace platform::spooler {

enum class JobPhase {
    Spooling,  // its document is still being written (not yet printing)
    Queued,    // complete, waiting for its port
    Printing,  // a port thread runs it (possibly while it still spools)
    Kept,      // printed and kept (PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS)
};

struct CommandEffect {
    DWORD status = 0;      // the job's status afterwards
    bool remove = false;   // the job leaves the queue now
    bool requeue = false;  // a kept job goes back to the queue, to print again
};

// SetJob level 0. False for an unknown command (ERROR_INVALID_PARAMETER).
// - PAUSE, RESUME: the PAUSED bit.
// - CANCEL, DELETE: a job being printed becomes DELETING and stays (and
//   readable) until the monitor's EndDocPort has returned; any other job
//   leaves at once.
// - RESTART: a job being printed becomes RESTART (rerun from byte 0 after
//   EndDocPort); a kept job prints again; a waiting job is unchanged. A
//   DELETING job stays deleting.
// - SENT_TO_PRINTER, LAST_PAGE_EJECTED: the job is PRINTED; one not being
//   printed or spooled is done and leaves.
[[nodiscard]] bool ApplyJobCommand(DWORD status, JobPhase phase, DWORD command, CommandEffect& effect);

// SetJob level 1: only the monitor-settable bits follow the request.
DWORD ApplySettableStatus(DWORD current, DWORD requested);

enum class AfterPrint {
    Remove,  // deleted, or printed and not kept
    Rerun,   // RESTART was set: cleared, and the job runs again from byte 0
    Retry,   // a monitor call failed: ERROR, and the job waits for another try
    Keep,    // printed and kept
};

// What happens to a job once its port thread is done with it (EndDocPort
// has returned, or StartDocPort failed). `status` is updated.
AfterPrint OutcomeAfterPrint(DWORD& status, bool monitorFailed, bool keepPrinted);

// The status a job starts printing with: PRINTING, and none of the
// monitor-settable bits a previous run left.
DWORD StatusWhenPrintingStarts(DWORD status);

}  // namespace platform::spooler
