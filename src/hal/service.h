// The machine's service at the level of the system: the service manager,
// the firewall rule, the dispatcher and what the running service needs to
// keep a host going in the console session. Only Windows has a service
// manager; elsewhere available() is false and every operation fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::hal::svc {

bool available();

// The absolute form of a path (empty when the system cannot make one).
std::u16string full_path(std::string_view path);
// Whether the path names something that exists and is not a folder.
bool is_program_file(std::u16string_view path);

// Whether "Vistarune" or the older "OvexRemote" service exists.
bool installed();
// Adds or changes the service to run command_line, removes the older
// release's service, lets UDP in to program and starts the service. The
// path is already checked and absolute.
Result<std::string> install(std::u16string_view program, std::u16string_view command_line);
Result<std::string> remove();

inline constexpr std::uint32_t no_session = 0xFFFFFFFFu;

// What the service main's thread can do while it runs. Made by the
// dispatcher; lives for one run of the service.
class Runtime {
public:
    enum class Wake { stop, session, attention, host_ended, timeout };
    virtual ~Runtime() = default;
    virtual std::uint32_t console_session() = 0;  // no_session when none is attached
    // Starts command_line as program in the session; at most one host at a
    // time. False with the error text.
    virtual bool start_host(std::uint32_t session, std::u16string_view program, std::u16string_view command_line,
                            std::string& error) = 0;
    virtual void end_host() = 0;  // kills its job, waits for it, forgets it
    virtual std::uint32_t host_exit_code() = 0;
    virtual Wake wait(bool with_host, std::uint32_t timeout_ms) = 0;
    virtual std::uint64_t now_ms() = 0;
    virtual void write_event(const std::string& text) = 0;  // every call writes
    // Turns on the policy that lets a service send Ctrl+Alt+Del; the text
    // for the event log when that fails, else empty.
    virtual std::string allow_software_sas() = 0;
    virtual void send_sas() = 0;
};

// Hands the calling thread to the service manager, which runs body on the
// service's own thread while the service is running; returns when it has
// stopped. Kind 4 when this process was not started by the service manager.
Result<void> run_dispatcher(void (*body)(Runtime&, void*), void* ctx);

// How the control handler answers one control: its result code and the
// events it sets.
struct ControlReply {
    std::uint32_t code = 0;
    bool stop = false;
    bool session = false;
};
ControlReply control_reply(std::uint32_t control);

}  // namespace ovex::hal::svc
