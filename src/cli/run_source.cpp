// The subcommands that run source without a pack: run, eval, repl, check
// and dis, and the Vm set-up and error reports they share.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/editor_pane.h"
#include "cli/families.h"
#include "cli/host_files.h"
#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"
#include "docs/markup/markup.h"
#include "docs/markup/svg_tree.h"
#include "hal/console_text.h"
#include "hal/path_rules.h"
#include "hal/self.h"
#include "hal/working_folder.h"
#include "net/db/db_builtins.h"
#include "net/home/home_builtins.h"
#include "net/http_builtins.h"
#include "net/mail/html_text.h"
#include "net/sockets.h"
#include "stdlib/stdlib_builtins.h"
#include "sys/exec_builtins.h"
#include "sys/ffi.h"
#include "sys/plugins.h"
#include "sys/system_info.h"
#include "vistarune/builtins/remote_builtins.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;

bool read_whole_file(const std::string& path, std::string& out) {
    std::string why;
    return host_files().read(path, out, why);
}

void tool_print(std::FILE* stream, const char* format, ...) {
    char small[1024];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string text;
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    ovex::hal::write_console_text(stream, text);
}

bool ends_with_name_part(const std::string& name, const std::string& tail) {
    if (name.size() < tail.size()) return false;
    const bool fold = ovex::hal::names_ignore_case();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0, at = name.size() - tail.size(); i < tail.size(); ++i) {
        const char a = name[at + i], b = tail[i];
        if (a != b && !(fold && lower(a) == lower(b))) return false;
    }
    return true;
}

std::string path_dir(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void setup_tool_vm(velth::Vm& vm, const ToolOptions& options, const Words& args) {
    // Room for every builtin below (about 1,250 names) at once, rather than
    // a dozen rehashes of the table while they register.
    vm.state->globals.reserve(2048);
    register_program_builtins(vm);
    register_code_editor_builtins(vm);
    velth::install_exec_builtins(vm);
    ovex::userland::web::install_svg_readers();  // the SVG renderer reads markup and colours from above
    if (!options.restricted) {
        velth::install_ffi_builtins(vm);
        velth::install_plugin_builtins(vm);
        ovex::vistarune::register_remote_builtins(vm);
        ovex::net::home::register_home_builtins(vm);
        ovex::net::register_socket_builtins(vm);
        ovex::net::register_stream_builtins(vm);
        ovex::net::register_http_builtins(vm);
        // Mail's HTML text resolves named references from the markup area's table.
        ovex::net::set_html_entity_lookup(ovex::userland::web::html_entity_code);
        velth::register_db_builtins(vm);
    }
    vm.devices_enabled = options.restricted ? 0 : 1;
    vm.may_run_processes = options.restricted ? 0 : 1;
    vm.may_touch_environment = options.restricted ? 0 : 1;
    velth::set_system_info(vm, "0.1.0");
    velth::set_args(vm, args);
    vm.files = &host_files();
    vm.step_limit = options.steps;
    vm.jit_enabled = options.jit ? 1 : 0;
}

void setup_tool_vm_default(velth::Vm& vm, const Words& args) { setup_tool_vm(vm, ToolOptions{}, args); }

void print_compile_errors(const std::string& name, const std::vector<velth::CompileError>& errors,
                          const std::string& source) {
    for (const auto& e : errors) ovex::hal::write_console_text(stderr, velth::format_compile_error(e, source, name));
    std::fflush(stderr);
}

void report_run_error(const std::string& name, const velth::RunResult& result, const std::string& source) {
    std::string text = source, shown = name;
    if (!result.source.empty() && result.source != name) {
        shown = result.source;
        if (!read_whole_file(shown, text)) text.clear();
    } else if (text.empty() && !name.empty() && name[0] != '<') {
        if (!read_whole_file(name, text)) text.clear();
    }
    velth::CompileError where;
    where.line = result.line;
    where.column = result.column;
    where.message = result.error;
    std::string out = velth::format_compile_error(where, text, shown);
    for (size_t i = 0; i < result.traceback.size(); i++)
        out += (i == 0 ? "  in " : "  from ") + result.traceback[i] + "\n";
    std::fflush(stdout);
    ovex::hal::write_console_text(stderr, out);
    std::fflush(stderr);
}

int run_file_command(const ToolOptions& options, const std::string& path, const Words& args) {
    std::string source;
    if (!read_whole_file(path, source)) {
        tool_print(stderr, "velth: cannot read %s\n", path.c_str());
        return 64;
    }
    velth::CompileResult compiled = velth::compile(source, path, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        print_compile_errors(path, compiled.errors, source);
        return 1;
    }
    auto vm = std::make_unique<velth::Vm>();
    setup_tool_vm(*vm, options, args);
    // Whole before the script runs: a path that leans on a drive's current
    // folder or root would name another file once the script changes folder.
    const std::string whole = ovex::hal::anchored_path(path);
    vm->import_base_dir = path_dir(whole);
    vm->module_path = whole;
    velth::RunResult result = vm->run(compiled);
    std::fflush(stdout);
    if (!result.ok) {
        report_run_error(path, result, source);
        return 2;
    }
    vm->detach_for_exit();
    return 0;
}

int eval_command(const ToolOptions& options, const std::string& text) {
    velth::CompileResult compiled = velth::compile(text, "<eval>", true);
    if (!compiled.fn || !compiled.errors.empty()) {
        print_compile_errors("<eval>", compiled.errors, text);
        return 1;
    }
    velth::Vm vm;
    setup_tool_vm(vm, options, {});
    velth::RunResult result = vm.run(compiled);
    if (!result.ok) {
        report_run_error("<eval>", result, text);
        return 2;
    }
    if (!result.value.is_nil()) tool_print(stdout, "%s\n", result.value.repr().c_str());
    std::fflush(stdout);
    return 0;
}

int repl_command(const ToolOptions& options) {
    const bool interactive = ovex::hal::stdin_is_terminal();
    if (interactive) tool_print(stdout, "velth 0.1.0 - .quit or EOF to leave\n");
    velth::Vm vm;
    setup_tool_vm(vm, options, {});
    int status = 0;
    std::string line;
    for (;;) {
        if (interactive) {
            tool_print(stdout, "> ");
            std::fflush(stdout);
        }
        if (!ovex::hal::read_input_line(line)) break;
        if (line == ".quit" || line == ".exit") break;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        velth::CompileResult compiled = velth::compile(line, "<repl>", true);
        if (!compiled.fn || !compiled.errors.empty()) {
            for (const auto& e : compiled.errors)
                ovex::hal::write_console_text(stderr, velth::format_compile_error(e, line, "<repl>"));
            status = 1;
            continue;
        }
        velth::RunResult result = vm.run(compiled);
        if (!result.ok) {
            report_run_error("<repl>", result, line);
            status = 2;
        } else if (!result.value.is_nil()) {
            tool_print(stdout, "%s\n", result.value.repr().c_str());
        }
        std::fflush(stdout);
    }
    if (interactive) tool_print(stdout, "\n");
    std::fflush(stdout);
    return interactive ? 0 : status;
}

int check_command(const Words& paths) {
    int status = 0;
    for (const auto& path : paths) {
        std::string source;
        if (!read_whole_file(path, source)) {
            tool_print(stderr, "velth: cannot read %s\n", path.c_str());
            status = 64;
            continue;
        }
        velth::CompileResult compiled = velth::compile(source, path, false);
        if (!compiled.fn || !compiled.errors.empty()) {
            print_compile_errors(path, compiled.errors, source);
            if (status == 0) status = 1;
        }
    }
    return status;
}

int dis_command(const std::string& path) {
    std::string source;
    if (!read_whole_file(path, source)) {
        tool_print(stderr, "velth: cannot read %s\n", path.c_str());
        return 64;
    }
    velth::CompileResult compiled = velth::compile(source, path, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        print_compile_errors(path, compiled.errors, source);
        return 1;
    }
    ovex::hal::write_console_text(stdout, velth::disassemble(*compiled.fn));
    std::fflush(stdout);
    return 0;
}

bool read_fingerprinted(const std::string& path, std::string& source, std::string& version, std::string& error) {
    if (!read_whole_file(path, source)) {
        error = "cannot read " + path;
        return false;
    }
    version = std::to_string(source.size()) + ":" + std::to_string(velth::fnv1a64(source));
    return true;
}

}  // namespace velth_cli
