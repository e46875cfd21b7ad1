// velth debug: runs a script under the interpreter's line debugger, with a
// console prompt for stepping, breakpoints and looking at variables.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/devtools.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "hal/console_text.h"

namespace velth_cli {

using ovex::userland::velth::Vm;

namespace {

// A console is read as the repl reads it, so typed text arrives whole.
bool read_line(std::string& line) {
    line.clear();
    return ovex::hal::read_input_line(line);
}

// Missing text, text that is no number and a number too big for `long long` all give false;
// callers use `out` only after true.
bool read_int(std::istringstream& in, long long& out) { return static_cast<bool>(in >> out); }

// Runs inside the Vm's hook, so the script stands still while this loop prompts. Returning resumes
// it, and the choice made travels back only through the flags in `debug_state`. Commands that just
// show something or edit breakpoints stay in the loop and prompt again.
void debugger_pause(const std::string& path, const std::vector<std::string>& lines, Vm& vm,
                    const std::string& function_name, int32_t line) {
    // Must be a reference: flags set on a copy would never reach the Vm.
    auto& D = vm.debug_state;
    tool_print(stdout, "\n[DEBUG] Paused at %s:%d", path.c_str(), line);
    if (!function_name.empty() && function_name != "<script>" && function_name != path)
        tool_print(stdout, " in %s", function_name.c_str());
    tool_print(stdout, "\n");
    print_source_window(lines, line, 2);
    for (;;) {
        tool_print(stdout, "(velth-dbg) ");
        // The prompt ends in no newline, so it could sit in the buffer while the read below waits.
        std::fflush(stdout);
        std::string text;
        if (!read_line(text)) {
            // No more commands: let the program run to its end.
            D.pause_request = 0;
            D.step_over = 0;
            return;
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream in(text);
        std::string cmd;
        // An empty or blank line only prompts again; it does not repeat the last command.
        if (!(in >> cmd)) continue;
        if (cmd == "s" || cmd == "step") {
            D.pause_request = 1;
            return;
        }
        if (cmd == "n" || cmd == "next") {
            D.step_over = 1;
            // The depth at this pause is kept with the flag, since frames above this count belong
            // to calls made from here on.
            D.step_depth = vm.frame_count();
            return;
        }
        if (cmd == "c" || cmd == "continue") {
            D.pause_request = 0;
            D.step_over = 0;
            return;
        }
        if (cmd == "b" || cmd == "break") {
            long long n = 0;
            if (!read_int(in, n)) {
                tool_print(stdout, "Usage: b <line>\n");
            } else {
                // The message prints the same narrowed 32-bit value that is stored, so the user
                // sees the line really set.
                D.breakpoints.insert(static_cast<int>(static_cast<int32_t>(n)));
                tool_print(stdout, "Breakpoint set at line %d\n", static_cast<int32_t>(n));
            }
        } else if (cmd == "d" || cmd == "delete") {
            long long n = 0;
            if (!read_int(in, n)) {
                D.breakpoints.clear();
                tool_print(stdout, "All breakpoints cleared\n");
            } else {
                D.breakpoints.erase(static_cast<int>(static_cast<int32_t>(n)));
                tool_print(stdout, "Breakpoint removed from line %d\n", static_cast<int32_t>(n));
            }
        } else if (cmd == "p" || cmd == "print") {
            std::string name;
            if (!(in >> name)) {
                tool_print(stdout, "Usage: p <name>\n");
            } else if (auto* g = vm.get_global(name)) {
                // Globals are looked up first and the frame's locals only when no global has the
                // name; the "(global)" label shows which one answered.
                tool_print(stdout, "%s (global) = %s\n", name.c_str(), g->repr().c_str());
            } else {
                bool found = false;
                for (const auto& [n, v] : vm.frame_locals()) {
                    if (n == name) {
                        tool_print(stdout, "%s = %s\n", name.c_str(), v.repr().c_str());
                        found = true;
                        break;
                    }
                }
                if (!found) tool_print(stdout, "Variable '%s' not found in current scope\n", name.c_str());
            }
        } else if (cmd == "locals") {
            tool_print(stdout, "Locals in current frame:\n");
            for (const auto& [n, v] : vm.frame_locals()) tool_print(stdout, "  %s = %s\n", n.c_str(), v.repr().c_str());
        } else if (cmd == "globals") {
            tool_print(stdout, "Globals:\n");
            for (const auto& n : vm.global_names()) tool_print(stdout, "  %s\n", n.c_str());
        } else if (cmd == "bt" || cmd == "where") {
            tool_print(stdout, "Call stack:\n");
            auto tb = vm.traceback();
            for (size_t i = 0; i < tb.size(); i++) tool_print(stdout, "  #%zu %s\n", i, tb[i].c_str());
        } else if (cmd == "l" || cmd == "list") {
            long long n = 0;
            print_source_window(lines, read_int(in, n) ? n : line, 5);
        } else if (cmd == "h" || cmd == "help") {
            print_debugger_help(stdout);
        } else if (cmd == "q" || cmd == "quit") {
            tool_print(stdout, "Session terminated by user.\n");
            // `_Exit` runs no destructors or exit handlers and need not flush stdio, so both
            // streams are flushed by hand. It ends the process from within the hook, with the
            // script's frames still live below, and reports status 0.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        } else {
            tool_print(stdout, "Unknown command '%s'. Type 'h' or 'help' for commands.\n", cmd.c_str());
        }
    }
}

}  // namespace

// Line N of the file lands in `lines[N - 1]`. A failed read returns false and leaves `lines` as it
// was; an empty file gives true and no lines.
bool read_source_lines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    lines.clear();
    std::string cur;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // Only a CR right before an LF is dropped; a lone CR stays in its line and does not end
        // it.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF reads as LF
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Text after the last LF counts as a line, but a closing LF adds no empty one: "a\nb" and
    // "a\nb\n" both give two lines.
    if (!cur.empty()) lines.push_back(cur);
    return true;
}

void print_source_window(const std::vector<std::string>& lines, std::int64_t line, std::int64_t radius) {
    std::int64_t first = line - radius;
    if (first < 2) first = 1;
    std::int64_t last = std::min<std::int64_t>(line + radius, static_cast<std::int64_t>(lines.size()));
    for (std::int64_t i = first; i <= last; i++)
        tool_print(stdout, " %c %lld | %s\n", i == line ? '>' : ' ', static_cast<long long>(i),
                    lines[static_cast<size_t>(i - 1)].c_str());
}

// Shared by the `h` command and `velth debug --help`; a command added to debugger_pause needs its
// line here too.
void print_debugger_help(std::FILE* stream) {
    std::fputs(
        "Velth Interactive Debugger Commands:\n"
        "  s, step             step into next line/statement\n"
        "  n, next             step over current line\n"
        "  c, continue         resume execution until next breakpoint or error\n"
        "  b, break <line>     set a breakpoint at line number\n"
        "  d, delete [line]    delete breakpoint at line (or all breakpoints)\n"
        "  p, print <name>     print value of variable in current frame\n"
        "  locals              display all local variables in current call frame\n"
        "  globals             display all global variable names\n"
        "  bt, where           display call stack backtrace\n"
        "  l, list [start]     display source lines around current line\n"
        "  h, help             show this help text\n"
        "  q, quit             terminate debugging session\n",
        stream);
}

// Returns 0 for help or a script that ran to its end, and 2 when the file cannot be read, does not
// compile or stops with a runtime error.
int debug_command(const Words& words, const ToolOptions& options) {
    if (words.empty() || words[0] == "-h" || words[0] == "--help") {
        tool_print(stdout, "velth debug <file.vl> [args...]: run script in interactive debugger\n");
        print_debugger_help(stdout);
        return 0;
    }
    const std::string path = words[0];
    // Everything after the path belongs to the script, even a word like `-h`.
    Words args(words.begin() + 1, words.end());
    std::vector<std::string> lines;
    if (!read_source_lines(path, lines)) {
        tool_print(stderr, "velth debug: cannot read %s\n", path.c_str());
        return 2;
    }
    std::string text;
    // Compiling the text rebuilt from `lines`, not the raw file, keeps the compiler's line numbers
    // in step with the lines shown at a pause.
    for (const auto& l : lines) text += l + "\n";
    auto compiled = ovex::userland::velth::compile(text, path, false);
    // Any reported error stops here, even if a function came back with it.
    if (!compiled.fn || !compiled.errors.empty()) {
        tool_print(stderr, "velth debug: script compilation failed:\n");
        for (const auto& e : compiled.errors) tool_print(stderr, "  %s:%d: %s\n", path.c_str(), e.line, e.message.c_str());
        return 2;
    }
    auto vm = std::make_unique<Vm>();
    // Code the user does not trust is as restricted here as under run.
    ToolOptions debug_options;
    // No other option given to the tool is carried over; the rest keep their defaults.
    debug_options.restricted = options.restricted;
    setup_tool_vm(*vm, debug_options, args);
    // The line debugger belongs to the interpreter, so the script must not run as native code.
    vm->jit_enabled = 0;
    auto& D = vm->debug_state;
    D.debug_mode = 1;
    // The flag `s` sets: it asks for a pause before any breakpoint exists, giving the user a first
    // prompt to set some.
    D.pause_request = 1;
    D.step_over = 0;
    D.program_name = path;
    D.breakpoints.clear();
    // `path` and `lines` are captured by value, so the hook owns what it prints from.
    D.debugger_hook = [path, lines](Vm& v, const std::string& fn, const int32_t& line) {
        debugger_pause(path, lines, v, fn, line);
    };
    // The space after the last hex escape is needed: without it the "d" of "debugging" would be
    // read as one more hex digit.
    tool_print(stdout, "Velth Debugger 0.1.0 \xE2\x80\x94 debugging %s\n", path.c_str());
    tool_print(stdout, "Type 'c' to continue, 's' to step, 'h' for help.\n");
    std::fflush(stdout);
    // Each pause happens inside this call; after `q` it never returns.
    auto result = vm->run(compiled);
    std::fflush(stdout);
    if (result.ok) {
        tool_print(stdout, "[DEBUG] Program finished successfully.\n");
        return 0;
    }
    tool_print(stderr, "%s:%d: runtime error: %s\n", path.c_str(), result.line, result.error.c_str());
    for (const auto& t : result.traceback) tool_print(stderr, "  in %s\n", t.c_str());
    return 2;
}

}  // namespace velth_cli
