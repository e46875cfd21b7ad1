// The settings' two costs beside python3 on the same machine: one admission
// check (Store::accepts always runs both PBKDF2 hashes) against two
// hashlib.pbkdf2_hmac calls, and one remote_settings on a remote.conf of
// 1000 remembered machines against python reading and splitting that file.
// Prints per row our milliseconds, the peer's and ours / peer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "vistarune/builtins/remote_builtins.h"
#include "vistarune/settings/store.h"

using namespace ovex::vistarune;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double best_ms(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; i++) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// The peer's best time in milliseconds, measured inside python so its
// start-up does not count; -1 when python3 cannot run.
double python_ms(const std::string& body, const std::string& scratch) {
    const std::string script = scratch + "/peer.py";
    std::ofstream(script)
        << "import hashlib, time\nbest = 1e300\nfor _ in range(7):\n    t0 = time.perf_counter()\n"
        << body << "    best = min(best, (time.perf_counter() - t0) * 1000)\nprint(best)\n";
    FILE* p = popen(("/usr/bin/python3 " + script + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    return pclose(p) == 0 ? ms : -1;
}

void row(const char* name, double ours, double peer) {
    if (peer > 0) {
        std::printf("%-22s %10.3f ms %10.3f ms  %5.2f\n", name, ours, peer, ours / peer);
    } else {
        std::printf("%-22s %10.3f ms   (python3 missing)\n", name, ours);
    }
}

}  // namespace

int main() {
    const std::string scratch = (std::filesystem::temp_directory_path() /
                                 ("velth-bench-settings-" + std::to_string(std::random_device{}())))
                                    .string();
    std::filesystem::create_directories(scratch);

    Store s(scratch + "/check");
    s.identity = Identity::generate();
    s.set_secret("correct horse");
    make_secret_hash(s, "k3mn8pqr", false);
    volatile bool sink = false;
    const double check = best_ms(7, [&] { sink = s.accepts("wrong guess"); });
    const double check_peer =
        python_ms("    hashlib.pbkdf2_hmac('sha256', b'wrong guess', b'" + s.password_salt +
                      "', 60000, 32)\n"
                      "    hashlib.pbkdf2_hmac('sha256', b'wrong guess', b'" +
                      s.code_salt + "', 60000, 32)\n",
                  scratch);
    row("accepts (2 x pbkdf2)", check, check_peer);

    Store many(scratch + "/many");
    many.identity = Identity::generate();
    many.name = "bench";
    parse_relay_address("relay.example:7431", many.relay);
    many.relay.key = "0123456789abcdef";
    for (int i = 0; i < 1000; i++) {
        Store::Machine m;
        m.id = machine_id(Identity::generate().public_key);
        m.name = "machine number " + std::to_string(i);
        m.relay = many.relay;
        m.system = i % 2 ? "Windows" : "Linux";
        m.named = i % 3 == 0;
        many.machines.push_back(m);
    }
    std::string err;
    if (!many.save(err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    ovex::userland::velth::Vm vm;
    std::vector<Value> args = {ovex::userland::velth::make_string(many.folder)};
    const double file = best_ms(15, [&] {
        Value v = bi_settings(vm, args, err);
        sink = v.is_nil();
    });
    const double file_peer =
        python_ms("    with open('" + many.conf_path() +
                      "', 'rb') as f:\n"
                      "        rows = [line.split() for line in f.read().split(b'\\n')]\n",
                  scratch);
    row("remote_settings, 1000", file, file_peer);

    std::filesystem::remove_all(scratch);
    return sink ? 0 : 0;
}
