/*
 * Checks WAV decoding and encoding and the making, limiting and mixing of clips, with no audio
 * device involved. Files are built in memory from the chunk helpers, so a test can place a wrong
 * size, order or format exactly where it wants it. wav_decode judges only the file, while
 * Sound::from_wav adds the limits on rate and length, so some files pass the first and fail the
 * second. The last tests hold the results against Python's wave module and sox, which share no
 * code with the encoder and decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/oracle.h"
#include "sys/audio_sound.h"
#include "wav_support.h"

using namespace audio_test;
using ovex::media::Sound;
using ovex::media::SoundPtr;
using ovex::media::wav_decode;
using ovex::media::wav_encode;
namespace ek = ovex::error_kind;

namespace {

// Fills the fields directly and so bypasses the limits that from_wav, from_pcm and tone enforce.
// Tests use it for exact samples and for the empty clip.
SoundPtr clip_of(std::uint32_t rate, std::vector<std::int16_t> s) {
    auto c = std::make_shared<Sound>();
    c->sample_rate = rate;
    c->samples = std::move(s);
    return c;
}

}  // namespace

TEST(WavDecode, ChunkWalk) {
    // A LIST chunk (odd size, so padded) between "fmt " and "data".
    Bytes body;
    chunk(body, "fmt ", fmt_body(1, 1, 8000, 16));
    chunk(body, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
    chunk(body, "data", samples16({1, -2, 32767, -32768}));
    // Each call of riff makes a temporary that lives until the end of this statement, so the
    // pointer holds during the decoding. The samples are compared afterwards, so the result must
    // own its copy.
    auto r = wav_decode(riff(body).data(), riff(body).size());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{1, -2, 32767, -32768}));
    EXPECT_EQ(r->sample_rate, 8000u);
    EXPECT_EQ(r->channels, 1);

    // A data chunk that claims more than the file holds is cut; an odd last
    // byte is dropped.
    Bytes cut;
    chunk(cut, "fmt ", fmt_body(1, 1, 8000, 16));
    Bytes data = samples16({5, 6, 7});
    data.push_back(0x7f);
    // The chunk is put together by hand so that its size field can say 1000 while only 7 bytes
    // follow. Three whole samples come out and the byte 0x7f is left over.
    cut.insert(cut.end(), {'d', 'a', 't', 'a'});
    put32(cut, 1000);
    cut.insert(cut.end(), data.begin(), data.end());
    Bytes file = riff(cut);
    r = wav_decode(file.data(), file.size());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{5, 6, 7}));

    // Later fmt and data chunks replace earlier ones; a short fmt is skipped.
    Bytes two;
    chunk(two, "fmt ", fmt_body(1, 1, 8000, 16));
    chunk(two, "data", samples16({1}));
    // Ten zero bytes are too short for a format. Were they read as one, the rate would be lost, so
    // the walk has to pass over them and take the next one.
    chunk(two, "fmt ", Bytes(10, 0));
    chunk(two, "fmt ", fmt_body(1, 1, 16000, 16));
    chunk(two, "data", samples16({2, 3}));
    file = riff(two);
    r = wav_decode(file.data(), file.size());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->sample_rate, 16000u);
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{2, 3}));
}

TEST(WavDecode, FoldsChannelsToMono) {
    // Sums divided by the channel count, truncating toward zero; a partial
    // last frame is dropped.
    Bytes file = pcm16_wav(2, 8000, {100, 201, -3, -4, 9});
    auto r = wav_decode(file.data(), file.size());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{150, -3}));
    EXPECT_EQ(r->channels, 1);
    // Three times 32767 is 98301, far beyond 16 bits, so the sum needs a wider type before the
    // division. The second frame is -98303 / 3 = -32767.67, cut to -32767.
    file = pcm16_wav(3, 8000, {32767, 32767, 32767, -32768, -32768, -32767});
    r = wav_decode(file.data(), file.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{32767, -32767}));
    // A channel count of 0 reads as one channel.
    file = pcm16_wav(0, 8000, {4, 5});
    r = wav_decode(file.data(), file.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->samples, (std::vector<std::int16_t>{4, 5}));
}

TEST(WavDecode, Refusals) {
    // The data chunk is present and filled, so the only reason left to refuse the file is its
    // format tag or bit depth.
    auto only_fmt = [](std::uint16_t tag, std::uint16_t bits) {
        Bytes body;
        chunk(body, "fmt ", fmt_body(tag, 1, 8000, bits));
        chunk(body, "data", Bytes(8, 0));
        return riff(body);
    };
    Bytes no_data;
    chunk(no_data, "fmt ", fmt_body(1, 1, 8000, 16));
    Bytes no_fmt;
    chunk(no_fmt, "data", Bytes(4, 0));
    // A rate of 0 gets the same message as a file with no format chunk at all.
    Bytes zero_rate;
    chunk(zero_rate, "fmt ", fmt_body(1, 1, 0, 16));
    chunk(zero_rate, "data", Bytes(4, 0));
    // The twelve bytes of the two marks alone pass the RIFF/WAVE test and then fail for want of
    // chunks. Changing one letter of the second mark makes the file fail a step earlier.
    const Bytes marks_only{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes not_wave = marks_only;
    not_wave[8] = 'A';
    struct Case {
        const char* what;
        Bytes file;
        ovex::ErrorKind kind;
        const char* message;
    } cases[] = {
        {"empty", {}, ek::corrupt, "not a RIFF file: too short"},
        {"7 bytes", Bytes(7, 'R'), ek::corrupt, "not a RIFF file: too short"},
        {"not WAVE", not_wave, ek::corrupt, "not a RIFF/WAVE file"},
        {"marks only", marks_only, ek::corrupt, "WAVE file has no format chunk"},
        {"no fmt", riff(no_fmt), ek::corrupt, "WAVE file has no format chunk"},
        {"rate 0", riff(zero_rate), ek::corrupt, "WAVE file has no format chunk"},
        {"no data", riff(no_data), ek::corrupt, "WAVE file has no data chunk"},
        {"8-bit", only_fmt(1, 8), ek::unsupported,
         "WAVE is format 1 at 8 bits; this boundary carries 16-bit PCM"},
        {"float", only_fmt(3, 32), ek::unsupported,
         "WAVE is format 3 at 32 bits; this boundary carries 16-bit PCM"},
    };
    // The kinds matter as well as the words: damaged or incomplete files are corrupt, while
    // well-formed files in another sample format are unsupported.
    for (const auto& c : cases) {
        auto r = wav_decode(c.file.data(), c.file.size());
        ASSERT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error.kind, c.kind) << c.what;
        EXPECT_EQ(r.error.message, c.message) << c.what;
    }
    // With a size of 0 the null pointer must not be read.
    EXPECT_EQ(wav_decode(nullptr, 0).error.message, "not a RIFF file: too short");
}

TEST(SoundClip, FromWavLimits) {
    // 4000 Hz decodes but is not a clip; 8000 and 192000 are.
    Bytes low = pcm16_wav(1, 4000, {1, 2});
    ASSERT_TRUE(wav_decode(low.data(), low.size()).ok);
    auto r = Sound::from_wav(low.data(), low.size());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ek::invalid);
    EXPECT_EQ(r.error.message, "WAV: rate 8000..192000 and at most 300 seconds");
    // The list includes both ends of the allowed range, 8000 and 192000; 4000 above and 192001
    // below it are refused.
    for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 192000u}) {
        Bytes ok = pcm16_wav(1, rate, {7, -7});
        auto c = Sound::from_wav(ok.data(), ok.size());
        ASSERT_TRUE(c.ok) << rate;
        EXPECT_EQ(c.value()->sample_rate, rate);
        EXPECT_EQ(c.value()->samples, (std::vector<std::int16_t>{7, -7}));
    }
    Bytes high = pcm16_wav(1, 192001, {1});
    EXPECT_FALSE(Sound::from_wav(high.data(), high.size()).ok);
    // 300 seconds at 8000 Hz is the longest clip.
    std::vector<std::int16_t> longest(8000 * 300 + 1, 0);
    Bytes too_long = pcm16_wav(1, 8000, longest);
    EXPECT_EQ(Sound::from_wav(too_long.data(), too_long.size()).error.message,
              "WAV: rate 8000..192000 and at most 300 seconds");
    longest.pop_back();
    Bytes just = pcm16_wav(1, 8000, longest);
    EXPECT_TRUE(Sound::from_wav(just.data(), just.size()).ok);
}

TEST(SoundClip, WavAndPcmRoundTrip) {
    // The samples include both ends of the 16-bit range, and 258 is stored as the bytes 2 and 1,
    // so swapped bytes would show.
    auto clip = clip_of(22050, {0, 1, -1, 32767, -32768, 258});
    Bytes wav = clip->to_wav();
    ASSERT_EQ(wav.size(), 44u + 12u);
    // The numbers are little-endian. The RIFF size is 48, the 36 header bytes after that field
    // plus 12 of data. 0x5622 is the rate 22050, 0xAC44 is 44100 bytes per second, 2 is the bytes
    // per frame and 16 the bits per sample.
    const Bytes header{'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                       1,   0,   0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0};
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), header);
    auto back = Sound::from_wav(wav.data(), wav.size());
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.value()->samples, clip->samples);
    EXPECT_EQ(back.value()->sample_rate, 22050u);

    Bytes pcm = clip->to_pcm();
    // The PCM form is the WAV file without its 44 header bytes, so both must keep the same byte
    // order.
    EXPECT_EQ(pcm, Bytes(wav.begin() + 44, wav.end()));
    auto again = Sound::from_pcm(pcm.data(), pcm.size(), 22050);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.value()->samples, clip->samples);

    // An empty clip is the bare header.
    Bytes empty = clip_of(44100, {})->to_wav();
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty[40] | empty[41] | empty[42] | empty[43], 0);
    EXPECT_EQ(empty[4], 36);

    // Stereo encoding doubles the data and the rates; 0 channels is 1.
    std::int16_t frames[4] = {1, 2, 3, 4};
    // The second argument counts frames, not samples: 2 frames on 2 channels read all four values
    // and give 8 bytes of data.
    Bytes st = wav_encode(frames, 2, 8000, 2);
    EXPECT_EQ(st.size(), 44u + 8u);
    EXPECT_EQ(st[22], 2);
    // 8000 frames of 4 bytes are 32000 bytes per second, which fits in the two low bytes of the
    // field.
    EXPECT_EQ(st[28] | (st[29] << 8), 32000);
    EXPECT_EQ(st[32], 4);
    EXPECT_EQ(wav_encode(frames, 2, 8000, 0)[22], 1);
}

TEST(SoundClip, FromPcmRules) {
    const std::string msg = "PCM: mono s16le, even byte count, rate 8000..192000, at most 300 seconds";
    const std::uint8_t three[3] = {1, 2, 3};
    // Only the odd length is wrong in this call; the next two pass an even length, so only the
    // rate is at fault.
    EXPECT_EQ(Sound::from_pcm(three, 3, 8000).error.message, msg);
    EXPECT_EQ(Sound::from_pcm(three, 2, 7999).error.message, msg);
    EXPECT_EQ(Sound::from_pcm(three, 2, 192001).error.message, msg);
    // No bytes at all make a valid empty clip, even from a null pointer. It is
    // SoundPlayback::start that refuses an empty clip.
    auto empty = Sound::from_pcm(nullptr, 0, 8000);
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.value()->samples.empty());
    auto one = Sound::from_pcm(three, 2, 8000);
    ASSERT_TRUE(one.ok);
    // The low byte comes first, so the bytes 1 and 2 make 0x0201, which is 513.
    EXPECT_EQ(one.value()->samples, std::vector<std::int16_t>{0x0201});
}

TEST(SoundClip, Tone) {
    auto t = Sound::tone(440, 0.1, 0.2, 44100);
    ASSERT_TRUE(t.ok) << t.error.message;
    const auto& s = t.value()->samples;
    // 0.1 s at 44100 Hz is 4410 samples, and the fades bring both the first and the last to zero.
    ASSERT_EQ(s.size(), 4410u);
    EXPECT_EQ(s.front(), 0);
    EXPECT_EQ(s.back(), 0);
    // Full amplitude only after the 176-sample fade; the envelope is i/176 before.
    auto expected = [](std::int64_t i, double env) {
        return static_cast<std::int16_t>(std::lround(std::sin(i * (440 * 6.283185307179586) / 44100) * 0.2 * env * 32767));
    };
    // The indexes lie early in the fade, on its last sample, on the first at full strength and
    // beyond it, so a fade that is one sample too long or too short is caught.
    for (std::int64_t i : {1, 50, 175, 176, 177, 2000}) {
        const double env = std::min(1.0, static_cast<double>(i) / 176);
        EXPECT_EQ(s[static_cast<std::size_t>(i)], expected(i, env)) << i;
    }
    // The fade at the end mirrors the one at the start: index 4399 is ten samples before the last,
    // so its envelope is 10 / 176.
    EXPECT_EQ(s[4409 - 10], expected(4399, 10.0 / 176));
    int peak = 0;
    for (auto v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // Volume 0.2 of 32767 is 6553.4, which limits the peak. The lower bound shows that the middle
    // of the tone really reaches that strength.
    EXPECT_LE(peak, 6554);
    EXPECT_GE(peak, 6500);

    // A very short tone has at least one frame and no fade longer than half.
    auto tiny = Sound::tone(1000, 1e-9, 1, 8000);
    ASSERT_TRUE(tiny.ok);
    EXPECT_EQ(tiny.value()->samples, std::vector<std::int16_t>{0});

    // The rows start from a valid call and spoil one value each. 22050 Hz is exactly half of
    // 44100, so Nyquist itself is refused, and NaN and infinity must not slip through the range
    // checks.
    const std::string msg = "tone: hz 20 to below Nyquist, seconds >0..30, volume 0..1, rate 8000..192000";
    struct Bad {
        double hz, seconds, volume;
        std::int64_t rate;
    } bad[] = {
        {22050, 0.1, 0.2, 44100}, {19.9, 0.1, 0.2, 44100}, {440, 0, 0.2, 44100},   {440, 30.01, 0.2, 44100},
        {440, 0.1, 1.01, 44100},  {440, 0.1, -0.1, 44100}, {440, 0.1, 0.2, 7999},  {440, 0.1, 0.2, 192001},
        {NAN, 0.1, 0.2, 44100},   {440, INFINITY, 0.2, 44100}, {440, 0.1, NAN, 44100},
    };
    for (const auto& b : bad) {
        auto r = Sound::tone(b.hz, b.seconds, b.volume, b.rate);
        EXPECT_FALSE(r.ok) << b.hz << " " << b.seconds << " " << b.volume << " " << b.rate;
        EXPECT_EQ(r.error.message, msg);
    }
    // The limits themselves are allowed: the lowest pitch, the longest time, full volume and the
    // lowest rate in one call.
    EXPECT_TRUE(Sound::tone(20, 30, 1, 8000).ok);
}

TEST(SoundClip, Mix) {
    auto loud = clip_of(8000, {32767, -32768, 100});
    // Samples are added, not averaged, and held to the 16-bit range: 32767 + 32767 + 1 stays at
    // 32767, -32768 - 32768 - 1 at -32768, and 100 + 100 + 5 is 205. Past the end of the short
    // clips only the long one counts, so 9 and 10 remain.
    auto r = Sound::mix({loud, loud, clip_of(8000, {1, -1, 5, 9, 10})});
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r.value()->samples, (std::vector<std::int16_t>{32767, -32768, 205, 9, 10}));
    EXPECT_EQ(r.value()->sample_rate, 8000u);

    EXPECT_EQ(Sound::mix({}).error.message, "mix: 1..64 clips at the same sample rate");
    // One clip may appear many times in a mix. The limit counts entries, so 65 pointers to the
    // same clip are refused and 64 are accepted.
    std::vector<SoundPtr> many(65, loud);
    EXPECT_EQ(Sound::mix(many).error.message, "mix: 1..64 clips at the same sample rate");
    many.pop_back();
    EXPECT_TRUE(Sound::mix(many).ok);
    EXPECT_EQ(Sound::mix({loud, clip_of(16000, {1})}).error.message, "mix: sample rates differ");
}

// ---- against outside programs ----

namespace {

std::string temp_file(const std::string& stem) { return velth_test::temp_path(stem) + ".wav"; }

}  // namespace

TEST(SoundWavOracle, EncodeOpensWithPythonWave) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import wave'");
    for (std::uint32_t rate : {8000u, 22050u, 44100u, 96000u}) {
        auto t = Sound::tone(440, 0.05, 0.5, rate);
        ASSERT_TRUE(t.ok);
        const std::string path = temp_file("velth-encode");
        ASSERT_TRUE(write_all(path, t.value()->to_wav()));
        // The script prints the header values, the sum of the samples and the middle one. The sum
        // reveals a changed or lost sample, and the middle one helps to catch an order the sum
        // would not notice.
        auto out = velth_test::run_oracle(
            "/usr/bin/python3 -c \"import wave,array,sys\n"
            "w=wave.open(sys.argv[1]); f=w.readframes(w.getnframes())\n"
            "a=array.array('h', f)\n"
            "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes(), sum(a), a[len(a)//2])\" " +
            path);
        std::remove(path.c_str());
        ASSERT_TRUE(out.has_value()) << rate;
        long long sum = 0;
        for (auto v : t.value()->samples) sum += v;
        std::ostringstream want;
        // The text repeats Python's print, with single spaces and a line end. At 8000 Hz it begins
        // with "1 8000 2 400", as 0.05 s is 400 frames of 2 bytes.
        want << "1 " << rate << " 2 " << t.value()->samples.size() << " " << sum << " "
             << t.value()->samples[t.value()->samples.size() / 2] << "\n";
        EXPECT_EQ(*out, want.str()) << rate;
    }
}

TEST(SoundWavOracle, SoxStereoAndRefusedFormats) {
    VELTH_REQUIRE_ORACLE("sox --version");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import wave'");
    for (std::uint32_t rate : {11025u, 48000u}) {
        const std::string path = temp_file("velth-sox-stereo");
        // The two channels carry different tones, so a decoder that took only one of them instead
        // of folding both would not match.
        ASSERT_TRUE(velth_test::run_oracle("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + path +
                                           " synth 0.02 sine 440 sine 1330 gain -1")
                        .has_value());
        // The fold of python's reading of the same file: (left + right) / 2
        // truncated toward zero.
        auto want = velth_test::run_oracle(
            "/usr/bin/python3 -c \"import wave,array,sys\n"
            "w=wave.open(sys.argv[1]); a=array.array('h', w.readframes(w.getnframes()))\n"
            "print(' '.join(str(int((a[i]+a[i+1])/2)) for i in range(0,len(a)-1,2)))\" " +
            path);
        Bytes file = read_all(path);
        // The file can go only now, after both Python and read_all have read it.
        std::remove(path.c_str());
        ASSERT_TRUE(want.has_value());
        auto clip = Sound::from_wav(file.data(), file.size());
        ASSERT_TRUE(clip.ok) << clip.error.message;
        EXPECT_EQ(clip.value()->sample_rate, rate);
        std::string got;
        for (auto v : clip.value()->samples) {
            if (!got.empty()) got.push_back(' ');
            got.append(std::to_string(v));
        }
        // Python ends its output with a line end, which is added here before the comparison.
        EXPECT_EQ(got + "\n", *want) << rate;
        // 0.02 s at 11025 Hz is 220.5 frames; 11025 / 50 - 1 = 219 leaves room for rounding either
        // way. It also keeps two empty results from passing as a match.
        EXPECT_GE(clip.value()->samples.size(), static_cast<std::size_t>(rate / 50 - 1));
    }
    struct Refused {
        const char* sox_args;
        const char* message;
    } refused[] = {
        {"-b 8 -e unsigned-integer", "WAVE is format 1 at 8 bits; this boundary carries 16-bit PCM"},
        {"-b 32 -e floating-point", "WAVE is format 3 at 32 bits; this boundary carries 16-bit PCM"},
    };
    // These are the messages WavDecode expects for its hand-made files, now for files written by
    // another program and read through Sound::from_wav, which has to pass the decoder's kind and
    // words on unchanged.
    for (const auto& r : refused) {
        const std::string path = temp_file("velth-sox-refused");
        ASSERT_TRUE(velth_test::run_oracle(std::string("sox -n -r 8000 -c 1 ") + r.sox_args + " " + path +
                                           " synth 0.01 sine 440")
                        .has_value());
        Bytes file = read_all(path);
        std::remove(path.c_str());
        auto clip = Sound::from_wav(file.data(), file.size());
        ASSERT_FALSE(clip.ok);
        EXPECT_EQ(clip.error.kind, ek::unsupported);
        EXPECT_EQ(clip.error.message, r.message);
    }
}
