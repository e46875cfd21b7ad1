// Texts the network clients share in their messages and requests.
#pragma once

#include <string>

namespace ovex::net {

// The url as messages show it: user information, with its "@", left out.
std::string url_without_user(const std::string& url);

}  // namespace ovex::net
