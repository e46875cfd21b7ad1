#include "net/sockets.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "hal/udp.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

constexpr std::int64_t kMaxReceive = 1048576;

struct TcpHandle {
    std::unique_ptr<hal::Connection> conn;
};
struct TcpListenHandle {
    std::unique_ptr<hal::Listener> listener;
};
struct UdpHandle {
    std::unique_ptr<hal::UdpSocket> socket;
    bool closed = false;
};

Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

std::string pre(const char* builtin) { return std::string(builtin) + "(): "; }

// The handle's record when the value is a handle of `kind`; `found` tells a
// handle of the right kind whose record was released (closed) from any
// other value, which fills the error.
template <class T>
std::shared_ptr<T> socket_handle_arg(const Value& v, const char* kind, const char* builtin, bool& found,
                                     std::string& err) {
    found = false;
    ExternObj* ext = v.extern_obj();
    if (!ext || ext->kind_name != kind) {
        err = std::string(builtin) + "() wants a " + kind + ", got a " + (ext ? ext->kind_name : type_name(v.tag));
        return nullptr;
    }
    found = true;
    return std::static_pointer_cast<T>(ext->payload);
}

// Port rules: an int in [lo, 65535].
bool want_port_arg(const Value& v, std::int64_t lo, const char* builtin, std::uint16_t& port, std::string& err) {
    if (v.tag != ValueTag::Int) {
        err = std::string(builtin) + "() wants a port number, got a " + type_name(v.tag);
        return false;
    }
    const std::int64_t n = v.as_int();
    if (n < lo || n > 65535) {
        err = pre(builtin) + "port " + std::to_string(n) + " is out of range";
        return false;
    }
    port = static_cast<std::uint16_t>(n);
    return true;
}

const Value* arg(const std::vector<Value>& args, std::size_t i) { return i < args.size() ? &args[i] : nullptr; }

std::int64_t int_at(const std::vector<Value>& args, std::size_t i, std::int64_t fallback) {
    const Value* v = arg(args, i);
    return v ? int_arg_or(*v, fallback) : fallback;
}

// A string, a bytes value or anything's text: what send builtins put on the wire.
std::string wire_bytes(const Value& v) {
    if (v.tag == ValueTag::String) return v.as_string();
    if (BytesObj* b = v.bytes_obj()) return std::string(b->data.begin(), b->data.end());
    return v.to_text();
}

// ---- UDP ----

std::shared_ptr<UdpHandle> udp_arg(const Value& v, const char* builtin, std::string& err) {
    bool found = false;
    auto h = socket_handle_arg<UdpHandle>(v, "udp_socket", builtin, found, err);
    if (found && (!h || h->closed)) {
        err = pre(builtin) + "the socket is closed";
        return nullptr;
    }
    return h;
}

Value bi_udp_socket(Vm&, std::vector<Value>&, std::string&) {
    return make_handle_value("udp_socket", std::make_shared<UdpHandle>());
}

Value bi_udp_bind(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = udp_arg(args[0], "udp_bind", err);
    if (!h) return make_nil();
    if (h->socket) return fail(err, "udp_bind(): already bound to port " + std::to_string(h->socket->port()));
    std::string host;
    std::uint16_t port = 0;
    if (args.size() == 3) {
        if (!want_string_arg(args[1], err, "udp_bind")) return make_nil();
        host = args[1].as_string();
        if (!want_port_arg(args[2], 0, "udp_bind", port, err)) return make_nil();
    } else if (!want_port_arg(args[1], 0, "udp_bind", port, err)) {
        return make_nil();
    }
    auto opened = hal::udp_open(host, port);
    if (!opened.ok) return fail(err, "udp_bind(): " + opened.error.message);
    h->socket = std::move(opened.value());
    return make_bool(true);
}

Value bi_udp_send(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = udp_arg(args[0], "udp_send", err);
    if (!h) return make_nil();
    if (!want_string_arg(args[1], err, "udp_send")) return make_nil();
    std::uint16_t port = 0;
    if (!want_port_arg(args[2], 1, "udp_send", port, err)) return make_nil();
    if (!h->socket) {
        auto opened = hal::udp_open("", 0);
        if (!opened.ok) return fail(err, "udp_send(): " + opened.error.message);
        h->socket = std::move(opened.value());
    }
    const std::string data = wire_bytes(args[3]);
    std::string why;
    if (!h->socket->send_to(args[1].as_string(), port, hal::ByteSpan(data), why)) return fail(err, "udp_send(): " + why);
    return make_int(static_cast<std::int64_t>(data.size()));
}

std::shared_ptr<UdpHandle> bound_udp_arg(const Value& v, const char* builtin, std::string& err) {
    auto h = udp_arg(v, builtin, err);
    if (h && !h->socket) {
        err = pre(builtin) + "bind the socket first (udp_bind)";
        return nullptr;
    }
    return h;
}

Value bi_udp_recv(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = bound_udp_arg(args[0], "udp_recv", err);
    if (!h) return make_nil();
    std::int64_t max = int_at(args, 1, 65535);
    if (max < 1 || max > kMaxReceive) max = 65535;
    const int timeout = clamp_timeout(int_at(args, 2, 1000));
    // A datagram longer than max gives its first max bytes, as
    // udp_recv_into does; the rest of it is dropped.
    auto got = h->socket->receive(static_cast<std::size_t>(max), timeout, true);
    if (!got.ok) {
        if (got.error.kind == error_kind::busy) return make_nil();
        return fail(err, "udp_recv(): " + got.error.message);
    }
    hal::Datagram& d = got.value();
    auto map = new_map();
    const auto size = static_cast<std::int64_t>(d.data.size());
    map->set("data", make_string(std::move(d.data)));
    map->set("host", make_string(std::move(d.from)));
    map->set("port", make_int(d.from_port));
    map->set("size", make_int(size));
    return make_map_value(std::move(map));
}

Value bi_udp_recv_into(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = bound_udp_arg(args[0], "udp_recv_into", err);
    if (!h) return make_nil();
    BytesObj* buffer = args[1].bytes_obj();
    if (!buffer) return fail(err, "udp_recv_into(): the buffer is bytes (bytes(n))");
    if (buffer->data.empty()) return fail(err, "udp_recv_into(): the buffer is empty");
    const int timeout = clamp_timeout(int_at(args, 2, 0));
    const int size = static_cast<int>(std::min<std::size_t>(buffer->data.size(), INT_MAX));
    std::string why;
    const int n = h->socket->receive_into(buffer->data.data(), size, timeout, why);
    if (n == -1) return make_nil();
    if (n < 0) return fail(err, "udp_recv_into(): " + why);
    return make_int(n);
}

Value bi_udp_port(Vm&, std::vector<Value>& args, std::string& err) {
    bool found = false;
    auto h = socket_handle_arg<UdpHandle>(args[0], "udp_socket", "udp_port", found, err);
    if (!found) return make_nil();
    if (!h || h->closed || !h->socket) return make_nil();
    return make_int(h->socket->port());
}

Value bi_udp_close(Vm&, std::vector<Value>& args, std::string& err) {
    bool found = false;
    auto h = socket_handle_arg<UdpHandle>(args[0], "udp_socket", "udp_close", found, err);
    if (!found) return make_nil();
    if (h) {
        if (h->socket) h->socket->close();
        h->socket.reset();
        h->closed = true;
    }
    return make_bool(true);
}

// ---- TCP ----

// The open connection of a "tcp_socket" argument; null with the error when
// the value is no such handle or the socket is closed.
std::shared_ptr<TcpHandle> tcp_arg(const Value& v, const char* builtin, std::string& err) {
    bool found = false;
    auto h = socket_handle_arg<TcpHandle>(v, "tcp_socket", builtin, found, err);
    if (found && (!h || !h->conn)) {
        err = pre(builtin) + "the socket is closed";
        return nullptr;
    }
    return h;
}

std::shared_ptr<TcpListenHandle> listener_arg(const Value& v, const char* builtin, std::string& err) {
    bool found = false;
    auto h = socket_handle_arg<TcpListenHandle>(v, "tcp_listener", builtin, found, err);
    if (found && (!h || !h->listener)) {
        err = pre(builtin) + "the listener is closed";
        return nullptr;
    }
    return h;
}

Value bi_tcp_connect(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "tcp_connect")) return make_nil();
    std::uint16_t port = 0;
    if (!want_port_arg(args[1], 1, "tcp_connect", port, err)) return make_nil();
    const int timeout = clamp_timeout(int_at(args, 2, 5000));
    const std::string& host = args[0].as_string();
    auto c = hal::tcp_connect(host, port, timeout);
    if (!c.ok) return fail(err, "tcp_connect(" + host + ":" + std::to_string(port) + "): " + c.error.message);
    return make_tcp_socket_value(std::move(c.value()));
}

Value bi_tcp_send(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = tcp_arg(args[0], "tcp_send", err);
    if (!h) return make_nil();
    const std::string data = wire_bytes(args[1]);
    if (!h->conn->write_all(hal::ByteSpan(data))) return fail(err, "tcp_send(): the connection failed");
    return make_int(static_cast<std::int64_t>(data.size()));
}

Value bi_tcp_recv(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = tcp_arg(args[0], "tcp_recv", err);
    if (!h) return make_nil();
    std::int64_t max = 65536;
    if (const Value* m = arg(args, 1); m && m->is_number()) max = m->to_int();
    if (max <= 0) return make_string("");
    max = std::min(max, kMaxReceive);
    const int timeout = clamp_timeout(int_at(args, 2, 5000));
    std::string buf(static_cast<std::size_t>(max), '\0');
    const int n = h->conn->read_some(hal::MutableByteSpan(buf.data(), buf.size()), timeout);
    if (n < 0) return fail(err, "tcp_recv(): the connection failed");
    if (n == 0) return h->conn->is_open() ? make_nil() : make_string("");
    buf.resize(static_cast<std::size_t>(n));
    return make_string(std::move(buf));
}

Value bi_tcp_close(Vm&, std::vector<Value>& args, std::string& err) {
    ExternObj* ext = args[0].extern_obj();
    if (ext && ext->kind_name == "tcp_listener") {
        if (auto h = std::static_pointer_cast<TcpListenHandle>(ext->payload); h && h->listener) {
            h->listener->close();
            h->listener.reset();
        }
        return make_bool(true);
    }
    bool found = false;
    auto h = socket_handle_arg<TcpHandle>(args[0], "tcp_socket", "tcp_close", found, err);
    if (!found) return make_nil();
    if (h && h->conn) {
        h->conn->close();
        h->conn.reset();
    }
    return make_bool(true);
}

Value bi_tcp_listen(Vm&, std::vector<Value>& args, std::string& err) {
    std::uint16_t port = 0;
    if (!want_port_arg(args[0], 0, "tcp_listen", port, err)) return make_nil();
    bool loopback = true;
    if (args.size() > 1) {
        if (!want_string_arg(args[1], err, "tcp_listen")) return make_nil();
        const std::string& where = args[1].as_string();
        if (where == "all") loopback = false;
        else if (where != "local")
            return fail(err, "tcp_listen(): where is \"local\" or \"all\", not \"" + where + "\"");
    }
    auto l = hal::tcp_listen(port, loopback);
    if (!l.ok) return fail(err, "tcp_listen(" + std::to_string(port) + "): " + l.error.message);
    auto h = std::make_shared<TcpListenHandle>();
    h->listener = std::move(l.value());
    return make_handle_value("tcp_listener", std::move(h));
}

Value bi_tcp_accept(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = listener_arg(args[0], "tcp_accept", err);
    if (!h) return make_nil();
    const int timeout = clamp_timeout(int_at(args, 1, 5000));
    auto c = h->listener->accept(timeout);
    if (!c.ok) {
        if (c.error.kind == error_kind::busy) return make_nil();
        return fail(err, "tcp_accept(): " + c.error.message);
    }
    return make_tcp_socket_value(std::move(c.value()));
}

Value bi_tcp_port(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = listener_arg(args[0], "tcp_port", err);
    if (!h) return make_nil();
    return make_int(h->listener->port());
}

Value bi_tcp_peer(Vm&, std::vector<Value>& args, std::string& err) {
    auto h = tcp_arg(args[0], "tcp_peer", err);
    if (!h) return make_nil();
    return make_string(h->conn->description());
}

constexpr BuiltinRow kSocketRows[] = {
    {"udp_socket", 0, 0, bi_udp_socket},
    {"udp_bind", 2, 3, bi_udp_bind},
    {"udp_send", 4, 4, bi_udp_send},
    {"udp_send_to", 4, 4, bi_udp_send},
    {"udp_recv", 1, 3, bi_udp_recv},
    {"udp_recv_from", 1, 3, bi_udp_recv},
    {"udp_recv_into", 2, 3, bi_udp_recv_into},
    {"udp_port", 1, 1, bi_udp_port},
    {"udp_close", 1, 1, bi_udp_close},
    {"tcp_connect", 2, 3, bi_tcp_connect},
    {"net_connect", 2, 3, bi_tcp_connect},
    {"tcp_send", 2, 2, bi_tcp_send},
    {"tcp_recv", 1, 3, bi_tcp_recv},
    {"tcp_close", 1, 1, bi_tcp_close},
    {"tcp_listen", 1, 2, bi_tcp_listen},
    {"tcp_accept", 1, 2, bi_tcp_accept},
    {"tcp_port", 1, 1, bi_tcp_port},
    {"tcp_peer", 1, 1, bi_tcp_peer},
};

}  // namespace

std::int64_t int_arg_or(const Value& v, std::int64_t fallback) {
    return v.is_number() ? v.to_int() : fallback;
}

int clamp_timeout(std::int64_t ms) { return static_cast<int>(std::clamp<std::int64_t>(ms, INT_MIN, INT_MAX)); }

Value make_handle_value(const char* kind, std::shared_ptr<void> payload) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kind, std::move(payload)));
}

Value make_tcp_socket_value(std::unique_ptr<hal::Connection> conn) {
    auto h = std::make_shared<TcpHandle>();
    h->conn = std::move(conn);
    return make_handle_value("tcp_socket", std::move(h));
}

std::unique_ptr<hal::Connection> take_tcp_connection(const Value& v, const char* builtin, std::string& err) {
    auto h = tcp_arg(v, builtin, err);
    if (!h) return nullptr;
    return std::move(h->conn);
}

VELTH_STARTUP_CODE void register_socket_builtins(Vm& vm) { register_rows(vm, kSocketRows); }

}  // namespace ovex::net
