// listen/accept/read/write: a listener or connection handle holds the
// platform object itself, and a handle whose object was released is closed.
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "net/sockets.h"
#include "sys/status_board.h"

namespace ovex::net {

using namespace userland::velth;

namespace {

// Upper bound for one read(), which allocates its whole buffer before the first byte arrives.
constexpr std::int64_t kMaxRead = 16777216;

// Sets the error text and gives nil, so a builtin can fail in one return. A nil returned with err
// untouched means no result, such as a time-out, and not a misuse.
Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

// Counts and time-outs: a number by its integer part, a missing argument the
// default, any other kind 0.
std::int64_t count_at(const std::vector<Value>& args, std::size_t i, std::int64_t fallback) {
    if (i >= args.size()) return fallback;
    return int_arg_or(args[i], 0);
}

// The payload carries no type of its own, so the kind name must be compared before the cast. The
// returned share keeps the object alive for the whole call, even if the handle is closed
// meanwhile.
template <class T>
std::shared_ptr<T> stream_handle_arg(const Value& v, const char* kind, const char* builtin, std::string& err) {
    ExternObj* ext = v.extern_obj();
    if (!ext || ext->kind_name != kind) {
        err = std::string(builtin) + "() wants a " + kind + ", got a " + (ext ? ext->kind_name : type_name(v.tag));
        return nullptr;
    }
    auto held = std::static_pointer_cast<T>(ext->payload);
    if (!held) err = std::string(builtin) + "() was given a closed " + kind;
    return held;
}

Value bi_listen(Vm&, std::vector<Value>& args, std::string& err) {
    if (!args[0].is_number()) return fail(err, "listen() wants a port number");
    const std::int64_t port = args[0].to_int();
    // The range is checked on the wide integer, because the cast below would turn 65537 into port
    // 1.
    if (port < 1 || port > 65535) return fail(err, "listen(): port " + std::to_string(port) + " is out of range");
    // Loopback unless told otherwise with nil or false.
    const bool everywhere = args.size() > 1 && !truthy(args[1]);
    auto l = hal::tcp_listen(static_cast<std::uint16_t>(port), !everywhere);
    if (!l.ok) return fail(err, "listen(" + std::to_string(port) + "): " + l.error.message);
    std::shared_ptr<hal::Listener> listener = std::move(l.value());
    // bi_close takes this entry off the board again, by the same port number.
    hal::StatusBoard::add_port(listener->port(), "listen");
    return make_handle_value("listener", std::move(listener));
}

Value bi_accept(Vm&, std::vector<Value>& args, std::string& err) {
    auto l = stream_handle_arg<hal::Listener>(args[0], "listener", "accept", err);
    if (!l) return make_nil();
    auto c = l->accept(clamp_timeout(count_at(args, 1, 1000)));
    // A failed or timed-out accept gives nil without an error text, so a script can simply call
    // accept() again.
    if (!c.ok) return make_nil();
    std::shared_ptr<hal::Connection> conn = std::move(c.value());
    return make_handle_value("connection", std::move(conn));
}

Value bi_peer(Vm&, std::vector<Value>& args, std::string& err) {
    auto c = stream_handle_arg<hal::Connection>(args[0], "connection", "peer", err);
    if (!c) return make_nil();
    return make_string(c->description());
}

Value bi_port(Vm&, std::vector<Value>& args, std::string& err) {
    auto l = stream_handle_arg<hal::Listener>(args[0], "listener", "port", err);
    if (!l) return make_nil();
    return make_int(l->port());
}

Value bi_read(Vm&, std::vector<Value>& args, std::string& err) {
    auto c = stream_handle_arg<hal::Connection>(args[0], "connection", "read", err);
    if (!c) return make_nil();
    const std::int64_t count = count_at(args, 1, 0);
    // Checked before the cast to size_t, where a negative count would become a huge one.
    if (count < 0 || count > kMaxRead) return fail(err, "read(): " + std::to_string(count) + " bytes is out of range");
    // Nothing is read for a zero count, and a count that is not a number ends here too, as
    // count_at makes it 0.
    if (count == 0) return make_string("");
    const int timeout = clamp_timeout(count_at(args, 2, 15000));
    std::string buf(static_cast<std::size_t>(count), '\0');
    // All or nothing: when the full count does not arrive the result is nil, not the part that
    // did.
    if (!c->read_exact(hal::MutableByteSpan(buf.data(), buf.size()), timeout)) return make_nil();
    return make_string(std::move(buf));
}

Value bi_read_until(Vm&, std::vector<Value>& args, std::string& err) {
    auto c = stream_handle_arg<hal::Connection>(args[0], "connection", "read_until", err);
    if (!c) return make_nil();
    // An empty marker is refused because it would match after the very first byte.
    if (args[1].tag != ValueTag::String || args[1].as_string().empty())
        return fail(err, "read_until() wants a marker string");
    const std::string& marker = args[1].as_string();
    const std::int64_t max = count_at(args, 2, 65536);
    // A negative limit would let the peer grow the text without end.
    if (max < 0) return fail(err, "read_until(): " + std::to_string(max) + " bytes is out of range");
    if (max == 0) return fail(err, "read_until(): 0 bytes without the marker");
    // This limit applies to each one-byte read below, not to the call as a whole.
    const int timeout = clamp_timeout(count_at(args, 3, 15000));
    std::string got;
    // One byte per read, so nothing past the marker leaves the connection.
    for (;;) {
        std::uint8_t byte = 0;
        if (!c->read_exact(hal::MutableByteSpan(&byte, 1), timeout))
            return got.empty() ? make_nil() : make_string(std::move(got));
        got.push_back(static_cast<char>(byte));
        // Only the tail is compared, and the size test first keeps the subtraction from wrapping.
        // The marker stays in the returned text. When reading stops early, the text so far is
        // returned without it, so a caller has to look at the ending.
        if (got.size() >= marker.size() && got.compare(got.size() - marker.size(), marker.size(), marker) == 0)
            return make_string(std::move(got));
        // Tested after the marker, so a marker that ends exactly at the limit still counts: with a
        // limit of 4 and the marker "cd", "abcd" is returned.
        if (static_cast<std::int64_t>(got.size()) >= max)
            return fail(err, "read_until(): " + std::to_string(max) + " bytes without the marker");
    }
}

Value bi_write(Vm&, std::vector<Value>& args, std::string& err) {
    auto c = stream_handle_arg<hal::Connection>(args[0], "connection", "write", err);
    if (!c) return make_nil();
    if (args[1].tag != ValueTag::String) return fail(err, "write() wants a string");
    return make_bool(c->write_all(hal::ByteSpan(args[1].as_string())));
}

Value bi_close(Vm&, std::vector<Value>& args, std::string& err) {
    ExternObj* ext = args[0].extern_obj();
    if (!ext) return fail(err, "close() wants a handle");
    // Closing a handle a second time is no error; it answers false.
    if (!ext->payload) return make_bool(false);
    // Held for the call: the release below may drop the last other share.
    std::shared_ptr<void> held = ext->payload;
    // The payload is a void pointer, so the kind name decides which type it is cast to. A handle
    // of another kind just has its payload released.
    if (ext->kind_name == "listener") {
        auto* l = static_cast<hal::Listener*>(held.get());
        hal::StatusBoard::remove_port(l->port());
        l->close();
    } else if (ext->kind_name == "connection") {
        static_cast<hal::Connection*>(held.get())->close();
    }
    // An empty payload is what marks the handle as closed: stream_handle_arg refuses it from here
    // on.
    ext->payload.reset();
    return make_bool(true);
}

// Each row gives the script name, the least and the most arguments, and the function. The
// functions index args[0], and args[1] where the least is 2, without a size check, so lowering a
// minimum means adding one.
constexpr BuiltinRow kStreamRows[] = {
    {"listen", 1, 2, bi_listen},
    {"accept", 1, 2, bi_accept},
    {"peer", 1, 1, bi_peer},
    {"port", 1, 1, bi_port},
    {"read", 2, 3, bi_read},
    {"read_until", 2, 4, bi_read_until},
    {"write", 2, 2, bi_write},
    {"close", 1, 1, bi_close},
};

}  // namespace

VELTH_STARTUP_CODE void register_stream_builtins(Vm& vm) { register_rows(vm, kStreamRows); }

}  // namespace ovex::net
