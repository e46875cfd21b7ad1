// Finding a plain relay on this machine's own network: a keyed broadcast
// that only a relay holding the same key answers, and, when the router's
// public address is the relay's, a sweep of the gateway's /24. Results are
// cached per relay for 60 s.
#pragma once

#include <cstdint>
#include <string>

#include "vistarune/relay/relay_wire.h"

namespace ovex::vistarune {

// The relay with its host replaced by the local host found for it, if any.
// effort 0 for first attempts, 1 after a failed connection (more tries).
RelayAt nearby_relay(const RelayAt& relay, int effort);
// The cached answer, or what a search started now (and left running for
// later callers) finds within wait_ms: a relay on this network answers the
// broadcast at once, and a connection should not wait out a silent one.
RelayAt nearby_relay_soon(const RelayAt& relay, int wait_ms);
// Drops the cached answer so the next use searches again.
void forget_nearby_relay(const RelayAt& relay);

}  // namespace ovex::vistarune
