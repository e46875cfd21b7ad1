#include "editor/remote_files.h"

#include "net/ssh/key_file.h"
#include "net/ssh/route.h"
#include "net/ssh/ssh_session.h"

namespace ovex::userland {

namespace {

constexpr int kConnectMs = 10000;
constexpr int kReadMs = 5000;
constexpr int kCloseMs = 3000;

std::string text_of(const net::Bytes& b) { return std::string(b.begin(), b.end()); }

// The destination text as written in the path, before any parsing.
std::string destination_text(const std::string& p, bool& long_form) {
    long_form = p.size() > 5 && p.starts_with("ssh://");
    std::string rest = p.substr(long_form ? 6 : 4);
    return rest.substr(0, rest.find(long_form ? '/' : ':'));
}

}  // namespace

bool is_remote_path(const std::string& p) { return p.starts_with("ssh://") || p.starts_with("ssh:"); }

bool parse_ssh_path(const std::string& p, net::SshAddress& destination, std::string& remote_path) {
    std::string dest, remote;
    if (p.size() > 5 && p.starts_with("ssh://")) {
        std::string rest = p.substr(6);
        std::size_t slash = rest.find('/');
        dest = rest.substr(0, slash);
        remote = slash == std::string::npos ? "/" : rest.substr(slash);
    } else if (p.size() >= 4 && p.starts_with("ssh:")) {
        std::string rest = p.substr(4);
        std::size_t colon = rest.find(':');
        dest = rest.substr(0, colon);
        remote = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (remote.empty()) remote.assign(1, '.');
    } else {
        return false;
    }
    auto parsed = net::parse_ssh_address(dest, "root");
    if (!parsed.ok) return false;
    destination = parsed.value();
    remote_path = remote;
    return true;
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string remote_save_script(const std::string& remote_path, std::size_t size) {
    const std::string n = std::to_string(size);
    return "p=" + shell_quote(remote_path) +
           "; d=$(dirname -- \"$p\"); t=$(mktemp \"$d/.ovex-save.XXXXXX\" 2>/dev/null) && same=1 || "
           "{ t=$(mktemp) && same=0; } || exit 71; if ! cat > \"$t\"; then rm -f -- \"$t\"; exit 72; "
           "fi; got=$(wc -c < \"$t\"); if [ \"$got\" -ne " +
           n + " ]; then rm -f -- \"$t\"; echo \"short write: $got of " + n +
           " bytes arrived; $p left as it was\" >&2; exit 73; fi; if [ \"$same\" = 1 ]; then   if "
           "[ -e \"$p\" ]; then m=$(stat -c %a -- \"$p\" 2>/dev/null || stat -f %Lp -- \"$p\" "
           "2>/dev/null) && chmod \"$m\" \"$t\"; fi;   mv -f -- \"$t\" \"$p\" || { rm -f -- \"$t\"; "
           "exit 74; }; else cat \"$t\" > \"$p\"; rc=$?; rm -f -- \"$t\"; exit $rc; fi";
}

Result<net::SshPrivateKey> load_identity_key(hal::PlatformHost& host, const std::string& key_path,
                                             const std::string& passphrase) {
    auto bytes = host.read_file(key_path);
    if (!bytes.ok) return Error(error_kind::not_found, key_path + ": this machine holds no such key");
    auto key = net::parse_private_key(bytes.value(), passphrase);
    if (!key.ok) return Error(key.error.kind, key_path + ": " + key.error.message);
    return key;
}

std::unique_ptr<net::SshSession> ssh_open(const EditorHost& host, const std::string& p,
                                          std::string& remote_path, std::string& error) {
    net::SshAddress dest;
    if (!parse_ssh_path(p, dest, remote_path)) {
        error = "invalid ssh path: " + p;
        return nullptr;
    }
    hal::PlatformHost& h = *host.host;
    if (host.use_ssh_config) {
        bool long_form = false;
        const std::string text = destination_text(p, long_form);
        const std::string user = text.find('@') != std::string::npos ? dest.user : std::string();
        const std::uint16_t port =
            long_form && text.find(':') != std::string::npos ? dest.port : std::uint16_t{0};
        std::string notes;
        auto note = [&](const std::string& n) { notes += (notes.empty() ? "" : "; ") + n; };
        auto route = net::ssh_route(h, dest.host, user, port, kConnectMs, note, true);
        const auto with_notes = [&](std::string e) {
            return notes.empty() ? e : e + " (" + notes + ")";
        };
        if (!route.ok) {
            error = with_notes("ssh: " + route.error.to_text());
            return nullptr;
        }
        auto session = std::make_unique<net::SshSession>(h, std::string());
        Error e = session->connect(route.value().destination, route.value().options);
        if (e.kind != error_kind::ok) {
            error = with_notes("ssh connect failed: " + e.to_text());
            return nullptr;
        }
        return session;
    }
    auto key = load_identity_key(h, host.root + "/ssh/id_ed25519", "");
    if (!key.ok) {
        error = "cannot read ssh identity: " + key.error.to_text() + " (run `ssh keygen`)";
        return nullptr;
    }
    auto session = std::make_unique<net::SshSession>(h, host.root + "/ssh/known_hosts");
    Error e = session->connect_with_key(dest, key.value(), kConnectMs);
    if (e.kind != error_kind::ok) {
        error = "ssh connect failed: " + e.to_text();
        return nullptr;
    }
    return session;
}

RemoteRun run_remote(net::SshSession& session, const std::string& command) {
    RemoteRun run;
    Error e = session.exec(command, {});
    if (e.kind != error_kind::ok) {
        run.error = e.to_text();
        return run;
    }
    run.started = true;
    for (;;) {
        auto got = session.read_output(kReadMs);
        // A failed read ends the loop: the channel may never be marked as
        // ended when the connection itself broke.
        if (!got.ok) break;
        if (!got.value().empty()) {
            run.output += text_of(got.value());
            continue;
        }
        if (session.channel.remote_eof || session.channel.remote_closed) break;
    }
    session.wait_closed(kCloseMs);
    run.error_output = text_of(session.channel.error_output);
    run.exit_status = session.channel.exit_status;
    return run;
}

}  // namespace ovex::userland
