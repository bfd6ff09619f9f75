#pragma once
// Ids of the monitor's language strings (bundles VPM<xx>.so). Names, keys
// and paths shared with the installation are in resources/MonitorResourceIds.h;
// these are the display texts.

#include "resources/MonitorResourceIds.h"

namespace velkmon::strings {

inline constexpr UINT kCaption = 1;
inline constexpr UINT kTimeOutRange = 4;
inline constexpr UINT kDefaultQueue = 5;
inline constexpr UINT kContinueQuestion = 6;
inline constexpr UINT kContinueDocument = 7;
inline constexpr UINT kContinueOnPrinter = 8;
inline constexpr UINT kHelpFile = IDS_MON_HELP_FILE;
inline constexpr UINT kHandOffKey = IDS_MON_HANDOFF_KEY;
inline constexpr UINT kMemoryFailure = 1000;
inline constexpr UINT kPseudoPortSettings = 1001;
inline constexpr UINT kChoosePrinter = 1002;
inline constexpr UINT kConfigurationOpen = 1003;
inline constexpr UINT kOtherFailure = 1004;
inline constexpr UINT kSpoolWriteError = 1005;
inline constexpr UINT kChooseInterface = 1006;
inline constexpr UINT kLprFieldsMissing = 4098;
inline constexpr UINT kNetBiosNoAddPort = 4100;
inline constexpr UINT kNetBiosNotAvailable = 4101;
inline constexpr UINT kLprNotAvailable = 4102;
inline constexpr UINT kPseudoPortNoDelete = 4103;
inline constexpr UINT kNetBiosNoDelete = 4104;
inline constexpr UINT kPseudoPort = IDS_MON_PSEUDO_PORT;
inline constexpr UINT kPseudoPortPrint = 4106;
inline constexpr UINT kVersion = IDS_MON_VERSION;
inline constexpr UINT kMonitorName = IDS_MON_NAME;
inline constexpr UINT kDescription = IDS_MON_DESCRIPTION;
inline constexpr UINT kStatusError = 4112;
inline constexpr UINT kRawFieldsMissing = 4128;
inline constexpr UINT kRawPortNotNumber = 4129;
inline constexpr UINT kRawNotAvailable = 4134;
inline constexpr UINT kPseudoPortNotAvailable = 4135;
inline constexpr UINT kDefaultTcpPort = 4138;
inline constexpr UINT kPseudoPortName = IDS_MON_PSEUDO_PORT_NAME;

}  // namespace velkmon::strings
