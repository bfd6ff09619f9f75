#include "discovery/tavrin/SlpRequests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "discovery/tavrin/Log.h"
#include "discovery/tavrin/Md5.h"
#include "discovery/tavrin/SlpCodes.h"
#include "discovery/tavrin/WireBytes.h"

namespace tavrin {
namespace {

constexpr std::size_t kHeaderFixed = 14;
constexpr std::uint8_t kFlagMulticast = 0x20;
constexpr std::uint16_t kExtensionFlags = 0x8000;

void LogBuildFailure(std::string_view builder, std::string_view what, int error) {
    Log::Instance().Write(LogKind::Err, std::string(builder) + ": " + std::string(what), SlpErrorName(error));
}

// The fixed 14 bytes and the language tag; length and next-extension
// offset are filled in once the message is complete.
int AddHeader(WireWriter& writer, std::uint16_t xid, std::string_view language) {
    if (language.size() < 2) return SLP_PARAMETER_BAD;
    const bool ok = writer.Put8(2) && writer.Put8(1) && writer.Put24(0) && writer.Put8(kFlagMulticast) &&
                    writer.Put8(0) && writer.Put24(0) && writer.Put16(xid) && writer.PutString(language);
    return ok ? SLP_OK : SLP_BUFFER_OVERFLOW;
}

// The body's strings up to the SPI, each failure named as the log gives it.
int AddBody(WireWriter& writer, std::string_view builder, std::string_view serviceType, std::string_view scope,
            std::string_view predicate) {
    if (!writer.PutString("")) {  // PR list, empty when built
        LogBuildFailure(builder, "could not add header", SLP_BUFFER_OVERFLOW);
        return SLP_BUFFER_OVERFLOW;
    }
    const struct {
        std::string_view text;
        const char* failure;
    } parts[] = {
        {serviceType, "could not add srvtype"},
        {scope, "could not add scope"},
        {predicate, "could not add filter"},
    };
    for (const auto& part : parts) {
        if (!writer.PutString(part.text)) {
            LogBuildFailure(builder, part.failure, SLP_BUFFER_OVERFLOW);
            return SLP_BUFFER_OVERFLOW;
        }
    }
    if (!writer.Put16(0)) {
        LogBuildFailure(builder, "could not add 0 SLP SPI len", SLP_BUFFER_OVERFLOW);
        return SLP_BUFFER_OVERFLOW;
    }
    return SLP_OK;
}

int BuildRequest(std::span<std::uint8_t> buffer, std::size_t& length, std::uint16_t xid, std::string_view language,
                 std::string_view serviceType, std::string_view scope, std::string_view predicate,
                 std::span<const std::uint8_t> extension, std::string_view builder, std::string_view extensionFailure) {
    WireWriter writer(buffer);
    int error = AddHeader(writer, xid, language);
    if (error != SLP_OK) {
        LogBuildFailure(builder, "could not add header", error);
        return error;
    }
    error = AddBody(writer, builder, serviceType, scope, predicate);
    if (error != SLP_OK) return error;
    const std::size_t extensionOffset = writer.Position();
    if (!writer.PutBytes(extension) || writer.Position() > 0xFFFFFF) {
        LogBuildFailure(builder, extensionFailure, SLP_BUFFER_OVERFLOW);
        return SLP_BUFFER_OVERFLOW;
    }
    length = writer.Position();
    Write24(buffer, 2, static_cast<std::uint32_t>(length));
    Write24(buffer, 7, static_cast<std::uint32_t>(extensionOffset));
    return SLP_OK;
}

void PutExtensionStart(WireWriter& writer, std::uint16_t subtype, std::uint32_t restLength) {
    writer.Put16(kVendorExtensionId);
    writer.Put24(0);
    writer.Put32(kEnterpriseNumber);
    writer.Put16(subtype);
    writer.Put16(restLength);
}

}  // namespace

std::string SearchPredicate(int typeMask) {
    std::string clauses;
    int count = 0;
    const char* const types[] = {"(type=CDS)", "(type=HDS)", "(type=PS)"};
    for (int bit = 0; bit < 3; ++bit) {
        if ((typeMask & (1 << bit)) != 0) {
            clauses += types[bit];
            ++count;
        }
    }
    return count > 1 ? "(|" + clauses + ")" : clauses;
}

int generate_quelnddiscrqst(std::span<std::uint8_t> buffer, std::size_t& length, std::uint16_t xid,
                            std::string_view language, std::string_view serviceType, std::string_view scope,
                            std::string_view predicate) {
    std::uint8_t extension[26];
    WireWriter writer(extension);
    PutExtensionStart(writer, kSubtypeDiscovery, 13);
    writer.Put8(32);
    writer.Put16(kExtensionFlags);
    writer.PutBytes(std::array<std::uint8_t, 6>{});  // any print server
    writer.Put16(0);                                // attribute list length
    writer.Put8(0);
    writer.Put8(0);
    if (writer.Failed() || writer.Position() != sizeof(extension)) {
        LogBuildFailure("generate_quelnddiscrqst", "could not create disc extension", SLP_INTERNAL_SYSTEM_ERROR);
        return SLP_INTERNAL_SYSTEM_ERROR;
    }
    return BuildRequest(buffer, length, xid, language, serviceType, scope, predicate, extension,
                        "generate_quelnddiscrqst", "could not create disc extension");
}

int generate_quelndipconfigrqst(std::span<std::uint8_t> buffer, std::size_t& length, std::uint16_t xid,
                                std::string_view language, std::string_view serviceType, std::string_view scope,
                                std::string_view predicate, const IpConfigRequest& config) {
    std::uint8_t tlvs[21];
    WireWriter tlvWriter(tlvs);
    const std::optional<Ipv4Bytes>* addresses[] = {&config.ipAddress, &config.subnetMask, &config.gateway};
    for (std::uint32_t type = 1; type <= 3; ++type) {
        const auto& address = *addresses[type - 1];
        if (!address) continue;
        tlvWriter.Put8(type);
        tlvWriter.Put8(4);
        tlvWriter.PutBytes(*address);
    }
    if (config.mode == 1 || config.mode == 2) {
        tlvWriter.Put8(4);
        tlvWriter.Put8(1);
        tlvWriter.Put8(config.mode == 1 ? 0 : 1);
    }
    const std::size_t n = tlvWriter.Position();

    std::uint8_t extension[64];
    WireWriter writer(extension);
    PutExtensionStart(writer, kSubtypeIpConfig, static_cast<std::uint32_t>(30 + n));
    writer.Put8(1);
    writer.Put8(0);  // result, set only in replies
    writer.Put16(kExtensionFlags);
    writer.PutBytes(config.hardwareAddress);
    writer.PutBytes(std::span<const std::uint8_t>(tlvs, n));
    writer.Put8(0);
    writer.Put8(0);
    writer.Put16(16);
    // The print server checks that the sender knows its password: the
    // signature covers the subtype through the end of the TLVs.
    const Md5Digest signature = HmacMd5(std::span<const std::uint8_t>(extension + 9, 16 + n), config.key);
    writer.PutBytes(signature);
    if (tlvWriter.Failed() || writer.Failed() || writer.Position() != 43 + n) {
        LogBuildFailure("generate_quelndipconfigrqst", "could not create ip setting extension",
                        SLP_INTERNAL_SYSTEM_ERROR);
        return SLP_INTERNAL_SYSTEM_ERROR;
    }
    return BuildRequest(buffer, length, xid, language, serviceType, scope, predicate,
                        std::span<const std::uint8_t>(extension, 43 + n), "generate_quelndipconfigrqst",
                        "could not create ip setting extension");
}

int recalc_sendBuf(std::span<std::uint8_t> buffer, std::size_t& length, std::string_view prList,
                   std::size_t limit) {
    if (length < kHeaderFixed || length > buffer.size()) return SLP_PARSE_ERROR;
    const std::size_t listField = kHeaderFixed + Read16(buffer, 12);
    if (listField + 2 > length || prList.size() > 0xFFFF) return SLP_PARSE_ERROR;
    const std::size_t oldListLength = Read16(buffer, listField);
    const std::size_t tail = listField + 2 + oldListLength;
    if (tail > length) return SLP_PARSE_ERROR;
    const std::size_t newLength = length - oldListLength + prList.size();
    if (newLength >= limit || newLength > buffer.size()) return SLP_OK;  // the old message goes out

    std::memmove(buffer.data() + listField + 2 + prList.size(), buffer.data() + tail, length - tail);
    WireWriter writer(buffer.subspan(listField));
    if (!writer.PutString(prList)) {
        Log::Instance().Write(LogKind::Err, "recalc_sendBuf:  could not add_string the new PR List");
        return SLP_BUFFER_OVERFLOW;
    }
    Write24(buffer, 2, static_cast<std::uint32_t>(newLength));
    const std::uint32_t offset = Read24(buffer, 7);
    if (offset != 0) {
        Write24(buffer, 7, static_cast<std::uint32_t>(offset + prList.size() - oldListLength));
    }
    length = newLength;
    return SLP_OK;
}

}  // namespace tavrin
