#include "monitor/PortHandOff.h"

#include <climits>

namespace velkmon {

PortHandOff::PortHandOff(const WString& keyPath) : m_key(keyPath) {}

bool PortHandOff::Take(HandOffValues& values) {
    if (!m_key.Open()) return false;
    HandOffValues read;
    if (!m_key.ReadString(u"Port Name", read.portName)) return false;
    m_key.ReadString(u"IP Number", read.ipNumber);
    m_key.ReadString(u"Serial Number", read.serialNumber);
    m_key.ReadString(u"Port Type", read.portType);
    // Deleted whatever follows, so no later AddPort takes them again.
    m_key.DeleteValue(u"Port Name");
    m_key.DeleteValue(u"IP Number");
    m_key.DeleteValue(u"Serial Number");
    m_key.DeleteValue(u"Port Type");
    values = std::move(read);
    return true;
}

void PortHandOff::Answer(const WString& completePortName) {
    if (m_key.IsOpen() || m_key.Open()) m_key.WriteString(u"Complete Portname", completePortName);
}

std::optional<int> PortHandOff::ParsePortType(const WString& text) {
    if (text.IsEmpty()) return 0;
    long long value = 0;
    for (const char16_t c : text.Text()) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace velkmon
