// Threads that fill every kind of per-thread cache and end, round after
// round: the caches are freed on the ending thread while its storage is
// whole (the address sanitizer sees no bad access and no leak, the Windows
// build no heap damage), and later threads start with fresh ones.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes/pk_test_util.h"
#include "crypto/bignum.h"
#include "crypto/ed25519.h"
#include "crypto/rsa.h"
#include "hal/thread.h"
#include "stdlib/tz.h"
#include "support/script.h"
#include "ui/face/paint_routines.h"
#include "ui/fonts/text_run.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

// Builtins whose work keeps per-thread caches: patterns and the matcher's
// lists, string positions, decimals, printing, formatted strings, the
// canvas's scan buffers, strokes, arcs and rounded boxes, remastering, PNG
// match tables, text widths and time zones.
const char* const kScript = R"(
let c = canvas_create(64, 48, 0xFF336699)
canvas_move_to(c, 2, 2)
canvas_line_to(c, 40, 5)
canvas_line_to(c, 30, 40)
canvas_fill(c, "red")
canvas_stroke(c, "red", 3)
canvas_arc(c, 30, 20, 10, 0, 3)
canvas_stroke(c, "red", 2)
canvas_stroke_round_rect(c, 5, 5, 40, 20, 5, "red", 2)
canvas_fill_polygon(c, [[0, 0], [10, 0], [10, 10]], "red")
let d = canvas_create(32, 24)
canvas_remaster_modern(d, c)
canvas_postprocess_modern(c)
let png = canvas_to_png(c)
let width = canvas_measure_text("Hello, threads").width
let replaced = regex_replace("a+", "caaab caab", "x")
let found = regex_find_all("[0-9]+", "1 22 333")
let sum = decimal("1.25") + decimal("2.5") * decimal("3")
let s = "héllo wörld, ünïcode"
let picked = char_at(s, 1) + char_at(s, 15)
print(f"{sum} {width > 0} {len(png) > 0} {replaced} {len(found)} {picked}")
print(str([1, [2, 3], {"a": [4, decimal("5.5")]}]))
)";

const char* const kPrinted =
    "8.75 true true cxb cxb 3 éï\n"
    "[1, [2, 3], {a: [4, 5.5]}]\n";

// One thread's work over the caches the script does not reach; returns
// what went wrong, empty when nothing did.
std::string fill_native_caches(const ovex::crypto::RsaPrivateKey& key) {
    using namespace ovex::crypto;
    std::string wrong;
    const std::vector<std::uint8_t> message = {'t', 'h', 'r', 'e', 'a', 'd'};
    if (!rsa_pkcs1_sign(key, kSha256, message).ok) wrong += "rsa signing failed; ";
    const BigUint m = BigUint::from_bytes(key.n), b = BigUint::from_u64(12345), e = BigUint::from_u64(65537);
    if (big_pow_mod(b, e, m).limbs != big_pow_mod(b, e, m).limbs) wrong += "powers differ; ";
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 7;
    const auto pub = ed25519_keypair_from_seed(seed);
    if (!ed25519_verify(message, ed25519_sign(message, seed, pub), pub)) wrong += "ed25519 failed; ";
    ovex::userland::web::FontKey font;
    font.px = 14;
    for (int i = 0; i < 200; ++i)
        if (measure_text_width("width " + std::to_string(i), font) <= 0) wrong += "no width; ";
    std::vector<std::uint32_t> pixels(40 * 30, 0xFF000000u);
    ovex::userland::face::PaintTarget target;
    target.clip_w = target.width = 40;
    target.clip_h = target.height = 30;
    target.pixels = &pixels;
    ovex::userland::face::fill_polygon(target, std::vector<float>{1, 1, 35, 4, 20, 28}, 0xFFFF0000u);
    if (encode_png(pixels.data(), 40, 30).empty()) wrong += "no png; ";
    std::string why;
    (void)tz::Zone::load("UTC", why);  // the answer does not matter, only its cache
    return wrong;
}

}  // namespace

TEST(ThreadCaches, ThreadsThatFillThemEndCleanlyManyTimes) {
    const auto key = ovex::crypto::parse_rsa_private_key(pktest::read_bytes(pktest::data_path("rsa2048.der")));
    ASSERT_TRUE(key.ok) << key.error.message;
    std::mutex lock;
    std::vector<std::string> problems;
    const int rounds = 12, width = 4;
    auto work = [&] {
        std::string wrong = fill_native_caches(*key);
        auto run = velth_test::run_script(kScript);
        if (!run.ok) wrong += "the script failed: " + run.error;
        else if (run.out() != kPrinted) wrong += "the script printed: " + run.out();
        if (!wrong.empty()) {
            std::lock_guard<std::mutex> g(lock);
            problems.push_back(wrong);
        }
    };
    // The platform's own threads and the C++ library's (the parallel
    // workers'), which end by different paths.
    for (int r = 0; r < rounds; ++r) {
        std::vector<ovex::hal::Thread> own;
        std::vector<std::thread> library;
        for (int i = 0; i < width; ++i) {
            own.emplace_back(work);
            library.emplace_back(work);
        }
        for (auto& t : own) t.join();
        for (auto& t : library) t.join();
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " threads failed, the first: " << problems[0];
}
