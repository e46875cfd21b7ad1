// The language's command-line tool: options, subcommands and the routines
// the subcommands share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ovex::userland::velth {
class Vm;
struct CompileError;
struct RunResult;
struct ServeOptions;
}  // namespace ovex::userland::velth

namespace velth_cli {

using Words = std::vector<std::string>;

// Options read before the subcommand; they shape the Vms of run, eval and
// repl, and the restriction holds for test and debug too.
struct ToolOptions {
    std::uint64_t steps = 0;  // 0: no step limit
    bool jit = true;
    bool restricted = false;  // --safe / --no-native
};

// The executable's entry: a packed program, or the tool.
int tool_main(int argc, char** argv);
void print_usage(std::FILE* stream);
// The usage table's line for one subcommand ("velth fmt ..."), for its --help.
void print_command_usage(const char* command, std::FILE* stream);

// printf for the tool's own lines: a console is given them as wide
// characters, so every letter shows; pipes and files get the UTF-8 bytes.
void tool_print(std::FILE* stream, const char* format, ...);

// Running source.
bool read_whole_file(const std::string& path, std::string& out);
std::string path_dir(const std::string& path);
// Whether a file name ends in `tail` (".vl"), letters compared as the
// system compares file names: without regard to case on Windows.
bool ends_with_name_part(const std::string& name, const std::string& tail);
void setup_tool_vm(ovex::userland::velth::Vm& vm, const ToolOptions& options, const Words& args);
void setup_tool_vm_default(ovex::userland::velth::Vm& vm, const Words& args);
void print_compile_errors(const std::string& name, const std::vector<ovex::userland::velth::CompileError>& errors,
                          const std::string& source);
void report_run_error(const std::string& name, const ovex::userland::velth::RunResult& result,
                      const std::string& source);
int run_file_command(const ToolOptions& options, const std::string& path, const Words& args);
int eval_command(const ToolOptions& options, const std::string& text);
int repl_command(const ToolOptions& options);
int check_command(const Words& paths);
int dis_command(const std::string& path);
// A program's bytes and a version text that changes when any byte does.
bool read_fingerprinted(const std::string& path, std::string& source, std::string& version, std::string& error);

// velth serve; the serve options of it and of a packed --web start (0, or
// 64 after naming the word it did not know).
int serve_command(const ToolOptions& options, const Words& rest);
int read_serve_options(const Words& words, ovex::userland::velth::ServeOptions& options);

// velth open: a served pane in a native window; the client's own text.
int open_command(const ToolOptions& options, const Words& words);
const char* open_client_script();

// The other subcommands.
int test_command(const Words& words, const ToolOptions& options);
// What velth test adds to the Vm of each *_test.vl file; test() records a
// test only while test_command runs the file.
void register_test_builtins(ovex::userland::velth::Vm& vm);
int build_command(const Words& words);

}  // namespace velth_cli
