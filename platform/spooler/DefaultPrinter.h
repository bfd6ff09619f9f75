#pragma once
// The calling user's default printer, read where GetDefaultPrinter and
// EnumPrinters(PRINTER_ENUM_DEFAULT) find it.

#include <optional>
#include <string>

namespace platform::spooler {

inline constexpr const char* kWindowsProfileKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// The printer name of the profile value "device" (the text before its
// first ","); none when the value is missing or names no printer.
std::optional<std::string> DefaultPrinterName();

}  // namespace platform::spooler
