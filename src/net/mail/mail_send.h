// The mail_send builtin and the setting readers only it needs.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"
#include "net/mail/mail_compose.h"

namespace ovex::userland::velth {
class Vm;
}  // namespace ovex::userland::velth

namespace ovex::net {

// mail_send(settings): composes and sends one message; {ok, message_id,
// recipients}, or nil with the error. A server that refuses some recipients
// and takes the message for the rest still makes the call fail ("sent, but
// some recipients were refused: ..."), so a script that retries on any
// error sends the rest a second copy.
userland::velth::Value bi_mail_send(userland::velth::Vm& vm, std::vector<userland::velth::Value>& args, std::string& err);
// to, cc or bcc: one address or a list of them, each a plain address.
bool read_address_option(const userland::velth::MapObj& settings, const char* key, std::vector<std::string>& out,
                         std::string& err);
// The envelope: to, then cc, then bcc, repeats kept.
std::vector<std::string> all_recipients(const OutgoingMail& mail);

}  // namespace ovex::net
