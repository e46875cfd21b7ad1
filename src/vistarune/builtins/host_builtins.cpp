// The builtins that share this machine, run a relay, ask a relay who is
// online and ask the home router for a port.
#include "vistarune/builtins/host_builtins.h"

#include "core/vm/vm.h"
#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/relay/member.h"
#include "vistarune/relay/natpmp.h"
#include "vistarune/relay/relay_server.h"

namespace ovex::vistarune {

using namespace userland::velth;

void HostHandle::push_note(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(text);
    while (notes.size() > kHostNotesKept) notes.pop_front();
}

std::vector<std::string> HostHandle::take_notes() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out(std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    notes.clear();
    return out;
}

void HostHandle::stop() {
    // The host first: once it is gone no note can arrive, then the folder
    // is free for the next host.
    host.reset();
    claim.reset();
}

static constexpr const char* kHostKind = "remote_host";
static constexpr const char* kRelayKind = "remote_relay";

static Value text_value(std::string s) { return make_string(std::move(s)); }

static Value text_list(const std::vector<std::string>& texts) {
    std::vector<Value> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(text_value(t));
    return make_list(std::move(out));
}

// ---- sharing ----

Value bi_host(Vm&, std::vector<Value>& args, std::string& err) {
    const std::string folder = !args.empty() && args[0].tag == ValueTag::String ? args[0].as_string() : "";
    Store store(folder);
    if (!store.load_for_builtin("remote_host", err)) return make_nil();
    if (store.relay.host.empty() || store.relay.key.empty()) {
        err = "remote_host(): no relay is set";
        return make_nil();
    }
    auto handle = std::make_shared<HostHandle>();
    std::string why;
    handle->claim = store.claim(why);
    if (!handle->claim) {
        err = "remote_host(): " + why;
        return make_nil();
    }
    // The host dies before the handle's queue (see HostHandle), so the raw
    // pointer never outlives what it points at.
    HostHandle* notes = handle.get();
    handle->host = std::make_unique<Host>(std::move(store), [notes](const std::string& t) { notes->push_note(t); });
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kHostKind, std::move(handle)));
}

Value bi_host_state(Vm&, std::vector<Value>& args, std::string& err) {
    auto* h = extern_handle_as<HostHandle>(args[0], kHostKind, "remote_host", "remote_host_state", err);
    if (!h) return make_nil();
    HostState s;
    s.viewer_controls = true;  // the values of a stopped host
    if (h->host) s = h->host->state();
    std::vector<std::string> notes = h->take_notes();
    return make_result_map({{"relay", make_bool(s.relay)},
                            {"trouble", text_value(s.trouble)},
                            {"screen", text_value(s.screen)},
                            {"viewers", text_list(s.viewers)},
                            {"notes", text_list(notes)},
                            {"viewer_controls", make_bool(s.viewer_controls)},
                            {"shared", make_bool(s.shared)},
                            {"shut_out", make_bool(s.shut_out)}});
}

Value bi_host_control(Vm&, std::vector<Value>& args, std::string& err) {
    auto* h = extern_handle_as<HostHandle>(args[0], kHostKind, "remote_host", "remote_host_control", err);
    if (!h) return make_nil();
    if (h->host) h->host->set_control(control_mode_arg(args[1]));
    return make_bool(true);
}

Value bi_stop(Vm&, std::vector<Value>& args, std::string& err) {
    ExternObj* e = args[0].tag == ValueTag::Handle ? args[0].extern_obj() : nullptr;
    if (e && e->payload && e->kind_name == kHostKind) {
        static_cast<HostHandle*>(e->payload.get())->stop();
        return make_bool(true);
    }
    if (e && e->payload && e->kind_name == kRelayKind) {
        static_cast<RelayServer*>(e->payload.get())->stop();
        return make_bool(true);
    }
    err = "remote_stop() wants a host or a relay";
    return make_nil();
}

// Nothing has to be granted on these systems: all is granted.
Value bi_permissions(Vm&, std::vector<Value>&, std::string&) {
    return make_result_map({{"asked", make_bool(false)}, {"screen", make_bool(true)}, {"control", make_bool(true)}});
}

Value bi_ask_permission(Vm&, std::vector<Value>& args, std::string& err) {
    const std::string which = args[0].to_text();
    if (which != "screen" && which != "control") {
        err = "remote_ask_permission() wants \"screen\" or \"control\"";
    }
    return make_nil();
}

// ---- relays ----

Value bi_relay(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 1, "remote_relay", err)) return make_nil();
    int64_t port = kRelayPort;
    if (args[0].is_number()) {
        port = int_arg_or(args, 0, 0);
        if (port < 1 || port > 65535) {
            err = "remote_relay(): that is not a port";
            return make_nil();
        }
    }
    const bool quiet = args.size() > 2 && truthy(args[2]);
    auto relay = std::make_shared<RelayServer>(args[1].as_string(), quiet);
    auto started = relay->start(uint16_t(port));
    if (started.kind != hal::error_kind::ok) {
        err = "remote_relay(): " + started.message;
        return make_nil();
    }
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kRelayKind, std::move(relay)));
}

Value bi_relay_state(Vm&, std::vector<Value>& args, std::string& err) {
    auto* r = extern_handle_as<RelayServer>(args[0], kRelayKind, "remote_relay", "remote_relay_state", err);
    if (!r) return make_nil();
    const RelayServer::Counts c = r->counts();
    return make_result_map({{"machines", make_int(int64_t(c.machines))},
                            {"sessions", make_int(int64_t(c.sessions))},
                            {"relayed", make_int(int64_t(c.relayed))}});
}

// What the relay is asked for one item: its id when it reads as one, else
// its digits (empty, matching nothing, when it is neither).
static std::string find_query(const Value& item) {
    const std::string typed = item.to_text();
    std::string id = parse_machine_id(typed);
    return id.empty() ? number_digits(typed) : id;
}

Value bi_find(Vm&, std::vector<Value>& args, std::string& err) {
    Store store;
    if (!store.load_for_builtin("remote_find", err)) return make_nil();
    const ListObj* list = args[0].tag == ValueTag::List ? args[0].list_obj() : nullptr;
    if (!list) {
        err = "remote_find() wants a list";
        return make_nil();
    }
    constexpr size_t kMostQueries = 100;
    std::vector<std::string> queries;
    for (size_t i = 0; i < list->items.size() && i < kMostQueries; ++i) queries.push_back(find_query(list->items[i]));
    auto answers = relay_lookup(store.relay, queries);
    if (!answers.ok) {
        err = "remote_find(): " + answers.error.message;
        return make_nil();
    }
    if (answers->size() != queries.size()) {
        err = "remote_find(): Relay needs updating";
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(queries.size());
    for (const auto& a : *answers) out.push_back(make_bool(!a.empty()));
    return make_list(std::move(out));
}

Value bi_open_port(Vm&, std::vector<Value>& args, std::string& err) {
    const uint16_t port = uint16_t(int_arg_or(args, 0, 0) & 0xFFFF);
    const uint32_t lifetime = args.size() > 1 && args[1].is_number() ? uint32_t(int_arg_or(args, 1, 3600)) : 3600;
    auto outside = open_port(port, lifetime);
    if (!outside.ok) {
        err = "remote_open_port(): " + outside.error.message;
        return make_nil();
    }
    return text_value(*outside);
}

}  // namespace ovex::vistarune
