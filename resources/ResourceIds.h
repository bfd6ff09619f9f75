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
inline constexpr UINT IDS_ENUM_PRINTERS_FAILED = 73; // the spooler's printers could not be listed

// The installed printer's test page (the lines 578 to 587 follow in order).
inline constexpr UINT IDS_TEST_PAGE_RULE = 571;       // ends each section, followed by CR LF
inline constexpr UINT IDS_TEST_PAGE_TITLE = 572;
inline constexpr UINT IDS_TEST_PAGE_PROGRAM = 573;    // holds "/Program Name/"
inline constexpr UINT IDS_TEST_PAGE_DOCUMENT = 574;   // the spooler's document name (9 characters used)
inline constexpr UINT IDS_TEST_PAGE_HEADING = 576;
inline constexpr UINT IDS_TEST_PAGE_TIME = 578;      // holds "/time/"
inline constexpr UINT IDS_TEST_PAGE_MACHINE = 579;   // "/machine/"
inline constexpr UINT IDS_TEST_PAGE_PRINTER = 580;   // "/printer/"
inline constexpr UINT IDS_TEST_PAGE_SERVER = 581;    // "/printserver/"
inline constexpr UINT IDS_TEST_PAGE_LOCATION = 582;  // "/location/"
inline constexpr UINT IDS_TEST_PAGE_COMMENT = 583;   // "/comment/"
inline constexpr UINT IDS_TEST_PAGE_DRIVER = 584;    // "/driver/"
inline constexpr UINT IDS_TEST_PAGE_PORT = 585;      // "/port/"
inline constexpr UINT IDS_TEST_PAGE_DATA_FILE = 586; // "/datafile/"
inline constexpr UINT IDS_TEST_PAGE_CONFIG_FILE = 587; // "/configfile/"
inline constexpr UINT IDS_TEST_PAGE_END = 590;

// Icons and bitmaps.
inline constexpr UINT IDI_QUILLON = 128;           // the main program
inline constexpr UINT IDI_PRINTER = 132;           // a printer without known state; the driver scanner
inline constexpr UINT IDI_STATUS_1 = 137;          // printer status level 1: ready
inline constexpr UINT IDI_STATUS_3 = 138;          // level 3: error
inline constexpr UINT IDI_STATUS_2 = 143;          // level 2: needs attention
inline constexpr UINT IDB_LOGO = 432;              // the main window's banner; RGB(192,192,192) is transparent

// The main program's start-up, main window frame and About box.
inline constexpr UINT IDS_SOCKETS_FAILED = 43;     // the network layer could not be started
inline constexpr UINT IDS_SOCKET_FAILED = 63;      // no datagram socket; holds "/Program Name/"
inline constexpr UINT IDS_NOT_ADMINISTRATOR = 93;  // the user may not administer the computer
inline constexpr UINT IDS_ABOUT_TITLE = 184;       // About box title; holds "/Program Name/"
inline constexpr UINT IDS_ABOUT_VERSION = 185;     // About box version line; holds "/Version Number/"
inline constexpr UINT IDS_SCAN_INDICATOR = 2100;   // main window: the driver scanner is scanning
inline constexpr UINT IDS_MENU_FILE = 2101;        // menu texts of the main window
inline constexpr UINT IDS_MENU_SETUP = 2102;
inline constexpr UINT IDS_MENU_BY_ADDRESS = 2103;
inline constexpr UINT IDS_MENU_UNDETECTED = 2104;
inline constexpr UINT IDS_MENU_OPTIONS = 2105;
inline constexpr UINT IDS_MENU_VIEW = 2106;
inline constexpr UINT IDS_MENU_REFRESH = 2107;
inline constexpr UINT IDS_MENU_COLUMNS = 2108;
inline constexpr UINT IDS_MENU_RESET_VIEW = 2109;
inline constexpr UINT IDS_MENU_PRINTER = 2110;
inline constexpr UINT IDS_MENU_PROPERTIES = 2111;
inline constexpr UINT IDS_MENU_DELETE = 2112;
inline constexpr UINT IDS_MENU_SET_DEFAULT = 2113;
inline constexpr UINT IDS_MENU_TEST_PAGE = 2114;
inline constexpr UINT IDS_MENU_WEB_PAGE = 2115;
inline constexpr UINT IDS_MENU_STATUS = 2116;
inline constexpr UINT IDS_MENU_SET_ADDRESS = 2117;
inline constexpr UINT IDS_MENU_TOOLS = 2118;
inline constexpr UINT IDS_MENU_SCAN = 2119;
inline constexpr UINT IDS_MENU_LANGUAGE = 2120;
inline constexpr UINT IDS_MENU_GERMAN = 2121;
inline constexpr UINT IDS_MENU_ENGLISH = 2122;
inline constexpr UINT IDS_MENU_FRENCH = 2123;
inline constexpr UINT IDS_MENU_SPANISH = 2124;
inline constexpr UINT IDS_MENU_HELP = 2125;
inline constexpr UINT IDS_MENU_HELP_TOPICS = 2126;
inline constexpr UINT IDS_MENU_HELP_CONTENTS = 2127;
inline constexpr UINT IDS_MENU_ABOUT = 2128;

// Dialog templates and menus.
inline constexpr UINT IDD_ABOUT = 100;             // About box: 1088 name, 1089 version, 1090 copyright
inline constexpr UINT IDD_MAIN_WINDOW = 102;       // main window: 32772 set-up button, 1091 indicator, 1094 banner
inline constexpr UINT IDR_MAIN_MENU = 102;         // the main window's menu
inline constexpr UINT IDC_ABOUT_NAME = 1088;
inline constexpr UINT IDC_ABOUT_VERSION = 1089;
inline constexpr UINT IDC_ABOUT_COPYRIGHT = 1090;
inline constexpr UINT IDC_SCAN_INDICATOR = 1091;
inline constexpr UINT IDC_BANNER = 1094;

// Commands of the main window's menu.
inline constexpr UINT ID_APP_ABOUT_BOX = 16;
inline constexpr UINT ID_RESET_VIEW = 32771;
inline constexpr UINT ID_SETUP_PRINTER = 32772;
inline constexpr UINT ID_DELETE_PRINTER = 32773;
inline constexpr UINT ID_PROPERTIES = 32777;
inline constexpr UINT ID_REFRESH = 32778;
inline constexpr UINT ID_STATUS_UPDATE = 32780;
inline constexpr UINT ID_SET_DEFAULT = 32781;
inline constexpr UINT ID_WEB_PAGE = 32786;
inline constexpr UINT ID_TEST_PAGE = 32787;
inline constexpr UINT ID_COLUMN_SETTINGS = 32788;
inline constexpr UINT ID_SCAN_NOW = 32789;
inline constexpr UINT ID_SET_ADDRESS = 32790;
inline constexpr UINT ID_OPTIONS = 32791;
inline constexpr UINT ID_HELP_TOPICS = 32792;
inline constexpr UINT ID_LANGUAGE_GERMAN = 40001;
inline constexpr UINT ID_LANGUAGE_ENGLISH = 40002;
inline constexpr UINT ID_LANGUAGE_FRENCH = 40003;
inline constexpr UINT ID_LANGUAGE_SPANISH = 40004;
inline constexpr UINT ID_WIZARD_BY_ADDRESS = 40007;
inline constexpr UINT ID_WIZARD_UNDETECTED = 40012;
inline constexpr UINT ID_HELP_CONTENTS = 57666;
