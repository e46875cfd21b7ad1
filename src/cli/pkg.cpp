// velth pkg: the manifest velth.pkg of the package in the current folder,
// copies of outside modules under vendor/, and a whole-program check.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/devtools.h"
#include "cli/host_files.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "hal/console_text.h"
#include "hal/folder_files.h"
#include "hal/json.h"
#include "hal/staged_files.h"
#include "stdlib/system_builtins.h"

namespace velth_cli {

namespace fs = std::filesystem;
using ovex::userland::velth::native_fs::from_path;
using ovex::userland::velth::native_fs::to_path;

namespace {

// Runs the words of velth pkg: pkg_command picks one, and its result is the exit code, 0 for done,
// 1 for wrong usage and 2 for a failure. Init writes the manifest, add copies a module into
// vendor/ and records its path and SHA-256 mark there, and check compiles what the main module
// reaches and compares the copies with those marks. Vendor and check both walk the imports through
// collect_imports, starting from the module pkg_main_module finds. State lives on disk, in
// velth.pkg and vendor/ relative to the current folder, and manifest edits are made in the text
// itself, so its layout matters.
const char* const kManifest = "velth.pkg";

// Purely lexical, so "lib/../a.vl" and "./a.vl" both become "a.vl" without touching the disk.
// collect_imports compares these strings to know a file again, so paths must pass through here
// before they are compared.
std::string fold(const fs::path& p) {
    std::string s = from_path(p.lexically_normal());
    return s.empty() ? std::string(".") : s;
}

// A status query that tells a missing path from a failure.
struct Probe {
    // Stays false after a failed query too, so a caller that must tell missing from failed looks
    // at `failed` first.
    bool exists = false;
    bool regular = false;
    bool failed = false;
    std::string message;
};

// Follows symbolic links, so a link whose target is gone reads as missing.
Probe probe(const std::string& path) {
    Probe r;
    std::error_code ec;
    fs::file_status st = fs::status(to_path(path), ec);
    if (ec) {
        // With these codes nothing can be found under that path, so the answer is "missing". Other
        // errors, such as a refused permission, leave the question open and set `failed`.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
            ec == std::errc::filename_too_long || ec == std::errc::invalid_argument)
            return r;
        r.failed = true;
        r.message = ec.message();
        return r;
    }
    r.exists = fs::exists(st);
    r.regular = fs::is_regular_file(st);
    return r;
}

// Returns the exit code 2, so that a caller can print and leave in one statement; copy_failure
// works the same way.
int fs_failure(const std::string& what, const std::string& path, const std::error_code& ec) {
    tool_print(stderr, "velth pkg: cannot %s %s: %s\n", what.c_str(), path.c_str(), ec.message().c_str());
    return 2;
}

// Copied the way copy_file copies: staged beside the old copy and renamed
// over it, so a kill or a full disk leaves the old module whole.
bool copy_module(const std::string& from, const std::string& to, std::string& reason) {
    std::error_code ec;
    // An existing vendor folder is no error here, so the first add and later ones take the same
    // path.
    fs::create_directories("vendor", ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    // The call reports here whether the source was at fault. Callers name both paths in their
    // message, so this is not passed on.
    bool source_failed = false;
    return ovex::userland::velth::copy_file_replacing(host_files(), from, to, source_failed, reason);
}

// The staged copies in vendor/ that replacing a module leaves when the add
// is stopped before its rename: ".NAME.<sixteen hex digits>.tmp", as
// copy_file stages them.
std::vector<ovex::hal::FolderItem> staged_in_vendor() {
    std::vector<ovex::hal::FolderItem> out;
    auto items = ovex::hal::list_folder("vendor");
    // A folder that cannot be listed, as before the first add, gives an empty list and not an
    // error.
    if (!items.ok) return out;
    for (ovex::hal::FolderItem& item : items.value()) {
        const std::string& n = item.name;
        // 21 characters: the dot before the hex digits, the 16 digits and ".tmp". With the leading
        // dot and a name of at least one character the shortest match has 23, as in
        // ".a.0123456789abcdef.tmp".
        const std::size_t tail = 1 + 16 + 4;  // ".<hex>.tmp"
        if (item.kind != ovex::hal::PathKind::file || item.link || n.size() < 1 + 1 + tail || n[0] != '.' ||
            n.compare(n.size() - 4, 4, ".tmp") != 0 || n[n.size() - tail] != '.')
            continue;
        bool hex = true;
        // Runs over exactly the 16 characters between the two dots. Capital digits do not match,
        // so a file with such a name is left alone.
        for (std::size_t i = n.size() - tail + 1; i < n.size() - 4; ++i)
            hex = hex && ((n[i] >= '0' && n[i] <= '9') || (n[i] >= 'a' && n[i] <= 'f'));
        if (hex) out.push_back(std::move(item));
    }
    return out;
}

// Removes the staged copies earlier adds left in vendor/: only those no
// writer holds (another add still running keeps its own).
void remove_stopped_copies() {
    int removed = 0;
    std::uint64_t bytes = 0;
    for (const ovex::hal::FolderItem& item : staged_in_vendor()) {
        // A copy that is not removed, for instance because it is still held, is passed over
        // without a message and left out of the totals.
        if (!ovex::hal::remove_unheld_staged("vendor/" + item.name)) continue;
        ++removed;
        // kUnknownSize is a marker and not a length; adding it would spoil the byte total.
        if (item.size != ovex::hal::kUnknownSize) bytes += item.size;
    }
    if (removed > 0)
        tool_print(stdout, "removed %d staged cop%s (%llu bytes) that stopped adds left in vendor/\n", removed,
                   removed == 1 ? "y" : "ies", static_cast<unsigned long long>(bytes));
}

int copy_failure(const std::string& from, const std::string& to, const std::string& reason) {
    tool_print(stderr, "velth pkg: cannot copy %s to %s: %s\n", from.c_str(), to.c_str(), reason.c_str());
    return 2;
}

// What a vendored module was when it was added: its size and SHA-256, read
// a piece at a time.
struct ModuleMark {
    std::uint64_t size = 0;
    std::string sha256;
};

// Fills `out` from one pass over the file, so size and digest describe the same bytes. On false
// `out` may be half filled and must not be used.
bool mark_of(const std::string& path, ModuleMark& out) {
    std::ifstream in(ovex::userland::velth::native_fs::to_path(path), std::ios::binary);
    if (!in.is_open()) return false;
    ovex::crypto::Sha256 h;
    h.init();
    std::vector<char> piece(1 << 20);
    out.size = 0;
    // The condition is the byte count, not the stream: the last, short read sets the fail state
    // and still delivers bytes. A file of 1.5 MiB gives 1048576, then 524288, then 0, which ends
    // the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())), in.gcount() > 0) {
        h.update(piece.data(), static_cast<std::size_t>(in.gcount()));
        out.size += static_cast<std::uint64_t>(in.gcount());
    }
    // The loop ends the same way at the end of the file and on a read error; without this test a
    // partial digest would pass for the whole file's.
    if (in.bad()) return false;
    std::uint8_t digest[32];
    h.final(digest);
    out.sha256 = ovex::crypto::hex_encode(std::span<const std::uint8_t>(digest, 32));
    return true;
}

// The digest is hex text, so it needs no JSON escaping. The result holds no inner braces, which
// with_mark relies on to find where an entry ends.
std::string mark_text(const ModuleMark& m) {
    return "{\"size\": " + std::to_string(m.size) + ", \"sha256\": \"" + m.sha256 + "\"}";
}

// The manifest with `name`'s mark under "vendored" set to `mark`: the entry
// replaced where it is, else added, the object made where there is none.
// Empty when the text is not laid out as this tool writes it.
std::string with_mark(const std::string& text, const std::string& name, const ModuleMark& mark) {
    // Matched literally, one space after the colon included; the same constant is used to write
    // the object, so the next add finds it.
    const std::string opener = "\"vendored\": {";
    const std::string key = ovex::hal::json_quote(name) + ": {";
    const std::string entry = ovex::hal::json_quote(name) + ": " + mark_text(mark);
    const size_t q = text.find(opener);
    if (q == std::string::npos) {
        // With no "vendored" object yet, the new one goes before the manifest's last brace. After
        // `"dependencies": {}` this appends a comma and then the object, and the closing brace
        // follows on its own line.
        const size_t last = text.find_last_of('}');
        if (last == std::string::npos) return std::string();
        size_t before = text.find_last_not_of(" \t\r\n", last - 1);
        if (before == std::string::npos) return std::string();
        // When the last character before the closing brace is the opening one, the manifest has no
        // members and a leading comma would break it.
        const bool empty = text[before] == '{';
        return text.substr(0, before + 1) + (empty ? "" : ",") + "\n  " + opener + "\n    " + entry + "\n  }\n" +
               text.substr(last);
    }
    // The object's end: our entries hold no nested braces past one level.
    size_t end = q + opener.size();
    // Depth starts at 1 because the opener already took in the object's brace. The loop stops one
    // past the matching brace, so `close` below is the brace itself.
    for (int depth = 1; end < text.size() && depth > 0; ++end) {
        if (text[end] == '{') ++depth;
        if (text[end] == '}') --depth;
    }
    if (end > text.size()) return std::string();
    const size_t close = end - 1;
    // The key includes ": {", so it matches a mark and not a plain string value. A match past
    // `close` belongs to another part of the manifest and is not taken.
    const size_t at = text.find(key, q + opener.size());
    if (at != std::string::npos && at < close) {
        // A mark has no inner braces, so the first closing brace after the key ends it. It must
        // come before `close`, or the cut would swallow the object's own end.
        const size_t stop = text.find('}', at + key.size());
        if (stop == std::string::npos || stop >= close) return std::string();
        return text.substr(0, at) + entry + text.substr(stop + 1);
    }
    // With no quote left in the text, find gives npos, which is larger than `close`, so an empty
    // object correctly counts as having no entry.
    const bool has_entry = text.find('"', q + opener.size()) < close;
    // Drops the blanks before the closing brace so that the comma stands right after the last
    // entry. In an empty object this lands on the opening brace.
    size_t tail = text.find_last_not_of(" \t\r\n", close - 1);
    return text.substr(0, tail + 1) + (has_entry ? ",\n    " : "\n    ") + entry + "\n  " + text.substr(close);
}

// A name that stays a single file name inside vendor/.
bool safe_package_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both slashes and the colon are refused on every platform, so "a/b", "..\x" and "c:x" fail
    // everywhere alike. The cast matters where char is signed: bytes of UTF-8 names from 0x80 up
    // would otherwise be negative and be refused as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// ASCII only and independent of the locale. find_import uses it to tell the word import from a
// part of a longer word.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// After `from`: optional blanks, a colon, optional blanks and a quoted value
// of one or more characters.
bool quoted_value_after(const std::string& text, size_t from, std::string& value) {
    auto space = [&](size_t& i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                   text[i] == '\f' || text[i] == '\v'))
            i++;
    };
    size_t i = from;
    space(i);
    if (i >= text.size() || text[i] != ':') return false;
    i++;
    space(i);
    if (i >= text.size() || text[i] != '"') return false;
    size_t end = text.find('"', i + 1);
    // An empty value counts as none, which lets pkg_main_module search on or fall back to its
    // default.
    if (end == std::string::npos || end == i + 1) return false;
    value = text.substr(i + 1, end - i - 1);
    return true;
}

// The first import on a line: the word import, then anything but a quote,
// a semicolon or a line end, then a quoted path.
bool find_import(const std::string& line, std::string& target) {
    // A candidate that fails any test moves the search on to the next one in the line. In `import;
    // import "a.vl"` the first stops at the semicolon and the second yields a.vl.
    for (size_t at = line.find("import"); at != std::string::npos; at = line.find("import", at + 1)) {
        // These two tests look at the characters on either side, so "reimport" and "important" are
        // passed over; the word is 6 characters long.
        if (at > 0 && word_char(line[at - 1])) continue;
        if (at + 6 < line.size() && word_char(line[at + 6])) continue;
        size_t j = at + 6;
        while (j < line.size() && line[j] != '"' && line[j] != ';' && line[j] != '\n') j++;
        if (j >= line.size() || line[j] != '"') continue;
        size_t k = j + 1;
        while (k < line.size() && line[k] != '"' && line[k] != '\n') k++;
        // The path must close on this line and hold at least one character, so `import ""` is no
        // import.
        if (k >= line.size() || line[k] != '"' || k == j + 1) continue;
        target = line.substr(j + 1, k - j - 1);
        return true;
    }
    return false;
}

// Where a byte offset of the text stands, as "line L, column C" (from 1).
std::string line_and_column(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The manifest's text when it is there and whole; a manifest that is not a
// whole JSON object (a write cut short by a full disk, a hand edit gone
// wrong) is refused with its path and where it breaks, so no word reads a
// half manifest as a whole one or writes over it. `missing` tells a
// manifest that is not there (each word decides what that means).
bool whole_manifest(const char* word, std::string& text, bool& missing) {
    // Set on every call, so when false comes back with `missing` still false, the message has
    // already been printed and the caller just returns its exit code.
    missing = false;
    if (!pkg_read_file(kManifest, text)) {
        missing = true;
        return false;
    }
    auto parsed = ovex::hal::parse_json(text);
    std::string why;
    if (!parsed.ok) {
        why = parsed.error.message;
        const std::string at = " at offset ";
        // The parser's message may end in a byte offset. The last such phrase is cut off and its
        // number turned into a line and column; a message without one is shown unchanged.
        const std::size_t cut = why.rfind(at);
        if (cut != std::string::npos)
            why = why.substr(0, cut) + " at " +
                  line_and_column(text, static_cast<std::size_t>(std::strtoull(why.c_str() + cut + at.size(), nullptr, 10)));
    } else if (parsed->kind != ovex::hal::JsonValue::kObject) {
        why = "it is not a JSON object";
    }
    if (why.empty()) return true;
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(kManifest), ec);
    tool_print(stderr,
               "velth %s: %s is not a whole manifest (%s); it is left as it is: mend it, or move it away and run "
               "'velth pkg init'\n",
               word, ec ? kManifest : fold(full).c_str(), why.c_str());
    return false;
}

int pkg_init(const Words& words) {
    // The probe follows links, so a velth.pkg link with a missing target would look absent. The
    // second test keeps init from replacing it.
    if (probe(kManifest).exists || fs::is_symlink(fs::path(kManifest))) {
        tool_print(stderr, "velth pkg: velth.pkg already exists in current directory\n");
        return 2;
    }
    std::string name;
    if (words.size() > 1) {
        name = words[1];
    } else {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        name = ec ? std::string() : from_path(cwd.filename());
        // Reached when the current folder cannot be read or has no last name, as at the root of a
        // file system.
        if (name.empty()) name = "app";
    }
    // The name is written as a JSON string so that quotes or backslashes in
    // it cannot break the manifest.
    std::string text = "{\n  \"name\": " + ovex::hal::json_quote(name) +
                       ",\n  \"version\": \"0.1.0\",\n  \"main\": \"main.vl\",\n  \"dependencies\": {}\n}\n";
    std::string reason;
    if (!pkg_write_file(kManifest, text, &reason)) {
        tool_print(stderr, "velth pkg: failed to write velth.pkg: %s\n", reason.c_str());
        return 2;
    }
    tool_print(stdout, "initialized package '%s' in velth.pkg\n", name.c_str());
    return 0;
}

int pkg_list() {
    std::string text;
    bool missing = false;
    if (!whole_manifest("pkg list", text, missing)) {
        // A broken manifest was already reported by whole_manifest, so only the missing one needs
        // a message here.
        if (!missing) return 2;
        tool_print(stderr, "velth pkg: cannot find velth.pkg in current directory (run 'velth pkg init')\n");
        return 2;
    }
    tool_print(stdout, "Package Manifest (velth.pkg):\n");
    ovex::hal::write_console_text(stdout, text);
    tool_print(stdout, "\n");
    return 0;
}

int pkg_add(const Words& words) {
    if (words.size() < 2) {
        tool_print(stderr, "velth pkg add <path-to-file.vl> [name]\n");
        return 1;
    }
    const std::string& path = words[1];
    Probe p = probe(path);
    if (p.failed) return fs_failure("query", path, std::make_error_code(std::errc::io_error));
    if (!p.exists) {
        tool_print(stderr, "velth pkg: file not found: %s\n", path.c_str());
        return 2;
    }
    // Without a name of its own the module takes its file name: "../lib/json.vl" gives "json" and
    // the copy vendor/json.vl.
    std::string name = words.size() > 2 ? words[2] : from_path(to_path(path).filename());
    // The ending is cut because it is added again for the copy; a name given as "json.vl" would
    // otherwise become json.vl.vl. The length test keeps a bare ".vl" from being cut down to
    // nothing.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".vl") == 0) name.erase(name.size() - 3);
    if (!safe_package_name(name)) {
        tool_print(stderr, "velth pkg add: '%s' cannot be a package name: it must be a plain file name\n",
                   name.c_str());
        return 1;
    }
    std::string copy = "vendor/" + name + ".vl";
    std::string text;
    bool missing = false;
    const bool have_manifest = whole_manifest("pkg add", text, missing);
    // Leaves before vendor/ is touched when the manifest is broken. Without a manifest the module
    // is still copied, but nothing is recorded.
    if (!have_manifest && !missing) return 2;
    remove_stopped_copies();
    std::string why;
    if (!copy_module(path, copy, why)) return copy_failure(path, copy, why);

    std::string entry = ovex::hal::json_quote(name) + ": " + ovex::hal::json_quote(copy);
    // Must match, space for space, what pkg_init writes; a change to either needs the other.
    const std::string opener = "\"dependencies\": {";
    if (have_manifest && text.size() > 16) {
        std::string changed = text;
        size_t q = text.find(opener);
        size_t r = q == std::string::npos ? q : text.find('}', q);
        // A module already listed with the same path is not entered twice. Adding it again then
        // refreshes the copy and its mark.
        if (text.find(entry) == std::string::npos && q != std::string::npos && r != std::string::npos) {
            std::string before = text.substr(0, r), after = text.substr(r);
            // Looks for a quote between the opening brace and the closing one. Without one the
            // object is empty and the new entry must not start with a comma.
            bool has_entry = before.find('"', q + opener.size()) != std::string::npos;
            std::string sep = has_entry ? ",\n    " : "\n    ";
            changed = before + sep + entry + "\n  " + after;
        }
        // What the copy is now, so that `pkg check` can tell a copy cut
        // short or changed since.
        ModuleMark mark;
        // Reads the copy and not the source, so the mark stands for the bytes that reached
        // vendor/. A failure here leaves the manifest unwritten.
        if (!mark_of(copy, mark)) {
            tool_print(stderr, "velth pkg add: cannot read back %s\n", copy.c_str());
            return 2;
        }
        // An empty answer means the mark found no place in the text; the dependency entry is then
        // written without it.
        const std::string marked = with_mark(changed, name, mark);
        if (!marked.empty()) changed = marked;
        // Adding an unchanged module again gives the same text, and the manifest file is not
        // rewritten.
        if (changed != text) {
            std::string reason;
            if (!pkg_write_file(kManifest, changed, &reason)) {
                tool_print(stderr,
                           "velth pkg add: cannot write velth.pkg: %s; it is kept as it was, without '%s' (the copy "
                           "%s is made)\n",
                           reason.c_str(), name.c_str(), copy.c_str());
                return 2;
            }
        }
    }
    tool_print(stdout, "added dependency '%s' -> '%s'\n", name.c_str(), copy.c_str());
    return 0;
}

int pkg_vendor() {
    std::string manifest;
    bool missing = false;
    // A missing manifest is no obstacle here, since pkg_main_module then answers "main.vl"; a
    // broken one is.
    if (!whole_manifest("pkg vendor", manifest, missing) && !missing) return 2;
    std::string main = pkg_main_module();
    Probe mp = probe(main);
    if (!mp.exists) {
        tool_print(stderr, "velth pkg vendor: main entry point '%s' does not exist\n", main.c_str());
        return 2;
    }
    ImportScan scan = collect_imports(main);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fs_failure("find", "the current folder", ec);
    int count = 0;
    for (const ImportLink& link : scan.links) {
        // Resolves links and ".." on the disk, so the test below judges where the module really
        // lies and not how the import spells it.
        fs::path canon = fs::weakly_canonical(to_path(link.path), ec);
        if (ec) return fs_failure("resolve", link.path, ec);
        fs::path rel = canon.lexically_relative(cwd);
        // Only modules outside the folder are copied. From /w/app, /w/lib/x.vl becomes ../lib/x.vl
        // and is taken, while /w/app/util.vl becomes util.vl and is skipped. An empty result, as
        // between two Windows drives, is skipped too.
        if (rel.empty() || *rel.begin() != "..") continue;
        std::string copy = "vendor/" + from_path(canon.filename());
        Probe cp = probe(copy);
        // Copies are named by file name alone, so two outside modules called x.vl meet here, the
        // second finding the first's copy. Equal contents pass; different ones stop the run, and
        // copies already made stay.
        if (cp.exists) {
            std::string a, b;
            if (pkg_read_file(copy, a) && pkg_read_file(from_path(canon), b) && a != b) {
                tool_print(stderr,
                           "velth pkg vendor: %s is already a different file; rename one of them (`velth pkg add "
                           "<path> <name>`)\n",
                           copy.c_str());
                return 2;
            }
        }
        std::string why;
        if (!copy_module(ovex::userland::velth::native_fs::from_path(canon), copy, why))
            return copy_failure(link.path, copy, why);
        fs::path importer_dir = to_path(link.importer).parent_path();
        // A module in the current folder has an empty parent path, so "." stands in as the base.
        if (importer_dir.empty()) importer_dir = ".";
        // The path to write in the importing file: for src/main.vl and vendor/x.vl it is
        // ../vendor/x.vl. It is only printed; the importing file is not edited.
        std::string from_importer = from_path(to_path(copy).lexically_relative(importer_dir));
        tool_print(stdout, "vendored %s -> %s   (in %s, import \"%s\")\n", link.path.c_str(), copy.c_str(),
                   link.importer.c_str(), from_importer.c_str());
        count++;
    }
    if (count > 0)
        tool_print(stdout, "vendoring complete: %d module(s) copied into vendor/; point the imports above at them\n",
                   count);
    else
        tool_print(stdout, "nothing to vendor: every import is already inside this folder\n");
    return 0;
}

// Each vendored module against its mark from `pkg add`: the same size and
// the same SHA-256, else it was cut short or changed since.
int check_vendored(const std::string& manifest) {
    auto parsed = ovex::hal::parse_json(manifest);
    if (!parsed.ok) return 0;
    const ovex::hal::JsonValue& marks = parsed->get("vendored");
    const ovex::hal::JsonValue& deps = parsed->get("dependencies");
    int failures = 0;
    // Goes through the marks, not the dependencies, so a dependency entered by hand without a mark
    // is not compared.
    for (const auto& [name, want] : marks.members) {
        const std::string& listed = deps.get(name).as_string();
        // The path under "dependencies" comes first; the usual vendor name serves when none is
        // listed.
        const std::string copy = listed.empty() ? "vendor/" + name + ".vl" : listed;
        const std::string& hash = want.get("sha256").as_string();
        const std::int64_t size = want.get("size").as_int(-1);
        ModuleMark now;
        if (!mark_of(copy, now)) {
            tool_print(stderr, "  %s: vendored module '%s' is missing\n", copy.c_str(), name.c_str());
        } else if (static_cast<std::int64_t>(now.size) != size) {
            tool_print(stderr, "  %s: %llu bytes, but %lld were vendored: it is cut or changed; run 'velth pkg add' "
                                 "for it again\n",
                         copy.c_str(), static_cast<unsigned long long>(now.size), static_cast<long long>(size));
        } else if (now.sha256 != hash) {
            tool_print(stderr, "  %s: differs from what was vendored (SHA-256 %s, added as %s); run 'velth pkg add' "
                                 "for it again\n",
                         copy.c_str(), now.sha256.c_str(), hash.c_str());
        } else {
            // The one way past the count below: a copy that matches in both size and digest.
            continue;
        }
        failures++;
    }
    return failures;
}

int pkg_check() {
    std::string manifest;
    bool missing = false;
    if (!whole_manifest("pkg check", manifest, missing)) {
        if (missing) tool_print(stderr, "velth pkg check: velth.pkg not found\n");
        return 2;
    }
    std::string main = pkg_main_module();
    if (!probe(main).exists) {
        tool_print(stderr, "velth pkg check: main entry point '%s' does not exist\n", main.c_str());
        return 2;
    }
    ImportScan scan = collect_imports(main);
    // Compile errors, missing imports and changed copies are all added up before the verdict, so
    // one run reports them together.
    int failures = 0;
    for (const std::string& path : scan.files) {
        std::string text;
        if (!pkg_read_file(path, text)) continue;
        // Each reached file is compiled on its own, which names errors by the file they stand in.
        // A file counts as one failure however many errors it has.
        auto r = ovex::userland::velth::compile(text, path, false);
        if (!r.fn || !r.errors.empty()) {
            for (const auto& e : r.errors)
                tool_print(stderr, "  %s:%d: %s\n", path.c_str(), e.line, e.message.c_str());
            failures++;
        }
    }
    // The entries already carry importer, line and target, so the output reads like "main.vl:3:
    // x.vl: no such file".
    for (const std::string& m : scan.missing) {
        tool_print(stderr, "  %s: no such file\n", m.c_str());
        failures++;
    }
    failures += check_vendored(manifest);
    // Named, not failed: they are no part of the package.
    for (const ovex::hal::FolderItem& item : staged_in_vendor())
        tool_print(stderr,
                   "  vendor/%s: a staged copy (%llu bytes) of an add that was stopped, or is still running; the next "
                   "'velth pkg add' removes it\n",
                   item.name.c_str(), static_cast<unsigned long long>(item.size));
    if (failures > 0) {
        tool_print(stderr, "velth pkg check: failed\n");
        return 2;
    }
    tool_print(stdout, "package check passed: %zu file(s) from %s compile and every import resolves\n",
               scan.files.size(), main.c_str());
    return 0;
}

}  // namespace

// Drops the reason for a failure; callers learn only that the text could not be had.
bool pkg_read_file(const std::string& path, std::string& text) {
    std::string why;
    return host_files().read(path, text, why);
}

bool pkg_write_file(const std::string& path, const std::string& text, std::string* reason) {
    // Staged beside it and renamed over it: a write that fails (a full disk)
    // leaves the old file whole, never a cut one.
    std::string why;
    if (ovex::userland::velth::replace_file(host_files(), path, text, false, why)) return true;
    // Written only on failure, and only when the caller passed somewhere to put it.
    if (reason) *reason = why;
    return false;
}

std::string pkg_main_module() {
    std::string text;
    if (!pkg_read_file(kManifest, text)) return "main.vl";
    std::string value;
    // Skips a "main" that is not a key: in `"name": "main"` a comma or brace follows instead of a
    // colon, so the search goes on. The 6 is the key's length with its quotes.
    for (size_t at = text.find("\"main\""); at != std::string::npos; at = text.find("\"main\"", at + 1))
        if (quoted_value_after(text, at + 6, value)) return value;
    return "main.vl";
}

// Walks the imports depth first with an explicit stack. `files` gets each path once, `links` one
// entry for each import found, and `missing` the targets that are not regular files.
ImportScan collect_imports(const std::string& main_path) {
    ImportScan scan;
    std::vector<std::string> stack{fold(to_path(main_path))};
    while (!stack.empty()) {
        std::string path = stack.back();
        stack.pop_back();
        bool seen = false;
        for (const auto& f : scan.files)
            if (f == path) seen = true;
        // Files are checked when taken off the stack, not when put on, so one may wait there
        // twice. This test also ends the walk when modules import each other.
        if (seen) continue;
        // Listed before it is read, so a file that cannot be read is still in the result, with no
        // imports of its own.
        scan.files.push_back(path);
        std::string text;
        if (!pkg_read_file(path, text)) continue;
        size_t pos = 0;
        int line_no = 0;
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            line_no++;
            size_t i = line.find_first_not_of(" \t");
            std::string target;
            // Lines whose first character after blanks is # are skipped, and at most one import is
            // taken from a line.
            if (i != std::string::npos && line[i] != '#' && find_import(line, target)) {
                fs::path t = to_path(target);
                // A relative target counts from the importing file's folder, not the current one:
                // "b.vl" imported in lib/a.vl means lib/b.vl.
                fs::path resolved = t.is_absolute() ? t : to_path(path).parent_path() / t;
                std::string r = fold(resolved);
                if (probe(r).regular) {
                    // Recorded even when the target was seen before, so pkg_vendor can name each
                    // importer whose path needs changing.
                    scan.links.push_back({path, r});
                    stack.push_back(r);
                } else {
                    scan.missing.push_back(path + ":" + std::to_string(line_no) + ": " + target);
                }
            }
            // The last line may lack a newline; it has been handled by now, and `pos` could not
            // move past it.
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    return scan;
}

void print_pkg_usage(std::FILE* stream) {
    std::fputs(
        "velth pkg: package and dependency management\n"
        "\n"
        "usage:\n"
        "  velth pkg init [name]             initialize a new velth.pkg manifest\n"
        "  velth pkg add <path> [name]       add a dependency and vendor it into vendor/\n"
        "  velth pkg list                    list package manifest information and dependencies\n"
        "  velth pkg vendor                  vendor all local imported modules into vendor/\n"
        "  velth pkg check                   verify package manifest, vendored copies and compile entry point\n",
        stream);
}

// `words` still holds the subcommand at index 0, so the handlers find their arguments from index 1
// on. Asking for help, or giving no words, prints to stdout and succeeds; an unknown word prints
// the same text to stderr and returns 1.
int pkg_command(const Words& words) {
    if (words.empty() || words[0] == "help" || words[0] == "-h" || words[0] == "--help") {
        print_pkg_usage(stdout);
        return 0;
    }
    const std::string& cmd = words[0];
    if (cmd == "init") return pkg_init(words);
    if (cmd == "list") return pkg_list();
    if (cmd == "add") return pkg_add(words);
    if (cmd == "vendor") return pkg_vendor();
    if (cmd == "check") return pkg_check();
    tool_print(stderr, "velth pkg: unknown subcommand '%s'\n", cmd.c_str());
    print_pkg_usage(stderr);
    return 1;
}

}  // namespace velth_cli
