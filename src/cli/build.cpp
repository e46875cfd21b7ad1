// `velth build`: the main module, every module it imports, the included
// files and the icons, packed onto a copy of a runtime executable.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/devtools.h"
#include "cli/host_files.h"
#include "cli/icons.h"
#include "cli/pack.h"
#include "cli/run_pack.h"
#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "hal/folder_files.h"
#include "hal/self.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;
namespace fs = std::filesystem;
using velth::native_fs::from_path;
using velth::native_fs::to_path;

namespace {

// Filled by parse_build_words and read by build_command. An empty string means the option was not
// given: output then falls back to the input's stem and runtime to this program's own executable.
struct BuildOptions {
    std::string input, output, runtime, icon;
    std::vector<std::string> includes;
    bool app = false, window = false, no_dock = false;
};

// ASCII only: a byte of a multi-byte UTF-8 letter does not count as part of a word.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Every import path of a source text, in text order: the word import at a
// word boundary, optional blanks and "(", then a double-quoted path on one
// line. Comments and strings are scanned too.
std::vector<std::string> scan_imports(const std::string& text) {
    std::vector<std::string> out;
    const std::string word = "import";
    size_t pos = 0;
    while ((pos = text.find(word, pos)) != std::string::npos) {
        size_t start = pos;
        // Moves on by one character first, so every continue below resumes after this match
        // instead of finding it again.
        pos += 1;
        // Only the left side needs a test: "reimport" is turned down here, while "imports" fails
        // below because an "s" stands where the quote must be.
        if (start > 0 && is_word_char(text[start - 1])) continue;
        size_t i = start + word.size();
        while (i < text.size() && is_space(text[i])) i++;
        // At most one parenthesis is taken, with blanks allowed on both sides: import ( "a/b.vl"
        // gives a/b.vl.
        if (i < text.size() && text[i] == '(') i++;
        while (i < text.size() && is_space(text[i])) i++;
        if (i >= text.size() || text[i] != '"') continue;
        size_t end = i + 1;
        while (end < text.size() && text[end] != '"' && text[end] != '\n') end++;
        // Drops a path that is empty or whose closing quote is not on the same line.
        if (end >= text.size() || text[end] != '"' || end == i + 1) continue;
        out.push_back(text.substr(i + 1, end - i - 1));
        // Resumes behind the closing quote, so the word import inside a path is not matched again.
        pos = end + 1;
    }
    return out;
}

// A path written with '/', lexically normalised, without a leading "./".
std::string entry_name(const fs::path& p, size_t keep_dot_below = 0) {
    // Purely lexical, the disk is not asked. lib/../util.vl and util.vl become the same name,
    // which build_command relies on to keep one entry per module.
    std::string s = from_path(p.lexically_normal());
    if (s.size() > keep_dot_below && s.rfind("./", 0) == 0) s.erase(0, 2);
    return s;
}

// Gives the bytes without a pack at their end, or unchanged when find_pack finds none. The body
// lies before the magic and its length is stored 8 bytes after the magic's start. With the magic
// at 5000 and a length of 1200, the first 3800 bytes remain. The length is capped at magic_at so
// that the subtraction cannot wrap below zero.
std::string strip_pack(const std::string& runtime) {
    Pack old;
    std::string error;
    if (!find_pack(runtime, old, error)) return runtime;
    size_t magic_at = runtime.rfind(pack_magic());
    std::uint64_t body_len = read_le(runtime, magic_at + 8, 8);
    return runtime.substr(0, magic_at - std::min<std::uint64_t>(body_len, magic_at));
}

// Writes beside the target and renames over it, so a failed write never
// leaves a half-written program where the old one was.
bool write_bytes_file(const std::string& path, const std::string& bytes, std::string& error) {
    // The system's own form of the names, so a folder past the old length
    // limit on Windows takes the file as a short one does.
    fs::path target = ovex::hal::stream_path(path);
    // In the same folder as the target, so the rename stays within one file system.
    fs::path temp = ovex::hal::stream_path(path + ".velth-build-tmp");
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        error = "cannot write " + path;
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the state is tested, because the last buffered bytes may fail only when they
    // are flushed here.
    out.close();
    std::error_code ec;
    if (!out) {
        fs::remove(temp, ec);
        error = "writing " + path + " failed";
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "writing " + path + " failed";
        return false;
    }
    return true;
}

// Looks at the first two bytes only; code that goes deeper into the header must check the size
// itself.
bool is_windows_executable(const std::string& b) { return b.size() > 2 && b[0] == 'M' && b[1] == 'Z'; }

bool is_macos_executable(const std::string& b) {
    if (b.size() <= 3) return false;
    // Compared as unsigned bytes: where plain char is signed, a byte such as 0xCA would be
    // negative and never match. The size test above must come first, since std::equal reads four
    // bytes.
    static const unsigned char magics[3][4] = {{0xCA, 0xFE, 0xBA, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA}, {0xCF, 0xFA, 0xED, 0xFE}};
    for (const auto& m : magics)
        if (std::equal(m, m + 4, reinterpret_cast<const unsigned char*>(b.data()))) return true;
    return false;
}

std::string own_executable_path() { return ovex::hal::executable_path(); }

// The entry is named after the path as given, so assets/a.png stays assets/a.png wherever the main
// file lies. An entry that already has this name is replaced.
bool add_file_to_pack(const std::string& path, Pack& pack, std::string& error) {
    std::string bytes;
    if (!read_whole_file(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    pack.files[entry_name(to_path(path), 1)] = std::move(bytes);
    return true;
}

// A folder is taken with all the files found below it, a plain file by itself, and anything else
// is an error.
bool add_include(const std::string& path, Pack& pack, std::string& error) {
    const ovex::hal::PathKind kind = ovex::hal::path_facts(path).kind;
    if (kind == ovex::hal::PathKind::folder) {
        std::vector<std::string> found, unlisted;
        files_below(path, [](const std::string&) { return true; }, found, unlisted);
        // One part that could not be listed fails the whole include, so a build does not succeed
        // with files silently left out.
        if (!unlisted.empty()) {
            error = unlisted.front();
            return false;
        }
        // Sorted so that files are read, and a first failure reported, in the same order on every
        // run. Paths compare part by part, so a/b comes before a.txt, though as plain text it
        // would come after.
        std::sort(found.begin(), found.end(),
                  [](const std::string& a, const std::string& b) { return to_path(a) < to_path(b); });
        for (const auto& f : found)
            if (!add_file_to_pack(from_path(to_path(f)), pack, error)) return false;
        return true;
    }
    if (kind == ovex::hal::PathKind::file) return add_file_to_pack(path, pack, error);
    error = "no such file or directory: " + path;
    return false;
}

namespace {

// Returns the status so that a caller can report and leave in one statement. build_command uses 64
// for wrong words or unsuitable input and 1 for a step that failed.
int fail(const std::string& message, int status) {
    tool_print(stderr, "%s\n", message.c_str());
    return status;
}

// On false, bad holds the word that did not fit. An option that lacks its value matches no branch
// and ends up there, as does a second input file. The word after a value option is taken as it is,
// even with a leading dash: -o --app names the output "--app". A repeated --include adds up; for
// the other value options the last one wins.
bool parse_build_words(const Words& words, BuildOptions& o, std::string& bad) {
    for (size_t i = 0; i < words.size(); i++) {
        const std::string& w = words[i];
        bool has_value = i + 1 < words.size();
        if ((w == "-o" || w == "--output") && has_value) {
            o.output = words[++i];
        } else if (w == "--include" && has_value) {
            o.includes.push_back(words[++i]);
        } else if (w == "--runtime" && has_value) {
            o.runtime = words[++i];
        } else if (w == "--icon" && has_value) {
            o.icon = words[++i];
        } else if (w == "--app") {
            o.app = true;
        } else if (w == "--window") {
            o.window = true;
        } else if (w == "--no-dock") {
            o.no_dock = true;
        } else if (!w.empty() && w[0] != '-' && o.input.empty()) {
            o.input = w;
        } else {
            bad = w;
            return false;
        }
    }
    return true;
}

}  // namespace

int build_command(const Words& words) {
    static const char kBuildUsage[] =
        "velth build <file.vl> [-o out] [--include file-or-dir]... [--runtime velth-binary] [--app] "
        "[--window] [--no-dock] [--icon picture.svg]";
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        std::printf("usage:\n%s\n", kBuildUsage);
        return 0;
    }
    BuildOptions o;
    std::string bad;
    if (!parse_build_words(words, o, bad)) return fail("velth build: unexpected " + bad, 64);
    if (o.input.empty()) return fail(kBuildUsage, 64);

    std::string source;
    if (!read_whole_file(o.input, source)) return fail("velth build: cannot read " + o.input, 64);
    // Compiled only to report errors before anything is written; the result is then dropped, and
    // the pack carries the source text.
    velth::CompileResult compiled = velth::compile(source, o.input, false);
    if (!compiled.fn || !compiled.errors.empty()) {
        for (const auto& e : compiled.errors)
            std::fprintf(stderr, "%s:%d: %s\n", o.input.c_str(), e.line, e.message.c_str());
        return 1;
    }

    Pack pack;
    fs::path input = to_path(o.input);
    // The main module is stored under its bare file name, and imports are named relative to its
    // folder, so a module that imports the main file finds it already packed.
    pack.main = from_path(input.filename());
    pack.files[pack.main] = source;

    // Imports, depth first from the last one found; each entry is read once.
    fs::path main_dir = input.parent_path();
    // Each item is a module's folder, relative to the main one, and its text. If the main file
    // imports lib/a.vl, the item's folder is lib, and an import of b.vl inside it becomes
    // lib/b.vl, while ../c.vl becomes c.vl.
    std::vector<std::pair<std::string, std::string>> work{{"", source}};
    while (!work.empty()) {
        // Moved out before the pop, since the loop below adds to work and could otherwise
        // invalidate the text it is scanning.
        auto [folder, text] = std::move(work.back());
        work.pop_back();
        for (const std::string& import : scan_imports(text)) {
            fs::path joined = to_path(folder) / to_path(import);
            std::string name = entry_name(joined);
            if (pack.files.count(name)) continue;
            fs::path on_disk = main_dir / to_path(name);
            std::string bytes;
            if (!read_whole_file(from_path(on_disk), bytes))
                return fail("velth build: cannot read the module " + from_path(on_disk) + " (imported as \"" +
                                import + "\")",
                            1);
            // Entered before its own imports are scanned, so two modules that import each other
            // end the walk instead of repeating it.
            pack.files[name] = bytes;
            work.emplace_back(from_path(to_path(name).parent_path()), std::move(bytes));
        }
    }

    std::string error;
    for (const auto& inc : o.includes)
        if (!add_include(inc, pack, error)) return fail("velth build: " + error, 1);

    IconSet icons;
    if (!o.icon.empty()) {
        if (!render_icon_pngs(o.icon, icons, error)) return fail("velth build: " + error, 1);
        for (int size : {16, 32, 48, 64, 128, 256}) pack.files[".icon/" + std::to_string(size) + ".png"] = icons[size];
        pack.files[".icon/icon.ico"] = make_ico(icons);
    }

    std::string runtime_path = o.runtime.empty() ? own_executable_path() : o.runtime;
    std::string runtime;
    if (runtime_path.empty())
        return fail("velth build: cannot find this program's own executable to copy as the runtime (the system "
                    "did not say where it lies); name one with --runtime FILE",
                    1);
    if (!read_whole_file(runtime_path, runtime)) return fail("velth build: cannot read the runtime " + runtime_path, 1);
    runtime = strip_pack(runtime);

    // Changes only a Windows runtime; with any other, --window has no effect.
    if (o.window && is_windows_executable(runtime)) {
        // The header offset is the four bytes at 60 to 63, so fewer than 64 bytes cannot hold it.
        if (runtime.size() < 64) return fail("velth build: the runtime's header is damaged", 1);
        std::uint64_t pe = read_le(runtime, 60, 4);
        // The two-byte subsystem field is 92 bytes past the PE signature's start. With the header
        // at 128, bytes 220 and 221 are written, so the file needs at least 222.
        if (runtime.size() < pe + 94) return fail("velth build: the runtime's header is damaged", 1);
        runtime[pe + 92] = 2;  // the GUI subsystem: no console of its own
        runtime[pe + 93] = 0;
    }

    std::string encoded = encode_pack(pack);
    std::string stem = from_path(input.stem());

    if (o.app) {
        // Judged by the runtime's bytes, not by the system the build runs on.
        if (!is_macos_executable(runtime))
            return fail("velth build --app makes a macOS application, and the runtime is not a macOS executable", 64);
        return write_macos_bundle(o.output, stem, runtime, encoded, pack.files.size(),
                                  icons.empty() ? std::string() : make_icns(icons), o.no_dock);
    }

    std::string out = o.output.empty() ? stem : o.output;
    // The size test guards the subtraction: for a shorter name it would wrap and compare would
    // throw. An output of tool.v1 becomes tool.v1.exe.
    if (is_windows_executable(runtime) && (out.size() < 4 || out.compare(out.size() - 4, 4, ".exe") != 0)) out += ".exe";
    std::error_code same_ec;
    // Asks whether both names lead to the same file, so another spelling or a link is caught too.
    // It matters for a source without an extension: tool has the stem tool. An output that does
    // not exist yet gives false, and the build goes on.
    if (fs::equivalent(ovex::hal::stream_path(out), input, same_ec))
        return fail("velth build: the output " + out + " would overwrite the program's source", 1);
    // The pack goes at the very end, where strip_pack looks for it when this program later serves
    // as a runtime.
    if (!write_bytes_file(out, runtime + encoded, error)) return fail("velth build: " + error, 1);
    std::printf("built %s (%zu KB, %zu file(s))\n", out.c_str(), (runtime.size() + encoded.size()) / 1024,
                pack.files.size());
    // Flushed first so that this line comes before the note on stderr.
    std::fflush(stdout);
    if (is_macos_executable(runtime))
        std::fprintf(stderr, "note: a single-file macOS program runs as built but cannot be notarized; for distribution use --app\n");
    // A built program must be executable where the system has such a mark.
    std::error_code ec;
    // Adds to the permissions the file already has. An error here is ignored, and the build still
    // returns 0.
    fs::permissions(ovex::hal::stream_path(out), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return 0;
}

}  // namespace velth_cli
