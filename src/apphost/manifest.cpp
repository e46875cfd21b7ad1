/*
 * Turns a bundle's app.vl into a Manifest by compiling the script, running it in a short-lived Vm
 * and reading the global `app` it leaves behind. The small readers at the top copy a value only
 * when its type fits, so a missing or mistyped entry leaves the field's default, and read_manifest
 * then checks the fields that have rules. Checks run in order and the first failure is returned.
 * All results are copied into plain strings and numbers, so nothing in the Manifest depends on the
 * Vm once it is gone.
 */
#include "apphost/manifest.h"

#include <cmath>
#include <vector>

#include "apphost/store.h"
#include "core/compiler/compile.h"
#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::apps {

using userland::velth::Value;
using userland::velth::ValueTag;

namespace {

// Texts keep their default unless the value is a string: a port given as
// "8080" or a number given for `main` are not guessed at.
void read_text(const Value& map, const std::string& key, std::string& field) {
    const Value* v = map_value_at(map, key);
    if (v && v->tag == ValueTag::String) field = v->as_string();
}

// Appends to `out` without clearing it. Items that are not strings are skipped one by one: ["a",
// 3, "b"] adds "a" and "b".
void read_text_list(const Value& map, const std::string& key, std::vector<std::string>& out) {
    const Value* v = map_value_at(map, key);
    if (!v || v->tag != ValueTag::List) return;
    for (const auto& item : v->as_list())
        if (item.tag == ValueTag::String) out.push_back(item.as_string());
}

bool has_file(const Bundle& b, const std::string& path) { return b.files.count(path) != 0; }

Error invalid(std::string message) { return Error(error_kind::invalid, std::move(message)); }

}  // namespace

// Null stands for both "not a map" and "no such key", so callers can pass any value without
// checking its tag first.
const Value* map_value_at(const Value& value, const std::string& key) {
    auto* map = value.map_obj();
    if (!map) return nullptr;
    return map->find(key);
}

// The fraction is cut toward zero, not rounded: 8080.9 gives 8080 and -1.5 gives -1. A string such
// as "8080" falls to the default branch and yields `def`.
std::int64_t manifest_number(const Value& map, const std::string& key, std::int64_t def) {
    const Value* v = map_value_at(map, key);
    if (!v) return def;
    switch (v->tag) {
        case ValueTag::Int: return v->as_int();
        case ValueTag::Real: {
            // The bounds sit just inside the int64 range, because casting a double that does not
            // fit is undefined behaviour. The test is written as a negated "inside" so that NaN,
            // which fails every comparison, is caught too.
            const double d = std::trunc(v->as_real());
            // Out of range or NaN has no whole value; keep the default.
            if (!(d > -9.2e18 && d < 9.2e18)) return def;
            return static_cast<std::int64_t>(d);
        }
        case ValueTag::Decimal: return userland::velth::decimal_to_int(*v);
        default: return def;
    }
}

// Paths match the bundle's keys exactly, with no normalising. `out` is left untouched when the
// file is absent.
bool bundle_file_reader(const Bundle& bundle, const std::string& path, std::string& out) {
    auto it = bundle.files.find(path);
    if (it == bundle.files.end()) return false;
    out = it->second;
    return true;
}

Result<Manifest> read_manifest(const Bundle& bundle) {
    using namespace userland::velth;
    auto source = bundle.files.find("app.vl");
    if (source == bundle.files.end()) return Error(error_kind::not_found, "the app has no app.vl");

    CompileResult compiled = compile(source->second, "app.vl", false);
    if (!compiled.fn || !compiled.errors.empty()) {
        std::string msg = "app.vl does not compile";
        for (const auto& e : compiled.errors) msg += "; line " + std::to_string(e.line) + ": " + e.message;
        return invalid(std::move(msg));
    }

    Manifest m;
    {
        // Declared before the Vm, which holds a pointer to it, so it is destroyed after the Vm.
        std::vector<std::string> printed;  // app.vl's output is nobody's
        Vm vm;
        register_core_builtins(vm);
        // With no file host set, the import hook below answers from the bundle's own files.
        vm.files = nullptr;
        // Bounds the script's own run, so an endless loop in app.vl ends as a failed run. It is
        // separate from `max_steps`, which is only read from the map here.
        vm.step_limit = kManifestSteps;
        vm.import_source_hook = [&bundle](const std::string& path, std::string& out) {
            return bundle_file_reader(bundle, path, out);
        };
        vm.capture_list = &printed;
        RunResult run = vm.run(compiled);
        Value app;  // declared after the Vm, so it goes first
        if (!run.ok) return invalid("app.vl: line " + std::to_string(run.line) + ": " + run.error);
        if (Value* v = vm.get_global("app")) app = *v;
        if (app.tag != ValueTag::Map)
            return invalid("app.vl must set `app` to a map: let app = {\"name\": ..., \"main\": ...}");

        // A missing name stays empty, and valid_app_name refuses an empty name, so `name` is the
        // one text that must be given.
        read_text(app, "name", m.name);
        if (!valid_app_name(m.name))
            return invalid("app.vl: \"name\" is letters, digits, - and _ (got \"" + m.name + "\")");
        // Without a "main" entry the default main.vl is kept, and it must then exist in the
        // bundle.
        read_text(app, "main", m.main);
        if (!has_file(bundle, m.main))
            return Error(error_kind::not_found,
                         "app.vl names \"" + m.main + "\" as its main, and the app has no such file");
        m.port = static_cast<std::int32_t>(manifest_number(app, "port", 0));
        // The kind follows the port unless the map names one: port 8080 gives "web", no port gives
        // "worker". An explicit "web" with no port is refused below, since the port is then 0.
        m.kind = m.port >= 1 ? "web" : "worker";
        read_text(app, "kind", m.kind);
        if (m.kind != "web" && m.kind != "worker") return invalid("app.vl: \"kind\" is \"web\" or \"worker\"");
        if (m.kind == "web" && (m.port < 1 || m.port > 65535)) return invalid("app.vl: a web app needs a \"port\"");
        read_text(app, "listen", m.listen);
        if (m.listen != "local" && m.listen != "all") return invalid("app.vl: \"listen\" is \"local\" or \"all\"");
        read_text(app, "restart", m.restart);
        if (m.restart != "always" && m.restart != "on-failure" && m.restart != "never")
            return invalid("app.vl: \"restart\" is \"always\", \"on-failure\" or \"never\"");
        // An empty check or deployed hook means there is none; the file is looked up only when one
        // is named.
        read_text(app, "check", m.check);
        if (!m.check.empty() && !has_file(bundle, m.check))
            return Error(error_kind::not_found,
                         "app.vl names \"" + m.check + "\" as its check, and the app has no such file");
        read_text(app, "deployed", m.deployed);
        if (!m.deployed.empty() && !has_file(bundle, m.deployed))
            return Error(error_kind::not_found,
                         "app.vl names \"" + m.deployed + "\" as its deployed hook, and the app has no such file");
        read_text(app, "description", m.description);
        m.max_steps = manifest_number(app, "max_steps", m.max_steps);
        m.max_body = manifest_number(app, "max_body", m.max_body);
        if (const Value* s = map_value_at(app, "settings"); s && s->tag == ValueTag::Map)
            for (const auto& e : s->map_obj()->entries) m.settings.emplace_back(e.key, e.value.to_text());
        read_text_list(app, "secrets", m.secrets);
        read_text_list(app, "requires", m.requires_);
        if (const Value* h = map_value_at(app, "health"); h && h->tag == ValueTag::Map) {
            read_text(*h, "path", m.health_path);
            m.health_timeout = static_cast<std::int32_t>(manifest_number(*h, "timeout", 30));
            // Only whole-number items are taken: [200, "204"] yields just 200. Without a list,
            // `health_ok` stays empty.
            if (const Value* ok = map_value_at(*h, "ok"); ok && ok->tag == ValueTag::List)
                for (const auto& item : ok->as_list())
                    if (item.tag == ValueTag::Int) m.health_ok.push_back(static_cast<std::int32_t>(item.as_int()));
        }
    }
    return m;
}

}  // namespace ovex::apps
