#pragma once
// What SLP tells about one printer port: its URL and attribute list, with
// the values the delivery needs. Built and used by one thread.

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/fenmark/AttributeList.h"
#include "discovery/fenmark/HostNameResolver.h"

namespace fenmark {

class PrinterService {
public:
    PrinterService(std::string url, std::string_view attributeList, HostNameResolver& resolver = SystemResolver());

    bool HasMakersMark() const { return m_makersMark; }
    std::string GetModel() const { return ValidUtf8OrEmpty(m_model); }
    std::string GetManufacturer() const { return ValidUtf8OrEmpty(m_manufacturer); }
    std::string GetIpAddress() const { return ValidUtf8OrEmpty(m_ipAddress); }
    std::string GetDnsName() const { return ValidUtf8OrEmpty(m_dnsName); }
    std::uint32_t GetPort() const { return m_port; }
    std::string GetPrinterInfo() const { return Value("printer-info"); }
    std::string GetLocation() const { return Value("printer-location"); }
    std::string GetServicePerson() const { return Value("printer-service-person"); }
    std::string GetMediaSupported() const { return Value("media-supported"); }
    std::string GetPrintServerName() const { return Value("x-printserver-name"); }
    std::string GetMakeAndModel() const { return Value("printer-make-and-model"); }
    // Read from the value as received, not decoded.
    bool SupportsDuplex() const;
    bool SupportsStaple() const;
    std::string GetHost() const { return HostOf(m_url); }
    const std::string& GetUrl() const { return m_url; }

    // The host part of a service URL: after "://" up to its last ":" when
    // that lies after the "://", else up to the first "/" (or the end).
    static std::string HostOf(const std::string& url);
    // The number after the last ":" when it lies after the last "/"; else 0.
    static std::uint32_t PortOf(const std::string& url);

private:
    std::string Value(std::string_view name) const;
    std::string RawValue(std::string_view name) const;

    std::string m_url;
    std::vector<Attribute> m_attributes;
    bool m_makersMark = false;
    std::string m_model;
    std::string m_manufacturer;
    std::string m_dnsName;
    std::string m_ipAddress;
    std::uint32_t m_port = 0;
};

// The print server's own service record; it gives the serial number.
class PrintServerService {
public:
    PrintServerService(std::string url, std::string_view attributeList);
    std::string GetSerialNumber() const;
    const std::string& GetUrl() const { return m_url; }

private:
    std::string m_url;
    std::vector<Attribute> m_attributes;
};

}  // namespace fenmark
