#include "monitor/PortMonitor.h"

#include <algorithm>
#include <cstring>

#include "monitor/AddPortDlg.h"
#include "monitor/Desktop.h"
#include "monitor/LanguageHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"
#include "monitor/PortConfigDlg.h"
#include "monitor/PortHandOff.h"
#include "monitor/SpoolerCalls.h"

namespace velkmon {
namespace {

// The installation's hand-off key, used when no bundle supplies string 11:
// an empty path would be the hive's root.
constexpr std::u16string_view kDefaultHandOffKey = u"Software\\Velk Communications\\PrintMonitor\\AddPort";
constexpr std::size_t kMaxPortNameLength = 255;

// A port name becomes a registry key name and an entry of the spooler's
// comma-separated port lists.
bool IsAcceptablePortName(const WString& name) {
    if (name.IsEmpty() || name.Length() > kMaxPortNameLength) return false;
    return !name.Contains(u"\\") && !name.Contains(u",");
}

// Strings packed downward from the end of an enumeration buffer.
class StringPacker {
public:
    StringPacker(BYTE* buffer, DWORD size) : m_end(buffer + (size & ~DWORD{1})) {}
    char16_t* Pack(const WString& text) {
        const std::size_t bytes = (text.Length() + 1) * sizeof(char16_t);
        m_end -= bytes;
        std::memcpy(m_end, text.Wide(), bytes);
        return reinterpret_cast<char16_t*>(m_end);
    }

private:
    BYTE* m_end;
};

std::size_t StringBytes(const WString& text) { return (text.Length() + 1) * sizeof(char16_t); }

}  // namespace

PortMonitor::PortMonitor(platform::Clock& clock) : m_clock(clock) {}

PortMonitor::~PortMonitor() { Shutdown(); }

void PortMonitor::Initialize(std::u16string_view registryRoot) {
    const WString version = LanguageHelp::Text(strings::kVersion);
    {
        std::lock_guard lock(m_settingsMutex);
        m_monitorName = LanguageHelp::Text(strings::kMonitorName);
        m_description = LanguageHelp::Text(strings::kDescription);
        m_registryRoot = WString(registryRoot);
    }
    Log(u"PortMonitor::Initialize - Version " + version);
    RegistryKey root(registryRoot);
    root.Create();
    if (!root.Open()) {
        Log("PortMonitor::Initialize - could not open myRegistryRoot");
        m_initialized = true;
        return;
    }
    Log("PortMonitor::Initialize - opened the RegistryRoot");
    if (!root.WriteString(u"Version", version)) Log("PortMonitor::Initialize - could not write version");
    DWORD timeOut = 0;
    if (root.ReadNumber(u"PortTimeOut", timeOut)) {
        SetTimeOut(timeOut);
    } else {
        SetTimeOut(kDefaultTimeOut);
        Log("PortMonitor::Initialize - no timeout");
    }
    bool popUp = false;
    if (!GetPopUp(timeOut, popUp)) SetPopUp(false);

    WString name;
    for (DWORD index = 0; root.EnumSubkey(index, name); ++index) {
        Log(u"PortMonitor::Initialize - found port: " + name);
        RestorePort(root, name);
    }
    m_initialized = true;
}

void PortMonitor::RestorePort(const RegistryKey& root, const WString& name) {
    RegistryKey portKey(root);
    WString interfaceName;
    HandOffValues stored;
    if (!portKey.Open(name)) {
        Log("PortMonitor::Initialize - failed to open portkey");
        std::lock_guard lock(m_settingsMutex);
        interfaceName = m_defaultInterface;
    } else {
        if (!portKey.ReadString(u"Interface", interfaceName)) {
            Log("PortMonitor::Initialize - failed to get interface name");
            std::lock_guard lock(m_settingsMutex);
            interfaceName = m_defaultInterface;
        }
        portKey.ReadString(u"IP Number", stored.ipNumber);
        portKey.ReadString(u"Port Name", stored.portName);
        portKey.ReadString(u"Serial Number", stored.serialNumber);
    }
    const PortInterface* prototype = FindInterfaceByName(interfaceName);
    if (prototype == nullptr) {
        Log("PortMonitor::Initialize - port not added ,no interface");
        return;
    }
    auto transport = prototype->Clone();
    // The stored values rebuild the port exactly (a host may hold the
    // separator that the name is cut at); the name alone is the fallback,
    // and always the way for NetBIOS ports, whose name is their identity.
    bool rebuilt = false;
    if (transport->GetInterfaceType() != 0 && !stored.ipNumber.IsEmpty()) {
        rebuilt = transport->CompleteFromHandOff(stored.ipNumber, stored.portName, stored.serialNumber) == name;
    }
    if (!rebuilt) {
        transport = prototype->Clone();
        transport->SetPortName(name);
    }
    AddNewPort(std::move(transport), false, RecordMode::FillMissing);
}

void PortMonitor::RegisterInterface(std::unique_ptr<PortInterface> prototype, bool makeDefault) {
    const WString name = prototype->GetInterfaceName();
    if (makeDefault) {
        std::lock_guard lock(m_settingsMutex);
        m_defaultInterface = name;
    }
    if (FindInterfaceByName(name) == nullptr) m_prototypes.push_back(std::move(prototype));
}

const PortInterface* PortMonitor::FindInterfaceByName(std::u16string_view name) const {
    for (const auto& prototype : m_prototypes) {
        if (prototype->GetInterfaceName() == WString(name)) return prototype.get();
    }
    return nullptr;
}

const PortInterface* PortMonitor::FindInterfaceByType(int type) const {
    for (const auto& prototype : m_prototypes) {
        if (prototype->GetInterfaceType() == type) return prototype.get();
    }
    return nullptr;
}

std::vector<const PortInterface*> PortMonitor::Prototypes() const {
    std::vector<const PortInterface*> list;
    for (const auto& prototype : m_prototypes) list.push_back(prototype.get());
    return list;
}

void PortMonitor::RegisterObserver(std::unique_ptr<MonitorObserver> observer) {
    m_observers.push_back(std::move(observer));
}

void PortMonitor::ShutdownObservers() {
    for (const auto& observer : m_observers) observer->Shutdown();
}

std::shared_ptr<Port> PortMonitor::FindPortLocked(std::u16string_view name) const {
    for (const auto& port : m_ports) {
        if (SameName(port->Name(), name)) return port;
    }
    return nullptr;
}

bool PortMonitor::IsOpenLocked(const Port* port) const {
    return std::find(m_handles.begin(), m_handles.end(), port) != m_handles.end();
}

AddResult PortMonitor::AddNewPort(std::unique_ptr<PortInterface> transport, bool checkSpooler, RecordMode mode) {
    AddResult result;
    result.name = transport->GetPortName();
    if (mode == RecordMode::Overwrite && (!IsAcceptablePortName(result.name) || !transport->HasValidFields())) {
        Log(u"PortMonitor::AddNewPort - refused port name: " + result.name);
        result.outcome = AddResult::Outcome::Refused;
        return result;
    }
    const auto existing = [&]() -> bool {
        try {
            platform::CriticalSectionLock lock(m_lock);
            if (const auto port = FindPortLocked(result.name)) {
                result.name = port->Name();
                return true;
            }
            return false;
        } catch (...) {
            Log("PortMonitor::AddNewPort - Other error 1");
            throw;
        }
    };
    if (existing()) {
        result.outcome = AddResult::Outcome::Exists;
        return result;
    }
    if (checkSpooler && IsInSpoolerList(result.name)) {
        result.outcome = AddResult::Outcome::Taken;
        return result;
    }
    auto port = std::make_shared<Port>(*this, std::move(transport));
    try {
        platform::CriticalSectionLock lock(m_lock);
        // Looked up again with the append: two adds of one name may both
        // have passed the first search.
        if (const auto other = FindPortLocked(result.name)) {
            result.name = other->Name();
            result.outcome = AddResult::Outcome::Exists;
        } else {
            m_ports.push_back(port);
            result.outcome = AddResult::Outcome::Added;
        }
    } catch (...) {
        Log("PortMonitor::AddNewPort - Other error 2");
        throw;
    }
    if (result.outcome != AddResult::Outcome::Added) return result;
    Log(u"PortMonitor::AddNewPort added: " + result.name);
    if (!RecordPort(*port, mode) && mode == RecordMode::Overwrite) {
        // A new port without its record would be gone after the next start
        // while a printer was made on it: it is not kept.
        platform::CriticalSectionLock lock(m_lock);
        if (!IsOpenLocked(port.get())) {
            m_ports.erase(std::remove(m_ports.begin(), m_ports.end(), port), m_ports.end());
            result.outcome = AddResult::Outcome::NotRecorded;
        }
    }
    return result;
}

bool PortMonitor::RecordPort(const Port& port, RecordMode mode) {
    const WString rootPath = RegistryRoot();
    RegistryKey root(rootPath);
    if (!root.Open()) {
        Log("PortMonitor::AddNewPort - failed to open registry");
        return false;
    }
    if (!root.Create(port.Name())) {
        Log("PortMonitor::AddNewPort - failed to create portkey");
        return false;
    }
    RegistryKey key(rootPath);
    if (!key.Open(port.Name())) {
        Log("PortMonitor::AddNewPort - failed to open portkey");
        return false;
    }
    const PortInterface& transport = port.Transport();
    const bool pseudoPort = port.Name() == LanguageHelp::Text(strings::kPseudoPort) && !port.Name().IsEmpty();
    const std::pair<std::u16string_view, WString> values[] = {
        {u"Interface", transport.GetInterfaceName()},
        {u"IP Number", pseudoPort ? WString() : transport.GetHost()},
        {u"Port Name", pseudoPort ? LanguageHelp::Text(strings::kPseudoPortName) : transport.GetQueueOrPort()},
        {u"Serial Number", pseudoPort ? WString() : transport.GetSerialNumber()},
    };
    bool written = true;
    for (const auto& [name, value] : values) {
        if (mode == RecordMode::FillMissing && key.HasValue(name)) continue;
        if (!key.WriteString(name, value)) written = false;
    }
    if (!written) Log(u"PortMonitor::AddNewPort - failed to write the values of " + port.Name());
    return written;
}

bool PortMonitor::IsInSpoolerList(const WString& name) {
    // Every monitor's ports count: a name another monitor has is taken.
    std::vector<BYTE> buffer;
    DWORD returned = 0;
    const bool listed = SizedSpoolerCall(buffer, [&](BYTE* data, DWORD size, DWORD* needed) {
        return EnumPortsW(static_cast<const char16_t*>(nullptr), 1, data, size, needed, &returned) != FALSE;
    });
    if (!listed || buffer.empty()) return false;
    const std::size_t count = std::min<std::size_t>(returned, buffer.size() / sizeof(PORT_INFO_1W));
    for (std::size_t i = 0; i < count; ++i) {
        PORT_INFO_1W info;
        std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
        if (info.pName != nullptr && SameName(info.pName, name)) {
            Log(name + u" was found in the spoolers list");
            return true;
        }
    }
    return false;
}

BOOL PortMonitor::PAddPort(const char16_t*, HWND window) {
    Log("PortMonitor::PAddPort - adding port ");
    PortHandOff handOff(HandOffKeyPath());
    HandOffValues values;
    if (!handOff.Take(values)) {
        // The dialog's OK asks the transport and adds the port.
        AddPortDlg dialog(window, *this);
        dialog.DoModal();
        return TRUE;
    }
    const auto type = PortHandOff::ParsePortType(values.portType);
    const PortInterface* prototype = type ? FindInterfaceByType(*type) : nullptr;
    if (prototype == nullptr) {
        Log(u"PortMonitor::PAddPort - no transport for the port type " + values.portType);
        handOff.Answer({});
        return TRUE;
    }
    auto transport = prototype->Clone();
    const WString name = transport->CompleteFromHandOff(values.ipNumber, values.portName, values.serialNumber);
    if (name.IsEmpty() || !transport->HasValidFields()) {
        Log(u"PortMonitor::PAddPort - refused the port " + name);
        handOff.Answer({});
        return TRUE;
    }
    const AddResult result = AddNewPort(std::move(transport), true);
    const bool usable = result.outcome == AddResult::Outcome::Added || result.outcome == AddResult::Outcome::Exists;
    // Answered only now: a name written before the record would let the
    // main program make a printer on a port that is not there.
    handOff.Answer(usable ? result.name : WString());
    return TRUE;
}

BOOL PortMonitor::PDeletePort(const char16_t*, HWND window, std::u16string_view name, Interactive interactive) {
    Log(u"PortMonitor::PDeletePort - " + WString(name));
    std::shared_ptr<Port> port;
    try {
        platform::CriticalSectionLock lock(m_lock);
        if (!m_configuringName.IsEmpty() && SameName(m_configuringName, name)) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        port = FindPortLocked(name);
    } catch (...) {
        Log("PortMonitor::PDeletePort - Other error");
        throw;
    }
    // The transport may ask the user: never under the lock.
    if (port != nullptr && interactive == Interactive::Yes && !port->Transport().MayDelete(window)) port = nullptr;
    if (port == nullptr) {
        Log(u"PortMonitor::PDeletePort could not delete: " + WString(name));
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    {
        platform::CriticalSectionLock lock(m_lock);
        // A job may be running on an open port: it is refused, not pulled
        // from under the job.
        if (IsOpenLocked(port.get())) {
            Log(u"PortMonitor::PDeletePort - the port is open: " + port->Name());
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        const auto at = std::find(m_ports.begin(), m_ports.end(), port);
        if (at == m_ports.end()) {
            SetLastError(ERROR_UNKNOWN_PORT);
            return FALSE;
        }
        m_ports.erase(at);
    }
    const WString portName = port->Name();
    port.reset();  // destroyed here, outside the lock, unless a call still holds it
    RegistryKey root(RegistryRoot());
    if (!root.Open() || !root.DeleteSubkey(portName)) {
        Log(u"PortMonitor::PDeletePort - could not delete the registry key of " + portName);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool PortMonitor::AutoDeletePort(std::u16string_view name) {
    try {
        platform::CriticalSectionLock lock(m_lock);
        if (!m_configuringName.IsEmpty() && SameName(m_configuringName, name)) return false;
        for (const Port* port : m_handles) {
            if (SameName(port->Name(), name)) return false;
        }
    } catch (...) {
        Log("PortMonitor::AutoDeletePort - Other error");
        throw;
    }
    return PDeletePort(nullptr, nullptr, name, Interactive::No) != FALSE;
}

BOOL PortMonitor::PEnumPorts(DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned) {
    if (needed == nullptr || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WString monitorName;
    WString description;
    {
        std::lock_guard lock(m_settingsMutex);
        monitorName = m_monitorName;
        description = m_description;
    }
    try {
        platform::CriticalSectionLock lock(m_lock);
        std::size_t total = 0;
        for (const auto& port : m_ports) {
            if (level == 1) total += sizeof(PORT_INFO_1W) + StringBytes(port->Name());
            if (level == 2) {
                total += sizeof(PORT_INFO_2W) + StringBytes(port->Name()) + StringBytes(monitorName) +
                         StringBytes(description);
            }
        }
        if (total > 0xFFFFFFFFu) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *needed = static_cast<DWORD>(total);
        if (size < total || (buffer == nullptr && total > 0)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD count = 0;
        if (level == 1 || level == 2) {
            StringPacker strings(buffer, size);
            BYTE* record = buffer;
            for (const auto& port : m_ports) {
                if (level == 1) {
                    PORT_INFO_1W info{strings.Pack(port->Name())};
                    std::memcpy(record, &info, sizeof(info));
                    record += sizeof(info);
                } else {
                    PORT_INFO_2W info{};
                    info.pPortName = strings.Pack(port->Name());
                    info.pMonitorName = strings.Pack(monitorName);
                    info.pDescription = strings.Pack(description);
                    std::memcpy(record, &info, sizeof(info));
                    record += sizeof(info);
                }
                ++count;
            }
        }
        *returned = count;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    } catch (...) {
        Log("PortMonitor::PEnumPorts - Other error");
        throw;
    }
}

BOOL PortMonitor::PConfigurePort(const char16_t*, HWND window, std::u16string_view name) {
    std::shared_ptr<Port> port;
    bool busy = false;
    {
        platform::CriticalSectionLock lock(m_lock);
        if (!m_configuringName.IsEmpty()) {
            busy = true;
        } else {
            m_configuringName = WString(name);
            port = FindPortLocked(name);
        }
    }
    if (busy) {
        ShowMonitorMessage(nullptr, strings::kConfigurationOpen, MB_ICONINFORMATION);
        return TRUE;
    }
    // Whatever the dialog does, even throw, the next configuration may run.
    struct ConfiguringName {
        PortMonitor& monitor;
        ~ConfiguringName() {
            platform::CriticalSectionLock lock(monitor.m_lock);
            monitor.m_configuringName.Empty();
        }
    } clearAfterwards{*this};
    // The transport's settings dialog works on this monitor.
    const ConfiguringMonitor configuring(*this);
    if (port != nullptr) port->Transport().Configure(window);
    return port != nullptr ? TRUE : FALSE;
}

BOOL PortMonitor::POpenPort(std::u16string_view name, HANDLE* handle) {
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        platform::CriticalSectionLock lock(m_lock);
        const auto port = FindPortLocked(name);
        if (port == nullptr) return FALSE;
        m_handles.push_back(port.get());
        *handle = port.get();
        return TRUE;
    } catch (...) {
        Log("PortMonitor::POpenPort - Other error");
        throw;
    }
}

BOOL PortMonitor::PClosePort(HANDLE handle) {
    platform::CriticalSectionLock lock(m_lock);
    const auto at = std::find(m_handles.begin(), m_handles.end(), static_cast<Port*>(handle));
    if (at != m_handles.end()) m_handles.erase(at);
    return TRUE;
}

std::shared_ptr<Port> PortMonitor::PortFromHandle(HANDLE handle) const {
    platform::CriticalSectionLock lock(m_lock);
    if (!IsOpenLocked(static_cast<const Port*>(handle))) return nullptr;
    for (const auto& port : m_ports) {
        if (port.get() == handle) return port;
    }
    return nullptr;
}

bool PortMonitor::SetPortStatus(std::u16string_view name, DWORD status) {
    std::shared_ptr<Port> target;
    try {
        platform::CriticalSectionLock lock(m_lock);
        for (const Port* open : m_handles) {
            if (SameName(open->Name(), name)) {
                for (const auto& port : m_ports) {
                    if (port.get() == open) target = port;
                }
                break;
            }
        }
    } catch (...) {
        Log("PortMonitor::SetPortStatus - Other error");
        throw;
    }
    // The status goes to the spooler, which must not wait for this lock.
    if (target == nullptr) return false;
    target->SetStatus(status);
    return true;
}

bool PortMonitor::GetPopUp(DWORD& timeout, bool& popUp) const {
    RegistryKey root(RegistryRoot());
    if (!root.Open()) {
        Log("PortMonitor::GetPopUp - failed to open portkey");
        return false;
    }
    popUp = false;
    if (!root.ReadNumber(u"PortTimeOut", timeout)) return false;
    WString text;
    if (!root.ReadString(u"PortPopUp", text)) return false;
    popUp = text == WString(u"true");
    return true;
}

bool PortMonitor::SetPopUp(bool popUp) const {
    RegistryKey root(RegistryRoot());
    if (!root.Open()) {
        Log("PortMonitor::SetPopUp - failed to open portkey");
        return false;
    }
    return root.WriteString(u"PortPopUp", popUp ? u"true" : u"false");
}

bool PortMonitor::SetTimeOut(DWORD seconds) const {
    RegistryKey root(RegistryRoot());
    return root.Open() && root.WriteNumber(u"PortTimeOut", seconds);
}

std::uint64_t PortMonitor::StallLimitMs() const {
    RegistryKey root(RegistryRoot());
    DWORD seconds = kDefaultTimeOut;
    if (!root.Open() || !root.ReadNumber(u"PortTimeOut", seconds)) seconds = kDefaultTimeOut;
    seconds = std::clamp(seconds, kMinTimeOut, kMaxTimeOut);
    return std::uint64_t{seconds} * 1000;
}

bool PortMonitor::StartPopUp(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(m_popUpMutex);
    if (m_shuttingDown) return false;
    // Pop-ups that have ended are joined here, so the list stays short.
    m_popUps.remove_if([](PopUp& popUp) { return popUp.ended->load(); });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_popUps.push_back(PopUp{ended, platform::Thread("Port::ContinueDlgThread",
                                                       [ended, body = std::move(body)](std::stop_token stop) {
                                                           body(stop);
                                                           ended->store(true);
                                                       })});
    return true;
}

void PortMonitor::Shutdown() {
    std::list<PopUp> popUps;
    {
        std::lock_guard lock(m_popUpMutex);
        m_shuttingDown = true;
        popUps.swap(m_popUps);
    }
    for (auto& popUp : popUps) popUp.thread.RequestStop();
    popUps.clear();
    std::vector<std::shared_ptr<Port>> ports;
    {
        platform::CriticalSectionLock lock(m_lock);
        ports.swap(m_ports);
        m_handles.clear();
    }
    ports.clear();
}

WString PortMonitor::RegistryRoot() const {
    std::lock_guard lock(m_settingsMutex);
    return m_registryRoot;
}

WString PortMonitor::HandOffKeyPath() {
    const WString path = LanguageHelp::Text(strings::kHandOffKey);
    return path.IsEmpty() ? WString(kDefaultHandOffKey) : path;
}

std::vector<WString> PortMonitor::PortNames() const {
    platform::CriticalSectionLock lock(m_lock);
    std::vector<WString> names;
    for (const auto& port : m_ports) names.push_back(port->Name());
    return names;
}

std::size_t PortMonitor::OpenHandleCount() const {
    platform::CriticalSectionLock lock(m_lock);
    return m_handles.size();
}

}  // namespace velkmon
