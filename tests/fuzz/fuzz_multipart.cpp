// The multipart parser over arbitrary bodies: the first byte picks a
// boundary length, the rest is the body (the boundary taken from its start
// so that parts are found often).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t n = std::min<std::size_t>(data[0] % 16 + 1, body.size() > 2 ? body.size() - 2 : 0);
    const std::string boundary = body.size() > 2 && body.compare(0, 2, "--") == 0 ? body.substr(2, n) : "b";
    auto form = ovex::net::parse_multipart(body, boundary);
    if (!form.error.empty() && (form.fields->size() != 0 || form.files->size() != 0)) std::abort();
    (void)ovex::net::multipart_boundary(body);
    (void)ovex::net::sanitize_upload_name(body);
    return 0;
}
