/*
 * Runs short scripts against the audio module and compares their printed lines or error text with
 * expected strings. run_audio gives each script a fresh Vm, and error_of builds on it for scripts
 * that must fail; tests whose handles must outlive one script keep a ScriptVm of their own and run
 * several scripts on it. Sink and Source work through environment settings, so they are created
 * before the script opens a device. Sleeps between scripts let playback and recording move on in
 * real time, and device tests skip where the hardware is absent.
 */
#include <gtest/gtest.h>

#include "device_support.h"
#include "support/script.h"
#include "sys/audio_module.h"

using namespace audio_test;

namespace {

// The Vm lives only for this call, so the script's variables and handles are gone when the result
// comes back. UnkeptPlaybackPlaysToTheEnd counts on that release. A test whose second script must
// see the first one's variables needs its own ScriptVm.
velth_test::ScriptRun run_audio(const std::string& src, bool devices = true) {
    velth_test::ScriptVm s;
    s.vm->devices_enabled = devices ? 1 : 0;
    return s.run(src);
}

// The check that the script failed does not end the test, so the error text is returned either way
// and the caller's comparison reports as well. The source goes into the message because callers
// run many scripts in a loop.
std::string error_of(const std::string& src, bool devices = true) {
    auto r = run_audio(src, devices);
    EXPECT_FALSE(r.ok) << src;
    return r.error;
}

}  // namespace

// Tone runs at 44100 Hz by default, so 0.1 s is 4410 frames, 8820 PCM bytes and, with the 44-byte
// header, 8864 WAV bytes. Reading the same PCM as 8000 Hz stretches it to 4410 / 8000 = 0.55125 s.
// The mix is as long as its longer clip, 0.2 s or 8820 frames. A rate written as 8000.0 still
// counts as an integer, and 0.5 s of it gives 4000 frames.
TEST(AudioModule, ClipFunctions) {
    auto r = run_audio(
        "let c = audio.tone(440, 0.1)\n"
        "print(audio.info(c))\n"
        "let w = audio.encode(c)\n"
        "print(len(w), type(w), len(audio.pcm(c)))\n"
        "let d = audio.decode(w)\n"
        "print(audio.info(d).frames, audio.pcm(d) == audio.pcm(c))\n"
        "let p = audio.from_pcm(audio.pcm(c), 8000)\n"
        "print(audio.info(p).seconds, audio.info(p).sample_rate)\n"
        "let m = audio.mix([c, audio.tone(880, 0.2, 0.1)])\n"
        "print(audio.info(m).frames)\n"
        "print(audio.info(audio.tone(440, 0.5, 1, 8000.0)).frames)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(),
              "{frames: 4410, sample_rate: 44100, channels: 1, format: \"s16le\", seconds: 0.1}\n"
              "8864 bytes 8820\n"
              "4410 true\n"
              "0.55125 8000\n"
              "8820\n"
              "4000\n");
    // The module map holds the sixteen functions in order, named "audio.<key>".
    r = run_audio("print(keys(audio))\nprint(audio.play)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0),
              "[\"devices\", \"tone\", \"decode\", \"load\", \"encode\", \"pcm\", \"from_pcm\", \"info\", \"mix\", "
              "\"play\", \"stop\", \"pause\", \"resume\", \"record\", \"result\", \"status\"]");
    EXPECT_NE(r.lines.at(1).find("audio.play"), std::string::npos) << r.lines.at(1);
}

TEST(AudioModule, DecodeOfAStringAndLoad) {
    const std::string path = velth_test::temp_path("velth-load") + ".wav";
    // Four samples on two channels make two frames, which load folds to mono, so the script prints
    // 2 frames at 16000 Hz. The same file is then read with read_file to show that decode takes a
    // string too and yields the same samples.
    ASSERT_TRUE(write_all(path, pcm16_wav(2, 16000, {100, 201, -3, -4})));
    auto r = run_audio("let c = audio.load(\"" + path +
                       "\")\n"
                       "print(audio.info(c).frames, audio.info(c).sample_rate, audio.pcm(c))\n"
                       "let s = read_file(\"" + path +
                       "\")\n"
                       "print(audio.pcm(audio.decode(s)) == audio.pcm(c))\n");
    // Removed before the assertions, since a failing one ends the test and would leave the file
    // behind.
    std::remove(path.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.lines.size(), 2u);
    // rfind from position 0 tests only the start of the line, so the printed form of the PCM bytes
    // that follow stays open.
    EXPECT_EQ(r.lines[0].rfind("2 16000 ", 0), 0u) << r.lines[0];
    EXPECT_EQ(r.lines[1], "true");
    // Without file storage load refuses.
    velth_test::ScriptVm bare;
    bare.vm->files = nullptr;
    EXPECT_EQ(bare.run("audio.load(\"x.wav\")").error, "audio.load: a path and file-enabled host are required");
    // A path that is not a string gets the same message as a host without files, although files
    // are enabled in this Vm.
    EXPECT_EQ(error_of("audio.load(3)"), "audio.load: a path and file-enabled host are required");
    EXPECT_FALSE(error_of("audio.load(\"/no/such/velth.wav\")").empty());
}

// The rows probe the limits of each argument. 1e309 is too large for a double and becomes
// infinity; 4000 Hz at rate 8000 sits exactly on Nyquist, which is excluded; the slice leaves 3
// bytes, an odd count. The play and record rows run without AUDIO_REQUIRE_OUTPUT, so bad arguments
// have to be refused before a device is needed.
TEST(AudioModule, ArgumentErrors) {
    struct Case {
        const char* src;
        const char* error;
    } cases[] = {
        {"audio.tone(440, 0.1, 0.2, 44100.5)", "audio: sample rate must be an integer from 8000 to 192000"},
        {"audio.tone(440, 0.1, 0.2, 7999)", "audio: sample rate must be an integer from 8000 to 192000"},
        {"audio.tone(\"440\", 0.1)", "audio: expected a finite number"},
        {"audio.tone(440, 1e309)", "audio: expected a finite number"},
        {"audio.tone(440, 0.1, real(\"nan\"))", "audio: expected a finite number"},
        {"audio.tone(440, 0)", "tone: hz 20 to below Nyquist, seconds >0..30, volume 0..1, rate 8000..192000"},
        {"audio.tone(4000, 0.1, 0.2, 8000)",
         "tone: hz 20 to below Nyquist, seconds >0..30, volume 0..1, rate 8000..192000"},
        {"audio.decode(5)", "audio.decode: expected WAV bytes or a string"},
        {"audio.decode(\"RIFF\")", "not a RIFF file: too short"},
        {"audio.decode(\"RIFF....WAVEfmt \")", "WAVE file has no format chunk"},
        {"audio.from_pcm(\"ab\", 8000)", "audio.from_pcm: expected mono s16le bytes"},
        {"audio.from_pcm(slice(audio.pcm(audio.tone(440, 0.1)), 0, 3), 44100)",
         "PCM: mono s16le, even byte count, rate 8000..192000, at most 300 seconds"},
        {"audio.from_pcm(audio.pcm(audio.tone(440, 0.1)), 1000)",
         "audio: sample rate must be an integer from 8000 to 192000"},
        {"audio.info(3)", "audio: expected audio_clip"},
        {"audio.encode(nil)", "audio: expected audio_clip"},
        {"audio.mix(audio.tone(440, 0.1))", "audio.mix: expected a list of clips"},
        {"audio.mix([audio.tone(440, 0.1), 1])", "audio: expected audio_clip"},
        {"audio.mix([])", "mix: 1..64 clips at the same sample rate"},
        {"audio.mix([audio.tone(440, 0.1), audio.tone(440, 0.1, 0.2, 8000)])", "mix: sample rates differ"},
        {"audio.status(audio.tone(440, 0.1))", "audio.status: expected a playback or recording handle"},
        {"audio.stop(audio.tone(440, 0.1))", "audio: expected audio_playback"},
        {"audio.result(audio.tone(440, 0.1))", "audio: expected audio_recording"},
        {"audio.play(3)", "audio: expected audio_clip"},
        {"audio.play(audio.tone(440, 0.1), nil)", "audio.play: options must be a map"},
        {"audio.play(audio.tone(440, 0.1), {loop: 1})", "audio.play: loop must be a bool"},
        {"audio.play(audio.tone(440, 0.1), {volume: \"x\"})", "audio.play: volume must be a number"},
        {"audio.play(audio.tone(440, 0.1), {volume: 2})", "play: nonempty clip and volume 0..1 required"},
        {"audio.record(0.1, 100)", "audio: sample rate must be an integer from 8000 to 192000"},
        {"audio.record(40)", "record: seconds >0..30, rate 8000..192000"},
        {"audio.tone(440)", "audio.tone() takes 2-4 argument(s), got 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.src), c.error) << c.src;
}

TEST(AudioModule, DevicePermission) {
    // A Vm without device access still makes and converts clips.
    const char* denied[] = {"audio.devices()", "audio.play(audio.tone(440, 0.1))", "audio.record(0.1)"};
    // The arguments are valid here, so the refusal can come from the missing permission alone.
    for (const char* src : denied)
        EXPECT_EQ(error_of(src, false), "audio: this host has not enabled device access") << src;
    auto r = run_audio(
        "let c = audio.mix([audio.decode(audio.encode(audio.tone(440, 0.1)))])\n"
        "print(audio.info(c).frames)\n",
        false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "4410\n");
}

// The script clears order_ok when an output follows an input or an id breaks its count, so two
// outputs and one input must read 0, 1, 0. An empty list prints none and leaves order_ok true,
// which lets a machine without devices pass.
TEST(AudioModule, DeviceList) {
    Source source(pcm16_wav(1, 8000, {1}));
    // Outputs come first; inputs count their ids from "0" again.
    auto r = run_audio(
        "let d = audio.devices()\n"
        "if len(d) > 0 { print(keys(d[0])) } else { print(\"none\") }\n"
        "let inputs = 0\n"
        "let outputs = 0\n"
        "let order_ok = true\n"
        "for x in d {\n"
        "  if x.input { if x.id != str(inputs) { order_ok = false }\n inputs = inputs + 1 }\n"
        "  else { if inputs > 0 or x.id != str(outputs) { order_ok = false }\n outputs = outputs + 1 }\n"
        "}\n"
        "print(order_ok)\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.lines.size(), 2u);
    if (r.lines[0] != "none") {
        EXPECT_EQ(r.lines[0], "[\"id\", \"name\", \"input\", \"is_default\", \"channels\", \"sample_rate\"]");
    }
    EXPECT_EQ(r.lines[1], "true");
}

// The clip is 0.05 s at 8000 Hz, so 400 frames or 50 ms. One Vm serves the whole test because the
// later scripts read p and q. The first look at submitted_frames only asks for at most 400, as the
// feeding goes on while the script runs.
TEST(AudioModule, PlaybackThroughScripts) {
    AUDIO_REQUIRE_OUTPUT(8000);
    Sink sink;
    velth_test::ScriptVm s;
    s.vm->devices_enabled = 1;
    auto r = s.run(
        "let p = audio.play(audio.tone(440, 0.05, 0.5, 8000), {volume: 0.5})\n"
        "let st = audio.status(p)\n"
        "print(keys(st))\n"
        "print(st.state, st.error, st.frames, st.sample_rate, st.loop, st.submitted_frames <= 400)\n"
        "print(audio.pause(p), audio.status(p).state, audio.resume(p))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0), "[\"state\", \"error\", \"frames\", \"submitted_frames\", \"sample_rate\", \"loop\"]");
    // The two spaces after playing enclose the empty error text.
    EXPECT_EQ(r.lines.at(1), "playing  400 8000 false true");
    // With the line of keys dropped, index 1 is the line printed by pause, status and resume.
    r.lines.erase(r.lines.begin());
    EXPECT_EQ(r.lines.at(1), "true paused true");
    // Three times the clip's length, so the playback has ended by now. Pausing it then still
    // returns true but leaves the state at done.
    ovex::hal::sleep_ms(150);
    r = s.run("print(audio.status(p).state, audio.status(p).submitted_frames, audio.pause(p), audio.status(p).state)\n"
              "let q = audio.play(audio.tone(440, 0.05, 0.5, 8000), {loop: true})\n"
              "print(audio.stop(q))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0), "done 400 true done");
    // The state is read after a short wait, so the test does not demand that it changes before
    // stop returns.
    ovex::hal::sleep_ms(30);
    r = s.run("print(audio.status(q).state, audio.status(q).loop)\n");
    EXPECT_EQ(r.out(), "stopped true\n");
}

// The clip is 800 frames, or 100 ms. run_audio has destroyed its Vm before the polling starts, so
// samples that still reach the sink show that the playback outlives its handle.
TEST(AudioModule, UnkeptPlaybackPlaysToTheEnd) {
    AUDIO_REQUIRE_OUTPUT(8000);
    Sink sink;
    // The handle of a bare play is released at once; the clip still plays
    // in full.
    auto r = run_audio("audio.play(audio.tone(440, 0.1, 0.5, 8000))\n");
    ASSERT_TRUE(r.ok) << r.error;
    if (!sink.played()) GTEST_SKIP() << "no sink on this device";
    const auto t0 = Clock::now();
    std::optional<std::vector<std::int16_t>> played;
    // The poll gives up after 2 s; the size check below then fails and shows how many samples were
    // reached.
    while (ms_since(t0) < 2000) {
        played = sink.played();
        if (played && played->size() == 800u) break;
        ovex::hal::sleep_ms(5);
    }
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->size(), 800u);
    // The clock starts after the script has returned, when part of the clip may have played, hence
    // 80 ms and not the full 100.
    EXPECT_GE(ms_since(t0), 80);
    // An unkept loop would never end, so it is stopped at once.
    Sink second;
    // The second sink's path has replaced the first in the setting, so the loop's samples are
    // counted apart from the first clip's.
    r = run_audio("audio.play(audio.tone(440, 0.1, 0.5, 8000), {loop: true})\n");
    ASSERT_TRUE(r.ok) << r.error;
    ovex::hal::sleep_ms(150);
    played = second.played();
    ASSERT_TRUE(played.has_value());
    // A loop left running for 150 ms would have written about 1200 samples; 100 samples are only
    // 12.5 ms.
    EXPECT_LT(played->size(), 100u);
}

// 0.05 s at 8000 Hz is 400 frames, exactly the length of the source, and takes 50 ms. The Vm is
// kept so that later scripts can ask for the same rec.
TEST(AudioModule, RecordingThroughScripts) {
    Source source(pcm16_wav(1, 8000, std::vector<std::int16_t>(400, 7)));
    velth_test::ScriptVm s;
    s.vm->devices_enabled = 1;
    auto r = s.run(
        "let rec = audio.record(0.05, 8000)\n"
        "print(audio.status(rec))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0),
              "{state: \"recording\", error: \"\", frames: 0, submitted_frames: 0, sample_rate: 8000, loop: false}");
    // Asking for the result early is an error and does not wait for the end.
    EXPECT_EQ(s.run("audio.result(rec)").error, "recording has not finished");
    ovex::hal::sleep_ms(120);
    r = s.run("let st = audio.status(rec)\nprint(st.state, st.error)\n");
    ASSERT_TRUE(r.ok) << r.error;
    // audio.record does not fail when the input cannot be opened; the refusal appears in the
    // status later, so the skip can only be decided here.
    if (r.lines.at(0).rfind("error waveInOpen refused: ", 0) == 0) GTEST_SKIP() << "no input device here";
    EXPECT_EQ(r.lines.at(0), "done ");
    r = s.run("let c = audio.result(rec)\nprint(audio.info(c).frames, audio.status(rec).frames)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "400 400\n");
}
