// The parts of the link and file benchmark that run in the bed's hosts (see
// run.sh): the relay, the shared machine, a viewer that fetches or sends one
// file and prints its goodput, and the SSH client's proxy command.
//   bench_link id SECRET_HEX
//   bench_link relay PORT KEY SECONDS
//   bench_link machine SECRET_HEX FOLDER RELAY_HOST PORT KEY SECONDS
//   bench_link fetch|send MACHINE_ID FOLDER RELAY_HOST PORT KEY FILE TO_FOLDER
//   bench_link proxy MACHINE_ID FOLDER RELAY_HOST PORT KEY
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../common/session_parts.h"
#include "hal/thread.h"
#include "vistarune/desktop/mem_desktop.h"
#include "vistarune/host/host.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/viewer/link_client.h"
#include "vistarune/viewer/viewer.h"

using namespace ovex;
using namespace ovex::vistarune;
using bench_session::kPassword;
using bench_session::relay;
using bench_session::relay_at;
using bench_session::secret_of;

namespace {

int machine(char** w) {
    return bench_session::machine(w, [] {
        return std::make_unique<MemDesktop>(std::vector<Monitor>{{"main", 0, 0, 320, 200, true, 1.0}});
    }, 22);
}

Store viewer_store(const char* folder) {
    Store own(folder);
    own.identity = Identity::generate();
    own.name = "bench viewer";
    return own;
}

// One file each way; the receiving side's final name appears only once the
// whole file is there, and both sides share this file system.
int transfer(bool fetch, char** w) {
    const Store own = viewer_store(w[1]);
    Viewer::Ask ask;
    ask.machine.id = w[0];
    ask.machine.relay = relay_at(w + 2);
    ask.code = kPassword;
    ask.remember = false;
    ask.sound = false;
    Viewer v(own, ask);
    for (int i = 0; i < 400 && v.state().phase != "shown"; ++i) hal::sleep_ms(50);
    if (v.state().phase != "shown") return std::fprintf(stderr, "not shown: %s\n", v.state().text.c_str()), 1;
    const std::filesystem::path file = w[5], to = w[6];
    const auto size = std::filesystem::file_size(file);
    const auto arrived = to / file.filename();
    std::filesystem::remove(arrived);
    const auto t0 = std::chrono::steady_clock::now();
    if (fetch) {
        v.get_file(file.string(), to.string());
    } else {
        std::string error;
        if (!v.send_file(file.string(), error, to.string())) return std::fprintf(stderr, "send: %s\n", error.c_str()), 1;
    }
    std::error_code e;
    while (!std::filesystem::exists(arrived, e)) {
        if (v.state().phase != "shown") return std::fprintf(stderr, "lost: %s\n", v.state().text.c_str()), 1;
        hal::sleep_ms(5);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (std::filesystem::file_size(arrived) != size) return std::fprintf(stderr, "short file\n"), 1;
    std::printf("%.1f\n", double(size) * 8 / seconds / 1e6);
    std::fprintf(stderr, "  %s %.1f MB in %.2f s on %s\n", fetch ? "fetch" : "send", double(size) / 1e6, seconds,
                 v.state().path.c_str());
    return 0;
}

int proxy(char** w) {
    const Store own = viewer_store(w[1]);
    Store::Machine m;
    m.id = w[0];
    m.name = "bench machine";
    m.relay = relay_at(w + 2);
    std::string error;
    const int rc = run_link(own, m, kPassword, 0, error);
    if (rc != 0) std::fprintf(stderr, "remote_link(): %s\n", error.c_str());
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    char** w = argv + 2;
    const int n = argc - 2;
    if (mode == "id" && n == 1) return std::printf("%s\n", machine_id(Identity::from_secret(secret_of(w[0])).public_key).c_str()), 0;
    if (mode == "relay" && n == 3) return relay(w);
    if (mode == "machine" && n == 6) return machine(w);
    if ((mode == "fetch" || mode == "send") && n == 7) return transfer(mode == "fetch", w);
    if (mode == "proxy" && n == 5) return proxy(w);
    std::fprintf(stderr,
                 "usage: bench_link id SECRET_HEX\n"
                 "       bench_link relay PORT KEY SECONDS\n"
                 "       bench_link machine SECRET_HEX FOLDER RELAY_HOST PORT KEY SECONDS\n"
                 "       bench_link fetch|send MACHINE_ID FOLDER RELAY_HOST PORT KEY FILE TO_FOLDER\n"
                 "       bench_link proxy MACHINE_ID FOLDER RELAY_HOST PORT KEY\n");
    return 64;
}
