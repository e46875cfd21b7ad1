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

userland::velth::Value bi_mail_send(userland::velth::Vm& vm, std::vector<userland::velth::Value>& args, std::string& err);
// to, cc or bcc: one address or a list of them, each a plain address.
bool read_address_option(const userland::velth::MapObj& settings, const char* key, std::vector<std::string>& out,
                         std::string& err);
// The envelope: to, then cc, then bcc, repeats kept.
std::vector<std::string> all_recipients(const OutgoingMail& mail);

}  // namespace ovex::net
