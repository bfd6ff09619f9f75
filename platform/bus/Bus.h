#pragma once
// Window messages between the suite's processes, as Win32 offers them:
// registered message ids, top-level windows found by title, messages
// posted to one window or broadcast to all, and sent messages that wait for
// an answer. A message is its id and two integers; nothing else crosses,
// so a pointer in wParam or lParam means nothing to a window of another
// process.
//
// Scope: the processes of one machine root. A window receives only from
// its own user and from root; root's broadcasts reach every window, a
// user's reach that user's windows. FindWindow sees the windows the caller
// may talk to by the same rule.
//
// Windows themselves are platform::BusWindow (BusWindow.h). Failures return
// 0 / nullptr / FALSE and set the last error.

#include <cstdint>

#include "platform/win/Errors.h"
#include "platform/win/LastError.h"
#include "platform/win/Types.h"

// A window handle. It names one window of one process (the process id and
// a per-process number) and stays meaningful in every process of the
// machine root: what FindWindow returns can be given to PostMessage.
struct HWND__;
using HWND = HWND__*;

// Posted or sent to every top-level window.
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFF));

// A message as a window's owner thread takes it. `time` is the tick count
// (GetTickCount) when the window's queue received it.
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CLOSE = 0x0010;
// Ends the message loop that takes it (BusWindow::PumpMessages); its
// wParam is the exit code.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_WININICHANGE = 0x001A;
inline constexpr UINT WM_SETTINGCHANGE = WM_WININICHANGE;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// SendMessageTimeout flags. SMTO_BLOCK keeps the waiting thread from
// answering messages sent to its own windows meanwhile; the others are
// accepted and change nothing here (no window is known to hang, and every
// wait keeps its time-out).
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// A window's queue is full (the posted message was not queued).
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// The id (0xC000..0xFFFF) registered for `name` on this machine root: the
// same in every process, whatever the case of the name. 0 with the last
// error on failure: ERROR_INVALID_PARAMETER for nullptr, an empty name,
// one longer than 255 bytes or one holding a control character;
// ERROR_NOT_ENOUGH_MEMORY when all ids are taken; ERROR_TIMEOUT when the
// table stays locked; a file error when the table cannot be used.
UINT RegisterWindowMessage(const char* name);

// The first window whose class and title equal these, ignoring case (a
// nullptr matches any). nullptr, with ERROR_FILE_NOT_FOUND, when none.
HWND FindWindow(const char* className, const char* windowName);

// Whether `window` names a window that exists now.
BOOL IsWindow(HWND window);

// Queues the message for `window` (or every window, HWND_BROADCAST) and
// returns at once; it never waits for a receiver. To one window: FALSE
// with ERROR_INVALID_WINDOW_HANDLE when it is gone, ERROR_NOT_ENOUGH_QUOTA
// when its queue is full, ERROR_ACCESS_DENIED when it belongs to another
// user. A broadcast succeeds even when some receivers could not take it:
// those are logged and skipped, and windows of ended processes are removed.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends the message and waits up to `timeoutMs` for the window procedure's
// answer, which goes to `*result` (when not nullptr). A window of the
// calling thread is called directly. While waiting, the thread answers
// messages sent to its own windows unless SMTO_BLOCK is given. Nonzero on
// success; 0 with ERROR_TIMEOUT when no answer came in time,
// ERROR_INVALID_WINDOW_HANDLE when the window is gone or went before it
// answered, ERROR_NOT_ENOUGH_QUOTA when its queue is full. With HWND_BROADCAST the message goes to every window at once,
// the call waits up to `timeoutMs` for all answers together, returns
// nonzero and leaves `*result` alone.
LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           DWORD_PTR* result);
