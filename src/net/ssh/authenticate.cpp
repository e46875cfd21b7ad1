#include "net/ssh/authenticate.h"

#include <vector>

#include "net/ssh/public_key_line.h"
#include "net/ssh/ssh_messages.h"
#include "net/ssh/ssh_signer.h"

namespace ovex::net {

namespace {

void read_ext_info(SshSession& session, const Bytes& payload) {
    SshReader r(payload, 1);
    if (r.remaining() < 4) return;
    const std::uint32_t count = r.read_u32();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = read_string_text(r);
        const std::string value = read_string_text(r);
        if (r.failed) return;
        if (name == "server-sig-algs") session.server_sig_algs = value;
    }
}

std::string unanswered(const std::string& what, int timeout_ms) {
    return "the server did not answer the " + what + " within " + std::to_string(timeout_ms) + " ms";
}

Error disconnected(const Bytes& payload) {
    SshReader r(payload, 5);
    return Error(error_kind::denied, "the server disconnected: " + read_string_text(r));
}

std::string choose_algorithm(const SshSession& session, const std::string& key_type) {
    if (key_type != "ssh-rsa") return key_type;
    return !session.server_sig_algs.empty() && name_list_contains(session.server_sig_algs, "rsa-sha2-512")
               ? "rsa-sha2-512"
               : "rsa-sha2-256";
}

Bytes publickey_request(const SshAddress& destination, bool signed_request, const std::string& algorithm,
                        const Bytes& blob) {
    Bytes body{kUserauthRequest};
    put_string(body, destination.user);
    put_string(body, "ssh-connection");
    put_string(body, "publickey");
    body.push_back(signed_request ? 1 : 0);
    put_string(body, algorithm);
    put_bytes(body, blob);
    return body;
}

Bytes signed_data(const SshSession& session, const Bytes& body) {
    Bytes data;
    put_bytes(data, session.session_id);
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

// The deciding answer's message number; methods take USERAUTH_FAILURE's list.
// The single-key path sends no query, so PK_OK is out of place there, and it
// keeps no banner. The answer comes within timeout_ms of the request, whatever
// else the server sends meanwhile (IGNORE, keepalives, banners); `what` names
// the request in the words of a server that let it pass.
Result<std::uint8_t> await_auth_reply(SshSession& session, std::string& methods, bool single_key, int timeout_ms,
                                      const std::string& what) {
    ScopedReadDeadline bound(session, ssh_deadline_after(session.host.monotonic_ns(), timeout_ms),
                             unanswered(what, timeout_ms), true);
    for (;;) {
        auto packet = session.receive_packet(timeout_ms);
        if (!packet.ok) return packet.error;
        const Bytes& p = *packet;
        if (p.empty() || p[0] == kIgnore || p[0] == kDebug) continue;
        if (p[0] == kGlobalRequest && !single_key) continue;
        SshReader r(p, 1);
        switch (p[0]) {
        case kExtInfo:
            read_ext_info(session, p);
            continue;
        case kUserauthBanner: {
            const auto message = r.read_string();
            if (!single_key) session.channel.error_output.insert(session.channel.error_output.end(), message.begin(),
                                                                 message.end());
            continue;
        }
        case kUserauthFailure:
            methods = read_string_text(r);
            return kUserauthFailure;
        case kUserauthSuccess:
            return kUserauthSuccess;
        case kUserauthPkOk:
            if (single_key) break;
            return kUserauthPkOk;
        case kDisconnect:
            return disconnected(p);
        default:
            break;
        }
        return Error(error_kind::corrupt, "unexpected message during authentication");
    }
}

}  // namespace

bool name_list_contains(std::string_view list, std::string_view name) {
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == name)
            return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

Error SshSession::request_auth_service(int timeout_ms) {
    Bytes request{kServiceRequest};
    put_string(request, "ssh-userauth");
    if (auto e = send_packet(request); e.kind) return e;
    ScopedReadDeadline bound(*this, ssh_deadline_after(host.monotonic_ns(), timeout_ms),
                             unanswered("request for the sign-in service", timeout_ms), true);
    for (;;) {
        auto packet = receive_packet(timeout_ms);
        if (!packet.ok) return packet.error;
        const Bytes& p = *packet;
        if (p.empty() || p[0] == kIgnore || p[0] == kDebug) continue;
        if (p[0] == kServiceAccept) return {};
        if (p[0] == kExtInfo) {
            read_ext_info(*this, p);
            continue;
        }
        if (p[0] == kDisconnect) return disconnected(p);
        return Error(error_kind::corrupt, "expected SERVICE_ACCEPT");
    }
}

Error authenticate(SshSession& session, const SshAddress& destination, SshConnectOptions& options, int timeout_ms) {
    if (auto e = session.request_auth_service(timeout_ms); e.kind) return e;
    std::string methods;
    std::vector<std::string> notes;
    for (auto& signer : options.signers) {
        if (!signer) continue;
        if (!methods.empty() && !name_list_contains(methods, "publickey")) break;
        const Bytes blob = signer->public_key_blob();
        const std::string algorithm = choose_algorithm(session, signer->key_type());
        const std::string who = signer->describe() + " (" + ssh_fingerprint(blob) + "): ";
        if (!session.server_sig_algs.empty() && !name_list_contains(session.server_sig_algs, algorithm)) {
            notes.push_back(who + "the server does not take " + algorithm + " signatures");
            continue;
        }
        if (auto e = session.send_packet(publickey_request(destination, false, algorithm, blob)); e.kind) return e;
        auto answer = await_auth_reply(session, methods, false, timeout_ms, "sign-in offer of " + signer->describe());
        if (!answer.ok) return answer.error;
        if (*answer == kUserauthFailure) {
            notes.push_back(who + "refused");
            continue;
        }
        if (*answer == kUserauthSuccess) {
            session.authenticated_identity = signer->describe();
            return {};
        }
        Bytes body = publickey_request(destination, true, algorithm, blob);
        auto signature = signer->sign(signed_data(session, body), algorithm);
        if (!signature.ok) {
            notes.push_back(who + "accepted, but could not sign: " + signature.error.message);
            continue;
        }
        put_bytes(body, *signature);
        if (auto e = session.send_packet(body); e.kind) return e;
        auto verdict =
            await_auth_reply(session, methods, false, timeout_ms, "signed sign-in of " + signer->describe());
        if (!verdict.ok) return verdict.error;
        if (*verdict == kUserauthSuccess) {
            session.authenticated_identity = signer->describe();
            return {};
        }
        notes.push_back(who + "its signature was refused");
    }
    std::string tail;
    if (notes.empty()) {
        tail = " No key was offered: none was found in the agent or the key files.";
    } else {
        tail = " Keys tried:";
        for (const auto& note : notes) tail += "\n  " + note;
    }
    return Error(error_kind::denied, destination.user + "@" + destination.host + ": Permission denied (" +
                                         (methods.empty() ? std::string("publickey") : methods) + ")." + tail);
}

Error authenticate_with_key(SshSession& session, const SshAddress& destination, const SshPrivateKey& key,
                            int timeout_ms) {
    if (!key.usable) return Error(error_kind::invalid, "no identity to authenticate with");
    if (auto e = session.request_auth_service(timeout_ms); e.kind) return e;
    const Bytes blob = key.public_key_blob();
    const std::string algorithm = choose_algorithm(session, key.type);
    Bytes body = publickey_request(destination, true, algorithm, blob);
    auto signature = ssh_sign(key, signed_data(session, body), algorithm);
    if (!signature.ok) return signature.error;
    put_bytes(body, *signature);
    if (auto e = session.send_packet(body); e.kind) return e;
    std::string methods;
    auto verdict =
        await_auth_reply(session, methods, true, timeout_ms, "signed sign-in of " + ssh_fingerprint(blob));
    if (!verdict.ok) return verdict.error;
    if (*verdict == kUserauthSuccess) return {};
    return Error(error_kind::denied, "the server refused this identity for " + destination.user + "@" +
                                         destination.host + " (" + ssh_fingerprint(blob) +
                                         (methods.empty() ? ")" : "); it will accept: " + methods));
}

}  // namespace ovex::net
