// The script interface of the HTTP client: http_get, http_post,
// http_request, http_cookie_jar and http_parse_multipart. The registrar
// also brings in the other network clients, so a machine that gets HTTP
// gets all of them.
#pragma once

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net {

void register_http_builtins(userland::velth::Vm& vm);

}  // namespace ovex::net
