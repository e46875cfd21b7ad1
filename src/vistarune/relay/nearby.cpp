#include "vistarune/relay/nearby.h"

namespace ovex::vistarune {

RelayAt nearby_relay(const RelayAt& relay, int) { return relay; }
void forget_nearby_relay(const RelayAt&) {}

}  // namespace ovex::vistarune
