#pragma once
// A modal dialog of the monitor bound to a template of the language bundle.
// The dialog classes keep the fields their callers read afterwards; DoModal
// asks the desktop to run them. Where no dialog can be shown (the spooler
// daemon has no desktop, or the template is missing) DoModal returns at
// once and the fields keep their initial state, which every caller takes as
// cancelled. Used on the thread that opened it.

#include <stop_token>

#include "platform/bus/Bus.h"
#include "platform/win/Types.h"

namespace velkmon {

class MonitorDialog {
public:
    MonitorDialog(UINT templateId, HWND owner) : m_templateId(templateId), m_owner(owner) {}
    virtual ~MonitorDialog() = default;
    MonitorDialog(const MonitorDialog&) = delete;
    MonitorDialog& operator=(const MonitorDialog&) = delete;

    UINT TemplateId() const { return m_templateId; }
    HWND Owner() const { return m_owner; }
    // True when the dialog was shown and has ended.
    bool DoModal(std::stop_token stop = {});

private:
    UINT m_templateId;
    HWND m_owner;
};

// Templates of the frame's dialogs.
inline constexpr UINT kPortInfoDialog = 101;
inline constexpr UINT kAddPortDialog = 102;
inline constexpr UINT kWimpPrinterDialog = 103;
inline constexpr UINT kLprPortDialog = 105;
inline constexpr UINT kPortConfigDialog = 106;
inline constexpr UINT kRawPortDialog = 108;
inline constexpr UINT kContinueDialog = 109;

// Help contexts of the port-settings dialog, per transport.
inline constexpr DWORD kLprSettingsHelp = 20;
inline constexpr DWORD kNetBiosSettingsHelp = 8;
inline constexpr DWORD kRawSettingsHelp = 40;

}  // namespace velkmon
