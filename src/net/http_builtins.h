// The script interface of the HTTP client: http_get, http_post,
// http_request, http_cookie_jar and http_parse_multipart. The registrar
// also brings in the other network clients, so a machine that gets HTTP
// gets all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::net {

void register_http_builtins(userland::velth::Vm& vm);

// The url a Location value leads to from base (no dot segments removed).
std::string resolve_location(const std::string& base, const std::string& location);

// A deflate content coding: a zlib stream (its Adler-32 checked) or, when
// the body is not one, raw DEFLATE; at most limit bytes.
bool inflate_deflate_body(const std::string& body, std::uint64_t limit, std::vector<std::uint8_t>& out,
                          std::string& err);

}  // namespace ovex::net
