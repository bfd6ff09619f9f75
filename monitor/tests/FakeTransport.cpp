#include "monitor/tests/FakeTransport.h"

#include <condition_variable>
#include <new>
#include <stdexcept>

#include "monitor/Port.h"

namespace velkmon::testing {

void FakeScript::Push(std::deque<Step>& queue, std::initializer_list<Step> steps) {
    std::lock_guard lock(mutex);
    queue.insert(queue.end(), steps);
}

std::vector<std::string> FakeScript::Calls() {
    std::lock_guard lock(mutex);
    return calls;
}

FakeTransport::FakeTransport(std::shared_ptr<FakeScript> script, WString name)
    : AsyncTransport("FakeTransport"), m_script(std::move(script)), m_name(std::move(name)) {}

FakeTransport::~FakeTransport() { StopWorker(); }

bool FakeTransport::OnPrinterCreated() {
    std::lock_guard lock(m_script->mutex);
    m_script->calls.push_back("OnPrinterCreated");
    return true;
}

bool FakeTransport::IsProtocolAvailable(bool) {
    std::lock_guard lock(m_script->mutex);
    return m_script->protocolAvailable;
}

std::unique_ptr<PortInterface> FakeTransport::Clone() const {
    auto clone = std::make_unique<FakeTransport>(m_script, m_name);
    clone->SetPort(OwningPort());
    return clone;
}

bool FakeTransport::SetPortName(const WString& name) {
    m_name = name;
    return true;
}

int FakeTransport::GetInterfaceType() const {
    std::lock_guard lock(m_script->mutex);
    return m_script->type;
}

void FakeTransport::Abort() {
    {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back("Abort");
        ++m_script->aborts;
    }
    AsyncTransport::Abort();
}

bool FakeTransport::Run(const char* call, std::deque<Step> FakeScript::*queue) {
    Step step = Step::Succeed;
    {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back(call);
        auto& steps = (*m_script).*queue;
        if (!steps.empty()) {
            step = steps.front();
            steps.pop_front();
        }
    }
    switch (step) {
        case Step::Refuse: return false;
        case Step::Sync: FinishNow(true); return true;
        case Step::Succeed:
        case Step::Fail: return StartOperation(call, [step](std::stop_token) { return step == Step::Succeed; });
        case Step::Hang:
        case Step::HangWithProgress:
            return StartOperation(call, [this, step](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                while (!stop.stop_requested()) {
                    wake.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
                    if (step == Step::HangWithProgress && !stop.stop_requested() && OwningPort() != nullptr) {
                        OwningPort()->MarkProgress();
                    }
                }
                return false;
            });
    }
    return false;
}

bool FakeTransport::StartDoc(const WString&, DWORD, DWORD, const BYTE*) { return Run("StartDoc", &FakeScript::startDoc); }

bool FakeTransport::Write(const BYTE*, DWORD count, DWORD* written) {
    if (written != nullptr) *written = count;
    return Run("Write", &FakeScript::write);
}

bool FakeTransport::EndDoc() { return Run("EndDoc", &FakeScript::endDoc); }

bool FakeTransport::Read(BYTE*, DWORD, DWORD* read) {
    if (read != nullptr) *read = 0;
    return Run("Read", &FakeScript::read);
}

WString FakeTransport::CompleteFromHandOff(const WString& ipNumber, const WString& portName, const WString&) {
    m_name = ipNumber + u":" + portName;
    return m_name;
}

bool FakeTransport::MayDelete(HWND) {
    std::lock_guard lock(m_script->mutex);
    return m_script->mayDelete;
}

bool FakeTransport::Configure(HWND) {
    bool fail = false;
    bool outOfMemory = false;
    {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back("Configure");
        fail = m_script->throwInConfigure;
        outOfMemory = m_script->outOfMemoryInConfigure;
    }
    if (outOfMemory) throw std::bad_alloc();
    if (fail) throw std::runtime_error("configure failed");
    return true;
}

}  // namespace velkmon::testing
