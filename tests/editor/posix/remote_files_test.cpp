// The editor's files on another machine, against a real sshd on loopback:
// open, save and list over ssh:// paths with the editor's own key file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256.h"
#include "editor/code_editor.h"
#include "editor/remote_files.h"
#include "hal/platform_host.h"
#include "net/ssh/posix/sshd_peer.h"
#include "net/ssh/ssh_session.h"

using namespace ovex;
using namespace ovex::userland;
using ssh_test::Sshd;

namespace {

// The high half of each byte is written first, so 0xA5 gives index 10 then 5 and reads "a5". The
// digits are lower case to match the text sha256sum prints.
std::string hex(const std::array<std::uint8_t, 32>& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// An editor whose root holds its own key, authorised by the sshd, and a
// folder standing for the other machine's files.
struct Remote {
    // Must stay declared before files, whose initialiser reads it.
    std::string root = velth_test::temp_path("velth-editor-ssh");
    // The space in the folder name makes each remote path need quoting before it reaches a shell.
    std::string files = root + "/remote files";
    std::unique_ptr<Sshd> sshd;
    std::shared_ptr<CodeEditor> ed;

    // The order matters: the key pair must exist before its public half is copied into
    // authorized_keys, and that path comes from a running sshd. The editor is made last, so either
    // early return leaves ed null, which is what ready() tests.
    Remote() {
        std::filesystem::create_directories(root + "/ssh");
        std::filesystem::create_directories(files);
        const std::string key = root + "/ssh/id_ed25519";
        if (std::system(("ssh-keygen -q -N '' -t ed25519 -f " + velth_test::sh_quote(key) + " >/dev/null 2>&1").c_str()) != 0)
            return;
        sshd = std::make_unique<Sshd>("", std::vector<std::string>{"ed25519"}, "VERBOSE");
        if (!sshd->ready()) return;
        std::ofstream(sshd->authorized_keys()) << velth_test::slurp(key + ".pub");
        ed = make_code_editor({&hal::platform_host(), root, false});
    }
    ~Remote() { std::filesystem::remove_all(root); }
    bool ready() const { return ed != nullptr; }
    // Dereferences sshd, so call it only once ready() holds. files follows the port with no
    // separator and must therefore be an absolute path. An empty name gives the folder with a
    // trailing slash.
    std::string url(const std::string& name) const {
        return "ssh://" + ssh_test::local_user() + "@127.0.0.1:" + std::to_string(sshd->port()) + files + "/" + name;
    }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(files + "/" + name, std::ios::binary) << bytes;
    }
    // A command run over the editor's own connection.
    RemoteRun run(const std::string& command) const {
        // EXPECT_TRUE records a failed connection but does not stop the function, so the null
        // check below it returns a default RemoteRun before session is dereferenced.
        std::string remote, error;
        auto session = ssh_open(ed->editor_host, url(""), remote, error);
        EXPECT_TRUE(session) << error;
        if (!session) return {};
        return run_remote(*session, command);
    }
};

TEST(EditorRemoteFiles, OpenSaveAndListOverSsh) {
    Remote r;
    ASSERT_TRUE(r.ready()) << "needs ssh-keygen and sshd";
    const std::string name = "it's here.txt";
    // The endings are CRLF so that the test can see them split off: lines holds the bare text,
    // line_ending holds the "\r\n", and save has to join them again.
    r.put(name, "one\r\ntwo\r\n");
    ASSERT_TRUE(r.ed->open_file(r.url(name))) << r.ed->status;
    EXPECT_EQ(r.ed->lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(r.ed->line_ending, "\r\n");
    EXPECT_EQ(r.ed->status, "listed remote " + r.url(name).substr(0, r.url(name).rfind('/')));
    EXPECT_EQ(r.ed->folder_entries, (std::vector<std::string>{"..", name}));

    r.ed->insert_text("new ");
    ASSERT_TRUE(r.ed->save("", false)) << r.ed->status;
    // The original 10 bytes plus the 4 of "new " make 14, both carriage returns included, so the
    // status must report 14 bytes.
    const std::string content = "new one\r\ntwo\r\n";
    EXPECT_EQ(r.ed->status, "wrote " + std::to_string(content.size()) + " bytes to " + r.url(name));
    // The hash is taken on the far side, so the check does not rely on the editor reading back its
    // own save. The apostrophe and spaces in the path need shell_quote.
    RemoteRun sum = r.run("sha256sum -- " + shell_quote(r.files + "/" + name));
    EXPECT_EQ(sum.exit_status, 0) << sum.error_output;
    // sha256sum prints 64 hex digits for the 32-byte digest and then the file name, which substr
    // drops.
    EXPECT_EQ(sum.output.substr(0, 64), hex(crypto::sha256(content)));
    for (const auto& entry : std::filesystem::directory_iterator(r.files))
        EXPECT_EQ(entry.path().filename().string().find(".ovex-save"), std::string::npos) << entry.path();

    // A save under another remote name, then the folder and its parent.
    ASSERT_TRUE(r.ed->save(r.url("copy.md"), false)) << r.ed->status;
    // The language follows the extension of the name saved to, here .md.
    EXPECT_EQ(r.ed->language, lang::Markdown);
    std::filesystem::create_directories(r.files + "/sub");
    // Drops the trailing slash that url("") leaves.
    r.ed->show_folder(r.url("").substr(0, r.url("").size() - 1));
    // The parent entry comes first, then folders, then files: "sub" precedes "copy.md" although it
    // sorts after it by name.
    EXPECT_EQ(r.ed->folder_entries, (std::vector<std::string>{"..", "sub", "copy.md", name}));
    r.ed->folder_up();
    EXPECT_EQ(r.ed->folder, r.url("").substr(0, r.url("").rfind("/remote files")));

    EXPECT_FALSE(r.ed->open_file(r.url("missing")));
    EXPECT_TRUE(r.ed->status.starts_with("ssh read failed (1): ")) << r.ed->status;
}

TEST(EditorRemoteFiles, ConnectionFailuresAreReported) {
    Remote r;
    ASSERT_TRUE(r.ready()) << "needs ssh-keygen and sshd";
    // 99999 is above 65535, the highest TCP port, so the path itself is reported as invalid.
    EXPECT_FALSE(r.ed->open_file("ssh://u@h:99999/x"));
    EXPECT_EQ(r.ed->status, "invalid ssh path: ssh://u@h:99999/x");
    // The editor already exists when its key is deleted, so the failure below shows that the key
    // is read when a connection is needed, not when the editor is made.
    std::filesystem::remove(r.root + "/ssh/id_ed25519");
    EXPECT_FALSE(r.ed->open_file(r.url("x")));
    EXPECT_TRUE(r.ed->status.starts_with("cannot read ssh identity: not-found: ")) << r.ed->status;
    EXPECT_TRUE(r.ed->status.ends_with(": this machine holds no such key (run `ssh keygen`)")) << r.ed->status;
}

// The save script on its own: input one byte short leaves the target alone.
TEST(EditorRemoteFiles, SaveScriptRefusesAShortWrite) {
    const std::string dir = velth_test::temp_path("velth-editor-script");
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/t'x";
    std::ofstream(target) << "before";
    // The script is told to expect 5 bytes, while "four" supplies 4.
    const std::string script = remote_save_script(target, 5);
    std::ofstream(dir + "/in") << "four";
    // Two layers of quoting meet here: the script already carries the target's apostrophe, and the
    // whole script is quoted again as one argument to sh -c.
    const std::string cmd = "sh -c " + velth_test::sh_quote(script) + " < " + velth_test::sh_quote(dir + "/in") +
                            " 2> " + velth_test::sh_quote(dir + "/err");
    const int rc = std::system(cmd.c_str());
    // std::system returns a wait status, so WEXITSTATUS means something only after WIFEXITED
    // holds.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 73);
    EXPECT_EQ(velth_test::slurp(target), "before");
    EXPECT_EQ(velth_test::slurp(dir + "/err"), "short write: 4 of 5 bytes arrived; " + target + " left as it was\n");
    // The temporary stream closes at the end of this statement, so all 5 bytes are on disk when
    // the same command runs again.
    std::ofstream(dir + "/in") << "fives";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(velth_test::slurp(target), "fives");
    // Counted after both the refused and the accepted run, so neither may leave a temporary file
    // behind. Each comparison adds 0 or 1.
    std::size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left += e.path().filename().string().starts_with(".ovex-save");
    EXPECT_EQ(left, 0u);
    std::filesystem::remove_all(dir);
}

TEST(EditorKeyFile, LoadIdentityKey) {
    const std::string dir = velth_test::temp_path("velth-editor-key");
    std::filesystem::create_directories(dir);
    auto& host = hal::platform_host();
    auto missing = load_identity_key(host, dir + "/none", "");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    EXPECT_EQ(missing.error.message, dir + "/none: this machine holds no such key");
    // Looking for an absent key must not create one.
    EXPECT_FALSE(std::filesystem::exists(dir + "/none"));

    ASSERT_EQ(std::system(("ssh-keygen -q -N '' -C plain -t ed25519 -f " + dir + "/plain >/dev/null 2>&1").c_str()), 0);
    auto plain = load_identity_key(host, dir + "/plain", "");
    ASSERT_TRUE(plain.ok) << plain.error.message;
    EXPECT_TRUE(plain.value().usable);

    // This key is encrypted with a passphrase, so the load must fail with an error that names the
    // file.
    ASSERT_EQ(std::system(("ssh-keygen -q -N secret -t ed25519 -f " + dir + "/locked >/dev/null 2>&1").c_str()), 0);
    auto locked = load_identity_key(host, dir + "/locked", "");
    ASSERT_FALSE(locked.ok);
    EXPECT_NE(locked.error.kind, error_kind::ok);
    EXPECT_TRUE(locked.error.message.starts_with(dir + "/locked: ")) << locked.error.message;
    std::filesystem::remove_all(dir);
}

}  // namespace
