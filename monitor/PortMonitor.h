#pragma once
// The port monitor behind the spooler's calls: the list of ports, the open
// port handles, the registered transports and the monitor's registry key.
// The library holds one (Instance); tests make their own.
//
// Threads: the spooler calls from any of its threads at once; the
// transports' workers report status; observers (later transports) report
// status and remove ports. The monitor's lock guards the port list, the
// handle list and the name of the port being configured. Spooler calls,
// registry work, dialogs and the destruction of ports all happen outside
// it, so a spooler that calls back, a worker that reports while its port
// is removed, or a dialog left open never stalls the others.
//
// Ports are named by their transport (GetPortName) and identified without
// regard to case, as the registry and the spooler name them. A port's
// handle is its address; job calls look it up among the open handles, so a
// closed or unknown handle is refused rather than followed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "monitor/Port.h"
#include "monitor/PortInterface.h"
#include "monitor/RegistryKey.h"
#include "monitor/WString.h"
#include "platform/bus/Bus.h"
#include "platform/kernel/CriticalSection.h"
#include "platform/kernel/Thread.h"
#include "platform/win/Clock.h"

namespace velkmon {

// A source of status reports that runs threads of its own (the NetBIOS
// discovery); Shutdown ends and joins them.
class MonitorObserver {
public:
    virtual ~MonitorObserver() = default;
    virtual void Shutdown() = 0;
};

enum class Interactive { No, Yes };

// How a port's registry values are written: a new port writes them all; a
// port restored at start-up fills in only the values that are missing, so
// a value the name cannot rebuild (the serial number) is never erased.
enum class RecordMode { Overwrite, FillMissing };

struct AddResult {
    enum class Outcome {
        Added,
        Exists,       // a port of that name is there (name: its own spelling)
        Taken,        // another monitor's port has the name
        Refused,      // the name or the fields cannot make a port
        NotRecorded,  // its registry record failed; not kept
    };
    Outcome outcome = Outcome::Refused;
    WString name;
    bool Added() const { return outcome == Outcome::Added; }
};

class PortMonitor {
public:
    // Defaults of the stall limit ("PortTimeOut", seconds).
    static constexpr DWORD kDefaultTimeOut = 180;
    static constexpr DWORD kMinTimeOut = 20;
    static constexpr DWORD kMaxTimeOut = 999;

    explicit PortMonitor(platform::Clock& clock = platform::DefaultClock());
    virtual ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

    // The library's monitor.
    static PortMonitor& Instance();

    void Initialize(std::u16string_view registryRoot);
    bool IsInitialized() const { return m_initialized.load(); }

    // Filled at library start, before any spooler call; read-only after.
    void RegisterInterface(std::unique_ptr<PortInterface> prototype, bool makeDefault);
    const PortInterface* FindInterfaceByName(std::u16string_view name) const;
    const PortInterface* FindInterfaceByType(int type) const;
    std::vector<const PortInterface*> Prototypes() const;
    void RegisterObserver(std::unique_ptr<MonitorObserver> observer);
    void ShutdownObservers();

    // Takes the transport over whether or not a port is added.
    AddResult AddNewPort(std::unique_ptr<PortInterface> transport, bool checkSpooler,
                         RecordMode mode = RecordMode::Overwrite);
    bool AutoDeletePort(std::u16string_view name);
    bool SetPortStatus(std::u16string_view name, DWORD status);

    bool GetPopUp(DWORD& timeout, bool& popUp) const;
    bool SetPopUp(bool popUp) const;
    bool SetTimeOut(DWORD seconds) const;
    // "PortTimeOut" seconds within 20 to 999 (180 when missing), in ms.
    std::uint64_t StallLimitMs() const;

    // The bodies of the spooler's calls.
    BOOL PEnumPorts(DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned);
    BOOL PAddPort(const char16_t* server, HWND window);
    BOOL PDeletePort(const char16_t* server, HWND window, std::u16string_view name, Interactive interactive);
    BOOL PConfigurePort(const char16_t* server, HWND window, std::u16string_view name);
    BOOL POpenPort(std::u16string_view name, HANDLE* handle);
    BOOL PClosePort(HANDLE handle);
    // The port of an open handle, or nullptr.
    std::shared_ptr<Port> PortFromHandle(HANDLE handle) const;

    // Runs `body` on a thread of the monitor (the job-problem pop-up);
    // false when the monitor is shutting down.
    bool StartPopUp(std::function<void(std::stop_token)> body);
    // Ends every thread of the monitor: pop-ups, then the ports (each
    // transport joins its worker). Called before the library is unloaded.
    void Shutdown();

    platform::Clock& Clock() const { return m_clock; }
    WString RegistryRoot() const;
    // The hand-off key: language string 11, or the installation's path
    // when no language bundle is loaded.
    static WString HandOffKeyPath();
    std::vector<WString> PortNames() const;
    std::size_t OpenHandleCount() const;

private:
    struct PopUp {
        std::shared_ptr<std::atomic<bool>> ended;
        platform::Thread thread;
    };

    std::shared_ptr<Port> FindPortLocked(std::u16string_view name) const;
    bool IsOpenLocked(const Port* port) const;
    bool IsInSpoolerList(const WString& name);
    bool RecordPort(const Port& port, RecordMode mode);
    void RestorePort(const RegistryKey& root, const WString& name);

    platform::Clock& m_clock;
    // The monitor's lock: guards m_ports, m_handles and m_configuringName.
    // Taken by the spooler's threads, transport workers and observers.
    mutable platform::CriticalSection m_lock;
    std::vector<std::shared_ptr<Port>> m_ports;
    std::vector<Port*> m_handles;  // one entry per successful OpenPort; they point into m_ports
    WString m_configuringName;

    mutable std::mutex m_settingsMutex;  // guards the four texts below: set by Initialize, read by every thread
    WString m_registryRoot;
    WString m_defaultInterface;
    WString m_monitorName;
    WString m_description;

    std::vector<std::unique_ptr<PortInterface>> m_prototypes;
    std::vector<std::unique_ptr<MonitorObserver>> m_observers;
    std::atomic<bool> m_initialized{false};

    std::mutex m_popUpMutex;  // guards m_popUps and m_shuttingDown, for the threads that start and end pop-ups
    std::list<PopUp> m_popUps;
    bool m_shuttingDown = false;
};

}  // namespace velkmon
