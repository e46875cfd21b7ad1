#include "hal/cert_store.h"

namespace ovex::hal {

// POSIX systems keep their roots in bundle files, which the trust store
// finds by itself.
std::string system_certificates_pem() { return {}; }

}  // namespace ovex::hal
