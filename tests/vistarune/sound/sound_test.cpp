// The sound coder and the two ends around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/run_process.h"
#include "vistarune/sound/sound_path.h"

using namespace ovex::vistarune;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> speechlike(size_t n, uint32_t seed) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kSoundRate;
        double v = 9000 * std::sin(2 * kPi * 220 * t) * std::sin(2 * kPi * 3 * t) + 4000 * std::sin(2 * kPi * 1870 * t);
        seed = seed * 1664525u + 1013904223u;
        v += static_cast<int>(seed >> 20) - 2048;
        s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1.0));
}

}  // namespace

TEST(SoundCoder, StepTableAsDefined) {
    const auto& t = adpcm_step_table();
    const int first[] = {7, 8, 9, 10, 11, 13, 15, 16, 19, 21, 23, 26, 29, 32, 36, 40};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(t[i], first[i]) << i;
    const int last[] = {31486, 34635, 38099, 41909, 32767};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t[84 + i], last[i]) << 84 + i;
}

TEST(SoundCoder, DecodeRepeatsTheEncodersPredictorsAcrossPackets) {
    // Loud edges too, so the index reaches the steps above 16 bits.
    std::vector<int16_t> in = speechlike(kSoundBlock * 20, 7);
    for (size_t i = 5000; i < 6000; ++i) in[i] = (i / 3) % 2 ? 32767 : -32768;
    int predictor = 0, index = 0;
    int max_index = 0;
    for (size_t p = 0; p < 20; ++p) {
        const int header_predictor = predictor, header_index = index;
        std::vector<int16_t> trace;
        auto packet = adpcm_encode(in.data() + p * kSoundBlock, kSoundBlock, predictor, index, &trace);
        ASSERT_EQ(packet.size(), 483u);
        EXPECT_EQ(static_cast<int16_t>(packet[0] | (packet[1] << 8)), header_predictor);
        EXPECT_EQ(packet[2], header_index);
        EXPECT_EQ(adpcm_decode(packet.data(), packet.size()), trace) << "packet " << p;
        max_index = std::max(max_index, index);
    }
    EXPECT_GT(max_index, 84);
    // An odd count codes its last sample against the predictor.
    std::vector<int16_t> trace;
    auto odd = adpcm_encode(in.data(), 5, predictor, index, &trace);
    EXPECT_EQ(odd.size(), 6u);
    EXPECT_EQ(adpcm_decode(odd.data(), odd.size()), trace);
}

TEST(SoundCoder, HeadersAndLengths) {
    struct Case {
        size_t size;
        uint8_t index;
        size_t samples;
    };
    const Case cases[] = {{2, 0, 0}, {3, 0, 0}, {4, 0, 2}, {483, 10, 960}, {8192, 0, 16378}, {8193, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> p(c.size, 0x77);
        if (c.size >= 3) p[2] = c.index;
        EXPECT_EQ(adpcm_decode(p.data(), p.size()).size(), c.samples) << c.size;
    }
    // Index 200 is read as 88: the first code moves by the largest step.
    std::vector<uint8_t> a{0, 0, 200, 0x04}, b{0, 0, 88, 0x04};
    EXPECT_EQ(adpcm_decode(a.data(), a.size()), adpcm_decode(b.data(), b.size()));
    EXPECT_EQ(adpcm_decode(a.data(), a.size())[0], 32767);
}

TEST(SoundPath, SilenceSendsNothingAndKeepsTheCoderState) {
    SoundPacker loud, mixed;
    auto fill = [](SoundPacker& p, int16_t l, int16_t r) {
        int16_t* at = p.capture_at();
        for (size_t i = 0; i < p.frames_wanted(); ++i) at[2 * i] = l, at[2 * i + 1] = r;
        return p.add(p.frames_wanted());
    };
    EXPECT_TRUE(fill(mixed, 5, -1).empty());   // (5 + -1) / 2 = 2: silence
    EXPECT_TRUE(fill(mixed, -5, 0).empty());   // -5 / 2 = -2 toward zero
    auto a = fill(loud, 4000, 4000);
    auto b = fill(mixed, 4000, 4000);
    EXPECT_EQ(a, b);  // the silent blocks left the coder where it was
    EXPECT_EQ(a[0] | a[1] << 8, 0);

    // Frames arrive in pieces; the packet comes with the 960th.
    SoundPacker pieces;
    for (int k = 0; k < 3; ++k) {
        int16_t* at = pieces.capture_at();
        for (size_t i = 0; i < 320; ++i) at[2 * i] = at[2 * i + 1] = 4000;
        auto got = pieces.add(320);
        EXPECT_EQ(got.empty(), k < 2);
    }
}

namespace {

struct RecordingOutput : ovex::hal::AudioOutput {
    std::vector<int16_t> played;
    int fail_after = -1;
    ovex::Error write(const int16_t* s, size_t n) override {
        if (fail_after == 0) return ovex::Error(ovex::error_kind::io_error, "gone");
        if (fail_after > 0) --fail_after;
        played.insert(played.end(), s, s + n);
        return {};
    }
    ovex::Error drain() override { return {}; }
    void stop() override {}
};

}  // namespace

TEST(SoundPath, ViewerQueueAndPlayer) {
    SoundQueue q;
    int predictor = 0, index = 0;
    auto in = speechlike(kSoundBlock, 3);
    auto packet = adpcm_encode(in.data(), in.size(), predictor, index);
    q.receive(packet);
    EXPECT_EQ(q.waiting(), 0u);  // sound off: ignored
    q.sound_on = true;
    for (int i = 0; i < 15; ++i) q.receive(packet);
    EXPECT_EQ(q.waiting(), 12u);  // at most 240 ms waits

    // The first open fails; the next try waits 5 s on the clock.
    std::atomic<uint64_t> clock{1000000};
    std::atomic<int> opens{0};
    auto out = std::make_shared<RecordingOutput>();
    AudioOpener open = [&](int rate) -> ovex::Result<std::shared_ptr<ovex::hal::AudioOutput>> {
        EXPECT_EQ(rate, 48000);
        if (opens++ == 0) return ovex::Error(ovex::error_kind::io_error, "no device");
        return std::shared_ptr<ovex::hal::AudioOutput>(out);
    };
    std::atomic<bool> stop{false};
    std::thread player([&] { play_sound(q, stop, open, [&] { return clock.load(); }); });
    for (int i = 0; i < 400 && q.waiting() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(opens.load(), 1);  // every block dropped while waiting to retry
    clock += 5000001;
    q.receive(packet);
    q.receive(packet);
    for (int i = 0; i < 400 && out->played.size() < 2 * kSoundBlock; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    q.wake_all();
    player.join();
    EXPECT_EQ(opens.load(), 2);
    ASSERT_EQ(out->played.size(), 2 * kSoundBlock);
    EXPECT_EQ(std::vector<int16_t>(out->played.begin(), out->played.begin() + kSoundBlock),
              adpcm_decode(packet.data(), packet.size()));
}

// Quality beside the published 4-bit coder on the same signal.
TEST(SoundCoder, SnrBesideSoxOracle) {
    VELTH_REQUIRE_ORACLE("sox --version");
    auto in = speechlike(kSoundRate * 2, 11);
    std::vector<int16_t> ours;
    int predictor = 0, index = 0;
    for (size_t p = 0; p + kSoundBlock <= in.size(); p += kSoundBlock) {
        auto packet = adpcm_encode(in.data() + p, kSoundBlock, predictor, index);
        auto d = adpcm_decode(packet.data(), packet.size());
        ours.insert(ours.end(), d.begin(), d.end());
    }
    const std::string raw = velth_test::temp_path("vr-snd") + ".raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    const std::string fmt = "-t raw -r 48000 -e signed -b 16 -c 1 ";
    auto r = velth_test::run_shell("sox " + fmt + raw + " -t wav -e ima-adpcm " + raw + ".wav && sox " + raw +
                                   ".wav " + fmt + raw + ".back");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string back = velth_test::slurp(raw + ".back");
    std::vector<int16_t> theirs(back.size() / 2);
    std::memcpy(theirs.data(), back.data(), theirs.size() * 2);
    std::remove(raw.c_str());
    std::remove((raw + ".wav").c_str());
    std::remove((raw + ".back").c_str());
    double a = snr_db(in, ours), b = snr_db(in, theirs);
    std::printf("sound SNR: ours %.2f dB, sox ima-adpcm %.2f dB\n", a, b);
    EXPECT_GT(a, b - 3.0);
}
