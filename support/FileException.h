#pragma once
// The file exception of the class library: thrown by value where a file or
// a driver path cannot be used, with a cause and the system's error number
// (-1 when none applies), and caught by the caller that answers the
// request. The causes keep the class library's meaning, so a server can
// tell a bad path from a missing file.

#include "platform/win/Types.h"

class FileException {
public:
    enum class Cause {
        None,
        Generic,
        FileNotFound,
        BadPath,
        TooManyOpenFiles,
        AccessDenied,
        InvalidFile,
        RemoveCurrentDir,
        DirectoryFull,
        BadSeek,
        HardIO,
        SharingViolation,
        LockViolation,
        DiskFull,
        EndOfFile,
    };

    FileException(Cause cause, LONG osError) : m_cause(cause), m_osError(osError) {}

    Cause GetCause() const { return m_cause; }
    LONG GetOsError() const { return m_osError; }

private:
    Cause m_cause;
    LONG m_osError;
};
