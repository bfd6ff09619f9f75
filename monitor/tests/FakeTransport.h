#pragma once
// A scripted transport for the frame's tests: each operation takes the
// next step of its script (finish at once, succeed or fail on a worker,
// refuse to start, hang until aborted, hang while marking progress), and
// every call is recorded. Clones share the script.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/AsyncTransport.h"

namespace velkmon::testing {

enum class Step { Succeed, Fail, Refuse, Sync, Hang, HangWithProgress };

struct FakeScript {
    std::mutex mutex;  // guards everything below, for the test, the frame and the workers
    std::deque<Step> startDoc, write, endDoc, read;
    bool protocolAvailable = true;
    bool throwInConfigure = false;
    bool outOfMemoryInConfigure = false;
    bool mayDelete = true;
    int type = 7;
    std::vector<std::string> calls;
    int aborts = 0;

    void Push(std::deque<Step>& queue, std::initializer_list<Step> steps);
    std::vector<std::string> Calls();
};

class FakeTransport final : public AsyncTransport {
public:
    FakeTransport(std::shared_ptr<FakeScript> script, WString name);
    ~FakeTransport() override;

    bool OnPrinterCreated() override;
    bool IsProtocolAvailable(bool showBox) override;
    std::unique_ptr<PortInterface> Clone() const override;
    bool SetPortName(const WString& name) override;
    WString GetPortName() const override { return m_name; }
    WString GetHost() const override { return u"fakehost"; }
    WString GetQueueOrPort() const override { return u"fakequeue"; }
    WString GetSerialNumber() const override { return u"0000AA000001"; }
    WString GetInterfaceName() const override { return u"Fake (test)"; }
    int GetInterfaceType() const override;
    void Abort() override;
    bool StartDoc(const WString& printerName, DWORD jobId, DWORD level, const BYTE* docInfo) override;
    bool Write(const BYTE* buffer, DWORD count, DWORD* written) override;
    bool EndDoc() override;
    bool Read(BYTE* buffer, DWORD size, DWORD* read) override;
    bool AddPortDialog(HWND) override { return false; }
    WString CompleteFromHandOff(const WString& ipNumber, const WString& portName, const WString&) override;
    bool MayDelete(HWND) override;
    bool Configure(HWND) override;
    bool HasValidFields() const override { return !m_name.IsEmpty(); }

protected:
    void BreakConnection() override {}

private:
    bool Run(const char* call, std::deque<Step> FakeScript::*queue);

    std::shared_ptr<FakeScript> m_script;
    WString m_name;
};

}  // namespace velkmon::testing
