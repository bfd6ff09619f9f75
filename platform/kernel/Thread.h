#pragma once
// The joinable thread new code uses: a std::jthread whose body receives a
// stop token. The destructor asks the body to stop and joins it, so a
// Thread never outlives its owner. An exception that leaves the body is
// caught and logged to stderr with the thread's name: a thread entry lets
// nothing escape.

#include <concepts>
#include <exception>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace platform {

class Thread {
public:
    Thread() = default;

    template <typename Body>
        requires std::invocable<Body&, std::stop_token>
    Thread(std::string name, Body body)
        : m_thread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
              try {
                  body(stop);
              } catch (const std::exception& error) {
                  ReportEscaped(name, error.what());
              } catch (...) {
                  ReportEscaped(name, "unknown exception");
              }
          }) {}

    Thread(Thread&&) noexcept = default;
    // Stops and joins the thread held before.
    Thread& operator=(Thread&&) noexcept = default;
    ~Thread() = default;

    bool Joinable() const { return m_thread.joinable(); }
    bool RequestStop() { return m_thread.request_stop(); }
    std::stop_token StopToken() const { return m_thread.get_stop_token(); }
    // Waits for the body to return (without asking it to stop).
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static void ReportEscaped(const std::string& name, const char* what);

    std::jthread m_thread;
};

}  // namespace platform
