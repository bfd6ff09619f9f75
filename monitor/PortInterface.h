#pragma once
// A transport as the monitor's frame drives it: the RAW TCP, LPR and
// NetBIOS port types implement it. Each module registers one prototype at
// library start; ports get clones, which the frame then fills with their
// fields (SetPortName, CompleteFromHandOff or AddPortDialog).
//
// StartDoc, Write, EndDoc and Read start their work (on a worker of the
// transport, or at once where there is nothing to send) and return true;
// false means the work did not start and the frame retries. IsDone turns
// true when the work has finished, Succeeded then tells the outcome, and
// DoneToken is stopped at the same moment, so the frame can wait for it.
// One operation runs at a time: the frame starts the next only after
// IsDone or Abort. Abort stops the running operation, drops the connection
// and returns once the worker has ended: afterwards the transport touches
// neither the caller's buffers nor the port.
//
// The frame calls a transport from the spooler thread that runs the port's
// job (job operations) or the dialog (Configure, MayDelete,
// AddPortDialog); the other operations are cheap and thread-safe.

#include <algorithm>
#include <memory>
#include <stop_token>

#include "monitor/WString.h"
#include "platform/bus/Bus.h"
#include "platform/win/Errors.h"

namespace velkmon {

class Port;

class PortInterface {
public:
    virtual ~PortInterface() = default;
    // Windows 95's pseudo-job when a printer is created on the port.
    virtual bool OnPrinterCreated() = 0;
    virtual void SetPort(Port* port) = 0;
    virtual bool IsProtocolAvailable(bool showBox) = 0;
    virtual std::unique_ptr<PortInterface> Clone() const = 0;
    // Parses a port name into the fields, so GetPortName gives it back.
    virtual bool SetPortName(const WString& name) = 0;
    virtual WString GetPortName() const = 0;
    virtual WString GetHost() const = 0;
    virtual WString GetQueueOrPort() const = 0;
    virtual WString GetSerialNumber() const = 0;
    virtual WString GetInterfaceName() const = 0;
    virtual int GetInterfaceType() const = 0;
    virtual bool IsDone() const = 0;
    virtual bool Succeeded() const = 0;
    virtual void Abort() = 0;
    virtual bool StartDoc(const WString& printerName, DWORD jobId, DWORD level, const BYTE* docInfo) = 0;
    // `written` is final when IsDone turns true.
    virtual bool Write(const BYTE* buffer, DWORD count, DWORD* written) = 0;
    virtual bool EndDoc() = 0;
    virtual bool Read(BYTE* buffer, DWORD size, DWORD* read) = 0;
    // Not offered by any transport: ERROR_CALL_NOT_IMPLEMENTED.
    virtual bool GetPrinterData(DWORD controlId, const char16_t* valueName, const char16_t* inBuffer, DWORD inSize,
                                char16_t* outBuffer, DWORD outSize, DWORD* returned) = 0;
    virtual bool AddPortDialog(HWND parent) = 0;
    // Takes the hand-off values as fields; the port's complete name.
    virtual WString CompleteFromHandOff(const WString& ipNumber, const WString& portName,
                                        const WString& serialNumber) = 0;
    virtual bool MayDelete(HWND window) = 0;
    virtual bool Configure(HWND window) = 0;

    // Stopped when the running operation has finished.
    virtual std::stop_token DoneToken() const = 0;
    // Whether the fields can make a new port (a host, a TCP port or queue).
    virtual bool HasValidFields() const = 0;

    // A character a port field may not hold: the registry's and the port
    // list's separators, blanks and control characters.
    static bool IsFieldSeparator(char16_t c) { return c == u'\\' || c == u',' || c == u' ' || c < 0x20 || c == 0x7F; }
    // A host a port can name: not empty, at most a DNS name's length, no
    // separator.
    static bool IsValidHostField(const WString& host) {
        constexpr std::size_t kMaxHostLength = 253;
        return !host.IsEmpty() && host.Length() <= kMaxHostLength &&
               std::none_of(host.Text().begin(), host.Text().end(), IsFieldSeparator);
    }
};

}  // namespace velkmon
