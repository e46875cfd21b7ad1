// `velth app run DIR` (an app host inside this process, the app's log on
// the screen) and the --dir settings and secrets of an app run that way.
#include "cli/app_run.h"

#include <cstdio>
#include <new>
#include <string>

#include "apphost/app_host.h"
#include "apphost/folder_bundle.h"
#include "apphost/store.h"
#include "cli/tool.h"
#include "core/vm/vm.h"
#include "hal/thread.h"

namespace velth_cli {

namespace {

std::string word_at(const AppArgs& a, std::size_t i) { return i < a.words.size() ? a.words[i] : std::string(); }

constexpr std::size_t kFollowLines = 100000;

}  // namespace

AppRunOptions default_app_run_options() {
    AppRunOptions o;
    o.setup_vm = [](ovex::userland::velth::Vm& vm) { setup_tool_vm_default(vm, {}); };
    o.capabilities = {"velth", "http", "db", "files", "process"};
    return o;
}

int run_app_here(ovex::hal::PlatformHost& host, const AppArgs& a, const AppRunOptions& options, std::FILE* out,
                 std::FILE* err) {
    const std::string word = word_at(a, 1);
    const std::string folder = word.empty() ? std::string(".") : word;
    auto bundle = ovex::apps::bundle_app_folder(host, folder);
    if (!bundle.ok) {
        tool_print(err, "velth app: %s\n", bundle.error.message.c_str());
        return 1;
    }
    ovex::apps::DirStore store(host, folder + "/.velth");
    store.remove_abandoned_staging();
    ovex::apps::AppHost::Options ho;
    ho.setup_vm = options.setup_vm;
    ho.capabilities = options.capabilities;
    ho.machine = "local";
    auto apphost = std::make_unique<ovex::apps::AppHost>(host, store, std::move(ho));
    // Counted before the deploy: the new version logs while the deploy waits
    // for it, and those lines are this run's; the folder's older runs stay
    // unshown.
    const std::string name = bundle->name;
    std::size_t count = store.log_tail(name, kFollowLines).size();
    std::vector<std::string> report;
    auto deployed = apphost->deploy(*bundle, report);
    for (const std::string& line : report) tool_print(out, "%s\n", line.c_str());
    std::fflush(out);
    if (!deployed.ok) {
        // Some refusals (a missing capability, things that do not compile)
        // are only in the deploy's message, never in its report.
        tool_print(err, "velth app: %s\n", deployed.error.message.c_str());
        apphost.reset();
        return 1;
    }
    for (;;) {
        if (options.stop && options.stop->load()) break;
        ovex::hal::sleep_ms(500);
        // No memory to read the log with (a flood under an address-space
        // cap): its lines are shown next time, and the app runs on.
        try {
            const std::vector<std::string> lines = store.log_tail(name, kFollowLines);
            for (std::size_t i = count; i < lines.size(); ++i) tool_print(out, "%s\n", lines[i].c_str());
            std::fflush(out);
            count = lines.size() < count ? 0 : lines.size();
        } catch (const std::bad_alloc&) {
        }
    }
    return 0;
}

int app_values_here(ovex::hal::PlatformHost& host, const AppArgs& a, const std::string& cmd, std::FILE* in, std::FILE* out,
                    std::FILE* err) {
    const std::string app = word_at(a, 1);
    if (!ovex::apps::valid_app_name(app)) {
        tool_print(err, "velth app: not an app name: %s\n", app.c_str());
        return 64;
    }
    const bool secrets = cmd == "secret";
    std::map<std::string, std::string> map;
    std::vector<std::string> unset;
    if (cmd == "set") {
        for (std::size_t i = 2; i < a.words.size(); ++i) {
            const std::size_t eq = a.words[i].find('=');
            if (eq == std::string::npos) {
                std::fputs("velth app set APP KEY=VALUE... --dir DIR\n", err);
                return 64;
            }
            map[a.words[i].substr(0, eq)] = a.words[i].substr(eq + 1);
        }
    } else if (cmd == "unset") {
        for (std::size_t i = 2; i < a.words.size(); ++i) unset.push_back(a.words[i]);
    } else {
        const std::string name = word_at(a, 2);
        if (name.empty()) {
            std::fputs("velth app secret APP NAME --dir DIR   (the value is read from stdin)\n", err);
            return 64;
        }
        std::string line;
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) {
            tool_print(err, "velth app: no value on stdin for %s\n", name.c_str());
            return 1;
        }
        map[name] = line;
    }
    // Made only now, so a usage error leaves no folder behind. Read, changed
    // and written whole; a kept map that does not open is refused rather
    // than replaced by this command's names alone.
    ovex::apps::DirStore store(host, a.dir + "/.velth");
    auto held = store.hold_for_change(app, secrets ? "secrets.sealed" : "settings.json");
    if (!held.ok) {
        tool_print(err, "velth app: %s\n", held.error.message.c_str());
        return 1;
    }
    auto current = store.open_values(app, secrets);
    if (!current.ok) {
        tool_print(err, "velth app: %s\n", current.error.message.c_str());
        return 1;
    }
    std::map<std::string, std::string> values = std::move(current.value());
    for (auto& [k, v] : map) values[k] = v;
    for (const std::string& k : unset) values.erase(k);
    if (ovex::Error e = store.write_values(app, values, secrets); e.kind) {
        tool_print(err, "velth app: %s\n", e.message.c_str());
        return 1;
    }
    tool_print(out, "%s: %s changed in %s/.velth; restart `velth app run` to use them\n", app.c_str(),
                 secrets ? "secrets" : "settings", a.dir.c_str());
    return 0;
}

}  // namespace velth_cli
