#include "hal/process.h"

#include <map>
#include <memory>
#include <mutex>

#include "hal/stop_cleanup.h"
#include "hal/text.h"
#include "hal/thread.h"

namespace ovex::hal {

// ---------------------------------------------------------------------------
// Command lines and environments

std::u16string quote_argument(std::string_view argument) {
    const std::u16string wide = utf8_to_utf16(argument);
    if (!wide.empty() && wide.find_first_of(u" \t\"") == std::u16string::npos) return wide;
    std::u16string out;
    out.reserve(wide.size() + 2);
    out.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t c : wide) {
        if (c == u'\\') {
            out.push_back(c);
            ++backslashes;
        } else if (c == u'"') {
            // k backslashes before a quote become 2k + 1.
            out.append(backslashes + 1, u'\\');
            out.push_back(c);
            backslashes = 0;
        } else {
            out.push_back(c);
            backslashes = 0;
        }
    }
    // Trailing backslashes are doubled so the closing quote stays a quote.
    out.append(backslashes, u'\\');
    out.push_back(u'"');
    return out;
}

std::u16string join_command_line(const ProcessSpec& spec) {
    std::u16string line;
    for (std::size_t i = 0; i < spec.argv.size(); ++i) {
        if (i) line.push_back(u' ');
        if (spec.shell_line && i + 1 == spec.argv.size()) {
            line += u'"' + utf8_to_utf16(spec.argv[i]) + u'"';
        } else {
            line += quote_argument(spec.argv[i]);
        }
    }
    return line;
}

namespace {

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

struct EnvLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return env_name_less(a, b); }
};

}  // namespace

bool env_name_less(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

std::u16string environment_block(const ProcessSpec& spec, const std::vector<std::u16string>& current) {
    std::map<std::u16string, std::u16string, EnvLess> env;
    for (const auto& entry : current) {
        const std::size_t eq = entry.find(u'=');
        if (eq == std::u16string::npos || eq == 0) continue;
        // A cleared environment still names the system folder, without
        // which Windows programs cannot even start their network stack.
        const std::u16string name = entry.substr(0, eq);
        if (spec.clear_environment && (env_name_less(name, u"SystemRoot") || env_name_less(u"SystemRoot", name))) {
            continue;
        }
        // operator[] keeps the first spelling; the later value wins.
        env[name] = entry.substr(eq + 1);
    }
    for (const auto& name : spec.env_unset) env.erase(utf8_to_utf16(name));
    for (const auto& [name, value] : spec.env_set) env[utf8_to_utf16(name)] = utf8_to_utf16(value);
    std::u16string block;
    for (const auto& [name, value] : env) {
        block += name;
        block.push_back(u'=');
        block += value;
        block.push_back(u'\0');
    }
    block.push_back(u'\0');
    // An empty environment is still two NULs long, as the system expects.
    if (env.empty()) block.push_back(u'\0');
    return block;
}

std::u16string environment_block(const ProcessSpec& spec) {
    return environment_block(spec, process_os::current_environment());
}

std::vector<std::string> environment_list(const ProcessSpec& spec, const std::vector<std::string>& current) {
    std::vector<std::string> out;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    if (!spec.clear_environment) {
        for (const auto& entry : current) {
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            out.push_back(entry);
        }
    }
    for (const auto& name : spec.env_unset) {
        std::erase_if(out, [&](const std::string& e) { return name_of(e) == name; });
    }
    for (const auto& [name, value] : spec.env_set) {
        // A name with '=' cannot be expressed; it is left out rather than
        // setting a different variable than the one asked for.
        if (name.empty() || name.find('=') != std::string::npos) continue;
        bool found = false;
        for (auto& e : out) {
            if (name_of(e) == name) {
                e = name + "=" + value;
                found = true;
            }
        }
        if (!found) out.push_back(name + "=" + value);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Finding programs

namespace {

// A dot inside the last part of the name, with something after it.
bool has_extension(const std::string& name) {
    const std::size_t part = name.find_last_of("/\\:");
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && (part == std::string::npos || dot > part) && dot + 1 < name.size();
}

}  // namespace

std::string find_on_path_in(const std::vector<std::string>& names, std::string_view path_value,
                            const PathSearch& search, const std::function<bool(const std::string&)>& is_program) {
    for (const auto& name : names) {
        if (name.empty()) continue;
        PathSearch rules = search;
        if (rules.written_name_with_extension && has_extension(name)) rules.suffixes.emplace_back();
        const bool direct = name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                            (rules.drive_names && name.size() >= 2 && name[1] == ':');
        if (direct) {
            for (const auto& suffix : rules.suffixes) {
                const std::string candidate = name + suffix;
                if (is_program(candidate)) return candidate;
            }
            continue;
        }
        std::size_t start = 0;
        while (start <= path_value.size()) {
            std::size_t end = path_value.find(rules.list_separator, start);
            if (end == std::string_view::npos) end = path_value.size();
            const std::string_view dir = path_value.substr(start, end - start);
            if (!dir.empty()) {
                for (const auto& suffix : rules.suffixes) {
                    std::string candidate(dir);
                    candidate.push_back(rules.dir_separator);
                    candidate += name;
                    candidate += suffix;
                    if (is_program(candidate)) return candidate;
                }
            }
            start = end + 1;
        }
    }
    return {};
}

std::string find_on_path(const std::vector<std::string>& names) {
    return find_on_path_in(names, process_os::path_variable(), native_path_search(), process_os::is_program_file);
}

// ---------------------------------------------------------------------------
// The process table

namespace {

struct ProcessRecord {
    process_os::Native native;
    bool finished = false;
    ProcessStatus status;
    int stop_slot = -1;  // ended with this process on a stop while it runs

    void forget_on_stop() {
        forget_child_on_stop(stop_slot);
        stop_slot = -1;
    }

    void refresh() {
        if (finished) return;
        std::int32_t code = 0, sig = 0;
        switch (process_os::query(native, code, sig)) {
            case process_os::Probe::running:
                status.running = true;
                break;
            case process_os::Probe::failed:
                forget_on_stop();
                finished = true;
                status = ProcessStatus{false, true, 0, 0};
                break;
            case process_os::Probe::ended:
                forget_on_stop();
                finished = true;
                status = ProcessStatus{false, true, code, sig};
                break;
        }
    }
};

struct ProcessTable {
    Mutex lock;
    std::map<std::int64_t, ProcessRecord> records;
    std::int64_t next = 1;
};

// Made on first use and never destroyed, so that children may be queried
// from static destructors too.
ProcessTable& table() {
    static ProcessTable* t = new ProcessTable;
    return *t;
}

const char* const kNoSuchHandle = "no such process handle";

}  // namespace

Result<std::int64_t> process_spawn(const ProcessSpec& spec) {
    if (spec.argv.empty()) return Error(error_kind::invalid, "a process needs a program to run");
    const ChildStarting starting;
    auto native = process_os::spawn(spec);
    if (!native.ok) return std::move(native.error);
    ProcessTable& t = table();
    std::lock_guard<Mutex> guard(t.lock);
    const std::int64_t number = t.next++;
    ProcessRecord rec;
    rec.native = native.value();
    rec.status.running = true;
    // A child leads a process group of its own, which an interrupt of this
    // process does not reach: a stop ends it instead.
    rec.stop_slot = end_child_on_stop(rec.native.handle, rec.native.pid);
    t.records.emplace(number, rec);
    return number;
}

Result<ProcessStatus> process_poll(std::int64_t handle) {
    ProcessTable& t = table();
    std::lock_guard<Mutex> guard(t.lock);
    auto it = t.records.find(handle);
    if (it == t.records.end()) return Error(error_kind::not_found, kNoSuchHandle);
    it->second.refresh();
    return it->second.status;
}

Result<ProcessStatus> process_wait(std::int64_t handle, std::int32_t timeout_ms) {
    ProcessTable& t = table();
    std::intptr_t waitable = -1;
    std::uint32_t pid = 0;
    {
        std::lock_guard<Mutex> guard(t.lock);
        auto it = t.records.find(handle);
        if (it == t.records.end()) return Error(error_kind::not_found, kNoSuchHandle);
        it->second.refresh();
        if (it->second.finished) return it->second.status;
        waitable = process_os::wait_handle(it->second.native);
        pid = it->second.native.pid;
    }
    const bool ended = process_os::wait_on(waitable, pid, static_cast<std::uint32_t>(timeout_ms));
    process_os::close_wait_handle(waitable);
    std::lock_guard<Mutex> guard(t.lock);
    auto it = t.records.find(handle);
    if (it == t.records.end()) return Error(error_kind::not_found, kNoSuchHandle);
    if (!ended) return Error(error_kind::busy, "the process is still running");
    it->second.refresh();
    return it->second.status;
}

Error process_signal(std::int64_t handle, std::uint8_t how) {
    ProcessTable& t = table();
    std::lock_guard<Mutex> guard(t.lock);
    auto it = t.records.find(handle);
    if (it == t.records.end()) return Error(error_kind::not_found, kNoSuchHandle);
    it->second.refresh();
    if (it->second.finished) return Error(error_kind::invalid, "the process has already finished");
    if (how == 2) return process_os::terminate(it->second.native);
    return process_os::interrupt(it->second.native);
}

Error process_kill(std::int64_t handle) {
    ProcessTable& t = table();
    std::lock_guard<Mutex> guard(t.lock);
    auto it = t.records.find(handle);
    if (it == t.records.end()) return Error(error_kind::not_found, kNoSuchHandle);
    ProcessRecord& rec = it->second;
    rec.refresh();
    if (!rec.finished) {
        process_os::terminate(rec.native);
        const std::intptr_t w = process_os::wait_handle(rec.native);
        process_os::wait_on(w, rec.native.pid, 5000);
        process_os::close_wait_handle(w);
        rec.refresh();
    }
    rec.forget_on_stop();
    process_os::release(rec.native);
    t.records.erase(it);
    return Error();
}

// ---------------------------------------------------------------------------
// Running to the end

Result<CommandOutput> run_to_completion(const ProcessSpec& spec, std::int32_t timeout_ms) {
    if (spec.argv.empty()) return Error(error_kind::invalid, "nothing to run: no program was named");
    auto temp = make_temp_file(".out");
    if (!temp.ok) return std::move(temp.error);
    const std::string out_path = temp.value();
    ProcessSpec copy = spec;
    copy.output_path = out_path;
    auto spawned = process_spawn(copy);
    if (!spawned.ok) {
        process_os::remove_file(out_path);
        return std::move(spawned.error);
    }
    const std::int64_t handle = spawned.value();
    auto waited = process_wait(handle, timeout_ms);
    if (!waited.ok) {
        process_signal(handle, 2);
        process_kill(handle);
        process_os::remove_file(out_path);
        return Error(error_kind::busy, spec.argv[0] + " did not finish within " +
                                           std::to_string(static_cast<std::uint32_t>(timeout_ms)) + "ms");
    }
    process_kill(handle);
    CommandOutput result;
    result.exit_code = waited.value().exit_code;
    result.output = process_os::read_capped(out_path, spec.max_output, result.truncated);
    process_os::remove_file(out_path);
    std::erase(result.output, '\r');
    return result;
}

Result<CommandOutput> run_command(const std::vector<std::string>& argv, std::int32_t timeout_ms,
                                  const std::string& working_directory) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.working_directory = working_directory;
    return run_to_completion(spec, timeout_ms);
}

}  // namespace ovex::hal
