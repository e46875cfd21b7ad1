/*
 * Checks read_zip, write_zip and zip_fits at the byte level and against Info-ZIP, python and 7z.
 * Most tests write an archive in memory with write_zip, overwrite chosen header fields at computed
 * offsets, and compare the exact error text that comes back. Where write_zip cannot give the
 * wanted layout, add_local, add_directory and as_zip64 put the records together by hand. The
 * offset sums rest on the fixed record sizes: 30 bytes for a local header, 46 for a directory
 * entry and 22 for the end record, the first two followed by the name. Tests that need outside
 * programs skip on Windows and ask for the tools before touching the disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bytes/checksums.h"
#include "docs/archive/zip.h"
#include "oracle.h"
#include "run_process.h"

using ovex::docs::read_zip;
using ovex::docs::write_zip;
using ovex::docs::zip_fits;
using ovex::docs::ZipEntry;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Mode 0 and level -1 leave the choice to write_zip: such an entry gets permissions 0644 and the
// level given for the whole archive. A name ending in a slash makes a folder; the empty name is
// tested first because back() on an empty string is undefined.
ZipEntry entry(std::string name, const std::string& data, int mode = 0, int level = -1) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = bytes_of(data);
    e.mode = mode;
    e.level = level;
    e.is_dir = !e.name.empty() && e.name.back() == '/';
    return e;
}

// Success becomes the text "ok", so one string comparison covers both outcomes and a failure
// prints the actual error. Without a password argument the reader gets a null pointer, which
// stands for no password.
std::string read_error(const std::vector<std::uint8_t>& z, const std::string* password = nullptr) {
    auto r = read_zip(z.data(), z.size(), password);
    return r.ok ? std::string("ok") : r.error.to_text();
}

// Overwrites four bytes in place, low byte first, and never grows the vector: at + 4 must not go
// past z.size(). On a 64-bit field it changes only the low half.
void put32(std::vector<std::uint8_t>& z, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = std::uint8_t(v >> (8 * i));
}

// A file that cannot be opened gives an empty string and no error, so the failure only shows in
// the checks that follow.
std::string slurp_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The stream is a temporary, closed and flushed at the end of the statement, so a program started
// next sees the whole file.
void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// ZIP integers are stored low byte first. add32 and add64 keep that order by adding the low half
// first, so 0x04034B50 comes out as 50 4B 03 04.
void add16(std::vector<std::uint8_t>& z, unsigned v) {
    z.push_back(std::uint8_t(v));
    z.push_back(std::uint8_t(v >> 8));
}
void add32(std::vector<std::uint8_t>& z, std::uint32_t v) {
    add16(z, v & 0xFFFF);
    add16(z, v >> 16);
}
void add64(std::vector<std::uint8_t>& z, std::uint64_t v) {
    add32(z, std::uint32_t(v));
    add32(z, std::uint32_t(v >> 32));
}
std::uint32_t get32(const std::vector<std::uint8_t>& z, size_t at) {
    // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return z[at] | z[at + 1] << 8 | z[at + 2] << 16 | std::uint32_t(z[at + 3]) << 24;
}

// One member as the headers describe it; `packed` is what the directory
// says of the compressed size, whatever the bytes hold.
struct Member {
    std::string name;
    unsigned method;
    // contents is the unpacked data, from which the headers take the CRC-32 and the uncompressed
    // size. body is what follows the local header in the archive; neither helper writes it, so the
    // caller appends it.
    std::vector<std::uint8_t> contents, body;
    // offset is filled in by add_local and read by add_directory, so a test can change it between
    // the two calls to make the directory point elsewhere.
    std::uint32_t packed, offset;
};

// Writes the 30-byte header and the name only. It has to run before add_directory, which needs the
// offset recorded here, and the caller must append the body straight afterwards.
void add_local(std::vector<std::uint8_t>& z, Member& m) {
    m.offset = std::uint32_t(z.size());
    add32(z, 0x04034B50);
    add16(z, 20);
    add16(z, 0);
    add16(z, m.method);
    add32(z, 0);
    add32(z, ovex::bytes::crc32_extend(m.contents));
    add32(z, m.packed);
    add32(z, std::uint32_t(m.contents.size()));
    add16(z, unsigned(m.name.size()));
    add16(z, 0);
    z.insert(z.end(), m.name.begin(), m.name.end());
}

// The directory of `members` in the order given, then the end record.
void add_directory(std::vector<std::uint8_t>& z, const std::vector<const Member*>& members) {
    // Taken before anything is added, since the end record needs the directory's start for both
    // its offset and its size.
    const std::uint32_t at = std::uint32_t(z.size());
    for (const Member* m : members) {
        add32(z, 0x02014B50);
        add16(z, 0x031E);
        add16(z, 20);
        add16(z, 0);
        add16(z, m->method);
        add32(z, 0);
        add32(z, ovex::bytes::crc32_extend(m->contents));
        add32(z, m->packed);
        add32(z, std::uint32_t(m->contents.size()));
        add16(z, unsigned(m->name.size()));
        // Extra field length, comment length, disk number and internal attributes, all zero, so
        // the next entry starts right after the name.
        for (int k = 0; k < 4; ++k) add16(z, 0);
        // The upper 16 bits are the Unix mode, 0x81A4 or octal 100644, a regular file with
        // permissions 0644. They are read that way because the high byte of 0x031E above names
        // Unix as the host system.
        add32(z, 0x81A40000u);
        add32(z, m->offset);
        z.insert(z.end(), m->name.begin(), m->name.end());
    }
    add32(z, 0x06054B50);
    add32(z, 0);
    add16(z, unsigned(members.size()));
    add16(z, unsigned(members.size()));
    // Twelve bytes of the end record are already in z by now (signature, two disk numbers, two
    // counts), and they are not part of the directory's size.
    add32(z, std::uint32_t(z.size() - at - 12));
    add32(z, at);
    add16(z, 0);
}

// The archive's classic end record replaced by a ZIP64 end record, its
// locator and a classic record whose fields say "see ZIP64".
std::vector<std::uint8_t> as_zip64(const std::vector<std::uint8_t>& z) {
    // The end record is taken to be the last 22 bytes, so the input must have no archive comment.
    // Entries and directory are copied unchanged, which keeps every offset in them valid.
    const size_t end = z.size() - 22;
    const unsigned count = z[end + 10] | z[end + 11] << 8;
    std::vector<std::uint8_t> out(z.begin(), z.begin() + std::ptrdiff_t(end));
    const std::uint64_t record = out.size();
    add32(out, 0x06064B50);
    // The ZIP64 record's size field leaves out its own signature and the size field itself: 56
    // bytes in all, less 12, is 44.
    add64(out, 44);
    add16(out, 45);
    add16(out, 45);
    add32(out, 0);
    add32(out, 0);
    add64(out, count);
    add64(out, count);
    add64(out, get32(z, end + 12));
    add64(out, get32(z, end + 16));
    add32(out, 0x07064B50);
    add32(out, 0);
    // The locator holds the position of the ZIP64 end record from the start of the file, which is
    // where the classic record used to begin.
    add64(out, record);
    add32(out, 1);
    add32(out, 0x06054B50);
    add32(out, 0);
    add16(out, 0xFFFF);
    add16(out, 0xFFFF);
    add32(out, 0xFFFFFFFFu);
    add32(out, 0xFFFFFFFFu);
    add16(out, 0);
    return out;
}

}  // namespace

TEST(ZipArchive, RoundTripKeepsNamesContentsModesAndMethods) {
    std::string repetitive(20000, 'a');
    std::string noise;
    for (int i = 0; i < 300; ++i) noise += char((i * 7919 + 13) * 31 % 251);
    std::vector<ZipEntry> in = {entry("dir/", ""),
                                entry("dir/a.txt", repetitive, 0755),
                                entry("empty", ""),
                                entry("stored", repetitive, 0, 0),
                                entry("noise.bin", noise),
                                entry("caf\xc3\xa9.txt", "UTF-8 name", 0600)};
    auto z = write_zip(in, 6);
    auto r = read_zip(z.data(), z.size(), nullptr);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    ASSERT_EQ(r->size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ((*r)[i].name, in[i].name);
        EXPECT_EQ((*r)[i].data, in[i].data);
        EXPECT_EQ((*r)[i].is_dir, in[i].is_dir);
        // The level is not kept in an archive: "stored" went in with level 0 and still reads back
        // as -1.
        EXPECT_EQ((*r)[i].level, -1);
    }
    EXPECT_EQ((*r)[1].mode, 0755);
    // 420 is 0644 in decimal.
    EXPECT_EQ((*r)[2].mode, 420);  // 0 is written as 0644
    EXPECT_EQ((*r)[5].mode, 0600);
    // Only the repetitive entry at a nonzero level shrinks, so it alone is
    // deflated: the archive is far smaller than two copies of it.
    EXPECT_LT(z.size(), repetitive.size() + 2000);
    // The total can only exceed 20000 bytes if "stored" kept its data uncompressed; at level 6
    // both runs of one letter would shrink to almost nothing.
    EXPECT_GT(z.size(), repetitive.size());
}

TEST(ZipArchive, WrittenHeadersHoldTheFixedFields) {
    auto z = write_zip({entry("m", "")}, 6);
    // local header 30 + 1, central 46 + 1, end 22
    ASSERT_EQ(z.size(), 31u + 47u + 22u);
    // The entry has no data, so the directory starts right after the local header and its one-byte
    // name.
    const std::uint8_t* c = z.data() + 31;
    EXPECT_EQ(c[4] | c[5] << 8, 0x031E);
    // Flag bit 11 declares the name to be UTF-8; it is set even for a plain ASCII name.
    EXPECT_EQ(c[8] | c[9] << 8, 0x0800);
    std::uint32_t external = c[38] | c[39] << 8 | c[40] << 16 | std::uint32_t(c[41]) << 24;
    EXPECT_EQ(external, 0x81A40000u);
    EXPECT_EQ(write_zip({}, 6).size(), 22u);
}

TEST(ZipArchive, ReaderErrors) {
    auto good = write_zip({entry("a.txt", "hello hello hello hello hello hello")}, 0);
    // Level 0 keeps the text as it is, so the directory starts at 30 header bytes + 5 of name + 35
    // of data = 70. Below, central + 8 is the flags, + 10 the method, + 20 the packed size and +
    // 24 the unpacked size.
    const size_t central = 30 + 5 + 35;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<Case> cases;
    // One byte less than an end record, the smallest thing that could be an archive.
    cases.push_back({"21 bytes", std::vector<std::uint8_t>(21, 0), "corrupt: too short to be a zip"});
    cases.push_back({"empty archive", write_zip({}, 6), "corrupt: no entries in this archive"});
    cases.push_back({"no end record", std::vector<std::uint8_t>(100, 0), "corrupt: no end-of-central-directory record"});
    auto outside = good;
    // Six bytes from the end is the directory offset, followed only by the two-byte comment
    // length.
    put32(outside, outside.size() - 6, 1000);
    cases.push_back({"directory outside", outside, "corrupt: the central directory is not inside the file"});
    auto bad_central = good;
    bad_central[central] = 0;
    cases.push_back({"bad central signature", bad_central, "corrupt: central directory entry 0 is malformed"});
    auto no_local = good;
    no_local[0] = 0;
    cases.push_back({"no local header", no_local, "corrupt: a.txt: no local header where the directory says"});
    auto sizes_differ = good;
    put32(sizes_differ, central + 24, 34);
    cases.push_back({"stored sizes differ", sizes_differ, "corrupt: a.txt: the directory says 34 bytes, the entry held 35"});
    auto bad_crc = good;
    // The data occupies bytes 35 to 69, so this changes one bit of the text and leaves every
    // header intact.
    bad_crc[40] ^= 1;
    cases.push_back({"flipped byte", bad_crc, "corrupt: a.txt: its CRC-32 does not match the archive's"});
    auto method99 = good;
    // Only the directory's method changes and the local header still says stored, so the error
    // shows that the reader goes by the directory.
    method99[central + 10] = 99;
    cases.push_back({"method 99 unencrypted", method99, "unsupported: a.txt: compression method 99"});
    auto aes = method99;
    // Method 99 counts as AES only together with flag bit 0, the encryption flag. The same method
    // without it is reported as a plain unsupported method in the case above.
    aes[central + 8] |= 1;
    cases.push_back({"AES", aes, "unsupported: a.txt: AES-encrypted; only zip's original (ZipCrypto) passwords are read"});
    auto locked = good;
    locked[central + 8] |= 1;
    cases.push_back({"encrypted, no password", locked,
                     "unsupported: a.txt: the entry is encrypted (password-protected); pass the password"});
    auto long_packed = good;
    put32(long_packed, central + 20, 5000);
    cases.push_back({"runs past the end", long_packed, "corrupt: a.txt: the entry runs past the end of the file"});
    for (const Case& c : cases) EXPECT_EQ(read_error(c.bytes), c.error) << c.what;
}

TEST(ZipArchive, EndRecordSearchReachesPastALongComment) {
    auto z = write_zip({entry("x", "y")}, 6);
    auto commented = z;
    // The last two bytes are the comment length, set here to 65535, the most the field can hold.
    // That puts the end record as far from the end of the file as a valid archive allows: 65557
    // bytes.
    commented[z.size() - 2] = 0xFF;
    commented[z.size() - 1] = 0xFF;
    commented.resize(z.size() + 65535, ' ');
    EXPECT_EQ(read_error(commented), "ok");
    // The end record further back than the search reaches is not found.
    auto far = z;
    far.resize(z.size() + 66000, ' ');
    EXPECT_EQ(read_error(far), "corrupt: no end-of-central-directory record");
}

TEST(ZipArchive, FolderNeedsNoLocalHeader) {
    auto z = write_zip({entry("only/", "")}, 6);
    // A damaged local signature is an error for a file, as ReaderErrors shows, but a folder has no
    // data to find, so its directory entry is enough.
    z[0] = 0;
    auto r = read_zip(z.data(), z.size(), nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].is_dir);
    EXPECT_TRUE((*r)[0].data.empty());
}

TEST(ZipArchive, InflationStopsJustPastTheDeclaredSize) {
    std::string big(1 << 20, 'z');
    auto z = write_zip({entry("bomb", big)}, 9);
    // Declare 10 bytes; the stream would give a mebibyte.
    size_t central = z.size() - 22 - 46 - 4;
    put32(z, central + 24, 10);
    // The text says "more than 10" and not the real length, because unpacking is given up once the
    // output passes the declared size.
    EXPECT_EQ(read_error(z), "corrupt: bomb: the directory says 10 bytes, the entry held more than 10");
}

TEST(ZipArchive, LimitsWithoutZip64AreRefused) {
    // 65535 is the largest count the end record's 16-bit field can hold: it must still fit, and
    // one more must not.
    std::vector<ZipEntry> many(65535, entry("e", ""));
    EXPECT_TRUE(zip_fits(many));
    many.push_back(entry("e", ""));
    EXPECT_FALSE(zip_fits(many));
}

TEST(ZipArchive, InfoZipArchivesMatchItsOwnExtraction) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v zip && command -v unzip");
    std::string dir = velth_test::temp_path("velth-zip");
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i * i % 977) + "\n";
    ASSERT_EQ(velth_test::run_shell("mkdir -p " + velth_test::sh_quote(dir + "/sub")).status, 0);
    write_file(dir + "/sub/big.txt", bytes_of(big));
    write_file(dir + "/small.txt", bytes_of("tiny"));
    struct Case {
        const char* flags;
        const char* password;
    };
    for (Case c : {Case{"-0", nullptr}, Case{"-9", nullptr}, Case{"-P secret", "secret"}}) {
        std::string archive = dir + "/a.zip";
        // zip updates an archive that already exists, so the one from the previous round has to go
        // for each set of flags to start afresh.
        std::remove(archive.c_str());
        auto made = velth_test::run_shell(std::string("zip -q -r ") + c.flags + " a.zip sub small.txt", "", dir);
        ASSERT_EQ(made.status, 0) << made.err;
        auto z = bytes_of(slurp_file(archive));
        std::string pw = c.password ? c.password : "";
        auto r = read_zip(z.data(), z.size(), c.password ? &pw : nullptr);
        ASSERT_TRUE(r.ok) << c.flags << ": " << r.error.to_text();
        int files = 0;
        for (const ZipEntry& e : *r) {
            if (e.is_dir) continue;
            ++files;
            std::string p = std::string("unzip -p ") + (c.password ? "-P secret " : "") + "a.zip " + velth_test::sh_quote(e.name);
            auto want = velth_test::run_shell(p, "", dir);
            EXPECT_EQ(std::string(e.data.begin(), e.data.end()), want.out) << c.flags << " " << e.name;
        }
        // Without this count, a reader that returned no files would pass the loop above with
        // nothing compared.
        EXPECT_EQ(files, 2) << c.flags;
        if (c.password) {
            std::string wrong = "public";
            // The error text is left open: ZipCrypto's check byte matches a wrong password about
            // once in 256 times, and then the failure can only show later, in the data.
            EXPECT_NE(read_error(z, &wrong), "ok");
        }
    }
    // Streamed from standard input: sizes follow the data in descriptors.
    auto streamed = velth_test::run_shell("sh -c 'zip -q - - < sub/big.txt > s.zip'", "", dir);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    auto z = bytes_of(slurp_file(dir + "/s.zip"));
    auto r = read_zip(z.data(), z.size(), nullptr);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(std::string((*r)[0].data.begin(), (*r)[0].data.end()), big);
    velth_test::run_shell("rm -rf " + velth_test::sh_quote(dir));
}

TEST(ZipArchive, WrittenArchivesPassUnzipZipinfoAndPython) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v unzip && command -v zipinfo && python3 -c 'import zipfile'");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i % 17) + ",";
    for (int level = 0; level <= 9; ++level) {
        auto z = write_zip({entry("dir/", ""), entry("dir/t.csv", text), entry("", ""), entry("\xe2\x82\xac.txt", "euro", 0640),
                            entry("e", "")},
                           level);
        std::string path = velth_test::temp_path("velth-w") + ".zip";
        write_file(path, z);
        auto t = velth_test::run_shell("unzip -t " + velth_test::sh_quote(path));
        EXPECT_EQ(t.status, 0) << level << t.out << t.err;
        auto info = velth_test::run_shell("zipinfo " + velth_test::sh_quote(path));
        // The first pattern comes from entries with mode 0, the second from the 0640 one, so both
        // the default and an explicit mode must reach zipinfo.
        EXPECT_NE(info.out.find("-rw-r--r--"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("-rw-r-----"), std::string::npos) << info.out;
        auto py = velth_test::run_shell("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                        "print(z.testzip()); print(len(z.read(\"dir/t.csv\")))' " +
                                        velth_test::sh_quote(path));
        // testzip returns None when every member's CRC-32 is right, and the second number is the
        // unpacked length of dir/t.csv.
        EXPECT_EQ(py.out, "None\n" + std::to_string(text.size()) + "\n") << level << py.err;
        std::remove(path.c_str());
    }
}

// Every entry carries one fixed, valid date, so the bytes depend only on the
// input while each reader still sees a real date, not month 0 day 0.
TEST(ZipArchive, EntriesAreDatedTheFirstDosDayForEveryReader) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v unzip && command -v zipinfo && python3 -c 'import zipfile'");
    std::vector<ZipEntry> in = {entry("d/", ""), entry("d/a.txt", std::string(500, 'x')), entry("b", "stored", 0, 0)};
    auto z = write_zip(in, 6);
    EXPECT_EQ(z, write_zip(in, 6));
    std::string path = velth_test::temp_path("velth-date") + ".zip";
    write_file(path, z);
    std::string q = velth_test::sh_quote(path);

    // -T gives yyyymmdd.hhmmss for each member.
    auto info = velth_test::run_shell("zipinfo -T " + q);
    ASSERT_EQ(info.status, 0) << info.err;
    int dated = 0;
    for (size_t at = info.out.find("19800101.000000"); at != std::string::npos;
         at = info.out.find("19800101.000000", at + 1))
        ++dated;
    // One date per entry, the folder included.
    EXPECT_EQ(dated, 3) << info.out;

    auto py = velth_test::run_shell("python3 -c 'import sys,zipfile\n"
                                    "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.date_time)' " +
                                    q);
    EXPECT_EQ(py.out, "(1980, 1, 1, 0, 0, 0)\n(1980, 1, 1, 0, 0, 0)\n(1980, 1, 1, 0, 0, 0)\n")
        << py.err;

    // unzip sets the files' times from the DOS date, read as local time.
    std::string dir = velth_test::temp_path("velth-date-x");
    // DOS times carry no time zone. Setting UTC for both unzip and stat keeps the expected text
    // the same on a machine in any zone.
    auto x = velth_test::run_shell("TZ=UTC0 unzip -q " + q + " -d " + velth_test::sh_quote(dir) + " && TZ=UTC0 stat -c %y " +
                                   velth_test::sh_quote(dir + "/d/a.txt") + " " + velth_test::sh_quote(dir + "/b"));
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(x.out, "1980-01-01 00:00:00.000000000 +0000\n1980-01-01 00:00:00.000000000 +0000\n");
    velth_test::run_shell("rm -rf " + velth_test::sh_quote(dir));
    std::remove(path.c_str());
}

TEST(ZipArchive, DeclaredSizeDoesNotSizeMemory) {
    // A 4 GiB size in the directory over a few bytes of data must fail on
    // the data, not by reserving the declared size.
    auto z = write_zip({entry("big", std::string(200, 'q'))}, 9);
    size_t central = z.size() - 22 - 46 - 3;
    // 0xFFFFFFF0 is just under 0xFFFFFFFF, the value that would refer the reader to a ZIP64 field,
    // so it counts as a real size of 4294967280 bytes.
    put32(z, central + 24, 0xFFFFFFF0u);
    EXPECT_EQ(read_error(z), "corrupt: big: the directory says 4294967280 bytes, the entry held 200");
}

TEST(ZipArchive, AesArchivesAreRefusedByName) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v 7z");
    std::string dir = velth_test::temp_path("velth-aes");
    ASSERT_EQ(velth_test::run_shell("mkdir -p " + velth_test::sh_quote(dir)).status, 0);
    write_file(dir + "/doc.txt", bytes_of("AES-protected contents"));
    auto made = velth_test::run_shell("7z a -bd -tzip -mem=AES256 -psecret aes.zip doc.txt", "", dir);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    auto z = bytes_of(slurp_file(dir + "/aes.zip"));
    std::string pw = "secret";
    EXPECT_EQ(read_error(z, &pw), "unsupported: doc.txt: AES-encrypted; only zip's original (ZipCrypto) passwords are read");
    // The same refusal with and without a password: for AES the reader must not ask for a password
    // that would not help.
    EXPECT_EQ(read_error(z), "unsupported: doc.txt: AES-encrypted; only zip's original (ZipCrypto) passwords are read");
    velth_test::run_shell("rm -rf " + velth_test::sh_quote(dir));
}

TEST(ZipArchive, EntriesThatShareBytesAreRefused) {
    // Two directory entries naming one local header: the simplest way to
    // make a small archive unpack to many times its size.
    auto shared = write_zip({entry("a", std::string(5000, 'x')), entry("b", "other")}, 9);
    // Start of the last directory entry, 46 bytes plus the one-byte name "b". Its local header
    // offset is at + 42, and 0 there points it at a's header.
    const size_t second = shared.size() - 22 - 47;
    put32(shared, second + 42, 0);
    EXPECT_EQ(read_error(shared), "corrupt: b: its data overlaps another entry's (a possible zip bomb)");

    // The deflated member a quotes b's local header and data in a stored
    // block; its stream then ends with an empty final block.
    Member b{"b", 0, bytes_of("inner"), bytes_of("inner"), 5, 0};
    std::vector<std::uint8_t> quoted;
    add_local(quoted, b);
    quoted.insert(quoted.end(), b.body.begin(), b.body.end());
    Member a{"a", 8, quoted, {}, 0, 0};
    // A deflate stored block: a zero byte for "not final, stored", the length 36 in two bytes,
    // then its complement, DB FF. Writing a single length byte works because quoted (30 + 1 + 5
    // bytes) is shorter than 256.
    a.body = {0x00, std::uint8_t(quoted.size()), 0, std::uint8_t(~quoted.size()), 0xFF};
    a.body.insert(a.body.end(), quoted.begin(), quoted.end());
    a.body.insert(a.body.end(), {0x03, 0x00});
    auto archive = [&](std::uint32_t a_packed, const std::vector<const Member*>& order) {
        std::vector<std::uint8_t> z;
        a.packed = a_packed;
        add_local(z, a);
        z.insert(z.end(), a.body.begin(), a.body.end());
        // Past a's header and name (31) and the stored block's own header (5), so b's local header
        // is found at 36, inside a's body. This replaces the offset add_local set relative to
        // quoted, and has to come before the directory is written.
        b.offset = a.offset + 31 + 5;
        add_directory(z, order);
        return z;
    };
    struct Case {
        const char* what;
        std::uint32_t a_packed;
        std::vector<const Member*> order;
        const char* error;
    } cases[] = {
        {"a's size covers b", std::uint32_t(a.body.size()), {&a, &b}, "corrupt: b: its data overlaps another entry's (a possible zip bomb)"},
        {"a's stream runs on into b", 5, {&a, &b}, "corrupt: a: its data overlaps another entry's (a possible zip bomb)"},
        {"b first, then a's stream runs into it", 5, {&b, &a}, "corrupt: a: its data overlaps another entry's (a possible zip bomb)"},
        // A stream that runs past its packed size into nobody's bytes is
        // read as before.
        {"a alone", 5, {&a}, "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(archive(c.a_packed, c.order)), c.error) << c.what;
    auto alone = archive(5, {&a});
    auto r = read_zip(alone.data(), alone.size(), nullptr);
    ASSERT_TRUE(r.ok);
    // What a unpacks to is b's raw header, name and data, 36 bytes in all.
    EXPECT_EQ((*r)[0].data, quoted);
}

TEST(ZipArchive, TheTotalUnpackedSizeIsBounded) {
    auto z = write_zip({entry("a", std::string(10, 'a')), entry("dir/", ""), entry("b", std::string(1000, 'b'))}, 9);
    // The limit is inclusive and applies to the running total: 10 + 0 + 1000 is exactly 1010. With
    // 1009, a still fits and b is the entry refused.
    auto within = read_zip(z.data(), z.size(), nullptr, 1010);
    ASSERT_TRUE(within.ok) << within.error.to_text();
    EXPECT_EQ(within->size(), 3u);
    auto past = read_zip(z.data(), z.size(), nullptr, 1009);
    ASSERT_FALSE(past.ok);
    EXPECT_EQ(past.error.to_text(), "exhausted: b: unpacking it would pass the limit of 1009 bytes");
}

TEST(ZipArchive, Zip64EndRecordGivesTheDirectory) {
    auto z = write_zip({entry("a", "one"), entry("d/", ""), entry("b", std::string(300, 'b'))}, 6);
    auto z64 = as_zip64(z);
    auto r = read_zip(z64.data(), z64.size(), nullptr);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[2].name, "b");
    EXPECT_EQ((*r)[2].data.size(), 300u);

    // The file ends with the 56-byte ZIP64 record, the 20-byte locator and the 22-byte classic
    // record, so locator - 56 is the start of the record. In it, + 32 is the total entry count and
    // + 48 the directory offset; locator + 8 is the record's position.
    const size_t locator = z64.size() - 22 - 20;
    struct Case {
        const char* what;
        size_t at;
        std::uint32_t value;
        const char* error;
    } cases[] = {
        {"locator points nowhere", locator + 8, 7, "corrupt: the ZIP64 end record is not where its locator says"},
        {"locator points past itself", locator + 8, std::uint32_t(locator), "corrupt: the ZIP64 end record is not where its locator says"},
        {"directory offset outside", locator - 56 + 48, 1u << 30, "corrupt: the central directory is not inside the file"},
        {"more entries than there are", locator - 56 + 32, 4, "corrupt: central directory entry 3 is malformed"},
        // Without a locator the classic fields are taken as they stand.
        {"no locator", locator, 0, "corrupt: the central directory is not inside the file"},
    };
    for (const Case& c : cases) {
        auto bad = z64;
        put32(bad, c.at, c.value);
        EXPECT_EQ(read_error(bad), c.error) << c.what;
    }
    // A locator beside a classic record that needs none is not consulted.
    auto plain = z64;
    // The original classic record is still right here, because as_zip64 put its own records after
    // the directory and moved nothing before them.
    std::copy(z.end() - 22, z.end(), plain.end() - 22);
    put32(plain, locator - 56 + 32, 1);
    EXPECT_EQ(read_error(plain), "ok");
}

TEST(ZipArchive, SeventyThousandEntriesAsPythonAndInfoZipList) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v unzip && python3 -c 'import zipfile'");
    const std::string path = velth_test::temp_path("velth-zip64") + ".zip";
    // Past 65,535 entries python writes the ZIP64 end record and locator.
    auto made = velth_test::run_shell(
        "python3 -c 'import sys,zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        " for i in range(70000): z.writestr(\"f/%05d.txt\" % i, \"entry %d\" % i * (i % 3))' " +
        velth_test::sh_quote(path));
    ASSERT_EQ(made.status, 0) << made.err;
    auto z = bytes_of(slurp_file(path));
    auto r = read_zip(z.data(), z.size(), nullptr);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    std::string ours;
    for (const ZipEntry& e : *r) ours += e.name + " " + std::to_string(e.data.size()) + "\n";
    auto python = velth_test::run_shell("python3 -c 'import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                                        "print(i.filename, i.file_size)' " + velth_test::sh_quote(path));
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(r->size(), 70000u);
    // A plain truth check, so a mismatch does not print two listings of 70000 lines each.
    EXPECT_TRUE(ours == python.out) << "our listing differs from python's";
    auto listed = velth_test::run_shell("unzip -l " + velth_test::sh_quote(path));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The search starts before the final newline, so it finds the one that ends the line above,
    // and last becomes unzip's summary line.
    const std::string last = listed.out.substr(listed.out.rfind('\n', listed.out.size() - 2) + 1);
    EXPECT_NE(last.find(" 70000 files"), std::string::npos) << last;
    EXPECT_EQ((*r)[69999].name, "f/69999.txt");
    // The script repeats each text i % 3 times: 69998 % 3 is 2, hence two copies, while 69999
    // divides evenly and gives an empty file.
    EXPECT_EQ(std::string((*r)[69998].data.begin(), (*r)[69998].data.end()), "entry 69998entry 69998");
    std::remove(path.c_str());
}
