#pragma once
// Resource ids of the port monitor's bundles (VPM<xx>.so). Its ids overlap
// the suite's with other meanings, which is why it has bundles of its own.
// The resource compiler reads this file too; keep to
// "inline constexpr UINT NAME = number;" lines and comments.

#include "platform/win/Types.h"

// Names, keys and paths: one text for every language (monitor/shared.rcs).
inline constexpr UINT IDS_MON_HANDOFF_KEY = 11;        // HKLM path of the hand-off key; the suite's string 105
inline constexpr UINT IDS_MON_PSEUDO_PORT = 4105;      // name of the LPR transport's placeholder port
inline constexpr UINT IDS_MON_VERSION = 4107;          // the "Version" value of the monitor key
inline constexpr UINT IDS_MON_NAME = 4110;             // the monitor's name; the suite's string 596
inline constexpr UINT IDS_MON_DESCRIPTION = 4111;      // the monitor's description in port lists
inline constexpr UINT IDS_MON_PSEUDO_PORT_NAME = 4141; // "Port Name" stored for the placeholder port
inline constexpr UINT IDS_MON_HELP_FILE = 9;           // base name of the help file, before the language letters

// Defaults the dialogs show, the same in every language (monitor/shared.rcs).
inline constexpr UINT IDS_MON_DEFAULT_QUEUE = 5;        // queue of a new LPR port
inline constexpr UINT IDS_MON_DEFAULT_TCP_PORT = 4138;  // TCP port of a new RAW port

// Dialog templates (monitor/dialogs.rcs) and the ids of their controls.
inline constexpr UINT IDD_MON_PORT_INFO = 101;      // the monitor's name, version and description
inline constexpr UINT IDD_MON_ADD_PORT = 102;       // the transport of a new port
inline constexpr UINT IDD_MON_WIMP_PRINTER = 103;   // the NetBIOS printer of a new port
inline constexpr UINT IDD_MON_LPR_PORT = 105;       // host and queue of a new LPR port
inline constexpr UINT IDD_MON_PORT_CONFIG = 106;    // the job-problem pop-up and its time-out
inline constexpr UINT IDD_MON_RAW_PORT = 108;       // host and TCP port of a new RAW port
inline constexpr UINT IDD_MON_CONTINUE = 109;       // the job-problem pop-up
inline constexpr UINT IDC_MON_HELP = 1002;          // the help button of every dialog that has one
inline constexpr UINT IDC_MON_EXTRA = 1006;         // the information button of dialog 106
inline constexpr UINT IDC_MON_INTERFACES = 1001;    // 102: list box of the transports
inline constexpr UINT IDC_MON_PRINTERS = 1003;      // 103: list box of the printers heard
inline constexpr UINT IDC_MON_POPUP = 1004;         // 106: check box, the pop-up on
inline constexpr UINT IDC_MON_TIMEOUT = 1007;       // 106: edit, the time-out in seconds
inline constexpr UINT IDC_MON_TIMEOUT_SPIN = 1008;  // 106: up-down control of edit 1007
inline constexpr UINT IDC_MON_HOST = 1010;          // 105, 108: edit, the host
inline constexpr UINT IDC_MON_QUEUE = 1012;         // 105: edit, the queue
inline constexpr UINT IDC_MON_TCP_PORT = 1014;      // 108: edit, the TCP port
inline constexpr UINT IDC_MON_CONTINUE_TEXT = 1015; // 109: the text of the problem
inline constexpr UINT IDC_MON_SHOW_AGAIN = 1016;    // 109: check box, show the pop-up again
inline constexpr UINT IDC_MON_INFO_NAME = 1020;     // 101: static texts
inline constexpr UINT IDC_MON_INFO_VERSION = 1021;
inline constexpr UINT IDC_MON_INFO_DESCRIPTION = 1022;

// The dialogs' captions and labels (display texts, in each language's script).
inline constexpr UINT IDS_MON_DLG_CANCEL = 4200;
inline constexpr UINT IDS_MON_DLG_HELP = 4201;
inline constexpr UINT IDS_MON_INFO_TITLE = 4202;
inline constexpr UINT IDS_MON_INFO_VERSION_LABEL = 4203;
inline constexpr UINT IDS_MON_ADD_TITLE = 4204;
inline constexpr UINT IDS_MON_ADD_PROMPT = 4205;
inline constexpr UINT IDS_MON_WIMP_TITLE = 4206;
inline constexpr UINT IDS_MON_WIMP_PROMPT = 4207;
inline constexpr UINT IDS_MON_LPR_TITLE = 4208;
inline constexpr UINT IDS_MON_HOST_LABEL = 4209;
inline constexpr UINT IDS_MON_QUEUE_LABEL = 4210;
inline constexpr UINT IDS_MON_CONFIG_TITLE = 4211;
inline constexpr UINT IDS_MON_CONFIG_POPUP = 4212;
inline constexpr UINT IDS_MON_CONFIG_TIMEOUT = 4213;
inline constexpr UINT IDS_MON_CONFIG_INFO = 4214;
inline constexpr UINT IDS_MON_RAW_TITLE = 4215;
inline constexpr UINT IDS_MON_TCP_PORT_LABEL = 4216;
inline constexpr UINT IDS_MON_CONTINUE_TITLE = 4217;
inline constexpr UINT IDS_MON_CONTINUE_AGAIN = 4218;
inline constexpr UINT IDS_MON_CONTINUE_CANCEL_JOB = 4219;
inline constexpr UINT IDS_MON_CONTINUE_WAIT = 4220;
