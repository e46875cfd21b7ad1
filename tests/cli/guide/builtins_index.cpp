#include "builtins_index.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/bytes_builtins.h"
#include "cli/editor_pane.h"
#include "cli/pack.h"
#include "cli/run_pack.h"
#include "cli/tool.h"
#include "core/lang/lang_builtins.h"
#include "core/parallel/tasks.h"
#include "core/vm/vm.h"
#include "crypto/crypto_builtins.h"
#include "docs/doc_builtins.h"
#include "docs/markup/page_text.h"
#include "docs/parquet/parquet.h"
#include "docs/pdf_read/pdf_text.h"
#include "learn/egraph/simplify.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/tokenizer/tokenizer_builtins.h"
#include "learn/vision/vision_builtins.h"
#include "net/db/db_builtins.h"
#include "net/db/sql_text.h"
#include "net/home/home_builtins.h"
#include "net/http_builtins.h"
#include "net/sockets.h"
#include "r3d/scene/gltf.h"
#include "r3d/r3d_builtins.h"
#include "stdlib/collections.h"
#include "stdlib/json.h"
#include "stdlib/jwt_builtins.h"
#include "stdlib/kv_store.h"
#include "stdlib/logging.h"
#include "stdlib/machine_builtins.h"
#include "stdlib/modules.h"
#include "stdlib/paths.h"
#include "stdlib/responses.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "stdlib/timers.h"
#include "stdlib/units.h"
#include "sys/audio_module.h"
#include "sys/exec_builtins.h"
#include "sys/ffi.h"
#include "sys/plugins.h"
#include "sys/process_run.h"
#include "tensor/tensor.h"
#include "text/decimal_builtins.h"
#include "text/format.h"
#include "text/regex/regex_builtins.h"
#include "text/text_tools.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/canvas_text.h"
#include "ui/images/image_builtins.h"
#include "ui/painters/painter_builtins.h"
#include "ui/panes/pane.h"
#include "vistarune/builtins/remote_builtins.h"

namespace velth_guide {

namespace {

namespace velth = ovex::userland::velth;
using velth::Vm;

struct Native {
    int32_t least = 0, most = 0;
    velth::NativeFn fn = nullptr;
};

// Every builtin a Vm holds by the name a program calls it by: the globals
// that are natives, and the natives inside global maps ("ui.pane"). Names
// beginning "__" are the runtime's own: each builtin's "__native::" twin and
// the hooks the runtime calls itself.
std::map<std::string, Native> natives_of(Vm& vm) {
    std::map<std::string, Native> out;
    auto add = [&out](const std::string& name, const velth::Value& v) {
        if (v.tag != velth::ValueTag::Native) return;
        const velth::NativeObj* n = v.native_obj();
        out[name] = {n->min_args, n->max_args, n->fn};
    };
    for (const auto& [name, value] : vm.state->globals) {
        if (name.rfind("__", 0) == 0) continue;
        if (value.tag == velth::ValueTag::Map) {
            for (const velth::MapEntry& e : value.map_obj()->entries)
                if (e.key.rfind("__", 0) != 0) add(name + "." + e.key, e.value);
        } else {
            add(name, value);
        }
    }
    return out;
}

struct Family {
    const char* name;
    void (*registrar)(Vm&);
};

// The tool's registrars in the order it runs them (the core library's own
// list, then the areas above it, then what --safe leaves out); a later
// registration of a name wins, as in the tool.
const Family kFamilies[] = {
    {"crypto", velth::install_crypto_builtins},
    {"jwt", velth::register_jwt_builtins},
    {"decimals", velth::register_decimal_builtins},
    {"regular expressions", velth::register_regex_builtins},
    {"text of lists", velth::register_list_text_builtins},
    {"text tools", velth::register_text_tool_builtins},
    {"language", velth::register_language_builtins},
    {"tasks", velth::register_parallel_builtins},
    {"console", velth::register_console_builtins},
    {"logging", velth::register_logging_builtins},
    {"modules", velth::register_module_builtins},
    {"modules", velth::register_reload_builtin},
    {"json", velth::register_json_builtins},
    {"lists", velth::register_list_builtins},
    {"maps", velth::register_map_builtins},
    {"ordering", velth::register_order_builtins},
    {"strings", velth::register_string_builtins},
    {"audio", velth::install_audio_module},
    {"encoding", velth::register_encoding_builtins},
    {"environment", velth::register_environment_builtins},
    {"clock", velth::register_clock_builtins},
    {"time", velth::register_time_builtins},
    {"paths", velth::register_path_builtins},
    {"math", velth::register_math_builtins},
    {"rounding", velth::register_rounding_builtins},
    {"files", velth::register_file_builtins},
    {"processes", velth::install_process_run_builtin},
    {"units", velth::install_units_builtin},
    {"responses", velth::register_response_builtins},
    {"kv store", velth::register_kv_builtins},
    {"machines", velth::register_machine_builtins},
    {"bytes", velth::register_bytes_builtins},
    {"tensors", velth::register_tensor_builtins},
    {"expression simplifier", velth::register_egraph_builtins},
    {"tokenizers", velth::register_tokenizer_builtins},
    {"sketches and learners", velth::register_sketch_builtins},
    {"canvas", velth::register_canvas_builtins},
    {"canvas text", velth::register_canvas_text_builtins},
    {"3d renderer", velth::register_r3d_builtins},
    {"gltf files", velth::register_gltf_builtins},
    {"pictures", velth::register_image_builtins},
    {"painters", velth::register_painter_builtins},
    {"vision", velth::register_vision_builtins},
    {"panes", velth::register_pane_builtins},
    {"processes", velth::install_exec_builtins},
    {"ffi", velth::install_ffi_builtins},
    {"plug-ins", velth::install_plugin_builtins},
    {"remote desktop", ovex::vistarune::register_remote_builtins},
    {"home devices", ovex::net::home::register_home_builtins},
    {"sockets", ovex::net::register_socket_builtins},
    {"sockets", ovex::net::register_stream_builtins},
    {"http", ovex::net::register_http_builtins},
    {"database", velth::register_db_builtins},
    {"sql text", velth::register_sql_text_builtins},
    {"code editor", velth_cli::register_code_editor_builtins},
    {"text of lists", velth::register_page_text_builtins},
    {"documents", velth::register_doc_builtins},
    {"columnar files", ovex::docs::parquet::register_parquet_builtins},
    {"pdf text", velth::register_pdf_text_builtins},
};

std::string arity(const Native& n) {
    if (n.most < 0) return std::to_string(n.least) + " or more";
    if (n.least == n.most) return std::to_string(n.least);
    return std::to_string(n.least) + "–" + std::to_string(n.most);
}

// The builtins a Vm of the tool gains from a registrar run on it: new names,
// and names whose builtin it replaces.
std::map<std::string, Native> added_by(Vm& vm, void (*registrar)(Vm&)) {
    const auto before = natives_of(vm);
    registrar(vm);
    std::map<std::string, Native> added;
    for (const auto& [name, n] : natives_of(vm)) {
        auto was = before.find(name);
        if (was == before.end() || was->second.fn != n.fn) added[name] = n;
    }
    return added;
}

// A bare '|' would end the table's cell early.
bool has_bare_bar(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '|' && (i == 0 || text[i - 1] != '\\')) return true;
    return false;
}

}  // namespace

std::string summary_file_name(const std::string& family) {
    std::string name = family;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name + ".txt";
}

Summaries read_summaries(const std::filesystem::path& dir, const std::map<std::string, std::string>& family_of) {
    namespace fs = std::filesystem;
    Summaries out;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".txt") files.push_back(it->path());
    std::sort(files.begin(), files.end());

    std::map<std::string, std::string> where;  // builtin -> "file:line" of its summary
    for (const fs::path& file : files) {
        const std::string shown = "docs/builtins/" + file.filename().string();
        std::ifstream in(file, std::ios::binary);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const std::string at = shown + ":" + std::to_string(number);
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || tab == 0) {
                out.problems.push_back(at + ": not a name, a TAB and a summary");
                continue;
            }
            const std::string name = line.substr(0, tab), summary = line.substr(tab + 1);
            if (summary.find_first_not_of(' ') == std::string::npos) {
                out.problems.push_back(at + ": `" + name + "` has an empty summary");
                continue;
            }
            if (summary.find('\t') != std::string::npos) {
                out.problems.push_back(at + ": `" + name + "`'s summary holds a TAB");
                continue;
            }
            if (has_bare_bar(summary)) {
                out.problems.push_back(at + ": `" + name + "`'s summary holds a bare | (write \\|)");
                continue;
            }
            auto family = family_of.find(name);
            if (family == family_of.end()) {
                out.problems.push_back(at + ": `" + name + "` is no builtin a program gets");
                continue;
            }
            const std::string home = summary_file_name(family->second);
            if (file.filename().string() != home) {
                out.problems.push_back(at + ": `" + name + "` is of the family \"" + family->second +
                                       "\": its line belongs in docs/builtins/" + home);
                continue;
            }
            auto [first, fresh] = where.try_emplace(name, at);
            if (!fresh) {
                out.problems.push_back(at + ": `" + name + "` has a summary already, at " + first->second);
                continue;
            }
            out.of[name] = summary;
        }
    }
    // The builtins with no summary, by the file their lines belong in.
    std::map<std::string, std::string> missing;
    for (const auto& [name, family] : family_of)
        if (!where.count(name)) missing[summary_file_name(family)] += " " + name;
    for (const auto& [file, names] : missing)
        out.problems.push_back("docs/builtins/" + file + " has no summary for:" + names);
    return out;
}

bool builtins_index(std::string& text, std::string& error, std::vector<std::string>& summary_problems) {
    // What programs really get: the tool's Vm, the same under --safe, and a
    // packed program's (the tool's plus the pack's own).
    Vm full_vm, safe_vm, packed_vm;
    velth_cli::setup_tool_vm(full_vm, velth_cli::ToolOptions{}, {});
    velth_cli::ToolOptions safe;
    safe.restricted = true;
    velth_cli::setup_tool_vm(safe_vm, safe, {});
    velth_cli::setup_tool_vm_default(packed_vm, {});
    static const velth_cli::Pack no_files;
    velth_cli::install_bundle_builtins(packed_vm, no_files);
    const auto full = natives_of(full_vm), restricted = natives_of(safe_vm), packed = natives_of(packed_vm);

    // The family of each name: the registrar whose registration stands last.
    std::map<std::string, std::string> family;
    Vm replay;
    for (const Family& f : kFamilies) {
        std::map<std::string, velth::NativeObj*> before;
        for (const auto& [name, value] : replay.state->globals)
            if (value.tag == velth::ValueTag::Native) before[name] = value.native_obj();
        const auto maps_before = natives_of(replay);
        f.registrar(replay);
        for (const auto& [name, value] : replay.state->globals) {
            if (value.tag != velth::ValueTag::Native || name.rfind("__", 0) == 0) continue;
            auto was = before.find(name);
            if (was == before.end() || was->second != value.native_obj()) family[name] = f.name;
        }
        // Natives inside maps (the ui module) belong to the map's name.
        for (const auto& [name, n] : natives_of(replay))
            if (name.find('.') != std::string::npos && !maps_before.count(name))
                family[name] = name.substr(0, name.find('.'));
    }
    for (const auto& [name, n] : packed)
        if (!full.count(name)) family[name] = "packed programs";

    std::string missing, stale;
    for (const auto& [name, n] : packed)
        if (!family.count(name)) missing += " " + name;
    for (const auto& [name, f] : family)
        if (!packed.count(name)) stale += " " + name;
    if (!missing.empty()) {
        error = "builtins with no family in tests/cli/guide/builtins_index.cpp (add their registrar):" + missing;
        return false;
    }
    if (!stale.empty()) {
        error = "names tests/cli/guide/builtins_index.cpp registers that programs do not get:" + stale;
        return false;
    }

    // What velth test adds to the Vm of each test file.
    Vm test_vm;
    velth_cli::setup_tool_vm(test_vm, velth_cli::ToolOptions{}, {});
    const auto testing = added_by(test_vm, velth_cli::register_test_builtins);
    std::map<std::string, std::string> summarised = family;
    for (const auto& [name, n] : testing) summarised[name] = "testing";
    const Summaries summaries = read_summaries(std::filesystem::path(VELTH_SOURCE_DIR) / "docs/builtins", summarised);
    summary_problems = summaries.problems;
    auto summary = [&summaries](const std::string& name) {
        auto it = summaries.of.find(name);
        return it == summaries.of.end() ? std::string() : it->second;
    };

    // A name whose function and arity an earlier name already has is that
    // builtin under another name.
    std::map<std::pair<velth::NativeFn, std::pair<int32_t, int32_t>>, std::string> first;
    std::vector<std::string> names;
    for (const auto& [name, n] : packed) names.push_back(name);
    std::set<std::string> families;
    for (const auto& [name, f] : family) families.insert(f);

    text =
        "# Builtins\n"
        "\n"
        "Every builtin a velth program can call, with the number of arguments it\n"
        "takes and the family it belongs to. This page is generated from the\n"
        "runtime's own registrations by `tools/gen-builtins-index`, and a test\n"
        "fails when it no longer matches them; do not edit it by hand.\n"
        "\n"
        "`velth run`, `eval`, `repl`, `serve` and a packed program get all of them,\n"
        "except that only a packed program has the \"packed programs\" family, and\n"
        "`velth --safe` leaves out the ones marked *not with --safe*. `velth test`\n"
        "adds `test`, `expect` and their kin to the `*_test.vl` files it runs.\n"
        "Names that begin with two underscores are the runtime's own and are not\n"
        "listed: each global builtin also has a twin named `__native::` and its\n"
        "name, so that a program which assigns to `len` can still reach the\n"
        "builtin, and the compiled code and the web server call a few such as\n"
        "`__iter_chars` and `__route_invoke` themselves.\n"
        "\n"
        "\"same as\" names the builtin a name is another spelling of.\n"
        "\n"
        "\"What it does\" is the builtin's line in `docs/builtins/<family>.txt`\n"
        "(the family's name with hyphens for spaces): a call form naming the\n"
        "arguments in order, `?` after the optional ones, then what the builtin\n"
        "does and what it gives back. Every registered builtin must have exactly\n"
        "one such line, in its family's file; edit those files, then rerun\n"
        "`tools/gen-builtins-index`.\n"
        "\n"
        "Mind the order of arguments: every `regex_*` builtin takes the pattern\n"
        "first, `regex_split(pattern, text)`, unlike `split(text, separator)` and\n"
        "`replace(text, old, new)`.\n"
        "\n" +
        std::to_string(names.size()) + " builtins in " + std::to_string(families.size()) +
        " families.\n"
        "\n"
        "| builtin | arguments | family | notes | what it does |\n"
        "|---|---|---|---|---|\n";
    for (const std::string& name : names) {
        const Native& n = packed.at(name);
        std::string note;
        if (full.count(name) && !restricted.count(name)) note = "not with --safe";
        auto [it, fresh] = first.try_emplace({n.fn, {n.least, n.most}}, name);
        if (!fresh) note += std::string(note.empty() ? "" : "; ") + "same as `" + it->second + "`";
        text += "| `" + name + "` | " + arity(n) + " | " + family.at(name) + " | " + note + " | " + summary(name) +
                " |\n";
    }
    text +=
        "\n"
        "## The builtins of `velth test`\n"
        "\n"
        "`velth test` adds these to the programs it runs, the `*_test.vl` files,\n"
        "besides all of the above (their summaries are in\n"
        "`docs/builtins/testing.txt`). `expect` is a truth test: `expect(2, 3)`\n"
        "passes, since 2 is true and 3 is only the message; compare values with\n"
        "`expect_eq`.\n"
        "\n"
        "| builtin | arguments | what it does |\n"
        "|---|---|---|\n";
    for (const auto& [name, n] : testing) text += "| `" + name + "` | " + arity(n) + " | " + summary(name) + " |\n";
    return true;
}

}  // namespace velth_guide
