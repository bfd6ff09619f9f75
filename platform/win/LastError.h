#pragma once
// The calling thread's last error, as Win32 keeps it: functions that fail set
// it, and callers read it right after the failing call.

#include "platform/win/Types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
