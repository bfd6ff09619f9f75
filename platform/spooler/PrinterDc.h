#pragma once
// A printer device context for text: what the installed printer's test
// page needs of the Windows graphics interface. A page is a fixed grid of
// character cells (Letter at 600 dots per inch: 5100 x 6600 device units,
// 85 columns of 60 units, 66 lines of 100 units). DrawText and TextOut put
// text into the cells; EndPage turns the page into lines of text (CR LF,
// trailing blanks dropped, then a form feed) and writes it to the job that
// StartDoc opened on the printer; EndDoc ends that job, which the spooler
// prints as RAW. Text is UTF-8 and reaches the printer in the ANSI code
// page (CP1252). Process-local; each DC is used by one thread at a time.

#include "platform/spooler/WinSpool.h"

struct HDC__;
using HDC = HDC__*;

struct DOCINFO {
    int cbSize;
    const char* lpszDocName;
    const char* lpszOutput;  // not supported: nullptr
    const char* lpszDatatype;
    DWORD fwType;
};

inline constexpr int SP_ERROR = -1;

// GetDeviceCaps indexes.
inline constexpr int TECHNOLOGY = 2;
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int DT_RASPRINTER = 2;

// DrawText formats this device honours; others are ignored.
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;

// lpszDriver "WINSPOOL" (or nullptr, as Windows 95 callers pass), the
// printer's name as device. nullptr with the last error when the printer
// cannot be opened. The device mode is accepted and not used: the page is
// fixed.
HDC CreateDC(const char* lpszDriver, const char* lpszDevice, const char* lpszOutput, const DEVMODE* lpInitData);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
// The job id, or SP_ERROR.
int StartDoc(HDC hdc, const DOCINFO* lpdi);
int StartPage(HDC hdc);
int EndPage(HDC hdc);
int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);
// The height of the text drawn, in device units; 0 on failure. Lines break
// at the text's own line ends (CR LF, LF or CR); lines and characters
// outside the rectangle are clipped unless DT_NOCLIP. nCount -1: up to the
// NUL.
int DrawText(HDC hdc, const char* lpchText, int nCount, RECT* lprc, UINT format);
BOOL TextOut(HDC hdc, int x, int y, const char* lpString, int c);
