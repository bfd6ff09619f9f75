#include "discovery/fenmark/PrinterService.h"

#include <map>

#include <gtest/gtest.h>

#include "discovery/fenmark/Delivery.h"
#include "discovery/fenmark/SearchQueue.h"
#include "platform/testing/ScratchRoot.h"
#include "support/IniFile.h"

namespace fenmark {
namespace {

// Answers lookups from tables and counts them.
class TableResolver final : public HostNameResolver {
public:
    std::map<std::string, std::string> forward;
    std::map<std::string, std::string> reverse;
    int lookups = 0;
    std::optional<std::string> FirstAddress(const std::string& name) override {
        ++lookups;
        auto it = forward.find(name);
        return it == forward.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> ReverseName(const std::string& address) override {
        ++lookups;
        auto it = reverse.find(address);
        return it == reverse.end() ? std::nullopt : std::optional(it->second);
    }
};

class PrinterServiceTest : public platform::testing::MachineRootTest {
protected:
    PrinterService Make(const std::string& url, const std::string& list) { return PrinterService(url, list, m_resolver); }
    TableResolver m_resolver;
};

TEST_F(PrinterServiceTest, HostAndPortFromTheUrl) {
    struct Case {
        const char* url;
        const char* host;
        std::uint32_t port;
    };
    const Case cases[] = {
        {"service:printer:raw-tcp://10.0.0.5:9100", "10.0.0.5", 9100},
        {"service:printer:raw-tcp://10.0.0.5:9100/", "10.0.0.5", 0},
        {"service:quelnode.velk://10.0.0.5", "10.0.0.5", 0},
        {"service:printer:raw-tcp://printsrv/queue", "printsrv", 0},
        {"service:printer:raw-tcp://printsrv:", "printsrv", 0},
        {"service:printer:raw-tcp://printsrv:99999999999", "printsrv", 0},
        {"no scheme here:9100", "", 9100},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PrinterService::HostOf(c.url), c.host);
        EXPECT_EQ(PrinterService::PortOf(c.url), c.port);
    }
}

TEST_F(PrinterServiceTest, AttributeListPiecesAndValues) {
    const auto printer = Make("service:printer:raw-tcp://10.0.0.5:9100",
                              "x-quelnode,(printer-info=Front\\2c desk),(sides-supported=one-sided,two-sided-long-edge),"
                              "printer-location=not in parentheses,,(PRINTER-SERVICE-PERSON=Ann),(printer-service-person=Bob)");
    EXPECT_TRUE(printer.HasMakersMark());
    EXPECT_EQ(printer.GetPrinterInfo(), "Front, desk");
    EXPECT_TRUE(printer.SupportsDuplex());
    EXPECT_FALSE(printer.SupportsStaple());
    EXPECT_EQ(printer.GetLocation(), "");  // a name=value piece outside parentheses is dropped
    EXPECT_EQ(printer.GetServicePerson(), "Ann");  // the first of that name, any case

    // A stray ")" must not swallow the commas after it.
    const auto unbalanced = Make("u://h:1", "),(printer-info=a),x-quelnode");
    EXPECT_TRUE(unbalanced.HasMakersMark());
    EXPECT_EQ(unbalanced.GetPrinterInfo(), "a");
}

TEST_F(PrinterServiceTest, ValueDecoding) {
    struct Case {
        const char* name;
        const char* raw;
        const char* decoded;
    };
    const Case cases[] = {
        {"plain", "Front desk", "Front desk"},
        {"lower-case escape", "a\\2cb", "a,b"},
        {"upper-case escape", "a\\2Cb", "a,b"},
        {"escaped backslash", "a\\5cb", "a\\b"},
        {"escape cut at the end", "a\\2", ""},
        {"backslash at the end", "ab\\", ""},
        {"not hex", "a\\zzb", ""},
        {"UTF-8 kept", "Caf\\c3\\a9", "Caf\xC3\xA9"},
        {"raw UTF-8 kept", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"three-byte UTF-8 kept", "\\e2\\82\\ac", "\xE2\x82\xAC"},
        {"Latin-1 byte is no UTF-8", "Caf\\e9", ""},
        {"cut sequence", "Caf\\c3", ""},
        {"overlong NUL", "\\c0\\80x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeValue(c.raw), c.decoded);
    }
}

TEST_F(PrinterServiceTest, DeviceIdGivesManufacturerAndModel) {
    struct Case {
        const char* name;
        const char* list;
        const char* manufacturer;
        const char* model;
    };
    const Case cases[] = {
        {"both keys", "(ieee-1284-device-id=MANUFACTURER:ACME;MODEL:Laser 5;)", "ACME", "Laser 5"},
        {"model last without ;", "(ieee-1284-device-id=MANUFACTURER:ACME;MODEL:Laser 5)", "ACME", ""},
        {"device-id as fallback", "(device-id=MODEL:Laser 4;MANUFACTURER:ACME;)", "ACME", "Laser 4"},
        {"ieee-1284-device-id first", "(device-id=MODEL:B;),(ieee-1284-device-id=MODEL:A;)", "", "A"},
        {"keys are matched as written", "(ieee-1284-device-id=manufacturer:acme;model:x;)", "", ""},
        {"bad escape empties the id", "(ieee-1284-device-id=MODEL:\\zz;)", "", ""},
        {"no device id", "x-quelnode", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto printer = Make("u://10.0.0.5:9100", c.list);
        EXPECT_EQ(printer.GetManufacturer(), c.manufacturer);
        EXPECT_EQ(printer.GetModel(), c.model);
    }
}

TEST_F(PrinterServiceTest, DeliveryTextsBlanksAndFallbacks) {
    const auto printer = Make("service:printer:raw-tcp://10.0.0.5:9900",
                              "x-quelnode,(printer-info=unknown printer),(printer-location=unknown),"
                              "(printer-service-person=unknown),(media-supported=iso-a4-white,na-letter-white),"
                              "(x-printserver-name=PS unknown here),(ieee-1284-device-id=MANUFACTURER:unknown maker;),"
                              "(printer-make-and-model=unknown, Laser 4),(finishings-supported=none,STAPLE)");
    const PrintServerService server("service:quelnode.velk://10.0.0.5", "(SERIAL NUMBER=00.80.A3.11.22.33)");
    const DeliveredPrinter d = DescribePrinter(printer, &server);
    EXPECT_EQ(d.identifier, "10.0.0.5_9900");
    EXPECT_EQ(d.printerInfo, "unknown printer");  // only a value equal to "unknown" is blanked
    EXPECT_EQ(d.location, "");
    EXPECT_EQ(d.servicePerson, "");
    EXPECT_EQ(d.mediaSupported, "iso-a4-white,na-letter-white");
    EXPECT_EQ(d.printServerName, "");  // contains "unknown"
    EXPECT_EQ(d.manufacturer, "");
    EXPECT_EQ(d.model, "Laser 4");
    EXPECT_EQ(d.serialNumber, "00.80.A3.11.22.33");
    EXPECT_EQ(d.tcpPort, "9900");
    EXPECT_EQ(d.duplex, -1);
    EXPECT_EQ(d.stapler, 1);
    EXPECT_EQ(DescribePrinter(Make("u://10.0.0.5:1", "x-quelnode"), nullptr).model, "unknown");
    EXPECT_EQ(DescribePrinter(Make("u://10.0.0.5:1", "x-quelnode"), nullptr).serialNumber, "");
}

TEST_F(PrinterServiceTest, NamesComeThroughTheLookupCache) {
    m_resolver.reverse["10.0.0.5"] = "printsrv.example.org";
    m_resolver.forward["printsrv"] = "10.0.0.5";
    m_resolver.reverse["10.0.0.7"] = "other.example.org";
    m_resolver.forward["other"] = "10.0.0.70";
    m_resolver.forward["laser.example.org"] = "10.0.0.9";
    {
        IniFile cache("LookupCache");
        ASSERT_TRUE(cache.SetKey("10.0.0.5", "OK"));
        ASSERT_TRUE(cache.SetKey("10.0.0.7", "OK"));
        ASSERT_TRUE(cache.SetKey("laser", "OK"));
        ASSERT_TRUE(cache.SetKey("gone", "OK"));
    }
    const auto known = Make("service:printer:raw-tcp://10.0.0.5:9100", "x-quelnode");
    EXPECT_EQ(known.GetDnsName(), "printsrv");
    EXPECT_EQ(DescribePrinter(known, nullptr).identifier, "printsrv_9100");

    const auto mismatch = Make("service:printer:raw-tcp://10.0.0.7:9100", "x-quelnode");
    EXPECT_EQ(mismatch.GetDnsName(), "");
    EXPECT_EQ(mismatch.GetIpAddress(), "10.0.0.7");

    const auto byName = Make("service:printer:raw-tcp://laser.example.org:9100", "x-quelnode");
    EXPECT_EQ(byName.GetDnsName(), "laser");
    EXPECT_EQ(byName.GetIpAddress(), "10.0.0.9");
    EXPECT_EQ(DescribePrinter(byName, nullptr).identifier, "laser_9100");

    const auto unresolved = Make("service:printer:raw-tcp://gone:9100", "x-quelnode");
    EXPECT_EQ(unresolved.GetIpAddress(), "");

    IniFile cache("LookupCache");
    std::vector<std::string> keys;
    EXPECT_TRUE(cache.GetKeys("10.0.0.5", keys));
    EXPECT_FALSE(cache.GetKeys("10.0.0.7", keys));  // "OK" removed after the failed check
    EXPECT_FALSE(cache.GetKeys("gone", keys));
    EXPECT_TRUE(cache.GetKeys("laser", keys));

    // Without a section nothing is looked up at all.
    const int before = m_resolver.lookups;
    const auto stranger = Make("service:printer:raw-tcp://10.0.0.8:9100", "x-quelnode");
    EXPECT_EQ(m_resolver.lookups, before);
    EXPECT_EQ(DescribePrinter(stranger, nullptr).identifier, "10.0.0.8_9100");
}

TEST(SearchQueue, EachUrlIsQueuedOnceAndResultsComeInOrder) {
    SearchQueue queue;
    queue.PushUrl("service:printer:raw-tcp://10.0.0.5:9900");
    queue.PushUrl("service:printer:raw-tcp://10.0.0.5:9900");
    queue.PushUrl("");
    queue.PushUrl("service:printer:raw-tcp://10.0.0.5:9901");
    SearchRecord record;
    ASSERT_TRUE(queue.PopUrl(record));
    EXPECT_EQ(record.printerUrl, "service:printer:raw-tcp://10.0.0.5:9900");
    ASSERT_TRUE(queue.PopUrl(record));
    EXPECT_EQ(record.printerUrl, "service:printer:raw-tcp://10.0.0.5:9901");
    EXPECT_FALSE(queue.PopUrl(record));
    EXPECT_TRUE(queue.MoreUrlsComing());
    queue.AddWorker();
    queue.AddWorker();
    EXPECT_EQ(queue.ReleaseWorker(), 1);
    queue.EndOfUrls();
    EXPECT_FALSE(queue.MoreUrlsComing());
    EXPECT_EQ(WaitForSingleObject(queue.UrlEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(queue.ReleaseWorker(), 0);
}

}  // namespace
}  // namespace fenmark
