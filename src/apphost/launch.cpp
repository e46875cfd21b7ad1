// Launching one stored version: its environment, file view, kv store and
// Vm preparation, then its port (web) or its run thread (worker).
#include <algorithm>
#include <atomic>

#include "apphost/app_host.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "stdlib/kv_store.h"

namespace ovex::apps {

using userland::velth::Value;
using userland::velth::ValueTag;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The path of an import that stands on a line of its own, or false.
bool own_line_import(const std::string& line, std::string& path) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (line.compare(i, 6, "import") != 0) return false;
    i += 6;
    while (i < line.size() && (is_blank(line[i]) || line[i] == '(')) ++i;
    if (i >= line.size() || line[i] != '"') return false;
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos || close == i + 1) return false;
    path = line.substr(i + 1, close - i - 1);
    for (std::size_t j = close + 1; j < line.size(); ++j) {
        const char c = line[j];
        if (is_blank(c) || c == ')') continue;
        if (c == '#' || line.compare(j, 2, "//") == 0) return true;
        return false;
    }
    return true;
}

std::string normalise(const std::string& target) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        const std::string seg = target.substr(start, end - start);
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& s : kept) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

Result<std::string> inline_one(const std::string& path,
                               const std::function<bool(const std::string&, std::string&)>& read_file,
                               std::vector<std::string>& seen) {
    std::string text;
    if (!read_file(path, text)) return Error(error_kind::not_found, "no file " + path + " in the app");
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        const bool last = nl == std::string::npos;
        if (last) nl = text.size();
        const std::string line = text.substr(start, nl - start);
        std::string m;
        if (own_line_import(line, m)) {
            const std::string n = normalise(m[0] == '/' ? m.substr(1) : dir + m);
            if (std::find(seen.begin(), seen.end(), n) == seen.end()) {
                seen.push_back(n);
                auto inner = inline_one(n, read_file, seen);
                if (!inner.ok) return inner.error;
                out += "# ---- " + n + " (imported)\n" + *inner + "\n# ---- end of " + n + "\n";
            }
        } else {
            out += line;
            if (!last) out += '\n';
        }
        start = nl + 1;
    }
    return out;
}

Value app_program(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "app_program(path): the path of one of the app's files";
        return userland::velth::make_nil();
    }
    if (!vm.import_source_hook) {
        err = "app_program(): only an app's VMs have the app's files";
        return userland::velth::make_nil();
    }
    auto text = inline_imports(args[0].as_string(), vm.import_source_hook);
    if (!text.ok) {
        err = "app_program(): " + text.error.message;
        return userland::velth::make_nil();
    }
    return userland::velth::make_string(std::move(text.value()));
}

// The worker's program, on its own thread. `inst` stays valid: whoever
// drops the instance joins this thread, or hands the instance to it.
void run_worker(AppHost::Instance* inst, const std::function<void(const std::string&)>& log) {
    using namespace userland::velth;
    const std::string& main = inst->manifest.main;
    auto file = inst->bundle.files.find(main);
    const std::string source = file == inst->bundle.files.end() ? std::string() : file->second;
    CompileResult compiled = compile(source, main, false);
    if (compiled.fn && compiled.errors.empty()) {
        auto vm = std::make_unique<Vm>();
        if (inst->setup_vm) inst->setup_vm(*vm);
        // No limit in practice, but steps are counted only under a limit,
        // and a stop ends a worker that ignores it by lowering this one.
        vm->step_limit = 1ull << 62;
        inst->running_vm.store(vm.get());
        RunResult result = vm->run(compiled);
        inst->running_vm.store(nullptr);
        inst->finished.store(true);
        if (inst->stopping()) {
            inst->state.store(kStopped);
        } else if (result.ok) {
            // Logged before the state shows, so whoever sees the state can
            // read why in the log.
            log("[host] " + main + " finished");
            inst->state.store(kExited);
        } else {
            std::string note = main + ":" + std::to_string(result.line) + ": " + result.error;
            for (const std::string& t : result.traceback) note += "\n  from " + t;
            log("[host] crashed: " + note);
            inst->set_state(kCrashed, note);
        }
        vm.reset();
    } else {
        std::string note = main + " does not compile";
        for (const auto& e : compiled.errors) note += "; line " + std::to_string(e.line) + ": " + e.message;
        log("[host] " + note);
        inst->set_state(kCrashed, note);
    }
    std::shared_ptr<AppHost::Instance> self;
    {
        std::lock_guard<std::mutex> hold(inst->mutex);
        inst->run_done = true;
        self = std::move(inst->abandoned_self);
    }
    // A stop that gave up on this thread left the instance to it: it goes
    // with `self` here when nobody else holds it.
}

}  // namespace

Result<std::string> inline_imports(const std::string& path,
                                   const std::function<bool(const std::string&, std::string&)>& read_file) {
    std::vector<std::string> seen{path};
    return inline_one(path, read_file, seen);
}

bool may_run_processes(hal::PlatformHost& host, const std::string& app) {
    const std::string value = host.get_env("OVEX_APP_PROCESS_RUN");
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        std::size_t b = start, e = end;
        while (b < e && is_blank(value[b])) ++b;
        while (e > b && is_blank(value[e - 1])) --e;
        const std::string item = value.substr(b, e - b);
        if (!item.empty() && (item == "*" || item == app)) return true;
        start = end + 1;
    }
    return false;
}

std::function<void(Vm&)> prepare_app_vm(const std::shared_ptr<AppHost::Instance>& instance, AppHost& host,
                                        const std::string& app, std::function<void(Vm&)> base) {
    // Weak: the instance holds this function, and a web UI may make a Vm
    // after its instance has gone.
    std::weak_ptr<AppHost::Instance> weak = instance;
    hal::PlatformHost* platform = &host.platform();
    auto line_log = host.app_logger(app, "");
    return [weak, platform, line_log, app, base](Vm& vm) {
        if (base) base(vm);
        std::shared_ptr<AppHost::Instance> inst = weak.lock();
        if (!inst) {
            // A stopped app runs nothing more, and never with the tool's rights.
            vm.files = nullptr;
            vm.may_run_processes = 0;
            vm.may_touch_environment = 0;
            vm.step_limit = 1;
            return;
        }
        vm.files = inst->files.get();
        vm.import_base_dir.clear();
        vm.import_source_hook = [weak](const std::string& path, std::string& out) {
            std::shared_ptr<AppHost::Instance> i = weak.lock();
            return i && bundle_file_reader(i->bundle, path, out);
        };
        vm.settings = inst->vm_settings;
        vm.kv_store = inst->kv;
        vm.may_run_processes = may_run_processes(*platform, app) ? 1 : 0;
        // The app sees its settings, secrets and names, not the host
        // process's environment.
        vm.may_touch_environment = 0;
        vm.stop_flag = inst->stop_flag;
        vm.register_native("app_program", 1, 1, app_program);
        vm.line_hook = line_log;
    };
}

Result<void> AppHost::launch_locked(const std::string& app, const std::string& version, int port,
                                 std::shared_ptr<Instance>* out, bool insert) {
    // A version that cannot even be read still takes its place in the table,
    // failed with the reason, so that its status and log say why it does not
    // run (not "starting" for ever) and the watcher retries it under the
    // same back-off and limit as any failed instance.
    auto not_launched = [&](const Error& e, const Manifest* manifest) -> Result<void> {
        if (!insert) return e;
        auto inst = std::make_shared<Instance>();
        inst->name = app;
        inst->version = version;
        if (manifest) inst->manifest = *manifest;
        else inst->manifest.kind.clear();  // unknown: shown as no kind
        inst->set_state(kFailed, e.message);
        log(app, "[host] did not start: " + e.message);
        if (out) *out = inst;
        put_instance(app, std::move(inst));
        return e;
    };
    auto bundle = store_.get_bundle(app, version);
    if (!bundle.ok) {
        if (bundle.error.kind == error_kind::not_found) return not_launched(bundle.error, nullptr);
        // A deploy keeps a stored version file as it is, so the damaged one
        // must go before the same version can be stored again.
        return not_launched(Error(bundle.error.kind, app + " version " + version + " is damaged in this host's store (" +
                                                         bundle.error.message + "): remove apps/" + app + "/versions/" +
                                                         version + ".app in the host's folder and deploy it again"),
                            nullptr);
    }
    auto manifest = read_manifest(*bundle);
    if (!manifest.ok) return not_launched(manifest.error, nullptr);
    for (const std::string& need : manifest->requires_)
        if (std::find(options_.capabilities.begin(), options_.capabilities.end(), need) == options_.capabilities.end())
            return not_launched(Error(error_kind::unsupported,
                                      app + " requires \"" + need + "\", which this host does not have"),
                                &manifest.value());

    auto inst = std::make_shared<Instance>();
    inst->name = app;
    inst->version = version;
    inst->manifest = std::move(manifest.value());
    inst->bundle = std::move(bundle.value());
    const Manifest& m = inst->manifest;
    // Values that do not open are started without, and the log says why.
    auto kept_values = [&](bool secrets) {
        auto values = store_.open_values(app, secrets);
        if (values.ok) return std::move(values.value());
        log(app, std::string("[host] starting without its ") + (secrets ? "secrets" : "settings") + ": " +
                     values.error.message);
        return std::map<std::string, std::string>{};
    };
    const std::map<std::string, std::string> settings = kept_values(false), secrets = kept_values(true);
    {
        std::lock_guard<std::mutex> hold(inst->vm_settings->lock);
        auto& env = inst->vm_settings->env;
        for (const auto& [k, v] : m.settings) env[k] = v;
        for (const auto& [k, v] : settings) env[k] = v;
        for (const auto& [k, v] : secrets) env[k] = v;
        env["VELTH_APP"] = app;
        env["VELTH_APP_VERSION"] = version;
    }
    for (const std::string& secret : m.secrets) {
        bool present;
        {
            std::lock_guard<std::mutex> hold(inst->vm_settings->lock);
            present = inst->vm_settings->env.count(secret) != 0;
        }
        if (!present)
            log(app, "[host] warning: secret " + secret + " is not set on this machine (`velth app secret " + app + " " +
                         secret + "`, with `--dir <app folder>` for an app started by `velth app run`)");
    }
    const std::string data = store_.data_dir(app);
    inst->files = std::make_unique<AppFiles>(host_, &inst->bundle, data);
    if (!data.empty()) {
        (void)host_.create_dirs(data);
        std::string warning, damage;
        inst->kv = userland::velth::kv_open(host_, data + "/kv.journal", &warning, &damage);
        if (!warning.empty())
            log(app, "[host] warning: " + warning +
                         " (kv_get sees only what could be read, and every kv change fails until this is mended and "
                         "the app is started again)");
        if (!damage.empty()) log(app, "[host] warning: " + damage);
    }
    inst->setup_vm = prepare_app_vm(inst, *this, app, options_.setup_vm);
    inst->since = static_cast<std::uint64_t>(host_.wall_clock_ns());
    if (m.kind == "web")
        log(app, "[host] starting version " + version + " (web, port " + std::to_string(m.port) + ")");
    else
        log(app, "[host] starting version " + version + " (" + m.kind + ")");

    auto finish = [&] {
        if (out) *out = inst;
        if (insert) put_instance(app, inst);
    };

    if (m.kind == "web") {
        userland::velth::WebUiConfig config;
        config.program_name = app + ":" + m.main;
        config.cookie_name = "velth_" + app;
        config.step_limit = m.max_steps;
        std::weak_ptr<Instance> weak = inst;
        config.stamp = [version](std::string& stamp, std::string&) {
            stamp = version;
            return true;
        };
        config.load = [weak, version](std::string& source, std::string& stamp, std::string& err) {
            std::shared_ptr<Instance> i = weak.lock();
            if (!i) {
                err = "the app has stopped";
                return false;
            }
            // Read only: sessions load it on their own threads.
            auto it = i->bundle.files.find(i->manifest.main);
            if (it == i->bundle.files.end()) {
                err = "the app has no " + i->manifest.main;
                return false;
            }
            source = it->second;
            stamp = version;
            return true;
        };
        config.setup = [weak](Vm& vm) -> std::shared_ptr<void> {
            if (std::shared_ptr<Instance> i = weak.lock()) i->setup_vm(vm);
            else vm.step_limit = 1;
            return nullptr;
        };
        if (options_.route_hook) {
            auto hook = options_.route_hook;
            config.forward_route = [hook, app](const std::string& member, const WebUi::Request& r, WebUi::Response& o) {
                return hook(app, member, r, o);
            };
        }
        if (options_.stream_hook) {
            auto hook = options_.stream_hook;
            config.forward_stream = [hook, app](const std::string& member, const WebUi::Request& r,
                                                const userland::velth::HeadWriter& head,
                                                const userland::velth::BodyWriter& body) {
                return hook(app, member, r, head, body);
            };
        }
        config.is_local_member = options_.is_this_machine;
        inst->web = std::make_shared<WebUi>(std::move(config));
        inst->web->logger = app_logger(app, "[web] ");

        int chosen = port < 0 ? m.port : port;
        const bool loopback = port == 0 || m.listen == "local";
        auto listener = hal::tcp_listen(static_cast<std::uint16_t>(chosen), loopback);
        if (!listener.ok) {
            const std::string note = "cannot listen on port " + std::to_string(chosen) + ": " + listener.error.message;
            inst->set_state(kFailed, note);
            log(app, "[host] " + note);
            finish();
            return Error(error_kind::busy, note);
        }
        inst->listener = std::move(listener.value());
        inst->port = inst->listener->port();
        inst->state.store(kRunning);
        start_accepting(inst);
    } else {
        inst->state.store(kRunning);
        Instance* raw = inst.get();
        inst->run_thread = hal::Thread([raw, log = app_logger(app, "")] { run_worker(raw, log); });
        if (!inst->run_thread.joinable()) {
            std::lock_guard<std::mutex> hold(inst->mutex);
            inst->run_done = true;
            inst->note = "no thread could be started for its program";
            inst->state.store(kCrashed);
        }
    }
    finish();
    return Result<void>();
}

}  // namespace ovex::apps
