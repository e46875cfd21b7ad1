// Which CA bundle the TLS client trusts, the process-wide cache of its
// parsed roots, and the client's own certificate and key beside it.
//
// Files under the TLS home folder H: H/ssl/ca-certificates.crt (the bundle)
// and H/ssl/.from-windows (the marker saying this program wrote the bundle
// and may rewrite it). A bundle without the marker is the user's and is
// never touched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hal/cert_store.h"
#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/tls/certificate.h"
#include "net/tls/tls_state.h"

namespace ovex::net {

inline constexpr const char* kTrustMarkerText = "written from the Windows certificate store\n";

// Where the export takes the system's certificates from (tests give their own).
using SystemPemSource = std::string (*)();

// The bundle to use; never fails. Refreshes our own bundle from the system
// stores first (where the system has any). An empty home has no bundle of
// ours: the system's bundle, or empty when it ships none.
std::string trust_store_path(hal::PlatformHost& host, const std::string& home,
                             SystemPemSource source = hal::system_certificates_pem);

// Rewrites the bundle from the system stores unless it is younger than 24
// hours; true when it wrote the bundle.
bool export_windows_roots(hal::PlatformHost& host, const std::string& bundle_path,
                          SystemPemSource source = hal::system_certificates_pem);

using TrustRoots = std::shared_ptr<const std::vector<crypto::Certificate>>;

// The bundle's certificates; parsed again only when the file's bytes change.
// digest, when given, receives the SHA-256 of the bytes read (hex), which
// names what the bundle held at this read.
Result<TrustRoots> load_trust_roots(hal::PlatformHost& host, const std::string& bundle_path,
                                    std::string* digest = nullptr);

// Fills client_chain and client_key; the state is unchanged on failure.
Result<void> load_client_certificate(TlsState& state, const std::string& cert_path, const std::string& key_path);

// The handshake's step: when the client has no identity yet and both
// client.crt and client.key sit in the bundle's folder, load them. A failure
// is returned for the caller to pass over.
Result<void> load_client_identity_beside_bundle(TlsState& state);

}  // namespace ovex::net
