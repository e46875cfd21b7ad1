// Differential tests against outside peers: python3's zlib module, the
// gzip tool and libdeflate-gzip, run as processes on files in a temporary
// folder. Each test skips when its peer is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"
#include "bytes/inflate.h"
#include "stream_tools.h"
#include "support/run_process.h"

using namespace ovex::bytes;
using namespace deflate_test;
namespace fs = std::filesystem;

namespace {

// Used both to probe for the zlib module and to run the scripts, so the interpreter that was
// checked is the one that runs.
const char* kPython = "/usr/bin/python3";

// Owns a temporary folder through which the tests and the outside tools exchange files. It lives
// as long as the test body and deletes its contents at the end, so the tools must have finished by
// then. Pass it by reference: a copy going out of scope would delete the folder too.
class Folder {
public:
    Folder() : path_(velth_test::temp_path("velth-deflate")) { fs::create_directories(path_); }
    ~Folder() {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const Bytes& b) const {
        // Binary mode keeps bytes such as 0x0A unchanged on every platform. The stream is a
        // temporary, so it is flushed and closed at the end of the statement, before a tool opens
        // the file.
        std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    void write_text(const std::string& name, const std::string& s) const { std::ofstream(file(name)) << s; }
    Bytes read(const std::string& name) const { return bytes_of(velth_test::slurp(file(name))); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a python script with the folder as its argument; fails the test on
// a non-zero exit.
velth_test::ProcessResult python(const Folder& dir, const std::string& script) {
    // Each call overwrites the same script file, so a test can run several scripts one after
    // another.
    dir.write_text("script.py", script);
    // Both paths are quoted for the shell, so a space in the temporary path does not split an
    // argument. The script sees the folder as sys.argv[1].
    auto r = velth_test::run_shell(std::string(kPython) + " " + velth_test::sh_quote(dir.file("script.py")) + " " +
                                   velth_test::sh_quote(dir.path()));
    // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns a
    // value. The caller goes on and may fail again on missing output.
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// Importing the module is the probe, so a python without zlib also counts as a missing peer.
#define REQUIRE_PYTHON_ZLIB() VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c 'import zlib'")

std::vector<Bytes> round_trip_corpus() {
    // 3 MiB of text, 2 MiB of random bytes and zeros up to 8 MiB, so one stream has to deal with
    // very different kinds of data in turn.
    Bytes mixed = text_bytes(3 << 20, 21);
    Bytes r = random_bytes(2 << 20, 22);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.resize(8 << 20, 0);
    // The empty, one-byte and two-byte inputs are the edge cases; the larger ones range from
    // random bytes to a constant run. Tests use the position in this list as the file number.
    return {{},
            {0x7F},
            {0x00, 0x00},
            random_bytes(150000, 23),
            Bytes(1 << 20, 0),
            text_bytes(1 << 20, 24),
            run_bytes(400000, 25),
            mixed};
}

// "c" + i + ".raw" built by appending (GCC 12 warns falsely on the chain).
std::string numbered(const char* prefix, std::size_t i, const char* suffix = "") {
    std::string s(prefix);
    s += std::to_string(i);
    s += suffix;
    return s;
}

// A final newline does not produce an extra empty entry: "1\n2\n" gives two lines, as does "1\n2".
// Empty lines in the middle are kept, so positions still match the output.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t nl = s.find('\n', at);
        // Treating the end of the text as a newline moves `at` past the size, which ends the loop
        // after the last piece.
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

}  // namespace

TEST(DeflateOracle, PythonInflatesOurStreamsAtEveryLevel) {
    REQUIRE_PYTHON_ZLIB();
    Folder dir;
    auto corpus = round_trip_corpus();
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        // The script finds the expected content by cutting the stream's name at the underscore:
        // c3_12.z belongs to c3.raw. Names without that pattern would break the lookup.
        dir.write(numbered("c", i, ".raw"), corpus[i]);
        for (int level = 0; level <= 12; ++level) {
            Bytes z;
            deflate_append(corpus[i], level, z);
            dir.write(numbered("c", i, "_") + numbered("", std::size_t(level), ".z"), z);
        }
    }
    // The window argument -15 means raw deflate with a 32 KiB window and no header or checksum. A
    // mistake in the data therefore shows only through the comparison with the raw file, and a
    // stream that stops early raises zlib.error and counts as a mismatch.
    auto r = python(dir, R"(
import os, sys, zlib
d = sys.argv[1]
bad = 0
n = 0
for f in sorted(os.listdir(d)):
    if not f.endswith('.z'):
        continue
    raw = open(os.path.join(d, f.split('_')[0] + '.raw'), 'rb').read()
    x = open(os.path.join(d, f), 'rb').read()
    try:
        ok = zlib.decompress(x, -15) == raw
    except zlib.error as e:
        ok = False
    if not ok:
        print('mismatch', f)
        bad += 1
    n += 1
print('checked', n)
sys.exit(1 if bad else 0)
)");
    // The number of streams is checked as well, since a script that found no files would exit with
    // 0. Eight inputs at 13 levels make 104.
    EXPECT_NE(r.out.find("checked " + std::to_string(corpus.size() * 13)), std::string::npos) << r.out;
}

TEST(DeflateOracle, OursInflatesPythonStreams) {
    REQUIRE_PYTHON_ZLIB();
    Folder dir;
    auto corpus = round_trip_corpus();
    // Only the corpus is written here. The streams the script makes can also end in .raw, but it
    // lists the folder once, before the first of them exists, so they are not taken for inputs.
    for (std::size_t i = 0; i < corpus.size(); ++i) dir.write(numbered("c", i, ".raw"), corpus[i]);
    // Every level and strategy at the full window, every window at the
    // default, flushes between chunks; raw streams get bytes after their
    // end, and the manifest gives where python says the stream ends.
    auto r = python(dir, R"(
import os, sys, zlib
d = sys.argv[1]
out = open(os.path.join(d, 'manifest'), 'w')
strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
k = 0
def emit(kind, raw_name, data, x):
    global k
    name = 's%d.%s' % (k, kind)
    k += 1
    if kind == 'raw':
        x = x + b'TRAILING bytes'
        dd = zlib.decompressobj(-15)
        assert dd.decompress(x) == data and dd.eof
        end = len(x) - len(dd.unused_data)
    else:
        end = len(x)
    open(os.path.join(d, name), 'wb').write(x)
    out.write('%s %s %s %d\n' % (name, raw_name, kind, end))
def make(data, level, strategy, wbits, chunks=None, flush=None):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
    if chunks is None:
        return c.compress(data) + c.flush()
    x = b''
    for i in range(0, len(data), chunks):
        x += c.compress(data[i:i + chunks]) + c.flush(flush)
    return x + c.flush()
for f in sorted(os.listdir(d)):
    if not f.endswith('.raw'):
        continue
    data = open(os.path.join(d, f), 'rb').read()
    big = len(data) > (2 << 20)
    combos = []
    for level in range(0, 10):
        for s in strategies:
            if not big or (level in (1, 6, 9) and s in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED)):
                combos.append((level, s, 15, None, None))
    for w in range(9, 15):
        combos.append((6, zlib.Z_DEFAULT_STRATEGY, w, None, None))
    combos.append((6, zlib.Z_DEFAULT_STRATEGY, 15, 10000, zlib.Z_SYNC_FLUSH))
    combos.append((1, zlib.Z_DEFAULT_STRATEGY, 12, 777, zlib.Z_FULL_FLUSH))
    if big:
        combos = [c for c in combos if c[3] is None or c[3] > 1000]
    for level, s, w, chunks, flush in combos:
        emit('raw', f, data, make(data, level, s, -w, chunks, flush))
        emit('zlib', f, data, make(data, level, s, w, chunks, flush))
out.close()
print('made', k)
)");
    std::size_t checked = 0;
    // One line describes one stream: its file, the file with the expected content, its kind and
    // its end offset, as in "s0.raw c0.raw raw 123". The script closes the manifest before it
    // exits, so the list is complete here.
    for (const std::string& line : lines(velth_test::slurp(dir.file("manifest")))) {
        // The widths in the sscanf format are one less than the array sizes, leaving room for the
        // terminating zero. Change them together.
        char name[64], raw[64], kind[8];
        std::size_t end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63s %7s %zu", name, raw, kind, &end), 4) << line;
        Bytes want = dir.read(raw);
        Bytes x = dir.read(name);
        if (std::string(kind) == "raw") {
            Bytes got;
            std::size_t our_end = 0;
            std::string err;
            ASSERT_TRUE(inflate_append(x, 0, got, &our_end, 0, &err)) << name << ": " << err;
            ASSERT_EQ(got, want) << name;
            // 14 extra bytes follow each raw stream, so stopping at the end of the file instead of
            // at the final block would give a different offset.
            ASSERT_EQ(our_end, end) << name;
        } else {
            // The zlib form has no extra bytes and no offset to compare; its header and Adler-32
            // are checked during the decode.
            auto got = zlib_decode(x);
            ASSERT_TRUE(got.ok) << name << ": " << got.error.message;
            ASSERT_EQ(*got, want) << name;
        }
        ++checked;
    }
    // A floor against a manifest that is empty or cut short. The seven smaller inputs give 58
    // settings each and the large one 13, and two formats of each make 838 streams.
    EXPECT_GT(checked, 500u);
}

TEST(DeflateOracle, MutatedStreamsThatPythonAcceptsGiveTheSameBytes) {
    REQUIRE_PYTHON_ZLIB();
    Folder dir;
    // Bases: our streams at three levels and python's fixed and dynamic
    // ones; mutations: flipped bits, replaced bytes, cuts.
    Bytes text = text_bytes(6000, 31);
    Bytes runs = run_bytes(3000, 32);
    std::vector<Bytes> bases;
    // Six streams from this encoder and three from python give nine bases, and 300 mutants of each
    // make 2700.
    for (int level : {1, 6, 9}) {
        for (const Bytes* in : {&text, &runs}) {
            Bytes z;
            deflate_append(*in, level, z);
            bases.push_back(z);
        }
    }
    dir.write("text.raw", text);
    python(dir, R"(
import os, sys, zlib
d = sys.argv[1]
data = open(os.path.join(d, 'text.raw'), 'rb').read()
for i, s in enumerate([zlib.Z_FIXED, zlib.Z_DEFAULT_STRATEGY, zlib.Z_HUFFMAN_ONLY]):
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 9, s)
    open(os.path.join(d, 'py%d.z' % i), 'wb').write(c.compress(data) + c.flush())
)");
    for (int i = 0; i < 3; ++i) bases.push_back(dir.read(numbered("py", std::size_t(i), ".z")));

    // The fixed seed gives the same sequence on each run, so the number of a failing mutant can be
    // looked up again as long as the bases do not change.
    std::mt19937_64 rng(2024);
    std::vector<Bytes> mutants;
    for (const Bytes& b : bases) {
        for (int k = 0; k < 300; ++k) {
            Bytes m = b;
            // The remainder picks the kind of damage, so each base gets 100 mutants of each kind.
            switch (k % 3) {
                case 0: {
                    // Flips near the start hit the headers and code lengths.
                    std::size_t span = k % 2 ? m.size() : std::min<std::size_t>(m.size(), 80);
                    // The bound is drawn again before each pass. The first pass always runs, since
                    // the bound is at least 1, and a fourth never does, since it is at most 3, so
                    // one to three flips are made.
                    for (int f = 0; f < 1 + int(rng() % 3); ++f) m[rng() % span] ^= std::uint8_t(1u << (rng() % 8));
                    break;
                }
                case 1:
                    // The new byte can equal the old one, in which case the mutant is still a
                    // valid stream and simply has to decode like its base.
                    m[rng() % m.size()] = std::uint8_t(rng());
                    break;
                default:
                    // The remainder is below the current size, so the stream gets shorter by at
                    // least one byte and may become empty.
                    m.resize(rng() % m.size());
                    break;
            }
            mutants.push_back(std::move(m));
        }
    }
    // File m<i> holds mutants[i]. The verdicts refer to the same number, so the vector must keep
    // its order from here on.
    for (std::size_t i = 0; i < mutants.size(); ++i) dir.write(numbered("m", i), mutants[i]);
    dir.write_text("count", std::to_string(mutants.size()));
    // A decompressobj does not raise an error when the input merely ends early, so the script also
    // asks for eof before it calls a mutant accepted. Its output is saved only in that case.
    python(dir, R"(
import os, sys, zlib
d = sys.argv[1]
n = int(open(os.path.join(d, 'count')).read())
out = open(os.path.join(d, 'verdicts'), 'w')
for i in range(n):
    x = open(os.path.join(d, 'm%d' % i), 'rb').read()
    dd = zlib.decompressobj(-15)
    try:
        y = dd.decompress(x)
        ok = dd.eof
    except zlib.error:
        ok = False
    if ok:
        open(os.path.join(d, 'm%d.out' % i), 'wb').write(y)
        out.write('%d 1 %d\n' % (i, len(x) - len(dd.unused_data)))
    else:
        out.write('%d 0 0\n' % i)
)");
    // The comparison goes one way: what python accepts must decode here to the same bytes and the
    // same end. Streams accepted only here are counted but do not fail the test.
    std::size_t accepted = 0, only_ours = 0;
    for (const std::string& line : lines(velth_test::slurp(dir.file("verdicts")))) {
        std::size_t i = 0, end = 0;
        int ok = 0;
        // A line reads "index ok end", and a rejected mutant has 0 for both of the last two.
        ASSERT_EQ(std::sscanf(line.c_str(), "%zu %d %zu", &i, &ok, &end), 3);
        Bytes got;
        std::size_t our_end = 0;
        std::string err;
        bool ours = inflate_append(mutants[i], 0, got, &our_end, 0, &err);
        if (ok) {
            ++accepted;
            ASSERT_TRUE(ours) << "mutant " << i << ": " << err;
            ASSERT_EQ(got, dir.read(numbered("m", i, ".out"))) << "mutant " << i;
            ASSERT_EQ(our_end, end) << "mutant " << i;
        } else if (ours) {
            ++only_ours;  // incomplete codes, which this decoder accepts
        }
    }
    // Without enough accepted mutants the byte comparison would hardly run, and the test would
    // pass without showing much.
    EXPECT_GT(accepted, 100u);
    std::printf("mutants: %zu, python accepts %zu, only ours %zu\n", mutants.size(), accepted, only_ours);
}

TEST(DeflateOracle, ChecksumsEqualPythons) {
    REQUIRE_PYTHON_ZLIB();
    Folder dir;
    std::vector<Bytes> inputs;
    // The short lengths sit on both sides of 8, and 5552 and 5553 differ by one byte, so an error
    // at a block border would show.
    for (std::size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 63u, 1000u, 5552u, 5553u, 65536u, 1000003u})
        inputs.push_back(random_bytes(n, 40 + n));
    // The largest byte value makes the Adler sums grow as fast as they can.
    inputs.push_back(Bytes(300000, 0xFF));
    // The script counts up from i0 and stops at the first missing file, so the numbers must have
    // no gaps.
    for (std::size_t i = 0; i < inputs.size(); ++i) dir.write(numbered("i", i), inputs[i]);
    auto r = python(dir, R"(
import os, sys, zlib
d = sys.argv[1]
i = 0
while os.path.exists(os.path.join(d, 'i%d' % i)):
    x = open(os.path.join(d, 'i%d' % i), 'rb').read()
    print(zlib.crc32(x), zlib.adler32(x))
    i += 1
)");
    auto want = lines(r.out);
    // Fatal, because the loop below indexes `want` by input number.
    ASSERT_EQ(want.size(), inputs.size());
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        unsigned long crc = 0, adler = 0;
        ASSERT_EQ(std::sscanf(want[i].c_str(), "%lu %lu", &crc, &adler), 2);
        EXPECT_EQ(crc32_extend(inputs[i]), crc) << i;
        EXPECT_EQ(adler32_extend(inputs[i]), adler) << i;
        // Piece by piece, at random cuts.
        std::span<const std::uint8_t> s(inputs[i]);
        // The checksums of no data, 0 for the CRC and 1 for Adler-32, are the starting values. For
        // the empty input the loop does not run and they are the result.
        std::uint32_t c = 0, a = 1;
        while (!s.empty()) {
            // Pieces are shorter than 20000 bytes, so the input of 1000003 takes at least 51 of
            // them. A piece of length 0 is possible; it must leave both sums unchanged, and the
            // loop just draws again.
            std::size_t take = std::min<std::size_t>(s.size(), rng() % 20000);
            c = crc32_extend(s.first(take), c);
            a = adler32_extend(s.first(take), a);
            s = s.subspan(take);
        }
        EXPECT_EQ(c, crc) << i;
        EXPECT_EQ(a, adler) << i;
    }
}

TEST(GzipOracle, ToolFilesDecode) {
    VELTH_REQUIRE_ORACLE("gzip --version");
    Folder dir;
    Bytes a = text_bytes(300000, 50), b = run_bytes(100000, 51);
    dir.write("a.txt", a);
    dir.write("b.txt", b);
    auto sh = [&](const std::string& cmd) {
        // In a subshell, so the runner's own redirections stay outside.
        auto r = velth_test::run_shell("(" + cmd + ")", {}, dir.path());
        EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    };
    // The first file carries its name in the header, while -n leaves it out of the second. Joining
    // the two gives a stream of two members, and the last file adds 64 zero bytes of padding to
    // that.
    sh("gzip -c a.txt > named.gz && gzip -n -9 -c b.txt > plain.gz && cat named.gz plain.gz > multi.gz"
       " && cat multi.gz > padded.gz && head -c 64 /dev/zero >> padded.gz");
    std::vector<std::pair<std::string, Bytes>> files = {
        {"named.gz", a}, {"plain.gz", b}, {"multi.gz", cat_bytes(a, b)}, {"padded.gz", cat_bytes(a, b)}};
    // Makes sure the padding was really added; otherwise the padded case would only repeat the
    // joined one.
    EXPECT_EQ(dir.read("padded.gz").size(), dir.read("multi.gz").size() + 64);
    Bytes named = dir.read("named.gz");
    // Fatal, since the flag byte at index 3 is read next.
    ASSERT_GE(named.size(), 4u);
    EXPECT_TRUE(named[3] & 0x08) << "gzip -c of a file stores its name";
    // This peer is optional: when it is missing the test still runs with the gzip files alone. The
    // joined file has the members in the other order, b before a.
    if (velth_test::have_oracle("libdeflate-gzip -V")) {
        sh("libdeflate-gzip -12 -c b.txt > ld.gz && cat ld.gz named.gz > ld_multi.gz");
        files.push_back({"ld.gz", b});
        files.push_back({"ld_multi.gz", cat_bytes(b, a)});
    }
    for (const auto& [name, want] : files) {
        Bytes got;
        std::string err;
        EXPECT_TRUE(gzip_decode(dir.read(name), got, SIZE_MAX, &err)) << name << ": " << err;
        EXPECT_EQ(got, want) << name;
    }
}

TEST(GzipOracle, ToolsAcceptOurMembers) {
    VELTH_REQUIRE_ORACLE("gzip --version");
    Folder dir;
    Bytes in = text_bytes(500000, 60);
    Bytes r = random_bytes(70000, 61);
    // Random bytes after the text make the encoder handle both kinds of data within one member,
    // 570000 bytes in total.
    in.insert(in.end(), r.begin(), r.end());
    bool have_ld = velth_test::have_oracle("libdeflate-gzip -V");
    for (int level : {1, 6, 9}) {
        std::string name = numbered("ours", std::size_t(level), ".gz");
        dir.write(name, gzip_encode(in, level));
        // The -t run has the tool check the member against its own CRC and size; the next run
        // compares the content itself.
        auto t = velth_test::run_shell("gzip -t " + name, {}, dir.path());
        EXPECT_EQ(t.status, 0) << name << ": " << t.err;
        auto d = velth_test::run_shell("gzip -dc " + name, {}, dir.path());
        EXPECT_EQ(bytes_of(d.out), in) << name;
        if (have_ld) {
            auto l = velth_test::run_shell("libdeflate-gzip -d -c " + name, {}, dir.path());
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_EQ(bytes_of(l.out), in) << name;
        }
    }
    // An empty input is the smallest member the encoder makes, and the tool has to accept it as
    // well.
    dir.write("empty.gz", gzip_encode({}, 6));
    EXPECT_EQ(velth_test::run_shell("gzip -t empty.gz", {}, dir.path()).status, 0);
}
