// The builtins through which scripts show and change this machine's
// settings. Each call loads the folder's remote.conf afresh and saves it
// when it changed something, so a script always sees what is on disk.
#include <algorithm>

#include "core/vm/vm.h"
#include "hal/settings_folder.h"
#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

using namespace userland::velth;

namespace {

constexpr size_t kMaxNameBytes = 60;

std::string first_bytes(std::string text, size_t n) {
    if (text.size() > n) text.resize(n);
    return text;
}

std::string trim_blanks(const std::string& text) {
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

Value text(std::string s) {
    return make_string(std::move(s));
}

Value settings_map(const Store& s) {
    const std::string id = machine_id(s.identity.public_key);
    std::vector<Value> trusted, machines;
    trusted.reserve(s.trusted.size());
    for (const auto& t : s.trusted)
        trusted.push_back(
            make_result_map({{"id", text(format_machine_id(t.id))}, {"name", text(t.name)}}));
    machines.reserve(s.machines.size());
    for (const auto& m : s.machines) {
        machines.push_back(
            make_result_map({{"id", text(format_machine_id(m.id))},
                             {"number", text(format_machine_number(machine_number(m.id)))},
                             {"name", text(m.name)},
                             {"relay", text(m.relay.to_text())},
                             {"system", text(m.system)}}));
    }
    return make_result_map(
        {{"id", text(format_machine_id(id))},
         {"name", text(s.name)},
         {"relay", text(s.relay.host.empty() ? std::string() : s.relay.to_text())},
         {"relay_key", text(s.relay.key)},
         {"number", text(format_machine_number(machine_number(id)))},
         {"has_code", make_bool(!s.code_hash.empty())},
         {"code_passing", make_bool(s.code_passing)},
         {"has_password", make_bool(!s.password_hash.empty())},
         {"view_only", make_bool(s.view_only)},
         {"ssh_port", make_int(s.ssh_port)},
         {"trusted", make_list(std::move(trusted))},
         {"machines", make_list(std::move(machines))},
         {"dir", text(s.folder)},
         {"os", text(hal::settings_os_name())}});
}

Value settings_of(const std::string& folder, const char* builtin, std::string& err) {
    Store s(folder);
    if (!s.load_for_builtin(builtin, err)) return make_nil();
    return settings_map(s);
}

bool valid_relay_key(const std::string& key) {
    return key.size() >= 16 && key.find_first_of("# \t\r\n") == std::string::npos;
}

bool valid_port_text(const std::string& t) {
    if (t.empty() || t.size() > 5) return false;
    int value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

// The changes of one remote_set, in their fixed order; false with err at
// the first that fails, and then nothing is saved.
bool apply_changes(Store& s, const Value& changes, std::string& err) {
    const MapObj& map = *changes.map_obj();
    auto has = [&](const char* key) { return map.find(key) != nullptr; };
    auto get = [&](const char* key) { return option_text(changes, key, ""); };
    const RelayAt loaded = s.relay;

    if (has("name")) s.name = first_bytes(get("name"), kMaxNameBytes);
    if (has("relay")) {
        const std::string t = get("relay");
        if (t.empty()) {
            s.relay = RelayAt{};
        } else {
            RelayAt scratch = s.relay;
            if (!parse_relay_address(t, scratch)) {
                err = "remote_set(): \"" + t +
                      "\" is not a relay's address (host, host:port or https://host/path)";
                return false;
            }
            s.relay = std::move(scratch);
        }
    }
    if (has("relay_key")) {
        const std::string t = get("relay_key");
        if (!valid_relay_key(t)) {
            err = "remote_set(): a relay key is at least 16 characters, with no # or spaces";
            return false;
        }
        s.relay.key = t;
    }
    if (!loaded.host.empty() && !s.relay.host.empty() &&
        (loaded.to_text() != s.relay.to_text() || loaded.key != s.relay.key)) {
        const std::string old_text = loaded.to_text();
        for (auto& m : s.machines)
            if (m.relay.to_text() == old_text && m.relay.key == loaded.key) m.relay = s.relay;
    }
    // A secret longer than any typed one may be can never be matched:
    // refused here rather than stored as a lock-out.
    if (has("code")) {
        const std::string t = get("code");
        if (!t.empty() && t.size() < 8) {
            err = "remote_set(): an access code is at least 8 characters";
            return false;
        }
        if (t.size() > kMaxSecretBytes) {
            err = "remote_set(): an access code is at most 256 characters";
            return false;
        }
        make_secret_hash(s, t, option_flag(changes, "passing", false));
    }
    if (has("password")) {
        const std::string t = get("password");
        if (!t.empty() && t.size() < 8) {
            err = "remote_set(): a password is at least 8 characters";
            return false;
        }
        if (t.size() > kMaxSecretBytes) {
            err = "remote_set(): a password is at most 256 characters";
            return false;
        }
        s.set_secret(t);
    }
    if (has("view_only")) s.view_only = option_flag(changes, "view_only", false);
    if (has("ssh_port")) {
        const std::string t = get("ssh_port");
        if (!valid_port_text(t)) {
            err = "remote_set(): ssh_port is a port's number, or 0 for none";
            return false;
        }
        s.ssh_port = std::stoi(t);
    }
    if (has("trust")) {
        const std::string id = parse_machine_id(get("trust"));
        if (id.empty()) {
            err = "remote_set(): trust wants a machine's whole id";
            return false;
        }
        std::erase_if(s.trusted, [&](const Store::Trusted& t) { return t.id == id; });
        s.trusted.push_back({id, first_bytes(get("trust_name"), kMaxNameBytes)});
    }
    if (has("untrust")) {
        const std::string id = parse_machine_id(get("untrust"));
        std::erase_if(s.trusted,
                      [&](const Store::Trusted& t) { return !id.empty() && t.id == id; });
    }
    if (has("rename")) {
        const std::string typed = get("rename");
        const std::string id = parse_machine_id(typed);
        const std::string to = first_bytes(trim_blanks(get("to")), kMaxNameBytes);
        auto it = std::find_if(s.machines.begin(), s.machines.end(),
                               [&](const Store::Machine& m) { return !id.empty() && m.id == id; });
        if (it == s.machines.end()) {
            err = "remote_set(): no saved computer " + typed;
            return false;
        }
        it->named = !to.empty();
        if (!to.empty()) it->name = to;
    }
    if (has("forget")) {
        const std::string id = parse_machine_id(get("forget"));
        std::erase_if(s.machines,
                      [&](const Store::Machine& m) { return !id.empty() && m.id == id; });
    }
    return true;
}

}  // namespace

Value bi_settings(Vm&, std::vector<Value>& args, std::string& err) {
    const std::string folder =
        !args.empty() && args[0].tag == ValueTag::String ? args[0].as_string() : std::string();
    return settings_of(folder, "remote_settings", err);
}

Value bi_set(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty() || args[0].tag != ValueTag::Map || !args[0].map_obj()) {
        err = "remote_set() wants a map";
        return make_nil();
    }
    Store s(option_text(args[0], "dir", ""));
    if (!s.load_to_change_for_builtin("remote_set", err)) return make_nil();
    if (!apply_changes(s, args[0], err)) return make_nil();
    if (!s.save_for_builtin("remote_set", err)) return make_nil();
    return settings_of(s.folder, "remote_set", err);
}

Value bi_new_code(Vm&, std::vector<Value>&, std::string&) {
    return make_string(new_access_code());
}

Value bi_invitation(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 0, "remote_invitation", err)) return make_nil();
    const std::string folder =
        args.size() > 1 && args[1].tag == ValueTag::String ? args[1].as_string() : std::string();
    Store s(folder);
    if (!s.load_for_builtin("remote_invitation", err)) return make_nil();
    if (s.relay.host.empty()) {
        err = "remote_invitation(): no relay is set";
        return make_nil();
    }
    return make_string(make_invitation(s, args[0].as_string()));
}

Value bi_read_invitation(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 0, "remote_read_invitation", err)) return make_nil();
    Store::Machine m;
    std::string code;
    if (!read_invitation(args[0].as_string(), m, code)) return make_nil();
    return make_result_map({{"id", make_string(format_machine_id(m.id))},
                            {"name", make_string(m.name)},
                            {"code", make_string(code)},
                            {"relay", make_string(m.relay.to_text())}});
}

Value bi_system_dir(Vm&, std::vector<Value>&, std::string&) {
    return make_string(system_folder());
}

}  // namespace ovex::vistarune
