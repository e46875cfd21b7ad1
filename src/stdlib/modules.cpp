#include "stdlib/modules.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/compiler/compile.h"
#include "core/compiler/compiled_form.h"
#include "core/files.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::userland::velth {

namespace {


// Compiled modules by normalised path, shared by every Vm of the process.
// Entries are never run: each import works on its own copy.
struct ModuleCache {
    struct Entry {
        CompileResult result;
        std::uint64_t hash = 0;
    };
    std::mutex mutex;
    std::map<std::string, Entry> entries;
};

ModuleCache& module_cache() {
    static ModuleCache* cache = new ModuleCache();
    return *cache;
}

FnObj* plain_fn(const Value& v) { return v.fn_obj(); }

const std::string* string_constant(const FnObj& fn, size_t index) {
    if (index >= fn.constants.size() || fn.constants[index].tag != ValueTag::String) return nullptr;
    return &fn.constants[index].as_string();
}

Opcode op_at(const FnObj& fn, size_t pc) { return static_cast<Opcode>(fn.code[pc]); }

// Every function of the tree, the top one first, depth first.
void each_function(FnObj& fn, const std::function<void(FnObj&)>& visit) {
    visit(fn);
    for (auto& c : fn.constants)
        if (FnObj* inner = plain_fn(c)) each_function(*inner, visit);
}

void each_function(const FnObj& fn, const std::function<void(const FnObj&)>& visit) {
    visit(fn);
    for (const auto& c : fn.constants)
        if (const FnObj* inner = plain_fn(c)) each_function(*inner, visit);
}

// Whether the GETGLOBAL at `pc` begins an import("path", "alias") call,
// whose alias constant is then at pc + 6.
bool alias_import_at(const FnObj& fn, size_t pc) {
    const auto& code = fn.code;
    if (op_at(fn, pc) != Opcode::GETGLOBAL || pc + 11 > code.size()) return false;
    const size_t c1 = pc + 3, c2 = pc + 6, call = pc + 9;
    if (op_at(fn, c1) != Opcode::CONST || op_at(fn, c2) != Opcode::CONST || op_at(fn, call) != Opcode::CALL ||
        code[call + 1] != 2)
        return false;
    const std::string* callee = string_constant(fn, read_u16(code, pc + 1));
    if (!callee || (*callee != "import" && *callee != "__native::import")) return false;
    return string_constant(fn, read_u16(code, c1 + 1)) && string_constant(fn, read_u16(code, c2 + 1));
}

// Positions of the alias constant of import("path", "alias") calls.
std::vector<size_t> find_alias_imports(const FnObj& fn) {
    std::vector<size_t> sites;
    for (size_t pc = 0; pc < fn.code.size(); pc += fn.instruction_length(pc))
        if (alias_import_at(fn, pc)) sites.push_back(pc + 6);
    return sites;
}

// The string constants of one function by text, the first of each (the one
// add_constant would find), so renaming every global of a long module top
// level does not scan its constant table once per site.
struct StringConstants {
    FnObj& fn;
    // Views of the constants' own texts, which live in their string objects
    // and so stay put while the table grows.
    std::unordered_map<std::string_view, size_t> index;
    bool built = false;  // made at the first rename: most functions have none
    explicit StringConstants(FnObj& f) : fn(f) {}
    // `made`, when given, is the constant to add for `name` (one string
    // object a whole module's functions share).
    size_t of(const std::string& name, const Value* made = nullptr) {
        if (name.find("::") == std::string::npos) {
            // Not a renamed text (none comes here): the first equal constant.
            for (size_t i = 0; i < fn.constants.size(); i++)
                if (fn.constants[i].tag == ValueTag::String && fn.constants[i].as_string() == name) return i;
            fn.constants.push_back(make_string(name));
            return fn.constants.size() - 1;
        }
        if (!built) {
            // Every text asked for holds "::", so only such constants are
            // indexed: most of a function's strings are not.
            built = true;
            for (size_t i = 0; i < fn.constants.size(); i++)
                if (fn.constants[i].tag == ValueTag::String) {
                    const std::string& text = fn.constants[i].as_string();
                    if (text.find("::") != std::string::npos) index.emplace(text, i);
                }
        }
        auto it = index.find(name);
        if (it != index.end()) return it->second;
        fn.constants.push_back(made ? *made : make_string(name));
        index.emplace(fn.constants.back().as_string(), fn.constants.size() - 1);
        return fn.constants.size() - 1;
    }
};

void write_operand(FnObj& fn, size_t pc, size_t index) {
    fn.code[pc + 1] = static_cast<uint8_t>(index >> 8);
    fn.code[pc + 2] = static_cast<uint8_t>(index & 0xFF);
}

// The operand a site gets for `name`: its constant, or `old` when that is
// past the operand range (the name then stays as it was).
size_t renamed_operand(StringConstants& table, size_t old, const std::string& name, const Value* made = nullptr) {
    size_t index = table.of(name, made);
    return index > 0xFFFF ? old : index;
}

// What each global name of one module becomes, worked out once for the
// whole module rather than once per function (the names and the builtins
// stay as they are while it is renamed). An empty text: the name stays.
struct ModuleRenames {
    struct Target {
        std::string text;
        Value constant;  // the text as a string, made once for the module
    };
    Vm& vm;
    const std::string& ns;
    const std::set<std::string>& names;
    std::vector<std::pair<std::string, bool>>* builtins;
    std::unordered_map<std::string, Target> reads, writes;
    const Target& of(const std::string& name, bool read) {
        auto& memo = read ? reads : writes;
        auto it = memo.find(name);
        if (it != memo.end()) return it->second;
        std::string to;
        if (names.count(name)) {
            to = ns + "::" + name;
        } else if (read) {
            std::string native = "__native::" + name;
            // The module keeps reaching the builtin even if the program redefines the name.
            const bool present = vm.get_global(native) != nullptr;
            if (builtins) builtins->emplace_back(name, present);
            if (present) to = std::move(native);
        }
        Target t;
        if (!to.empty()) t.constant = make_string(to);
        t.text = std::move(to);
        return memo.emplace(name, std::move(t)).first->second;
    }
};

void rewrite_globals(FnObj& fn, ModuleRenames& renames) {
    // Operands and constants change under any interpreter table made so far.
    fn.handlers.retire();
    // Alias constants of import calls, found in the same pass: each lies
    // ahead of the call's GETGLOBAL, which is looked at before it is renamed.
    std::vector<size_t> sites;
    StringConstants table(fn);
    // A global is named at many sites of one function: each constant's new
    // operand is worked out once for reads and once for writes.
    constexpr uint32_t kUnknown = UINT32_MAX;
    const size_t original = fn.constants.size();
    std::vector<uint32_t> read_as(original, kUnknown), write_as(original, kUnknown);
    for (size_t pc = 0; pc < fn.code.size(); pc += fn.instruction_length(pc)) {
        Opcode op = op_at(fn, pc);
        if (op == Opcode::CONST && std::find(sites.begin(), sites.end(), pc) != sites.end()) {
            const uint16_t k = read_u16(fn.code, pc + 1);
            write_operand(fn, pc, renamed_operand(table, k, renames.ns + "::" + *string_constant(fn, k)));
            continue;
        }
        if (op != Opcode::GETGLOBAL && op != Opcode::SETGLOBAL && op != Opcode::DEFGLOBAL) continue;
        if (op == Opcode::GETGLOBAL && alias_import_at(fn, pc)) sites.push_back(pc + 6);
        const uint16_t k = read_u16(fn.code, pc + 1);
        std::vector<uint32_t>& memo = op == Opcode::GETGLOBAL ? read_as : write_as;
        if (k < original && memo[k] != kUnknown) {
            write_operand(fn, pc, memo[k]);
            continue;
        }
        const std::string* name = string_constant(fn, k);
        if (!name) continue;
        const ModuleRenames::Target& target = renames.of(*name, op == Opcode::GETGLOBAL);
        const size_t to = target.text.empty() ? k : renamed_operand(table, k, target.text, &target.constant);
        if (k < original) memo[k] = static_cast<uint32_t>(to);
        write_operand(fn, pc, to);
    }
    fn.global_slots.clear();
    fn.global_slots_owner = 0;
}

std::string dir_part(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool is_absolute_path(const std::string& p) { return (!p.empty() && p[0] == '/') || (p.size() > 2 && p[1] == ':'); }

std::string resolve_path(const Vm& vm, const std::string& path) {
    std::string p = path;
    if (!is_absolute_path(p) && !vm.import_base_dir.empty()) p = vm.import_base_dir + "/" + p;
    return normalize_module_path(p);
}

// Reads a module's text: the Vm's source hook first, then its file storage.
// `missing` is set when neither exists.
bool read_module_source(Vm& vm, const std::string& path, std::string& source, std::string& reason, bool& missing) {
    missing = false;
    // A program that brings its own modules (a pack) imports only those: a
    // file that happens to lie in the working folder must not take their place.
    if (vm.import_source_hook) {
        if (vm.import_source_hook(path, source)) return true;
        reason = "not packed into this program";
        return false;
    }
    if (!vm.files) {
        missing = true;
        return false;
    }
    return vm.files->read(path, source, reason);
}

std::string compile_errors_text(const std::string& path, const std::vector<CompileError>& errors) {
    std::string out;
    for (const auto& e : errors) out += "\n  " + path + ":" + std::to_string(e.line) + ": " + e.message;
    return out;
}

struct Choice {
    std::string name, alias;
};

std::vector<Choice> choices_of(const Value& list) {
    std::vector<Choice> out;
    for (const auto& item : list.as_list()) {
        if (item.tag == ValueTag::String) {
            out.push_back({item.as_string(), item.as_string()});
        } else if (item.tag == ValueTag::List && item.as_list().size() >= 2) {
            const auto& pair = item.as_list();
            out.push_back({pair[0].as_string(), pair[1].as_string()});
        }
    }
    return out;
}

enum class Mode { whole, alias, chosen };

bool same_builtins(Vm& vm, const std::vector<std::pair<std::string, bool>>& builtins) {
    std::string native;
    for (const auto& [name, present] : builtins) {
        native.assign("__native::");
        native += name;
        if ((vm.get_global(native) != nullptr) != present) return false;
    }
    return true;
}

Value bi_import(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "import")) return make_nil();
    if (args[0].as_string().empty()) {
        err = "import(): an empty path";
        return make_nil();
    }
    const std::string path = resolve_path(vm, args[0].as_string());
    const std::string quoted = "import(\"" + path + "\")";

    Mode mode = Mode::whole;
    std::string alias;
    std::vector<Choice> choices;
    if (args.size() > 1 && args[1].tag == ValueTag::String && !args[1].as_string().empty()) {
        mode = Mode::alias;
        alias = args[1].as_string();
    } else if (args.size() > 1 && args[1].tag == ValueTag::List) {
        choices = choices_of(args[1]);
        if (!choices.empty()) mode = Mode::chosen;
    }
    const std::string chosen_ns = "__mod_" + std::to_string(fnv1a64(path));
    const std::string key = mode == Mode::whole ? path : mode == Mode::alias ? path + "#" + path : path + "#*";

    // Imported before: nothing is read or run again.
    for (const auto& entry : vm.imported_modules) {
        if (entry != key && entry != path) continue;
        if (mode == Mode::alias && entry == key) {
            if (Value* map = vm.get_global(path)) {
                Value copy = *map;
                vm.set_global(alias, copy);
                return copy;
            }
        } else if (mode == Mode::chosen) {
            for (const auto& c : choices) {
                Value* v = vm.get_global(chosen_ns + "::" + c.name);
                if (!v && entry == path) v = vm.get_global(c.name);
                if (!v) {
                    err = quoted + " defines no '" + c.name + "'";
                    return make_nil();
                }
                Value copy = *v;
                vm.set_global(c.alias, copy);
            }
        }
        return make_nil();
    }

    std::string source, reason;
    bool no_storage = false;
    // The module's text: where the compiled store holds the very bytes this
    // import reads (a pack's own module), those, and no copy is made.
    std::string_view text;
    CompiledStore* holder = compiled_store();
    if (!holder || !holder->import_text(vm, path, text)) {
        if (!read_module_source(vm, path, source, reason, no_storage)) {
            err = no_storage ? "import(): this program has no file storage to import \"" + path + "\" from"
                             : quoted + ": " + reason;
            return make_nil();
        }
        text = source;
    }
    vm.imported_modules.push_back(key);

    // A failed import is not remembered, so a later import tries again.
    auto forget = [&vm, &key] {
        auto& list = vm.imported_modules;
        auto it = std::find(list.begin(), list.end(), key);
        if (it != list.end()) list.erase(it);
    };
    const std::string ns = mode == Mode::alias ? path : mode == Mode::chosen ? chosen_ns : std::string();
    std::shared_ptr<FnObj> top;
    std::set<std::string> names;
    // A module renamed for this namespace at an earlier start, used when
    // every builtin its renaming looked for is still there or still absent.
    CompiledStore* store = ns.empty() ? nullptr : compiled_store();
    if (store) {
        RenamedModule kept;
        if (decode_renamed(store->find_form(path, ns, text), kept, store->bytes_last()) && same_builtins(vm, kept.builtins)) {
            top = std::move(kept.fn);
            names = std::move(kept.names);
            // Not read again: the modules its top level imports reuse the
            // memory rather than the process growing for each one's text.
            text = {};
            std::string().swap(source);
        }
    }
    if (!top) {
        // Hashed only when a kept compilation is there to compare with, or
        // one is to be kept: a tree read back from the compiled store needs
        // neither.
        std::uint64_t hash = 0;
        bool hashed = false;
        auto source_hash = [&] {
            if (!hashed) hash = fnv1a64(text);
            hashed = true;
            return hash;
        };
        CompileResult compiled;
        bool cached = false;
        {
            ModuleCache& cache = module_cache();
            std::lock_guard<std::mutex> lock(cache.mutex);
            auto it = cache.entries.find(path);
            if (it != cache.entries.end() && it->second.hash == source_hash()) {
                compiled = it->second.result;
                cached = true;
            }
        }
        if (!cached) {
            compiled = compile(text, path, false);
            // A tree read back from the compiled store is this import's own,
            // and the store answers again for a later one: neither copied nor
            // kept.
            if (compiled.errors.empty() && compiled.fn && !compiled.from_store) {
                ModuleCache& cache = module_cache();
                std::lock_guard<std::mutex> lock(cache.mutex);
                cache.entries[path] = {compiled, source_hash()};
            }
        }
        if (!compiled.errors.empty() || !compiled.fn) {
            forget();
            err = quoted + " does not compile:" + compile_errors_text(path, compiled.errors);
            return make_nil();
        }

        top = compiled.from_store ? compiled.fn : copy_function_tree(*compiled.fn);
        if (!ns.empty()) {
            module_defined_names(*top, names);
            add_alias_import_names(*top, names);
        }
        RenamedModule renamed;
        namespace_module(vm, *top, ns, names, path, store ? &renamed.builtins : nullptr);
        // Kept before the top level runs, as renamed and nothing more.
        renamed.fn = top;
        renamed.names = names;
        std::string bytes;
        if (store && encode_renamed(renamed, bytes)) store->keep_form(path, ns, text, std::move(bytes));
    }

    auto result = new_map();
    Value result_value = make_map_value(result);
    if (mode == Mode::alias) {
        vm.set_global(path, result_value);
        vm.set_global(alias, result_value);
    }

    // A top level without a loop runs once, straight through: interpreting
    // it costs less than translating it to machine code first.
    if (!top->has_loop()) top->jit_tried = true;
    // Run the module's top level once, from its own folder.
    const std::string saved_dir = vm.import_base_dir, saved_file = vm.module_path;
    vm.import_base_dir = dir_part(path);
    vm.module_path = path;
    vm.import_depth++;
    std::string run_err;
    vm.call(make_object_value(ValueTag::Fn, top), {}, run_err);
    vm.import_depth--;
    vm.import_base_dir = saved_dir;
    vm.module_path = saved_file;
    if (!run_err.empty()) {
        forget();
        err = quoted + ": " + run_err;
        return make_nil();
    }

    if (mode == Mode::alias) {
        // Entries stay tied to the module's globals: reads see its current
        // values and writes through the map change them.
        // The names are distinct and the map starts empty, so entry i is
        // the i-th name found; bound once every entry is in, a module of
        // many names costs no search per name.
        std::vector<Value*> cells;
        cells.reserve(names.size());
        std::string global = ns + "::";
        const size_t prefix = global.size();
        for (const auto& name : names) {
            global.resize(prefix);
            global += name;
            Value* cell = vm.get_global(global);
            if (!cell) continue;
            result->set(name, *cell);
            cells.push_back(cell);
        }
        if (cells.size() == result->entries.size()) {
            result->bindings = std::move(cells);
        } else {
            // Not one entry per name after all: bind by key.
            result->bindings.assign(result->entries.size(), nullptr);
            for (size_t i = 0; i < result->entries.size(); i++) {
                global.resize(prefix);
                global += result->entries[i].key;
                result->bindings[i] = vm.get_global(global);
            }
        }
        vm.register_module_map(result);
    } else if (mode == Mode::chosen) {
        for (const auto& c : choices) {
            Value* v = vm.get_global(ns + "::" + c.name);
            if (!v) {
                err = quoted + " defines no '" + c.name + "'";
                return make_nil();
            }
            Value copy = *v;
            vm.set_global(c.alias, copy);
            result->set(c.alias, copy);
        }
    }
    return result_value;
}

Value bi_module_file(Vm& vm, std::vector<Value>&, std::string&) { return make_string(vm.module_path); }

// ---- hot reload ----------------------------------------------------------

struct ReloadDefinition {
    std::string name;
    Value value;
    bool is_function = false;
};

Value reload_report(bool ok, const std::string& message, std::int64_t functions, const std::vector<std::string>& added) {
    auto m = new_map();
    m->set("ok", make_bool(ok));
    m->set("functions", make_int(functions));
    std::vector<Value> names;
    for (const auto& a : added) names.push_back(make_string(a));
    m->set("added", make_list(std::move(names)));
    m->set("error", message.empty() ? make_nil() : make_string(message));
    return make_map_value(m);
}

Value refused(const std::string& message) { return reload_report(false, message, 0, {}); }

std::int64_t declared_params(const Value& v) {
    if (FnObj* fn = v.fn_obj()) return fn->param_count;
    if (ClosureObj* c = v.closure_obj()) return c->function ? static_cast<std::int64_t>(c->function->param_count) : -1;
    return -1;
}

bool is_literal(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int:
        case ValueTag::Real:
        case ValueTag::Bool:
        case ValueTag::String:
        case ValueTag::Decimal: return true;
        default: return false;
    }
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
    return out;
}

Value bi_reload(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "reload")) return make_nil();
    const std::string& arg = args[0].as_string();
    if (arg.empty()) {
        err = "reload(): an empty path";
        return make_nil();
    }
    const bool is_main_script =
        !vm.module_path.empty() && normalize_module_path(arg) == normalize_module_path(vm.module_path);
    const std::string path = is_main_script ? normalize_module_path(arg) : resolve_path(vm, arg);
    const std::string quoted = "reload(\"" + path + "\")";

    std::string ns;
    bool found = false;
    for (const auto& entry : vm.imported_modules) {
        if (entry == path) {
            found = true;
            break;
        }
        if (entry.size() > path.size() && entry.compare(0, path.size() + 1, path + "#") == 0) {
            std::string rest = entry.substr(path.size() + 1);
            if (rest == "*") {
                err = quoted + ": a file imported for chosen names only cannot be reloaded";
                return make_nil();
            }
            ns = rest;
            found = true;
            break;
        }
    }
    if (!found && !(!vm.module_path.empty() && normalize_module_path(vm.module_path) == path)) {
        err = quoted + ": this program has not loaded that file";
        return make_nil();
    }

    std::string source, reason;
    bool no_storage = false;
    if (!read_module_source(vm, path, source, reason, no_storage)) {
        if (no_storage) {
            err = "reload(): this program has no file storage to read \"" + path + "\" from";
            return make_nil();
        }
        return refused(quoted + ": " + reason);
    }
    CompileResult compiled = compile(source, path, false);
    if (!compiled.errors.empty() || !compiled.fn)
        return refused(path + " does not compile:" + compile_errors_text(path, compiled.errors));
    FnObj& top = *compiled.fn;
    std::set<std::string> names;
    if (!ns.empty()) {
        module_defined_names(top, names);
        add_alias_import_names(top, names);
    }
    namespace_module(vm, top, ns, names, path);

    // Top-level definitions: functions without upvalues, and lets of one literal.
    std::vector<ReloadDefinition> defs;
    Opcode previous = Opcode::POP;
    for (size_t pc = 0; pc < top.code.size(); pc += top.instruction_length(pc)) {
        Opcode op = op_at(top, pc);
        size_t next = pc + top.instruction_length(pc);
        if (next < top.code.size() && op_at(top, next) == Opcode::DEFGLOBAL) {
            const std::string* name = string_constant(top, read_u16(top.code, next + 1));
            if (name && op == Opcode::CLOSURE && top.instruction_length(pc) == 3) {
                size_t index = read_u16(top.code, pc + 1);
                if (index < top.constants.size()) {
                    if (plain_fn(top.constants[index])) {
                        auto closure = std::make_shared<ClosureObj>();
                        closure->function = std::static_pointer_cast<FnObj>(top.constants[index].object);
                        defs.push_back({*name, make_object_value(ValueTag::Fn, closure), true});
                    }
                }
            } else if (name && op == Opcode::CONST && (pc == 0 || previous == Opcode::DEFGLOBAL || previous == Opcode::POP)) {
                size_t index = read_u16(top.code, pc + 1);
                if (index < top.constants.size() && is_literal(top.constants[index]))
                    defs.push_back({*name, top.constants[index], false});
            }
        }
        previous = op;
    }

    // Refuse what the running program would not survive.
    std::set<std::string> def_names;
    for (const auto& d : defs) def_names.insert(d.name);
    std::vector<std::string> missing;
    for (const auto& d : defs) {
        if (!d.is_function) continue;
        each_function(static_cast<const FnObj&>(*d.value.closure_obj()->function), [&](const FnObj& fn) {
            for (size_t pc = 0; pc < fn.code.size(); pc += fn.instruction_length(pc)) {
                Opcode op = op_at(fn, pc);
                if (op != Opcode::GETGLOBAL && op != Opcode::SETGLOBAL) continue;
                const std::string* name = string_constant(fn, read_u16(fn.code, pc + 1));
                if (!name || def_names.count(*name) || vm.get_global(*name)) continue;
                if (std::find(missing.begin(), missing.end(), *name) == missing.end()) missing.push_back(*name);
            }
        });
    }
    if (!missing.empty())
        return refused(path + ": its functions use names the running program does not have (" + joined(missing) +
                       "); a new top-level let that is not a plain value needs a restart. Nothing was replaced.");
    std::vector<std::string> changed;
    for (const auto& d : defs) {
        if (!d.is_function) continue;
        Value* old = vm.get_global(d.name);
        if (!old) continue;
        std::int64_t before = declared_params(*old), after = declared_params(d.value);
        if (before >= 0 && before != after)
            changed.push_back(d.name + " (" + std::to_string(before) + " -> " + std::to_string(after) + ")");
    }
    if (!changed.empty())
        return refused(path + ": functions the running program calls now take a different number of arguments (" +
                       joined(changed) + "); a running caller would fail. Nothing was replaced.");

    MapObj* ns_map = nullptr;
    Value* ns_global = ns.empty() ? nullptr : vm.get_global(ns);
    if (ns_global) ns_map = ns_global->map_obj();
    std::int64_t functions = 0;
    std::vector<std::string> added;
    for (const auto& d : defs) {
        std::string short_name = ns.empty() ? d.name : d.name.substr(ns.size() + 2);
        bool existed = vm.get_global(d.name) != nullptr;
        if (d.is_function) {
            vm.track_object(d.value.object);
            vm.set_global(d.name, d.value);
            functions++;
        } else if (!existed) {
            vm.set_global(d.name, d.value);
        }
        if (existed) continue;
        added.push_back(short_name);
        if (ns_map && ns_map->bindings.size() == ns_map->entries.size()) {
            Value* cell = vm.get_global(d.name);
            ns_map->set(short_name, *cell);
            ns_map->bindings.resize(ns_map->entries.size(), nullptr);
            ns_map->bindings.back() = cell;
        }
    }
    return reload_report(true, "", functions, added);
}

}  // namespace

std::string normalize_module_path(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(seg);
            }
            continue;
        }
        kept.push_back(seg);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); i++) out += (i ? "/" : "") + kept[i];
    return out;
}

void module_defined_names(const FnObj& top, std::set<std::string>& names) {
    for (size_t pc = 0; pc < top.code.size(); pc += top.instruction_length(pc))
        if (op_at(top, pc) == Opcode::DEFGLOBAL)
            if (const std::string* name = string_constant(top, read_u16(top.code, pc + 1))) names.insert(*name);
}

void add_alias_import_names(const FnObj& top, std::set<std::string>& names) {
    each_function(top, [&](const FnObj& fn) {
        for (size_t site : find_alias_imports(fn)) names.insert(*string_constant(fn, read_u16(fn.code, site + 1)));
    });
}

void namespace_module(Vm& vm, FnObj& top, const std::string& ns, const std::set<std::string>& names,
                      const std::string& path, std::vector<std::pair<std::string, bool>>* builtins) {
    ModuleRenames renames{vm, ns, names, builtins, {}, {}};
    each_function(top, [&](FnObj& fn) {
        fn.source_name = path;
        if (&fn != &top) fn.name = path + ":" + fn.name;
        if (!ns.empty()) rewrite_globals(fn, renames);
    });
}

std::shared_ptr<FnObj> copy_function_tree(const FnObj& fn) {
    fn.read_positions();
    fn.read_constants();
    auto copy = std::make_shared<FnObj>();
    copy->name = fn.name;
    copy->source_name = fn.source_name;
    copy->param_count = fn.param_count;
    copy->slot_count = fn.slot_count;
    copy->code = fn.code;
    copy->lines = fn.lines;
    copy->columns = fn.columns;
    copy->local_ranges = fn.local_ranges;
    copy->upvalue_is_local = fn.upvalue_is_local;
    copy->upvalue_index = fn.upvalue_index;
    copy->constants.reserve(fn.constants.size());
    for (const auto& c : fn.constants) {
        if (const FnObj* inner = c.fn_obj()) copy->constants.push_back(make_object_value(ValueTag::Fn, copy_function_tree(*inner)));
        else copy->constants.push_back(c);
    }
    return copy;
}

VELTH_STARTUP_CODE void register_module_builtins(Vm& vm) {
    vm.register_native("import", 1, 2, bi_import);
    vm.register_native("module_file", 0, 0, bi_module_file);
}

VELTH_STARTUP_CODE void register_reload_builtin(Vm& vm) { vm.register_native("reload", 1, 1, bi_reload); }

}  // namespace ovex::userland::velth
