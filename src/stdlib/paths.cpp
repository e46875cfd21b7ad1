// The path builtins: pure text operations on "/" and "\" paths, and folder
// operations through the program's own file storage, so a confined program
// sees only what its storage allows.
#include "stdlib/paths.h"

#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text without trailing separators, never shorter than its root.
size_t trimmed_end(const std::string& p, size_t root) {
    size_t end = p.size();
    while (end > root && is_sep(p[end - 1])) --end;
    return end;
}

}  // namespace

size_t path_root_length(const std::string& p) {
    if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') return p.size() >= 3 && is_sep(p[2]) ? 3 : 2;
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        size_t i = 2;
        while (i < p.size() && !is_sep(p[i])) ++i;
        if (i < p.size()) ++i;
        while (i < p.size() && !is_sep(p[i])) ++i;
        return i < p.size() ? i + 1 : i;
    }
    return !p.empty() && is_sep(p[0]) ? 1 : 0;
}

std::string last_path_component(const std::string& p) {
    const size_t root = path_root_length(p);
    const size_t end = trimmed_end(p, root);
    if (end == root) return {};
    size_t start = end;
    while (start > root && !is_sep(p[start - 1])) --start;
    return p.substr(start, end - start);
}

std::string parent_path(const std::string& p) {
    const size_t root = path_root_length(p);
    size_t end = trimmed_end(p, root);
    while (end > root && !is_sep(p[end - 1])) --end;
    if (end == root) return root ? p.substr(0, root) : std::string(".");
    while (end > root && is_sep(p[end - 1])) --end;
    return p.substr(0, end);
}

std::string path_extension(const std::string& p) {
    const std::string last = last_path_component(p);
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot);
}

std::string normalize_path(const std::string& p) {
    const size_t root = path_root_length(p);
    std::string out = p.substr(0, root);
    for (char& c : out)
        if (c == '\\') c = '/';
    std::vector<std::string_view> segments;
    const std::string_view rest = std::string_view(p).substr(root);
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !is_sep(rest[j])) ++j;
        const std::string_view seg = rest.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!segments.empty() && segments.back() != "..")
                segments.pop_back();
            else if (root == 0)
                segments.push_back(seg);
        } else {
            segments.push_back(seg);
        }
        i = j + 1;
    }
    for (size_t k = 0; k < segments.size(); ++k) {
        if (k) out.push_back('/');
        out.append(segments[k]);
    }
    return out.empty() ? std::string(".") : out;
}

namespace {

Files* vm_files(Vm& vm, std::string& err, const char* name) {
    if (!vm.files) err = std::string(name) + "(): this program has no file storage";
    return vm.files;
}

Value bi_path_join(Vm&, std::vector<Value>& args, std::string& err) {
    std::string out;
    for (const Value& part : args) {
        if (!want_string_arg(part, err, "path_join")) return make_nil();
        const std::string& s = part.as_string();
        if (s.empty()) continue;
        if (path_root_length(s) > 0) {
            out = s;
            continue;
        }
        if (!out.empty() && !is_sep(out.back())) out.push_back('/');
        out += s;
    }
    return make_string(std::move(out));
}

constexpr char kBasename[] = "basename";
constexpr char kDirname[] = "dirname";
constexpr char kExtname[] = "extname";
constexpr char kNormalize[] = "path_normalize";

// One text operation as a builtin; its argument errors carry `Name`, which
// the aliases share.
template <std::string (*Op)(const std::string&), const char* Name>
Value text_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, Name)) return make_nil();
    return make_string(Op(args[0].as_string()));
}

Value bi_mkdir(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "mkdir")) return make_nil();
    const bool parents = args.size() > 1 && !args[1].is_nil() && !(args[1].tag == ValueTag::Bool && !args[1].as_bool());
    Files* files = vm_files(vm, err, "mkdir");
    if (!files) return make_nil();
    std::string why;
    if (!files->make_dir(args[0].as_string(), parents, why)) {
        err = file_error_text("mkdir", args[0].as_string(), why);
        return make_nil();
    }
    return make_bool(true);
}

Value bi_rmdir(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "rmdir")) return make_nil();
    Files* files = vm_files(vm, err, "rmdir");
    if (!files) return make_nil();
    std::string why;
    if (!files->remove_dir(args[0].as_string(), why)) {
        err = file_error_text("rmdir", args[0].as_string(), why);
        return make_nil();
    }
    return make_bool(true);
}

Value bi_is_dir(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "is_dir")) return make_nil();
    Files* files = vm_files(vm, err, "is_dir");
    if (!files) return make_nil();
    return make_bool(files->is_dir(args[0].as_string()));
}

Value bi_abspath(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_path_arg(args[0], err, "abspath")) return make_nil();
    Files* files = vm_files(vm, err, "abspath");
    if (!files) return make_nil();
    std::string out, why;
    if (!files->absolute(args[0].as_string(), out, why)) {
        err = file_error_text("abspath", args[0].as_string(), why);
        return make_nil();
    }
    return make_string(normalize_path(out));
}

}  // namespace

VELTH_STARTUP_CODE void register_path_builtins(Vm& vm) {
    const NativeFn basename = text_builtin<last_path_component, kBasename>;
    const NativeFn dirname = text_builtin<parent_path, kDirname>;
    const NativeFn extname = text_builtin<path_extension, kExtname>;
    vm.register_native("path_join", 1, -1, bi_path_join);
    vm.register_native("basename", 1, 1, basename);
    vm.register_native("dirname", 1, 1, dirname);
    vm.register_native("extname", 1, 1, extname);
    vm.register_native("path_basename", 1, 1, basename);
    vm.register_native("path_dirname", 1, 1, dirname);
    vm.register_native("path_ext", 1, 1, extname);
    vm.register_native("path_normalize", 1, 1, text_builtin<normalize_path, kNormalize>);
    vm.register_native("mkdir", 1, 2, bi_mkdir);
    vm.register_native("rmdir", 1, 1, bi_rmdir);
    vm.register_native("is_dir", 1, 1, bi_is_dir);
    vm.register_native("abspath", 1, 1, bi_abspath);
}

}  // namespace ovex::userland::velth
