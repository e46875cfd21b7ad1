// Writes the seeds that only the program's own writers can make: compiled
// trees, screen frames from the real encoder, relay and node-link frames as
// the senders frame them. Run by tools/gen-fuzz-seeds, which builds it
// against a release build's libraries:
//   seed_writer OUT-FOLDER [SOURCE.vl...]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/compiler/compile.h"
#include "core/compiler/compiled_form.h"
#include "net/link/node_link.h"
#include "vistarune/codec/screen_codec.h"
#include "vistarune/relay/relay_wire.h"

namespace {

// Set by main before the first put. The folder must already exist, since opening an ofstream makes
// a file but no folders.
std::string out_dir;

void put(const std::string& name, const void* data, size_t size) {
    // An existing file of that name is replaced. The stream is a temporary, so the file is flushed
    // and closed when the statement ends.
    std::ofstream(out_dir + "/" + name, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}
void put(const std::string& name, const std::vector<uint8_t>& bytes) { put(name, bytes.data(), bytes.size()); }

// Keeps whatever is written to it.
class Recorder final : public ovex::hal::Connection {
public:
    // Grows with each write and is never cleared, so frames sent through one recorder lie back to
    // back in sending order.
    std::vector<uint8_t> bytes;
    bool write_all(ovex::hal::ByteSpan b) override {
        bytes.insert(bytes.end(), b.data, b.data + b.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "recorder"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return 0; }
    int read_some(ovex::hal::MutableByteSpan, int) override { return -1; }
};

// Puts the frame's size in front as four bytes in this machine's byte order, not counting those
// four. On a little-endian machine a frame of 300 bytes gets 2C 01 00 00 and comes out 304 long.
std::vector<uint8_t> with_length(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> out(4);
    const uint32_t n = uint32_t(frame.size());
    std::memcpy(out.data(), &n, 4);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

void screen_frames() {
    using namespace ovex::vistarune;
    // Two frames of a small picture: the first full, the second after a
    // change (copies and changed tiles); and one of a larger picture.
    ScreenEncoder enc(1);
    Image pic;
    pic.reset(48, 40);
    // The factors keep each channel within its byte: red ends at 47 * 5 = 235 and green at 39 * 6
    // = 234, so neither spills into its neighbour.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) pic.pixels[size_t(y) * 48 + x] = 0xFF000000u | uint32_t(x * 5) << 16 | uint32_t(y * 6) << 8 | 0x40;
    std::vector<uint8_t> stream = with_length(enc.encode(pic, 4000, nullptr));
    put("screen_full", stream);
    for (int y = 8; y < 20; ++y)
        for (int x = 10; x < 30; ++x) pic.pixels[size_t(y) * 48 + x] = 0xFFFFFFFFu;
    // The same encoder takes both pictures, and stream still holds the first frame, so screen_two
    // can be read from its start.
    std::vector<uint8_t> second = with_length(enc.encode(pic, 4000, nullptr));
    stream.insert(stream.end(), second.begin(), second.end());
    put("screen_two", stream);
    ScreenEncoder wide(1);
    Image big;
    big.reset(130, 70);
    // Seven light pixels, then fourteen dark. The count runs on across rows, and 130 is 6 * 21 +
    // 4, so each row starts four pixels further into the pattern and the stripes slant.
    for (size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = (i / 7) % 3 ? 0xFF202020u : 0xFFE0E0E0u;
    put("screen_wide", with_length(wide.encode(big, 3000, nullptr)));
}

void relay_frames() {
    Recorder r;
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ovex::vistarune::relay_send_frame(r, 1, hello);
    ovex::vistarune::relay_send_frame(r, 2, {});
    std::vector<uint8_t> forty(40, 7);
    ovex::vistarune::relay_send_frame(r, 7, forty);
    put("relay_frames", r.bytes);
}

void node_frames() {
    auto plain = std::make_shared<Recorder>();
    {
        // The link is gone when this block ends, before the bytes are read; the outer pointer
        // keeps the recorder alive.
        auto link = ovex::make_plain_link(plain);
        const uint8_t a[] = {1, 2, 3};
        link->send(1, a);
        link->send(2, {});
        std::vector<uint8_t> big(300, 'x');
        link->send(3, big);
    }
    put("node_plain", plain->bytes);
    // Sealed under the all-zero key the target opens with, as the other side sends.
    auto sealed = std::make_shared<Recorder>();
    {
        ovex::SessionKey key{};
        auto link = ovex::make_secure_link(sealed, key, true);
        const uint8_t a[] = {'s', 'e', 'a', 'l', 'e', 'd'};
        link->send(4, a);
        // Switched on between the sends, so the seed holds a frame from before and one from after.
        link->set_compress(true);
        std::vector<uint8_t> big(2000, 'y');
        link->send(5, big);
    }
    put("node_sealed", sealed->bytes);
}

void compiled(int argc, char** argv) {
    using namespace ovex::userland::velth;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string src((std::istreambuf_iterator<char>(in)), {});
        CompileResult r = compile(src, "seed.vl", true);
        std::string tree;
        // The null test comes first because encoding dereferences fn.
        if (!r.fn || !encode_compiled(*r.fn, tree)) {
            std::fprintf(stderr, "seed_writer: %s does not compile\n", argv[i]);
            std::exit(1);
        }
        std::string name = argv[i];
        // Without a slash, npos + 1 wraps to 0 and the whole name stays. The next line cuts at the
        // first dot, so "a/b.c.vl" gives compiled_b.
        name = name.substr(name.find_last_of('/') + 1);
        put("compiled_" + name.substr(0, name.find('.')), tree.data(), tree.size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: seed_writer OUT-FOLDER [SOURCE.vl...]\n");
        return 2;
    }
    out_dir = argv[1];
    screen_frames();
    relay_frames();
    node_frames();
    // Last, because a source that does not compile ends the program with status 1; the other seeds
    // are written by then.
    compiled(argc, argv);
    return 0;
}
