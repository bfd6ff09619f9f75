// libFuzzer target for the SNMP codec: every input is one received
// datagram, allocated at exactly its size so AddressSanitizer sees any read
// past it. Inputs that begin with "E:" drive the encoder with the rest as
// a relative OID text instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/SNMPPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (size >= 2 && data[0] == 'E' && data[1] == ':') {
        SNMPPacket packet(SNMPPacket::kMakerBase, SNMPPacket::kGetNextRequest, "kurvel");
        const std::string_view oid(reinterpret_cast<const char*>(data + 2), size - 2);
        std::array<std::uint8_t, 256> out{};
        if (packet.EncodeVarBind(oid, false) && packet.EncodeVarBind(oid, true) && packet.Serialize(out)) {
            if (packet.GetLength() <= 0 || packet.GetLength() > static_cast<int>(out.size())) __builtin_trap();
        }
        return 0;
    }
    SNMPPacket packet(SNMPPacket::kHostResourcesBase, SNMPPacket::kGetRequest, "kurvel");
    const int result = packet.ParseResponse(input);
    if (result < 0 || result > SNMPPacket::kAgentError) __builtin_trap();
    for (const VarBind& bind : packet.Bindings()) {
        if (bind.type < VarBind::kOther || bind.type > VarBind::kOctetString) __builtin_trap();
        if (bind.textValue.size() > size) __builtin_trap();
    }
    return 0;
}
