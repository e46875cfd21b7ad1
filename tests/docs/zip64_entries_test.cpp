// Entries whose sizes and offset live in ZIP64 extra fields, as Info-ZIP's
// `zip -fz` and streaming writers put them: read as Info-ZIP's unzip and
// python's zipfile read them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bytes/checksums.h"
#include "docs/archive/zip.h"
#include "oracle.h"
#include "run_process.h"
#include "temp_dir.h"

using ovex::docs::read_zip;
using ovex::docs::ZipEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

void add16(Bytes& z, unsigned v) {
    z.push_back(std::uint8_t(v));
    z.push_back(std::uint8_t(v >> 8));
}
void add32(Bytes& z, std::uint32_t v) {
    add16(z, v & 0xFFFF);
    add16(z, v >> 16);
}
void add64(Bytes& z, std::uint64_t v) {
    add32(z, std::uint32_t(v));
    add32(z, std::uint32_t(v >> 32));
}
void add(Bytes& z, const std::string& s) { z.insert(z.end(), s.begin(), s.end()); }

std::string listing(const std::vector<ZipEntry>& entries) {
    std::string out;
    for (const ZipEntry& e : entries)
        out += e.name + " " + std::to_string(e.data.size()) + " " +
               std::to_string(ovex::bytes::crc32_extend(e.data)) + "\n";
    return out;
}

std::string read_listing(const Bytes& z, const std::string* password = nullptr) {
    auto r = read_zip(z.data(), z.size(), password, std::uint64_t(1) << 30);
    return r.ok ? listing(*r) : r.error.to_text();
}

// One stored entry, "six.txt" holding "hello\n", after `skip` bytes of
// padding. Which of the central directory's compressed size, uncompressed
// size and offset are all ones (and given in its ZIP64 field, when
// `central_field`), and whether the local header has a ZIP64 field of its own.
struct Shape {
    bool packed, size, offset;
    bool central_field;
    bool local_field;
    std::uint64_t local_size = 6, local_packed = 6;
    unsigned flags = 0;
};

Bytes archive(const Shape& s, std::size_t skip = 3) {
    const std::string name = "six.txt", data = "hello\n";
    const std::uint32_t crc = ovex::bytes::crc32_extend(Bytes(data.begin(), data.end()));
    Bytes z(skip, 'x');
    Bytes local_extra;
    if (s.local_field) {
        add16(local_extra, 1);
        add16(local_extra, 16);
        add64(local_extra, s.local_size);
        add64(local_extra, s.local_packed);
    }
    add32(z, 0x04034B50);
    add16(z, 45);
    add16(z, s.flags);
    add16(z, 0);
    add32(z, 0);
    add32(z, crc);
    add32(z, s.local_field ? 0xFFFFFFFFu : 6);
    add32(z, s.local_field ? 0xFFFFFFFFu : 6);
    add16(z, unsigned(name.size()));
    add16(z, unsigned(local_extra.size()));
    add(z, name);
    z.insert(z.end(), local_extra.begin(), local_extra.end());
    add(z, data);
    const std::size_t dir = z.size();
    Bytes extra;
    // Another writer's field first, so the ZIP64 one has to be looked for.
    add16(extra, 0x5455);
    add16(extra, 5);
    extra.push_back(3);
    add32(extra, 0);
    if (s.central_field && (s.size || s.packed || s.offset)) {
        add16(extra, 1);
        add16(extra, 8 * unsigned(s.size + s.packed + s.offset));
        if (s.size) add64(extra, 6);
        if (s.packed) add64(extra, 6);
        if (s.offset) add64(extra, skip);
    }
    add32(z, 0x02014B50);
    add16(z, 0x031E);
    add16(z, 45);
    add16(z, s.flags);
    add16(z, 0);
    add32(z, 0);
    add32(z, crc);
    add32(z, s.packed ? 0xFFFFFFFFu : 6);
    add32(z, s.size ? 0xFFFFFFFFu : 6);
    add16(z, unsigned(name.size()));
    add16(z, unsigned(extra.size()));
    add16(z, 0);
    add16(z, 0);
    add16(z, 0);
    add32(z, 0x81A40000u);
    add32(z, s.offset ? 0xFFFFFFFFu : std::uint32_t(skip));
    add(z, name);
    z.insert(z.end(), extra.begin(), extra.end());
    const std::size_t dir_size = z.size() - dir;
    add32(z, 0x06054B50);
    add32(z, 0);
    add16(z, 1);
    add16(z, 1);
    add32(z, std::uint32_t(dir_size));
    add32(z, std::uint32_t(dir));
    add16(z, 0);
    return z;
}

}  // namespace

TEST(Zip64Entries, SizesAndOffsetFromTheExtraFields) {
    const std::string six = "six.txt 6 " + std::to_string(0x363A3020u) + "\n";
    struct Case {
        const char* what;
        Shape shape;
        std::string want;
    };
    const Case cases[] = {
        {"no ZIP64 at all", {false, false, false, false, false}, six},
        {"both sizes in the directory's field", {true, true, false, true, false}, six},
        {"only the uncompressed size", {false, true, false, true, false}, six},
        {"only the offset", {false, false, true, true, false}, six},
        {"sizes and offset", {true, true, true, true, true}, six},
        // The directory defers to the local header's field.
        {"sizes in the local field only", {true, true, false, false, true}, six},
        {"neither holds them", {true, true, false, false, false}, "corrupt: six.txt: the entry runs past the end of the file"},
        // A streaming writer's local field (flag bit 3: a descriptor follows
        // the data) holds zeros: nothing to take there. Without the flag the
        // zeros are its sizes.
        {"zeros in a streamed local field",
         {true, true, false, false, true, 0, 0, 8},
         "corrupt: six.txt: the entry runs past the end of the file"},
        {"zeros in the local field",
         {true, true, false, false, true, 0, 0},
         "corrupt: six.txt: its CRC-32 does not match the archive's"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_listing(archive(c.shape)), c.want) << c.what;
}

// Archives from the peers, each listed by python's zipfile (name, size and
// CRC-32 of what it reads) and tested by Info-ZIP's unzip.
TEST(Zip64Entries, ArchivesFromInfoZipAndPythonReadAsTheyDo) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v zip && command -v unzip && python3 -c 'import zipfile'");
    velth_test::TempDir dir;
    const std::string d = velth_test::sh_quote(dir.path.string());
    auto sh = [&](const std::string& cmd) {
        const auto r = velth_test::run_shell("cd " + d + " && " + cmd);
        EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
        return r.out;
    };
    sh("printf 'hello\\n' > six.txt && python3 -c 'import sys\nsys.stdout.write(\"\".join(\"line %d of some text\\n\" % i "
       "for i in range(20000)))' > big.txt");
    // python: force_zip64 on a file, and on a stream that cannot seek (sizes
    // then follow the data in descriptors), deflated and stored.
    const std::string py_writer =
        "import io, sys, zipfile\n"
        "class Pipe(io.RawIOBase):\n"
        "    def __init__(self): self.b = bytearray()\n"
        "    def writable(self): return True\n"
        "    def write(self, d): self.b += d; return len(d)\n"
        "for name, method, seekable in [('py.zip', zipfile.ZIP_DEFLATED, True), ('pys.zip', zipfile.ZIP_DEFLATED, False),\n"
        "                               ('pyst.zip', zipfile.ZIP_STORED, False)]:\n"
        "    out = open(name, 'wb') if seekable else Pipe()\n"
        "    with zipfile.ZipFile(out, 'w', compression=method) as z:\n"
        "        for f in ['six.txt', 'big.txt']:\n"
        "            with z.open(f, 'w', force_zip64=True) as w: w.write(open(f, 'rb').read())\n"
        "    if not seekable: open(name, 'wb').write(out.b)\n";
    sh("python3 -c " + velth_test::sh_quote(py_writer));
    sh("zip -q -fz fz.zip six.txt big.txt && zip -q -fz -0 fz0.zip six.txt && cat six.txt | zip -q -fz fzin.zip - && "
       "zip -q -fz -e -P pw fzenc.zip six.txt big.txt");
    const std::string password = "pw";
    for (const std::string name : {"fz.zip", "fz0.zip", "fzin.zip", "fzenc.zip", "py.zip", "pys.zip", "pyst.zip"}) {
        const std::string want = sh(
            "python3 -c " +
            velth_test::sh_quote("import sys, zipfile, zlib\nz = zipfile.ZipFile(sys.argv[1])\nfor i in z.infolist():\n"
                                 "    b = z.read(i, pwd=b'pw')\n    print(i.filename, len(b), zlib.crc32(b))\n") +
            " " + name);
        sh("unzip -P pw -tq " + name);
        const std::string bytes = [&] {
            std::ifstream f(dir.path / name, std::ios::binary);
            return std::string{std::istreambuf_iterator<char>(f), {}};
        }();
        EXPECT_EQ(read_listing(Bytes(bytes.begin(), bytes.end()), &password), want) << name;
    }
}
