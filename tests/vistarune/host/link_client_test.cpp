// The viewer's SSH link against a real host on loopback: the machine's
// refusals reach the viewer as its texts, a machine too old for links is
// named, and bytes cross to the machine's server and back until the
// viewer's input ends, which ends both sides normally.
#include <cstring>

#include "hal/connection.h"
#include "host_fixture.h"
#include "vistarune/viewer/link_client.h"

using namespace host_test;

namespace {

struct LinkHost {
    Folder folder{"link"};
    std::mutex notes_lock;
    std::vector<std::string> notes;
    std::unique_ptr<Host> host;

    explicit LinkHost(const std::function<void(Store&)>& adjust) {
        adjust(folder.store);
        folder.save();
        HostParts parts;
        parts.join_relay = false;
        parts.open_desktop = [](std::string&, std::string*) -> std::unique_ptr<Desktop> {
            return std::make_unique<LoggingDesktop>(std::make_shared<MemDesktop>());
        };
        host = std::make_unique<Host>(folder.store, [this](const std::string& n) {
            std::lock_guard<std::mutex> g(notes_lock);
            notes.push_back(n);
        }, std::move(parts));
    }
    // Sessions that reach this host on loopback, standing in for the relay.
    ViewerParts reach() {
        ViewerParts p;
        p.dial = [this](const RelayAt&, const Identity& own, const std::string&) -> ovex::Result<SessionSetup> {
            Pair pair(folder.store.identity, own);
            host->add_guest(std::move(pair.machine));
            return std::move(pair.viewer);
        };
        return p;
    }
    bool noted(const std::string& text) {
        return wait_for(
            [&] {
                std::lock_guard<std::mutex> g(notes_lock);
                for (const auto& n : notes)
                    if (n == text) return true;
                return false;
            },
            8000);
    }
    std::string all_notes() {
        std::lock_guard<std::mutex> g(notes_lock);
        std::string s;
        for (const auto& n : notes) s += n + "\n";
        return s;
    }
};

struct LinkViewer {
    Store store{"/nonexistent"};
    Store::Machine machine;
    LinkViewer() {
        store.identity = Identity::generate();
        store.name = "linker";
        machine.name = "the desk";
        machine.id = machine_id(Identity::generate().public_key);
    }
};

// A local end that never has anything to send and takes whatever comes.
LinkEnds quiet_ends() {
    LinkEnds e;
    e.read = [](uint8_t*, size_t, int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    };
    e.write = [](std::span<const uint8_t>) { return true; };
    e.close = [] {};
    return e;
}

}  // namespace

TEST(ViewerLink, RefusalsReachTheViewerAsTheMachinesTexts) {
    auto spare = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(spare.ok);
    const int closed_port = (*spare)->port();
    (*spare)->close();
    struct Case {
        const char* what;
        std::function<void(Store&)> adjust;
        std::string code, want;
        bool noted;  // the machine notes the refusal of a link it was asked for
    };
    const Case cases[] = {
        {"no ssh port", [](Store& s) { s.ssh_port = 0; }, "horse battery", "deskmachine gives no SSH", true},
        {"view-only", [](Store& s) { s.view_only = true; }, "horse battery", "deskmachine is view-only", true},
        {"no server", [&](Store& s) { s.ssh_port = closed_port; }, "horse battery",
         "no SSH server answers on port " + std::to_string(closed_port) + " of deskmachine", true},
        {"wrong password", [](Store&) {}, "donkey", "Wrong password", false},
        {"no password", [](Store&) {}, "", "Password required", false},
    };
    for (const Case& c : cases) {
        LinkHost h(c.adjust);
        LinkViewer v;
        std::string error;
        EXPECT_EQ(run_link(v.store, v.machine, c.code, 0, error, h.reach(), quiet_ends()), 1) << c.what;
        EXPECT_EQ(error, c.want) << c.what;
        if (c.noted) {
            EXPECT_TRUE(h.noted("linker: no SSH: " + c.want)) << c.what << "\n" << h.all_notes();
        }
    }
}

TEST(ViewerLink, AMachineWithoutLinksIsNamedAsOlder) {
    const Identity machine = Identity::generate();
    std::unique_ptr<Session> old;
    ViewerParts parts;
    parts.dial = [&](const RelayAt&, const Identity& own, const std::string&) -> ovex::Result<SessionSetup> {
        Pair pair(machine, own);
        old = std::make_unique<Session>(std::move(pair.machine));
        return std::move(pair.viewer);
    };
    // The older machine admits anyone and ends its answer at the monitors.
    std::atomic<bool> answered{false};
    std::thread answer([&] {
        while (!old) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SessionMessage m;
        for (int i = 0; i < 100 && !answered; ++i) {
            if (!old->receive(100, m) || m.bytes.empty() || m.bytes[0] != 'A') continue;
            ByteWriter w;
            w.put_u8('a');
            w.put_string("olddesk");
            w.put_string("Linux");
            w.put_u8(0);
            w.put_u8(0);
            put_monitors(w, {{"main", 0, 0, 640, 400, true, 1.0}});
            old->send(0, w.bytes());
            answered = true;
        }
    });
    LinkViewer v;
    v.machine.id = machine_id(machine.public_key);
    std::string error;
    EXPECT_EQ(run_link(v.store, v.machine, "any", 0, error, parts, quiet_ends()), 1);
    answer.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(error, "the desk has an older Vistarune, with no SSH in it: update it there");
}

TEST(ViewerLink, BytesCrossUntilTheInputEndsAndBothSidesEndCleanly) {
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    const int port = (*listener)->port();
    // The machine's "SSH server" echoes every byte and notes the end of its input.
    std::atomic<bool> server_saw_end{false};
    std::thread server([&] {
        auto c = (*listener)->accept(20000);
        if (!c.ok) return;
        std::vector<uint8_t> b(65536);
        for (;;) {
            int n = (*c)->read_some(ovex::hal::MutableByteSpan(b.data(), b.size()), 20000);
            if (n < 0 || (n == 0 && !(*c)->is_open())) {
                server_saw_end = true;
                break;
            }
            if (n > 0 && !(*c)->write_all(ovex::hal::ByteSpan(b.data(), static_cast<size_t>(n)))) break;
        }
    });
    LinkHost h([&](Store& s) { s.ssh_port = port; });

    std::vector<uint8_t> source(5 << 20);  // more than the 4 MiB window
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    std::vector<uint8_t> sink;
    std::mutex sink_lock;
    size_t offset = 0;
    LinkEnds ends;
    ends.read = [&](uint8_t* b, size_t n, int) -> int {
        if (offset < source.size()) {
            const size_t k = std::min(n, source.size() - offset);
            std::memcpy(b, source.data() + offset, k);
            offset += k;
            return static_cast<int>(k);
        }
        bool all_back;
        {
            std::lock_guard<std::mutex> g(sink_lock);
            all_back = sink.size() >= source.size();
        }
        if (all_back) return -1;  // like an SSH client closing its side once it has its answer
        // Not holding the lock while waiting, so the writer gets it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    ends.write = [&](std::span<const uint8_t> b) {
        std::lock_guard<std::mutex> g(sink_lock);
        sink.insert(sink.end(), b.begin(), b.end());
        return true;
    };
    ends.close = [] {};
    LinkViewer v;
    std::string error = "unset";
    EXPECT_EQ(run_link(v.store, v.machine, "horse battery", 0, error, h.reach(), ends), 0) << error;
    EXPECT_EQ(error, "unset");  // a normal end leaves the error alone
    EXPECT_TRUE(sink == source);
    server.join();
    EXPECT_TRUE(server_saw_end);
    EXPECT_TRUE(wait_for(
        [&] {
            const std::string n = h.all_notes();
            return n.find("linker opened SSH (direct ") != std::string::npos &&
                   n.find("linker left: ") != std::string::npos;
        },
        8000))
        << h.all_notes();
    EXPECT_TRUE(wait_for([&] { return h.host->state().viewers.empty(); }, 8000));
}
