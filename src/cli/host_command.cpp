// `velth host`: this machine's app host in the foreground. It has no stop of
// its own: a signal or closing the console ends the process with the apps'
// records as they are, so the next start brings the same apps back.
#include <cstdio>
#include <memory>
#include <string>

#include "apphost/app_host.h"
#include "apphost/control.h"
#include "apphost/store.h"
#include "cli/app_command.h"
#include "cli/app_run.h"
#include "cli/tool.h"
#include "hal/file_lock.h"
#include "hal/thread.h"
#include "sys/status_board.h"

namespace velth_cli {

namespace {

const char kHostUsage[] =
    "velth host [--home DIR] [--port N] [--all-ips]   run this machine's app host (in the foreground)\n"
    "velth host install [--home DIR] [--port N] [--all-ips]   start it with the machine from now on\n"
    "velth host key [--home DIR]                       the key `velth app ... at <this machine>` needs\n";

}  // namespace

int run_app_host(ovex::hal::PlatformHost& host, const HostArgs& a) {
    std::string note;
    auto key = ovex::apps::load_or_make_host_key(host, a.home, &note);
    // A key that is there but cannot be read is kept, and the apps are still
    // served: only the control port, which needs the key, stays shut.
    if (!key.ok)
        tool_print(stderr, "velth host: %s; the apps are served without a control port until the key is mended\n",
                     key.error.message.c_str());
    if (!note.empty()) tool_print(stderr, "velth host: %s\n", note.c_str());
    // Held while this host runs, and let go by the system however it ends:
    // `velth app` tells a running host from none by it, and reads in
    // host.shut why its control port is shut.
    auto running = ovex::hal::lock_file_beside(host_run_lock(a.home), 0);
    const std::string shut = a.home + "/host.shut";
    if (!key.ok)
        (void)host.write_file_atomic(shut, ovex::hal::ByteSpan(key.error.message + "\n"));
    else if (host.exists(shut))
        (void)host.remove(shut);
    std::unique_ptr<ovex::apps::Store> store = ovex::apps::make_dir_store(host, a.home);
    ovex::apps::AppHost::Options options;
    const AppRunOptions tool = default_app_run_options();
    options.setup_vm = tool.setup_vm;
    options.capabilities = tool.capabilities;
    options.machine = host.get_env("HOSTNAME");
    auto apps = std::make_unique<ovex::apps::AppHost>(host, *store, std::move(options));
    std::unique_ptr<ovex::apps::ControlServer> control;
    std::uint16_t port = 0;
    if (key.ok) {
        control = std::make_unique<ovex::apps::ControlServer>(host, *apps, std::move(key.value()));
        auto listening = control->listen(a.port, !a.all_ips);
        if (!listening.ok) {
            tool_print(stderr, "velth host: cannot listen on port %u: %s\n", static_cast<unsigned>(a.port),
                         listening.error.message.c_str());
            control.reset();
            apps.reset();
            store.reset();
            return 1;
        }
        port = *listening;
        (void)host.write_file_atomic(a.home + "/host.port", ovex::hal::ByteSpan(std::to_string(port) + "\n"));
    }
    apps->start_all();
    if (control)
        tool_print(stdout, "velth host: %zu app(s) in %s; control on %s port %u (key: %s/host.key)\n",
                    store->list_apps().size(), a.home.c_str(), a.all_ips ? "all IPs" : "127.0.0.1",
                    static_cast<unsigned>(port), a.home.c_str());
    else
        tool_print(stdout, "velth host: %zu app(s) in %s; no control port (the host key cannot be read)\n",
                    store->list_apps().size(), a.home.c_str());
    std::fflush(stdout);
    for (;;) ovex::hal::sleep_ms(60000);
}

int host_command(const std::vector<std::string>& words) {
    ovex::hal::PlatformHost& host = ovex::hal::platform_host();
    const HostArgs a = parse_host_args(host, words);
    const std::string first = a.words.empty() ? std::string() : a.words[0];
    if (first.empty()) {
        ovex::hal::StatusBoard::set_identity("app host", "velth host", a.home);
        return run_app_host(host, a);
    }
    if (first == "help" || first == "--help") {
        std::fputs(kHostUsage, stdout);
        return 0;
    }
    if (first == "install") {
        std::fputs("velth host install: not available on this system yet - run `velth host` as a service by hand\n",
                   stdout);
        return 1;
    }
    if (first == "key") {
        std::string note;
        auto key = ovex::apps::load_or_make_host_key(host, a.home, &note);
        if (!key.ok) {
            tool_print(stderr, "%s\n", key.error.message.c_str());
            return 1;
        }
        if (!note.empty()) tool_print(stderr, "%s\n", note.c_str());
        tool_print(stdout, "%s\n", key->c_str());
        return 0;
    }
    std::fputs(kHostUsage, stderr);
    return 64;
}

}  // namespace velth_cli
