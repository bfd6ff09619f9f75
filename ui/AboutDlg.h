#pragma once
// The main program's About box (template 100): the program name, the
// product version and the copyright of the installed main program file,
// which it reads by path from "<Program Path>/System/<string 570>", so it
// reports the installed copy rather than the module that runs. UI thread.

#include <string>
#include <string_view>

#include "platform/ui/Dialog.h"

class AboutDlg : public CDialog {
public:
    explicit AboutDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* exchange) override;

    // True, with `version` set, when the installed file's version record
    // has a product version; otherwise false and `version` untouched.
    bool GetProductVersion(std::string& version) const;
    bool GetCopyright(std::string& copyright) const;

    std::string m_programName;
    std::string m_versionLine;
    std::string m_copyright;

private:
    bool GetVersionValue(std::string_view valueName, std::string& value) const;
};
