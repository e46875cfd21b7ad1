// velth fmt: re-indents source files by their brackets and continuation
// lines, and proves each result compiles to the same functions before
// writing it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/devtools.h"
#include "cli/host_files.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "core/vm/bytecode.h"
#include "hal/folder_files.h"
#include "stdlib/system_builtins.h"

namespace velth_cli {

using ovex::userland::velth::native_fs::from_path;
using ovex::userland::velth::native_fs::to_path;
using ovex::userland::velth::CompileResult;
using ovex::userland::velth::FnObj;
using ovex::userland::velth::Value;
using ovex::userland::velth::ValueTag;

namespace {

// Carriage returns need no mention because format_lines drops them before any line is stripped.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string strip(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) b++;
    while (e > b && is_blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether a line's code part ends in an operator, so the next line continues it.
bool ends_in_operator(const std::string& code) {
    // The order of the table does not matter, since any match gives true.
    static const char* const kOps[] = {"+",  "-",  "*",  "/",  "%",  "=",  "==", "!=", "<",   ">",   "<=",
                                       ">=", "&",  "|",  "^",  "<<", ">>", "and", "or", "not", "?", ":"};
    for (const char* op : kOps) {
        std::string o = op;
        if (!ends_with(code, o)) continue;
        if (is_word_char(o[0])) {
            if (code.size() == o.size()) return true;
            // A word operator must stand alone: "a or" continues, but "color" does not, because
            // the "l" before its final "or" is a word character.
            if (is_word_char(code[code.size() - o.size() - 1])) continue;
        }
        return true;
    }
    return false;
}

bool compiles(const CompileResult& r) { return r.fn && r.errors.empty(); }

// Lays out one line at a time from two pieces of state: the stack of open brackets and whether the
// previous code line ended in an operator. Only leading and trailing blanks, blank lines and line
// endings change; the text inside a line stays as it was. On false, out is empty.
bool format_lines(const std::string& input, std::string& out) {
    // Each level indents by two spaces, so the text can grow with the square
    // of its nesting; past this much it is no program a person lays out.
    const size_t limit = 16 * input.size() + (1u << 20);
    std::vector<std::string> lines;
    {
        std::string cur;
        for (char c : input) {
            // Windows line endings become plain newlines, so a file that has them differs from its
            // formatted text even if its indentation is right.
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // Text after the final newline is still a line, and it gains a newline on output; input
        // ending in a newline adds no extra empty line.
        if (!cur.empty()) lines.push_back(cur);
    }
    out.clear();
    // Holds, for each open bracket, the level of the line it was opened on. Two brackets opened on
    // one line, as in "f({", therefore share a level, and the lines inside are indented once
    // rather than twice.
    std::vector<int> stack;
    bool continuation = false;
    int blanks = 0;
    for (const std::string& raw : lines) {
        std::string line = strip(raw);
        if (line.empty()) {
            blanks++;
            // At most two blank lines in a row survive, and none at the top. Skipping the rest of
            // the loop leaves the continuation flag as it was, so an operator still reaches across
            // blank lines.
            if (blanks <= 2 && !out.empty()) out += '\n';
            continue;
        }
        blanks = 0;
        size_t i = 0;
        bool popped = false;
        int level = 0;
        // Closers at the start of a line pull it back to the level of the last bracket they close:
        // "})" after "f({" returns to the level of the "f({" line.
        while (i < line.size() && (line[i] == '}' || line[i] == ']' || line[i] == ')')) {
            if (!stack.empty()) {
                level = stack.back();
                stack.pop_back();
                popped = true;
            }
            i++;
        }
        if (!popped) {
            // Inside brackets a line sits one level below the line that opened the innermost one,
            // and a continued line goes one further.
            level = stack.empty() ? 0 : stack.back() + 1;
            if (continuation) level++;
        }
        // Checked before the line is appended, counting its indent and newline, so out never
        // passes the limit. For 100 bytes of input the limit is 1600 + 1048576 = 1050176 bytes.
        if (out.size() + static_cast<size_t>(level) * 2 + line.size() + 1 > limit) {
            out.clear();
            return false;
        }
        out.append(static_cast<size_t>(level) * 2, ' ');
        out += line;
        out += '\n';

        size_t code_end = line.size();
        char quote = 0;
        // Starts after the leading closers, which have already been taken off the stack; scanning
        // them again would pop twice.
        for (size_t k = i; k < line.size(); k++) {
            char c = line[k];
            if (quote) {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string.
                if (c == '\\') k++;
                else if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') quote = c;
            else if (c == '#' || (c == '/' && k + 1 < line.size() && line[k + 1] == '/')) {
                // A comment's words (a final ':' or '+' among them) must not
                // make the next line a continuation, nor its brackets count.
                code_end = k;
                break;
            } else if (c == '(' || c == '[' || c == '{') stack.push_back(level);
            else if (c == ')' || c == ']' || c == '}') {
                // A closer without an opener is ignored here; such a file is left to the compile
                // check in format_command.
                if (!stack.empty()) stack.pop_back();
            }
        }
        // With the comment cut off, "x = 1 + # sum" is judged as "x = 1 +" and the next line is
        // continued.
        std::string code = line.substr(0, code_end);
        while (!code.empty() && is_blank(code.back())) code.pop_back();
        continuation = ends_in_operator(code);
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return true;
}

}  // namespace

bool format_source(const std::string& input, std::string& out) {
    // A byte-order mark that a Windows editor wrote stays at the front, so
    // the file keeps telling such editors that it is UTF-8.
    static const std::string kBom = "\xEF\xBB\xBF";
    // The mark is taken off first because it is not a blank: left in place, it would shield the
    // first line's indentation from strip.
    if (input.compare(0, kBom.size(), kBom) != 0) return format_lines(input, out);
    if (!format_lines(input.substr(kBom.size()), out)) return false;
    out.insert(0, kBom);
    return true;
}

std::string format_source(const std::string& input) {
    std::string out;
    // When the layout is refused, the caller gets its text back unchanged.
    return format_source(input, out) ? out : input;
}

// Compares what two compiles produced: name, parameters, slots, upvalues, local ranges, code and
// constants. Two null pointers do not count as the same, so a missing function can never pass the
// check.
bool same_function(const FnObj* a, const FnObj* b) {
    if (!a || !b) return false;
    if (a->param_count != b->param_count) return false;
    if (a->upvalue_is_local.size() != b->upvalue_is_local.size()) return false;
    if (a->name != b->name) return false;
    if (a->slot_count != b->slot_count) return false;
    if (a->upvalue_is_local != b->upvalue_is_local || a->upvalue_index != b->upvalue_index) return false;
    if (a->local_ranges.size() != b->local_ranges.size()) return false;
    for (size_t i = 0; i < a->local_ranges.size(); i++) {
        const auto& x = a->local_ranges[i];
        const auto& y = b->local_ranges[i];
        if (x.name != y.name || x.slot != y.slot || x.start != y.start || x.end != y.end) return false;
    }
    if (a->code != b->code) return false;
    if (a->constants.size() != b->constants.size()) return false;
    for (size_t i = 0; i < a->constants.size(); i++) {
        const Value& x = a->constants[i];
        const Value& y = b->constants[i];
        if (x.tag != y.tag) return false;
        // Nested functions are separate objects in each compile, so they are compared by content,
        // recursively.
        if (x.tag == ValueTag::Fn) {
            if (!same_function(x.fn_obj(), y.fn_obj())) return false;
        } else if (!x.equals(y)) {
            return false;
        }
    }
    return true;
}

static void collect_source_files(const std::string& path, std::vector<std::string>& files,
                                 std::vector<std::string>& unlisted) {
    // Anything that is not a folder is taken as given, whatever its extension; a path that does
    // not exist shows up later as a read failure.
    if (ovex::hal::path_facts(path).kind != ovex::hal::PathKind::folder) {
        files.push_back(path);
        return;
    }
    std::vector<std::string> found;
    // The length test leaves out a file named just ".vl".
    files_below(
        path, [](const std::string& name) { return name.size() > 3 && ends_with(name, ".vl"); }, found, unlisted);
    // Written as the path's own parts joined by "/", on every system.
    for (const std::string& f : found) files.push_back(from_path(to_path(f)));
}

// For callers that do not ask which folders could not be listed; that list is dropped here.
void collect_source_files(const std::string& path, std::vector<std::string>& files) {
    std::vector<std::string> unlisted;
    collect_source_files(path, files, unlisted);
}

bool read_source_text(const std::string& path, std::string& text) {
    std::string why;
    return host_files().read(path, text, why);
}

// Every file passes the same gates in turn: read, lay out, compare, compile both texts, and only
// then write. A failure is counted and the loop moves on, so one bad file does not stop the
// others. Returns 64 when no file or folder was given.
int format_command(const Words& words) {
    bool check = false;
    std::vector<std::string> files;
    if (std::find(words.begin(), words.end(), "--help") != words.end()) {
        print_command_usage("fmt", stdout);
        return 0;
    }
    std::vector<std::string> unlisted;
    for (const std::string& w : words) {
        if (w == "--check") check = true;
        else collect_source_files(w, files, unlisted);
    }
    if (files.empty() && unlisted.empty()) {
        tool_print(stderr, "velth fmt [--check] <file.vl | dir>...\n");
        return 64;
    }
    // Paths are ordered part by part rather than as plain strings: "a/x.vl" comes before
    // "a-b/x.vl", although "-" sorts before "/".
    std::sort(files.begin(), files.end(),
              [](const std::string& x, const std::string& y) { return to_path(x) < to_path(y); });
    // A folder that cannot be listed is a failure, never one with nothing to format.
    int failures = static_cast<int>(unlisted.size()), changed = 0;
    for (const std::string& u : unlisted) tool_print(stderr, "velth fmt: cannot list %s\n", u.c_str());
    for (const std::string& path : files) {
        std::string text;
        if (!read_source_text(path, text)) {
            tool_print(stderr, "%s: cannot read\n", path.c_str());
            failures++;
            continue;
        }
        std::string formatted;
        if (!format_source(text, formatted)) {
            tool_print(stderr, "%s: not formatted - it nests too deeply to lay out\n", path.c_str());
            failures++;
            continue;
        }
        // Text that is already laid out is not compiled, so a file with errors but correct layout
        // is no failure.
        if (formatted == text) continue;
        CompileResult before = ovex::userland::velth::compile(text, path, false);
        if (!compiles(before)) {
            int line = before.errors.empty() ? 0 : before.errors[0].line;
            std::string msg = before.errors.empty() ? std::string() : before.errors[0].message;
            tool_print(stderr, "%s: not formatted - it does not compile (line %d: %s)\n", path.c_str(), line,
                       msg.c_str());
            failures++;
            continue;
        }
        CompileResult after = ovex::userland::velth::compile(formatted, path, false);
        if (!compiles(after) || !same_function(before.fn.get(), after.fn.get())) {
            tool_print(stderr,
                       "%s: not formatted - the result would compile differently (a velth fmt bug; please report "
                       "it)\n",
                       path.c_str());
            failures++;
            continue;
        }
        // Counted before the write; the number affects the exit code only under --check, where it
        // makes the result 1 and nothing is written.
        changed++;
        if (check) {
            tool_print(stdout, "%s\n", path.c_str());
            continue;
        }
        std::string why;
        if (!ovex::userland::velth::replace_file(host_files(), path, formatted, false, why)) {
            tool_print(stderr, "%s: cannot write\n", path.c_str());
            failures++;
            continue;
        }
        tool_print(stdout, "formatted %s\n", path.c_str());
    }
    std::fflush(stdout);
    if (failures > 0) return 1;
    if (check && changed > 0) return 1;
    return 0;
}

}  // namespace velth_cli
