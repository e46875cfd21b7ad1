// The host and the viewer across the network bed: a relay in its own
// namespace, the host behind one NAT, the viewer behind the other. Run by
// run_bed_tests.sh; everywhere else these skip.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bed_fixture.h"
#include "hal/thread.h"
#include "vistarune/viewer/viewer.h"

using namespace host_bed;
using relay_bed::in;

namespace {

void write_ppm(const std::string& path, const Image& img) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << img.width << " " << img.height << "\n255\n";
    for (uint32_t p : img.pixels) {
        const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
        f.write(rgb, 3);
    }
}

}  // namespace

// Not a test of its own: the bed tests start it in hosta as the shared
// machine. A moving scene runs for a few seconds, then the screen stands
// still and its true picture is written beside the settings.
TEST(HostBedHelper, ServeHost) {
    const char* spec = std::getenv("VELTH_HOST_SERVE");
    if (!spec) GTEST_SKIP() << "a helper that the bed tests start in another host";
    std::istringstream words(spec);
    int seconds = 0, moving_ms = 0;
    std::string secret, folder;
    words >> seconds >> moving_ms >> secret >> folder;
    Store store(folder);
    std::string err;
    ASSERT_TRUE(store.load(err)) << err;
    store.identity = Identity::from_secret(secret_of(secret));
    store.name = "bed host";
    store.relay = bed_relay();
    store.set_secret(kPassword);
    ASSERT_TRUE(store.save(err)) << err;

    auto mem = std::make_shared<MemDesktop>(std::vector<Monitor>{{"main", 0, 0, 640, 400, true, 1.0}});
    const uint64_t until = monotonic_us() + uint64_t(moving_ms) * 1000;
    mem->set_scene(0, [until](Image& screen, uint64_t frame, std::vector<Rect>& damage) {
        if (monotonic_us() > until) return;
        const int32_t x = int32_t(frame * 9 % 600);
        for (int32_t y = 0; y < screen.height; ++y)
            for (int32_t i = 0; i < 40; ++i)
                screen.pixels[size_t(y) * size_t(screen.width) + size_t(x + i)] =
                    0xFF000000u | (uint32_t(frame * 2654435761u >> 8) ^ uint32_t(y * 0x010203));
        damage.push_back({x, 0, x + 40, screen.height});
    }, 20);
    HostParts parts;
    parts.open_desktop = [mem](std::string&, std::string*) -> std::unique_ptr<Desktop> {
        return std::make_unique<LoggingDesktop>(mem);
    };
    Host host(store, [](const std::string& n) {
        std::printf("note: %s\n", n.c_str());
        std::fflush(stdout);
    }, std::move(parts));
    for (int i = 0; i < 100 && !host.state().relay; ++i) ovex::hal::sleep_ms(100);
    std::printf("%s\n", host.state().relay ? "registered" : host.state().trouble.c_str());
    std::fflush(stdout);
    while (monotonic_us() < until) ovex::hal::sleep_ms(50);
    ovex::hal::sleep_ms(200);
    write_ppm(folder + "/truth.ppm", mem->screen(0));
    std::printf("still\n");
    std::fflush(stdout);
    ovex::hal::sleep_ms(seconds * 1000);
}

class HostViewBed : public RelayedBed {};

TEST_F(HostViewBed, ByNumberThroughTheRelayOnEveryPathAndBackAfterAStop) {
    const Identity machine = Identity::generate();
    const std::string folder = velth_test::temp_path("host-bed");
    std::filesystem::create_directories(folder);
    Background host(in("hosta") + "env VELTH_HOST_SERVE='240 3000 " + hex_of(machine.secret) + " " + folder + "' " +
                    relay_bed::self_exe() + " --gtest_filter=HostBedHelper.ServeHost");
    ASSERT_TRUE(host.wait_for("registered", 15000)) << host.log();

    Store own(folder + "/viewer");
    own.identity = Identity::generate();
    own.name = "bed viewer";
    Viewer::Ask ask;
    ask.machine.id = machine_number(machine_id(machine.public_key));
    ask.machine.relay = bed_relay();
    ask.code = kPassword;
    ask.remember = false;
    Viewer v(own, ask);
    ASSERT_TRUE(wait_for([&] { return v.state().phase == "shown"; }, 20000)) << v.state().phase << ": " << v.state().text;
    ASSERT_TRUE(host.wait_for("still", 10000));
    ASSERT_TRUE(wait_for([&] { return v.state().exact && v.state().frame > 0; }, 20000));

    const auto same_picture = [&](const std::string& tag) {
        // The viewer has settled on the still screen: its picture is the desktop's.
        EXPECT_TRUE(wait_for([&] { return v.state().exact; }, 20000)) << tag;
        std::vector<uint32_t> buffer(640 * 400);
        int32_t x = 0, y = 0, w = 640, h = 400, sx = 0, sy = 0;
        EXPECT_TRUE(v.draw_unscaled(buffer.data(), 640, 400, x, y, w, h, sx, sy)) << tag;
        Image shown;
        shown.width = 640, shown.height = 400, shown.pixels = buffer;
        const std::string file = folder + "/shown-" + tag + ".ppm";
        write_ppm(file, shown);
        const auto r = velth_test::run_shell("/usr/bin/compare -metric AE " + file + " " + folder + "/truth.ppm null:");
        EXPECT_EQ(relay_bed::trim(r.out + r.err), "0") << tag;
    };
    const auto path_becomes = [&](const std::string& want) {
        wait_for([&] { return v.state().path.rfind(want, 0) == 0; }, 30000);
        return v.state().path;
    };
    // Whether the two NATs let a direct path through is the bed's business;
    // the picture is the same on whichever path the session settled.
    std::printf("first path: %s\n", path_becomes("direct").c_str());
    same_picture("first");
    velth_test::run_shell(netbed("block-direct"));
    EXPECT_EQ(path_becomes("relay (UDP)"), "relay (UDP)");
    same_picture("relay-udp");
    velth_test::run_shell(netbed("block-udp-relay"));
    EXPECT_EQ(path_becomes("relay (TCP)"), "relay (TCP)");
    same_picture("relay-tcp");
    velth_test::run_shell(netbed("clear"));

    // A host held still for 16 s: the session is lost, then found again.
    ASSERT_FALSE(host.pid().empty());
    velth_test::run_shell("kill -STOP " + host.pid());
    const bool lost = wait_for([&] { return v.state().phase == "reconnecting"; }, 16000);
    const std::string lost_text = v.state().text;
    ovex::hal::sleep_ms(500);
    velth_test::run_shell("kill -CONT " + host.pid());
    EXPECT_TRUE(lost);
    EXPECT_EQ(lost_text, "Connection lost");
    EXPECT_TRUE(wait_for([&] { return v.state().phase == "shown"; }, 30000)) << v.state().text;
    v.end();
    std::filesystem::remove_all(folder);
}

TEST_F(HostViewBed, StatisticsLinesAndPacing) {
    const Identity machine = Identity::generate();
    const std::string folder = velth_test::temp_path("host-bed");
    std::filesystem::create_directories(folder);
    Background host(in("hosta") + "env VISTARUNE_STATS=1 VELTH_HOST_SERVE='60 16000 " + hex_of(machine.secret) + " " +
                    folder + "' " + relay_bed::self_exe() + " --gtest_filter=HostBedHelper.ServeHost");
    ASSERT_TRUE(host.wait_for("registered", 15000)) << host.log();

    // The viewer reads the switch once per process: it must be set from the start.
    const char* stats = std::getenv("VISTARUNE_STATS");
    if (!stats || stats[0] != '1') GTEST_SKIP() << "run alone with VISTARUNE_STATS=1: see run_bed_tests.sh";
    // This process's own statistics line goes to standard error: into a file.
    const std::string err_file = folder + "/viewer.err";
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* f = std::fopen(err_file.c_str(), "w");
    ASSERT_TRUE(f);
    dup2(fileno(f), 2);
    {
        Store own(folder + "/viewer");
        own.identity = Identity::generate();
        own.name = "stats viewer";
        Viewer::Ask ask;
        ask.machine.id = machine_id(machine.public_key);
        ask.machine.relay = bed_relay();
        ask.code = kPassword;
        Viewer v(own, ask);
        EXPECT_TRUE(wait_for([&] { return v.state().phase == "shown"; }, 20000));
        ovex::hal::sleep_ms(12000);
        v.end();
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);

    const std::string viewer_lines = velth_test::slurp(err_file);
    size_t viewer_count = 0;
    for (size_t at = 0; (at = viewer_lines.find("vistarune viewer: ", at)) != std::string::npos; ++at) ++viewer_count;
    EXPECT_GE(viewer_count, 2u) << viewer_lines;

    const std::string log = host.log();
    std::istringstream lines(log);
    std::string line;
    size_t host_count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("vistarune stats viewer: ", 0) != 0) continue;
        ++host_count;
        double per_second = 0;
        unsigned ahead = 0, allowed = 0;
        std::sscanf(line.c_str() + line.find(": ") + 2, "%lf", &per_second);
        const size_t a = line.find("ahead ");
        ASSERT_NE(a, std::string::npos) << line;
        std::sscanf(line.c_str() + a, "ahead %u of %u", &ahead, &allowed);
        EXPECT_LE(per_second, 62.5) << line;
        EXPECT_LE(ahead, allowed + 1) << line;
    }
    EXPECT_GE(host_count, 2u) << log;
    std::filesystem::remove_all(folder);
}
