// The running service's loop: one host in the console session, restarted
// with a back-off, moved when the console session changes, and Ctrl+Alt+Del
// sent when the host asks for it.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::vistarune {

// What the loop needs of the system; the service binds it to Windows and
// tests to fakes.
class SupervisorSystem {
public:
    enum class Wake { stop, session, attention, host_ended, timeout };
    static constexpr std::uint32_t no_session = 0xFFFFFFFFu;
    virtual ~SupervisorSystem() = default;
    virtual std::uint32_t console_session() = 0;
    virtual bool start_host(std::uint32_t session, std::string& error) = 0;
    virtual void end_host() = 0;
    virtual std::uint32_t host_exit_code() = 0;
    virtual Wake wait(bool with_host, std::uint32_t timeout_ms) = 0;
    virtual std::uint64_t now_ms() = 0;
    virtual void write_event(const std::string& text) = 0;
    virtual std::string allow_software_sas() = 0;
    virtual void send_sas() = 0;
};

inline constexpr std::uint32_t first_backoff_ms = 500;
inline constexpr std::uint32_t longest_backoff_ms = 30000;
// A host that ends within this long after its start counts as failing.
inline constexpr std::uint64_t quick_end_ms = 10000;

// Runs until the stop wake; the host is ended before it returns.
void supervise(SupervisorSystem& sys);

}  // namespace ovex::vistarune
