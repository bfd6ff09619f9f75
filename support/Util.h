#pragma once
// Text functions and constants of driver sharing: the SLP service type and
// URLs of a driver server, the driver path of its HTTP protocol, the
// attribute list and search filter of a driver announcement, URL
// %-escaping and the environment name of this computer. Everything here
// works on its arguments alone; any thread may call it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

class Util {
public:
    static constexpr std::string_view kBackslash = "\\";
    static constexpr std::string_view kSlash = "/";
    static constexpr std::string_view kDriverServiceType = "service:printer-driver.velk";
    static constexpr std::string_view kUrlScheme = "http://";
    // Host address, TCP port, environment, driver.
    static constexpr const char* kDriverUrlTemplate = "http://%s:%d/drv/%s/%s/";
    static constexpr const char* kServiceUrlTemplate = "service:printer-driver.velk:http://%s:%d/drv/%s/%s/";
    static constexpr const char* kAttributeTemplate = "(name=%s),(environment=%s),(printer-make-model=%s)";
    static constexpr const char* kSearchFilterTemplate = "(&(name=%s)(environment=%s)(printer-make-model=%s))";
    static constexpr std::string_view kListSeparator = ",";
    static constexpr std::string_view kDeviceIdAttribute = "(ieee-1284-device-id=";
    static constexpr std::string_view kPrinterNameAttribute = "(printer-name=";
    static constexpr std::string_view kManufacturerKey = "MANUFACTURER";
    static constexpr std::string_view kMfgKey = "MFG";
    static constexpr std::string_view kModelKey = "MODEL";
    static constexpr std::string_view kMdlKey = "MDL";
    static constexpr std::string_view kEnvironmentWinNT4 = "WinNT4";
    static constexpr std::string_view kEnvironmentWin2000 = "Win2000";
    static constexpr std::string_view kEnvironmentWin95 = "Win95";
    static constexpr std::string_view kEnvironmentWin98 = "Win98";
    // Spelt so on purpose: it travels in URLs and attributes of other peers.
    static constexpr std::string_view kEnvironmentUnknown = "Unkown";

    // Appends every maximal run of characters that holds none of
    // `delimiters`, in order; empty runs are not appended.
    static void Tokenize(std::vector<std::string>& out, std::string_view text, std::string_view delimiters);

    // A-Z, a-z, 0-9 and "*" stay; every other byte becomes "%" and two
    // lower-case hexadecimal digits.
    static std::string URLEncode(std::string_view text);
    // "+" becomes a blank, "%xx" the byte of hexadecimal xx. A "%" among
    // the last two characters is dropped; one followed by two characters
    // that are not both hexadecimal digits is kept literally.
    static std::string URLDecode(std::string_view text);

    // "/drv/<environment>/<driver>/" or "/drv/<environment>/<driver>/<file>",
    // each part decoded. `file` is left alone for the first form. Any other
    // number of parts, or a part that decodes to a NUL, logs two lines and
    // throws FileException(BadPath, -1).
    static void ParseDriverPath(std::string_view path, std::string& environment, std::string& driver,
                                std::string& file);

    // The text after the driver service type and the ":" that follows it;
    // the start is not compared. Empty when the text is shorter.
    static std::string StripServiceType(std::string_view serviceUrl);

    // Splits "<scheme>://<host>[:<port>]<rest>". Without "://" nothing is
    // set. Without port digits, or with a number above 65535 (which is no
    // port), `port` keeps its value.
    static void ParseURL(std::string_view url, std::string& scheme, std::string& host, int& port, std::string& rest);

    // StripServiceType, ParseURL with the port preset to 0, ParseDriverPath
    // of the rest (which may throw as it does).
    static void ParseDriverServiceURL(std::string_view serviceUrl, std::string& host, WORD& port,
                                      std::string& environment, std::string& driver);

    // The search filter template with the three values URLEncoded.
    static std::string BuildSearchFilter(std::string_view name, std::string_view environment,
                                         std::string_view makeModel);
    // The service URL template with the address, the port in decimal and
    // the URLEncoded environment and driver.
    static std::string BuildDriverServiceURL(std::string_view address, int port, std::string_view environment,
                                             std::string_view driver);
    // The attribute template with the three values URLEncoded.
    static std::string BuildAttributeList(std::string_view name, std::string_view environment,
                                          std::string_view makeModel);

    // This computer's environment: by MachineInfo::OSType.
    static std::string GetEnvironment();
    // 0 "WinNT4", 1 "Win95", 2 "Win98", 3 "Win2000", any other "Unkown".
    static std::string EnvironmentOf(int osType);

    // The four decimal parts of a dotted address (the leading digits of
    // each part; none give 0, and a run too long for an int saturates).
    // Without a "." left, the part is 0 and the rest stays for the next.
    static void SplitIPAddress(std::string_view text, int& part1, int& part2, int& part3, int& part4);
};
