// Whole scenes through encoder and decoder: both ends agree after every
// frame, and a still picture settles to the exact source.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenes.h"
#include "crypto/sha256.h"
#include "vistarune/codec/screen_codec.h"
#include "vistarune/codec/transform.h"

using namespace ovex::vistarune;

namespace {

struct SceneRun {
    std::vector<std::vector<uint8_t>> frames;
    int settle_frames = -1;
    size_t first_bytes = 0, update_bytes = 0, settle_bytes = 0;
};

SceneRun run_scene(const codec_scenes::Scene& s, uint64_t budget, unsigned workers, bool check) {
    ScreenEncoder enc(workers);
    ScreenDecoder dec(workers);
    SceneRun r;
    EncodeStats st;
    std::string error;
    auto one = [&](const Image& img) {
        std::vector<uint8_t> f = enc.encode(img, budget, &st);
        if (!f.empty() && check) {
            EXPECT_TRUE(dec.decode(f, error)) << s.name << ": " << error;
            EXPECT_TRUE(dec.image().pixels == enc.rebuilt().pixels) << s.name << " frame " << r.frames.size();
        }
        // A full frame has nothing to copy from.
        if (!f.empty() && f[1] == 1) {
            EXPECT_EQ(st.copied_blocks, 0) << s.name;
        }
        if (!f.empty()) r.frames.push_back(f);
        return f.size();
    };
    for (size_t k = 0; k < s.frames.size(); ++k) {
        size_t n = one(s.frames[k]);
        (k == 0 ? r.first_bytes : r.update_bytes) += n;
    }
    const Image& last = s.frames.back();
    int still = 0;
    while (!st.settled && still < 400) {
        r.settle_bytes += one(last);
        ++still;
    }
    if (st.settled) r.settle_frames = still;
    if (check && st.settled) {
        Image want = last;
        for (auto& p : want.pixels) p |= 0xFF000000u;
        EXPECT_TRUE(dec.image().pixels == want.pixels) << s.name << " settled but not exact";
    }
    return r;
}

}  // namespace

TEST(Sequences, EveryDecodedPictureEqualsTheRebuiltOneAndSettlesExact) {
    const auto scenes = codec_scenes::scenes(480, 320);
    for (uint64_t budget : {3000ull, 40000ull, 600000ull}) {
        for (const auto& s : scenes) {
            SceneRun r = run_scene(s, budget, 0, true);
            EXPECT_GE(r.settle_frames, 0) << s.name << " never settled at " << budget;
            std::printf("%-7s budget %6llu: first %6zu B, updates %6zu B over %zu, settled after %d more (%zu B)\n",
                        s.name.c_str(), (unsigned long long)budget, r.first_bytes, r.update_bytes,
                        s.frames.size() - 1, r.settle_frames, r.settle_bytes);
        }
    }
}

TEST(Sequences, FramesDoNotDependOnTheCrewSize) {
    const auto scenes = codec_scenes::scenes(700, 450);
    for (uint64_t budget : {3000ull, 600000ull}) {
        for (const auto& s : scenes) {
            SceneRun one = run_scene(s, budget, 1, false);
            SceneRun many = run_scene(s, budget, 0, false);
            SceneRun four = run_scene(s, budget, 4, false);
            EXPECT_TRUE(one.frames == many.frames) << s.name << " " << budget;
            EXPECT_TRUE(one.frames == four.frames) << s.name << " " << budget;
        }
    }
}

// The frame stream of a fixed run of scenes is a property of the format, not
// of the build: the Linux and Windows builds, with one participant or the
// default crew, on the plain or the vector loops, must all give these bytes.
TEST(Sequences, FrameStreamDigestIsTheSameEverywhere) {
    const auto scenes = codec_scenes::scenes(700, 450);
    struct Run {
        unsigned workers;
        TransformPath path;
    };
    const Run runs[] = {{1, TransformPath::automatic},
                        {0, TransformPath::automatic},
                        {1, TransformPath::scalar},
                        {0, TransformPath::sse2}};
    std::string digests;
    for (const Run& run : runs) {
        ASSERT_TRUE(transform_path_force(run.path));
        std::vector<uint8_t> stream;
        for (uint64_t budget : {3000ull, 600000ull})
            for (const auto& s : scenes)
                for (const auto& f : run_scene(s, budget, run.workers, false).frames)
                    stream.insert(stream.end(), f.begin(), f.end());
        auto d = ovex::crypto::sha256(stream);
        std::string hex;
        for (uint8_t b : d) {
            static const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        std::printf("crew %u, path %d: %zu bytes, sha256 %s\n", run.workers, int(run.path), stream.size(), hex.c_str());
        digests += hex + "\n";
    }
    transform_path_force(TransformPath::automatic);
    const std::string want = "0fff1fd568f2c659f8dec69926a0e28704d22f6a25aa9db0f4961553c3508a05\n";
    EXPECT_EQ(digests, want + want + want + want);
}
