// The builtins that find this program and its start words, start it again
// with administrator rights, install and remove it with its service, and
// run as the service.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/vm/vm.h"
#include "hal/install.h"
#include "hal/self.h"
#include "hal/text.h"
#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/service/command_line.h"
#include "vistarune/service/service.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

using namespace userland::velth;

namespace {

std::mutex g_icon_lock;
std::vector<std::uint8_t> g_icon;

std::vector<std::uint8_t> packed_icon() {
    std::lock_guard<std::mutex> hold(g_icon_lock);
    return g_icon;
}

// The text items of a list; anything else gives none.
std::vector<std::string> text_items(const std::vector<Value>& args, size_t i) {
    std::vector<std::string> out;
    if (i >= args.size() || args[i].tag != ValueTag::List) return out;
    for (const Value& v : args[i].list_obj()->items)
        if (v.tag == ValueTag::String) out.push_back(v.as_string());
    return out;
}

Value own_path(const char* builtin, std::string& err) {
    std::string path = hal::executable_path();
    if (path.empty()) {
        err = std::string(builtin) + "(): this system does not say";
        return make_nil();
    }
    return make_string(std::move(path));
}

// What the system host must know of this account's settings; its own
// code, ssh port and remembered machines stay.
void seed(const Store& from, Store& to) {
    to.identity = from.identity;
    to.name = from.name;
    to.relay = from.relay;
    to.view_only = from.view_only;
    if (!from.code_hash.empty() && !from.code_passing) {
        to.code_salt = from.code_salt;
        to.code_hash = from.code_hash;
    }
    if (!from.password_hash.empty()) {
        to.password_salt = from.password_salt;
        to.password_hash = from.password_hash;
    }
    for (const Store::Trusted& t : from.trusted) {
        bool known = false;
        for (const Store::Trusted& have : to.trusted) known = known || have.id == t.id;
        if (!known) to.trusted.push_back(t);
    }
}

}  // namespace

void set_install_icon(std::vector<std::uint8_t> icon) {
    std::lock_guard<std::mutex> hold(g_icon_lock);
    g_icon = std::move(icon);
}

std::vector<std::string> program_args_list() {
    const std::vector<std::string> words = hal::inst::process_words(3);
    if (words.size() < 3 || words[1] != "run") return {};
    std::error_code ec;
    // Made absolute the way the system's full-path call does: "." and ".."
    // are resolved by name, links are not followed.
    const std::filesystem::path full =
        std::filesystem::absolute(std::filesystem::path(words[2]), ec).lexically_normal();
    if (ec || full.empty()) return {};
    return {"run", full.string()};
}

std::u16string elevated_arguments(const std::vector<Value>& args) {
    std::u16string line;
    for (const std::string& word : text_items(args, 0)) {
        if (!line.empty()) line += u' ';
        line += quote_for_command_line(hal::utf8_to_utf16(word), true);
    }
    return line;
}

Value bi_program(Vm&, std::vector<Value>&, std::string& err) { return own_path("remote_program", err); }

// The running program is where the system starts it from; the installation
// copies it into place when there is one.
Value bi_place_program(Vm&, std::vector<Value>&, std::string& err) { return own_path("remote_program", err); }

Value bi_program_args(Vm&, std::vector<Value>&, std::string&) {
    std::vector<Value> out;
    for (std::string& w : program_args_list()) out.push_back(make_string(std::move(w)));
    return make_list(std::move(out));
}

Value bi_host_installed(Vm&, std::vector<Value>&, std::string&) { return make_bool(service_installed()); }

Value bi_elevate(Vm&, std::vector<Value>& args, std::string& err) {
    const std::string program = hal::executable_path();
    if (program.empty() || !hal::inst::elevate(program, elevated_arguments(args))) {
        err = "Windows was not given permission";
        return make_nil();
    }
    return make_bool(true);
}

Value bi_service(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 0, "remote_service", err)) return make_nil();
    Result<void> r = run_service(args[0].as_string(), text_items(args, 1));
    if (r.kind) {
        err = "remote_service(): " + r.message;
        return make_nil();
    }
    return make_bool(true);
}

Value bi_install(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 0, "remote_install", err)) return make_nil();
    if (args.size() > 2 && args[2].tag == ValueTag::String) {
        Store from(args.size() > 3 && args[3].tag == ValueTag::String ? args[3].as_string() : std::string());
        if (!from.load_for_builtin("remote_install", err)) return make_nil();
        Store to(args[2].as_string());
        std::error_code ec;
        if (std::filesystem::exists(to.conf_path(), ec) && !to.load_to_change_for_builtin("remote_install", err))
            return make_nil();
        seed(from, to);
        if (!to.save_for_builtin("remote_install", err)) return make_nil();
    }
    std::string copy_error;
    const std::string installed = hal::inst::install_program(args[0].as_string(), packed_icon(), copy_error);
    if (installed.empty()) {
        err = copy_error;
        return make_nil();
    }
    Result<std::string> r = install_service(installed, text_items(args, 1));
    if (!r.ok) {
        err = "remote_install(): " + r.error.message;
        return make_nil();
    }
    hal::inst::remove_old_product();
    return make_string(std::move(r.value()));
}

Value bi_uninstall(Vm&, std::vector<Value>&, std::string& err) {
    Result<std::string> r = remove_service();
    if (!r.ok) {
        err = "remote_uninstall(): " + r.error.message;
        return make_nil();
    }
    hal::inst::remove_installation(system_folder());
    return make_string(std::move(r.value()));
}

}  // namespace ovex::vistarune
