#include "vistarune/service/account_host.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "hal/install.h"
#include "hal/platform_host.h"
#include "hal/settings_folder.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPidFile = "host.pid";

std::string pid_file_path() { return (fs::path(user_folder()) / kPidFile).string(); }

// The pid file: the pid, then the program it was started as, so that
// removing stops only a process still running that program.
struct Started {
    std::int64_t pid = 0;
    std::string program;
};

Started read_started() {
    Started s;
    std::ifstream in(pid_file_path());
    std::string line;
    if (std::getline(in, line)) {
        try {
            s.pid = std::stoll(line);
        } catch (const std::exception&) {
            s.pid = 0;
        }
    }
    std::getline(in, s.program);
    return s;
}

void stop_started() {
    const Started s = read_started();
    if (!s.program.empty() && hal::inst::process_runs(s.pid, s.program)) hal::inst::stop_process(s.pid);
    std::error_code ec;
    fs::remove(pid_file_path(), ec);
}

bool write_whole(const fs::path& path, const std::string& text, std::string& err) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            err = "cannot write " + part.string();
            return false;
        }
    }
    fs::rename(part, path, ec);
    if (ec) {
        err = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string autostart_entry_path() {
    std::string base = hal::platform_host().get_env("XDG_CONFIG_HOME");
    if (base.empty()) base = hal::platform_host().get_env("HOME") + "/.config";
    return base + "/autostart/vistarune-host.desktop";
}

std::string exec_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line;
    auto add = [&](std::string_view word) {
        if (!line.empty()) line += ' ';
        line += '"';
        for (char c : word) {
            if (c == '%') {
                line += "%%";
                continue;
            }
            if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    };
    add(program);
    for (const std::string& a : args) add(a);
    return line;
}

std::string autostart_entry(std::string_view program, const std::vector<std::string>& args) {
    // Entry values have escapes of their own, undone before the Exec
    // quoting is read.
    std::string value;
    for (char c : exec_line(program, args)) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return "[Desktop Entry]\nType=Application\nName=Vistarune host\n"
           "Comment=Shares this computer when you sign in\nExec=" +
           value + "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

bool account_host_installed() {
    std::error_code ec;
    return fs::exists(autostart_entry_path(), ec);
}

Result<std::string> install_account_host(std::string_view program_text, const std::vector<std::string>& args) {
    std::error_code ec;
    const fs::path program = fs::absolute(fs::path(program_text), ec);
    if (ec || program_text.empty() || !fs::is_regular_file(program, ec))
        return Error(error_kind::not_found, "there is no program " + std::string(program_text));
    const std::string path = program.string();
    const bool existed = account_host_installed();
    std::string err;
    if (!write_whole(autostart_entry_path(), autostart_entry(path, args), err))
        return Error(error_kind::io_error, "the service cannot be added: " + err);
    // One host per account: the one started before gives way.
    stop_started();
    Result<std::int64_t> pid = hal::inst::start_in_new_session(path, args);
    if (!pid.ok) {
        // What cannot start now would not start at sign-in either.
        if (!existed) fs::remove(autostart_entry_path(), ec);
        return Error(error_kind::io_error, "the service does not start: " + pid.error.message);
    }
    // A missing folder shows up as the pid file's failure.
    (void)hal::make_settings_folder(user_folder());
    if (!write_whole(pid_file_path(), std::to_string(pid.value()) + "\n" + path + "\n", err)) {
        hal::inst::stop_process(pid.value());
        return Error(error_kind::io_error, "the service does not start: " + err);
    }
    return std::string(existed ? "The service Vistarune was changed and started"
                               : "The service Vistarune was added and started") +
           ": it starts when you sign in and runs " + exec_line(path, args) + " in the session on the screen.";
}

Result<std::string> remove_account_host() {
    const bool existed = account_host_installed();
    stop_started();
    std::error_code ec;
    fs::remove(autostart_entry_path(), ec);
    if (ec) return Error(error_kind::io_error, "the service cannot be removed: " + ec.message());
    return std::string(existed ? "The service Vistarune was stopped and removed: it no longer starts when you sign in."
                               : "There was no service Vistarune: nothing starts when you sign in.");
}

}  // namespace ovex::vistarune
