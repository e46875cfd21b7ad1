/*
 * Drives the output device, SoundPlayback and SoundRecording directly and checks them by clock, by
 * status and by the samples that reach a WAV sink. A clip given to start is fed to the device in
 * the background while its status goes from playing or paused to done or stopped; a recording goes
 * from recording to done or error. The tests therefore poll with a time limit where a state needs
 * time to arrive. Checks of the played samples and of the playing time apply only where a sink
 * file was written, as other devices keep their own pace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "device_support.h"

using namespace audio_test;
using ovex::media::Sound;
using ovex::media::SoundPlayback;
using ovex::media::SoundPtr;
using ovex::media::SoundRecording;
namespace ek = ovex::error_kind;

namespace {

// Samples climb by 37 from -10000 and wrap below 10000: sample 540 is 9980 and sample 541 is
// -9983. No value repeats within 20000 frames, so a lost, doubled or shifted block shows up in a
// comparison. With n = 0 the clip is empty, which StartRefusals uses.
SoundPtr ramp(std::uint32_t rate, std::size_t n) {
    auto c = std::make_shared<Sound>();
    c->sample_rate = rate;
    for (std::size_t i = 0; i < n; ++i) c->samples.push_back(static_cast<std::int16_t>((i * 37) % 20000 - 10000));
    return c;
}

}  // namespace

TEST(AudioOutputDevice, WriteDrainAndStop) {
    AUDIO_REQUIRE_OUTPUT(8000);
    Sink sink;
    auto out = ovex::hal::open_audio_output(8000);
    ASSERT_TRUE(out.ok);
    auto& o = *out.value();
    // Nothing queued: drain is immediate; an empty write is fine.
    auto t0 = Clock::now();
    EXPECT_EQ(o.drain().kind, ek::ok);
    EXPECT_EQ(o.write(nullptr, 0).kind, ek::ok);
    EXPECT_LT(ms_since(t0), 50);

    // A writer waiting for a free block returns at once when stopped from
    // another thread.
    std::vector<std::int16_t> long_clip(8000 * 3, 100);  // 3 s
    // The writer thread fills got and returned_at without a lock; they may be read only after the
    // join below. The atomic flag is the one value looked at while the thread runs.
    ovex::Error got;
    std::atomic<bool> returned{false};
    Clock::time_point returned_at;
    std::thread writer([&] {
        got = o.write(long_clip.data(), long_clip.size());
        returned_at = Clock::now();
        returned = true;
    });
    // Eight blocks of 512 samples fit in the queue, 512 ms at 8000 Hz, so the writer of a 3 s clip
    // is surely waiting after 60 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // This check must not end the test: leaving while the thread can still be joined would
    // terminate the whole program.
    EXPECT_FALSE(returned.load());
    const auto stopped_at = Clock::now();
    // Stop has to come before the join, which would otherwise wait until nearly the whole clip had
    // played.
    o.stop();
    writer.join();
    EXPECT_EQ(got.kind, ek::invalid);
    EXPECT_EQ(got.message, "playback stopped");
    // The end is taken inside the writer thread, so the time the join needs is not counted. 30 ms
    // is less than half of the 64 ms that one block lasts.
    const double wake_ms = std::chrono::duration<double, std::milli>(returned_at - stopped_at).count();
    EXPECT_LT(wake_ms, 30);
    // After stop every call says so at once.
    EXPECT_EQ(o.write(long_clip.data(), 10).message, "playback stopped");
    EXPECT_EQ(o.drain().message, "playback stopped");
    // Even the empty write, which was fine before, now reports the stop.
    EXPECT_EQ(o.write(nullptr, 0).message, "playback stopped");
}

TEST(AudioOutputDevice, WriterStaysAtMostEightBlocksAhead) {
    AUDIO_REQUIRE_OUTPUT(16000);
    Sink sink;
    // The times are kept outside the inner block because the output has to be closed at its end
    // before the sink file is read.
    double queued = 0, ninth = 0, drained = 0;
    {
        auto out = ovex::hal::open_audio_output(16000);
        ASSERT_TRUE(out.ok);
        // 4608 samples are nine blocks of 512, and 4608 / 16000 is 288 ms.
        std::vector<std::int16_t> s(4096 + 512, 1);
        auto t0 = Clock::now();
        ASSERT_EQ(out.value()->write(s.data(), 4096).kind, ek::ok);
        queued = ms_since(t0);
        ASSERT_EQ(out.value()->write(s.data(), 512).kind, ek::ok);
        ninth = ms_since(t0);
        ASSERT_EQ(out.value()->drain().kind, ek::ok);
        drained = ms_since(t0);
    }
    auto played = sink.played();
    if (!played) GTEST_SKIP() << "this device plays at its own pace";
    // Eight blocks fit at once; the ninth waits for the first to play
    // (32 ms at 16000 Hz); drain lasts until all 288 ms have played.
    EXPECT_LT(queued, 15);
    // The lower bounds sit 2 ms under the computed 32 and 288 ms to allow for clock differences.
    EXPECT_GE(ninth, 30);
    EXPECT_LT(ninth, 80);
    EXPECT_GE(drained, 286);
    EXPECT_EQ(played->size(), 4096u + 512u);
}

// The clips last 125, 100 and 62.5 ms. None is a whole number of 512-frame blocks, for instance
// 1000 = 512 + 488, so the short last block is tested at each rate. The sink is made inside the
// loop to give each case its own file.
TEST(SoundPlaybackDevice, PlaysClipToTheEnd) {
    AUDIO_REQUIRE_OUTPUT(8000);
    struct Case {
        std::uint32_t rate;
        std::size_t frames;
        double volume;
    } cases[] = {{8000, 1000, 1.0}, {22050, 2205, 0.5}, {48000, 3000, 0.25}};
    for (const auto& c : cases) {
        Sink sink;
        auto clip = ramp(c.rate, c.frames);
        const auto t0 = Clock::now();
        auto p = SoundPlayback::start(clip, false, c.volume);
        ASSERT_TRUE(p.ok) << p.error.message;
        EXPECT_EQ(p.value()->status().loop, false);
        ASSERT_TRUE(wait_state(*p.value(), "done", 2000)) << c.rate << ": " << p.value()->status().state;
        const double took = ms_since(t0);
        auto st = p.value()->status();
        EXPECT_EQ(st.submitted_frames, c.frames);
        EXPECT_EQ(st.frames, c.frames);
        EXPECT_EQ(st.sample_rate, c.rate);
        EXPECT_EQ(st.error, "");
        // The playback is released before the sink is read. Its status was copied to st first,
        // since the pointer is empty from here on.
        p.value().reset();
        auto played = sink.played();
        if (!played) continue;  // a device without a sink, at its own pace
        const double expected = 1000.0 * static_cast<double>(c.frames) / c.rate;
        // The lower bound shows that done means played and not just handed to the device.
        EXPECT_GE(took, expected - 2) << c.rate;
        EXPECT_LT(took, expected + 150) << c.rate;
        ASSERT_EQ(played->size(), c.frames) << c.rate;
        // Volume is applied with rounding, halves away from zero: at 0.5 the second sample, -9963,
        // becomes -4981.5 and then -4982.
        for (std::size_t i = 0; i < c.frames; ++i)
            ASSERT_EQ((*played)[i], static_cast<std::int16_t>(std::lround(clip->samples[i] * c.volume))) << i;
    }
}

TEST(SoundPlaybackDevice, PauseAndResume) {
    AUDIO_REQUIRE_OUTPUT(48000);
    Sink sink;
    auto clip = ramp(48000, 9600);  // 200 ms
    const auto t0 = Clock::now();
    auto p = SoundPlayback::start(clip, false, 1);
    ASSERT_TRUE(p.ok) << p.error.message;
    auto& pb = *p.value();
    pb.set_paused(true);
    EXPECT_EQ(pb.status().state, "paused");
    // A block already on its way when the pause came may still be counted, so the figure to hold
    // is read after 20 ms. It can be at most eight queued blocks and one in hand, 4608 frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto held = pb.status().submitted_frames;
    EXPECT_LE(held, 4096u + 512u);
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    // Feeding stopped while paused.
    EXPECT_EQ(pb.status().submitted_frames, held);
    EXPECT_EQ(pb.status().state, "paused");
    pb.set_paused(false);
    EXPECT_EQ(pb.status().state, "playing");
    ASSERT_TRUE(wait_state(pb, "done", 2000));
    const double took = ms_since(t0);
    EXPECT_EQ(pb.status().submitted_frames, 9600u);
    // A finished playback stays finished.
    pb.set_paused(true);
    EXPECT_EQ(pb.status().state, "done");
    p.value().reset();
    // At 48 frames per ms, a held count of 4608 covers 96 ms of the pause, so the whole run must
    // take at least 200 + 150 - 96 - 5 = 249 ms. With nothing held the bound is 345 ms.
    if (auto played = sink.played()) {
        // Only what was already queued when the pause began (held frames)
        // may have played during the 150 ms pause; 5 ms for the clocks.
        EXPECT_GE(took, 200 + 150 - static_cast<double>(held) / 48.0 - 5);
        EXPECT_EQ(played->size(), 9600u);
    }
}

TEST(SoundPlaybackDevice, StopEndsLoopsAndPausedPlaybacks) {
    AUDIO_REQUIRE_OUTPUT(8000);
    Sink sink;
    auto clip = ramp(8000, 1000);
    auto p = SoundPlayback::start(clip, true, 1);
    ASSERT_TRUE(p.ok) << p.error.message;
    // A loop keeps feeding past the clip's length and never ends by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto st = p.value()->status();
    EXPECT_EQ(st.state, "playing");
    EXPECT_TRUE(st.loop);
    // In 200 ms the device plays 1600 frames, more than one round of the 1000-frame clip, and the
    // count keeps growing across rounds.
    EXPECT_GT(st.submitted_frames, 1000u);
    const auto t0 = Clock::now();
    p.value()->stop();
    ASSERT_TRUE(wait_state(*p.value(), "stopped", 200));
    EXPECT_LT(ms_since(t0), 50);
    EXPECT_EQ(p.value()->status().error, "");
    // Stopping a paused playback ends it without resuming it.
    auto q = SoundPlayback::start(ramp(8000, 8000), false, 1);
    ASSERT_TRUE(q.ok);
    // This clip lasts a full second, so it cannot reach its own end within the 200 ms allowed for
    // the stop.
    q.value()->set_paused(true);
    const auto before = q.value()->status().submitted_frames;
    q.value()->stop();
    ASSERT_TRUE(wait_state(*q.value(), "stopped", 200));
    EXPECT_EQ(q.value()->status().submitted_frames, before);
    // Resuming must not bring a stopped playback back to life.
    q.value()->set_paused(false);
    EXPECT_EQ(q.value()->status().state, "stopped");
}

// No output device is required here, because the arguments are refused before one is opened. NaN
// is among the volumes since comparisons with it are false, so a plain test for below 0 or above 1
// would let it through.
TEST(SoundPlaybackDevice, StartRefusals) {
    const std::string msg = "play: nonempty clip and volume 0..1 required";
    EXPECT_EQ(SoundPlayback::start(nullptr, false, 1).error.message, msg);
    EXPECT_EQ(SoundPlayback::start(ramp(8000, 0), false, 1).error.message, msg);
    for (double v : {-0.01, 1.01, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        auto r = SoundPlayback::start(ramp(8000, 10), false, v);
        EXPECT_EQ(r.error.kind, ek::invalid) << v;
        EXPECT_EQ(r.error.message, msg) << v;
    }
}

TEST(SoundRecordingDevice, RecordsFromTheInput) {
    const std::string msg = "record: seconds >0..30, rate 8000..192000";
    // The std::pair in the first entry gives the list its type, and the other entries follow it.
    // Sound::record has to refuse the same values in the same words as SoundRecording::start.
    for (auto [s, r] : {std::pair{0.0, 8000u}, {30.5, 8000u}, {0.1, 7999u}, {0.1, 192001u}, {NAN, 8000u}}) {
        EXPECT_EQ(SoundRecording::start(s, r).error.message, msg) << s << " " << r;
        EXPECT_EQ(Sound::record(s, r).error.message, msg);
    }
    std::vector<std::int16_t> source_samples;
    // The values run from -400 to 497 in steps of 3 and never hit 0, so source samples cannot be
    // mistaken for the silence after them.
    for (int i = 0; i < 300; ++i) source_samples.push_back(static_cast<std::int16_t>(i * 3 - 400));
    Source source(pcm16_wav(1, 8000, source_samples));
    auto rec = SoundRecording::start(0.05, 8000);  // 400 frames, longer than the source
    ASSERT_TRUE(rec.ok) << rec.error.message;
    auto& r = *rec.value();
    EXPECT_EQ(r.status().state, "recording");
    EXPECT_EQ(r.status().frames, 0u);
    EXPECT_EQ(r.result().error.message, "recording has not finished");
    EXPECT_EQ(r.result().error.kind, ek::invalid);
    const auto t0 = Clock::now();
    while (r.status().state == "recording" && ms_since(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // One copy of the status is used for the checks below, so state and error belong to the same
    // moment.
    auto st = r.status();
    if (st.state == "error" && st.error.rfind("waveInOpen refused: ", 0) == 0)
        GTEST_SKIP() << "no input device here: " << st.error;
    ASSERT_EQ(st.state, "done") << st.error;
    EXPECT_EQ(st.frames, 400u);
    EXPECT_EQ(st.sample_rate, 8000u);
    EXPECT_EQ(st.submitted_frames, 0u);
    EXPECT_FALSE(st.loop);
    auto clip = r.result();
    ASSERT_TRUE(clip.ok);
    ASSERT_EQ(clip.value()->samples.size(), 400u);
    // What a real microphone hears is unknown; the file input plays the source.
    bool file_input = false;
    // The file input is recognised by its name; with another input only the length and the status
    // can be checked.
    for (const auto& d : ovex::hal::audio_devices()) file_input = file_input || (d.input && d.name == "WAV file input");
    if (!file_input) return;
    std::vector<std::int16_t> want = source_samples;
    want.resize(400, 0);  // the input is silent after the source ends
    EXPECT_EQ(clip.value()->samples, want);
}

TEST(SoundRecordingDevice, NoInputDevice) {
    set_env("VELTH_AUDIO_SOURCE", "");
    auto rec = SoundRecording::start(0.01, 8000);
    // Start succeeds even where the input cannot be opened. The failure arrives later through the
    // status, and result then returns that same text as an io_error, not the invalid of an
    // unfinished recording.
    ASSERT_TRUE(rec.ok);
    const auto t0 = Clock::now();
    while (rec.value()->status().state == "recording" && ms_since(t0) < 5000) ovex::hal::sleep_ms(2);
    const auto st = rec.value()->status();
    if (st.state == "done") GTEST_SKIP() << "this machine has an input device";
    ASSERT_EQ(st.state, "error");
    EXPECT_EQ(st.error.rfind("waveInOpen refused: ", 0), 0u) << st.error;
    auto r = rec.value()->result();
    EXPECT_EQ(r.error.kind, ek::io_error);
    EXPECT_EQ(r.error.message, st.error);
}
