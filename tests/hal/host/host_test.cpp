// One conformance suite for the platform host, run by both builds: natively
// against the POSIX host and, as a Windows executable under Wine, against
// the Windows host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hal/editor_paths.h"
#include "hal/platform_host.h"
#include "stdlib/system_builtins.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::hal;
namespace ek = ovex::error_kind;

namespace {

// Copies by range rather than from a C string, so zero bytes in a file's content would be kept.
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Gives each test a directory of its own, with a random number in its name so that test runs going
// on at once do not meet. generic_string yields forward slashes, and the error texts checked below
// must repeat the path in exactly that spelling.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = (std::filesystem::temp_directory_path() / ("velth-host-" + std::to_string(rd()))).generic_string();
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload reports a failed clean-up instead of throwing, and the result is
        // ignored, so a directory that cannot be removed does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    // A failed assertion here returns only from this helper: the test is marked as failed but its
    // body goes on. Tests that call it also depend on write_file_atomic working.
    void put(const std::string& name, std::string_view content) {
        ASSERT_EQ(host.write_file_atomic(at(name), content).kind, ek::ok);
    }

    PlatformHost& host = platform_host();
    std::string dir_;
};

TEST_F(HostFiles, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    put("a.txt", "first contents");
    // The new text is shorter than the old one, 6 bytes against 14, so an overwrite in place
    // without truncation would leave a visible tail.
    put("a.txt", "second");
    auto r = host.read_file(at("a.txt"));
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(text(r.value()), "second");
    EXPECT_FALSE(host.exists(at("a.txt.tmp")));

    put("empty", "");
    // An empty file is a successful read of no bytes, not an error.
    auto e = host.read_file(at("empty"));
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.value().empty());

    // write_file is the same operation.
    ASSERT_EQ(host.write_file(at("b"), std::string_view("via write_file")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("b")).value()), "via write_file");
}

// A user's own file under the name a staged copy once took ("NAME.tmp") is
// never emptied or moved over the target, by the host's replacing write or
// by the editor's save; nothing staged is left beside them.
TEST_F(HostFiles, ReplacingWritesNeverTouchTheUsersOwnTmpFile) {
    // The lambdas capture nothing, so they convert to plain function pointers and both writers run
    // through the same checks. The editor's save answers with a bool and a reason, which is turned
    // into an Error here; a default Error means ok.
    const struct {
        const char* what;
        Error (*replace)(PlatformHost&, const std::string&, std::string_view);
    } writers[] = {
        {"write_file_atomic",
         [](PlatformHost& h, const std::string& p, std::string_view t) -> Error { return h.write_file_atomic(p, t); }},
        {"the editor's save",
         [](PlatformHost&, const std::string& p, std::string_view t) -> Error {
             std::string reason;
             if (ovex::userland::velth::replace_machine_file(p, std::string(t), reason)) return Error();
             return Error(ek::io_error, reason);
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        put("notes.txt", "old notes");
        put("notes.txt.tmp", "the user's own file");
        // The second save has to replace a file that an earlier save already replaced, and the
        // neighbour must survive both rounds.
        for (const char* text_now : {"saved once", "saved twice"}) {
            ASSERT_EQ(w.replace(host, at("notes.txt"), text_now).kind, ek::ok);
            EXPECT_EQ(text(host.read_file(at("notes.txt")).value()), text_now);
            EXPECT_EQ(text(host.read_file(at("notes.txt.tmp")).value()), "the user's own file");
        }
        // Comparing the whole directory finds a staged copy left under whatever name, not just the
        // .tmp one. The set makes the listing order irrelevant.
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "notes.txt.tmp"}));
    }
}

// Writers racing on one path: each write either lands whole or fails, and a
// reader never sees a mixture or a partly written file.
TEST_F(HostFiles, ConcurrentAtomicWritesNeverMix) {
    constexpr std::size_t kSize = 3u << 20;  // several write pieces
    // The file must exist before the reader starts, and it is already uniform, so the reader's
    // check holds from its first read.
    put("contended", std::string(kSize, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            auto r = host.read_file(at("contended"));
            // A read may fail while the file is being replaced. Such a read is skipped, and the
            // count of good reads checked at the end keeps the test from passing without having
            // seen anything.
            if (!r.ok) continue;
            ++reads;
            const auto& b = r.value();
            // A writer fills the file with a single letter, so a whole file has the full size and
            // every byte equal to the first. The size is compared first, so b[0] is not touched
            // when the read came back empty.
            if (b.size() != kSize || std::count(b.begin(), b.end(), b[0]) != static_cast<std::ptrdiff_t>(kSize)) {
                ++bad_reads;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            const std::string content(kSize, static_cast<char>('a' + w));
            // The result is dropped on purpose, since a write that loses the race may fail. The
            // four writers use the letters a to d.
            for (int i = 0; i < 10; ++i) host.write_file_atomic(at("contended"), content);
        });
    }
    // The writers are joined before done is set, so the reader keeps checking for the whole race.
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    auto r = host.read_file(at("contended"));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value().size(), kSize);
    // Which writer came last is not fixed, so only uniform content is required, not a particular
    // letter.
    EXPECT_EQ(std::count(r.value().begin(), r.value().end(), r.value()[0]), static_cast<std::ptrdiff_t>(kSize));
}

TEST_F(HostFiles, LargeFilesRoundTripAcrossWritePiecesAndReadBlocks) {
    // 3 MiB plus 12345 bytes makes 3158073, an odd length, so the last piece is a partial one for
    // an even piece size. The fixed seed gives the same bytes on every run.
    std::vector<std::uint8_t> big((3u << 20) + 12345);
    std::mt19937 rng(5);
    for (auto& b : big) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(host.write_file_atomic(at("big"), big).kind, ek::ok);
    auto r = host.read_file(at("big"));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value() == big);
    // The range starts at 1000, off any large block boundary, and ends at 1000 + 2097152 =
    // 2098152, well inside the file, so the full count must come back.
    auto range = host.read_file_range(at("big"), 1000, 2u << 20);
    ASSERT_TRUE(range.ok);
    EXPECT_TRUE(std::equal(range.value().begin(), range.value().end(), big.begin() + 1000));
    // std::equal is also true for an empty range, so the length needs its own check.
    EXPECT_EQ(range.value().size(), 2u << 20);
}

TEST_F(HostFiles, ReadErrors) {
    auto missing = host.read_file(at("nope"));
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, ek::not_found);
    // rfind with start position 0 can match only at the beginning, which makes this a starts-with
    // test. The text after the path comes from the system and differs between platforms, so the
    // next line only asks that there is some.
    EXPECT_EQ(missing.error.message.rfind(at("nope") + ": ", 0), 0u) << missing.error.message;
    EXPECT_GT(missing.error.message.size(), at("nope").size() + 2);

    auto in_missing_dir = host.read_file(at("no-dir/file"));
    EXPECT_EQ(in_missing_dir.error.kind, ek::not_found);

    auto a_dir = host.read_file(dir_);
    ASSERT_FALSE(a_dir.ok);
    // The path exists, so a directory read as a file is an I/O error rather than not-found.
    EXPECT_EQ(a_dir.error.kind, ek::io_error);

    auto view = host.view_file(at("nope"));
    ASSERT_FALSE(view.ok);
    EXPECT_EQ(view.error.kind, ek::not_found);
}

TEST_F(HostFiles, RangedReads) {
    put("r", "0123456789");
    struct Case {
        std::uint64_t offset, count;
        // A range is cut at the end of the file: offset 2 with count 100 yields the 8 bytes that
        // remain. Starting at the end (10) or far past it (1000) succeeds with no bytes, as does a
        // count of 0. Only a missing file is an error.
        const char* want;
    } const cases[] = {
        {0, 3, "012"}, {2, 100, "23456789"}, {9, 1, "9"}, {10, 5, ""}, {1000, 5, ""}, {4, 0, ""},
    };
    for (const auto& c : cases) {
        auto r = host.read_file_range(at("r"), c.offset, c.count);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(text(r.value()), c.want) << c.offset << "+" << c.count;
    }
    EXPECT_EQ(host.read_file_range(at("none"), 0, 1).error.kind, ek::not_found);
}

TEST_F(HostFiles, ViewHoldsTheWholeFile) {
    put("v", "viewed bytes");
    auto v = host.view_file(at("v"));
    ASSERT_TRUE(v.ok);
    const FileView& view = *v.value();
    // The string is built from pointer and size, so the check does not rely on a zero after the
    // viewed bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.size), "viewed bytes");
}

TEST_F(HostFiles, AppendCreatesThenAppends) {
    // The first call has to create the file; append_log then extends the same one, so both calls
    // must agree on where the end is.
    ASSERT_EQ(host.append_file(at("log"), std::string_view("one\n")).kind, ek::ok);
    ASSERT_EQ(host.append_log(at("log"), std::string_view("two\n")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("log")).value()), "one\ntwo\n");
    // A missing parent directory is an io-error for an append, while the read of such a path above
    // reports not-found.
    EXPECT_EQ(host.append_file(at("no-dir/log"), std::string_view("x")).kind, ek::io_error);
    // A device has nothing to flush to a disk: appending to it is no failure.
    const std::string null_device = velth_test::windows_programs() ? "NUL" : "/dev/null";
    EXPECT_EQ(host.append_file(null_device, std::string_view("x")).kind, ek::ok);
}

// A log is read (and renamed aside) while other threads append to it: no
// append and no read may fail because the other has the file open.
TEST_F(HostFiles, AppendsAndReadsOfOneFileNeverShutEachOtherOut) {
    const std::string log = at("log");
    ASSERT_EQ(host.append_file(log, std::string_view("start\n")).kind, ek::ok);
    std::atomic<bool> writing{true};
    std::atomic<int> failed_reads{0}, reads{0};
    std::thread reader([&] {
        while (writing.load()) {
            // Between the rename and the next append the file is missing.
            auto r = host.read_file(log);
            if (r.ok) ++reads;
            else if (r.error.kind != ek::not_found) ++failed_reads;
        }
    });
    while (reads.load() == 0 && failed_reads.load() == 0) std::this_thread::yield();
    const int lines = 400;
    // Only this thread touches the counter, so it needs no atomic, unlike the two the reader
    // shares.
    int failed_appends = 0;
    for (int i = 0; i < lines; ++i) {
        if (host.append_log(log, std::string_view("line\n")).kind != ek::ok) ++failed_appends;
        // The rename comes right after the append with i = 200. By then the old file holds the
        // start line and 201 lines, and the next append creates the log anew for the other 199.
        // Together that is 401, the lines + 1 checked at the end.
        if (i == lines / 2 && host.rename(log, at("log.1")).kind != ek::ok) ++failed_appends;
    }
    writing.store(false);
    reader.join();
    EXPECT_EQ(failed_appends, 0);
    EXPECT_EQ(failed_reads.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // Both files are joined before counting, so a line lost on either side of the rename shows up.
    // Reading is free of races here because the reader has ended and the appends are done.
    const std::string both = text(host.read_file(at("log.1")).value()) + text(host.read_file(log).value());
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), lines + 1);
}

TEST_F(HostFiles, ExclusiveCreationNeverTouchesAnExistingFile) {
    ASSERT_EQ(host.create_file_exclusive(at("x"), std::string_view("original")).kind, ek::ok);
    auto again = host.create_file_exclusive(at("x"), std::string_view("intruder"));
    EXPECT_EQ(again.kind, ek::conflict);
    EXPECT_EQ(again.message.rfind(at("x") + ": ", 0), 0u) << again.message;
    EXPECT_EQ(text(host.read_file(at("x")).value()), "original");

    // Private creation keeps the same rule as exclusive creation: an existing name is a conflict,
    // and its content stays.
    EXPECT_EQ(host.create_file_private(at("x"), std::string_view("intruder")).kind, ek::conflict);
    ASSERT_EQ(host.create_file_private(at("secret"), std::string_view("key")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("secret")).value()), "key");
    auto st = host.stat(at("secret"));
    ASSERT_TRUE(st.ok);
    // Where the host reports permission bits, nobody but the owner has any.
    EXPECT_EQ(st.value().mode & 077u, 0u);
    // Restricting keeps the owner's own access.
    ASSERT_EQ(host.append_file(at("secret"), std::string_view("!")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("secret")).value()), "key!");
    EXPECT_EQ(host.set_owner_only(at("secret"), false).kind, ek::ok);
    // A missing file is an io-error here, not not-found.
    EXPECT_EQ(host.set_owner_only(at("missing"), true).kind, ek::io_error);
    // The name is free but its parent is missing, so the answer must not be conflict; callers can
    // take conflict to mean that the name exists.
    EXPECT_EQ(host.create_file_exclusive(at("no-dir/x"), std::string_view("")).kind, ek::io_error);
}

TEST_F(HostFiles, ListingDirectories) {
    auto empty = host.list_dir(dir_);
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.value().empty());

    put("one", "1");
    // The two escaped bytes are the UTF-8 form of an accented e. The listing must return the name
    // byte for byte, whatever encoding the file system uses.
    put("caf\xC3\xA9", "2");
    ASSERT_EQ(host.create_dirs(at("sub")).kind, ek::ok);
    auto names = host.list_dir(dir_);
    ASSERT_TRUE(names.ok);
    // Directory order is not defined, so the names are compared as a set.
    std::set<std::string> got(names.value().begin(), names.value().end());
    EXPECT_EQ(got, (std::set<std::string>{"one", "caf\xC3\xA9", "sub"}));

    auto entries = host.list_dir_entries(dir_);
    ASSERT_TRUE(entries.ok);
    ASSERT_EQ(entries.value().size(), 3u);
    // The entry listing gives a question mark for files and directories alike, so a caller that
    // must tell sub from one has to ask stat.
    for (const auto& e : entries.value()) EXPECT_EQ(e.kind, '?');

    // Listing a path that exists but is a file is an io-error, which keeps it apart from the
    // missing path below.
    auto a_file = host.list_dir(at("one"));
    ASSERT_FALSE(a_file.ok);
    EXPECT_EQ(a_file.error.kind, ek::io_error);

    auto missing = host.list_dir(at("nope"));
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, ek::not_found);
    EXPECT_EQ(missing.error.message.rfind(at("nope") + ": ", 0), 0u) << missing.error.message;
    EXPECT_EQ(host.list_dir_entries(at("nope")).error.kind, ek::not_found);
}

TEST_F(HostFiles, CreateDirsMakesEveryMissingParent) {
    ASSERT_EQ(host.create_dirs(at("a/b/c")).kind, ek::ok);
    EXPECT_TRUE(host.stat(at("a/b/c")).value().is_directory);
    EXPECT_EQ(host.create_dirs(at("a/b")).kind, ek::ok);  // existing is no error
    // Doubled and trailing slashes are accepted, and the directory is then found under the plain
    // spelling a/d.
    EXPECT_EQ(host.create_dirs(at("a//d/")).kind, ek::ok);
    EXPECT_TRUE(host.exists(at("a/d")));

    put("file", "x");
    auto blocked = host.create_dirs(at("file/under/it"));
    EXPECT_EQ(blocked.kind, ek::io_error);
    // The message names the step that failed, with its closing slash, and not the full path the
    // caller passed. The plain file itself is not reported; the failure appears at the first
    // directory below it.
    EXPECT_EQ(blocked.message.rfind(at("file/under/") + ": ", 0), 0u) << blocked.message;
}

TEST_F(HostFiles, StatAndExists) {
    put("data.txt", "12345");
    auto st = host.stat(at("data.txt"));
    ASSERT_TRUE(st.ok);
    EXPECT_FALSE(st.value().is_directory);
    EXPECT_FALSE(st.value().is_link);
    EXPECT_FALSE(st.value().executable);
    EXPECT_EQ(st.value().size, 5u);
    const std::int64_t now = host.wall_clock_ns();
    // Both times are nanoseconds on the same epoch. The file was written moments ago, and a
    // difference of up to 60 seconds either way is allowed for coarse file times.
    EXPECT_LT(std::llabs(now - st.value().modified_ns), 60'000'000'000LL);

    EXPECT_TRUE(host.stat(dir_).value().is_directory);
    EXPECT_TRUE(host.exists(dir_));
    EXPECT_TRUE(host.exists(at("data.txt")));
    EXPECT_FALSE(host.exists(at("missing")));

    auto missing = host.stat(at("missing"));
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, ek::not_found);
    // Unlike the other calls checked here, stat puts only the path in its message, with no colon
    // or system text.
    EXPECT_EQ(missing.error.message, at("missing"));

    put("run.EXE", "MZ");
    // Nothing in the test gives the file an execute permission, so the flag cannot depend on one,
    // and the upper-case extension must count.
    EXPECT_TRUE(host.stat(at("run.EXE")).value().executable);
    // The dot belongs to the directory name. A search for the last dot in the whole path would
    // take "2/tool" for the extension of the file.
    ASSERT_EQ(host.create_dirs(at("tools-1.2")).kind, ek::ok);
    put("tools-1.2/tool", "");
    EXPECT_FALSE(host.stat(at("tools-1.2/tool")).value().executable);
}

TEST_F(HostFiles, RemoveCopyAndRename) {
    put("f", "content");
    ASSERT_EQ(host.copy_file(at("f"), at("g")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("g")).value()), "content");
    // A missing source is not-found for a copy, but an io-error for rename and remove below, so
    // callers cannot test for one kind across all three.
    EXPECT_EQ(host.copy_file(at("missing"), at("h")).kind, ek::not_found);

    put("target", "old");
    // The target already exists and is replaced, as the old content being gone shows.
    ASSERT_EQ(host.rename(at("g"), at("target")).kind, ek::ok);
    EXPECT_EQ(text(host.read_file(at("target")).value()), "content");
    EXPECT_FALSE(host.exists(at("g")));
    auto bad = host.rename(at("g"), at("x"));
    EXPECT_EQ(bad.kind, ek::io_error);
    EXPECT_EQ(bad.message.rfind(at("g") + ": ", 0), 0u) << bad.message;

    ASSERT_EQ(host.create_dirs(at("d/inner")).kind, ek::ok);
    // Removal is not recursive: the inner directory has to go first, and then the same call on the
    // outer one succeeds.
    EXPECT_EQ(host.remove(at("d")).kind, ek::io_error);  // not empty
    EXPECT_EQ(host.remove(at("d/inner")).kind, ek::ok);
    EXPECT_EQ(host.remove(at("d")).kind, ek::ok);
    EXPECT_EQ(host.remove(at("f")).kind, ek::ok);
    EXPECT_FALSE(host.exists(at("f")));
    auto gone = host.remove(at("f"));
    EXPECT_EQ(gone.kind, ek::io_error);
    EXPECT_EQ(gone.message.rfind(at("f") + ": ", 0), 0u);
}

TEST_F(HostFiles, OperationsThisSubstrateDoesNotOffer) {
    // Neither path exists, yet the answer is unsupported rather than not-found, so the refusal
    // does not depend on the files.
    auto link = host.create_symlink(at("a"), at("b"));
    EXPECT_EQ(link.kind, ek::unsupported);
    EXPECT_EQ(link.message, "this substrate has no symbolic links");
    auto read = host.read_symlink(at("a"));
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.error.message, "this substrate has no symbolic links");
    auto direct = host.write_direct(at("a"), std::string_view("x"), 0);
    EXPECT_EQ(direct.kind, ek::unsupported);
    EXPECT_EQ(direct.message, "no direct writes");
}

// --- memory mappings -------------------------------------------------------

TEST_F(HostFiles, MappingRefusals) {
    // Each row is refused as invalid and only the message tells the reasons apart. Kind 9 with a
    // usable size gets an empty message, so a caller must go by the error kind and not by the
    // text.
    struct Case {
        std::uint64_t size;
        std::uint8_t kind;
        std::string path;
        const char* message;
    } const cases[] = {
        {0, 0, "", "zero-size mapping"},
        {0, 2, "", "zero-size mapping"},  // size is checked before kind and path
        {0, 9, "x", "zero-size mapping"},
        {16, 9, "", ""},
        {16, 2, "", "persistent mapping needs a path"},
    };
    for (const auto& c : cases) {
        auto m = host.map_memory(c.size, c.kind, c.path);
        ASSERT_FALSE(m.ok);
        EXPECT_EQ(m.error.kind, ek::invalid);
        EXPECT_EQ(m.error.message, c.message);
    }
}

TEST_F(HostFiles, PrivateAndSharedMappingsAreWritableAndReleaseOnce) {
    for (std::uint8_t kind : {mapping_kind::private_memory, mapping_kind::shared_memory}) {
        auto m = host.map_memory(1 << 20, kind, "");
        ASSERT_TRUE(m.ok) << m.error.to_text();
        // The mapping is copied out of the result, and unmap_memory resets the object it is given.
        // Only this copy may be released: the one still inside m keeps the old address.
        Mapping map = m.value();
        ASSERT_NE(map.base, nullptr);
        EXPECT_EQ(map.size, 1u << 20);
        EXPECT_EQ(map.kind, kind);
        // Private memory has no handle, shown as -1, while shared memory carries one that is zero
        // or above.
        if (kind == mapping_kind::private_memory) {
            EXPECT_EQ(map.mapping_handle, -1);
        } else {
            EXPECT_GE(map.mapping_handle, 0);
        }
        auto* p = static_cast<std::uint8_t*>(map.base);
        p[0] = 1;
        // Index 1048575 is the last byte of the 1 MiB asked for, so the two writes touch both ends
        // of the mapping.
        p[(1 << 20) - 1] = 2;
        // Flushing succeeds although neither kind has a file behind it.
        EXPECT_EQ(host.flush_mapping(map).kind, ek::ok);
        host.unmap_memory(map);
        EXPECT_EQ(map.base, nullptr);
        EXPECT_EQ(map.mapping_handle, -1);
        host.unmap_memory(map);  // a second release does nothing
    }
}

TEST_F(HostFiles, FileMappingsExtendShortFilesAndWriteBack) {
    // The file does not exist yet: mapping it creates it and extends it to the full 4096 bytes, as
    // the size read back below shows.
    auto m = host.map_memory(4096, mapping_kind::file_backed, at("mapped"));
    ASSERT_TRUE(m.ok) << m.error.to_text();
    Mapping map = m.value();
    EXPECT_EQ(map.path, at("mapped"));
    // Nine bytes are copied, without the terminating zero, and only those nine are compared after
    // the file is read back.
    std::memcpy(map.base, "persisted", 9);
    EXPECT_EQ(host.flush_mapping(map).kind, ek::ok);
    host.unmap_memory(map);
    host.unmap_memory(map);
    auto back = host.read_file(at("mapped"));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.value().size(), 4096u);
    EXPECT_EQ(text(back.value()).substr(0, 9), "persisted");

    // A longer file keeps its length.
    put("long", std::string(10000, 'L'));
    // Only the first 100 of 10000 bytes are mapped, so index 99 is the last one that may be
    // touched. Releasing the mapping must not cut the file to the mapped size.
    auto small = host.map_memory(100, mapping_kind::file_backed, at("long"));
    ASSERT_TRUE(small.ok);
    Mapping s = small.value();
    EXPECT_EQ(static_cast<const char*>(s.base)[99], 'L');
    host.unmap_memory(s);
    EXPECT_EQ(host.stat(at("long")).value().size, 10000u);

    auto nowhere = host.map_memory(100, mapping_kind::file_backed, at("no-dir/file"));
    ASSERT_FALSE(nowhere.ok);
    EXPECT_EQ(nowhere.error.kind, ek::io_error);
    EXPECT_EQ(nowhere.error.message.rfind(at("no-dir/file") + ": ", 0), 0u);
}

// Named memory is visible to other processes on the machine, so a random number keeps test runs
// going on at once from taking each other's names.
std::string unique_name(const char* stem) {
    std::random_device rd;
    return std::string(stem) + std::to_string(rd());
}

TEST(HostNamedMemory, CreateConflictOpenAndShare) {
    PlatformHost& host = platform_host();
    const std::string name = unique_name("velth-test-");
    // The last argument selects creation when true and opening of existing memory when false.
    auto first = host.map_named_memory(name, 4096, true);
    ASSERT_TRUE(first.ok) << first.error.to_text();
    Mapping a = first.value();
    EXPECT_EQ(a.kind, mapping_kind::shared_memory);
    EXPECT_EQ(a.path, name);

    // The same memory under the other spelling of the name: the conflict
    // names the caller's form.
    auto taken = host.map_named_memory("/" + name, 4096, true);
    ASSERT_FALSE(taken.ok);
    EXPECT_EQ(taken.error.kind, ek::conflict);
    EXPECT_EQ(taken.error.message, "/" + name + ": a mapping of that name already exists");

    // More than the creator made is refused instead of handing out memory
    // that faults when touched.
    auto bigger = host.map_named_memory(name, 1 << 20, false);
    ASSERT_FALSE(bigger.ok);
    EXPECT_EQ(bigger.error.kind, ek::exhausted);
    EXPECT_EQ(bigger.error.message.rfind("MapViewOfFile: ", 0), 0u) << bigger.error.message;

    // Opening with the slash reaches the memory created without it, and the copy through one
    // mapping must be visible through the other.
    auto second = host.map_named_memory("/" + name, 4096, false);
    ASSERT_TRUE(second.ok) << second.error.to_text();
    Mapping b = second.value();
    std::memcpy(a.base, "shared!", 7);
    EXPECT_EQ(std::string(static_cast<const char*>(b.base), 7), "shared!");
    // The opener lets go before the creator, and the repeated release of a must do nothing, or the
    // name could not be created afresh below.
    host.unmap_memory(b);
    host.unmap_memory(a);
    host.unmap_memory(a);

    // Once every user let go the name is free again.
    auto reopened = host.map_named_memory(name, 4096, true);
    ASSERT_TRUE(reopened.ok) << reopened.error.to_text();
    Mapping c = reopened.value();
    host.unmap_memory(c);
}

TEST(HostNamedMemory, Refusals) {
    PlatformHost& host = platform_host();
    // Each pair breaks one half of the rule, an empty name with a good size and a good name with
    // size 0, and both get the same message.
    for (auto [name, size] : {std::pair<std::string, std::uint64_t>{"", 16}, {"x", 0}}) {
        auto m = host.map_named_memory(name, size, true);
        ASSERT_FALSE(m.ok);
        EXPECT_EQ(m.error.kind, ek::invalid);
        EXPECT_EQ(m.error.message, "a named mapping needs a name and a size");
    }
    const std::string name = unique_name("velth-absent-");
    auto absent = host.map_named_memory(name, 16, false);
    ASSERT_FALSE(absent.ok);
    // Opening a name that nobody created is an io-error, not not-found.
    EXPECT_EQ(absent.error.kind, ek::io_error);
    EXPECT_EQ(absent.error.message.rfind(name + ": ", 0), 0u) << absent.error.message;
}

// Another process reads what we wrote and writes back through the same
// named memory.
TEST(HostNamedMemoryOracle, PythonSharedMemorySeesTheSameBytes) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import multiprocessing.shared_memory'");
    PlatformHost& host = platform_host();
    const std::string name = unique_name("velth-py-");
    auto m = host.map_named_memory(name, 4096, true);
    ASSERT_TRUE(m.ok) << m.error.to_text();
    Mapping map = m.value();
    std::memcpy(map.base, "from velth", 10);
    // Python must be given the prefixed name, since the host turns a name such as cache into
    // ovex_cache. The script unregisters the memory from Python's resource tracker, which would
    // otherwise remove it when the script exits although this process still uses it.
    const auto out = velth_test::run_oracle(
        "/usr/bin/python3 -c \"\n"
        "from multiprocessing import shared_memory, resource_tracker\n"
        "s = shared_memory.SharedMemory(name='ovex_" + name + "')\n"
        "resource_tracker.unregister(s._name, 'shared_memory')\n"
        "print(bytes(s.buf[:10]).decode())\n"
        "s.buf[10:20] = b'from pyth!'\n"
        "s.close()\"");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "from velth\n");
    // The script wrote bytes 10 to 19, just behind the ten written here, so the two sides never
    // overwrite each other.
    EXPECT_EQ(std::string(static_cast<const char*>(map.base) + 10, 10), "from pyth!");
    host.unmap_memory(map);
}

// --- clocks, randomness, machine, volumes, network, environment -------------

TEST(HostClocks, MonotonicAdvancesAndWallClockIsUnixTime) {
    PlatformHost& host = platform_host();
    const std::uint64_t a = host.monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint64_t b = host.monotonic_ns();
    // The lower bound leaves 5 ms for clock granularity. The values are unsigned, so a clock that
    // ran backwards would wrap to a huge difference and fail the upper bound.
    EXPECT_GE(b - a, 25'000'000u);
    EXPECT_LT(b - a, 5'000'000'000u);
    const auto sys = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The two clocks are read one after the other, so up to 2 seconds between them is accepted.
    EXPECT_LT(std::llabs(host.wall_clock_ns() - sys), 2'000'000'000LL);
}

TEST(HostRules, FileTimes) {
    using namespace host_rules;
    EXPECT_EQ(wall_clock_from_ticks(kUnixEpochTicks), 0);
    // A tick is 100 ns, so 10 ticks past the epoch make 1000 ns. One tick before the epoch must
    // come out negative and not wrap.
    EXPECT_EQ(wall_clock_from_ticks(kUnixEpochTicks + 10), 1000);
    EXPECT_LT(wall_clock_from_ticks(kUnixEpochTicks - 1), 0);
    EXPECT_EQ(file_time_to_unix_ns(kUnixEpochTicks), 0);
    // A file time of 0 maps to 0 instead of to a moment far before the epoch, which plain
    // subtraction would give.
    EXPECT_EQ(file_time_to_unix_ns(0), 0);
    EXPECT_EQ(file_time_to_unix_ns(kUnixEpochTicks + 7), 700);
}

TEST(HostRandom, FillsFromTheSystemGenerator) {
    PlatformHost& host = platform_host();
    std::vector<std::uint8_t> a(64), b(64);
    host.random_bytes(a);
    host.random_bytes(b);
    // Two random blocks of 64 bytes are equal with a chance of 1 in 2 to the power of 512, so a
    // match means the buffer was not filled with fresh bytes.
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<std::uint8_t>(64, 0));
    host.random_bytes(MutableByteSpan(nullptr, 0));  // an empty span is left alone
    // Every byte value turns up in a large draw.
    std::vector<std::uint8_t> big(1 << 16);
    // 65536 bytes give an average of 256 hits per byte value, so a missing value by chance is
    // practically impossible.
    host.random_bytes(big);
    std::set<std::uint8_t> seen(big.begin(), big.end());
    EXPECT_EQ(seen.size(), 256u);
}

TEST(HostMachine, FactsAreConsistent) {
    PlatformHost& host = platform_host();
    const MachineInfo& info = host.machine_info();
    // The addresses are compared: the call hands out the same object again, so a reference to it
    // can be kept.
    EXPECT_EQ(&info, &host.machine_info());
    EXPECT_GE(info.processors, 1u);
    EXPECT_EQ(info.architecture, "x86_64");
    EXPECT_GT(info.total_memory, 0u);
    EXPECT_LE(info.free_memory, info.total_memory);
    // The host reports one memory node with id 0 that owns all memory and all processors.
    // Processor ids count from zero, so the last one is one less than the number of processors.
    ASSERT_EQ(info.memory_nodes.size(), 1u);
    EXPECT_EQ(info.memory_nodes[0].id, 0u);
    EXPECT_EQ(info.memory_nodes[0].memory, info.total_memory);
    ASSERT_EQ(info.memory_nodes[0].processor_ids.size(), info.processors);
    EXPECT_EQ(info.memory_nodes[0].processor_ids.back(), info.processors - 1);
    const std::uint64_t avail = host.available_memory();
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, info.total_memory);
}

TEST(HostMachineOracle, AgreesWithTheSystemTools) {
    VELTH_REQUIRE_ORACLE("nproc");
    const MachineInfo& info = platform_host().machine_info();
    EXPECT_EQ(velth_test::run_oracle("nproc").value_or(""), std::to_string(info.processors) + "\n");
    EXPECT_EQ(velth_test::run_oracle("hostname").value_or(""), info.computer_name + "\n");
    // The kernel reports this figure in KiB, hence the factor 1024 below.
    const auto kib = velth_test::run_oracle("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
    ASSERT_TRUE(kib.has_value());
    EXPECT_EQ(info.total_memory, std::stoull(*kib) * 1024);
}

// Assumes the temporary folder lies under a listed mount point; a bare
// chroot (no /proc, or a root that is no mount point) lists none.
TEST(HostVolumes, OnlyAnAbsolutePathFlagsItsVolume) {
    PlatformHost& host = platform_host();
    auto none = host.volumes("");
    ASSERT_TRUE(none.ok);
    const std::string temp = std::filesystem::temp_directory_path().generic_string();
    {
        std::string lower = temp;
        // Both sides are lowered because drive letters may differ in case. The cast matters:
        // tolower is undefined for a negative char, which bytes above 127 can be.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool under_one = false;
        for (const auto& v : none.value()) {
            std::string mount = v.mount_point;
            for (char& c : mount) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A mount point counts when it is a prefix of the temporary path. This only decides
            // whether to skip; the host's own choice is checked further down.
            under_one = under_one || (!mount.empty() && lower.rfind(mount, 0) == 0);
        }
        if (!under_one) GTEST_SKIP() << "no listed volume is mounted above " << temp << " (a bare chroot?)";
    }
    for (const auto& v : none.value()) {
        EXPECT_FALSE(v.holds_path);
        EXPECT_EQ(v.kind, "filesystem");
        EXPECT_EQ(v.block_size, 4096u);
        EXPECT_LE(v.used_bytes, v.total_bytes);
    }
    auto relative = host.volumes("some/relative/path");
    ASSERT_TRUE(relative.ok);
    for (const auto& v : relative.value()) EXPECT_FALSE(v.holds_path);

    auto flagged = host.volumes(temp);
    ASSERT_TRUE(flagged.ok);
    ASSERT_FALSE(flagged.value().empty());
    // The volume that holds the path is moved to the front, exactly one is flagged, and the list
    // keeps its length, so the flagged one is not an added copy.
    EXPECT_TRUE(flagged.value()[0].holds_path);
    EXPECT_EQ(std::count_if(flagged.value().begin(), flagged.value().end(),
                            [](const Volume& v) { return v.holds_path; }),
              1);
    EXPECT_EQ(flagged.value().size(), none.value().size());
}

TEST(HostRules, DriveVolumeOrdering) {
    std::vector<Volume> vols(3);
    vols[0].mount_point = "C:/";
    vols[1].mount_point = "D:/";
    vols[2].mount_point = "Z:/";
    auto flagged = vols;
    // The drive is matched by its letter regardless of case, and backslashes in the path are fine.
    // D moves to the front and the others keep their order: C, D, Z becomes D, C, Z.
    host_rules::flag_drive_volume(flagged, "d:\\work\\x");
    EXPECT_EQ(flagged[0].mount_point, "D:/");
    EXPECT_TRUE(flagged[0].holds_path);
    EXPECT_EQ(flagged[1].mount_point, "C:/");
    EXPECT_EQ(flagged[2].mount_point, "Z:/");
    // None of these begins with a drive letter and a colon: one is empty, one is a single
    // character, one has its colon further in, and one is a network share. Order and flags must
    // stay as they were.
    for (const char* p : {"", "x", "relative/C:", "\\\\server\\share"}) {
        auto same = vols;
        host_rules::flag_drive_volume(same, p);
        EXPECT_EQ(same[0].mount_point, "C:/") << p;
        EXPECT_FALSE(same[0].holds_path || same[1].holds_path || same[2].holds_path) << p;
    }
}

// Accepts six pairs of lower-case hex digits joined by five colons, 6 * 2 + 5 = 17 characters. The
// colons sit at 2, 5, 8, 11 and 14, the positions where i % 3 is 2.
bool mac_shaped(const std::string& mac) {
    if (mac.size() != 17) return false;
    for (std::size_t i = 0; i < 17; ++i) {
        const char c = mac[i];
        if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(HostNetwork, InterfacesAndNeighboursAreWellFormed) {
    PlatformHost& host = platform_host();
    auto ifs = host.network_interfaces();
    ASSERT_TRUE(ifs.ok) << ifs.error.to_text();
    ASSERT_FALSE(ifs.value().empty());
    for (const auto& ni : ifs.value()) {
        // An interface may have no hardware address, which is reported as empty text and is not an
        // error.
        if (!ni.mac.empty()) {
            EXPECT_TRUE(mac_shaped(ni.mac)) << ni.mac;
        }
        // Without an address the prefix must be 0; otherwise it is at most 32, the number of bits
        // in an IPv4 address.
        if (ni.address.empty()) {
            EXPECT_EQ(ni.prefix, 0);
        } else {
            EXPECT_LE(ni.prefix, 32);
        }
    }
    auto nb = host.neighbours();
    ASSERT_TRUE(nb.ok) << nb.error.to_text();
    for (const auto& n : nb.value()) {
        EXPECT_TRUE(mac_shaped(n.mac)) << n.mac;
        EXPECT_FALSE(n.address.empty());
    }
    // The length is passed separately because the bytes contain a zero. Digits are lower case and
    // padded, so 0x0A becomes 0a. An address of two bytes gives empty text.
    EXPECT_EQ(host_rules::mac_text(reinterpret_cast<const std::uint8_t*>("\x02\xFC\x00\x0A\xB0\x05"), 6),
              "02:fc:00:0a:b0:05");
    EXPECT_EQ(host_rules::mac_text(reinterpret_cast<const std::uint8_t*>("\x01\x02"), 2), "");
}

TEST(HostNetworkOracle, InterfacesAgreeWithIp) {
    VELTH_REQUIRE_ORACLE("ip -j addr");
    // The script prints one line per interface with name, first IPv4 address, prefix, hardware
    // address, MTU, up and loopback. A dash stands for an empty field. An interface counts as up
    // only when both the UP and LOWER_UP flags are set.
    const auto json = velth_test::run_oracle(
        "/usr/bin/python3 -c \"\n"
        "import json, subprocess\n"
        "for i in json.loads(subprocess.check_output(['ip', '-j', 'addr'])):\n"
        "  v4 = [a for a in i.get('addr_info', []) if a.get('family') == 'inet']\n"
        "  mac = i.get('address', '') if len(i.get('address', '')) == 17 else ''\n"
        "  flags = i.get('flags', [])\n"
        "  up = 'UP' in flags and 'LOWER_UP' in flags\n"
        "  print(i['ifname'], v4[0]['local'] if v4 else '-', v4[0]['prefixlen'] if v4 else 0, mac or '-',\n"
        "        i.get('mtu', 0), int(up), int(i.get('link_type') == 'loopback'))\"");
    ASSERT_TRUE(json.has_value());
    std::set<std::string> want;
    std::size_t pos = 0;
    // print ends each line with a newline, so find succeeds for every line and pos finally reaches
    // the end of the text.
    while (pos < json->size()) {
        const std::size_t nl = json->find('\n', pos);
        want.insert(json->substr(pos, nl - pos));
        pos = nl + 1;
    }
    auto ifs = platform_host().network_interfaces();
    ASSERT_TRUE(ifs.ok);
    std::set<std::string> got;
    for (const auto& ni : ifs.value()) {
        // The fields must follow the script's order and spacing exactly, because whole lines are
        // compared. to_string turns the two flags into 0 or 1, as int() does in the script.
        got.insert(ni.name + " " + (ni.address.empty() ? "-" : ni.address) + " " + std::to_string(ni.prefix) + " " +
                   (ni.mac.empty() ? "-" : ni.mac) + " " + std::to_string(ni.mtu) + " " + std::to_string(ni.up) +
                   " " + std::to_string(ni.loopback));
    }
    EXPECT_EQ(got, want);
}

TEST(HostEnvironment, ReadsVariables) {
    PlatformHost& host = platform_host();
    EXPECT_FALSE(host.get_env("PATH").empty());
    // An unset variable gives empty text, and so does a null name, so callers cannot tell unset
    // from set to nothing.
    EXPECT_EQ(host.get_env("OVEX_SURELY_NOT_SET_ANYWHERE"), "");
    EXPECT_EQ(host.get_env(nullptr), "");
}

TEST(HostLibraries, LoadsSystemLibrariesAndSymbols) {
    EXPECT_EQ(load_library("no-such-library-velth.so.1"), nullptr);
    EXPECT_EQ(load_symbol(nullptr, "anything"), nullptr);
    // The Linux C library is tried first and the Windows system library only when that fails, so
    // the same test serves both builds. The symbol name has to change together with the library.
    void* lib = load_library("libc.so.6");
    const char* symbol = "getpid";
    if (!lib) {
        lib = load_library("kernel32.dll");
        symbol = "GetTickCount";
    }
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(load_symbol(lib, symbol), nullptr);
    EXPECT_EQ(load_symbol(lib, "no_such_symbol_velth"), nullptr);
}

TEST(HostRules, LibraryCandidates) {
    using host_rules::windows_library_candidates;
    // The name as given is tried first. The second candidate drops the lib prefix and everything
    // from .so on, then adds .dll: libexample.so.1 becomes example.dll. A name that already ends
    // in .dll gets no second candidate.
    EXPECT_EQ(windows_library_candidates("libexample.so.1"),
              (std::vector<std::string>{"libexample.so.1", "example.dll"}));
    EXPECT_EQ(windows_library_candidates("cuda.so"), (std::vector<std::string>{"cuda.so", "cuda.dll"}));
    EXPECT_EQ(windows_library_candidates("nvcuda.dll"), std::vector<std::string>{"nvcuda.dll"});
}

TEST(HostRules, CreateDirsSteps) {
    using host_rules::create_dirs_steps;
    using V = std::vector<std::string>;
    // Each step is the path up to and including a slash, with one added at the end if missing.
    // With true the bare drive C:/ is left out; with false, as two cases below, it is a step of
    // its own.
    EXPECT_EQ(create_dirs_steps("C:/a/b", true), (V{"C:/a/", "C:/a/b/"}));
    EXPECT_EQ(create_dirs_steps("/x/y", true), (V{"/x/", "/x/y/"}));
    // The second of two slashes in a row makes no step, but it stays in the text of the next one.
    EXPECT_EQ(create_dirs_steps("a//b/", false), (V{"a/", "a//b/"}));
    EXPECT_EQ(create_dirs_steps("C:/a", false), (V{"C:/", "C:/a/"}));
    EXPECT_EQ(create_dirs_steps("C:\\a\\b", true), (V{"C:\\a\\b/"}));  // backslashes do not split
    EXPECT_EQ(create_dirs_steps("", true), V{});
}

TEST(HostRules, ExecutableByName) {
    using host_rules::executable_by_name;
    for (const char* p : {"run.EXE", "a.bat", "b.Cmd", "c.com", "dir/x.exe"}) EXPECT_TRUE(executable_by_name(p)) << p;
    // Only the end of the file name counts: a dot in a directory, a further extension, a trailing
    // space or an extra digit all rule the name out.
    for (const char* p : {"C:/tools-1.2/tool", "noext", "x.exe.txt", "x.exe ", ".exe2"}) {
        EXPECT_FALSE(executable_by_name(p)) << p;
    }
}

TEST(HostRules, MappingNames) {
    // One leading slash is dropped before the prefix goes on, which is why both spellings of a
    // name reach the same memory. Only one is dropped, so a second slash stays in the result.
    EXPECT_EQ(host_rules::mapping_base_name("/cache"), "ovex_cache");
    EXPECT_EQ(host_rules::mapping_base_name("cache"), "ovex_cache");
    EXPECT_EQ(host_rules::mapping_base_name("//cache"), "ovex_/cache");
}

}  // namespace
