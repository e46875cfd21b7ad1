// The tool's developer commands: the formatter, the language server, the
// package manager, the debugger and the macOS bundle writer.
#pragma once

#include <cstddef>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "hal/json.h"

namespace ovex::userland::velth {
struct FnObj;
class Vm;
}  // namespace ovex::userland::velth

namespace velth_cli {

// ---- formatter ----
int format_command(const Words& words);
void collect_source_files(const std::string& path, std::vector<std::string>& files);
bool read_source_text(const std::string& path, std::string& text);
// The text laid out; false (and `out` empty) when the layout would outgrow
// the text by more than a fixed factor, as deep nesting makes it do.
bool format_source(const std::string& text, std::string& out);
// The same, or the text as it was when it cannot be laid out.
std::string format_source(const std::string& text);
bool same_function(const ovex::userland::velth::FnObj* a, const ovex::userland::velth::FnObj* b);

// ---- language server ----
// Largest message body the server accepts.
inline constexpr std::uint64_t kLspMaxBody = 64ull * 1024 * 1024;
// Longest header line it reads, CR included: the headers it knows are short.
inline constexpr std::size_t kLspMaxHeaderLine = 8192;

struct LspSymbol {
    std::string name;
    bool is_function = false;
    std::int64_t line = 0;
};

// A message begun and then silent this long is given up: an editor sends
// each one whole, so its input has stopped mid-message.
inline constexpr int kLspQuietMs = 30000;

// Where the server's messages come from: up to `n` bytes into `out`,
// waiting at most `timeout_ms` (negative: for as long as it takes); 0 when
// nothing came in that time, negative at the end of the input.
struct LspInput {
    virtual ~LspInput() = default;
    virtual int read(char* out, std::size_t n, int timeout_ms) = 0;
};

int lsp_serve(const Words& words);
// Reads one framed message from `in`; false at end of input, without a
// Content-Length, on a short body, an oversized one, or one that stops for
// `quiet_ms`. `why`, when given, gets the words for a false that is not a
// clean end between messages (empty for that one).
bool lsp_read_message(LspInput& in, std::string& body, std::string* why = nullptr, int quiet_ms = kLspQuietMs);
bool lsp_read_message(std::FILE* in, std::string& body, std::string* why = nullptr);
bool lsp_read_message(std::string& body);
void lsp_write_message(const ovex::hal::JsonValue& message);
void lsp_send_result(const ovex::hal::JsonValue& id, ovex::hal::JsonValue result);
void lsp_send_error(const ovex::hal::JsonValue& id, std::int32_t code, const std::string& message);
void lsp_notify(const std::string& method, ovex::hal::JsonValue params);
ovex::hal::JsonValue lsp_position(std::int64_t line, std::int64_t character);
ovex::hal::JsonValue lsp_line_range(std::int64_t line);
ovex::hal::JsonValue lsp_diagnostics(const std::string& uri, const std::string& text);
void lsp_publish_diagnostics(const std::string& uri, const std::string& text);
std::vector<LspSymbol> lsp_document_symbols(const std::string& text);
const std::vector<std::string>& lsp_builtin_names();

// ---- package manager ----
struct ImportLink {
    std::string importer;
    std::string path;
};
struct ImportScan {
    std::vector<std::string> files;
    std::vector<std::string> missing;
    std::vector<ImportLink> links;
};
int pkg_command(const Words& words);
std::string pkg_main_module();
ImportScan collect_imports(const std::string& main_path);
bool pkg_read_file(const std::string& path, std::string& text);
bool pkg_write_file(const std::string& path, const std::string& text, std::string* reason = nullptr);
void print_pkg_usage(std::FILE* stream);

// ---- debugger ----
int debug_command(const Words& words, const ToolOptions& options);
bool read_source_lines(const std::string& path, std::vector<std::string>& lines);
void print_source_window(const std::vector<std::string>& lines, std::int64_t line, std::int64_t radius);
void print_debugger_help(std::FILE* stream);

// ---- macOS application bundle ----
std::string xml_escape_text(const std::string& text);
std::string bundle_id_name(const std::string& name);
std::string info_plist_text(const std::string& name, bool has_icon, bool no_dock);
// Writes bundle `bundle` (the -o value, or empty to derive it from `input`);
// returns the exit status and prints the outcome.
int write_macos_bundle(const std::string& bundle, const std::string& input, const std::string& runtime,
                       const std::string& encoded_pack, std::size_t entry_count, const std::string& icns,
                       bool no_dock);

}  // namespace velth_cli
