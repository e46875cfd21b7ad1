// The console builtins: print, print_part, eprint, var_dump and read_line.
#include <cstdio>
#include <unordered_set>

#include "core/vm/vm.h"
#include "hal/console_text.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::userland::velth {

namespace {

// Prints script values and reads a line back. print, print_part and eprint share this function,
// which joins the texts of the arguments with single spaces, while var_dump goes through
// var_dump_text and walks nested containers with a fresh Dumper for each value. Ordinary output
// goes through the Vm, eprint writes to the error stream itself, and read_line depends on a hook
// set on the Vm.
std::string joined(const std::vector<Value>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); i++) {
        if (i) out += ' ';
        out += args[i].to_text();
    }
    return out;
}

// With no arguments this still prints an empty line, whereas print_part then writes nothing.
Value bi_print(Vm& vm, std::vector<Value>& args, std::string&) {
    vm.print_line(joined(args));
    return make_nil();
}

Value bi_print_part(Vm& vm, std::vector<Value>& args, std::string&) {
    if (!args.empty()) vm.write_text(joined(args));
    return make_nil();
}

// Standard output is flushed first, so text still buffered there comes out ahead of the error
// text.
Value bi_eprint(Vm&, std::vector<Value>& args, std::string&) {
    std::fflush(stdout);
    std::string line = joined(args) + "\n";
    hal::write_console_text(stderr, line);
    std::fflush(stderr);
    return make_nil();
}

Value bi_var_dump(Vm& vm, std::vector<Value>& args, std::string&) {
    for (const auto& v : args) vm.print_line(var_dump_text(v, 0));
    return make_nil();
}

// Nil without an error means that there is no hook or that the hook reported no line; an empty
// line is still a string. A prompt that is neither nil nor a string sets err.
Value bi_read_line(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::string prompt;
    if (!args.empty() && !args[0].is_nil()) {
        if (args[0].tag != ValueTag::String) {
            err = std::string("read_line() wants a string for the prompt, got a ") + type_name(args[0].tag);
            return make_nil();
        }
        prompt = args[0].as_string();
    }
    if (!vm.read_line_hook) return make_nil();
    std::string line;
    if (!vm.read_line_hook(prompt, line)) return make_nil();
    return make_string(std::move(line));
}

// Nesting past this depth, or a container met again inside itself, is shown
// with a marker instead of recursing on.
constexpr int kMaxDumpDepth = 200;

// open holds the containers on the path from the root to the current value, not all those seen. A
// list held twice side by side is therefore shown in full both times, and one inside itself is cut
// short.
struct Dumper {
    std::unordered_set<const Obj*> open;

    std::string dump(const Value& v, int level) {
        switch (v.tag) {
            case ValueTag::Nil: return "NULL";
            case ValueTag::Bool: return v.as_bool() ? "bool(true)" : "bool(false)";
            case ValueTag::Int: return "int(" + std::to_string(v.as_int()) + ")";
            case ValueTag::Real: return "float(" + v.to_text() + ")";
            case ValueTag::Decimal: return "decimal(" + v.to_text() + ")";
            case ValueTag::String: {
                const std::string& s = v.as_string();
                // The length counts bytes, and the text goes in unescaped, quotes and line breaks
                // included.
                return "string(" + std::to_string(s.size()) + ") \"" + s + "\"";
            }
            case ValueTag::Bytes: return "bytes(" + std::to_string(v.as_bytes().size()) + ")";
            case ValueTag::List:
            case ValueTag::Map: return container(v, level);
            default: return std::string(type_name(v.tag)) + "(" + v.repr() + ")";
        }
    }

    // The first line gets no indentation because the caller has already written it. The list [7]
    // at level 0 gives "array(1) {", then "[0]=>" and "int(7)" indented by two spaces, then "}".
    std::string container(const Value& v, int level) {
        const bool is_list = v.tag == ValueTag::List;
        const Obj* obj = v.object.get();
        // Must run before the insert below, or every container would look open already. Levels 0
        // to 199 are expanded.
        if (level >= kMaxDumpDepth || (obj && open.count(obj))) return is_list ? "array(...)" : "map(...)";
        if (obj) open.insert(obj);
        std::string pad(static_cast<size_t>(2 * level), ' ');
        std::string inner = pad + "  ";
        std::string out;
        if (is_list) {
            const auto& items = v.as_list();
            out = "array(" + std::to_string(items.size()) + ") {\n";
            for (size_t i = 0; i < items.size(); i++)
                out += inner + "[" + std::to_string(i) + "]=>\n" + inner + dump(items[i], level + 1) + "\n";
        } else {
            MapObj* m = v.map_obj();
            size_t n = m ? m->size() : 0;
            out = "map(" + std::to_string(n) + ") {\n";
            if (m)
                for (const auto& e : m->entries)
                    out += inner + "[\"" + e.key + "\"]=>\n" + inner + dump(e.value, level + 1) + "\n";
        }
        if (obj) open.erase(obj);
        return out + pad + "}";
    }
};

}  // namespace

std::string var_dump_text(const Value& v, int level) { return Dumper{}.dump(v, level); }

VELTH_STARTUP_CODE void register_console_builtins(Vm& vm) {
    vm.register_native("print", 0, -1, bi_print);
    vm.register_native("read_line", 0, 1, bi_read_line);
    vm.register_native("eprint", 0, -1, bi_eprint);
    vm.register_native("print_part", 0, -1, bi_print_part);
    vm.register_native("var_dump", 0, -1, bi_var_dump);
}

}  // namespace ovex::userland::velth
