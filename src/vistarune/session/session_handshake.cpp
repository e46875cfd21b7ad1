// Datagram forms, the signed handshake, sealing and replay protection.
#include <cstring>

#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/hmac.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"
#include "vistarune/session/labels.h"
#include "vistarune/session/session_impl.h"

namespace ovex::vistarune {

namespace {

constexpr uint8_t kSession = 0xA1;
constexpr uint8_t kRelayWrapped = 0xA2;
constexpr uint8_t kHelloKind = 1, kAnswerKind = 2, kSealedKind = 3;

std::span<const uint8_t> label(const char* text, size_t size_with_nul) {
    return {reinterpret_cast<const uint8_t*>(text), size_with_nul - 1};
}
#define LABEL(x) label(labels::x, sizeof labels::x)

std::array<uint8_t, 12> nonce_for(uint64_t number) {
    std::array<uint8_t, 12> n{};
    for (int i = 0; i < 6; ++i) n[static_cast<size_t>(i)] = static_cast<uint8_t>(number >> (8 * i));
    return n;
}

std::vector<uint8_t> answer_message(const std::array<uint8_t, 32>& hash) {
    std::vector<uint8_t> m(sizeof labels::kAnswer - 1 + 32);
    std::memcpy(m.data(), labels::kAnswer, sizeof labels::kAnswer - 1);
    std::memcpy(m.data() + sizeof labels::kAnswer - 1, hash.data(), 32);
    return m;
}

}  // namespace

std::vector<uint8_t> Session::Impl::hello_datagram() const {
    std::vector<uint8_t> d(session_limits::kHello, 0);
    d[0] = kSession;
    std::memcpy(&d[1], setup.session_id.data(), 8);
    d[9] = kHelloKind;
    std::memcpy(&d[10], eph_public.data(), 32);
    return d;
}

void Session::Impl::derive_keys(bool as_viewer, const std::array<uint8_t, 32>& machine_identity) {
    std::vector<uint8_t> t(sizeof labels::kTranscript - 1);
    std::memcpy(t.data(), labels::kTranscript, t.size());
    t.insert(t.end(), setup.session_id.begin(), setup.session_id.end());
    const auto& viewer_eph = as_viewer ? eph_public : peer_eph;
    const auto& machine_eph = as_viewer ? peer_eph : eph_public;
    t.insert(t.end(), viewer_eph.begin(), viewer_eph.end());
    t.insert(t.end(), machine_eph.begin(), machine_eph.end());
    t.insert(t.end(), machine_identity.begin(), machine_identity.end());
    hs_hash = crypto::sha256(t);
    std::array<uint8_t, 32> shared;
    if (!crypto::x25519(shared, eph_secret, peer_eph)) {
        keys_ready = false;
        return;
    }
    const auto material = crypto::hmac_sha256(hs_hash, shared);
    const auto viewer_key = crypto::hmac_sha256(material, LABEL(kViewerKey));
    const auto machine_key = crypto::hmac_sha256(material, LABEL(kMachineKey));
    send_key = as_viewer ? viewer_key : machine_key;
    recv_key = as_viewer ? machine_key : viewer_key;
    keys_ready = true;
}

void Session::Impl::send_raw(const PathRef& path, std::span<const uint8_t> datagram) {
    if (!allowed_kind(path.kind)) return;
    if (path.kind == path_kind::direct) {
        direct_opened = true;
    } else if (!direct_opened) {
        // The peer takes anything heard from us as a sign that our router is
        // open to it: open it before anything goes through the relay.
        direct_opened = true;
        uint8_t opening[10] = {kSession};
        std::copy(setup.session_id.begin(), setup.session_id.end(), opening + 1);
        opening[9] = 4;
        for (const PathRef& p : list_paths())
            if (p.kind == path_kind::direct) send_raw(p, opening);
    }
    bytes_sent += datagram.size();
    DatagramSink* out = sink_ ? sink_ : this;
    if (path.kind == path_kind::relay_udp) {
        std::vector<uint8_t> w;
        w.reserve(datagram.size() + 10);
        w.push_back(kRelayWrapped);
        w.insert(w.end(), setup.session_id.begin(), setup.session_id.end());
        w.push_back(setup.viewer ? 1 : 0);
        w.insert(w.end(), datagram.begin(), datagram.end());
        out->send(path.kind, setup.relay_udp, w);
    } else if (path.kind == path_kind::direct && hop_limited(now())) {
        out->send_hop_limited(path.kind, path.address, datagram);
    } else {
        out->send(path.kind, path.address, datagram);
    }
}

uint64_t Session::Impl::send_packet(const PathRef& path, std::span<const uint8_t> plaintext) {
    const uint64_t number = next_number++;
    std::vector<uint8_t> d;
    d.reserve(16 + plaintext.size() + 16);
    d.push_back(kSession);
    d.insert(d.end(), setup.session_id.begin(), setup.session_id.end());
    d.push_back(kSealedKind);
    for (int i = 0; i < 6; ++i) d.push_back(static_cast<uint8_t>(number >> (8 * i)));
    const auto sealed = crypto::aead_seal(send_key, nonce_for(number), std::span<const uint8_t>(d.data(), 16), plaintext);
    d.insert(d.end(), sealed.begin(), sealed.end());
    send_raw(path, d);
    last_send = now();
    return number;
}

void Session::Impl::record_received(uint64_t number, uint64_t at) {
    if (ranges.empty() || number > ranges.front().first) highest_arrival = at;
    size_t i = 0;
    while (i < ranges.size() && ranges[i].second > number + 1) ++i;
    if (i < ranges.size() && ranges[i].second == number + 1) {
        ranges[i].second = number;
        if (i + 1 < ranges.size() && ranges[i + 1].first + 1 == number) {
            ranges[i].second = ranges[i + 1].second;
            ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i + 1));
        }
    } else if (i < ranges.size() && ranges[i].first + 1 == number) {
        ranges[i].first = number;
    } else {
        ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), {number, number});
    }
    if (ranges.size() > session_limits::kMaxRanges) {
        forgotten_high = std::max(forgotten_high, ranges.back().first);
        ranges.pop_back();
    }
}

bool Session::Impl::number_seen(uint64_t number) const {
    for (const auto& [high, low] : ranges)
        if (number >= low && number <= high) return true;
    if (ranges.size() >= session_limits::kMaxRanges && number < ranges.back().second) return true;
    // Once a range has been forgotten, every number at or below it might have
    // arrived: without this, two ranges merging would let an old datagram in again.
    return number <= forgotten_high;
}

void Session::Impl::on_datagram(std::span<const uint8_t> d, const PathRef& arrived) {
    PathRef from = arrived;
    if (from.kind == path_kind::direct && d.size() >= 10 && d[0] == kRelayWrapped) {
        if (!(from.address == setup.relay_udp)) return;
        d = d.subspan(10);
        from = {path_kind::relay_udp, {}};
    }
    if (d.size() < 10 || d[0] != kSession) return;
    if (std::memcmp(d.data() + 1, setup.session_id.data(), 8) != 0) return;
    if (!allowed_kind(from.kind)) return;
    peer_heard = true;
    bytes_received += d.size();
    switch (d[9]) {
        case kHelloKind: handle_hello(d, from); break;
        case kAnswerKind: handle_answer(d, from); break;
        case kSealedKind: handle_sealed(d, from); break;
        default: break;
    }
}

void Session::Impl::handle_hello(std::span<const uint8_t> d, const PathRef& from) {
    if (setup.viewer || established || d.size() < 1000) return;
    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), d.data() + 10, 32);
    if (!keys_ready || key != peer_eph) {
        peer_eph = key;
        derive_keys(false, setup.identity.public_key);
        if (!keys_ready) return;
        const auto sig = crypto::ed25519_sign(answer_message(hs_hash), setup.identity.secret, setup.identity.public_key);
        cached_answer.clear();
        cached_answer.push_back(kSession);
        cached_answer.insert(cached_answer.end(), setup.session_id.begin(), setup.session_id.end());
        cached_answer.push_back(kAnswerKind);
        cached_answer.insert(cached_answer.end(), eph_public.begin(), eph_public.end());
        cached_answer.insert(cached_answer.end(), setup.identity.public_key.begin(), setup.identity.public_key.end());
        cached_answer.insert(cached_answer.end(), sig.begin(), sig.end());
    }
    send_raw(from, cached_answer);
}

void Session::Impl::handle_answer(std::span<const uint8_t> d, const PathRef& from) {
    if (!setup.viewer || keys_ready || d.size() < session_limits::kAnswer) return;
    std::array<uint8_t, 32> eph, identity;
    std::array<uint8_t, 64> sig;
    std::memcpy(eph.data(), d.data() + 10, 32);
    std::memcpy(identity.data(), d.data() + 42, 32);
    std::memcpy(sig.data(), d.data() + 74, 64);
    if (machine_id(identity) != setup.peer_id) return;
    peer_eph = eph;
    derive_keys(true, identity);
    if (!keys_ready) return;
    if (!crypto::ed25519_verify(answer_message(hs_hash), sig, identity)) {
        keys_ready = false;
        return;
    }
    established = true;
    is_connected = true;
    const uint64_t t = now();
    last_heard = t;
    next_probe = t;
    const int p = find_or_add_path(from);
    if (p >= 0) {
        paths[static_cast<size_t>(p)].last_heard = t;
        current = p;
    }
    changed.notify_all();
}

void Session::Impl::handle_sealed(std::span<const uint8_t> d, const PathRef& from) {
    if (!keys_ready || d.size() < 32) return;
    uint64_t number = 0;
    for (int i = 0; i < 6; ++i) number |= uint64_t(d[10 + static_cast<size_t>(i)]) << (8 * i);
    if (number_seen(number)) return;
    auto plain = crypto::aead_open(recv_key, nonce_for(number), d.first(16), d.subspan(16));
    if (!plain.ok) return;
    if (!established) {
        established = true;
        is_connected = true;
        changed.notify_all();
    }
    const uint64_t t = now();
    last_heard = t;
    const int p = find_or_add_path(from);
    if (p < 0) return;
    paths[static_cast<size_t>(p)].last_heard = t;
    on_message(*plain, number, p);
}

}  // namespace ovex::vistarune
