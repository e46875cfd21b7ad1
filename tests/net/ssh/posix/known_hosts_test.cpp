// known_hosts files against OpenSSH's own tools: lines ssh-keyscan takes from
// a real sshd (plain and hashed by ssh-keygen -H) are known, lines this code
// adds are found by ssh-keygen -F, and the host-key decision gives its texts
// for each setting, also at a real terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto/base64.h"
#include "hal/platform_host.h"
#include "net/ssh/console_lock.h"
#include "net/ssh/host_key_question.h"
#include "net/ssh/known_hosts.h"
#include "net/ssh/public_key_line.h"
#include "sshd_peer.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::net;

namespace {

struct Folder {
    std::string dir = velth_test::temp_path("velth-known-hosts");
    Folder() { std::filesystem::create_directories(dir); }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

PublicKeyLine host_public_key(const std::string& name) {
    const std::string text = velth_test::slurp(ssh_test::HostKeys::get().path(name) + ".pub");
    auto line = parse_public_key_line(text.substr(0, text.find('\n')));
    EXPECT_TRUE(line.ok) << name;
    return line.ok ? *line : PublicKeyLine{};
}

// Answers in turn; a missing answer is a console that fails.
struct Answers {
    Answers() = default;
    explicit Answers(std::vector<std::string> answers) : given(std::move(answers)) {}
    std::vector<std::string> given;
    std::vector<std::string> questions;
    PassphrasePrompt prompt() {
        return [this](const std::string& question, bool echo) -> Result<std::string> {
            EXPECT_TRUE(echo);
            questions.push_back(question);
            if (questions.size() > given.size()) return Error(error_kind::not_found, "no console to ask");
            return given[questions.size() - 1];
        };
    }
};

const std::string kRule(59, '@');

}  // namespace

TEST(KnownHostsFiles, ScannedLinesAreKnownPlainAndHashed) {
    ssh_test::Sshd sshd("", {"ed25519", "ecdsa256", "rsa"});
    ASSERT_TRUE(sshd.ready()) << "needs sshd";
    Folder folder;
    const std::string plain = folder.path("plain"), hashed = folder.path("hashed");
    auto scanned = velth_test::run_oracle("ssh-keyscan -p " + std::to_string(sshd.port()) + " 127.0.0.1");
    ASSERT_TRUE(scanned.has_value()) << "needs ssh-keyscan";
    std::ofstream(plain) << *scanned;
    std::ofstream(hashed) << *scanned;
    ASSERT_TRUE(velth_test::run_oracle("ssh-keygen -q -H -f " + hashed).has_value());
    ASSERT_NE(velth_test::slurp(hashed).find("|1|"), std::string::npos);

    const std::string name = known_hosts_name("127.0.0.1", sshd.port());
    auto& host = hal::platform_host();
    for (const std::string& file : {plain, hashed}) {
        for (const char* key : {"ed25519", "ecdsa256", "rsa"}) {
            const PublicKeyLine pub = host_public_key(key);
            std::vector<std::string> notes;
            const HostKeyCheck check = check_known_host(host, {file}, name, pub.key_type, pub.blob, &notes);
            EXPECT_EQ(check.status, HostKeyStatus::known) << file << " " << key;
            EXPECT_EQ(check.file, file);
            EXPECT_TRUE(notes.empty()) << notes.front();
            EXPECT_EQ(check.known_types.size(), 3u);
            // The same key under the standard port is another name.
            EXPECT_EQ(check_known_host(host, {file}, "127.0.0.1", pub.key_type, pub.blob, nullptr).status,
                      HostKeyStatus::unknown);
        }
        EXPECT_EQ(known_host_key_types(host, {file}, name).size(), 3u);
    }
}

TEST(KnownHostsFiles, AcceptNewWritesALineSshKeygenFinds) {
    Folder folder;
    const PublicKeyLine pub = host_public_key("ed25519");
    const std::string name = known_hosts_name("127.0.0.1", 2222);
    for (const bool hash : {false, true}) {
        const std::string file = folder.path(hash ? "sub/hashed/known_hosts" : "sub/plain/known_hosts");
        HostKeyPolicy policy;
        policy.user_known_hosts_files = {file};
        policy.strict_host_key_checking = "accept-new";
        policy.hash_known_hosts = hash;
        std::vector<std::string> notes;
        Answers none;
        Error e = verify_known_host(hal::platform_host(), policy, name, name, pub.key_type, pub.blob, &notes,
                                    none.prompt());
        ASSERT_EQ(e.kind, error_kind::ok) << e.message;
        EXPECT_TRUE(none.questions.empty());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.");
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = velth_test::slurp(file);
        EXPECT_EQ(text.rfind(hash ? "|1|" : "[127.0.0.1]:2222 ", 0), 0u) << text;
        auto found = velth_test::run_oracle("ssh-keygen -F '[127.0.0.1]:2222' -f " + file);
        ASSERT_TRUE(found.has_value()) << "ssh-keygen -F does not find the line:\n" << text;
        EXPECT_NE(found->find("ssh-ed25519"), std::string::npos);
        // The next connection knows it, and nothing more is written.
        notes.clear();
        EXPECT_EQ(verify_known_host(hal::platform_host(), policy, name, name, pub.key_type, pub.blob, &notes).kind,
                  error_kind::ok);
        EXPECT_TRUE(notes.empty());
        EXPECT_EQ(velth_test::slurp(file), text);
    }
    // A file whose last line has no line end gets one before the new line.
    const std::string ragged = folder.path("ragged");
    std::ofstream(ragged) << "# kept";
    ASSERT_EQ(add_known_host(hal::platform_host(), ragged, "gitbox", pub.key_type, pub.blob, false).kind,
              error_kind::ok);
    EXPECT_EQ(velth_test::slurp(ragged).rfind("# kept\ngitbox ssh-ed25519 ", 0), 0u);
    // Without a user file the key is not stored, and the connection goes on.
    HostKeyPolicy nowhere;
    nowhere.strict_host_key_checking = "off";
    std::vector<std::string> notes;
    EXPECT_EQ(verify_known_host(hal::platform_host(), nowhere, name, name, pub.key_type, pub.blob, &notes).kind,
              error_kind::ok);
    EXPECT_EQ(notes, std::vector<std::string>{"Failed to add the host to the list of known hosts (no UserKnownHostsFile)."});
}

TEST(KnownHostsFiles, RefusalTexts) {
    Folder folder;
    auto& host = hal::platform_host();
    const PublicKeyLine ed = host_public_key("ed25519");
    const PublicKeyLine rsa = host_public_key("rsa");
    const std::string fp = ssh_fingerprint(ed.blob);
    const std::string f = "Host key verification failed.";
    const std::string name = "[box]:2200";
    const std::string user = folder.path("user"), global = folder.path("global");
    HostKeyPolicy policy;
    policy.user_known_hosts_files = {user};
    policy.global_known_hosts_files = {global};
    auto verify = [&](const HostKeyPolicy& p, Answers& answers) {
        return verify_known_host(host, p, name, name, ed.key_type, ed.blob, nullptr, answers.prompt());
    };

    {  // unknown, strict
        HostKeyPolicy strict = policy;
        strict.strict_host_key_checking = "yes";
        Answers a;
        Error e = verify(strict, a);
        EXPECT_EQ(e.kind, error_kind::denied);
        EXPECT_EQ(e.message, "No ED25519 host key is known for [box]:2200 and you have requested strict checking.\n" + f);
        EXPECT_TRUE(a.questions.empty());
    }
    {  // unknown, BatchMode: the console is not touched
        HostKeyPolicy batch = policy;
        batch.batch_mode = true;
        Answers a;
        EXPECT_EQ(verify(batch, a).message,
                  "The authenticity of host '[box]:2200' can't be established, and BatchMode allows no question.\n" + f);
        EXPECT_TRUE(a.questions.empty());
    }
    {  // no terminal
        Answers a;
        Error e = verify(policy, a);
        EXPECT_EQ(e.kind, error_kind::denied);
        EXPECT_EQ(e.message, "No terminal to ask whether to trust [box]:2200's ED25519 key " + fp + ".\n" + f);
    }
    {  // answers: trimmed yes; y then a lower-cased prefix re-ask; no refuses
        Answers a{{"y", "sha256:" + fp.substr(7), "  no\r"}};
        EXPECT_EQ(verify(policy, a).message, f);
        ASSERT_EQ(a.questions.size(), 3u);
        EXPECT_EQ(a.questions[0], "The authenticity of host '[box]:2200' can't be established.\nED25519 key fingerprint is " +
                                      fp + ".\nAre you sure you want to continue connecting (yes/no/[fingerprint])? ");
        EXPECT_EQ(a.questions[1], "Please type 'yes', 'no' or the fingerprint: ");
        EXPECT_EQ(a.questions[2], a.questions[1]);
        EXPECT_FALSE(std::filesystem::exists(user));
        Answers yes{{"  Yes  \r"}};
        std::vector<std::string> notes;
        EXPECT_EQ(verify_known_host(host, policy, name, name, ed.key_type, ed.blob, &notes, yes.prompt()).kind,
                  error_kind::ok);
        EXPECT_EQ(notes.size(), 1u);
        std::filesystem::remove(user);
    }
    {  // known under another type: the question says so
        ASSERT_EQ(add_known_host(host, global, name, rsa.key_type, rsa.blob, false).kind, error_kind::ok);
        Answers a{{"no"}};
        EXPECT_EQ(verify(policy, a).message, f);
        ASSERT_EQ(a.questions.size(), 1u);
        EXPECT_NE(a.questions[0].find(".\nThis host key is known by other names or types; its ED25519 key is not.\n"
                                      "Are you sure"),
                  std::string::npos)
            << a.questions[0];
        Answers by_fingerprint{{fp}};
        EXPECT_EQ(verify(policy, by_fingerprint).kind, error_kind::ok);
    }
    {  // changed: another ed25519 key in the first file, whatever the settings
        Bytes other = ed.blob;
        other.back() ^= 1;
        std::filesystem::remove(user);
        std::ofstream(user) << "# first\n";
        ASSERT_EQ(add_known_host(host, user, name, ed.key_type, other, true).kind, error_kind::ok);
        for (const char* strict : {"ask", "off", "accept-new", "yes"}) {
            HostKeyPolicy p = policy;
            p.user_known_hosts_files = {user};
            p.global_known_hosts_files = {};
            p.strict_host_key_checking = strict;
            Answers a;
            Error e = verify(p, a);
            EXPECT_EQ(e.kind, error_kind::denied);
            const std::string banner = kRule + "\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n" +
                                       kRule + "\nIT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n" +
                                       "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n" +
                                       "It is also possible that a host key has just been changed.\nThe fingerprint for the ";
            EXPECT_EQ(banner.size(), 393u);
            EXPECT_EQ(e.message, banner + "ED25519 key sent by the remote host is\n" + fp + ".\nOffending ED25519 key in " +
                                     user + ":2\nED25519 host key for [box]:2200 has changed and you have requested strict checking.\n" + f)
                << strict;
            EXPECT_TRUE(a.questions.empty());
        }
    }
    {  // revoked in the last file beats known in the first
        std::filesystem::remove(user);
        ASSERT_EQ(add_known_host(host, user, name, ed.key_type, ed.blob, false).kind, error_kind::ok);
        std::ofstream(global, std::ios::app) << "@revoked * " << velth_test::slurp(user).substr(name.size() + 1);
        HostKeyPolicy p = policy;
        p.strict_host_key_checking = "off";
        Answers a;
        Error e = verify(p, a);
        const std::string banner = kRule + "\n@       WARNING: REVOKED HOST KEY DETECTED!               @\n" + kRule + "\nThe ";
        EXPECT_EQ(banner.size(), 184u);
        EXPECT_EQ(e.kind, error_kind::denied);
        EXPECT_EQ(e.message, banner + "ED25519 host key for [box]:2200 is marked as revoked (" + global +
                                 ":2).\nThis could mean that a stolen key is being used to impersonate this host.\n" + f);
    }
}

// At a real terminal (a pty driven by python3): "y" asks again, then the
// fingerprint accepts or "no" refuses; the answers are echoed.
TEST(KnownHostsFiles, QuestionOnAPty) {
    if (const char* child = std::getenv("VELTH_KH_PTY_KEY"); child && *child) {
        const std::string text = velth_test::slurp(child);
        auto pub = parse_public_key_line(text.substr(0, text.find('\n')));
        HostKeyPolicy policy;
        policy.user_known_hosts_files = {std::getenv("VELTH_KH_PTY_FILE")};
        Error e = verify_known_host(hal::platform_host(), policy, "[box]:2200", "[box]:2200", pub->key_type,
                                    pub->blob, nullptr);
        std::printf("RESULT: %d %s\n", int(e.kind), e.message.c_str());
        return;
    }
    Folder folder;
    const std::string key = ssh_test::HostKeys::get().path("ed25519") + ".pub";
    const std::string fp = ssh_fingerprint(host_public_key("ed25519").blob);
    const std::string script = folder.path("drive_terminal.py");
    std::ofstream(script) << "import os, pty, sys\n"
                             "exe, key, file, last = sys.argv[1:5]\n"
                             "os.environ['VELTH_KH_PTY_KEY'] = key\n"
                             "os.environ['VELTH_KH_PTY_FILE'] = file\n"
                             "pid, fd = pty.fork()\n"
                             "if pid == 0:\n"
                             "    os.execv(exe, [exe, '--gtest_filter=KnownHostsFiles.QuestionOnAPty'])\n"
                             "out, asked, again = b'', False, False\n"
                             "while True:\n"
                             "    try:\n"
                             "        chunk = os.read(fd, 4096)\n"
                             "    except OSError:\n"
                             "        break\n"
                             "    if not chunk:\n"
                             "        break\n"
                             "    out += chunk\n"
                             "    if not asked and b'(yes/no/[fingerprint])? ' in out:\n"
                             "        asked = True\n"
                             "        os.write(fd, b'y\\n')\n"
                             "    if not again and b\"Please type 'yes', 'no' or the fingerprint: \" in out:\n"
                             "        again = True\n"
                             "        os.write(fd, last.encode() + b'\\n')\n"
                             "os.waitpid(pid, 0)\n"
                             "sys.stdout.write(out.decode('utf-8', 'replace'))\n";
    const std::string exe = "/proc/" + std::to_string(getpid()) + "/exe";
    for (const std::string& last : {std::string("no"), fp}) {
        const std::string file = folder.path("known_hosts");
        auto out = velth_test::run_oracle("python3 " + script + " " + exe + " " + key + " " + file + " " + last);
        ASSERT_TRUE(out.has_value()) << "needs python3";
        EXPECT_NE(out->find("The authenticity of host '[box]:2200' can't be established."), std::string::npos) << *out;
        EXPECT_NE(out->find("ED25519 key fingerprint is " + fp + "."), std::string::npos) << *out;
        EXPECT_NE(out->find("Please type 'yes', 'no' or the fingerprint: "), std::string::npos) << *out;
        EXPECT_NE(out->find("(yes/no/[fingerprint])? y"), std::string::npos) << "the answer is echoed:\n" << *out;
        if (last == "no") {
            EXPECT_NE(out->find("RESULT: " + std::to_string(error_kind::denied) + " Host key verification failed."),
                      std::string::npos)
                << *out;
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_NE(out->find("RESULT: 0 "), std::string::npos) << *out;
            EXPECT_NE(velth_test::slurp(file).find("[box]:2200 ssh-ed25519 "), std::string::npos);
        }
    }
}

// A passphrase loop waits while another conversation holds the console, and
// holds it itself for all its tries.
TEST(KnownHostsFiles, PassphraseLoopTakesTheConsoleInTurn) {
    Folder folder;
    const std::string key = folder.path("enc");
    ASSERT_EQ(std::system(("ssh-keygen -q -N pw -a 2 -t ed25519 -f " + key + " >/dev/null 2>&1").c_str()), 0)
        << "needs ssh-keygen";
    std::atomic<int> asked{0};
    std::atomic<bool> held_while_asked{true};
    PassphrasePrompt prompt = [&](const std::string&, bool) -> Result<std::string> {
        // The loop itself holds the console: nobody else can take it now.
        if (console_question_mutex().try_lock()) {
            held_while_asked = false;
            console_question_mutex().unlock();
        }
        return std::string(++asked == 1 ? "wrong" : "pw");
    };
    auto signer = load_identity(hal::platform_host(), key, false, prompt);
    ASSERT_TRUE(signer.ok) << signer.error.message;
    std::unique_lock other(console_question_mutex());
    std::thread signing([&] { EXPECT_TRUE((*signer)->sign(Bytes{1}, "ssh-ed25519").ok); });
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    EXPECT_EQ(asked, 0) << "asked while another question held the console";
    other.unlock();
    signing.join();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(held_while_asked);
}

// A matching key anywhere beats another key of the same type anywhere;
// a file's bad lines are notes and do not stop the lookup.
TEST(KnownHostsFiles, OrderOverFiles) {
    Folder folder;
    auto& host = hal::platform_host();
    const PublicKeyLine ed = host_public_key("ed25519");
    Bytes old = ed.blob;
    old.back() ^= 1;
    const std::string user = folder.path("user"), global = folder.path("global");
    std::ofstream(user) << "gitbox ssh-rsa " << crypto::base64_encode(ed.blob) << "\n";
    ASSERT_EQ(add_known_host(host, user, "gitbox", ed.key_type, old, false).kind, error_kind::ok);
    ASSERT_EQ(add_known_host(host, global, "gitbox", ed.key_type, ed.blob, true).kind, error_kind::ok);
    std::vector<std::string> notes;
    const HostKeyCheck check = check_known_host(host, {user, global}, "GitBox", ed.key_type, ed.blob, &notes);
    EXPECT_EQ(check.status, HostKeyStatus::known);
    EXPECT_EQ(check.file, global);
    EXPECT_EQ(check.line, 1);
    EXPECT_EQ(notes, std::vector<std::string>{user + ":1: the key's type is not the one the line names"});
    EXPECT_EQ(check_known_host(host, {user}, "gitbox", ed.key_type, ed.blob, nullptr).status, HostKeyStatus::changed);
}
