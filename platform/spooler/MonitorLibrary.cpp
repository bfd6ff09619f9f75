#include "platform/spooler/MonitorLibrary.h"

#include <dlfcn.h>

#include "platform/spooler/SpoolerLog.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NoCase.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"

namespace platform::spooler {
namespace {

// Level-1 and level-2 records hold only pointers into the same buffer.
template <typename Info>
DWORD CallEnumPorts(const MONITOR& table, DWORD level, std::vector<BYTE>& buffer, DWORD& returned) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        returned = 0;
        SetLastError(ERROR_SUCCESS);
        if (table.pfnEnumPorts(nullptr, level, buffer.empty() ? nullptr : buffer.data(),
                               static_cast<DWORD>(buffer.size()), &needed, &returned)) {
            return ERROR_SUCCESS;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size() || needed > (64u << 20)) {
            return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
        }
        buffer.assign(needed, 0);
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

std::string FromWide(const char16_t* text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }

}  // namespace

std::filesystem::path MonitorLibraryPath(const std::string& dllName) {
    if (dllName.empty()) return {};
    if (dllName.front() == '/') return dllName;
    std::string stem(FileNameOf(dllName));
    if (stem != dllName || !IsPlainName(stem)) return {};
    for (const char* suffix : {".dll", ".so"}) {
        const std::string_view end(suffix);
        if (stem.size() > end.size() && EqualsNoCase(std::string_view(stem).substr(stem.size() - end.size()), end)) {
            stem.resize(stem.size() - end.size());
            break;
        }
    }
    return FindNoCase(FolderPath(Folder::System32), stem + ".so");
}

MonitorLibrary::MonitorLibrary(std::string name, void* library, const MONITOR& table)
    : m_name(std::move(name)), m_library(library), m_table(table) {}

MonitorLibrary::~MonitorLibrary() {
    if (m_library != nullptr) ::dlclose(m_library);
}

std::shared_ptr<MonitorLibrary> MonitorLibrary::Load(const std::string& monitorName, const std::filesystem::path& file,
                                                     DWORD& error) {
    std::error_code ignored;
    if (file.empty() || !std::filesystem::is_regular_file(file, ignored)) {
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        SpoolerLog("MonitorLibrary::Load - dlopen failed: " + file.string() + ": " + (reason ? reason : "?"));
        error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    auto initialize = reinterpret_cast<InitializePrintMonitorFn>(::dlsym(library, kInitializePrintMonitorExport));
    if (initialize == nullptr) {
        SpoolerLog("MonitorLibrary::Load - no InitializePrintMonitor in " + file.string());
        ::dlclose(library);
        error = ERROR_PROC_NOT_FOUND;
        return nullptr;
    }
    std::u16string root = Utf8ToUtf16(std::string(kMonitorsKey) + "\\" + monitorName);
    SetLastError(ERROR_SUCCESS);
    const MONITOREX* table = initialize(root.data());
    if (table == nullptr || table->dwMonitorSize != sizeof(MONITOR)) {
        SpoolerLog("MonitorLibrary::Load - " + monitorName + ": " +
                   (table == nullptr ? "InitializePrintMonitor failed, error " + std::to_string(GetLastError())
                                     : "function table of size " + std::to_string(table->dwMonitorSize) +
                                           ", expected " + std::to_string(sizeof(MONITOR))));
        ::dlclose(library);
        error = ERROR_INVALID_PRINT_MONITOR;
        return nullptr;
    }
    const MONITOR& functions = table->Monitor;
    if (functions.pfnEnumPorts == nullptr || functions.pfnOpenPort == nullptr || functions.pfnStartDocPort == nullptr ||
        functions.pfnWritePort == nullptr || functions.pfnEndDocPort == nullptr || functions.pfnClosePort == nullptr) {
        SpoolerLog("MonitorLibrary::Load - " + monitorName + ": a job function is missing");
        ::dlclose(library);
        error = ERROR_INVALID_PRINT_MONITOR;
        return nullptr;
    }
    return std::shared_ptr<MonitorLibrary>(new MonitorLibrary(monitorName, library, functions));
}

DWORD MonitorLibrary::EnumPorts(std::vector<PortRecord>& ports) const {
    std::vector<BYTE> buffer;
    DWORD returned = 0;
    DWORD error = CallEnumPorts<PORT_INFO_2W>(m_table, 2, buffer, returned);
    std::vector<PortRecord> found;
    if (error == ERROR_SUCCESS) {
        if (static_cast<std::size_t>(returned) * sizeof(PORT_INFO_2W) > buffer.size()) return ERROR_INVALID_DATA;
        const auto* infos = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            PortRecord port;
            port.portName = FromWide(infos[i].pPortName);
            port.monitorName = FromWide(infos[i].pMonitorName);
            port.description = FromWide(infos[i].pDescription);
            port.portType = infos[i].fPortType;
            found.push_back(std::move(port));
        }
    } else {
        buffer.clear();
        error = CallEnumPorts<PORT_INFO_1W>(m_table, 1, buffer, returned);
        if (error != ERROR_SUCCESS) return error;
        if (static_cast<std::size_t>(returned) * sizeof(PORT_INFO_1W) > buffer.size()) return ERROR_INVALID_DATA;
        const auto* infos = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            PortRecord port;
            port.portName = FromWide(infos[i].pName);
            port.monitorName = m_name;
            found.push_back(std::move(port));
        }
    }
    std::erase_if(found, [](const PortRecord& port) { return port.portName.empty(); });
    ports = std::move(found);
    return ERROR_SUCCESS;
}

}  // namespace platform::spooler
