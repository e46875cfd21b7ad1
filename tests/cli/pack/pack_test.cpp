#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "cli/pack.h"
#include "crypto/sha256.h"
#include "hal/self.h"
#include "support/oracle.h"
#include "support/run_process.h"

using velth_cli::decode_pack;
using velth_cli::encode_pack;
using velth_cli::find_pack;
using velth_cli::Pack;

namespace {

Pack sample() {
    Pack p;
    p.main = "zz_main.vl";  // sorts last: must still be the first entry
    p.files["zz_main.vl"] = "print(1)\n";
    p.files["a/lib.vl"] = "fn f() { return 2 }\n";
    p.files[".icon/16.png"] = std::string("\x89PNG\0\1", 6);
    p.files["empty"] = "";
    return p;
}

std::string le(std::uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

std::string entry(const std::string& name, const std::string& data) {
    return le(name.size(), 4) + name + le(data.size(), 8) + data;
}

// A trailer for a hand-made body.
std::string seal(const std::string& body) {
    auto d = ovex::crypto::sha256(body);
    return body + "VELTHPK1" + le(body.size(), 8) + std::string(reinterpret_cast<const char*>(d.data()), 32);
}

struct Found {
    bool ok;
    std::string error;
    Pack pack;
};

Found find(const std::string& bytes) {
    Found f;
    f.ok = find_pack(bytes, f.pack, f.error);
    return f;
}

}  // namespace

TEST(Pack, RoundTripKeepsMainFirstAndAllFiles) {
    Pack p = sample();
    std::string encoded = encode_pack(p);
    // First entry is the main module whatever its place in byte order.
    EXPECT_EQ(encoded.substr(8, 4 + p.main.size()), le(p.main.size(), 4) + p.main);
    std::string runtime(1000, 'R');
    Found f = find(runtime + encoded);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.pack.main, p.main);
    EXPECT_EQ(f.pack.files, p.files);
}

TEST(Pack, TrailerLayout) {
    std::string encoded = encode_pack(sample());
    ASSERT_GE(encoded.size(), 48u);
    std::string_view t(encoded.data() + encoded.size() - 48, 48);
    EXPECT_EQ(t.substr(0, 8), "VELTHPK1");
    std::uint64_t body_len = velth_cli::read_le(t, 8, 8);
    EXPECT_EQ(body_len, encoded.size() - 48);
    auto d = ovex::crypto::sha256(std::string_view(encoded.data(), body_len));
    EXPECT_EQ(t.substr(16), std::string_view(reinterpret_cast<const char*>(d.data()), 32));
}

TEST(Pack, NoPackCases) {
    for (const std::string& bytes : {std::string(), std::string(47, 'x'), std::string(1000, 'x') + "VELTHPK1" + std::string(39, 'y'),
                                     std::string("VELTHPK1") + le(100, 8) + std::string(32, '\0')}) {
        Found f = find(bytes);
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error, "");
    }
}

TEST(Pack, MagicOutsideTheLastFourMebibytesIsNotSeen) {
    std::string bytes = encode_pack(sample()) + std::string((4u << 20), 'z');
    Found f = find(bytes);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "");
}

TEST(Pack, BytesAfterTheTrailerAndMagicInsideTheProgram) {
    Pack p;
    p.main = "m.vl";
    p.files["m.vl"] = "let s = \"VELTHPK1\"\n";
    Found f = find("RUNTIME" + encode_pack(p) + "signature bytes");
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.pack.files["m.vl"], p.files["m.vl"]);
}

TEST(Pack, MagicCopyAfterTheTrailerFailsTheChecksum) {
    std::string enc = encode_pack(sample());
    Found f = find(enc + "VELTHPK1" + le(10, 8) + std::string(40, 'q'));
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "the program packed onto this executable is damaged (its checksum does not match)");
}

TEST(Pack, AnyChangedByteIsDamage) {
    std::string enc = encode_pack(sample());
    std::mt19937 rng(7);
    for (int i = 0; i < 50; i++) {
        std::string bad = enc;
        std::size_t at = rng() % (enc.size() - 48);
        if (i % 5 == 0) at = enc.size() - 1 - rng() % 32;  // the stored digest
        bad[at] ^= static_cast<char>(1 + rng() % 255);
        Found f = find(bad);
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error, "the program packed onto this executable is damaged (its checksum does not match)");
    }
}

TEST(Pack, DecodeErrors) {
    const std::string cut = "the packed program is cut short";
    const std::string extra = "the packed program has bytes it does not account for";
    struct Case {
        std::string body, error;
    } cases[] = {
        {"1234567", "the program packed onto this executable is cut short"},
        {le(2, 4) + le(0, 4), "the program packed onto this executable is format 2; this velth reads format 1"},
        {le(1, 4) + le(0, 4), extra},
        {le(1, 4) + le(1, 4) + entry("", "x"), extra},
        {le(1, 4) + le(1, 4) + entry("m", "x") + "!", extra},
        {le(1, 4) + le(2, 4) + entry("m", "x"), cut},
        {le(1, 4) + le(1, 4) + "ab", cut},
        {le(1, 4) + le(1, 4) + le(0xffffffff, 4) + "m", cut},
        {le(1, 4) + le(1, 4) + le(1, 4) + "m" + le(~0ull, 8), cut},
        {le(1, 4) + le(1, 4) + le(1, 4) + "m" + le(5, 8) + "abc", cut},
    };
    for (const auto& c : cases) {
        Pack p;
        std::string error;
        EXPECT_FALSE(decode_pack(c.body, p, error));
        EXPECT_EQ(error, c.error);
        // Through the trailer the same message comes out.
        Found f = find(seal(c.body));
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error, c.error);
    }
}

TEST(Pack, LaterDuplicateEntryWins) {
    std::string body = le(1, 4) + le(3, 4) + entry("m", "first") + entry("x", "1") + entry("m", "second");
    Found f = find(seal(body));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.pack.main, "m");
    EXPECT_EQ(f.pack.files["m"], "second");
}

// A reader written apart from ours (python3 struct/hashlib) agrees on the layout.
TEST(PackOracle, Python3ReadsTheTrailer) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    std::string path = velth_test::temp_path("velth-pack");
    std::string bytes = std::string(5000, 'R') + encode_pack(sample());
    {
        std::ofstream f(path, std::ios::binary);
        f << bytes;
    }
    auto out = velth_test::run_oracle(
        "python3 -c \"import hashlib,struct,sys\nb=open(sys.argv[1],'rb').read()\nt=b[-48:]\n"
        "L=struct.unpack('<Q',t[8:16])[0]\nbody=b[-48-L:-48]\n"
        "print(t[:8].decode(), L, hashlib.sha256(body).digest()==t[16:], struct.unpack('<II',body[:8]))\" " + path);
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "VELTHPK1 " + std::to_string(bytes.size() - 5000 - 48) + " True (1, 4)\n");
}

// Reading a file through its trailer answers as the whole-file search does,
// also where the file does not end in a good trailer.
TEST(Pack, FileReaderAgreesWithTheWholeFileSearch) {
    std::string enc = encode_pack(sample());
    std::string damaged = enc;
    damaged[10] ^= 1;
    const std::string trailer_too_long = "VELTHPK1" + le(1000, 8) + std::string(32, '\0');
    const std::string cases[] = {
        std::string(3000, 'R') + enc,
        enc,
        "RUNTIME" + enc + "signature bytes",
        enc + "VELTHPK1" + le(10, 8) + std::string(40, 'q'),
        damaged,
        std::string(1000, 'x'),
        std::string(20, 'x'),
        "",
        "RUNTIME" + enc + trailer_too_long,
        seal(le(1, 4) + le(2, 4) + entry("m", "x")),
    };
    std::string path = velth_test::temp_path("velth-pack-file");
    for (const auto& bytes : cases) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << bytes;
        }
        Found whole = find(bytes);
        Found file;
        file.ok = velth_cli::find_pack_in_file(path, file.pack, file.error);
        EXPECT_EQ(file.ok, whole.ok);
        EXPECT_EQ(file.error, whole.error);
        EXPECT_EQ(file.pack.main, whole.pack.main);
        EXPECT_EQ(file.pack.files, whole.pack.files);
    }
    std::remove(path.c_str());
    Found missing;
    EXPECT_FALSE(velth_cli::find_pack_in_file(path, missing.pack, missing.error));
    EXPECT_EQ(missing.error, "");
}

// A packed file's bytes are views into the body as read or mapped: they stay
// right after the pack itself is gone and after another file is renamed over
// the one they came from (what a rebuild does), for a body at any offset.
TEST(Pack, FileBytesOutliveThePackAndTheFileReplaced) {
    const std::string path = velth_test::temp_path("velth-pack-views");
    const std::string aside = path + ".new";
    Pack big = sample();
    big.files["a/lib.vl"] = std::string(20000, 'L') + "end";  // spans pages
    for (std::size_t prefix : {0, 1, 4095, 4096, 12345}) {
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << std::string(prefix, 'R') << encode_pack(big);
        }
        velth_cli::PackBytes lib, main_file;
        {
            Pack p;
            std::string error;
            ASSERT_TRUE(velth_cli::find_pack_in_file(path, p, error)) << prefix << ": " << error;
            lib = p.files.at("a/lib.vl");
            main_file = p.files.at(p.main);
        }
        {
            std::ofstream f(aside, std::ios::binary | std::ios::trunc);
            f << std::string(prefix + 30000, 'Z');
        }
        std::error_code ec;
        std::filesystem::rename(aside, path, ec);  // replaces, on Windows too
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(lib, big.files.at("a/lib.vl")) << prefix;
        EXPECT_EQ(main_file, "print(1)\n") << prefix;
    }
    std::remove(path.c_str());

    // Decoded from bytes the caller then drops.
    velth_cli::PackBytes kept;
    {
        Found f = find(std::string(777, 'R') + encode_pack(big));
        ASSERT_TRUE(f.ok) << f.error;
        kept = f.pack.files.at("a/lib.vl");
    }
    EXPECT_EQ(kept, big.files.at("a/lib.vl"));
}

namespace {

// find_pack_at over bytes in memory, counting what it reads.
struct CountedFind {
    Found found;
    std::uint64_t bytes_read = 0;
};

CountedFind find_counting(const std::string& bytes) {
    CountedFind c;
    auto read_at = [&](std::uint64_t offset, std::size_t count, char* out) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, count);
        c.bytes_read += count;
        return true;
    };
    c.found.ok = velth_cli::find_pack_at(bytes.size(), read_at, c.found.pack, c.found.error);
    return c;
}

}  // namespace

// A large runtime is not read to find the pack at its end: a trailer at the
// very end costs the trailer and its body, anything else the last 4 MiB at most.
TEST(Pack, LargeFileReadsOnlyWhatTheSearchNeeds) {
    const std::string runtime(20u << 20, 'R');
    const std::string enc = encode_pack(sample());
    const std::uint64_t body = enc.size() - 48;
    const std::uint64_t window = (4u << 20) + 4096;  // the window, and overlaps of the pieces read
    const std::string damaged_digest = [&] {
        std::string d = runtime + enc;
        d.back() ^= 1;
        return d;
    }();
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string error;
        std::uint64_t most_read;
    } cases[] = {
        {"packed", runtime + enc, true, "", 48 + body},
        {"signature after the trailer", runtime + enc + std::string(5000, 's'), true, "", window + body},
        {"damaged digest", damaged_digest, false,
         "the program packed onto this executable is damaged (its checksum does not match)", 48 + body},
        {"trailer cut short", (runtime + enc).substr(0, runtime.size() + enc.size() - 10), false, "", window},
        {"body cut short", runtime + enc.substr(20), false,
         "the program packed onto this executable is damaged (its checksum does not match)", 48 + body},
        {"no pack", runtime, false, "", window},
    };
    for (const auto& c : cases) {
        CountedFind f = find_counting(c.bytes);
        EXPECT_EQ(f.found.ok, c.ok) << c.what;
        EXPECT_EQ(f.found.error, c.error) << c.what;
        EXPECT_LE(f.bytes_read, c.most_read) << c.what;
        if (c.ok) {
            EXPECT_EQ(f.found.pack.files, sample().files) << c.what;
        }
    }
}

// The search reads the file in pieces from the end: a trailer lying across
// the boundary of two pieces is still found, once.
TEST(Pack, TrailerAcrossSearchPiecesIsFound) {
    const std::string enc = encode_pack(sample());
    for (std::size_t after : {(256u << 10) - 64, (256u << 10) - 13, (256u << 10) - 11, (256u << 10) - 9,
                              (256u << 10) - 5, (256u << 10) + 3, (512u << 10) - 9, (3u << 20) + 1}) {
        std::string bytes = std::string(100, 'R') + enc + std::string(after, 's');
        CountedFind f = find_counting(bytes);
        EXPECT_TRUE(f.found.ok) << after << ": " << f.found.error;
        EXPECT_EQ(f.found.pack.main, "zz_main.vl") << after;
        Found whole = find(bytes);
        EXPECT_TRUE(whole.ok) << after;
    }
}

namespace {

void put(std::string& f, std::size_t at, std::uint64_t v, int n) { f.replace(at, n, le(v, n)); }

// A 64-bit ELF of `size` bytes that ends in its section table, as linked.
std::string elf_runtime(std::size_t size) {
    std::string f(size, 'R');
    std::memcpy(f.data(), "\x7f" "ELF\x02\x01\x01", 7);
    put(f, 40, size - 3 * 64, 8);
    put(f, 58, 64, 2);
    put(f, 60, 3, 2);
    return f;
}

// A PE32+ image with two sections' raw data, optionally followed directly by
// a symbol table and a certificate table (the certificate's place is set
// apart, so a certificate may also come after a pack).
std::string pe_runtime(bool symbols) {
    std::string f(0x400, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put(f, 0x3c, 0x80, 4);
    std::memcpy(f.data() + 0x80, "PE\0\0", 4);
    put(f, 0x84 + 2, 2, 2);      // sections
    put(f, 0x84 + 16, 240, 2);   // optional header size
    put(f, 0x98, 0x20b, 2);      // PE32+
    put(f, 0x98 + 108, 16, 4);   // data directories
    put(f, 0x188 + 16, 0x2000, 4);
    put(f, 0x188 + 20, 0x400, 4);
    put(f, 0x188 + 40 + 16, 5u << 20, 4);
    put(f, 0x188 + 40 + 20, 0x2400, 4);
    f.resize(0x2400 + (5u << 20), 'T');
    if (symbols) {
        put(f, 0x84 + 8, f.size(), 4);
        put(f, 0x84 + 12, 3, 4);
        f += std::string(3 * 18, 's') + le(10, 4) + "abcdef";
    }
    return f;
}

std::string signed_pe(std::string f) {
    f.resize((f.size() + 7) / 8 * 8, '\0');
    put(f, 0x98 + 112 + 32, f.size(), 4);
    put(f, 0x98 + 112 + 36, 24, 4);
    return f + std::string(24, 'C');
}

}  // namespace

// An executable that ends where its headers say it ends has nothing appended:
// its headers answer "no pack" without the search. Anything past that end
// (a pack, a pack signed after packing) is still found as before.
TEST(Pack, ExecutableEndingAtItsHeadersIsNotSearched) {
    const std::string enc = encode_pack(sample());
    const std::uint64_t body = enc.size() - 48;
    const std::uint64_t window = (4u << 20) + 4096;
    const std::uint64_t headers = 1024;  // what the headers' checks read at most
    const std::string elf = elf_runtime(6u << 20), pe = pe_runtime(false);
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::uint64_t most_read;
    } cases[] = {
        {"ELF alone", elf, false, 48 + headers},
        {"ELF packed", elf + enc, true, 48 + body},
        {"ELF packed, bytes after the trailer", elf + enc + std::string(5000, 's'), true, window + body},
        {"ELF with bytes appended", elf + "junk", false, window + headers},
        {"PE alone", pe, false, 48 + headers},
        {"PE with symbols, signed", signed_pe(pe_runtime(true)), false, 48 + headers},
        {"PE packed", pe + enc, true, 48 + body},
        {"PE packed, then signed", signed_pe(pe + enc), true, window + body},
        {"PE with symbols, packed, then signed", signed_pe(pe_runtime(true) + enc), true, window + body},
    };
    for (const auto& c : cases) {
        CountedFind f = find_counting(c.bytes);
        EXPECT_EQ(f.found.ok, c.ok) << c.what << ": " << f.found.error;
        EXPECT_EQ(f.found.error, "") << c.what;
        EXPECT_LE(f.bytes_read, c.most_read) << c.what;
        if (c.ok) {
            EXPECT_EQ(f.found.pack.files, sample().files) << c.what;
        }
        // The answer the whole search gives.
        EXPECT_EQ(find(c.bytes + "x").ok, c.ok) << c.what;
    }
}

// The tool's own executable (and this test's) is answered by its headers on
// this system, and the search they spare would have found nothing either (one
// byte more makes it search).
TEST(Pack, OwnExecutableHoldsNoTrailerOfItsOwn) {
    for (const std::string& path : {std::string(VELTH_EXE), ovex::hal::executable_path()}) {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) continue;  // the tool is elsewhere when cross-built
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CountedFind f = find_counting(bytes);
        EXPECT_FALSE(f.found.ok) << path;
        EXPECT_EQ(f.found.error, "") << path;
        if (bytes.compare(0, 4, "\x7f" "ELF") == 0) {
            EXPECT_LE(f.bytes_read, 1024u) << path;
        }
        Found searched = find(bytes + "x");
        EXPECT_FALSE(searched.ok) << path;
        EXPECT_EQ(searched.error, "") << path;
    }
}
