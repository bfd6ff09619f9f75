#pragma once
// Kernel objects as Win32 offers them: named mutexes that work across the
// processes and users of one machine root, events, waits and handles.
// Narrow names are UTF-8; the char16_t overloads serve the port monitor.
// Failures return nullptr / FALSE / WAIT_FAILED and set the last error.

#include "platform/win/Errors.h"
#include "platform/win/LastError.h"
#include "platform/win/Types.h"

inline constexpr DWORD SYNCHRONIZE = 0x00100000u;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Named mutex: create or open. When it existed, the handle is returned and
// the last error is ERROR_ALREADY_EXISTS (initialOwner is then ignored, as
// on Windows); otherwise the last error is 0. A nullptr name is unnamed.
// `securityAttributes` is accepted and ignored.
HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, const char* name);
HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, const char16_t* name);
// CreateMutex(nullptr, FALSE, nullptr): an unnamed mutex (a plain nullptr
// would match both overloads above).
HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, std::nullptr_t name);
// Only an existing mutex; ERROR_FILE_NOT_FOUND otherwise.
HANDLE OpenMutex(DWORD desiredAccess, BOOL inheritHandle, const char* name);
// Refused with ERROR_NOT_OWNER unless the calling thread owns it.
BOOL ReleaseMutex(HANDLE mutex);

// Events: auto or manual reset. A named event is shared within the process
// (ERROR_ALREADY_EXISTS when it existed).
HANDLE CreateEvent(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose holder died or ended without
// releasing it: the caller now owns it), WAIT_TIMEOUT or WAIT_FAILED.
// Works on mutexes, events and thread handles.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + i, WAIT_ABANDONED + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Closes any handle of this layer; a mutex still owned is abandoned.
BOOL CloseHandle(HANDLE handle);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// A Win32 thread: runs start(parameter); the handle is signalled when it
// ends and GetExitCodeThread then gives its result. CloseHandle on a
// running thread's handle does not stop it; the layer joins it itself.
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
inline constexpr DWORD STILL_ACTIVE = 259;
HANDLE CreateThread(void* securityAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Critical sections: recursive, process-local.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
