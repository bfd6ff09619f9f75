// The default printer and the "windows" section of the Windows profile,
// kept per user in HKCU as NT keeps them, and the announcement of changes.

#include "platform/spooler/DefaultPrinter.h"

#include <cstring>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/spooler/SpoolerLog.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/NoCase.h"

namespace platform::spooler {
namespace {

// The profile's "windows" section, opened for reading or writing.
HKEY OpenWindowsSection(bool write) {
    HKEY key = nullptr;
    const LONG error = write ? RegCreateKeyEx(HKEY_CURRENT_USER, kWindowsProfileKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                             : RegOpenKeyEx(HKEY_CURRENT_USER, kWindowsProfileKey, 0, KEY_READ, &key);
    return error == ERROR_SUCCESS ? key : nullptr;
}

std::optional<std::string> ReadValue(const char* name) {
    HKEY key = OpenWindowsSection(false);
    if (key == nullptr) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> result;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<BYTE> data(size + 1, 0);
        if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            result = std::string(reinterpret_cast<const char*>(data.data()));
        }
    }
    RegCloseKey(key);
    return result;
}

DWORD WriteValue(const char* name, const char* value) {
    HKEY key = OpenWindowsSection(true);
    if (key == nullptr) return ERROR_ACCESS_DENIED;
    const LONG error = value == nullptr
                           ? RegDeleteValue(key, name)
                           : RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                           static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
    if (value == nullptr && error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;
    return static_cast<DWORD>(error);
}

void AnnounceDefaultPrinter() {
    const UINT message = RegisterWindowMessage(kDefaultPrinterChangedMessage);
    if (message == 0) {
        SpoolerLog("DefaultPrinter::Announce - RegisterWindowMessage failed: " + std::to_string(GetLastError()));
        return;
    }
    // Posted, not sent: nobody's slow window holds up the caller.
    if (!PostMessage(HWND_BROADCAST, message, 0, 0)) {
        SpoolerLog("DefaultPrinter::Announce - broadcast failed: " + std::to_string(GetLastError()));
    }
}

bool IsDeviceKey(const char* key) { return key != nullptr && EqualsNoCase(key, "device"); }

}  // namespace

std::optional<std::string> DefaultPrinterName() {
    const std::optional<std::string> device = ReadValue("Device");
    if (!device) return std::nullopt;
    std::string name = device->substr(0, device->find(','));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace platform::spooler

using namespace platform::spooler;

BOOL GetDefaultPrinter(char* pszBuffer, DWORD* pcchBuffer) {
    if (pcchBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::optional<std::string> name = DefaultPrinterName();
    if (!name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(name->size() + 1);
    if (pszBuffer == nullptr || *pcchBuffer < needed) {
        *pcchBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pszBuffer, name->c_str(), needed);
    *pcchBuffer = needed;
    return TRUE;
}

BOOL SetDefaultPrinter(const char* pszPrinter) {
    std::string name = pszPrinter == nullptr ? std::string() : std::string(pszPrinter);
    if (name.empty()) {
        DWORD needed = 0;
        DWORD returned = 0;
        if (EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned)) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);  // no printer to choose
            return FALSE;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
        std::vector<BYTE> buffer(needed);
        if (!EnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return FALSE;
        if (returned == 0) {
            SetLastError(ERROR_INVALID_PRINTER_NAME);
            return FALSE;
        }
        name = reinterpret_cast<const PRINTER_INFO_4*>(buffer.data())->pPrinterName;
    }
    HANDLE printer = nullptr;
    if (!OpenPrinter(name.c_str(), &printer, nullptr)) return FALSE;
    DWORD needed = 0;
    std::vector<BYTE> buffer;
    BOOL read = GetPrinter(printer, 2, nullptr, 0, &needed);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(needed);
        read = GetPrinter(printer, 2, buffer.data(), needed, &needed);
    }
    const DWORD readError = GetLastError();
    ClosePrinter(printer);
    if (!read) {
        SetLastError(readError);
        return FALSE;
    }
    const auto* info = reinterpret_cast<const PRINTER_INFO_2*>(buffer.data());
    const std::string device = std::string(info->pPrinterName) + "," + info->pDriverName + "," + info->pPortName;
    if (const DWORD error = WriteValue("Device", device.c_str()); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    AnnounceDefaultPrinter();
    return TRUE;
}

DWORD GetProfileString(const char* lpAppName, const char* lpKeyName, const char* lpDefault, char* lpReturnedString,
                       DWORD nSize) {
    if (lpReturnedString == nullptr || nSize == 0) return 0;
    std::string value = lpDefault == nullptr ? std::string() : std::string(lpDefault);
    if (lpAppName != nullptr && platform::EqualsNoCase(lpAppName, "windows") && lpKeyName != nullptr) {
        if (std::optional<std::string> stored = ReadValue(lpKeyName)) value = std::move(*stored);
    } else {
        SetLastError(ERROR_NOT_SUPPORTED);
    }
    // Cut to the buffer as Windows does: nSize - 1 characters and the NUL.
    const std::size_t copied = std::min<std::size_t>(value.size(), nSize - 1);
    std::memcpy(lpReturnedString, value.data(), copied);
    lpReturnedString[copied] = '\0';
    return static_cast<DWORD>(copied);
}

BOOL WriteProfileString(const char* lpAppName, const char* lpKeyName, const char* lpString) {
    if (lpAppName == nullptr || !platform::EqualsNoCase(lpAppName, "windows") || lpKeyName == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (const DWORD error = WriteValue(lpKeyName, lpString); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (IsDeviceKey(lpKeyName)) AnnounceDefaultPrinter();
    return TRUE;
}
