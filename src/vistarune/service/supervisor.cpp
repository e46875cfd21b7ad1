#include "vistarune/service/supervisor.h"

#include <algorithm>

namespace ovex::vistarune {

namespace {

// One entry per distinct text in a row, so that a host failing every few
// seconds does not fill the log.
class EventLog {
public:
    explicit EventLog(SupervisorSystem& sys) : sys_(sys) {}
    void report(const std::string& text) {
        if (written_ && text == last_) return;
        written_ = true;
        last_ = text;
        sys_.write_event(text);
    }

private:
    SupervisorSystem& sys_;
    std::string last_;
    bool written_ = false;
};

std::uint32_t doubled(std::uint64_t ms) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * ms, longest_backoff_ms));
}

}  // namespace

void supervise(SupervisorSystem& sys) {
    EventLog log(sys);
    if (std::string refused = sys.allow_software_sas(); !refused.empty()) log.report(refused);

    bool host = false;
    std::uint32_t host_session = 0;
    std::uint64_t host_start = 0;
    std::uint32_t backoff = first_backoff_ms;
    std::uint64_t next_start = 0;

    for (;;) {
        const std::uint32_t session = sys.console_session();
        if (host && session != host_session) {
            // A user switch: the new session gets its host at once.
            sys.end_host();
            host = false;
            backoff = first_backoff_ms;
            next_start = 0;
        }
        if (!host && session != 0 && session != SupervisorSystem::no_session && sys.now_ms() >= next_start) {
            std::string error;
            if (sys.start_host(session, error)) {
                host = true;
                host_session = session;
                host_start = sys.now_ms();
            } else {
                log.report(error);
                next_start = sys.now_ms() + backoff;
                backoff = doubled(backoff);
            }
        }

        switch (sys.wait(host, host ? 1000 : 250)) {
        case SupervisorSystem::Wake::stop:
            if (host) sys.end_host();
            return;
        case SupervisorSystem::Wake::attention: sys.send_sas(); break;
        case SupervisorSystem::Wake::session:
        case SupervisorSystem::Wake::timeout: break;
        case SupervisorSystem::Wake::host_ended: {
            if (!host) break;
            const std::uint32_t code = sys.host_exit_code();
            const std::uint64_t now = sys.now_ms();
            std::uint32_t delay = first_backoff_ms;
            if (now - host_start <= quick_end_ms) {
                log.report("the host ended soon after it started, with " + std::to_string(code));
                delay = backoff;
            }
            sys.end_host();
            host = false;
            next_start = now + delay;
            backoff = doubled(delay);
            break;
        }
        }
    }
}

}  // namespace ovex::vistarune
