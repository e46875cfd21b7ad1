// SSH through the link across the network bed: a real SSH server on
// 127.0.0.1:22 inside hosta (its own configuration and host key), the host
// beside it, and the real SSH client in viewb whose proxy command is this
// executable calling run_link. Run by run_bed_tests.sh; elsewhere these skip.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bed_fixture.h"
#include "hal/thread.h"
#include "vistarune/viewer/link_client.h"
#include "oracle.h"

using namespace host_bed;
using relay_bed::in;

namespace {

const char* const kSshd = "/usr/sbin/sshd";

// The settings the machine reads at each admission.
void set_machine(const std::string& folder, int ssh_port, bool view_only) {
    Store s(folder);
    std::string err;
    ASSERT_TRUE(s.load(err)) << err;
    s.ssh_port = ssh_port;
    s.view_only = view_only;
    ASSERT_TRUE(s.save(err)) << err;
}

std::string sha256_of(const std::string& path) {
    const auto r = velth_test::run_shell("sha256sum " + velth_test::sh_quote(path));
    return r.out.substr(0, r.out.find(' '));
}

}  // namespace

// The SSH client's proxy command, started as
//   EXE --gtest_filter=HostLinkBedHelper.Proxy 3>&1 >/dev/null
// so that the test framework's own words go nowhere and the link has the
// client's pipe as its standard output. What run_link gave goes to a file.
TEST(HostLinkBedHelper, Proxy) {
    const char* spec = std::getenv("VELTH_LINK_PROXY");
    if (!spec) GTEST_SKIP() << "the proxy command of the bed's SSH client";
    std::istringstream words(spec);
    std::string id, folder, result;
    words >> id >> folder >> result;
    Store own(folder);
    own.identity = Identity::generate();
    own.name = "bed viewer";
    Store::Machine machine;
    machine.id = id;
    machine.name = "the bed's machine";
    machine.relay = bed_relay();
    std::fflush(stdout);
    ASSERT_EQ(dup2(3, 1), 1);
    close(3);
    std::string error;
    const int rc = run_link(own, machine, kPassword, 0, error);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, 1);
    close(nowhere);
    if (rc != 0) std::fprintf(stderr, "remote_link(): %s\n", error.c_str());
    // Whole or not at all: the test reads the file as soon as it appears.
    std::ofstream(result + ".part") << rc << "\n" << error;
    std::filesystem::rename(result + ".part", result);
}

class HostLinkBed : public RelayedBed {
protected:
    void SetUp() override {
        RelayedBed::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access(kSshd, X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
            VELTH_PEER_MISSING("openssh-server") << "openssh-server and openssh-client are not installed";
        dir_ = velth_test::temp_path("link-bed");
        std::filesystem::create_directories(dir_);
        // The server's privilege separation wants its empty folder.
        std::filesystem::create_directories("/run/sshd");
        const auto keys = velth_test::run_shell(
            "ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/host_key && ssh-keygen -q -t ed25519 -N '' -f " + dir_ +
            "/client_key && cp " + dir_ + "/client_key.pub " + dir_ + "/authorized_keys");
        ASSERT_EQ(keys.status, 0) << keys.err;
        std::ofstream(dir_ + "/sshd_config") << "Port 22\nListenAddress 127.0.0.1\nHostKey " << dir_
                                              << "/host_key\nPidFile " << dir_ << "/sshd.pid\nAuthorizedKeysFile "
                                              << dir_
                                              << "/authorized_keys\nPermitRootLogin prohibit-password\n"
                                                 "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                                 "UsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n";
        sshd_ = std::make_unique<Background>(in("hosta") + kSshd + " -D -e -f " + dir_ + "/sshd_config");
        ASSERT_TRUE(wait_for(
            [] { return velth_test::run_shell(in("hosta") + "ss -Hltn 'sport = :22'").out.find("127.0.0.1") !=
                        std::string::npos; },
            10000))
            << sshd_->log();

        const Identity machine = Identity::generate();
        machine_id_ = machine_id(machine.public_key);
        host_folder_ = dir_ + "/machine";
        std::filesystem::create_directories(host_folder_);
        host_ = std::make_unique<Background>(in("hosta") + "env VELTH_SPEAKING_HOST='600 " + hex_of(machine.secret) +
                                             " " + host_folder_ + "' " + relay_bed::self_exe() +
                                             " --gtest_filter=HostBedHelper.ServeSpeakingHost");
        ASSERT_TRUE(host_->wait_for("registered", 15000)) << host_->log();
    }
    void TearDown() override {
        host_.reset();
        sshd_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        RelayedBed::TearDown();
    }

    // The proxy command's environment, its result file cleared first.
    std::string proxy_env() {
        std::filesystem::remove(dir_ + "/result");
        return "env VELTH_LINK_PROXY='" + machine_id_ + " " + dir_ + "/viewer " + dir_ + "/result' ";
    }
    std::string proxy_command() {
        return relay_bed::self_exe() + " --gtest_filter=HostLinkBedHelper.Proxy 3>&1 >/dev/null";
    }
    // An SSH client program (ssh or scp) with its words, through the link.
    velth_test::ProcessResult through_link(const std::string& program, const std::string& words) {
        return velth_test::run_shell(proxy_env() + "timeout 600 " + program + " -F /dev/null -i " + dir_ +
                                     "/client_key -o IdentitiesOnly=yes -o BatchMode=yes"
                                     " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
                                     " -o " +
                                     velth_test::sh_quote("ProxyCommand=" + proxy_command()) + " " + words);
    }
    // What run_link gave: "<rc>\n<error>", once the proxy has written it.
    std::string link_result() {
        const std::string file = dir_ + "/result";
        wait_for([&] { return std::filesystem::exists(file); }, 15000);
        return velth_test::slurp(file);
    }

    std::string dir_, host_folder_, machine_id_;
    std::unique_ptr<Background> sshd_, host_;
};

TEST_F(HostLinkBed, SshAndScpThroughTheLinkAndTheMachinesRefusals) {
    set_machine(host_folder_, 22, false);
    auto r = through_link("ssh", "root@x true");
    EXPECT_EQ(r.status, 0) << r.err;
    // The client's end closes the proxy's input: both ends stop normally.
    EXPECT_EQ(link_result(), "0\n");
    EXPECT_TRUE(host_->wait_for("note: bed viewer opened SSH (", 10000)) << host_->log();
    EXPECT_TRUE(host_->wait_for("note: bed viewer left: ", 10000)) << host_->log();

    r = through_link("ssh", "root@x echo over the link");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "over the link\n");

    // 100 MB there and back. hosta shares this file system, so the copy on
    // the machine's side is read here.
    const std::string file = dir_ + "/payload", there = dir_ + "/there", back = dir_ + "/back";
    ASSERT_EQ(velth_test::run_shell("head -c 100000000 /dev/urandom >" + file).status, 0);
    const std::string want = sha256_of(file);
    const auto t0 = std::chrono::steady_clock::now();
    r = through_link("scp", "-q " + file + " root@x:" + there);
    const double up = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256_of(there), want);
    r = through_link("scp", "-q root@x:" + there + " " + back);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256_of(back), want);
    std::printf("100 MB up through the link in %.1f s\n", up);

    // A proxy whose input ends at once still opens and ends the link cleanly.
    const auto closed = velth_test::run_shell("true | " + proxy_env() + proxy_command() + " 3>/dev/null");
    EXPECT_EQ(link_result(), "0\n") << closed.err;

    struct Refusal {
        int port;
        bool view_only;
        std::string text;
    };
    const Refusal refusals[] = {
        {0, false, "bed host gives no SSH"},
        {22, true, "bed host is view-only"},
        {2222, false, "no SSH server answers on port 2222 of bed host"},
    };
    for (const Refusal& c : refusals) {
        set_machine(host_folder_, c.port, c.view_only);
        r = through_link("ssh", "root@x true");
        EXPECT_EQ(r.status, 255) << c.text;
        EXPECT_NE(r.err.find("remote_link(): " + c.text), std::string::npos) << r.err;
        EXPECT_EQ(link_result(), "1\n" + c.text);
        EXPECT_TRUE(host_->wait_for("note: bed viewer: no SSH: " + c.text, 10000)) << host_->log();
    }
}
