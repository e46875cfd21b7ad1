// The audio built-ins: handles and their limits, the device gate, clips
// saved and loaded through the host's file slots (read by python3's wave
// module, soxi and sox), and a playback heard through the device sink.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "face_test_util.h"
#include "support/oracle.h"
#include "sys/audio/device_support.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::eval_text;

// A file that cannot be opened yields an empty string, not an error. The sox test relies on this
// when it checks the length before loading.
std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// File slots over the real file system.
face::HostBindings file_host() {
    face::HostBindings h;
    h.read_text_file = [](const std::string& path) { return file_bytes(path); };
    h.write_file = [](const std::string& path, const std::string& data) {
        // Binary mode here and in file_bytes keeps Windows from altering bytes that look like line
        // ends, which would corrupt the samples.
        std::ofstream f(path, std::ios::binary);
        f << data;
        // Flushing before the answer brings buffered write errors into it. A failed open also ends
        // as false, since the stream is already in a failed state.
        return static_cast<bool>(f.flush());
    };
    return h;
}

TEST(FaceAudio, HandlesInfoAndMessages) {
    face::Runtime rt;
    // The rows share one runtime and must run in this order: later ones use clip_1 and clip_2 from
    // the first two, and clip_2 is looked up again after its release. Both clips last half a
    // second at the default 44100, hence 22050 frames in the mix.
    const std::pair<const char*, const char*> rows[] = {
            {"audio_tone(440, 0.5)", "'clip_1'"},
            {"audio_tone(440, 0.5)", "'clip_2'"},
            {"audio_info(audio_tone(440, 1, 0.2, 8000))",
             "{\"frames\":8000,\"sample_rate\":8000,\"channels\":1,\"format\":\"s16le\",\"seconds\":1}"},
            {"audio_tone(440, 0.5, 0.2, 8000.5)", "nil"},
            {"audio_tone(440, 0.5, 0.2, 7999)", "nil"},
            {"audio_tone(10, 1)", "nil"},
            {"audio_load('x.wav')", "nil"},
            {"audio_load()", "nil"},
            {"audio_save('clip_1', '/tmp/x.wav')", "false"},
            {"audio_mix('clip_1')", "nil"},
            {"audio_mix(['clip_1', 'nope'])", "nil"},
            {"audio_info(audio_mix(['clip_1', 'clip_2']))",
             "{\"frames\":22050,\"sample_rate\":44100,\"channels\":1,\"format\":\"s16le\",\"seconds\":0.5}"},
            {"audio_status('clip_1')", "nil"},
            {"audio_result('clip_1')", "nil"},
            {"audio_stop('clip_1')", "false"},
            {"audio_release('nothing')", "false"},
            {"audio_release('clip_2')", "true"},
            {"audio_info('clip_2')", "nil"},
            // Without device access only the devices are refused.
            {"audio_play('clip_1')", "nil"},
            {"audio_record(1)", "nil"},
            {"audio_devices()", "nil"},
            {"audio_bogus()", "nil"},
    };
    for (const auto& [src, want] : rows) EXPECT_EQ(eval_text(rt, src), want) << src;
    // Fewer entries than refusals. The two bad sample rates share one message and so do the four
    // device calls at the end, so an immediate repeat adds nothing. Releasing an unknown handle
    // answers false without a message. Without access audio_bogus is not reported as an unknown
    // name.
    std::vector<std::string> want = {
            "audio: sample rate 8000..192000 required",
            "tone: hz 20..<rate/2, seconds >0..30, volume 0..1",
            "audio_load: no file reader is bound",
            "audio_load(\xE2\x80\xA6) expects path",
            "audio_save: no file writer is bound",
            "audio_mix expects a list",
            "audio: no clip nope",
            "audio_status: unknown handle",
            "audio_result: unknown recording",
            "audio: unknown playback",
            "audio: no clip clip_2",
            "audio: this Face host has not enabled device access",
    };
    // The media service's own tone message is passed on unchanged.
    ASSERT_GE(rt.messages.size(), 2u);
    // The ASSERT above guards this index. Copying the entry exempts its wording from the
    // comparison below, which still fixes the number and order of the messages; the word "tone" is
    // checked separately.
    want[1] = rt.messages[1];
    EXPECT_NE(want[1].find("tone"), std::string::npos) << want[1];
    EXPECT_EQ(rt.messages, want);
}

TEST(FaceAudio, TheClipTableHoldsTwoHundredFiftySix) {
    face::Runtime rt;
    face::Ev ev(rt);
    // 0.01 seconds at 8000 is 80 samples, so filling the table stays cheap.
    std::vector<Value> args = {Value::make_number(440), Value::make_number(0.01), Value::make_number(0.2),
                               Value::make_number(8000)};
    Value first;
    for (int i = 0; i < 256; ++i) {
        Value h = ev.call_builtin("audio_tone", args);
        // Stops at the first failure, since the checks after the loop mean nothing unless the
        // table is exactly full.
        ASSERT_EQ(h.tag, Value::kText) << i;
        if (i == 0) first = h;
    }
    EXPECT_TRUE(ev.call_builtin("audio_tone", args).is_nil());
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"audio: release unused clips before creating more"}));
    EXPECT_EQ(face_test::show(ev.call_builtin("audio_release", {first})), "true");
    // Releasing one clip makes room again, but its number is not reused. The refused call used up
    // no number either, so the next clip is 257.
    EXPECT_EQ(face_test::show(ev.call_builtin("audio_tone", args)), "'clip_257'");
}

TEST(FaceAudio, SavedToneIsTheSineThatPythonAndSoxRead) {
    VELTH_REQUIRE_ORACLE("python3 -c 'import wave'");
    std::string path = velth_test::temp_path("face-tone") + ".wav";
    face::Runtime rt;
    rt.set_host(file_host());
    EXPECT_EQ(eval_text(rt, "audio_save(audio_tone(440, 1, 0.2, 8000), '" + path + "')"), "true");
    EXPECT_TRUE(rt.messages.empty());
    // Prints the header fields, then compares the samples with a sine of peak 0.2 * 32767, about
    // 6553, allowing a difference of 1 for rounding. The first and last 32 samples, 4 ms at each
    // end, are left out of the comparison.
    const std::string script =
            "import wave, math, struct, sys\n"
            "w = wave.open(sys.argv[1])\n"
            "n = w.getnframes()\n"
            "print(w.getnchannels(), w.getsampwidth() * 8, w.getframerate(), n)\n"
            "s = struct.unpack('<%dh' % n, w.readframes(n))\n"
            "worst = max(abs(s[i] - 0.2 * 32767 * math.sin(2 * math.pi * 440 * i / 8000)) for i in range(32, n - 32))\n"
            "print('within' if worst <= 1 else 'off by %f' % worst)\n";
    std::string script_path = velth_test::temp_path("face-tone") + ".py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it.
    std::ofstream(script_path) << script;
    auto out = velth_test::run_oracle("python3 '" + script_path + "' '" + path + "'");
    // Removed before the output is examined, so the script does not stay behind whichever way the
    // checks go.
    std::remove(script_path.c_str());
    // A Windows build under Wine starts python3 without reaching our files.
    if (!out || out->empty()) VELTH_PEER_MISSING("python3") << "python3 cannot read this build's files";
    EXPECT_EQ(*out, "1 16 8000 8000\nwithin\n");
    // soxi is a second, optional reader: if it is absent or cannot open the file, this block is
    // passed over and the python3 result stands alone.
    if (velth_test::have_oracle("soxi -V0 '" + path + "'")) {
        auto info = velth_test::run_oracle("soxi -c '" + path + "'; soxi -b '" + path + "'; soxi -r '" + path +
                                           "'; soxi -s '" + path + "'");
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(*info, "1\n16\n8000\n8000\n");
    }
    std::remove(path.c_str());

    // A writer that refuses says so.
    face::Runtime refused;
    face::HostBindings h;
    // Only the write slot is bound, and it reports failure. Its false must come back as the
    // script's result and also leave a message.
    h.write_file = [](const std::string&, const std::string&) { return false; };
    refused.set_host(std::move(h));
    EXPECT_EQ(eval_text(refused, "audio_save(audio_tone(440, 0.1), 'x')"), "false");
    EXPECT_EQ(refused.messages, (std::vector<std::string>{"audio_save: the file could not be written"}));
}

TEST(FaceAudio, SoxMadeFilesLoadBack) {
    VELTH_REQUIRE_ORACLE("sox --version");
    face::Runtime rt;
    rt.set_host(file_host());
    // The two ends of the accepted range, 8000 and 192000, so both limits are shown to be
    // inclusive.
    for (int rate : {8000, 192000}) {
        std::string path = velth_test::temp_path("face-sox") + ".wav";
        std::string cmd = "sox -n -r " + std::to_string(rate) + " -b 16 -c 1 '" + path + "' synth 0.25 sine 300";
        ASSERT_TRUE(velth_test::run_oracle(cmd).has_value()) << cmd;
        // A PCM WAV header takes 44 bytes, so anything shorter, including the empty string of a
        // missing file, means sox did not write where this process can read.
        if (file_bytes(path).size() < 44) VELTH_PEER_MISSING("sox") << "sox cannot write where this build reads";
        std::string src = "audio_info(audio_load('" + path + "'))";
        // A quarter of a second is rate / 4 frames, a whole number at both rates: 2000 and 48000.
        EXPECT_EQ(eval_text(rt, src), "{\"frames\":" + std::to_string(rate / 4) +
                                              ",\"sample_rate\":" + std::to_string(rate) +
                                              ",\"channels\":1,\"format\":\"s16le\",\"seconds\":0.25}")
                << rate;
        std::remove(path.c_str());
    }
    EXPECT_TRUE(rt.messages.empty());
    // Bytes that are no WAV give the decoder's message.
    face::Runtime junk;
    face::HostBindings h;
    h.read_text_file = [](const std::string&) { return std::string("not a wav file at all, not even close"); };
    junk.set_host(std::move(h));
    EXPECT_EQ(eval_text(junk, "audio_load('x')"), "nil");
    // One message is required, but its wording belongs to the decoder and is not compared.
    EXPECT_EQ(junk.messages.size(), 1u);
}

TEST(FaceAudio, PlaybackRunsToTheEndAndTheSinkHoldsTheTone) {
    AUDIO_REQUIRE_OUTPUT(8000);
    // Set up before audio_play, so that it is in place when the first sample goes out.
    audio_test::Sink sink;
    face::Runtime rt;
    // Grants the device access whose absence made the first test's audio_play and audio_record
    // answer nil.
    rt.set_flag(1);
    face::Ev ev(rt);
    EXPECT_EQ(eval_text(rt, "audio_tone(440, 0.2, 0.3, 8000)"), "'clip_1'");
    // Clips and playbacks draw on one counter, so the first playback after clip_1 is play_2.
    EXPECT_EQ(eval_text(rt, "audio_play('clip_1')"), "'play_2'");
    EXPECT_EQ(eval_text(rt, "audio_status('play_2').state"), "'playing'");
    auto start = audio_test::Clock::now();
    std::string state;
    // Polls every 5 ms for at most 20 seconds. A playback that never finishes then fails the check
    // below instead of hanging the test.
    while ((state = eval_text(rt, "audio_status('play_2').state")) != "'done'" &&
           audio_test::ms_since(start) < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state, "'done'");
    // 0.2 seconds at 8000 is 1600 frames, so the whole clip was played and not just a part.
    EXPECT_EQ(eval_text(rt, "audio_status('play_2').frames"), "1600");
    EXPECT_EQ(eval_text(rt, "audio_release('play_2')"), "true");
    EXPECT_EQ(eval_text(rt, "audio_status('play_2')"), "nil");
    auto played = sink.played();
    // Comes after the handle checks, so those still count on a device whose output cannot be read
    // back.
    if (!played) GTEST_SKIP() << "this device has no sink";
    // Builds the same tone directly from the media service with equal arguments. What the sink
    // received must match it sample for sample.
    auto tone = ovex::media::Sound::tone(440, 0.2, 0.3, 8000);
    ASSERT_TRUE(tone.ok);
    EXPECT_EQ(*played, (*tone)->samples);
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"audio_status: unknown handle"}));
}

TEST(FaceAudio, EightRecordingsAtMostAndTheirClips) {
    std::vector<std::int16_t> source(8000, 1234);
    audio_test::Source input(audio_test::pcm16_wav(1, 8000, source));
    auto probe = ovex::media::SoundRecording::start(0.01, 8000);
    // A machine without audio input skips here, before the built-ins are tried, so that a missing
    // device is not taken for a refused handle.
    if (!probe.ok) GTEST_SKIP() << "no audio input here: " << probe.error.message;
    probe = ovex::media::SoundRecording::start(0.01, 8000);
    face::Runtime rt;
    rt.set_flag(1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(eval_text(rt, "audio_record(0.05, 8000)"), "'record_" + std::to_string(i + 1) + "'");
    // The limit counts handles, not running recordings, so the eight must be released, not merely
    // finished, before another can start.
    EXPECT_EQ(eval_text(rt, "audio_record(0.05, 8000)"), "nil");
    EXPECT_EQ(rt.messages,
              (std::vector<std::string>{"audio_record: valid sample rate and fewer than 8 recording handles required"}));
    auto start = audio_test::Clock::now();
    // Waits for the state to leave 'recording', again for at most 20 seconds, since the result is
    // read straight afterwards.
    while (eval_text(rt, "audio_status('record_1').state") == "'recording'" && audio_test::ms_since(start) < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // 0.05 seconds at 8000 is 400 frames. Taking the result also stores it as a clip, which uses
    // number 9 of the shared counter.
    EXPECT_EQ(eval_text(rt, "audio_info(audio_result('record_1')).frames"), "400");
    EXPECT_EQ(eval_text(rt, "audio_release('record_1')"), "true");
    // Number 10 follows from the eight recordings and the clip made from record_1. The refused
    // ninth recording took no number.
    EXPECT_EQ(eval_text(rt, "audio_record(0.05, 8000)"), "'record_10'");
}

TEST(FaceAudio, DeviceFunctionsWithAccess) {
    face::Runtime rt;
    rt.set_flag(1);
    // A fractional rate and one above 192000 are refused alike. Their equal messages follow each
    // other, so the list below holds just one.
    EXPECT_EQ(eval_text(rt, "audio_record(1, 8000.5)"), "nil");
    EXPECT_EQ(eval_text(rt, "audio_record(1, 200000)"), "nil");
    // With access granted, the name itself is now looked up and reported as unknown, and
    // audio_play gets as far as searching for its clip.
    EXPECT_EQ(eval_text(rt, "audio_bogus()"), "nil");
    EXPECT_EQ(eval_text(rt, "audio_play('nope')"), "nil");
    EXPECT_EQ(rt.messages,
              (std::vector<std::string>{"audio_record: valid sample rate and fewer than 8 recording handles required",
                                        "unknown audio function: audio_bogus", "audio: no clip nope"}));
    // The number of devices depends on the machine, so zero is accepted too. This runs after the
    // message list is compared, so it cannot disturb that check.
    EXPECT_EQ(eval_text(rt, "count(audio_devices()) >= 0"), "true");
}

}  // namespace
