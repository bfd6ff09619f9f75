#pragma once
// A printer of the local spooler as the main program shows it: the
// spooler's data, the port monitor's values of its port and what a search
// found about its print server. Adds the test page (a text page through
// the printer device context), publishing in the directory, and the mark
// of a connection to another computer's printer.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/Printer.h"

class AvailablePrinter;
struct DRIVER_INFO_2;

class MyPrinter : public Printer {
public:
    // The standard device-mode record; a driver's mode is never smaller.
    static constexpr std::size_t kStandardDevModeSize = 148;

    // port name, manufacturer, printer name, share name, model (driver),
    // comment, location, service person, print-server name, serial number,
    // driver name, (not stored), media supported; then attributes 12, 13,
    // duplex, (not stored), stapler.
    MyPrinter(std::string port, std::string manufacturer, std::string name, std::string share, std::string model,
              std::string comment, std::string location, std::string servicePerson, std::string printServer,
              std::string serial, std::string driver, std::string unused, std::string media, int number1,
              int number2, int duplex, int unusedNumber, int stapler);
    // The printer the wizard has just installed from `found`.
    explicit MyPrinter(const AvailablePrinter& found);
    ~MyPrinter() override;

    void Fill(std::string port, std::string manufacturer, std::string name, std::string share, std::string model,
              std::string comment, std::string location, std::string servicePerson, std::string printServer,
              std::string serial, std::string driver, std::string unused, std::string media, int number1,
              int number2, int duplex, int unusedNumber, int stapler);
    // Each stored only when not empty.
    void SetAddress(std::string_view ip, std::string_view dns);
    // The monitor's values of the port named by attribute 1 into 16, 22,
    // 17 and 18.
    void ReadPortInfo();
    void SetConnection(bool connection) { m_connection.store(connection); }
    bool IsConnection() const { return m_connection.load(); }

    // Builds the test page's text; false (the previous text kept) when the
    // computer's name cannot be read.
    bool BuildTestPageText();
    std::string TestPageText() const;
    // The spooler's level-2 printer and driver records, each one block that
    // the caller frees with std::free; false (nothing to free) on failure.
    bool GetSpoolerInfo(PRINTER_INFO_2** printer, DRIVER_INFO_2** driver);
    // Prints the test page; false at the first failed step.
    bool PrintTestPage();
    // Publishes the printer in the directory; false when that fails.
    bool AddToAD();

private:
    std::atomic<bool> m_connection{false};
    mutable std::mutex m_pageLock;  // guards m_testPageText; any thread
    std::string m_testPageText;
};
