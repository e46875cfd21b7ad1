// The `velth tool` command line: parsing the words, dispatching to each tool
// and their usage texts.
#include <cstring>
#include <utility>

#include "cli/app_command.h"
#include "cli/devtools.h"
#include "cli/editor_pane.h"
#include "cli/pack.h"
#include "cli/run_pack.h"
#include "cli/tool.h"
#include "hal/self.h"
#include "net/channel/url.h"
#include "sys/status_board.h"

namespace velth_cli {

namespace {

// print_usage writes this table whole, while print_command_usage picks lines out of it by their
// prefix. A subcommand's line must therefore keep the form of two spaces, `velth`, the word and a
// space, or help for that word comes out empty.
const char* const kUsage[] = {
    "velth 0.1.0 - a small, fast, embeddable language",
    "",
    "usage:",
    "  velth <file.vl> [args...]         run a program (same as velth run)",
    "  velth run <file.vl> [args...]     run a program; `args` holds what follows it",
    "  velth eval <source...>            run one line and print its value",
    "  velth repl                        read and run lines until EOF or .quit",
    "  velth serve <file.vl> [--port N] [--max-body 10m]  the program's ui.pane in a browser, not a window",
    "  velth ps [--json]                 the velth programs, app hosts and ZSQL engines running here",
    "  velth open <url>                  a ui.pane program running on a server, in a native window (no HTML)",
    "  velth check <file.vl>...          compile only and report every error",
    "  velth dis <file.vl>               show the bytecode the compiler emitted",
    "  velth build <file.vl> [-o out]    make one executable of the program (see velth build)",
    "  velth test [file | dir]...        run the tests in *_test.vl files",
    "  velth fmt [--check] <file | dir>  lay source out the one velth way",
    "  velth lsp                         a language server for editors, on stdin/stdout",
    "  velth edit [file | folder]        the OVEX code editor in a window",
    "  velth host                        this machine's app host: runs, restarts and serves its apps",
    "  velth app deploy|status|logs|...  apps, on this machine or another (`velth app help`)",
    "  velth pkg init|add|list|vendor    package and dependency management (`velth pkg help`)",
    "  velth debug <file.vl>             run in interactive step-by-step debugger",
    "  velth version                     print the version",
    "",
    "options (before the subcommand):",
    "  --steps <n>                       stop a program after n instructions",
    "  --no-jit                          interpret everything",
    "  --safe                            native fn only on bytes: no ptr, extern fn, ffi or plugins",
    "  --no-native                       refuse native fn altogether",
    "",
    "environment:",
    "  VELTH_PROFILE=1|native            CPU time per source line to stderr at exit (native: the runtime's own stacks too)",
    "  VELTH_FACE_DRIVE=<dir>            a ui.pane window takes clicks and keys from <dir>/cmd.json and writes",
    "                                    <dir>/frame.png and layout.json when <dir>/shot appears; anything that",
    "                                    can write <dir> controls the window: development only",
};

// Takes decimal digits only, so an empty word, a sign or a space is refused. `out` is written on
// success alone, and a refusal leaves the caller's value as it was.
bool parse_steps(const std::string& word, std::uint64_t& out) {
    if (word.empty()) return false;
    std::uint64_t n = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap silently.
        // 18446744073709551615 still passes: at its last digit n is 1844674407370955161 and the
        // limit, (UINT64_MAX - 5) / 10, is the same number. With a last digit of 6 the limit is
        // one lower and the word is refused.
        if (n > (UINT64_MAX - d) / 10) return false;  // does not fit: not a number we can honour
        n = n * 10 + d;
    }
    out = n;
    return true;
}

// Returns 64, the status dispatch and tool_main give for a command line they cannot carry out, so
// that a caller can report and leave in one statement.
int usage_error(const std::string& line) {
    tool_print(stderr, "%s\n", line.c_str());
    return 64;
}

// The length test asks for at least one character before the suffix: a word that is just `.vl` is
// not taken for a program.
bool ends_with_vl(const std::string& w) { return w.size() > 3 && ends_with_name_part(w, ".vl"); }

// A start at or past the end gives an empty list instead of an invalid iterator range: from {a.vl,
// x} index 1 leaves {x}, from {a.vl} it leaves nothing.
Words tail(const Words& words, size_t from) {
    return from < words.size() ? Words(words.begin() + static_cast<long>(from), words.end()) : Words{};
}

// Looks at the first word alone. In `velth run a.vl --help` the flag comes second and is passed on
// to the program.
bool asks_for_help(const Words& rest) { return !rest.empty() && (rest[0] == "--help" || rest[0] == "-h"); }

// `velth WORD --help` (or -h): the word's usage on standard output, never
// the word run on a file or a URL named "--help". Words with usage of their
// own give it; the others give their line of the tool's usage.
bool word_help(const std::string& cmd, int& status) {
    using Help = int (*)(const Words&);
    // Lambdas without captures convert to plain function pointers, which gives the entries one
    // signature although the commands take words and options in different orders. Default options
    // are enough, since these calls carry nothing but `--help`.
    static const std::pair<const char*, Help> kOwnUsage[] = {
        {"serve", [](const Words& w) { return serve_command(ToolOptions{}, w); }},
        {"test", [](const Words& w) { return test_command(w, ToolOptions{}); }},
        {"fmt", [](const Words& w) { return format_command(w); }},
        {"pkg", [](const Words& w) { return pkg_command(w); }},
        {"debug", [](const Words& w) { return debug_command(w, ToolOptions{}); }},
        {"app", [](const Words& w) { return app_command(w); }},
        {"host", [](const Words& w) { return host_command(w); }},
        {"build", [](const Words& w) { return build_command(w); }},
    };
    // Each word here needs its line in kUsage: without a match nothing is printed and the status
    // is still 0. For a word in neither table word_help returns false, and dispatch treats
    // `--help` as an ordinary argument.
    static const char* const kUsageLine[] = {"version", "repl", "ps",  "run", "eval",
                                             "open",    "check", "lsp", "edit", "dis"};
    for (const auto& [word, help] : kOwnUsage) {
        if (cmd != word) continue;
        // Further words are dropped and `-h` becomes `--help`, so the commands are handed a single
        // spelling.
        status = help(Words{"--help"});
        return true;
    }
    for (const char* w : kUsageLine) {
        if (cmd != w) continue;
        print_command_usage(w, stdout);
        status = 0;
        return true;
    }
    return false;
}

int dispatch(const std::string& cmd, const Words& rest, const ToolOptions& options) {
    // `--help` needs no test here because tool_main's option loop answers it. `-h` has only one
    // dash, ends that loop and arrives as a command word.
    if (cmd == "help" || cmd == "-h") {
        print_usage(stdout);
        return 0;
    }
    // Has to come before the words below, which would take `--help` for a file, a URL or source
    // text. With `velth a.vl --help` word_help finds no such word, and the flag reaches the
    // program as its first argument.
    if (int status = 0; asks_for_help(rest) && word_help(cmd, status)) return status;
    if (cmd == "version") {
        std::printf("velth 0.1.0\n");
        return 0;
    }
    if (cmd == "repl") return repl_command(options);
    if (cmd == "ps") {
        std::printf("velth ps: not on this system yet\n");
        return 0;
    }
    if (cmd == "run") {
        if (rest.empty()) return usage_error("velth run <file.vl> [args...]");
        ovex::hal::StatusBoard::set_identity("velth run", rest[0], "");
        return run_file_command(options, rest[0], tail(rest, 1));
    }
    if (cmd == "eval") {
        if (rest.empty()) return usage_error("velth eval <source...>");
        std::string text;
        // The shell has already split the source into words, so they are joined again with single
        // spaces: `1`, `+`, `2` becomes `1 + 2`. Wider spacing survives only inside one quoted
        // word.
        for (size_t i = 0; i < rest.size(); i++) text += (i ? " " : "") + rest[i];
        return eval_command(options, text);
    }
    if (cmd == "open") {
        if (rest.empty()) return usage_error("velth: open wants the URL of a velth app");
        return open_command(options, rest);
    }
    if (cmd == "serve") return serve_command(options, rest);
    if (cmd == "check") {
        if (rest.empty()) return usage_error("velth check <file.vl>...");
        return check_command(rest);
    }
    if (cmd == "build") return build_command(rest);
    if (cmd == "test") return test_command(rest, options);
    if (cmd == "fmt") return format_command(rest);
    if (cmd == "lsp") return lsp_serve(rest);
    if (cmd == "pkg") return pkg_command(rest);
    if (cmd == "debug") return debug_command(rest, options);
    if (cmd == "edit") return edit_command(rest);
    if (cmd == "app") return app_command(rest);
    if (cmd == "host") return host_command(rest);
    if (cmd == "dis") {
        if (rest.size() != 1) return usage_error("velth dis <file.vl>");
        return dis_command(rest[0]);
    }
    // Comes after the command words, so those win. Here the file is the command word itself and
    // the whole of `rest` belongs to the program, whereas `run` first has to take the file off
    // with tail.
    if (ends_with_vl(cmd)) {
        ovex::hal::StatusBoard::set_identity("velth run", cmd, "");
        return run_file_command(options, cmd, rest);
    }
    tool_print(stderr, "velth: unknown command %s\n", cmd.c_str());
    print_usage(stderr);
    return 64;
}

}  // namespace

void print_command_usage(const char* command, std::FILE* stream) {
    // The space at the end keeps a word from matching a longer one that starts with it.
    const std::string start = std::string("  velth ") + command + " ";
    for (const char* line : kUsage)
        if (std::strncmp(line, start.c_str(), start.size()) == 0) std::fprintf(stream, "usage:\n%s\n", line);
}

void print_usage(std::FILE* stream) {
    for (const char* line : kUsage) std::fprintf(stream, "%s\n", line);
}

int tool_main(int argc, char** argv) {
    // Set before a bundled program can start. Only `--no-native` below takes the permission back,
    // and a bundled program has returned before that option is read.
    set_native_code_allowed(true);
    // TLS clients keep their trust store below the tool's data folder.
    ovex::channel::set_tls_home_dir(ovex::hal::tool_data_folder());
    Words words;
    for (int i = 1; i < argc; i++) words.emplace_back(argv[i]);

    // Lives until the process ends: the bundle builtins read it.
    static Pack pack;
    std::string error;
    // There are three outcomes: a loaded pack runs with all the words, so even `--safe` goes to it
    // unread; false with an error text ends with status 2; false with no text means going on as
    // the command line tool.
    if (load_own_pack(pack, error)) return run_pack(pack, words);
    if (!error.empty()) {
        tool_print(stderr, "%s: %s\n", argc > 0 ? argv[0] : "velth", error.c_str());
        return 2;
    }

    ToolOptions options;
    size_t i = 0;
    // Options end at the first word that does not start with two dashes, and `i` is left on it as
    // the command. In `--steps 500 run a.vl` the loop stops at index 2, giving `run` with {a.vl}.
    for (; i < words.size(); i++) {
        const std::string& w = words[i];
        if (w.size() < 2 || w.compare(0, 2, "--") != 0) break;
        if (w == "--steps" && i + 1 < words.size()) {
            if (!parse_steps(words[i + 1], options.steps)) return usage_error("velth: --steps wants a number");
            i++;
        } else if (w == "--no-jit") {
            options.jit = false;
        } else if (w == "--safe") {
            options.restricted = true;
        } else if (w == "--no-native") {
            // Implies `--safe` as well: the restriction travels in the options, while the ban on
            // native code is a separate process-wide switch.
            options.restricted = true;
            set_native_code_allowed(false);
        } else if (w == "--help") {
            print_usage(stdout);
            return 0;
        } else if (w == "--version") {
            std::printf("velth 0.1.0\n");
            return 0;
        } else {
            tool_print(stderr, "velth: unknown option %s\n", w.c_str());
            print_usage(stderr);
            return 64;
        }
    }
    // With no command the usage goes to stderr with status 64, unlike a request for help, which
    // prints to stdout and succeeds.
    if (i >= words.size()) {
        print_usage(stderr);
        return 64;
    }
    return dispatch(words[i], tail(words, i + 1), options);
}

}  // namespace velth_cli
