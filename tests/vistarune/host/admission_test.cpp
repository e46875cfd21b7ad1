// Admission through real sessions on loopback: one table of tries against
// one host, whose wrong-secret counter and lock-out carry from row to row,
// with remote.conf's trusted list read after each.
#include "host_fixture.h"

using namespace host_test;

namespace {

struct HostBox {
    Folder folder{"adm"};
    std::atomic<uint64_t> skew{0};
    std::mutex notes_lock;
    std::vector<std::string> notes;
    std::unique_ptr<Host> host;

    HostBox() {
        HostParts parts;
        parts.join_relay = false;
        parts.clock = [this] { return monotonic_us() + skew.load(); };
        parts.open_desktop = [](std::string&, std::string*) -> std::unique_ptr<Desktop> {
            return std::make_unique<LoggingDesktop>(std::make_shared<MemDesktop>());
        };
        host = std::make_unique<Host>(folder.store, [this](const std::string& n) {
            std::lock_guard<std::mutex> g(notes_lock);
            notes.push_back(n);
        }, std::move(parts));
    }
    std::vector<std::string> take_notes() {
        std::lock_guard<std::mutex> g(notes_lock);
        return std::exchange(notes, {});
    }
};

// One viewer's session to the host, not yet admitted.
struct RawViewer {
    Identity identity;
    std::unique_ptr<Session> session;
    RawViewer(Host& host, const Identity& machine, Identity id = Identity::generate()) : identity(id) {
        Pair p(machine, identity);
        host.add_guest(std::move(p.machine));
        session = std::make_unique<Session>(std::move(p.viewer));
    }
    bool connect() { return wait_for([&] { return session->connected(); }, 5000); }
    // The host's answer: "a", "n:<reason>", or "ended: <reason>".
    std::string answer(std::vector<uint8_t>* a_message = nullptr) {
        SessionMessage m;
        const uint64_t until = monotonic_us() + 5000000;
        while (monotonic_us() < until) {
            if (session->receive(50, m)) {
                if (m.lane != 0 || m.bytes.empty()) continue;
                if (m.bytes[0] == 'a') {
                    if (a_message) *a_message = m.bytes;
                    return "a";
                }
                if (m.bytes[0] == 'n') {
                    ByteReader r(m.bytes.data() + 1, m.bytes.size() - 1);
                    return "n:" + r.get_string();
                }
            } else if (session->ended()) {
                return "ended: " + session->close_reason();
            }
        }
        return "nothing";
    }
    std::string ask(const std::string& name, const std::string& secret, uint8_t remember) {
        if (!connect()) return "not connected";
        auto a = admission_message(*session, identity, name, secret, remember, 0);
        session->send(0, a);
        return answer();
    }
};

size_t trusted_on_disk(const Folder& f) { return f.reload().trusted.size(); }

}  // namespace

TEST(HostAdmission, TableOfTriesWithTheTrustedListAfterEach) {
    HostBox box;
    const Identity machine = box.folder.store.identity;
    const Identity kept = Identity::generate();  // becomes trusted in row 3
    const uint64_t minute = 60000000;

    struct Try {
        const char* what;
        std::function<void()> before;
        bool kept_identity;
        std::string secret;
        uint8_t remember;
        std::string expect;
        size_t trusted_after;
    };
    const auto set_code = [&](const char* code, bool passing) {
        // Another process sets the code: what is on disk, with the new code.
        return [&box, code, passing] {
            box.folder.store = box.folder.reload();
            make_secret_hash(box.folder.store, code, passing);
            box.folder.save();
        };
    };
    const auto later = [&](uint64_t us) { return [&box, us] { box.skew += us; }; };
    const std::string wrong = "n:wrong code", locked = "n:too many wrong codes; wait a minute";
    const std::vector<Try> tries = {
        {"empty secret, not counted", nullptr, false, "", 1, "n:code", 0},
        {"wrong password", nullptr, false, "horse", 1, wrong, 0},
        {"right password remembered", nullptr, true, "horse battery", 1, "a", 1},
        {"trusted id without a secret", nullptr, true, "", 0, "a", 1},
        {"passing code is not remembered", set_code("246813", true), false, "246813", 1, "a", 1},
        {"lasting code is remembered", set_code("135792", false), false, "135792", 1, "a", 2},
        {"right password, remember off", nullptr, false, "horse battery", 0, "a", 2},
        {"wrong 1", nullptr, false, "x1", 0, wrong, 2},
        {"wrong 2", nullptr, false, "x2", 0, wrong, 2},
        {"wrong 3", nullptr, false, "x3", 0, wrong, 2},
        {"empty secret between wrong ones", nullptr, false, "", 0, "n:code", 2},
        {"wrong 4", nullptr, false, "x4", 0, wrong, 2},
        {"wrong 5 locks for a minute", nullptr, false, "x5", 0, wrong, 2},
        {"right password during the lock-out", nullptr, false, "horse battery", 0, locked, 2},
        {"empty secret during the lock-out", nullptr, false, "", 0, locked, 2},
        {"trusted id during the lock-out", nullptr, true, "", 0, "a", 2},
        {"after the minute one wrong secret", later(minute + 1000000), false, "x6", 0, wrong, 2},
        {"locks for two minutes, and says so", later(1000000), false, "horse battery", 0,
         "n:too many wrong codes; wait 2 minutes", 2},
        {"a minute later one is left", later(minute), false, "horse battery", 0, locked, 2},
        {"and opens after them", later(minute), false, "horse battery", 0, "a", 2},
    };
    int n = 0;
    for (const Try& t : tries) {
        SCOPED_TRACE(std::to_string(++n) + ": " + t.what);
        if (t.before) t.before();
        RawViewer v(*box.host, machine, t.kept_identity ? kept : Identity::generate());
        EXPECT_EQ(v.ask("viewer " + std::to_string(n), t.secret, t.remember), t.expect);
        EXPECT_EQ(trusted_on_disk(box.folder), t.trusted_after);
    }
    // Only wrong secrets are noted, with the id in groups of five.
    int refused = 0;
    for (const auto& note : box.take_notes())
        if (note.rfind("refused ", 0) == 0) {
            ++refused;
            EXPECT_NE(note.find("): wrong password"), std::string::npos) << note;
            EXPECT_EQ(std::count(note.begin(), note.end(), '-'), 3) << note;
        }
    EXPECT_EQ(refused, 7);
}

TEST(HostAdmission, BadRequestsAndTheAnswerItself) {
    HostBox box;
    const Identity machine = box.folder.store.identity;

    // Signed over other hello data.
    {
        RawViewer v(*box.host, machine);
        ASSERT_TRUE(v.connect());
        std::array<uint8_t, 32> other{};
        auto a = admission_message(other, v.identity, "forger", "horse battery", 0, 0);
        v.session->send(0, a);
        EXPECT_EQ(v.answer(), "n:that key did not sign");
    }
    // A control letter before admission drops the viewer at once.
    {
        RawViewer v(*box.host, machine);
        ASSERT_TRUE(v.connect());
        const uint8_t k[] = {'K', 1, 1, 0, 0, 0, 0, 0, 0, 0, 'a'};
        v.session->send(0, k);
        EXPECT_EQ(v.answer(), "ended: closed");
    }
    // A short 'A' gets no answer and the viewer goes.
    {
        RawViewer v(*box.host, machine);
        ASSERT_TRUE(v.connect());
        const uint8_t a[] = {'A', 1, 2, 3};
        v.session->send(0, a);
        EXPECT_EQ(v.answer(), "ended: closed");
    }
    // A 100-byte name with a tab is cut to 80 bytes, the tab a blank; the
    // answer names this machine and its system and lists its monitor.
    {
        RawViewer v(*box.host, machine);
        ASSERT_TRUE(v.connect());
        std::string name = "tab\there" + std::string(92, 'n');
        auto a = admission_message(*v.session, v.identity, name, "horse battery", 0, 0);
        v.session->send(0, a);
        std::vector<uint8_t> answer;
        ASSERT_EQ(v.answer(&answer), "a");
        ByteReader r(answer.data() + 1, answer.size() - 1);
        EXPECT_EQ(r.get_string(), "deskmachine");
        EXPECT_FALSE(r.get_string().empty());
        EXPECT_EQ(r.get_u8(), 0);  // not view-only
        EXPECT_EQ(r.get_u8(), 0);  // monitor 0
        auto monitors = read_monitor_list(r);
        ASSERT_EQ(monitors.size(), 1u);
        EXPECT_EQ(monitors[0].width, 1280);
        EXPECT_EQ(r.get_u8(), 1);
        EXPECT_TRUE(r.ok());
        ASSERT_TRUE(wait_for([&] { return !box.host->state().viewers.empty(); }, 2000));
        const auto s = box.host->state();
        ASSERT_EQ(s.viewers.size(), 1u);
        EXPECT_EQ(s.viewers[0], "tab here" + std::string(72, 'n'));
        EXPECT_TRUE(s.viewer_controls);  // the first viewer starts in control
    }
}

TEST(HostAdmission, TheTwentyFifthViewerIsDropped) {
    HostBox box;
    const Identity machine = box.folder.store.identity;
    std::vector<std::unique_ptr<RawViewer>> waiting;
    for (int i = 0; i < 24; ++i) waiting.push_back(std::make_unique<RawViewer>(*box.host, machine));
    for (auto& v : waiting) ASSERT_TRUE(v->connect());
    RawViewer late(*box.host, machine);
    EXPECT_FALSE(wait_for([&] { return late.session->connected(); }, 1500));
    // One of the 24 still gets in.
    EXPECT_EQ(waiting[0]->ask("first", "horse battery", 0), "a");
}

TEST(HostAdmission, ALinkGuestIsServedApartFromTheScreen) {
    HostBox box;
    box.folder.store.ssh_port = 0;  // this machine gives no SSH
    box.folder.save();
    RawViewer v(*box.host, box.folder.store.identity);
    ASSERT_TRUE(v.connect());
    auto a = admission_message(*v.session, v.identity, "linker", "horse battery", 0, 1);
    v.session->send(0, a);
    ASSERT_EQ(v.answer(), "a");
    // The guest shows by name first and as a link a moment later.
    ASSERT_TRUE(wait_for(
        [&] {
            auto viewers = box.host->state().viewers;
            return !viewers.empty() && viewers[0] == "linker (SSH)";
        },
        3000));
    // The link asks for SSH and is told this machine gives none.
    const uint8_t ask[2] = {'5', 1};
    v.session->send(0, ask);
    SessionMessage m;
    std::string said;
    for (int i = 0; i < 100 && said.find("gives no SSH") == std::string::npos; ++i)
        if (v.session->receive(50, m)) said += text_of(m.bytes);
    EXPECT_NE(said.find("deskmachine gives no SSH"), std::string::npos) << said;
    v.session->close("the viewer left");
    EXPECT_TRUE(wait_for([&] { return box.host->state().viewers.empty(); }, 8000));
}
