#include "discovery/fenmark/PrinterService.h"

#include "platform/win/NoCase.h"

namespace fenmark {
namespace {

// The text after `key` up to the next ";"; empty when the key is missing
// or no ";" follows.
std::string DeviceIdField(const std::string& deviceId, std::string_view key) {
    const auto start = deviceId.find(key);
    if (start == std::string::npos) return {};
    const auto valueStart = start + key.size();
    const auto end = deviceId.find(';', valueStart);
    if (end == std::string::npos) return {};
    return deviceId.substr(valueStart, end - valueStart);
}

}  // namespace

PrinterService::PrinterService(std::string url, std::string_view attributeList, HostNameResolver& resolver)
    : m_url(std::move(url)), m_attributes(ParseAttributeList(attributeList)) {
    m_port = PortOf(m_url);
    m_makersMark = FindAttribute(m_attributes, "x-quelnode") != nullptr;
    const Attribute* deviceId = FindAttribute(m_attributes, "ieee-1284-device-id");
    if (deviceId == nullptr) deviceId = FindAttribute(m_attributes, "device-id");
    if (deviceId != nullptr) {
        const std::string decoded = DecodeValue(deviceId->value);
        if (!decoded.empty()) {
            m_manufacturer = DeviceIdField(decoded, "MANUFACTURER:");
            m_model = DeviceIdField(decoded, "MODEL:");
        }
    }
    ResolvePrinterHost(GetHost(), resolver, m_ipAddress, m_dnsName);
}

std::string PrinterService::HostOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const std::size_t start = scheme + 3;
    const auto lastColon = url.rfind(':');
    if (lastColon != std::string::npos && lastColon >= start) return url.substr(start, lastColon - start);
    const auto slash = url.find('/', start);
    return url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
}

std::uint32_t PrinterService::PortOf(const std::string& url) {
    const auto lastColon = url.rfind(':');
    const auto lastSlash = url.rfind('/');
    if (lastColon == std::string::npos || (lastSlash != std::string::npos && lastSlash > lastColon)) return 0;
    std::uint64_t port = 0;
    for (std::size_t i = lastColon + 1; i < url.size() && url[i] >= '0' && url[i] <= '9'; ++i) {
        port = port * 10 + static_cast<unsigned>(url[i] - '0');
        if (port > 0xFFFFFFFFull) return 0;  // no port; a longer number is no port either
    }
    return static_cast<std::uint32_t>(port);
}

std::string PrinterService::RawValue(std::string_view name) const {
    const Attribute* attribute = FindAttribute(m_attributes, name);
    return attribute != nullptr ? attribute->value : std::string();
}

std::string PrinterService::Value(std::string_view name) const { return DecodeValue(RawValue(name)); }

bool PrinterService::SupportsDuplex() const {
    return platform::ToLowerAscii(RawValue("sides-supported")).find("two-sided") != std::string::npos;
}

bool PrinterService::SupportsStaple() const {
    return platform::ToLowerAscii(RawValue("finishings-supported")).find("staple") != std::string::npos;
}

PrintServerService::PrintServerService(std::string url, std::string_view attributeList)
    : m_url(std::move(url)), m_attributes(ParseAttributeList(attributeList)) {}

std::string PrintServerService::GetSerialNumber() const {
    const Attribute* attribute = FindAttribute(m_attributes, "SERIAL NUMBER");
    return attribute != nullptr ? DecodeValue(attribute->value) : std::string();
}

}  // namespace fenmark
