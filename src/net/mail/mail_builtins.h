// The script interface of mail: mail_send and mail_fetch, and the option readers and the
// step error reporter the mail builtins share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::userland::velth {
class Vm;
struct MapObj;
}  // namespace ovex::userland::velth

namespace ovex::net {

class MailConnection;

void register_mail_builtins(userland::velth::Vm& vm);

bool has_line_break(std::string_view text);
bool read_string_option(const userland::velth::MapObj& map, const std::string& key, std::string& out, std::string& err,
                        const char* builtin, bool no_line_breaks);
bool read_int_option(const userland::velth::MapObj& map, const std::string& key, std::int64_t fallback,
                     std::int64_t least, std::int64_t most, std::int64_t& out, std::string& err);

// Closes the connection and words a failed step with the server it was at.
struct MailStepReporter {
    MailConnection* connection;
    std::string* err;
    std::string host;
    std::uint16_t port;
    const char* builtin;

    void fail(const char* step, const Error& error) const;
};

}  // namespace ovex::net
