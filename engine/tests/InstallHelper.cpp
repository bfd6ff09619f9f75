// A second main-program process for the installation tests, driven line by
// line: "mutex" answers whether it gets the hand-off mutex within two
// seconds, "hold" takes it until "release", "install <tcp port> <name>"
// installs a found port on 127.0.0.1 through the spooler daemon and
// answers "<result letter> <spooler port>". Its argument is the language
// bundle to load.

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/AvailablePrinter.h"
#include "platform/kernel/NamedMutexLock.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/spooler/WinSpool.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HMODULE bundle = LoadResourceBundle(argv[1]);
    if (bundle == nullptr) return 3;
    SetResourceModule(bundle);
    std::unique_ptr<platform::NamedMutexLock> held;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "mutex") {
            platform::NamedMutexLock lock(AvailablePrinter::kAddPortMutex, 2000);
            std::cout << (lock.Owned() ? "owned" : "busy") << std::endl;
        } else if (command == "hold") {
            held = std::make_unique<platform::NamedMutexLock>(AvailablePrinter::kAddPortMutex, 2000);
            std::cout << (held->Owned() ? "held" : "busy") << std::endl;
        } else if (command == "release") {
            held.reset();
            std::cout << "released" << std::endl;
        } else if (command == "install") {
            std::string tcpPort;
            std::string name;
            words >> tcpPort;
            std::getline(words >> std::ws, name);
            AvailablePrinter found("localhost_" + tcpPort, "Velk", "Model", "", "", "", "srv", "SN-" + tcpPort, "", "",
                                   "", "127.0.0.1", "localhost", tcpPort, 0, 0, -1, 0, -1);
            found.SetTextAttribute(Printer::kName, name);
            found.SetTextAttribute(Printer::kDriverName, "Velk Test Driver");
            const char result = found.InstallPrinter(false, "");
            std::string port;
            HANDLE printer = nullptr;
            if (result == '.' && OpenPrinter(name.c_str(), &printer, nullptr)) {
                DWORD needed = 0;
                (void)GetPrinter(printer, 5, nullptr, 0, &needed);
                std::vector<BYTE> buffer(needed);
                if (needed != 0 &&
                    GetPrinter(printer, 5, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed)) {
                    port = reinterpret_cast<PRINTER_INFO_5*>(buffer.data())->pPortName;
                }
                ClosePrinter(printer);
            }
            std::cout << result << " " << port << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    held.reset();
    SetResourceModule(nullptr);
    FreeResourceBundle(bundle);
    return 0;
}
