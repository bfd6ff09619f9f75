#pragma once
// The RAW TCP transport: a job goes to the print server as a plain byte
// stream over one TCP connection to one of its printer ports, and what the
// print server sends back can be read. A port is named after its host and
// TCP port joined by "_" (10.0.0.7_9100); its interface name is
// "RAW (TCP/IP)", its type 2.
//
// Per job: StartDoc connects (retried every 3 seconds, each failure marking
// the port not available, until it works or the job is cancelled), Write
// sends in pieces of SocketHandler::SendChunkSize bytes and marks progress
// after each, Read waits up to 3 seconds for data, EndDoc closes the
// connection gracefully. A cancelled job's connection is reset (Abort).

#include <cstdint>

#include "monitor/AsyncTransport.h"
#include "monitor/RAWNetwork.h"

namespace velkmon {

class RAWPortInterface final : public AsyncTransport {
public:
    static constexpr std::uint64_t kRetryPauseMs = 3000;

    RAWPortInterface();
    ~RAWPortInterface() override;

    bool OnPrinterCreated() override;
    bool IsProtocolAvailable(bool showBox) override;
    std::unique_ptr<PortInterface> Clone() const override;
    bool SetPortName(const WString& name) override;
    WString GetPortName() const override;
    WString GetHost() const override { return m_host; }
    WString GetQueueOrPort() const override { return m_portText; }
    WString GetSerialNumber() const override { return m_serialNumber; }
    WString GetInterfaceName() const override;
    int GetInterfaceType() const override { return 2; }
    bool StartDoc(const WString& printerName, DWORD jobId, DWORD level, const BYTE* docInfo) override;
    bool Write(const BYTE* buffer, DWORD count, DWORD* written) override;
    bool EndDoc() override;
    bool Read(BYTE* buffer, DWORD size, DWORD* read) override;
    bool AddPortDialog(HWND parent) override;
    WString CompleteFromHandOff(const WString& ipNumber, const WString& portName,
                                const WString& serialNumber) override;
    bool MayDelete(HWND window) override;
    bool Configure(HWND window) override;
    bool HasValidFields() const override;

    // The TCP port a port text connects to, read as the C run-time's atoi
    // reads it (blanks and a sign, then digits); 0 (never connects) unless
    // it is 1 to 65535.
    static std::uint16_t TcpPortNumber(const WString& text);

protected:
    void BreakConnection() override;

private:
    bool StartDocThread(std::stop_token stop);
    bool WriteFunc();
    bool ReadFunc();

    WString m_host;
    WString m_portText;
    WString m_serialNumber;
    RAWNetwork m_network;
    // The current request; set by the spooler's thread before the worker
    // starts, read by the worker.
    const BYTE* m_writeBuffer = nullptr;
    DWORD m_writeCount = 0;
    BYTE* m_readBuffer = nullptr;
    DWORD m_readSize = 0;
    DWORD* m_readCount = nullptr;
};

}  // namespace velkmon
