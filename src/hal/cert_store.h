// The system's own trusted certificates as PEM text, for the TLS trust
// bundle.
#pragma once

#include <string>

namespace ovex::hal {

// The current user's "ROOT" store, then its "CA" store, each certificate as
// a PEM block with CR LF line ends. Empty where the system keeps no such
// stores (POSIX systems ship bundle files instead) or when nothing converts.
std::string system_certificates_pem();

}  // namespace ovex::hal
