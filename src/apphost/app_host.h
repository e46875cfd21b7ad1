// The app host: runs stored app versions on this machine. One table of
// running versions (instances) under two locks: ops_lock orders everything
// that changes which version runs, instances_lock only guards the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "apphost/app_files.h"
#include "apphost/bundle.h"
#include "apphost/manifest.h"
#include "apphost/store.h"
#include "hal/connection.h"
#include "hal/platform_host.h"
#include "hal/thread.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {
class Vm;
struct VmSettings;
class KvStore;
}  // namespace ovex::userland::velth

namespace ovex::apps {

using userland::velth::Vm;
using userland::velth::WebUi;

enum InstanceState : int {
    kStarting = 0,
    kRunning = 1,
    kExited = 2,
    kCrashed = 3,
    kFailed = 4,
    kStopped = 5,
};

const char* instance_state_name(int state);
// The words for a record that open_record refused: what is wrong and how to
// go on.
std::string record_trouble(const std::string& app, const Error& e);

// The restart window and its limit, and the longest back-off.
inline constexpr std::uint64_t kRestartWindowNs = 300ull * 1000000000ull;
inline constexpr std::size_t kRestartLimit = 10;
inline constexpr int kMaxBackoffSeconds = 30;

class AppHost {
public:
    struct Options {
        std::function<void(Vm&)> setup_vm;
        std::vector<std::string> capabilities;
        std::string machine;
        std::function<bool(const std::string& app, const std::string& member, const WebUi::Request&,
                           WebUi::Response&)>
            route_hook;
        std::function<bool(const std::string& app, const std::string& member, const WebUi::Request&,
                           std::function<bool(int, const std::vector<std::pair<std::string, std::string>>&)>,
                           std::function<bool(const std::string&)>)>
            stream_hook;
        std::function<bool(const std::string&)> is_this_machine;
    };

    struct Instance {
        std::string name;
        std::string version;
        Manifest manifest;
        Bundle bundle;
        std::shared_ptr<userland::velth::VmSettings> vm_settings;
        std::shared_ptr<userland::velth::KvStore> kv;
        // Shared with the app's Vms, which read it as a byte.
        std::shared_ptr<std::uint8_t> stop_flag;
        std::unique_ptr<AppFiles> files;
        std::function<void(Vm&)> setup_vm;
        std::shared_ptr<WebUi> web;
        std::unique_ptr<hal::Listener> listener;
        hal::Thread accept_thread;
        hal::Thread run_thread;
        std::atomic<bool> finished{false};
        std::atomic<Vm*> running_vm{nullptr};
        int port = 0;
        std::atomic<bool> stop_accepting{false};
        // Connections accepted and not yet answered: a version handing its
        // port over answers these before it stops.
        std::atomic<int> in_flight{0};
        std::atomic<int> state{kStarting};
        std::mutex mutex;
        std::string note;
        std::uint64_t since = 0;
        std::atomic<std::uint64_t> requests{0};
        std::atomic<std::uint64_t> failures{0};
        std::uint64_t next_restart_at = 0;
        std::uint64_t restarts = 0;
        std::vector<std::uint64_t> restart_times;
        int backoff_s = 1;
        // A run thread left to end by itself after a stop that could not
        // interrupt it holds its instance here (under mutex) until it ends.
        std::shared_ptr<Instance> abandoned_self;
        std::atomic<bool> run_done{false};  // the run thread's body returned; set under mutex

        Instance();
        ~Instance();
        std::string note_text();
        void set_state(int s, const std::string& text);
        bool stopping() const;
        void raise_stop();
    };

    struct AppStatus {
        std::string name, version, state, note, kind;
        int port = 0;
        std::uint64_t since = 0, restarts = 0, requests = 0, failures = 0;
    };

    AppHost(hal::PlatformHost& host, Store& store, Options options);
    ~AppHost();
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;

    // Running, stopping and watching instances (app_host.cpp).
    void shutdown();
    std::vector<AppStatus> status();
    void log(const std::string& app, const std::string& message);

    void start_all();
    Result<void> start(const std::string& app);
    Result<void> stop(const std::string& app);
    Result<void> restart(const std::string& app);
    Result<void> remove(const std::string& app);
    void stop_instance(const std::shared_ptr<Instance>& instance);
    void hand_over_port(const std::shared_ptr<Instance>& old_one, const std::shared_ptr<Instance>& new_one);
    void watch_restarts();
    // One pass of the restart watcher: false when another operation held
    // ops_lock and the pass was skipped.
    bool restart_pass();

    // Deploying, rolling back, health checks and hooks (deploy.cpp).
    Result<std::string> deploy(const Bundle& bundle, std::vector<std::string>& report);
    Result<std::string> rollback(const std::string& app, std::vector<std::string>& report);
    Error wait_until_healthy(const std::shared_ptr<Instance>& instance, int seconds, std::string& reason);
    Error run_check(const std::shared_ptr<Instance>& instance, std::string& reason);
    Error run_hook(const std::shared_ptr<Instance>& instance, const std::string& path, const std::string& function,
                   std::string& reason, std::vector<std::string>* output);

    // Settings and secrets (app_host.cpp).
    Error set_values(const std::string& app, const std::map<std::string, std::string>& values, bool secrets,
                     const std::vector<std::string>& unset);
    std::vector<std::string> value_names(const std::string& app, bool secrets);
    std::vector<std::string> log_tail(const std::string& app, std::size_t n) { return store_.log_tail(app, n); }
    // One control request (JSON text) to one JSON answer; never fails
    // (control_requests.cpp).
    std::string handle_control(const std::string& request);

    // (app_host.cpp)
    std::shared_ptr<Instance> instance(const std::string& app);
    // Writes lines to the app's log for as long as this host lives, and
    // drops them after: threads left to end by themselves may outlive it.
    std::function<void(const std::string&)> app_logger(const std::string& app, const std::string& prefix);
    const Options& options() const { return options_; }
    Store& store() { return store_; }
    hal::PlatformHost& platform() { return host_; }

    // The watcher's monotonic clock in ns; the platform's unless a test
    // steps its own.
    std::function<std::uint64_t()> monotonic_clock;

private:
    // Starting a version (launch.cpp) and its front door (front_door.cpp).
    Result<void> launch_locked(const std::string& app, const std::string& version, int port,
                               std::shared_ptr<Instance>* out, bool insert);
    void start_accepting(const std::shared_ptr<Instance>& instance);
    // The instance table (app_host.cpp).
    void put_instance(const std::string& app, std::shared_ptr<Instance> instance);
    std::shared_ptr<Instance> take_instance(const std::string& app);
    // (deploy.cpp)
    std::string bring_back(const std::string& name, const std::string& prev, const std::string& version,
                           int health_timeout, bool run_deployed, std::vector<std::string>& report);
    void report_log_tail(const std::string& app, std::vector<std::string>& report);

    hal::PlatformHost& host_;
    Store& store_;
    Options options_;
    std::mutex instances_lock_;
    std::mutex ops_lock_;
    std::map<std::string, std::shared_ptr<Instance>> instances_;
    std::atomic<bool> stopping_{false};
    hal::Thread watcher_;
    struct LogGate {
        std::mutex lock;
        AppHost* host = nullptr;
    };
    std::shared_ptr<LogGate> log_gate_;
};

std::string apps_status_json(AppHost& host);

// Prepares any Vm of an instance: the host's own setup first, then the
// app's files, modules, settings, kv store, stop flag, log and app_program.
std::function<void(Vm&)> prepare_app_vm(const std::shared_ptr<AppHost::Instance>& instance, AppHost& host,
                                        const std::string& app, std::function<void(Vm&)> base);

// One module with its own-line imports replaced by the imported files'
// texts, each file once.
Result<std::string> inline_imports(const std::string& path,
                                   const std::function<bool(const std::string&, std::string&)>& read_file);

// Whether the operator named the app in OVEX_APP_PROCESS_RUN.
bool may_run_processes(hal::PlatformHost& host, const std::string& app);

// How long the front door waits on a client: for the rest of its request,
// and for it to take any byte of an answer it is written (a client that
// stops reading would otherwise hold its worker for good).
inline constexpr int kFrontDoorWaitMs = 30000;

// The front door of one web app's port.
void answer(std::shared_ptr<hal::Connection> connection, std::shared_ptr<WebUi> web, AppHost::Instance* instance,
            unsigned long long body_limit, int wait_ms = kFrontDoorWaitMs);
bool should_compress(const WebUi::Response& response);
bool accepts_gzip(const std::string& accept_encoding);
const char* answer_status_reason(int status);
std::string peer_host(const std::string& description);

// The status code of one HTTP/1.0 GET on the loopback port; 0 when none.
int probe_health(int port, const std::string& path, int timeout_ms);

}  // namespace ovex::apps
