#include "platform/spooler/JobStates.h"

namespace platform::spooler {

bool ApplyJobCommand(DWORD status, JobPhase phase, DWORD command, CommandEffect& effect) {
    CommandEffect result;
    result.status = status;
    switch (command) {
        case JOB_CONTROL_PAUSE: result.status |= JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_RESUME: result.status &= ~JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE:
            result.status |= JOB_STATUS_DELETING;
            result.remove = phase != JobPhase::Printing;
            break;
        case JOB_CONTROL_RESTART:
            if ((status & JOB_STATUS_DELETING) != 0) break;
            if (phase == JobPhase::Printing) {
                result.status |= JOB_STATUS_RESTART;
            } else if (phase == JobPhase::Kept) {
                result.status &= ~(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
                result.requeue = true;
            }
            break;
        case JOB_CONTROL_SENT_TO_PRINTER:
        case JOB_CONTROL_LAST_PAGE_EJECTED:
            result.status |= JOB_STATUS_PRINTED;
            result.remove = phase == JobPhase::Queued;
            break;
        default: return false;
    }
    effect = result;
    return true;
}

DWORD ApplySettableStatus(DWORD current, DWORD requested) {
    return (current & ~JOB_STATUS_SETTABLE) | (requested & JOB_STATUS_SETTABLE);
}

AfterPrint OutcomeAfterPrint(DWORD& status, bool monitorFailed, bool keepPrinted) {
    status &= ~JOB_STATUS_PRINTING;
    if ((status & JOB_STATUS_DELETING) != 0) return AfterPrint::Remove;
    if ((status & JOB_STATUS_RESTART) != 0) {
        status &= ~(JOB_STATUS_RESTART | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_SETTABLE);
        return AfterPrint::Rerun;
    }
    if (monitorFailed) {
        status = (status & ~JOB_STATUS_PRINTED) | JOB_STATUS_ERROR;
        return AfterPrint::Retry;
    }
    status = (status & ~JOB_STATUS_SETTABLE) | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
    return keepPrinted ? AfterPrint::Keep : AfterPrint::Remove;
}

DWORD StatusWhenPrintingStarts(DWORD status) {
    return (status & ~(JOB_STATUS_SETTABLE | JOB_STATUS_PRINTED)) | JOB_STATUS_PRINTING;
}

}  // namespace platform::spooler
