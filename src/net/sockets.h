// Script sockets: the tcp_*/udp_* family over raw handles, the smaller
// listen/accept/read/write stream family, and the generic close that
// releases a handle of any kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/value/value.h"
#include "hal/connection.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net {

using userland::velth::Value;
using userland::velth::Vm;

// tcp_socket, tcp_listener, udp_socket and their builtins.
void register_socket_builtins(Vm& vm);
// listen, accept, peer, port, read, read_until, write and close.
void register_stream_builtins(Vm& vm);

// Moves the connection out of a "tcp_socket" handle, which counts as closed
// from then on. Null with the error filled when the value is no such handle
// or the socket is already closed; the messages carry `builtin`'s name.
std::unique_ptr<hal::Connection> take_tcp_connection(const Value& v, const char* builtin, std::string& err);

// A handle value of the given kind over a shared native record.
Value make_handle_value(const char* kind, std::shared_ptr<void> payload);
// A "tcp_socket" handle owning the connection (tests and other families).
Value make_tcp_socket_value(std::unique_ptr<hal::Connection> conn);

// An int argument as the network builtins read time-outs and sizes: int as
// it is, real truncated, decimal by its integer part; any other kind gives
// `fallback`.
std::int64_t int_arg_or(const Value& v, std::int64_t fallback);
// A millisecond time-out clamped into what the platform layer takes.
int clamp_timeout(std::int64_t ms);

}  // namespace ovex::net
