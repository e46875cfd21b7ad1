// Deploying a bundle: tried beside the running version or in its place,
// health-checked, its hooks run, rolled back when it fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include "apphost/app_host.h"
#include "apphost/folder_bundle.h"
#include "apphost/things.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace ovex::apps {

using userland::velth::Value;
using userland::velth::ValueTag;

namespace {

constexpr int kProbePauseMs = 250;
constexpr int kProbeTimeoutMs = 5000;
constexpr std::uint64_t kUnhealthyForNs = 5000000000ull;
constexpr std::uint64_t kWorkerUpNs = 2000000000ull;

Error invalid(const std::string& reason, std::string& out) {
    out = reason;
    return Error(error_kind::invalid, reason);
}

// What a hook's thread leaves for the deploy that waits on it.
struct HookRun {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    std::string reason;  // empty: passed
    std::vector<std::string> lines;
    std::atomic<Vm*> vm{nullptr};
};

void run_hook_body(const std::shared_ptr<AppHost::Instance>& inst, const std::string& path, const std::string& function,
                   bool keep_lines, const std::shared_ptr<HookRun>& run) {
    using namespace userland::velth;
    std::string reason;
    auto file = inst->bundle.files.find(path);
    const std::string source = file == inst->bundle.files.end() ? std::string() : file->second;
    CompileResult compiled = compile(source, path, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        reason = path + " does not compile";
    } else {
        auto vm = std::make_unique<Vm>();
        if (inst->setup_vm) inst->setup_vm(*vm);
        // Bounded like a browser session's Vm: deploy waits on it under ops_lock.
        vm->step_limit = inst->manifest.max_steps > 0 ? static_cast<std::uint64_t>(inst->manifest.max_steps) : 0;
        if (keep_lines) {
            auto logged = vm->line_hook;
            std::weak_ptr<HookRun> weak = run;
            vm->line_hook = [weak, logged](const std::string& line) {
                if (auto r = weak.lock()) {
                    std::lock_guard<std::mutex> hold(r->lock);
                    r->lines.push_back(line);
                }
                if (logged) logged(line);
            };
        }
        run->vm.store(vm.get());
        RunResult result = vm->run(compiled);
        if (!result.ok) {
            reason = path + ":" + std::to_string(result.line) + ": " + result.error;
        } else {
            Value* fn = vm->get_global(function);
            if (!fn || (fn->tag != ValueTag::Fn && fn->tag != ValueTag::Native)) {
                reason = path + " must define " + function + "(app)";
            } else {
                auto map = std::make_shared<MapObj>();
                map->set("name", make_string(inst->name));
                map->set("version", make_string(inst->version));
                map->set("port", make_int(inst->port));
                map->set("url", make_string(inst->port ? "http://127.0.0.1:" + std::to_string(inst->port) : ""));
                std::string err;
                Value callee = *fn;
                Value got = vm->call(callee, {make_map_value(map)}, err);
                if (!err.empty()) {
                    reason = function + "(): " + err;
                } else if (got.tag == ValueTag::Bool && got.payload.b) {
                } else if (got.tag == ValueTag::List && got.as_list().empty()) {
                } else if (got.is_nil()) {
                    if (function == "check") reason = "check(): returned nothing (true means it passed)";
                } else {
                    reason = function + "(): " + got.to_text();
                }
            }
        }
        run->vm.store(nullptr);
    }
    std::lock_guard<std::mutex> hold(run->lock);
    run->reason = std::move(reason);
    run->done = true;
    run->done_signal.notify_all();
}

}  // namespace

int probe_health(int port, const std::string& path, int timeout_ms) {
    auto conn = hal::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(port), timeout_ms);
    if (!conn.ok) return 0;
    hal::Connection& c = **conn;
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: velth-app-health\r\n\r\n";
    if (!c.write_all(hal::ByteSpan(request))) {
        c.close();
        return 0;
    }
    std::string buffer;
    for (;;) {
        std::uint8_t piece[512];
        const int n = c.read_some(hal::MutableByteSpan(piece, sizeof piece), timeout_ms);
        if (n <= 0) break;
        buffer.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(n));
        if ((buffer.size() >= 2 && buffer.find("\r\n") != std::string::npos) || buffer.size() > 4095) break;
    }
    c.close();
    const std::size_t space = buffer.find(' ');
    if (space == std::string::npos) return 0;
    std::size_t i = space + 1;
    while (i < buffer.size() && (buffer[i] == ' ' || buffer[i] == '\t')) ++i;
    bool negative = false;
    if (i < buffer.size() && (buffer[i] == '+' || buffer[i] == '-')) negative = buffer[i++] == '-';
    long long v = 0;
    for (; i < buffer.size() && buffer[i] >= '0' && buffer[i] <= '9' && v < 100000000; ++i) v = v * 10 + (buffer[i] - '0');
    return static_cast<int>(negative ? -v : v);
}

Error AppHost::wait_until_healthy(const std::shared_ptr<Instance>& inst, int seconds, std::string& reason) {
    const std::uint64_t start = host_.monotonic_ns();
    const std::uint64_t deadline = start + static_cast<std::uint64_t>(std::max(seconds, 0)) * 1000000000ull;
    int last = 0;
    std::uint64_t first_bad = 0;
    bool seen_bad = false;
    const Manifest& m = inst->manifest;
    while (host_.monotonic_ns() < deadline) {
        const int s = inst->state.load();
        if (s == kCrashed || s == kFailed) return invalid(inst->note_text(), reason);
        if (m.kind == "worker") {
            if (s == kExited || host_.monotonic_ns() - start >= kWorkerUpNs) return Error();
        } else {
            last = probe_health(inst->port, m.health_path, kProbeTimeoutMs);
            if (last > 0) {
                const bool ok = m.health_ok.empty()
                                    ? last < 500
                                    : std::find(m.health_ok.begin(), m.health_ok.end(), last) != m.health_ok.end();
                if (ok) return Error();
                const std::uint64_t now = host_.monotonic_ns();
                if (!seen_bad) {
                    seen_bad = true;
                    first_bad = now;
                } else if (now - first_bad > kUnhealthyForNs) {
                    break;
                }
            }
        }
        hal::sleep_ms(kProbePauseMs);
    }
    if (m.kind == "web") {
        std::string text = "GET " + m.health_path + " on port " + std::to_string(inst->port) + " answered ";
        text += last != 0 ? std::to_string(last) + " for 5 s" : "nothing for " + std::to_string(seconds) + " s";
        return invalid(text, reason);
    }
    return invalid("did not stay up", reason);
}

Error AppHost::run_check(const std::shared_ptr<Instance>& inst, std::string& reason) {
    if (inst->manifest.check.empty()) return Error();
    return run_hook(inst, inst->manifest.check, "check", reason, nullptr);
}

Error AppHost::run_hook(const std::shared_ptr<Instance>& inst, const std::string& path, const std::string& function,
                     std::string& reason, std::vector<std::string>* output) {
    auto run = std::make_shared<HookRun>();
    const bool keep = output != nullptr;
    // On a thread of its own so that a hook that never returns cannot hold
    // ops_lock, and every control request behind it, for ever.
    hal::Thread thread([inst, path, function, keep, run] { run_hook_body(inst, path, function, keep, run); });
    if (!thread.joinable()) return invalid(path + " could not be started", reason);
    const int limit_s = std::max(inst->manifest.health_timeout, 1);
    bool done;
    {
        std::unique_lock<std::mutex> hold(run->lock);
        done = run->done_signal.wait_for(hold, std::chrono::seconds(limit_s), [&] { return run->done; });
    }
    if (!done) {
        if (Vm* vm = run->vm.load()) vm->step_limit = vm->step_count + 1;
        std::unique_lock<std::mutex> hold(run->lock);
        done = run->done_signal.wait_for(hold, std::chrono::seconds(3), [&] { return run->done; });
    }
    if (!done) {
        thread.detach();  // it holds what it uses and ends by itself
        return invalid(path + ": " + function + "() did not finish in " + std::to_string(limit_s) + " s", reason);
    }
    thread.join();
    std::string got;
    {
        std::lock_guard<std::mutex> hold(run->lock);
        if (output) output->insert(output->end(), run->lines.begin(), run->lines.end());
        got = run->reason;
    }
    if (got.empty()) return Error();
    return invalid(got, reason);
}

void AppHost::report_log_tail(const std::string& app, std::vector<std::string>& report) {
    for (const std::string& line : store_.log_tail(app, 8)) report.push_back("    | " + line);
}

// Launches PREV again on its own port after a failed version; the text of
// the report line it wrote tells how that went. Returns the reason it is
// not healthy, empty when it is.
std::string AppHost::bring_back(const std::string& name, const std::string& prev, const std::string& version,
                             int health_timeout, bool run_deployed, std::vector<std::string>& report) {
    std::shared_ptr<Instance> back;
    Result<void> launched = launch_locked(name, prev, -1, &back, true);
    std::string text;
    if (!back) return launched.kind ? launched.message : "it did not start";
    if (wait_until_healthy(back, health_timeout, text).kind) return text;
    if (run_deployed && prev != version && !back->manifest.deployed.empty()) {
        std::vector<std::string> lines;
        Error e = run_hook(back, back->manifest.deployed, "deployed", text, &lines);
        for (const std::string& l : lines) report.push_back("    " + l);
        if (e.kind) return text;
        report.push_back("  " + back->manifest.deployed + " of " + prev + ": done again");
    }
    return "";
}

Result<std::string> AppHost::deploy(const Bundle& bundle_in, std::vector<std::string>& report) {
    if (Error e = check_bundle_contents(bundle_in); e.kind) return e;
    auto manifest = read_manifest(bundle_in);
    if (!manifest.ok) return manifest.error;
    if (Error e = check_things(bundle_in); e.kind) return e;
    const Manifest& m = *manifest;
    const std::string& name = m.name;
    const std::string& v = bundle_in.version;
    for (const std::string& need : m.requires_) {
        if (std::find(options_.capabilities.begin(), options_.capabilities.end(), need) != options_.capabilities.end())
            continue;
        std::string have;
        for (const std::string& c : options_.capabilities) have += (have.empty() ? "" : ", ") + c;
        return Error(error_kind::unsupported,
                     name + " requires \"" + need + "\", which this host does not have (it has: " + have + ")");
    }

    std::lock_guard<std::mutex> ops(ops_lock_);
    Bundle bundle = bundle_in;
    bundle.name = name;
    auto held = store_.hold_for_change(name, "record.json");
    if (!held.ok) return Error(held.error.kind, held.error.message + "; nothing was deployed");
    auto opened = store_.open_record(name);
    // A record that cannot be read may be whole: nothing writes over it.
    if (!opened.ok && opened.error.kind != error_kind::corrupt)
        return Error(opened.error.kind, record_trouble(name, opened.error) + "; nothing was deployed");
    if (Error e = store_.put_bundle(bundle); e.kind) return e;
    // A damaged record is kept aside, so the new one written below does not
    // take its place unseen.
    std::string set_aside;
    if (!opened.ok) {
        auto aside = store_.keep_record_aside(name);
        if (!aside.ok) return Error(aside.error.kind, opened.error.message + ", and " + aside.error.message +
                                                          ": nothing was deployed");
        set_aside = opened.error.message + ": it is kept as " + *aside + ", and this deploy begins a new record";
        log(name, "[host] " + set_aside);
    }
    AppRecord record = opened.ok ? std::move(opened.value()) : AppRecord{};
    const std::string prev = record.current;
    const bool was_running = record.running;
    std::string first = name + ": version " + v;
    if (!set_aside.empty()) first += " (a new record: the old one was damaged)";
    else if (prev.empty()) first += " (first deploy)";
    else if (prev == v && was_running) first += " (the version already running, deployed again)";
    else if (prev == v) first += " (again)";
    else first += " (was " + prev + ")";
    report.push_back(first);
    if (!set_aside.empty()) report.push_back("  " + set_aside);

    const auto now_ns = [this] { return host_.wall_clock_ns(); };
    const auto final_error = [&](const std::string& reason) {
        return Error(error_kind::invalid, name + " version " + v + " failed: " + reason);
    };
    std::shared_ptr<Instance> old = instance(name);
    std::string reason;

    if (old && old->state.load() == kRunning && old->manifest.kind == "web" && m.kind == "web" &&
        old->manifest.port == m.port) {
        log(name, "[host] trying version " + v + " beside " + old->version);
        std::shared_ptr<Instance> fresh;
        Result<void> launched = launch_locked(name, v, 0, &fresh, false);
        bool failed = false;
        if (launched.kind) {
            reason = launched.message;
            failed = true;
        } else if (!fresh) {
            reason = "it did not start";
            failed = true;
        }
        if (!failed) {
            if (wait_until_healthy(fresh, m.health_timeout, reason).kind) failed = true;
            else
                report.push_back("  started beside " + old->version + " (port " + std::to_string(fresh->port) +
                                 "); healthy");
        }
        if (!failed) {
            if (run_check(fresh, reason).kind) failed = true;
            else if (!m.check.empty()) report.push_back("  " + m.check + ": passed");
        }
        if (failed) {
            report.push_back("  FAILED: " + reason);
            log(name, "[host] version " + v + " failed beside " + old->version + ": " + reason);
            report_log_tail(name, report);
            if (fresh) stop_instance(fresh);
            report.push_back("  " + old->version + " kept: it never stopped serving");
            return final_error(reason);
        }
        (void)take_instance(name);
        hand_over_port(old, fresh);
        stop_instance(old);
        put_instance(name, fresh);
        record.current = v;
        record.running = true;
        record.history.push_back({v, now_ns()});
        (void)store_.write_record(name, record);
        report.push_back("  serving on port " + std::to_string(m.port));
        log(name, "[host] version " + v + " took port " + std::to_string(m.port) + " from " + old->version);
        bool hook_ok = true;
        if (!m.deployed.empty()) {
            std::vector<std::string> lines;
            hook_ok = !run_hook(fresh, m.deployed, "deployed", reason, &lines).kind;
            for (const std::string& l : lines) report.push_back("    " + l);
            if (hook_ok) report.push_back("  " + m.deployed + ": done");
        }
        if (hook_ok) {
            report.push_back("  running");
            log(name, "[host] version " + v + " is running");
            return v;
        }
        report.push_back("  FAILED: " + reason);
        log(name, "[host] version " + v + " failed: " + reason);
        if (std::shared_ptr<Instance> gone = take_instance(name)) stop_instance(gone);
        record.current = prev;
        record.history.push_back({prev, now_ns()});
        (void)store_.write_record(name, record);
        const std::string why = bring_back(name, prev, v, m.health_timeout, true, report);
        report.push_back(why.empty() ? "  rolled back to " + prev + ": running"
                                     : "  rolled back to " + prev + ", which is not healthy either: " + why);
        return final_error(reason);
    }

    // Stop and replace.
    if (std::shared_ptr<Instance> gone = take_instance(name)) stop_instance(gone);
    record.current = v;
    record.running = true;
    record.history.push_back({v, now_ns()});
    (void)store_.write_record(name, record);
    log(name, "[host] deploying version " + v);
    Result<void> launched = launch_locked(name, v, -1, nullptr, true);
    std::shared_ptr<Instance> fresh = instance(name);
    bool failed = false;
    if (launched.kind) {
        reason = launched.message;
        failed = true;
    } else if (!fresh) {
        reason = "it did not start";
        failed = true;
    }
    if (!failed) {
        if (wait_until_healthy(fresh, m.health_timeout, reason).kind) failed = true;
        else report.push_back("  started; healthy");
    }
    if (!failed) {
        if (run_check(fresh, reason).kind) failed = true;
        else if (!m.check.empty()) report.push_back("  " + m.check + ": passed");
    }
    if (!failed && !m.deployed.empty()) {
        std::vector<std::string> lines;
        failed = run_hook(fresh, m.deployed, "deployed", reason, &lines).kind != 0;
        for (const std::string& l : lines) report.push_back("    " + l);
        if (!failed) report.push_back("  " + m.deployed + ": done");
    }
    if (!failed) {
        report.push_back("  running");
        log(name, "[host] version " + v + " is running");
        return v;
    }

    report.push_back("  FAILED: " + reason);
    log(name, "[host] version " + v + " failed: " + reason);
    report_log_tail(name, report);
    if (std::shared_ptr<Instance> gone = take_instance(name)) stop_instance(gone);
    if (prev == v && was_running) {
        const std::string why = bring_back(name, prev, v, m.health_timeout, false, report);
        report.push_back(why.empty() ? "  " + prev + " running again, as before"
                                     : "  " + prev + " started again, and is not healthy: " + why);
        log(name, "[host] " + prev + " started again after the failed redeploy");
    } else if (prev.empty() || prev == v) {
        record.running = false;
        (void)store_.write_record(name, record);
        report.push_back("  nothing to roll back to: the app is stopped");
    } else if (!was_running) {
        // The app was stopped before this deploy, often because that version
        // failed in its own turn: it becomes current again, as it was, but
        // this failure is no reason to run it (and to restart it for ever).
        record.current = prev;
        record.running = false;
        record.history.push_back({prev, now_ns()});
        (void)store_.write_record(name, record);
        report.push_back("  back to " + prev + ", not started: the app was stopped before this deploy");
        log(name, "[host] back to " + prev + ", stopped as it was");
    } else {
        record.current = prev;
        record.history.push_back({prev, now_ns()});
        (void)store_.write_record(name, record);
        const std::string why = bring_back(name, prev, v, m.health_timeout, true, report);
        report.push_back(why.empty() ? "  rolled back to " + prev + ": running"
                                     : "  rolled back to " + prev + ", which is not healthy either: " + why);
        log(name, "[host] rolled back to " + prev);
    }
    return final_error(reason);
}

Result<std::string> AppHost::rollback(const std::string& app, std::vector<std::string>& report) {
    auto opened = store_.open_record(app);
    if (!opened.ok) return Error(opened.error.kind, record_trouble(app, opened.error));
    const AppRecord& record = opened.value();
    if (record.current.empty()) return Error(error_kind::not_found, "no app " + app + " on this machine");
    std::string target;
    for (auto it = record.history.rbegin(); it != record.history.rend(); ++it)
        if (it->version != record.current) {
            target = it->version;
            break;
        }
    if (target.empty()) return Error(error_kind::not_found, app + " has no earlier version on this machine");
    auto bundle = store_.get_bundle(app, target);
    if (!bundle.ok) return bundle.error;
    bundle->name = app;
    report.push_back(app + ": back to " + target);
    return deploy(*bundle, report);
}

}  // namespace ovex::apps
