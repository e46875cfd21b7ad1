// Reading and writing TLS records over the state's transport.
#include "net/tls/tls_state.h"

#include <algorithm>

namespace ovex::net {

namespace {

inline void put_u16(Bytes& out, std::size_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

inline void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (56 - 8 * i)));
}

}  // namespace

Result<void> TlsState::fill_inbound(std::size_t n, const TlsDeadline& deadline) {
    // Bytes that keep trickling in never stretch the wait: once the time is
    // up, only one more look at what has already arrived. A peer that has
    // sent part of a record is late with the whole wait, not silent.
    bool looked = false;
    const auto late = [&] {
        return Error(error_kind::busy, inbound.empty() ? "the peer sent nothing in time" : deadline.late_text());
    };
    while (inbound.size() < n) {
        if (!transport) return Error(error_kind::io_error, "the peer closed the connection");
        if (looked && deadline.passed()) return late();
        looked = true;
        const std::size_t had = inbound.size();
        inbound.resize(n);
        const int got =
            transport->read_some(hal::MutableByteSpan(inbound.data() + had, n - had), deadline.left_ms());
        inbound.resize(had + static_cast<std::size_t>(std::max(got, 0)));
        if (got > 0) continue;
        if (got < 0 || !transport->is_open()) return Error(error_kind::io_error, "the peer closed the connection");
        return late();
    }
    return {};
}

Result<Bytes> TlsState::read_record(int timeout_ms, std::uint8_t& content_type) {
    TlsDeadline deadline(host, timeout_ms, "the peer sent nothing in time");
    return read_record(deadline, content_type);
}

Result<Bytes> TlsState::read_record(TlsDeadline& deadline, std::uint8_t& content_type) {
    if (deadline.started && deadline.passed()) return Error(error_kind::busy, deadline.late_text());
    deadline.started = true;
    if (auto r = fill_inbound(5, deadline); r.kind != 0) return Error(r);
    const std::size_t length = std::size_t(inbound[3]) << 8 | inbound[4];
    // Judged on the header alone: a server that greets in plain text ("* OK")
    // would otherwise be waited on for a body its first bytes seem to promise.
    if (inbound[0] < 20 || inbound[0] > 23) return Error(error_kind::corrupt, "the peer does not speak TLS");
    if (length > 16384 + 2048) return Error(error_kind::corrupt, "a record longer than TLS allows");
    if (auto r = fill_inbound(5 + length, deadline); r.kind != 0) return Error(r);
    const Bytes h(inbound.begin(), inbound.begin() + 5);
    Bytes body(inbound.begin() + 5, inbound.end());
    inbound.clear();
    const std::uint8_t type = h[0];
    content_type = type;
    if (type == 20) return body;
    if (tls12) {
        if (!read_keys.active) return body;
        if (read_keys.cbc) {
            auto opened = cbc_open_record(read_keys, type, body);
            if (opened.ok) ++read_keys.sequence;
            return opened;
        }
        const std::size_t e = explicit_nonce ? 8 : 0;
        if (body.size() < e + 16) return Error(error_kind::corrupt, "record too short to hold a tag");
        auto nonce = read_keys.record_nonce();
        if (e == 8) std::copy(body.begin(), body.begin() + 8, nonce.begin() + 4);
        Bytes ad;
        put_u64(ad, read_keys.sequence);
        ad.push_back(type);
        ad.push_back(3);
        ad.push_back(3);
        put_u16(ad, body.size() - e - 16);
        auto opened = aead_open_record(read_keys, nonce, ad, ByteView(body).subspan(e));
        if (opened.ok) ++read_keys.sequence;
        return opened;
    }
    if (!read_keys.active) return body;
    // Once the server's keys are set, only change_cipher_spec may still come
    // in the clear: anything else could be injected by whoever is on the path.
    if (type != 23) return Error(error_kind::corrupt, "an unprotected record arrived after encryption began");
    auto opened = read_keys.open(h, body);
    if (!opened.ok) return opened.error;
    ++read_keys.sequence;
    Bytes& plain = opened.value();
    std::size_t end = plain.size();
    while (end > 0 && plain[end - 1] == 0) --end;
    if (end == 0) return Error(error_kind::corrupt, "a record with no content type");
    content_type = plain[end - 1];
    plain.resize(end - 1);
    return std::move(plain);
}

Bytes TlsState::seal_record(std::uint8_t content_type, ByteView plaintext) {
    Bytes record;
    record.reserve(plaintext.size() + 64);
    if (!write_keys.active || (tls12 && content_type == 20)) {
        record.push_back(content_type);
        record.push_back(3);
        record.push_back(3);
        put_u16(record, plaintext.size());
        record.insert(record.end(), plaintext.begin(), plaintext.end());
    } else if (!tls12) {
        Bytes inner(plaintext.begin(), plaintext.end());
        inner.push_back(content_type);
        record = {23, 3, 3};
        put_u16(record, inner.size() + 16);
        const Bytes sealed = write_keys.seal(record, inner);
        record.insert(record.end(), sealed.begin(), sealed.end());
        ++write_keys.sequence;
    } else if (write_keys.cbc) {
        const Bytes body = cbc_seal_record(host, write_keys, content_type, plaintext);
        record = {content_type, 3, 3};
        put_u16(record, body.size());
        record.insert(record.end(), body.begin(), body.end());
        ++write_keys.sequence;
    } else {
        Bytes ad;
        put_u64(ad, write_keys.sequence);
        ad.push_back(content_type);
        ad.push_back(3);
        ad.push_back(3);
        put_u16(ad, plaintext.size());
        const Bytes sealed = write_keys.seal(ad, plaintext);
        const std::size_t e = explicit_nonce ? 8 : 0;
        record = {content_type, 3, 3};
        put_u16(record, e + sealed.size());
        if (e == 8) put_u64(record, write_keys.sequence);
        record.insert(record.end(), sealed.begin(), sealed.end());
        ++write_keys.sequence;
    }
    return record;
}

Result<void> TlsState::write_record(std::uint8_t content_type, ByteView plaintext) {
    if (!transport) return Error(error_kind::io_error, "the connection dropped while sending");
    Bytes record = seal_record(content_type, plaintext);
    // Records are opened in the order they were sealed.
    if (!unsent.empty()) {
        record.insert(record.begin(), unsent.begin(), unsent.end());
        unsent.clear();
    }
    if (!transport->write_all(record)) {
        const std::string why = transport->failure_text();
        return Error(error_kind::io_error, why.empty() ? "the connection dropped while sending" : why);
    }
    return {};
}

}  // namespace ovex::net
