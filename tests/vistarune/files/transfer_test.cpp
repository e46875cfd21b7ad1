// File transfer between a real viewer and machine session on loopback: the
// names files are stored under, whole trees both ways, and failures that
// leave no .part behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

#include "hal/file_identity.h"
#include "hal/install.h"
#include "support/run_process.h"
#include "vistarune/files/file_fixtures.h"
#include "vistarune/files/session_pair.h"
#include "vistarune/files/transfer_messages.h"

namespace fs = std::filesystem;
using namespace files_test;

namespace {

// A link to a folder, where the system makes one (Wine's does not).
bool folder_link(const fs::path& to, const fs::path& at) {
    std::error_code ec;
    fs::create_directory_symlink(to, at, ec);
    return !ec;
}

}  // namespace

TEST(FileNames, SafeNamesAndNumberedNames) {
    struct Case {
        std::string in, want;
    };
    const std::string long_tail(200, 'z');
    const Case cases[] = {
        {"con.txt", "file-con.txt"},
        {"COM1.log", "file-COM1.log"},
        {"lpt9", "file-lpt9"},
        {"LPT.txt", "LPT.txt"},
        {"COM10.txt", "COM10.txt"},
        // Windows drops the blanks before the dot when it tests for a device.
        {"nul .txt", "file-nul .txt"},
        {"aux  .log", "file-aux  .log"},
        {"CONIN$", "file-CONIN$"},
        {"conout$.txt", "file-conout$.txt"},
        {"COM\xC2\xB9.txt", "file-COM\xC2\xB9.txt"},
        {"LPT\xC2\xB3", "file-LPT\xC2\xB3"},
        {"nul x.txt", "nul x.txt"},
        {"CONIN.txt", "CONIN.txt"},
        {"a<b>.txt", "a_b_.txt"},
        {"q?:*|\".x", "q_____.x"},
        {std::string("tab\there"), "tab_here"},
        {". . ..  ", "file-"},
        {"C:\\dir\\name.txt", "name.txt"},
        {std::string(100, 'y') + long_tail, long_tail},
        // The cut comes before the reserved-name test: what remains is tested.
        {std::string(96, 'a') + "CON." + std::string(196, 't'), "file-CON." + std::string(196, 't')},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.in), c.want) << c.in;

    // The cut never splits a character: 150 two-byte letters and an 'a'.
    std::string e2;
    for (int i = 0; i < 150; ++i) e2 += "\xC3\xA9";
    std::string cut = safe_file_name(e2 + "a");
    EXPECT_EQ(cut.size(), 199u);
    EXPECT_EQ((static_cast<unsigned char>(cut[0]) & 0xC0), 0xC0);
    EXPECT_EQ(cut, e2.substr(e2.size() - 198) + "a");

    EXPECT_EQ(safe_relative_path("../../x.txt"), "x.txt");
    EXPECT_EQ(safe_relative_path("//\\\\"), "file");
    EXPECT_EQ(safe_relative_path("Data/./sub/../con"), "Data/sub/file-con");

    EXPECT_EQ(percent_text(0, 0), "100%");
    EXPECT_EQ(percent_text(2, 5), "40%");
    EXPECT_EQ(percent_text(UINT64_MAX - 1, UINT64_MAX), "99%");
    // A file whose one percent is over a megabyte shows its bytes too.
    EXPECT_EQ(progress_text(2, 5), "40%");
    EXPECT_EQ(progress_text(500000, 100000000), "0%");
    EXPECT_EQ(progress_text(15260000, 700000000), "2% (15.2 of 700.0 MB)");
    EXPECT_EQ(progress_text(0, 200000000), "0% (0.0 of 200.0 MB)");
}

// The received-names table, end to end: what the machine offers and what
// lands in the viewer's downloads folder.
TEST(FileTransfer, ReceivedNamesLandWhereTheyShould) {
    TempDir down("vr-names"), mach("vr-names-m");
    write_file(down.path / "report.pdf", "old");
    write_file(down.path / ".bashrc", "old");
    write_file(down.path / "archive.tar.gz", "old");
    write_file(down.path / "notes.txt.part", "someone else's");
    SessionPair p(down.str(), mach.str());

    const std::string empty_dest;
    struct Case {
        std::string name;
        bool with_dest;
        std::string want;
    };
    const std::string n300 = std::string(100, 'n') + std::string(200, 'k');
    const Case cases[] = {
        {"con.txt", false, "file-con.txt"},
        {"COM1.log", false, "file-COM1.log"},
        {"LPT.txt", false, "LPT.txt"},
        {"a<b>.txt", false, "a_b_.txt"},
        {"... . ", false, "file-"},
        {"../../x.txt", true, "x.txt"},
        {"report.pdf", false, "report (2).pdf"},
        {"report.pdf", false, "report (3).pdf"},
        {".bashrc", false, ".bashrc (2)"},
        {"archive.tar.gz", false, "archive.tar (2).gz"},
        // A .part of that name exists: it is neither used nor touched.
        {"notes.txt", false, "notes (2).txt"},
        {n300, false, std::string(200, 'k')},
        {"Ünïcødé 名前.txt", false, "Ünïcødé 名前.txt"},
    };
    for (const Case& c : cases) {
        const std::string body = "body of " + c.name;
        p.machine->send(kFileLane, offer(c.name, body.size(), c.with_dest ? &empty_dest : nullptr));
        p.machine->send(kFileLane, data(body));
        p.machine->send(kFileLane, kEnd);
        size_t before = p.viewer_texts.size();
        ASSERT_TRUE(p.run_until([&] { return p.viewer_texts.size() > before; })) << c.name;
        fs::path want = down.path / fs_path(c.want);
        EXPECT_EQ(p.viewer_texts.back(), "Received " + native_of(want)) << c.name;
        EXPECT_EQ(read_file(want), body) << c.name;
    }
    EXPECT_EQ(read_file(down.path / "report.pdf"), "old");
    EXPECT_EQ(read_file(down.path / "notes.txt.part"), "someone else's");
    EXPECT_FALSE(fs::exists(down.path / "notes.txt"));
}

TEST(FileTransfer, ChunkRulesAndEmptyFiles) {
    TempDir down("vr-chunks"), mach("vr-chunks-m");
    SessionPair p(down.str(), mach.str());
    auto run = [&](std::initializer_list<std::vector<uint8_t>> msgs) {
        size_t before = p.viewer_texts.size();
        for (auto& m : msgs) p.machine->send(kFileLane, m);
        EXPECT_TRUE(p.run_until([&] { return p.viewer_texts.size() > before; }));
        return p.viewer_texts.back();
    };
    EXPECT_EQ(run({offer("empty", 0), kEnd}), "Received " + native_of(down.path / "empty"));
    EXPECT_TRUE(fs::exists(down.path / "empty"));
    EXPECT_EQ(fs::file_size(down.path / "empty"), 0u);

    // One byte over the announced size: nothing of that chunk is written.
    EXPECT_EQ(run({offer("long", 3), data("ab"), data("cd")}), "a file longer than it said");
    EXPECT_EQ(run({offer("short", 5), data("ab"), kEnd}), "short came incomplete");
    EXPECT_FALSE(fs::exists(down.path / "long"));
    EXPECT_FALSE(fs::exists(down.path / "short"));

    // A size near 2^64 must not wrap past the free-space test.
    EXPECT_EQ(run({offer("huge", UINT64_MAX - 5)}), "no room for huge");
    // An offer while receiving drops the first file silently.
    EXPECT_EQ(run({offer("first", 10), data("12"), offer("second", 2), data("ok"), kEnd}),
              "Received " + native_of(down.path / "second"));
    EXPECT_FALSE(fs::exists(down.path / "first"));
    EXPECT_EQ(run({offer("x", 4), data("ab"), std::vector<uint8_t>{'x', 2, 0, 0, 0, 0, 0, 0, 0, 'n', 'o'}}),
              "Failed: no");
    EXPECT_TRUE(no_part_files(down.path));

    // The viewer serves nothing: a machine's request gets a notice back.
    ByteWriter q;
    q.put_u8('q');
    q.put_string("/etc/hostname");
    const size_t notes = p.machine_texts.size();
    p.machine->send(kFileLane, q.bytes());
    // The machine's notice of an earlier row may still come in first.
    const std::string refused = "Failed: this machine gives no files";
    const auto answered = [&] {
        return std::find(p.machine_texts.begin() + static_cast<std::ptrdiff_t>(notes), p.machine_texts.end(),
                         refused) != p.machine_texts.end();
    };
    EXPECT_TRUE(p.run_until(answered)) << p.machine_texts.back();
    EXPECT_EQ(p.viewer_texts.back(), "this machine gives no files");
}

// A folder sent from the viewer and fetched back keeps every byte and name.
TEST(FileTransfer, TwoThousandFileTreeBothWaysOracle) {
    VELTH_REQUIRE_ORACLE("sha256sum --version");
    VELTH_REQUIRE_ORACLE("diff --version");
    TempDir src("vr-tree-src"), mach("vr-tree-m"), back("vr-tree-back"), down("vr-tree-down");
    const fs::path tree = src.path / "Tree";
    for (int i = 0; i < 2000; ++i) {
        std::string sub = "ü", name = i % 5 == 0 ? "名前 " : "f";
        sub += std::to_string(i % 3);
        name += std::to_string(i);
        if (i % 4) name += ".bin";
        fs::path dir = tree / std::to_string(i % 7) / sub;
        std::string body;
        if (i % 9 != 0)  // every ninth file is empty
            body.resize(static_cast<size_t>((i * 977) % 70000));
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>((i * 31 + k * 7) & 0xFF);
        write_file(dir / name, body);
    }
    SessionPair p(down.str(), mach.str());
    std::string error;
    ASSERT_TRUE(p.viewer_files->send_path(tree.string(), error, mach.str()));
    EXPECT_EQ(error, "");
    ASSERT_TRUE(p.run_until([&] { return p.machine_texts.size() >= 2000; }, 120000));
    p.settle();
    auto diff = velth_test::run_shell("diff -r " + velth_test::sh_quote(tree.string()) + " " +
                                      velth_test::sh_quote((mach.path / "Tree").string()));
    EXPECT_EQ(diff.status, 0) << diff.out;

    p.viewer_files->request_file(*p.viewer, (mach.path / "Tree").string(), back.str());
    ASSERT_TRUE(p.run_until([&] { return p.viewer_texts.size() >= 2000; }, 120000));
    p.settle();
    auto sums = [](const fs::path& root) {
        return velth_test::run_shell("cd " + velth_test::sh_quote(root.string()) +
                                     " && find . -type f -print0 | sort -z | xargs -0 sha256sum")
            .out;
    };
    EXPECT_EQ(sums(tree), sums(back.path / "Tree"));
    EXPECT_NE(sums(tree), "");
    EXPECT_EQ(velth_test::run_shell("diff -r " + velth_test::sh_quote(tree.string()) + " " +
                                    velth_test::sh_quote((back.path / "Tree").string()))
                  .status,
              0);
    EXPECT_EQ(p.machine_texts.back(), "Sending " + (mach.path / "Tree").string());
    EXPECT_TRUE(no_part_files(back.path));
}

TEST(FileTransfer, SendPathErrorsAndLimits) {
    TempDir src("vr-paths"), mach("vr-paths-m"), down("vr-paths-d");
    FileTransfer t(down.str());
    std::string error;
    EXPECT_FALSE(t.send_path((src.path / "missing").string(), error, ""));
    EXPECT_EQ(error, (src.path / "missing").string() + " is not a file or a folder here");
    fs::create_directories(src.path / "empty" / "sub");
    EXPECT_FALSE(t.send_path((src.path / "empty").string(), error, ""));
    EXPECT_EQ(error, (src.path / "empty").string() + " holds no files");
    fs::create_directories(src.path / "many");
    for (int i = 0; i < 20001; ++i) std::ofstream(src.path / "many" / std::to_string(i));
    error.clear();
    EXPECT_TRUE(t.send_path((src.path / "many").string(), error, ""));
    EXPECT_EQ(error, (src.path / "many").string() + " holds more than 20000 files: the first 20000 are sent");
    EXPECT_EQ(t.queued(), 20000u);
    // A folder link is not entered, and named (where the system makes one).
    write_file(src.path / "other" / "behind.txt", "x");
    write_file(src.path / "top" / "here.txt", "x");
    if (folder_link(src.path / "other", src.path / "top" / "linked")) {
        FileTransfer linked(down.str());
        linked.keep_outcomes();
        std::vector<std::string> left_out;
        ASSERT_TRUE(linked.send_path((src.path / "top").string(), error, "", "", &left_out));
        EXPECT_EQ(linked.queued(), 1u);
        EXPECT_EQ(left_out, std::vector<std::string>{"top/linked/: a link to a folder, not followed"});
        const auto skipped = linked.take_outcomes();
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].line, "Skipped: top/linked/: a link to a folder, not followed");
        EXPECT_TRUE(skipped[0].failed);
    }
    EXPECT_EQ(t.file_progress_text().substr(0, 13), "Sending many/");
    EXPECT_NE(t.file_progress_text().find(" 100%, 19999 more to go"), std::string::npos);
}

// The receiving side going away mid-file deletes its .part.
TEST(FileTransfer, EndingMidFileLeavesNoPart) {
    TempDir src("vr-kill"), mach("vr-kill-m"), down("vr-kill-d");
    write_file(src.path / "big.bin", std::string(8 << 20, 'q'));
    SessionPair p(down.str(), mach.str());
    p.viewer_files->request_file(*p.viewer, (src.path / "big.bin").string(), "");
    ASSERT_TRUE(p.run_until([&] { return p.viewer_files->receiving(); }));
    p.step();
    EXPECT_TRUE(fs::exists(down.path / "big.bin.part"));
    EXPECT_NE(p.viewer_files->file_progress_text().find("Receiving big.bin "), std::string::npos);
    p.viewer_files.reset();
    EXPECT_FALSE(fs::exists(down.path / "big.bin.part"));
    EXPECT_FALSE(fs::exists(down.path / "big.bin"));
}

// A viewer stores an 'O' in a folder only when it asked for that folder.
TEST(FileTransfer, ViewerWritesOnlyWhereItAsked) {
    TempDir down("vr-dest"), asked("vr-dest-a"), other("vr-dest-o"), mach("vr-dest-m");
    SessionPair p(down.str(), mach.str());
    p.viewer_files->request_file(*p.viewer, "/nonexistent-for-test", asked.str());
    ASSERT_TRUE(p.run_until([&] { return !p.viewer_texts.empty(); }));
    EXPECT_EQ(p.viewer_texts.back(), "Failed: /nonexistent-for-test is not a file or a folder here");
    const std::string a = asked.str(), o = other.str();
    for (auto* dest : {&a, &o}) {
        p.machine->send(kFileLane, offer("Sub/in.txt", 2, dest));
        p.machine->send(kFileLane, data("hi"));
        p.machine->send(kFileLane, kEnd);
    }
    ASSERT_TRUE(p.run_until([&] { return p.viewer_texts.size() >= 3; }));
    EXPECT_EQ(read_file(asked.path / "Sub" / "in.txt"), "hi");
    EXPECT_EQ(read_file(down.path / "Sub" / "in.txt"), "hi");
    EXPECT_FALSE(fs::exists(other.path / "Sub"));
}


// A session cut mid-file leaves its transfer writing a .part that will never
// grow again; the same peer offering the file anew takes it over, so the
// retry lands under the file's own name. Another peer does not, and a
// finished file is never touched.
TEST(FileTransfer, ARetryOfTheSamePeerTakesOverItsCutFile) {
    TempDir mach("vr-retry"), down("vr-retry-d");
    SessionPair p(down.str(), mach.str());
    Session& s = *p.machine;
    FileTransfer cut(mach.str(), "viewer-a"), other(mach.str(), "viewer-b"), again(mach.str(), "viewer-a");
    const std::string body = "0123456789";
    EXPECT_EQ(cut.receive_files(s, offer("big.bin", body.size()), true), "");
    EXPECT_EQ(cut.receive_files(s, data("01234"), true), "");
    ASSERT_TRUE(fs::exists(mach.path / "big.bin.part"));

    EXPECT_EQ(other.receive_files(s, offer("big.bin", body.size()), true), "");
    EXPECT_TRUE(fs::exists(mach.path / "big (2).bin.part"));
    other.abort_receive();

    EXPECT_EQ(again.receive_files(s, offer("big.bin", body.size()), true), "");
    EXPECT_FALSE(cut.receiving());
    EXPECT_EQ(again.receive_files(s, data(body), true), "");
    EXPECT_EQ(again.receive_files(s, kEnd, true), "Received " + native_of(mach.path / "big.bin"));
    // What the cut session may still deliver goes nowhere.
    EXPECT_EQ(cut.receive_files(s, data("56789"), true), "");
    EXPECT_EQ(cut.receive_files(s, kEnd, true), "");
    EXPECT_EQ(read_file(mach.path / "big.bin"), body);
    EXPECT_TRUE(no_part_files(mach.path));

    FileTransfer later(mach.str(), "viewer-a");
    EXPECT_EQ(later.receive_files(s, offer("big.bin", 3), true), "");
    EXPECT_TRUE(fs::exists(mach.path / "big (2).bin.part"));
    later.abort_receive();
    EXPECT_EQ(read_file(mach.path / "big.bin"), body);
}

// The journal line of a receiver that died writing `part` (no process has a
// pid this large), naming the file there now as the one it made.
std::string dead_line(const std::string& part) {
    return "* 2147480001 " + ovex::hal::file_identity(part) + " /no/such/program\t" + part + "\n";
}

// A receiver killed outright leaves its .part, named in the journal of its
// settings folder; the next receiver of the file gives it up once that
// process is gone. A .part the journal does not name is someone else's.
TEST(FileTransfer, APartOfAProcessThatDiedIsGivenUp) {
    TempDir settings("vr-journal"), down("vr-journal-d");
    const std::string journal = receiving_journal(settings.str());
    if (journal.empty()) GTEST_SKIP() << "this system cannot tell whether a process runs";
    SessionPair p(down.str(), settings.str());
    Session& s = *p.viewer;
    const std::string dead_part = native_of(down.path / "movie.mkv.part");
    write_file(down.path / "movie.mkv.part", "half a film");
    write_file(down.path / "notes.txt.part", "someone else's");
    // No process has a pid this large.
    write_file(journal, dead_line(dead_part));

    FileTransfer next(down.str(), "machine", journal);
    EXPECT_EQ(next.receive_files(s, offer("movie.mkv", 4), false), "");
    EXPECT_EQ(next.receive_files(s, data("film"), false), "");
    EXPECT_EQ(next.receive_files(s, kEnd, false), "Received " + native_of(down.path / "movie.mkv"));
    EXPECT_EQ(read_file(down.path / "movie.mkv"), "film");
    EXPECT_FALSE(fs::exists(down.path / "movie.mkv.part"));

    EXPECT_EQ(next.receive_files(s, offer("notes.txt", 2), false), "");
    EXPECT_EQ(next.receive_files(s, data("ok"), false), "");
    EXPECT_EQ(next.receive_files(s, kEnd, false), "Received " + native_of(down.path / "notes (2).txt"));
    EXPECT_EQ(read_file(down.path / "notes.txt.part"), "someone else's");
    // Every .part it named is gone: the journal starts afresh.
    EXPECT_EQ(read_file(journal), "");

    // A writer that still runs keeps its .part.
    if (!ovex::hal::inst::process_runs(1, "/proc/1/exe")) return;
    write_file(down.path / "live.bin.part", "still coming");
    const std::string live = native_of(down.path / "live.bin.part");
    std::ofstream(journal, std::ios::app) << "* 1 " << ovex::hal::file_identity(live) << " /proc/1/exe\t" << live << "\n";
    EXPECT_EQ(next.receive_files(s, offer("live.bin", 2), false), "");
    next.abort_receive();
    EXPECT_EQ(read_file(down.path / "live.bin.part"), "still coming");
}

// A .part the journal names may be gone and its name taken since by a file
// of the user's (a browser downloads its own big.mkv.part there): only the
// very file the dead receiver made is given up, and a line of an older
// receiver, which does not say which file it made, gives up none.
TEST(FileTransfer, APartThatTookTheNameLaterIsKept) {
    TempDir settings("vr-later"), down("vr-later-d");
    const std::string journal = receiving_journal(settings.str());
    if (journal.empty()) GTEST_SKIP() << "this system cannot tell whether a process runs";
    SessionPair p(down.str(), settings.str());
    Session& s = *p.viewer;
    const std::string ours = native_of(down.path / "big.mkv.part");
    write_file(down.path / "big.mkv.part", "half a film");
    write_file(journal, dead_line(ours));
    // Made while ours was still there, so surely another file.
    write_file(down.path / "browser.tmp", "the browser's own download");
    fs::remove(down.path / "big.mkv.part");
    fs::rename(down.path / "browser.tmp", down.path / "big.mkv.part");
    const std::string old_kind = native_of(down.path / "old.bin.part");
    write_file(down.path / "old.bin.part", "of a receiver before the journal said which file");
    std::ofstream(journal, std::ios::app) << "+ 2147480001 /no/such/program\t" << old_kind << "\n";

    FileTransfer next(down.str(), "machine", journal);
    EXPECT_EQ(next.receive_files(s, offer("big.mkv", 4), false), "");
    EXPECT_EQ(next.receive_files(s, data("film"), false), "");
    EXPECT_EQ(next.receive_files(s, kEnd, false), "Received " + native_of(down.path / "big (2).mkv"));
    EXPECT_EQ(read_file(down.path / "big.mkv.part"), "the browser's own download");
    EXPECT_EQ(next.receive_files(s, offer("old.bin", 2), false), "");
    next.abort_receive();
    EXPECT_EQ(read_file(down.path / "old.bin.part"), "of a receiver before the journal said which file");
}

// Once the file itself is there, every retry of a receiver that died took a
// numbered name: each such .part of the same file is given up at the next
// offer, whatever its number, so failed retries never pile up. A dead
// writer's .part of another file, and a .part no journal names, stay.
TEST(FileTransfer, DeadPartsOfTheSameFileGoWhateverTheirNumber) {
    TempDir settings("vr-numbered"), down("vr-numbered-d");
    const std::string journal = receiving_journal(settings.str());
    if (journal.empty()) GTEST_SKIP() << "this system cannot tell whether a process runs";
    SessionPair p(down.str(), settings.str());
    Session& s = *p.viewer;
    write_file(down.path / "movie.mkv", "the first, whole");
    std::string lines;
    for (const char* name : {"movie (2).mkv.part", "movie (7).mkv.part", "movies.mkv.part", "movie (2) (2).mkv.part"}) {
        write_file(down.path / name, "half a film");
        lines += dead_line(native_of(down.path / name));
    }
    write_file(journal, lines);
    write_file(down.path / "movie (3).mkv.part", "someone else's");

    FileTransfer next(down.str(), "machine", journal);
    EXPECT_EQ(next.receive_files(s, offer("movie.mkv", 4), false), "");
    // The first dead one's name is free again, and taken by this file.
    EXPECT_EQ(read_file(down.path / "movie (2).mkv.part"), "");
    EXPECT_FALSE(fs::exists(down.path / "movie (7).mkv.part"));
    EXPECT_EQ(next.receive_files(s, data("film"), false), "");
    EXPECT_EQ(next.receive_files(s, kEnd, false), "Received " + native_of(down.path / "movie (2).mkv"));
    EXPECT_EQ(read_file(down.path / "movie (2).mkv"), "film");
    EXPECT_EQ(read_file(down.path / "movie.mkv"), "the first, whole");
    EXPECT_EQ(read_file(down.path / "movies.mkv.part"), "half a film");
    EXPECT_EQ(read_file(down.path / "movie (2) (2).mkv.part"), "half a film");
    EXPECT_EQ(read_file(down.path / "movie (3).mkv.part"), "someone else's");
    EXPECT_FALSE(fs::exists(down.path / "movie (2).mkv.part"));
}

// A pump whose loop comes round only now and then must still keep a fast
// session busy: once the rate is known the file lane holds more than the
// fixed floor, and never more than the ceiling, and the file still arrives
// whole.
TEST(FileTransfer, AFastSessionQueuesByItsRate) {
    TempDir src("vr-rate"), mach("vr-rate-m"), down("vr-rate-d");
    std::string body(24 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
    write_file(src.path / "fast.bin", body);
    SessionPair p(down.str(), mach.str());
    EXPECT_EQ(FileTransfer::backlog_limit(*p.machine), kFileBacklogLimit);  // no rate measured yet
    p.viewer_files->request_file(*p.viewer, (src.path / "fast.bin").string(), "");
    uint64_t most = 0;
    ASSERT_TRUE(p.run_until([&] {
        most = std::max(most, p.machine->backlog(kFileLane));
        return !p.viewer_texts.empty();
    }));
    EXPECT_EQ(p.viewer_texts.back(), "Received " + native_of(down.path / "fast.bin"));
    EXPECT_EQ(read_file(down.path / "fast.bin"), body);
    EXPECT_GT(most, kFileBacklogLimit);
    EXPECT_LE(most, kFileBacklogCeiling + kFileChunk + 1);
}

namespace {

std::vector<TransferOutcome> outcomes_until(SessionPair& p, FileTransfer& side, size_t count) {
    std::vector<TransferOutcome> got;
    p.run_until([&] {
        for (TransferOutcome& o : side.take_outcomes()) got.push_back(std::move(o));
        return got.size() >= count;
    });
    return got;
}

}  // namespace

// Each sent file ends with the receiver's word: stored, and where, or
// refused, and why. A refused file is never reported sent, however large,
// and a file stored under a numbered name is named so.
TEST(FileTransfer, TheReceiverSaysHowEachFileEnded) {
    TempDir src("vr-word"), mach("vr-word-m"), down("vr-word-d");
    write_file(src.path / "small.txt", "a small file");
    write_file(src.path / "big.bin", std::string(300000, 'b'));
    for (int i = 1; i <= 3; ++i) write_file(src.path / "big3" / ("f" + std::to_string(i) + ".bin"), std::string(70000, 'c'));
    write_file(mach.path / "in" / "small.txt", "someone else's");
    write_file(mach.path / "a-file", "not a folder");
    SessionPair p(down.str(), mach.str());
    p.viewer_files->keep_outcomes();
    const std::string into = native_of(mach.path / "in");
    const std::string not_a_folder = native_of(mach.path / "a-file");

    struct Case {
        std::string path, to;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"small.txt", into, {"Sent " + native_of(mach.path / "in" / "small (2).txt")}},
        {"small.txt", not_a_folder, {"Failed: small.txt: cannot write into " + not_a_folder}},
        {"big.bin", not_a_folder, {"Failed: big.bin: cannot write into " + not_a_folder}},
        {"big3",
         not_a_folder,
         {"Failed: big3/f1.bin: cannot write into " + native_of(mach.path / "a-file" / "big3"),
          "Failed: big3/f2.bin: cannot write into " + native_of(mach.path / "a-file" / "big3"),
          "Failed: big3/f3.bin: cannot write into " + native_of(mach.path / "a-file" / "big3")}},
        {"big3", into,
         {"Sent " + native_of(mach.path / "in" / "big3" / "f1.bin"), "Sent " + native_of(mach.path / "in" / "big3" / "f2.bin"),
          "Sent " + native_of(mach.path / "in" / "big3" / "f3.bin")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " to " + c.to);
        p.viewer_texts.clear();
        std::string error;
        ASSERT_TRUE(p.viewer_files->send_path((src.path / c.path).string(), error, c.to)) << error;
        // A folder's files go in the order its walk met them.
        auto got = outcomes_until(p, *p.viewer_files, c.lines.size());
        std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.lines[i]);
            EXPECT_EQ(got[i].failed, c.lines[i].rfind("Failed: ", 0) == 0);
            EXPECT_EQ(got[i].confirmed, !got[i].failed);
            const char* const parts[] = {"f1.bin", "f2.bin", "f3.bin"};
            const fs::path from = c.path == "big3" ? src.path / "big3" / parts[i] : src.path / c.path;
            if (!got[i].failed) {
                EXPECT_EQ(read_file(fs_path(got[i].path)), read_file(from));
            }
        }
        EXPECT_EQ(p.viewer_files->awaiting(), 0u);
        // The transfer line never said "Sent" of a refused file.
        if (got[0].failed) {
            for (const std::string& t : p.viewer_texts) EXPECT_NE(t.rfind("Sent ", 0), 0u) << t;
        }
    }
    EXPECT_EQ(read_file(mach.path / "in" / "small.txt"), "someone else's");
    EXPECT_TRUE(no_part_files(mach.path));
}

// Two viewers send a file of one name into one folder at once: each is
// told the name that holds its own bytes.
TEST(FileTransfer, TwoSendersOfOneNameAreEachToldTheirOwnFile) {
    TempDir one("vr-same-1"), two("vr-same-2"), mach("vr-same-m"), d1("vr-same-d1"), d2("vr-same-d2");
    write_file(one.path / "same.bin", std::string(400000, '1'));
    write_file(two.path / "same.bin", std::string(400000, '2'));
    SessionPair a(d1.str(), mach.str()), b(d2.str(), mach.str());
    a.viewer_files->keep_outcomes();
    b.viewer_files->keep_outcomes();
    const std::string into = native_of(mach.path / "two");
    std::string error;
    ASSERT_TRUE(a.viewer_files->send_path((one.path / "same.bin").string(), error, into));
    ASSERT_TRUE(b.viewer_files->send_path((two.path / "same.bin").string(), error, into));
    std::vector<TransferOutcome> got_a, got_b;
    // Both offers are taken before either file ends.
    const auto both = [&] {
        a.step(0);
        b.step(1);
        for (TransferOutcome& o : a.viewer_files->take_outcomes()) got_a.push_back(std::move(o));
        for (TransferOutcome& o : b.viewer_files->take_outcomes()) got_b.push_back(std::move(o));
        return !got_a.empty() && !got_b.empty();
    };
    for (int i = 0; i < 60000 && !both(); ++i) {
    }
    ASSERT_EQ(got_a.size(), 1u);
    ASSERT_EQ(got_b.size(), 1u);
    EXPECT_NE(got_a[0].path, got_b[0].path);
    EXPECT_EQ(read_file(fs_path(got_a[0].path)), std::string(400000, '1'));
    EXPECT_EQ(read_file(fs_path(got_b[0].path)), std::string(400000, '2'));
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(mach.path / "two")) names.insert(utf8_path(e.path().filename()));
    EXPECT_EQ(names, (std::set<std::string>{"same (2).bin", "same.bin"}));
}

// Older peers: a sender that asks for no verdict is told by notices, and a
// receiver that gives none leaves a sent file reported by its name once a
// listing asked after it is answered.
TEST(FileTransfer, OlderPeersWithoutVerdicts) {
    TempDir src("vr-old"), mach("vr-old-m"), down("vr-old-d");
    write_file(src.path / "f.txt", "data");
    write_file(down.path / "a-file", "x");
    SessionPair p(down.str(), mach.str());
    p.viewer_files->keep_outcomes();

    // The machine offers as an older sender does, into a viewer folder it
    // asked for that is a file: the refusal comes back as a notice.
    const std::string bad = native_of(down.path / "a-file");
    p.viewer_files->request_file(*p.viewer, "/nonexistent-for-test", bad);
    p.machine->send(kFileLane, offer("g.txt", 2, &bad));
    SessionMessage m;
    bool notice = false;
    for (int i = 0; i < 2000 && !notice; ++i) {
        p.viewer_files->send_file(*p.viewer);
        SessionMessage v;
        while (p.viewer->receive(0, v))
            if (v.lane == kFileLane) p.viewer_files->receive_files(*p.viewer, v.bytes, false);
        while (p.machine->receive(1, m)) notice = notice || (m.lane == kFileLane && !m.bytes.empty() && m.bytes[0] == 'x');
    }
    EXPECT_TRUE(notice);
    const auto refused = p.viewer_files->take_outcomes();
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().line, "Failed: g.txt: cannot write into " + bad);

    // The machine plays a receiver that stores silently and answers a
    // listing: only its answer ends the wait, with the name as sent.
    p.machine_files.reset();
    std::string error;
    ASSERT_TRUE(p.viewer_files->send_path((src.path / "f.txt").string(), error, ""));
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        p.viewer_files->send_file(*p.viewer);
        while (p.machine->receive(1, m)) ended = ended || (m.lane == kFileLane && m.bytes == kEnd);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(p.viewer_files->awaiting(), 1u);
    p.viewer_files->request_listing(*p.viewer, "");
    for (int i = 0; i < 2000; ++i) {
        if (p.machine->receive(1, m) && m.lane == kFileLane && !m.bytes.empty() && m.bytes[0] == 'l') break;
    }
    p.machine->send(kFileLane, listing_message("", Listing{}));
    const auto sent = outcomes_until(p, *p.viewer_files, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].line, "Sent f.txt");
    EXPECT_FALSE(sent[0].confirmed);
    EXPECT_EQ(p.viewer_files->awaiting(), 0u);
}

// A folder fetched whole: the parts the machine leaves out are named, a
// file the viewer refuses is not streamed on to its end, and the machine
// says when it has offered every file, so each has its line.
TEST(FileTransfer, AFolderGetEndsWhenEveryFileWasOffered) {
    TempDir mach("vr-fget-m"), down("vr-fget-d"), into("vr-fget-i");
    write_file(mach.path / "g1" / "a.txt", "first");
    write_file(mach.path / "g1" / "sub" / "big.bin", "");
    fs::resize_file(mach.path / "g1" / "sub" / "big.bin", 300u << 20);
    write_file(mach.path / "g1" / "z.txt", "last");
    write_file(mach.path / "elsewhere" / "hidden.txt", "not sent");
    const bool linked = folder_link(mach.path / "elsewhere", mach.path / "g1" / "linked");
    // A file in the way of big.bin's folder: that one file is refused.
    write_file(into.path / "g1" / "sub", "in the way");
    SessionPair p(down.str(), mach.str());
    p.viewer_files->keep_outcomes();
    p.viewer_files->request_file(*p.viewer, (mach.path / "g1").string(), into.str());
    std::vector<TransferOutcome> got;
    bool told = false;
    ASSERT_TRUE(p.run_until([&] {
        for (TransferOutcome& o : p.viewer_files->take_outcomes()) got.push_back(std::move(o));
        told = told || p.viewer_files->offering() > 0;
        return p.viewer_files->tells_end() && p.viewer_files->offering() == 0;
    }));
    EXPECT_TRUE(told);
    std::set<std::string> lines;
    for (const TransferOutcome& o : got) lines.insert(o.line);
    std::set<std::string> want{
        "Received " + native_of(into.path / "g1" / "a.txt"),
        "Received " + native_of(into.path / "g1" / "z.txt"),
        "Failed: g1/sub/big.bin: cannot write into " + native_of(into.path / "g1" / "sub"),
    };
    if (linked) want.insert("Skipped: g1/linked/: a link to a folder, not followed");
    EXPECT_EQ(lines, want);
    EXPECT_EQ(read_file(into.path / "g1" / "z.txt"), "last");
    EXPECT_FALSE(fs::exists(into.path / "g1" / "linked"));
    // The refused file stopped at the refusal, far short of its 300 MB.
    EXPECT_LT(p.machine_files->bytes_handed(), 100u << 20);
    EXPECT_EQ(p.machine_files->queued(), 0u);
}
