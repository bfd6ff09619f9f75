#include "ui/AboutDlg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ui/WinApp.h"
#include "platform/version/VersionInfo.h"
#include "resources/ResourceIds.h"
#include "support/RegistryHelper.h"
#include "support/SuitePaths.h"
#include "ui/Placeholders.h"

AboutDlg::AboutDlg(CWnd* parent) : CDialog(IDD_ABOUT, parent) {}

void AboutDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
    DDX_Text(exchange, IDC_ABOUT_NAME, m_programName);
    DDX_Text(exchange, IDC_ABOUT_VERSION, m_versionLine);
    DDX_Text(exchange, IDC_ABOUT_COPYRIGHT, m_copyright);
}

BOOL AboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_programName = AfxLoadString(IDS_PROGRAM_NAME);
    std::string version;
    m_versionLine = ReplacePlaceholder(AfxLoadString(IDS_ABOUT_VERSION), kVersionNumberPlaceholder,
                                       GetProductVersion(version) ? version : std::string());
    std::string copyright;
    if (GetCopyright(copyright)) m_copyright = copyright;
    SetWindowText(ReplacePlaceholder(AfxLoadString(IDS_ABOUT_TITLE), kProgramNamePlaceholder, m_programName));
    UpdateData(FALSE);
    return TRUE;
}

bool AboutDlg::GetProductVersion(std::string& version) const { return GetVersionValue("ProductVersion", version); }

bool AboutDlg::GetCopyright(std::string& copyright) const { return GetVersionValue("LegalCopyright", copyright); }

bool AboutDlg::GetVersionValue(std::string_view valueName, std::string& value) const {
    std::string programPath;
    if (!RegistryHelper::ReadString("", "Program Path", programPath, HKEY_LOCAL_MACHINE, UseRoot::Yes)) return false;
    const std::string file = (SuitePaths::SystemFolder(programPath) / AfxLoadString(IDS_MAIN_PROGRAM_FILE)).string();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(file.c_str(), &handle);
    if (size == 0) return false;
    std::vector<std::uint8_t> block(size);  // freed on every way out
    if (!GetFileVersionInfo(file.c_str(), handle, size, block.data())) return false;
    void* root = nullptr;
    UINT rootSize = 0;
    if (!VerQueryValue(block.data(), "\\", &root, &rootSize)) return false;
    void* translations = nullptr;
    UINT translationsSize = 0;
    // Without a translation there is no value path to ask for: not found.
    if (!VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &translations, &translationsSize) || translationsSize < 4) {
        return false;
    }
    WORD first[2];
    std::memcpy(first, translations, sizeof first);
    char path[96];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%.*s", first[0], first[1],
                  static_cast<int>(valueName.size()), valueName.data());
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValue(block.data(), path, &text, &length)) return false;
    // Bounded by the length the record gives, never by a terminator alone.
    const char* characters = static_cast<const char*>(text);
    value.assign(characters, ::strnlen(characters, length));
    return true;
}
