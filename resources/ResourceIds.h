#pragma once
// Resource ids of the suite's bundles (QLN<xx>.so), for the programs and for
// the resource compiler, which reads this file through the scripts' "ids"
// statement: one set of numbers for code and scripts. Keep to
// "inline constexpr UINT NAME = number;" lines and comments.

#include "platform/win/Types.h"

// Names, keys and paths: one text for every language (suite/shared.rcs).
inline constexpr UINT IDS_PROGRAM_NAME = 5;        // message-box caption, "/Program Name/", main window title
inline constexpr UINT IDS_CORALT_TITLE = 6;        // the driver scanner's hidden dialog, found by the installer
inline constexpr UINT IDS_PENNICK_TITLE = 8;       // the tray program's hidden window, found by a second instance
inline constexpr UINT IDS_HANDOFF_KEY = 105;       // HKLM path of the port monitor's hand-off key
inline constexpr UINT IDS_COMPUTER_LIST_INI = 154; // base name of the driver scanner's computer list
inline constexpr UINT IDS_LOG_COPY_FILE = 202;     // the debug log's copy in the System folder, with its leading "\"
inline constexpr UINT IDS_HELP_BASE_NAME = 203;    // help file: this + <xx> + ".hlp"
inline constexpr UINT IDS_MAIN_PROGRAM_FILE = 570; // the main program in the System folder
inline constexpr UINT IDS_MONITOR_NAME = 596;      // the port monitor, as AddPort is given it
inline constexpr UINT IDS_SCAN_RESULT_INI = 600;   // base name of the driver scan result; + "Tmp" while scanning
inline constexpr UINT IDS_SUITE_KEY = 608;         // the suite's key below HKLM and HKCU

// Display texts.
inline constexpr UINT IDS_LOG_TOO_LARGE = 91;      // the debug log could not roll over

// Icons and bitmaps.
inline constexpr UINT IDI_QUILLON = 128;           // the main program
inline constexpr UINT IDI_PRINTER = 132;           // a printer without known state; the driver scanner
inline constexpr UINT IDI_STATUS_1 = 137;          // printer status level 1: ready
inline constexpr UINT IDI_STATUS_3 = 138;          // level 3: error
inline constexpr UINT IDI_STATUS_2 = 143;          // level 2: needs attention
inline constexpr UINT IDB_LOGO = 432;              // the main window's banner; RGB(192,192,192) is transparent
