#pragma once
// The engine's printer: everything known about one printer as 27 typed
// attributes addressed by id (0-26), the window that owns it and the SNMP
// client of its print server, created on first use. The lists, pages and
// property sheets read printers only through the ids and GetAttributeText.
// Base of AvailablePrinter (a port found on a print server) and MyPrinter
// (a printer of the local spooler); a plain Printer has no attribute table
// and serves the SNMP look-ups of the set-up wizard.
//
// Threads: every attribute operation holds m_lock for its whole duration,
// so the pages' workers and the user-interface thread may share a printer.
// Status queries (GetStatus, FindPortIndex, CheckPortTable and the client
// they use) are serialised by m_queryLock, never while m_lock is held, so
// a query that waits on the network never blocks attribute access. The
// static operations take no lock.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/PrinterAttribute.h"
#include "engine/SNMPClient.h"
#include "platform/bus/Bus.h"
#include "platform/kernel/CriticalSection.h"
#include "platform/win/Types.h"

struct PRINTER_INFO_2;

class Printer {
public:
    static constexpr int kAttributeCount = 27;

    // Attribute ids.
    static constexpr int kName = 0;
    static constexpr int kIdentifier = 1;  // "<DNS name or IP>_<port>" for a found port
    static constexpr int kStatusText = 2;
    static constexpr int kModel = 3;
    static constexpr int kManufacturer = 4;
    static constexpr int kLocation = 5;
    static constexpr int kComment = 6;
    static constexpr int kServicePerson = 7;
    static constexpr int kShareName = 8;
    static constexpr int kNoRecord = 9;  // always the default record
    static constexpr int kDuplex = 10;
    static constexpr int kStapler = 11;
    static constexpr int kSearchNumber1 = 12;
    static constexpr int kSearchNumber2 = 13;
    static constexpr int kPrintServerName = 14;
    static constexpr int kMediaSupported = 15;
    static constexpr int kIpAddress = 16;
    static constexpr int kTcpPort = 17;
    static constexpr int kInterface = 18;
    static constexpr int kDriverName = 19;
    static constexpr int kStatusLevel = 20;
    static constexpr int kSerialNumber = 21;
    static constexpr int kDnsName = 22;
    static constexpr int kInstalledState = 23;
    static constexpr int kDefaultGateway = 24;
    static constexpr int kSubnetMask = 25;
    static constexpr int kEntryKind = 26;

    // Language strings of the state display.
    static constexpr UINT kStateText1 = 591;
    static constexpr UINT kStateText0 = 592;
    static constexpr UINT kStateText2 = 593;

    static constexpr std::string_view kInterfaceNetBios = "NetBIOS/NetBEUI";
    static constexpr std::string_view kInterfaceUnknown = "Unknown";

    Printer();
    virtual ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // The type an id's record gets (kUndefined for 9 and ids out of range).
    static int AttributeTypeOf(int id);
    // The language string of an id's column title; 0 for the ids without.
    static UINT DisplayNameId(int id);

    // (Re)creates the 26 records; when that fails the table stays empty.
    void InitAttributes();

    // Each stores the value only when the id's record has the matching type.
    bool SetTextAttribute(int id, std::string_view value);
    bool SetIntAttribute(int id, int value);
    bool SetStateAttribute(int id, int value);
    // False, `out` untouched, unless the type matches.
    bool GetIntAttribute(int id, int& out);
    bool GetStateAttribute(int id, int& out);
    int GetAttributeType(int id);
    // A copy of the id's record (the default record when the slot is
    // empty): a copy, so that no caller holds a record that InitAttributes
    // may delete.
    PrinterAttribute FindAttribute(int id);
    // True for every id 0 to 26: the default record counts.
    bool HasAttribute(int id);
    // The display text: text as stored; integer empty for 0, else decimal;
    // state 2, 1, 0 as strings 593, 591, 592, otherwise empty; undefined
    // empty.
    std::string GetAttributeText(int id);

    // Queries the print server, stores the text (attribute 2) and the level
    // (attribute 20) and returns the text.
    virtual std::string GetStatus();
    // The same query as GetStatus without storing: the language string id
    // of the text, and the level.
    UINT QueryStatus(int& level);
    // "9900"/"LPT1" -> 1, "9901"/"COM1" -> 2, "9902"/"LPT2" -> 3, exactly.
    virtual bool PortNameToNumber(std::string_view port, int& number);
    // 1, 2, 3 -> "9900", "9901", "9902".
    static bool PortNumberToName(int number, std::string& name);
    // The Host Resources device index serving `port` of the print server.
    virtual bool FindPortIndex(std::string_view host, std::string_view port, int& deviceIndex);
    // False only when the maker's port table reads 2, 2, 2, 1 in columns
    // 3 to 6 at `index`; every other answer, a failed read too, is true.
    bool CheckPortTable(std::string_view host, int index);
    void SetStatusLevel(int level);

    // Creates the SNMP client when there is none; false without one.
    bool OpenSNMPClient();
    void CloseSNMPClient();
    void SetOwnerWindow(HWND window) { m_ownerWindow.store(window); }
    HWND GetOwnerWindow() const { return m_ownerWindow.load(); }

    // Completes the DNS name (attribute 22) from the IP address (16), also
    // in the identifier (1), or the IP address from the DNS name. False when
    // nothing changed.
    bool ResolveAddress(std::string& dns, std::string& ip);

    // Name resolution, noted in LookupCache.ini: a name or address that
    // resolved gets "OK"="1" in its section, one that did not loses the key.
    static bool GetIPFromDNS(std::string_view name, std::string& ip);
    // Accepts a reverse look-up only when the first label of the name
    // resolves back to exactly `ip`.
    static bool GetDNSFromIP(std::string_view ip, std::string& dns);
    // A dotted address (as inet_addr takes it): reverse; anything else:
    // forward.
    static bool ResolveHost(std::string_view host, std::string& dns, std::string& ip);

    // The port monitor's values of `port`. Without the machine value
    // "Monitor Registry Key" or the port's key: empty addresses, name and
    // serial, interface "Unknown".
    static void ReadPortSettings(std::string_view port, std::string& ip, std::string& dns, std::string& portName,
                                 std::string& interfaceName, std::string& serial);
    // Writes one REG_SZ value into the port's key below the monitor's key;
    // false (nothing written) when that key is not known.
    static bool WritePortSetting(std::string_view port, std::string_view valueName, std::string_view value);

    // Moves the spooler printer `printer` from `fromPort` to `toPort`; true
    // at once when the two are equal. False (logged) when the printer
    // cannot be opened, is not on `fromPort` or refuses the change.
    static bool ChangePort(std::string_view printer, std::string_view fromPort, std::string_view toPort);
    // The spooler's level-2 records for `flags` (PRINTER_ENUM_LOCAL, ...):
    // *out is nullptr with *count 0 when there are none; otherwise one
    // block that the caller frees with std::free. A failure shows message
    // 73 and answers false with *out nullptr.
    static bool EnumLocalPrinters(PRINTER_INFO_2** out, DWORD flags, DWORD* count);
    // Makes this printer the user's default: the profile's "device" value
    // "name,driver,port" (driver: attribute 19, else 3; port: `port` when
    // given, else attribute 1), announced to every top-level window.
    bool SetAsDefault(std::string_view port = {});

private:
    // The record of `id`, or the default record; call with m_lock held.
    const PrinterAttribute& Record(int id) const;
    // The record of `id` when it has `type`, else nullptr; with m_lock held.
    PrinterAttribute* Writable(int id, int type);

    std::atomic<HWND> m_ownerWindow{nullptr};
    std::recursive_mutex m_queryLock;          // serialises status queries and guards m_snmpClient; any thread
    std::unique_ptr<SNMPClient> m_snmpClient;  // created on first query
    PrinterAttribute m_defaultRecord;          // type undefined; never changed
    platform::CriticalSection m_lock;          // guards m_attributes; any thread
    std::vector<std::unique_ptr<PrinterAttribute>> m_attributes;  // kAttributeCount slots, or none
};
