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
