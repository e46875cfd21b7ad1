#include "vistarune/service/service.h"

#include "hal/service.h"
#include "hal/text.h"
#include "vistarune/service/account_host.h"
#include "vistarune/service/command_line.h"
#include "vistarune/service/supervisor.h"

namespace ovex::vistarune {

namespace {

Error not_from_service_manager() {
    return Error(error_kind::invalid,
                 "this is what Windows' service manager runs; install the service instead of starting it by hand");
}

// The supervisor's system calls, with the host's command line made once.
class ServiceSystem final : public SupervisorSystem {
public:
    ServiceSystem(hal::svc::Runtime& rt, std::u16string program, std::u16string command_line)
        : rt_(rt), program_(std::move(program)), command_line_(std::move(command_line)) {}
    std::uint32_t console_session() override { return rt_.console_session(); }
    bool start_host(std::uint32_t session, std::string& error) override {
        return rt_.start_host(session, program_, command_line_, error);
    }
    void end_host() override { rt_.end_host(); }
    std::uint32_t host_exit_code() override { return rt_.host_exit_code(); }
    Wake wait(bool with_host, std::uint32_t timeout_ms) override {
        return static_cast<Wake>(rt_.wait(with_host, timeout_ms));
    }
    std::uint64_t now_ms() override { return rt_.now_ms(); }
    void write_event(const std::string& text) override { rt_.write_event(text); }
    std::string allow_software_sas() override { return rt_.allow_software_sas(); }
    void send_sas() override { rt_.send_sas(); }

private:
    hal::svc::Runtime& rt_;
    std::u16string program_, command_line_;
};

static_assert(static_cast<int>(SupervisorSystem::Wake::timeout) ==
              static_cast<int>(hal::svc::Runtime::Wake::timeout));

struct HostCommand {
    std::u16string program, command_line;
};

void service_body(hal::svc::Runtime& rt, void* ctx) {
    auto* cmd = static_cast<HostCommand*>(ctx);
    ServiceSystem sys(rt, cmd->program, cmd->command_line);
    supervise(sys);
}

}  // namespace

Result<void> check_program_path(std::u16string_view path, bool (*is_program_file)(std::u16string_view)) {
    if (path.find(u'"') != std::u16string_view::npos)
        return Error(error_kind::invalid, "a program's path has no quotes");
    if (path.empty() || !is_program_file(path))
        return Error(error_kind::not_found, "there is no program " + hal::utf16_to_utf8(path));
    return {};
}

bool service_installed() { return hal::svc::available() ? hal::svc::installed() : account_host_installed(); }

Result<std::string> install_service(std::string_view program, const std::vector<std::string>& args) {
    if (!hal::svc::available()) return install_account_host(program, args);
    const std::u16string path = hal::svc::full_path(program);
    // No absolute form: tell the path as it was given.
    if (path.empty()) return Error(error_kind::not_found, "there is no program " + std::string(program));
    if (Result<void> bad = check_program_path(path, hal::svc::is_program_file); bad.kind) return Error(bad);
    return hal::svc::install(path, build_command_line(path, u"service", args));
}

Result<std::string> remove_service() {
    if (!hal::svc::available()) return remove_account_host();
    return hal::svc::remove();
}

Result<void> run_service(std::string_view program, const std::vector<std::string>& args) {
    if (!hal::svc::available()) return not_from_service_manager();
    HostCommand cmd;
    cmd.program = hal::svc::full_path(program);
    cmd.command_line = build_command_line(cmd.program, std::nullopt, args);
    return hal::svc::run_dispatcher(service_body, &cmd);
}

}  // namespace ovex::vistarune
