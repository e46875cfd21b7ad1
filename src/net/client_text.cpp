#include "net/client_text.h"

namespace ovex::net {

std::string url_without_user(const std::string& url) {
    const std::size_t sep = url.find("://");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 3;
    std::size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace ovex::net
