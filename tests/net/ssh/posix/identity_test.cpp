// Identity files as signers, with a scripted console: when the passphrase is
// asked, how many tries it gets, and what BatchMode and a missing console do.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <fstream>

#include "hal/console_prompt.h"
#include "hal/platform_host.h"
#include "net/ssh/host_key.h"
#include "net/ssh/identity.h"
#include "net/ssh/public_key_line.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::net;

namespace {

struct Script {
    explicit Script(std::vector<std::string> given = {}) : answers(std::move(given)) {}
    std::vector<std::string> answers;
    std::vector<std::string> questions;
    bool no_console = false;
    PassphrasePrompt prompt() {
        return [this](const std::string& question, bool echo) -> Result<std::string> {
            EXPECT_FALSE(echo);
            questions.push_back(question);
            if (no_console) return Error(error_kind::not_found, "no console to ask");
            if (questions.size() > answers.size()) return std::string();
            return answers[questions.size() - 1];
        };
    }
};

class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-ssh-id");
        std::filesystem::create_directories(dir);
        ASSERT_EQ(std::system(("ssh-keygen -q -N pw -a 2 -t ed25519 -f " + dir + "/enc >/dev/null 2>&1").c_str()), 0)
            << "needs ssh-keygen";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    bool signs(SshSigner& signer) {
        const Bytes data{1, 2, 3};
        auto sig = signer.sign(data, signer.key_type());
        last_error = sig.ok ? Error() : sig.error;
        return sig.ok && verify_host_signature(signer.public_key_blob(), *sig, data);
    }
    std::string dir;
    Error last_error;
};

}  // namespace

TEST_F(Identity, EncryptedKeyAsksAtItsFirstSignature) {
    for (bool with_pub : {true, false}) {
        if (!with_pub) std::filesystem::remove(dir + "/enc.pub");
        Script console({"wrong", "also wrong", "pw"});
        const std::string path = dir + "/enc";
        auto signer = load_identity(hal::platform_host(), path, false, console.prompt());
        ASSERT_TRUE(signer.ok) << signer.error.message;
        EXPECT_TRUE(console.questions.empty()) << "nothing is asked at load";
        EXPECT_EQ((*signer)->describe(), path);
        EXPECT_TRUE(signs(**signer)) << last_error.message;
        ASSERT_EQ(console.questions.size(), 3u);
        EXPECT_EQ(console.questions[0], "Enter passphrase for key '" + path + "': ");
        EXPECT_TRUE(signs(**signer));
        EXPECT_EQ(console.questions.size(), 3u) << "an unlocked key is kept";
    }
}

TEST_F(Identity, PassphraseRefusals) {
    const std::string path = dir + "/enc";
    struct Case {
        std::vector<std::string> answers;
        bool batch, no_console;
        std::string message;
    } cases[] = {
        {{"a", "b", "c"}, false, false, path + ": three wrong passphrases"},
        {{""}, false, false, path + ": no passphrase given"},
        {{}, false, true, path + ": the key is encrypted and there is no terminal to ask for its passphrase"},
        {{"pw"}, true, false, path + ": the key is encrypted and BatchMode allows no passphrase to be asked for"},
    };
    for (const auto& c : cases) {
        Script console(c.answers);
        console.no_console = c.no_console;
        auto signer = load_identity(hal::platform_host(), path, c.batch, console.prompt());
        ASSERT_TRUE(signer.ok);
        EXPECT_FALSE(signs(**signer));
        EXPECT_EQ(last_error.kind, error_kind::denied);
        EXPECT_EQ(last_error.message, c.message);
    }
    // A failed unlock leaves the signer keyless: the next signature asks anew.
    Script console({"a", "b", "c", "pw"});
    auto signer = load_identity(hal::platform_host(), path, false, console.prompt());
    EXPECT_FALSE(signs(**signer));
    EXPECT_TRUE(signs(**signer));
}

TEST_F(Identity, LoadTimeCases) {
    EXPECT_EQ(load_identity(hal::platform_host(), dir + "/none", false).error.message, dir + "/none: no such key file");
    EXPECT_EQ(load_identity(hal::platform_host(), dir + "/none", false).error.kind, error_kind::not_found);
    // A PKCS#8 key without a .pub has no public half to offer: asked at load.
    ASSERT_EQ(std::system(("ssh-keygen -q -N '' -t ecdsa -f " + dir + "/p8 >/dev/null 2>&1 && ssh-keygen -q -p -P '' "
                           "-N pwpwpw -m PKCS8 -f " + dir + "/p8 >/dev/null 2>&1 && rm " + dir + "/p8.pub")
                              .c_str()),
              0);
    Script console({"pwpwpw"});
    auto asked = load_identity(hal::platform_host(), dir + "/p8", false, console.prompt());
    ASSERT_TRUE(asked.ok) << asked.error.message;
    EXPECT_EQ(console.questions.size(), 1u);
    EXPECT_TRUE(signs(**asked));
    EXPECT_EQ(load_identity(hal::platform_host(), dir + "/p8", true).error.message,
              dir + "/p8: the key is encrypted, has no .pub beside it, and BatchMode allows no question at the terminal");
    // A .pub naming another key: found out at the first signature.
    ASSERT_EQ(std::system(("ssh-keygen -q -N '' -t ed25519 -f " + dir + "/other >/dev/null 2>&1 && cp " + dir +
                           "/other.pub " + dir + "/enc.pub")
                              .c_str()),
              0);
    Script again({"pw"});
    auto mismatched = load_identity(hal::platform_host(), dir + "/enc", false, again.prompt());
    ASSERT_TRUE(mismatched.ok);
    EXPECT_FALSE(signs(**mismatched));
    EXPECT_EQ(last_error.message, dir + "/enc: the private key is not the one its .pub names");
    // An unencrypted key loads at once and asks nothing.
    Script silent;
    auto plain = load_identity(hal::platform_host(), dir + "/other", false, silent.prompt());
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(signs(**plain));
    EXPECT_TRUE(silent.questions.empty());
}

// Without a controlling terminal the console prompt says so. The test runs
// itself again under setsid, which leaves it without one.
TEST(ConsolePrompt, NoTerminalUnderSetsid) {
    if (const char* child = std::getenv("VELTH_SSH_PROMPT_CHILD"); child && *child) {
        auto answer = hal::console_prompt("question: ", false);
        std::ofstream(child) << int(answer.error.kind) << " " << answer.error.message;
        return;
    }
    const std::string out = velth_test::temp_path("velth-prompt");
    const std::string cmd = "VELTH_SSH_PROMPT_CHILD=" + out + " setsid -w /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=ConsolePrompt.NoTerminalUnderSetsid </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(velth_test::slurp(out), std::to_string(error_kind::not_found) + " no console to ask");
    std::remove(out.c_str());
}

// On a real terminal (a pty this test drives through python3): the answers
// are not echoed, and three wrong ones end the loop.
TEST(ConsolePrompt, ThreeWrongAnswersOnAPty) {
    if (const char* child = std::getenv("VELTH_SSH_PTY_KEY"); child && *child) {
        auto signer = load_identity(hal::platform_host(), child, false);
        std::printf("RESULT: %s\n", signer.ok ? "loaded" : signer.error.message.c_str());
        return;
    }
    const std::string dir = velth_test::temp_path("velth-ssh-pty");
    std::filesystem::create_directories(dir);
    const std::string key = dir + "/k";
    ASSERT_EQ(std::system(("ssh-keygen -q -N '' -t ecdsa -f " + key + " >/dev/null 2>&1 && ssh-keygen -q -p -P '' -N "
                           "rightpass -m PKCS8 -f " + key + " >/dev/null 2>&1 && rm " + key + ".pub")
                              .c_str()),
              0)
        << "needs ssh-keygen";
    const std::string script = velth_test::temp_path("velth-pty") + ".py";
    std::ofstream(script) << "import os, pty, sys\n"
                             "exe = sys.argv[1]\n"
                             "os.environ['VELTH_SSH_PTY_KEY'] = sys.argv[2]\n"
                             "pid, fd = pty.fork()\n"
                             "if pid == 0:\n"
                             "    os.execv(exe, [exe, '--gtest_filter=ConsolePrompt.ThreeWrongAnswersOnAPty'])\n"
                             "out, answered = b'', 0\n"
                             "while True:\n"
                             "    try:\n"
                             "        chunk = os.read(fd, 4096)\n"
                             "    except OSError:\n"
                             "        break\n"
                             "    if not chunk:\n"
                             "        break\n"
                             "    out += chunk\n"
                             "    while out.count(b'Enter passphrase') > answered:\n"
                             "        os.write(fd, b'wrongpass\\n')\n"
                             "        answered += 1\n"
                             "os.waitpid(pid, 0)\n"
                             "sys.stdout.write(out.decode('utf-8', 'replace'))\n";
    auto out = velth_test::run_oracle("python3 " + script + " /proc/" + std::to_string(getpid()) + "/exe " + key);
    std::remove(script.c_str());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(out.has_value()) << "needs python3";
    std::size_t prompts = 0;
    for (auto at = out->find("Enter passphrase for key '" + key + "': "); at != std::string::npos;
         at = out->find("Enter passphrase", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 3u) << *out;
    EXPECT_EQ(out->find("wrongpass"), std::string::npos) << "an answer was echoed:\n" << *out;
    EXPECT_NE(out->find("RESULT: " + key + ": three wrong passphrases"), std::string::npos) << *out;
}
