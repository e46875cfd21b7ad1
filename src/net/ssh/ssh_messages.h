// The message numbers of the transport, sign-in and channel protocols: the
// first byte of every packet payload. One table, so the steps that read and
// write packets cannot disagree on a number.
#pragma once

#include <cstdint>

namespace ovex::net {

// Transport.
inline constexpr std::uint8_t kDisconnect = 1, kIgnore = 2, kUnimplemented = 3, kDebug = 4, kServiceRequest = 5,
                              kServiceAccept = 6, kExtInfo = 7, kKexinit = 20, kNewkeys = 21;
// Key exchange by elliptic-curve Diffie-Hellman.
inline constexpr std::uint8_t kEcdhInit = 30, kEcdhReply = 31;
// Sign-in.
inline constexpr std::uint8_t kUserauthRequest = 50, kUserauthFailure = 51, kUserauthSuccess = 52,
                              kUserauthBanner = 53, kUserauthPkOk = 60;
// Connection: global requests and channels.
inline constexpr std::uint8_t kGlobalRequest = 80, kRequestFailure = 82, kChannelOpen = 90,
                              kChannelOpenConfirmation = 91, kChannelOpenFailure = 92, kWindowAdjust = 93,
                              kChannelData = 94, kChannelExtendedData = 95, kChannelEof = 96, kChannelClose = 97,
                              kChannelRequest = 98, kChannelSuccess = 99, kChannelFailure = 100;

}  // namespace ovex::net
