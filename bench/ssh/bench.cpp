// The SSH client's command output stream, for bench/ssh/run.sh:
//   bench_ssh PORT USER KEY CIPHER COMMAND
// logs in to 127.0.0.1:PORT with the key file and the one cipher, runs the
// command, reads its output to the end and prints the byte count.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hal/platform_host.h"
#include "net/ssh/identity.h"
#include "net/ssh/ssh_session.h"

using namespace ovex;
using namespace ovex::net;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_ssh PORT USER KEY CIPHER COMMAND\n");
        return 64;
    }
    SshConnectOptions options;
    options.ciphers = {argv[4]};
    // A server the script has just started on loopback with fresh host keys.
    options.verify_host_key = [](const SshHostKey&) { return Error(); };
    auto signer = load_identity(hal::platform_host(), argv[3], true);
    if (!signer.ok) {
        std::fprintf(stderr, "bench_ssh: %s\n", signer.error.message.c_str());
        return 1;
    }
    options.signers.push_back(std::move(*signer));
    SshSession session(hal::platform_host(), "");
    const SshAddress dest{argv[2], "127.0.0.1", std::uint16_t(std::atoi(argv[1]))};
    Error e = session.connect(dest, options);
    if (!e.kind) e = session.exec(argv[5], {});
    if (!e.kind) e = session.send_eof();
    std::uint64_t total = 0;
    while (!e.kind && !session.channel.remote_eof && !session.channel.remote_closed) {
        auto got = session.read_output(20000);
        if (!got.ok) e = got.error;
        else total += got->size();
    }
    if (!e.kind) e = session.wait_closed(20000);
    total += session.channel.output.size();
    if (e.kind) {
        std::fprintf(stderr, "bench_ssh: %s\n", e.message.c_str());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return session.channel.exit_status == 0 ? 0 : 1;
}
