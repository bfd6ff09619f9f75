#pragma once
// The reader's side of the hand-off by which the main program asks for a
// new port: under its mutex it writes "IP Number", "Port Name", "Port Type"
// and "Serial Number" into the hand-off key below HKLM and calls the
// spooler's AddPort; the monitor takes the values (reading and deleting
// them) and answers the port's name in "Complete Portname", empty when no
// port was made. Used on the spooler thread that runs AddPortW.

#include <optional>

#include "monitor/RegistryKey.h"
#include "monitor/WString.h"

namespace velkmon {

struct HandOffValues {
    WString ipNumber;
    WString portName;
    WString portType;
    WString serialNumber;
};

class PortHandOff {
public:
    explicit PortHandOff(const WString& keyPath);

    // Reads the values and deletes them; a missing value reads as empty.
    // False (nothing deleted) when the key or "Port Name" is missing: then
    // there is no hand-off.
    bool Take(HandOffValues& values);
    void Answer(const WString& completePortName);

    // "Port Type" as a decimal number: empty is 0 (NetBIOS); anything but
    // digits is no type at all.
    static std::optional<int> ParsePortType(const WString& text);

private:
    RegistryKey m_key;
};

}  // namespace velkmon
