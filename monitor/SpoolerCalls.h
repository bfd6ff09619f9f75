#pragma once
// The monitor's calls back into the spooler: printer handles that close
// themselves, and the sizing-call pattern of the spooler's enumerations.

#include <vector>

#include "monitor/WString.h"
#include "platform/spooler/WinSpool.h"

namespace velkmon {

// A printer handle of the spooler, closed by the destructor.
class PrinterHandle {
public:
    enum class Fallback { None, NoDefaults };
    // Opens with PRINTER_ALL_ACCESS; with Fallback::NoDefaults a refusal is
    // followed by one more try without defaults. Check Valid().
    PrinterHandle(const WString& printerName, Fallback fallback);
    ~PrinterHandle();
    PrinterHandle(const PrinterHandle&) = delete;
    PrinterHandle& operator=(const PrinterHandle&) = delete;

    bool Valid() const { return m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// Runs `call(buffer, size, &needed)` once to size the buffer and once more
// to fill it: the size reported when the first call says
// ERROR_INSUFFICIENT_BUFFER, else 2000 bytes. A first call that succeeds
// leaves `buffer` empty. The result of the last call.
template <typename Call>
bool SizedSpoolerCall(std::vector<BYTE>& buffer, Call call) {
    buffer.clear();
    DWORD needed = 0;
    if (call(static_cast<BYTE*>(nullptr), DWORD{0}, &needed)) return true;
    const DWORD size = GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0 ? needed : 2000;
    buffer.resize(size);
    return call(buffer.data(), size, &needed);
}

}  // namespace velkmon
