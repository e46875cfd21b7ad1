#include "net/ssh/ssh_exec.h"

#include <map>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "net/ssh/route.h"
#include "net/ssh/ssh_files.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr int kRouteTimeoutMs = 20000;
constexpr std::int64_t kDefaultTimeoutMs = 60000;
constexpr std::int64_t kMaxTimeoutMs = 86400000;
constexpr std::uint64_t kDefaultMaxBytes = 536870912;

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + std::uint32_t(c - '0');
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = std::uint16_t(value);
    return true;
}

void drop(SshLink& link) { link.session.reset(); }

}  // namespace

std::shared_ptr<SshLink> link_for_destination(const std::string& destination) {
    // Made once and never destroyed: links live until the process ends, and
    // a session torn down during exit would reach for the platform host after
    // it is gone.
    static auto* table_lock = new std::mutex;
    static auto* table = new std::map<std::string, std::shared_ptr<SshLink>>;
    std::lock_guard<std::mutex> hold(*table_lock);
    auto& entry = (*table)[destination];
    if (!entry) entry = std::make_shared<SshLink>();
    return entry;
}

bool parse_destination(const std::string& destination, std::string& user, std::string& host, std::uint16_t& port,
                       std::string& error) {
    user.clear();
    host.clear();
    port = 0;
    std::string rest = destination;
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    if (rest.size() > 2 && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = destination + ": no closing ] in the address";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (after.empty()) return true;
        if (after[0] != ':') {
            error = destination + ": what follows ] must be :port";
            return false;
        }
        if (!parse_port(std::string_view(after).substr(1), port)) {
            error = destination + ": bad port";
            return false;
        }
        return true;
    }
    const auto colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
        host = rest.substr(0, colon);
        if (!parse_port(std::string_view(rest).substr(colon + 1), port)) {
            error = destination + ": bad port";
            return false;
        }
    } else {
        host = rest;
    }
    if (host.empty()) {
        error = destination + ": no host";
        return false;
    }
    return true;
}

bool connect_link(SshLink& link, const std::string& destination, std::string& error) {
    if (link.session && link.session->transport && link.session->established) return true;
    drop(link);
    std::string user, host;
    std::uint16_t port;
    if (!parse_destination(destination, user, host, port, error)) return false;
    link.notes.clear();
    auto route = ssh_route(hal::platform_host(), host, user, port, kRouteTimeoutMs,
                           [&link](const std::string& note) { link.notes.push_back(note); }, true);
    if (!route.ok) {
        error = route.error.message;
        return false;
    }
    auto session = std::make_unique<SshSession>(hal::platform_host(), "");
    if (auto e = session->connect(route->destination, route->options); e.kind) {
        error = e.message;
        for (const auto& note : link.notes) error += "\n" + note;
        return false;
    }
    link.host = route->destination.host;
    link.user = route->destination.user;
    link.port = route->destination.port;
    link.session = std::move(session);
    return true;
}

namespace {

// The one loop both runners share: with a sink the output is handed on as
// it arrives and never gathered, so a large file costs no more memory than
// the channel's window.
bool run_remote(const std::string& destination, const std::string& command, const std::optional<std::string>& input,
                std::int32_t timeout_ms, std::uint64_t max_bytes, const RemoteOutputSink* sink,
                RemoteCommandResult& result, std::string& error, std::shared_ptr<SshLink>* link_out) {
    std::shared_ptr<SshLink> shared = link_for_destination(destination);
    SshLink& link = *shared;
    std::lock_guard<std::mutex> hold(link.lock);
    if (link_out) *link_out = shared;
    const bool reused = link.session && link.session->transport && link.session->established;
    if (!connect_link(link, destination, error)) return false;
    auto fail = [&](const std::string& text) {
        error = text;
        drop(link);
        return false;
    };
    if (auto e = link.session->exec(command, {}, timeout_ms); e.kind) {
        // A kept session that looks alive but cannot run a command any more
        // (the server dropped an idle connection) is replaced once. A new one
        // is not: a server that just failed it would only take the caller's
        // time-out twice.
        if (!reused) return fail(e.message);
        drop(link);
        if (!connect_link(link, destination, error)) return false;
        if (auto again = link.session->exec(command, {}, timeout_ms); again.kind) return fail(again.message);
    }
    SshSession& s = *link.session;
    if (input && !input->empty()) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(input->data()), input->size());
        if (auto e = s.write(bytes, timeout_ms); e.kind) return fail("sending input: " + e.message);
    }
    if (auto e = s.send_eof(); e.kind) return fail(e.message);
    result.out.clear();
    std::uint64_t taken = 0;
    // Error output is bounded like standard output: a command must not be
    // able to fill this process's memory through either stream.
    auto past_limit = [&] { return taken > max_bytes || s.channel.error_output.size() > max_bytes; };
    // Keepalives and window adjusts end a wait but are not the command's:
    // only its output, error output and end count as progress, so a quiet
    // command under a chatty server still ends within timeout_ms.
    hal::PlatformHost& clock = hal::platform_host();
    const std::string quiet = "the remote command sent nothing for " + std::to_string(timeout_ms) + " ms";
    std::uint64_t progress = 0;
    std::uint64_t quiet_since = clock.monotonic_ns();
    auto quiet_deadline = [&] {
        const std::uint64_t now_progress = taken + s.channel.error_output.size() + (s.channel.remote_eof ? 1 : 0) +
                                           (s.channel.remote_closed ? 1 : 0);
        if (now_progress != progress) {
            progress = now_progress;
            quiet_since = clock.monotonic_ns();
        }
        return ssh_deadline_after(quiet_since, timeout_ms);
    };
    // The bound ends with the wait, before a failure drops the session.
    auto read_output = [&] {
        ScopedReadDeadline bound(s, quiet_deadline(), quiet);
        return s.read_output(timeout_ms);
    };
    auto pump = [&] {
        ScopedReadDeadline bound(s, quiet_deadline(), quiet);
        return s.pump(timeout_ms);
    };
    for (;;) {
        auto chunk = read_output();
        if (!chunk.ok) return fail(chunk.error.message);
        if (chunk->empty()) {
            if (past_limit()) return fail("the output passed max_bytes (" + std::to_string(max_bytes) + ")");
            if (s.channel.remote_eof || s.channel.remote_closed) break;
            continue;
        }
        if (taken + chunk->size() > max_bytes)
            return fail("the output passed max_bytes (" + std::to_string(max_bytes) + ")");
        taken += chunk->size();
        if (!sink) {
            result.out.append(chunk->begin(), chunk->end());
        } else if (std::string why; !(*sink)(std::span<const std::uint8_t>(chunk->data(), chunk->size()), why)) {
            // The rest of the output has nowhere to go; the link cannot be
            // reused with it still arriving.
            error = why;
            drop(link);
            result.exit_code = -1;
            return false;
        }
    }
    while (!s.channel.remote_closed) {
        if (auto e = pump(); e.kind) return fail(e.message);
        if (past_limit()) return fail("the output passed max_bytes (" + std::to_string(max_bytes) + ")");
    }
    if (past_limit()) return fail("the output passed max_bytes (" + std::to_string(max_bytes) + ")");
    result.exit_code = s.channel.exit_status;
    result.err.assign(s.channel.error_output.begin(), s.channel.error_output.end());
    if (auto e = s.close_channel(timeout_ms); e.kind) drop(link);
    return true;
}

}  // namespace

bool run_remote_command(const std::string& destination, const std::string& command,
                        const std::optional<std::string>& input, std::int32_t timeout_ms, std::uint64_t max_bytes,
                        RemoteCommandResult& result, std::string& error, std::shared_ptr<SshLink>* link_out) {
    return run_remote(destination, command, input, timeout_ms, max_bytes, nullptr, result, error, link_out);
}

bool run_remote_command_streamed(const std::string& destination, const std::string& command, std::int32_t timeout_ms,
                                 std::uint64_t max_bytes, const RemoteOutputSink& sink, RemoteCommandResult& result,
                                 std::string& error) {
    return run_remote(destination, command, std::nullopt, timeout_ms, max_bytes, &sink, result, error, nullptr);
}

namespace {

Value bi_ssh_exec(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ssh_exec") || !want_string_arg(args[1], err, "ssh_exec")) return make_nil();
    const std::string destination = args[0].as_string();
    std::optional<std::string> input;
    std::int64_t timeout_ms = kDefaultTimeoutMs;
    std::uint64_t max_bytes = kDefaultMaxBytes;
    if (args.size() > 2 && !args[2].is_nil()) {
        const Value& options = args[2];
        if (options.tag != ValueTag::Map || !options.map_obj()) {
            err = std::string("ssh_exec() wants its options as a map, got a ") + type_name(options.tag);
            return make_nil();
        }
        const MapObj& map = *options.map_obj();
        if (const Value* v = map.find("input")) {
            if (!want_string_arg(*v, err, "ssh_exec")) return make_nil();
            input = v->as_string();
        }
        if (const Value* v = map.find("timeout_ms")) {
            if (!want_number_arg(*v, err, "ssh_exec")) return make_nil();
            timeout_ms = v->to_int();
            if (timeout_ms <= 0) {
                err = "ssh_exec(): timeout_ms must be positive";
                return make_nil();
            }
            timeout_ms = std::min(timeout_ms, kMaxTimeoutMs);
        }
        if (const Value* v = map.find("max_bytes")) {
            if (!want_number_arg(*v, err, "ssh_exec")) return make_nil();
            const std::int64_t m = v->to_int();
            if (m <= 0) {
                err = "ssh_exec(): max_bytes must be positive";
                return make_nil();
            }
            max_bytes = std::uint64_t(m);
        }
    }
    RemoteCommandResult result;
    std::string error;
    std::shared_ptr<SshLink> link;
    {
        // The destination parser's texts already name the destination; every
        // other failure gets it in front, whatever the text begins with, so
        // the wording does not hang on how the destination was spelt.
        std::string user, host;
        std::uint16_t port = 0;
        if (!parse_destination(destination, user, host, port, error)) {
            err = error;
            return make_nil();
        }
    }
    if (!run_remote_command(destination, args[1].as_string(), input, std::int32_t(timeout_ms), max_bytes, result,
                            error, &link)) {
        err = destination + ": " + error;
        return make_nil();
    }
    auto map = new_map();
    map->set("code", make_int(result.exit_code));
    map->set("out", make_string(std::move(result.out)));
    map->set("err", make_string(std::move(result.err)));
    std::lock_guard<std::mutex> hold(link->lock);
    map->set("host", make_string(link->host));
    map->set("user", make_string(link->user));
    map->set("port", make_int(link->port));
    map->set("host_key", make_string(link->session ? link->session->host_key.fingerprint : std::string()));
    std::vector<Value> notes;
    for (const auto& note : link->notes) notes.push_back(make_string(note));
    map->set("notes", make_list(std::move(notes)));
    return make_map_value(std::move(map));
}

constexpr BuiltinRow kRows[] = {
    {"ssh_exec", 2, 3, bi_ssh_exec},
};

}  // namespace

void register_ssh_builtins(Vm& vm) {
    register_rows(vm, kRows);
    install_ssh_files();
}

}  // namespace ovex::net
