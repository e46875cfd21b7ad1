/*
 * Compiles the bundle's .vl files and gathers what is wrong into one error text, its entries
 * joined by "; ". For a file under things/, check_thing goes further: it follows imports from
 * module to module, gathers the global names their bytecode reads and defines, and reports reads
 * that are neither allowed nor defined. Names come from the compiled code through collect_globals,
 * imports from the source text through scan_imports. The name sets are built on first use and then
 * shared by later calls.
 */
#include "apphost/things.h"

#include <mutex>

#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/pure_builtin_names.h"

namespace ovex::apps {

using userland::velth::FnObj;
using userland::velth::Opcode;

namespace {

// Tells a builtin a Thing may not use from a name nothing defines.
const std::set<std::string>& core_global_names() {
    // A throwaway Vm is filled with the core builtins just to ask for their names; being a static,
    // this happens once.
    static const std::set<std::string> names = [] {
        userland::velth::Vm vm;
        userland::velth::register_core_builtins(vm);
        auto list = vm.global_names();
        return std::set<std::string>(list.begin(), list.end());
    }();
    return names;
}

void append_finding(std::string& findings, const std::string& text) {
    if (!findings.empty()) findings += "; ";
    findings += text;
}

}  // namespace

const std::vector<std::string>& thing_function_names() {
    static const std::vector<std::string> names = {"read",   "read_raw", "read_with",  "read_raw_with",
                                                   "claims", "write",    "read_target"};
    return names;
}

// The pure builtins, the Thing functions and "import" in one set. Adding a name here lets a Thing
// read it without defining it.
const std::set<std::string>& thing_allowed_names() {
    static const std::set<std::string> names = [] {
        const auto& pure = userland::velth::pure_builtin_names();
        std::set<std::string> s(pure.begin(), pure.end());
        s.insert(thing_function_names().begin(), thing_function_names().end());
        s.insert("import");
        return s;
    }();
    return names;
}

// Walks the bytecode one instruction at a time and adds to both collections without clearing them,
// so check_thing can share one defined set between modules. An assignment counts as a definition
// just as a declaration does, wherever it stands in the code.
void collect_globals(const FnObj& fn, std::map<std::string, int>& reads, std::set<std::string>& defined) {
    const auto& code = fn.code;
    // A reported length of 0 still moves on by one byte, so the walk cannot stall.
    for (std::size_t pc = 0; pc < code.size(); pc += std::max<std::size_t>(1, fn.instruction_length(pc))) {
        const auto op = static_cast<Opcode>(code[pc]);
        if (op != Opcode::GETGLOBAL && op != Opcode::SETGLOBAL && op != Opcode::DEFGLOBAL) continue;
        if (pc + 2 >= code.size()) break;
        // The operand is a 16-bit index into the constants, high byte first: bytes 1 and 2 give
        // 258.
        const std::size_t index = (std::size_t(code[pc + 1]) << 8) | code[pc + 2];
        if (index >= fn.constants.size()) continue;
        const auto& c = fn.constants[index];
        const std::string name = c.tag == userland::velth::ValueTag::String ? c.as_string() : std::string();
        if (op == Opcode::GETGLOBAL) {
            if (!reads.count(name)) reads[name] = static_cast<int>(fn.line_at(pc));
        } else {
            defined.insert(name);
        }
    }
    // Nested functions sit among the constants of the function around them. They come after its
    // own code, so a name read in both keeps the outer line.
    for (const auto& c : fn.constants)
        if (const FnObj* inner = c.fn_obj()) collect_globals(*inner, reads, defined);
}

// A text search, not a parse: "import" counts at the start of the text or after a newline, blank,
// tab or semicolon, and must be followed by a quoted path. The path is given as written, for
// resolve_import_path to work out.
std::vector<std::string> scan_imports(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The size test comes first because size() - 6 would wrap around on a shorter text.
    while (text.size() >= 6 && pos <= text.size() - 6) {
        const std::size_t at = text.find("import", pos);
        if (at == std::string::npos) break;
        bool counts = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t' ||
                      text[at - 1] == ';';
        if (counts) {
            const std::size_t line = text.rfind('\n', at == 0 ? 0 : at - 1);
            std::size_t first = (line == std::string::npos || at == 0) ? 0 : line + 1;
            while (first < at && (text[first] == ' ' || text[first] == '\t')) ++first;
            // A line whose first non-blank characters are # or // is a comment, so an import on it
            // is passed over.
            if (first < at && (text[first] == '#' || text.compare(first, 2, "//") == 0)) counts = false;
        }
        std::size_t after = at + 6;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        if (counts && after < text.size() && text[after] == '"') {
            const std::size_t close = text.find('"', after + 1);
            if (close != std::string::npos) out.push_back(text.substr(after + 1, close - after - 1));
        }
        pos = after;
    }
    return out;
}

// Empty segments and "." are dropped, and ".." takes the last segment away. At the top ".." does
// nothing, so a path cannot climb out of the bundle.
void push_path_segments(std::vector<std::string>& segments, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
}

// Relative to the importer's folder: "../lib/b.vl" imported by things/a.vl becomes lib/b.vl. A
// leading slash has no effect, since empty segments are dropped.
std::string resolve_import_path(const std::string& importer, const std::string& import) {
    std::vector<std::string> segments;
    const std::size_t slash = importer.rfind('/');
    if (slash != std::string::npos) push_path_segments(segments, importer.substr(0, slash));
    push_path_segments(segments, import);
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += "/";
        out += s;
    }
    return out;
}

std::optional<std::string> bundle_file(const Bundle& bundle, const std::string& path) {
    auto it = bundle.files.find(path);
    if (it == bundle.files.end()) return std::nullopt;
    return it->second;
}

// Works in two stages, since a name read in one module may be defined in another reached later:
// first the modules are walked and their names gathered, then the reads are judged against the
// complete defined set. The result is empty when there is nothing to report.
std::string check_thing(const Bundle& bundle, const std::string& path, const std::shared_ptr<FnObj>& fn) {
    const auto& allowed = thing_allowed_names();
    const auto& core = core_global_names();
    std::set<std::string> defined;
    std::set<std::string> visited{path};
    std::vector<std::pair<std::string, std::map<std::string, int>>> records;
    std::vector<std::pair<std::string, std::shared_ptr<FnObj>>> work{{path, fn}};
    std::string findings;
    while (!work.empty()) {
        auto [module, function] = work.back();
        work.pop_back();
        std::map<std::string, int> reads;
        collect_globals(*function, reads, defined);
        records.emplace_back(module, std::move(reads));
        auto text = bundle_file(bundle, module);
        if (!text) continue;
        for (const auto& import : scan_imports(*text)) {
            const std::string target = resolve_import_path(module, import);
            // Entering the target before it is looked up ends import cycles and reports a missing
            // file once per Thing, however many modules import it.
            if (!visited.insert(target).second) continue;
            if (auto source = bundle_file(bundle, target)) {
                auto compiled = userland::velth::compile(*source, target, false);
                // A module with compile errors is not walked and adds no finding here;
                // check_things words such errors for the .vl files.
                if (compiled.fn && compiled.errors.empty()) work.emplace_back(target, compiled.fn);
            } else {
                append_finding(findings, module + ": imports " + import + ", which is not in the app");
            }
        }
    }
    for (const auto& [module, reads] : records)
        for (const auto& [name, line] : reads) {
            if (allowed.count(name) || defined.count(name)) continue;
            append_finding(findings, module + ":" + std::to_string(line) + ": '" + name +
                                         (core.count(name) ? "' is not available in a Thing (pure builtins only: "
                                                             "docs/things.md)"
                                                           : "' is not defined"));
        }
    return findings;
}

// Files with errors do not end the check, so one call reports on all of them. A module shared by
// two Things is walked for each, and its findings then appear twice.
Error check_things(const Bundle& bundle) {
    std::string findings;
    for (const auto& [path, text] : bundle.files) {
        if (path.size() < 3 || path.compare(path.size() - 3, 3, ".vl") != 0) continue;
        auto compiled = userland::velth::compile(text, path, false);
        if (!compiled.errors.empty()) {
            for (const auto& e : compiled.errors)
                append_finding(findings, path + ":" + std::to_string(e.line) + ": " + e.message);
            continue;
        }
        if (compiled.fn && path.rfind("things/", 0) == 0) {
            const std::string found = check_thing(bundle, path, compiled.fn);
            if (!found.empty()) append_finding(findings, found);
        }
    }
    if (findings.empty()) return Error();
    return Error(error_kind::invalid, findings);
}

}  // namespace ovex::apps
