/*
 * Keeps the apps of one machine running: it starts, stops, restarts and removes them, and reports
 * their state. Each app has a stored record saying which version is current and whether it should
 * run, and may have an Instance holding its threads, listener and state. start and stop change the
 * record and then the Instance, while a watcher thread compares the two and relaunches programs
 * that ended. ops_lock_ lets one such operation run at a time and is taken before instances_lock_,
 * which guards the map and is held only briefly.
 */
#include "apphost/app_host.h"

#include <algorithm>
#include <system_error>
#include <new>
#include <atomic>
#include <cstdio>

#include "core/vm/vm.h"
#include "hal/thread.h"
#include "stdlib/kv_store.h"
#include "sys/status_board.h"

namespace ovex::apps {

namespace {

constexpr std::uint64_t kSecond = 1000000000ull;

void append_number(std::string& out, long long v) { out += std::to_string(v); }

std::string status_json_quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Only a corrupt record can be cured by a new deploy; any other failure, such as one of access,
// leaves a record that may be sound, so the advice differs.
std::string record_trouble(const std::string& app, const Error& e) {
    if (e.kind == error_kind::corrupt)
        return e.message + ": deploy " + app +
               " again to begin a new record (the damaged file is then kept aside beside it, and the versions "
               "stored here stay)";
    return e.message + " (it is kept as it is: this host's account must be able to read it)";
}

const char* instance_state_name(int state) {
    switch (state) {
        case kStarting: return "starting";
        case kRunning: return "running";
        case kExited: return "exited";
        case kCrashed: return "crashed";
        case kFailed: return "failed";
        case kStopped: return "stopped";
        default: return "?";
    }
}

// The stop flag starts at 0 and sits in shared storage of its own, so a holder of the pointer can
// read it independently of the Instance.
AppHost::Instance::Instance()
    : vm_settings(std::make_shared<userland::velth::VmSettings>()), stop_flag(std::make_shared<std::uint8_t>(0)) {}

// Joins without asking whether the threads are joinable, and after stop_instance they have been
// joined before. Dropping the last reference can therefore block until the program ends, which is
// why callers let go of instances outside instances_lock_.
AppHost::Instance::~Instance() {
    accept_thread.join();
    run_thread.join();
}

std::string AppHost::Instance::note_text() {
    std::lock_guard<std::mutex> hold(mutex);
    return note;
}

// The note is written before the state, under the mutex that note_text takes. A reader that sees
// the new state and then asks for the note cannot get the older one.
void AppHost::Instance::set_state(int s, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex);
    note = text;
    state.store(s);
}

// The flag is a plain byte shared between threads, so it is read and written through atomic_ref;
// an ordinary access beside these would be a data race.
bool AppHost::Instance::stopping() const { return std::atomic_ref<std::uint8_t>(*stop_flag).load() != 0; }

void AppHost::Instance::raise_stop() { std::atomic_ref<std::uint8_t>(*stop_flag).store(1); }

// Makes sure "velth" is among the capabilities, without adding it twice. The status provider
// captures `this`, so it goes in last, when the members it reaches are set up, and the destructor
// takes it out first.
AppHost::AppHost(hal::PlatformHost& host, Store& store, Options options)
    : host_(host), store_(store), options_(std::move(options)) {
    if (std::find(options_.capabilities.begin(), options_.capabilities.end(), "velth") == options_.capabilities.end())
        options_.capabilities.push_back("velth");
    monotonic_clock = [this] { return host_.monotonic_ns(); };
    log_gate_ = std::make_shared<LogGate>();
    log_gate_->host = this;
    hal::StatusBoard::add_provider("apps", [this] { return apps_status_json(*this); }, 3);
}

// The order matters. The status provider goes first so that no report reads a host being torn
// down, then the apps and the watcher end. The gate is cleared last, under its lock: a logger
// still held by a program left to end by itself then finds no host and drops its line.
AppHost::~AppHost() {
    hal::StatusBoard::remove_provider("apps");
    shutdown();
    watcher_.join();
    std::lock_guard<std::mutex> hold(log_gate_->lock);
    log_gate_->host = nullptr;
}

// The logger shares ownership of the gate, not of the host, so it may outlive the host. It holds
// the gate's lock while it writes, which makes the destructor wait for a line in progress.
std::function<void(const std::string&)> AppHost::app_logger(const std::string& app, const std::string& prefix) {
    std::shared_ptr<LogGate> gate = log_gate_;
    return [gate, app, prefix](const std::string& text) {
        std::lock_guard<std::mutex> hold(gate->lock);
        if (gate->host) gate->host->log(app, prefix + text);
    };
}

void AppHost::log(const std::string& app, const std::string& message) {
    try {
        store_.append_log_line(app, format_log_time(static_cast<std::uint64_t>(host_.wall_clock_ns())) + "  " +
                                        message);
    } catch (...) {
        // Logging never fails an operation.
    }
}

std::shared_ptr<AppHost::Instance> AppHost::instance(const std::string& app) {
    std::lock_guard<std::mutex> hold(instances_lock_);
    auto it = instances_.find(app);
    return it == instances_.end() ? nullptr : it->second;
}

// Puts the new instance in place of any old one in a single step, so a lookup finds one or the
// other.
void AppHost::put_instance(const std::string& app, std::shared_ptr<Instance> instance) {
    std::shared_ptr<Instance> replaced;
    {
        std::lock_guard<std::mutex> hold(instances_lock_);
        std::shared_ptr<Instance>& slot = instances_[app];
        replaced = std::move(slot);
        slot = std::move(instance);
    }
    // `replaced` goes here, outside the lock: its threads may be joined.
}

// Hands the map's reference to the caller, who has to stop the instance; removal from the map ends
// nothing by itself.
std::shared_ptr<AppHost::Instance> AppHost::take_instance(const std::string& app) {
    std::lock_guard<std::mutex> hold(instances_lock_);
    auto it = instances_.find(app);
    if (it == instances_.end()) return nullptr;
    std::shared_ptr<Instance> out = std::move(it->second);
    instances_.erase(it);
    return out;
}

// Joins the stored record with the live instance, and the instance wins where both speak: during a
// change its version may differ from the record's. An app whose record does not open is still
// listed, with the trouble as its note.
std::vector<AppHost::AppStatus> AppHost::status() {
    std::vector<AppStatus> out;
    for (const std::string& name : store_.list_apps()) {
        auto opened = store_.open_record(name);
        const AppRecord record = opened.ok ? std::move(opened.value()) : AppRecord{};
        AppStatus s;
        s.name = name;
        s.version = record.current;
        if (!opened.ok) s.note = record_trouble(name, opened.error);
        std::shared_ptr<Instance> inst = instance(name);
        if (inst) {
            s.state = instance_state_name(inst->state.load());
            s.version = inst->version;
            s.note = inst->note_text();
            s.kind = inst->manifest.kind;
            // The instance's own port is used once it has one; until then 0 stands for none and
            // the manifest's port is shown.
            s.port = inst->port != 0 ? inst->port : inst->manifest.port;
            s.since = inst->since;
            s.restarts = inst->restarts;
            s.requests = inst->requests.load();
            s.failures = inst->failures.load();
        } else {
            // With no instance, a record marked as running shows as "starting", because the
            // watcher or start_all is expected to launch it.
            s.state = record.running ? "starting" : "stopped";
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::string apps_status_json(AppHost& host) {
    std::string out = "[";
    bool first = true;
    for (const AppHost::AppStatus& s : host.status()) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":" + status_json_quote(s.name) + ",\"state\":" + status_json_quote(s.state) +
               ",\"version\":" + status_json_quote(s.version) + ",\"kind\":" + status_json_quote(s.kind) +
               ",\"port\":";
        append_number(out, s.port);
        out += ",\"requests\":";
        append_number(out, static_cast<long long>(s.requests));
        out += ",\"failures\":";
        append_number(out, static_cast<long long>(s.failures));
        out += ",\"restarts\":";
        append_number(out, static_cast<long long>(s.restarts));
        out += ",\"error\":" + status_json_quote(s.note) + "}";
    }
    out += "]";
    return out;
}

// Only the first call does the work. The watcher is joined before the map is emptied, or a pass
// under way could launch an app into it afterwards. The records keep their running mark, so
// start_all brings the same apps back next time.
void AppHost::shutdown() {
    if (stopping_.exchange(true)) return;
    watcher_.join();
    std::map<std::string, std::shared_ptr<Instance>> taken;
    {
        std::lock_guard<std::mutex> hold(instances_lock_);
        // The swap keeps the lock short: stopping an app can take seconds, and status needs the
        // lock meanwhile.
        taken.swap(instances_);
    }
    for (auto& [name, inst] : taken) stop_instance(inst);
}

// An app that cannot start is logged and passed over, so it does not keep the others down.
void AppHost::start_all() {
    {
        std::lock_guard<std::mutex> ops(ops_lock_);
        store_.remove_abandoned_staging();
        for (const std::string& name : store_.list_apps()) {
            auto opened = store_.open_record(name);
            if (!opened.ok) {
                log(name, "[host] not started: " + record_trouble(name, opened.error));
                continue;
            }
            const AppRecord& record = opened.value();
            if (!record.running || record.current.empty()) continue;
            Result<void> r = launch_locked(name, record.current, -1, nullptr, true);
            // A failed launch that left an instance has logged why itself.
            if (r.kind && !instance(name)) log(name, "[host] did not start: " + r.message);
        }
    }
    // Started only after the first launches, and not when a shutdown has begun or a watcher
    // already exists.
    if (!watcher_.joinable() && !stopping_.load()) watcher_ = hal::Thread([this] { watch_restarts(); });
}

// Marks the record as running before the launch, so if the launch fails the app is still one that
// restart_pass will try. An app that is already running gives success and is left alone.
Result<void> AppHost::start(const std::string& app) {
    std::lock_guard<std::mutex> ops(ops_lock_);
    // Holds off other writers of the record from before it is read, so their change is not
    // overwritten with an older copy.
    auto held = store_.hold_for_change(app, "record.json");
    if (!held.ok) return held.error;
    auto opened = store_.open_record(app);
    if (!opened.ok) return Error(opened.error.kind, record_trouble(app, opened.error));
    AppRecord record = std::move(opened.value());
    if (record.current.empty())
        return Error(error_kind::not_found, "no app " + app + " on this machine (deploy it first)");
    record.running = true;
    (void)store_.write_record(app, record);
    std::shared_ptr<Instance> dropped;
    {
        std::lock_guard<std::mutex> hold(instances_lock_);
        auto it = instances_.find(app);
        if (it != instances_.end()) {
            if (it->second->state.load() == kRunning) return Result<void>();
            dropped = std::move(it->second);
            instances_.erase(it);
        }
    }
    // Lets go of the old instance outside instances_lock_, since its destructor joins threads, and
    // before the launch of its successor.
    dropped.reset();
    return launch_locked(app, record.current, -1, nullptr, true);
}

// Clears the running mark first, so restart_pass leaves the app down. An app without an instance
// is stopped successfully too; only one with no current version is refused.
Result<void> AppHost::stop(const std::string& app) {
    std::lock_guard<std::mutex> ops(ops_lock_);
    auto held = store_.hold_for_change(app, "record.json");
    if (!held.ok) return held.error;
    auto opened = store_.open_record(app);
    if (!opened.ok) return Error(opened.error.kind, record_trouble(app, opened.error));
    AppRecord record = std::move(opened.value());
    if (record.current.empty()) return Error(error_kind::not_found, "no app " + app + " on this machine");
    record.running = false;
    (void)store_.write_record(app, record);
    if (std::shared_ptr<Instance> inst = take_instance(app)) stop_instance(inst);
    return Result<void>();
}

// stop and start each take ops_lock_ themselves, so it must not be held here: a std::mutex cannot
// be locked twice by one thread. Another operation may come between the two.
Result<void> AppHost::restart(const std::string& app) {
    Result<void> r = stop(app);
    if (r.kind) return r;
    return start(app);
}

// The stored files go only after a successful stop.
Result<void> AppHost::remove(const std::string& app) {
    Result<void> r = stop(app);
    if (r.kind) return r;
    return store_.remove_app(app);
}

// Ends an instance in steps: it asks through the flag, closes the listener so the accept thread
// can be joined, waits for the program, then forces it through the step limit. The caller should
// already have taken the instance from the map or be about to.
void AppHost::stop_instance(const std::shared_ptr<Instance>& instance) {
    if (!instance) return;
    Instance& inst = *instance;
    inst.raise_stop();
    if (inst.listener) inst.listener->close();
    inst.accept_thread.join();
    if (inst.run_thread.joinable()) {
        // A module that did not compile never sets `finished`; its thread has
        // ended all the same.
        auto ended = [&inst] { return inst.finished.load() || inst.run_done.load(); };
        // 30 waits of 100 ms give the program about 3 s to end by itself. The wait after the step
        // limit is as long, which makes the 6 s named in the note.
        for (int i = 0; i < 30 && !ended(); ++i) hal::sleep_ms(100);
        if (!ended()) {
            // A limit one above the present count stops the program almost at once, as soon as it
            // executes further steps.
            if (Vm* vm = inst.running_vm.load()) vm->step_limit = vm->step_count + 1;
            // A builtin that blocks is not interrupted by the step limit, and
            // this runs under ops_lock: wait a bounded time, then let the
            // thread end on its own rather than hang every later request.
            for (int i = 0; i < 30 && !ended(); ++i) hal::sleep_ms(100);
        }
        bool leave = false;
        {
            std::lock_guard<std::mutex> hold(inst.mutex);
            if (!inst.run_done) {
                // The instance now owns itself, so the detached thread does not lose the object it
                // works on when the other references go. The test of run_done and this store share
                // one hold of the mutex.
                inst.abandoned_self = instance;
                leave = true;
            }
        }
        if (leave) {
            inst.run_thread.detach();
            const int s = inst.state.load();
            if (s != kCrashed && s != kFailed)
                inst.set_state(kStopped, "its program did not end within 6 s of the stop; it is left to end by itself");
        } else {
            inst.run_thread.join();
        }
    }
    inst.web.reset();
    // A crash or a failure stays visible after the stop, because its state and note tell why the
    // app is down.
    const int s = inst.state.load();
    if (s != kCrashed && s != kFailed) inst.state.store(kStopped);
    // One whose launch failed before it had files never ran: nothing stopped.
    if (inst.files) log(inst.name, "[host] stopped version " + inst.version);
}

// Moves the open listener from the old version to the new one, so the port is not closed in
// between. The old accept thread is ended by its flag and not by closing the listener, which has
// to survive. Both accept threads must have ended before the listener changes hands.
void AppHost::hand_over_port(const std::shared_ptr<Instance>& old_one, const std::shared_ptr<Instance>& new_one) {
    old_one->stop_accepting.store(true);
    old_one->accept_thread.join();
    new_one->stop_accepting.store(true);
    if (new_one->listener) new_one->listener->close();
    new_one->accept_thread.join();
    // Lowered again before start_accepting, since the raised flag was meant for the accept thread
    // that has just ended.
    new_one->stop_accepting.store(false);
    new_one->listener = std::move(old_one->listener);
    new_one->port = old_one->port;
    // Accepting resumes before the wait below, so new visitors are served while the old version
    // finishes. That wait lasts at most 500 times 10 ms, about 5 s.
    start_accepting(new_one);
    // What the old version accepted last is still its to answer; a stream
    // that stays open is cut after a while, as a stop would cut it.
    for (int i = 0; i < 500 && old_one->in_flight.load() > 0; ++i) hal::sleep_ms(10);
}

// Runs a pass about once a second. The second is slept in tenths so that shutdown, which joins
// this thread, does not wait long for it.
void AppHost::watch_restarts() {
    while (!stopping_.load()) {
        for (int i = 0; i < 10; ++i) {
            if (stopping_.load()) return;
            hal::sleep_ms(100);
        }
        if (stopping_.load()) return;
        // Short of memory (a burst of visitors near the process's cap) costs
        // this pass, never the host: the next one looks again.
        try {
            restart_pass();
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
    }
}

// Does not wait for ops_lock_, as a deploy or stop may hold it for seconds; it returns false and
// leaves the work to the next pass.
bool AppHost::restart_pass() {
    std::unique_lock<std::mutex> ops(ops_lock_, std::try_to_lock);
    if (!ops.owns_lock()) return false;
    for (const std::string& name : store_.list_apps()) {
        // A record that does not open was named in the log at the start.
        auto opened = store_.open_record(name);
        if (!opened.ok) continue;
        const AppRecord& record = opened.value();
        if (!record.running || record.current.empty()) continue;
        std::shared_ptr<Instance> inst = instance(name);
        // These defaults serve an app that should run but has no instance: it counts as stopped
        // and is launched whatever its manifest would say.
        int s = kStopped;
        std::string policy = "always";
        if (inst) {
            s = inst->state.load();
            if (s == kStarting || s == kRunning) continue;
            policy = inst->manifest.restart;
        }
        // A program that ended normally comes back only under "always"; a crashed one comes back
        // under any policy but "never".
        if (s == kExited && policy != "always") continue;
        if (policy == "never") continue;
        const std::uint64_t now = monotonic_clock();
        if (inst && now < inst->next_restart_at) continue;
        std::vector<std::uint64_t> kept;
        // `now >= t` comes first because the times are unsigned: a later t would make the
        // difference wrap to a huge number.
        if (inst)
            for (std::uint64_t t : inst->restart_times)
                if (now >= t && now - t <= kRestartWindowNs) kept.push_back(t);
        if (kept.size() >= kRestartLimit) {
            // An app already marked as failed is passed over here, so the note is not wrapped
            // again and the log line is not repeated.
            if (s == kFailed) continue;
            inst->set_state(kFailed, "restarted 10 times in 5 minutes: " + inst->note_text());
            log(name, "[host] gave up restarting: `velth app start` or a deploy tries again");
            continue;
        }
        const std::uint64_t count = inst ? inst->restarts + 1 : 0;
        // The delay doubles with each restart up to the cap: a backoff of 4 gives 8 if the cap
        // allows it. An app that had no instance begins with 1.
        const int delay = inst ? std::min(inst->backoff_s * 2, kMaxBackoffSeconds) : 1;
        if (inst) {
            // The ended instance is stopped first, so its listener is closed before the new one is
            // launched.
            stop_instance(inst);
            std::shared_ptr<Instance> gone = take_instance(name);
        }
        log(name, std::string("[host] restarting (") + instance_state_name(s) + ")");
        (void)launch_locked(name, record.current, -1, nullptr, true);
        // The launch makes a new Instance, so the restart history has to be carried over or the
        // backoff and the limit would start afresh each time. If the launch left no instance,
        // there is nothing to carry it.
        if (std::shared_ptr<Instance> fresh = instance(name)) {
            std::lock_guard<std::mutex> hold(instances_lock_);
            fresh->restarts = count;
            fresh->backoff_s = delay;
            kept.push_back(now);
            fresh->restart_times = std::move(kept);
            // Counted from this restart and not from the next crash: a program that runs longer
            // than the delay is restarted at the first pass after it ends.
            fresh->next_restart_at = now + static_cast<std::uint64_t>(delay) * kSecond;
        }
    }
    return true;
}

// Merges a change into the stored map. The hold comes before the read and lasts until the write is
// done. `unset` is applied after `values`, so a name given in both ends up removed.
Error AppHost::set_values(const std::string& app, const std::map<std::string, std::string>& values, bool secrets,
                       const std::vector<std::string>& unset) {
    if (!valid_app_name(app)) return Error(error_kind::invalid, "not an app name: " + app);
    // A map that is there but does not open must not be replaced by one
    // holding only this request's names; another writer's change, made
    // while this one waited, is read and kept.
    auto held = store_.hold_for_change(app, secrets ? "secrets.sealed" : "settings.json");
    if (!held.ok) return held.error;
    auto current = store_.open_values(app, secrets);
    if (!current.ok) return current.error;
    std::map<std::string, std::string> map = std::move(current.value());
    for (const auto& [k, v] : values) map[k] = v;
    for (const std::string& k : unset) map.erase(k);
    Error e = store_.write_values(app, map, secrets);
    if (!e.kind)
        log(app, secrets ? "[host] secrets changed: restart to use them" : "[host] settings changed: restart to use them");
    return e;
}

// Gives settings as "name=value" but secrets by name alone, so that secret values do not leave
// through this listing.
std::vector<std::string> AppHost::value_names(const std::string& app, bool secrets) {
    std::vector<std::string> out;
    for (const auto& [k, v] : store_.read_values(app, secrets)) out.push_back(secrets ? k : k + "=" + v);
    return out;
}

}  // namespace ovex::apps
