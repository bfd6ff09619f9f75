// A second process for the layer's tests:
//   quillon_ui_test_helper window TITLE BUNDLE   opens a window and an instance
//       channel titled TITLE, minimised, and runs until WM_QUIT; prints
//       "ready" once reachable.
//   quillon_ui_test_helper record FILE ARGS...   writes its folder and
//       arguments to FILE, one a line, and ends.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/resources/ResourceBundle.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowBus.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "record") {
        // Written beside and renamed, so a reader sees the whole record or none.
        const std::string temporary = std::string(argv[2]) + ".part";
        {
            std::ofstream out(temporary);
            char folder[4096];
            out << (::getcwd(folder, sizeof folder) != nullptr ? folder : "?") << "\n";
            for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
        }
        return std::rename(temporary.c_str(), argv[2]) == 0 ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "window") {
        HMODULE bundle = LoadResourceBundle(argv[3]);
        if (bundle == nullptr) return 2;
        SetResourceModule(bundle);
        CWinApp app("helper");
        auto& loop = platform::ui::MessageLoop::Instance();
        loop.Bind(nullptr, nullptr);  // no renderer: the model alone
        CDialog window(301);
        if (!window.Create(301)) return 3;
        window.SetWindowText(argv[2]);
        app.m_pMainWnd = &window;
        window.ShowWindow(SW_MINIMIZE);
        auto channel = platform::ui::InstanceChannel::Open(argv[2]);
        if (!channel) return 4;
        std::cout << "ready" << std::endl;
        loop.RunUntil([] { return false; }, std::chrono::seconds(60));
        const int code = loop.QuitRequested() ? 0 : 5;
        channel.reset();
        window.DestroyWindow();
        loop.Unbind();
        return code;
    }
    std::cerr << "usage: quillon_ui_test_helper window TITLE BUNDLE | record FILE ARGS...\n";
    return 2;
}
