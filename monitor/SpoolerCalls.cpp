#include "monitor/SpoolerCalls.h"

namespace velkmon {

PrinterHandle::PrinterHandle(const WString& printerName, Fallback fallback) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    if (OpenPrinterW(printerName.Wide(), &handle, &defaults)) {
        m_handle = handle;
        return;
    }
    if (fallback == Fallback::NoDefaults && OpenPrinterW(printerName.Wide(), &handle, nullptr)) m_handle = handle;
}

PrinterHandle::~PrinterHandle() {
    if (m_handle != nullptr) ClosePrinter(m_handle);
}

}  // namespace velkmon
