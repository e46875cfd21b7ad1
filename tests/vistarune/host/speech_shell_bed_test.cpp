// Sound and the command line from the host in hosta to a viewer in viewb,
// through the bed's relay: speech played on the machine's desktop comes out
// of the viewer's sound output as exactly the decode of the packets the
// machine sent, and a shell that exits ends the console with an empty
// reason. Run by run_bed_tests.sh; elsewhere these skip.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bed_fixture.h"
#include "hal/env.h"
#include "hal/thread.h"
#include "vistarune/sound/adpcm.h"
#include "vistarune/sound/sound_path.h"
#include "vistarune/viewer/viewer.h"
#include "oracle.h"

using namespace host_bed;
using relay_bed::in;

namespace {

// Writes every capture the host's sound thread makes: a u32 frame count,
// then the stereo frames.
class RecordingDesktop final : public LoggingDesktop {
public:
    RecordingDesktop(std::shared_ptr<MemDesktop> inner, const std::string& record)
        : LoggingDesktop(std::move(inner)), record_(record.empty() ? nullptr : std::fopen(record.c_str(), "wb")) {}
    ~RecordingDesktop() override {
        if (record_) std::fclose(record_);
    }
    int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) override {
        const int32_t got = LoggingDesktop::capture_sound(frames, most, wait_ms, error);
        if (record_ && got >= 0) {
            const uint32_t n = uint32_t(got);
            std::fwrite(&n, 4, 1, record_);
            std::fwrite(frames, 4, n, record_);
            std::fflush(record_);
        }
        return got;
    }

private:
    std::FILE* record_;
};

// 16-bit PCM frames after the 44-byte header our writers and sox give.
std::vector<int16_t> wav_samples(const std::string& path) {
    const std::string bytes = velth_test::slurp(path);
    std::vector<int16_t> s(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    return s;
}

double snr_db(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        noise += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

}  // namespace

// Started by the bed tests in hosta: the shared machine on an in-memory
// desktop. With a WAV file (48 kHz stereo) it starts playing it once a
// viewer is there; with a record file it writes every sound capture there.
//   VELTH_SPEAKING_HOST="SECONDS SECRET FOLDER [WAV|- [RECORD]]"
TEST(HostBedHelper, ServeSpeakingHost) {
    const char* spec = std::getenv("VELTH_SPEAKING_HOST");
    if (!spec) GTEST_SKIP() << "a helper that the bed tests start in another host";
    std::istringstream words(spec);
    int seconds = 0;
    std::string secret, folder, wav = "-", record;
    words >> seconds >> secret >> folder >> wav >> record;
    Store store(folder);
    std::string err;
    ASSERT_TRUE(store.load(err)) << err;
    store.identity = Identity::from_secret(secret_of(secret));
    store.name = "bed host";
    store.relay = bed_relay();
    store.set_secret(kPassword);
    ASSERT_TRUE(store.save(err)) << err;
    // Before the host, so that its sound thread never outlives the speech.
    const std::vector<int16_t> speech = wav == "-" ? std::vector<int16_t>() : wav_samples(wav);
    auto mem = std::make_shared<MemDesktop>(std::vector<Monitor>{{"main", 0, 0, 320, 200, true, 1.0}});
    HostParts parts;
    parts.open_desktop = [mem, record](std::string&, std::string*) -> std::unique_ptr<Desktop> {
        return std::make_unique<RecordingDesktop>(mem, record);
    };
    Host host(store, [](const std::string& n) {
        std::printf("note: %s\n", n.c_str());
        std::fflush(stdout);
    }, std::move(parts));
    for (int i = 0; i < 100 && !host.state().relay; ++i) ovex::hal::sleep_ms(100);
    std::printf("%s\n", host.state().relay ? "registered" : host.state().trouble.c_str());
    std::fflush(stdout);
    bool speaking = speech.empty();
    const uint64_t until = monotonic_us() + uint64_t(seconds) * 1000000;
    while (monotonic_us() < until) {
        if (!speaking && !host.state().viewers.empty()) {
            mem->set_sound_source([&speech](int16_t* stereo, size_t frames, uint64_t first) {
                for (size_t i = 0; i < 2 * frames; ++i) {
                    const uint64_t at = 2 * first + i;
                    stereo[i] = at < speech.size() ? speech[at] : 0;
                }
            });
            speaking = true;
            std::printf("speaking\n");
            std::fflush(stdout);
        }
        ovex::hal::sleep_ms(50);
    }
}

class HostDeskBed : public RelayedBed {
protected:
    void SetUp() override {
        RelayedBed::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dir_ = velth_test::temp_path("desk-bed");
        std::filesystem::create_directories(dir_ + "/machine");
    }
    void TearDown() override {
        viewer_.reset();
        host_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        RelayedBed::TearDown();
    }
    void start(const std::string& wav, const std::string& record) {
        const Identity machine = Identity::generate();
        host_ = std::make_unique<Background>(in("hosta") + "env VELTH_SPEAKING_HOST='300 " + hex_of(machine.secret) +
                                             " " + dir_ + "/machine " + wav + " " + record + "' " +
                                             relay_bed::self_exe() + " --gtest_filter=HostBedHelper.ServeSpeakingHost");
        ASSERT_TRUE(host_->wait_for("registered", 15000)) << host_->log();
        own_ = std::make_unique<Store>(dir_ + "/viewer");
        own_->identity = Identity::generate();
        own_->name = "bed viewer";
        Viewer::Ask ask;
        ask.machine.id = machine_id(machine.public_key);
        ask.machine.relay = bed_relay();
        ask.code = kPassword;
        ask.remember = false;
        viewer_ = std::make_unique<Viewer>(*own_, ask);
        ASSERT_TRUE(wait_for([&] { return viewer_->state().phase == "shown"; }, 20000))
            << viewer_->state().phase << ": " << viewer_->state().text;
    }

    std::string dir_;
    std::unique_ptr<Background> host_;
    std::unique_ptr<Store> own_;
    std::unique_ptr<Viewer> viewer_;
};

TEST_F(HostDeskBed, SpeechReachesTheViewersSoundAsTheDecodeOfThePacketsSent) {
    if (velth_test::run_shell("command -v espeak-ng >/dev/null && command -v sox >/dev/null").status != 0)
        VELTH_PEER_MISSING("espeak-ng sox") << "espeak-ng and sox are not installed";
    // About ten seconds of speech with its pauses, and two quiet seconds after.
    const std::string wav = dir_ + "/speech.wav", record = dir_ + "/captured", sink = dir_ + "/played.wav";
    const auto made = velth_test::run_shell(
        "espeak-ng -w " + dir_ + "/said.wav 'Remote sound from the shared machine. The quick brown fox jumps over "
        "the lazy dog. Every packet that leaves the machine is played here, and nothing is sent while it is "
        "quiet.' && sox -D " + dir_ + "/said.wav -r 48000 -c 2 -b 16 -e signed " + wav + " pad 0 2");
    ASSERT_EQ(made.status, 0) << made.err;

    // The viewer's output opens at its first sound: the sink is set by then.
    ASSERT_TRUE(ovex::hal::set_env("VELTH_AUDIO_SINK", sink));
    start(wav, record);
    ASSERT_TRUE(host_->wait_for("speaking", 10000)) << host_->log();
    const double seconds = double(wav_samples(wav).size() / 2) / kSoundRate;
    ovex::hal::sleep_ms(int(seconds * 1000) + 3000);
    viewer_.reset();  // closes the sink
    ovex::hal::unset_env("VELTH_AUDIO_SINK");
    host_.reset();

    // The packets the machine sent, made again from what it captured, with
    // the mono blocks they were coded from.
    const std::string captured = velth_test::slurp(record);
    SoundPacker packer;
    std::vector<int16_t> block(2 * kSoundBlock), mono(kSoundBlock);
    size_t fill = 0, blocks = 0;
    std::vector<std::vector<int16_t>> sent, coded_from;
    for (size_t at = 0; at + 4 <= captured.size();) {
        uint32_t n = 0;
        std::memcpy(&n, captured.data() + at, 4);
        at += 4;
        ASSERT_LE(at + 4 * size_t(n), captured.size());
        ASSERT_LE(n, packer.frames_wanted());
        std::memcpy(packer.capture_at(), captured.data() + at, 4 * size_t(n));
        std::memcpy(block.data() + 2 * fill, captured.data() + at, 4 * size_t(n));
        at += 4 * size_t(n);
        fill += n;
        const std::vector<uint8_t> packet = packer.add(n);
        if (fill == kSoundBlock) {
            fill = 0;
            ++blocks;
            const bool quiet = mix_to_mono(block.data(), kSoundBlock, mono.data());
            EXPECT_EQ(quiet, packet.empty());
            if (!quiet) coded_from.push_back(mono);
        }
        if (!packet.empty()) sent.push_back(adpcm_decode(packet.data(), packet.size()));
    }
    ASSERT_GT(sent.size(), 300u);  // ten seconds of speech are 500 blocks
    // The pauses between sentences sent nothing. (The desktop stops giving
    // sound a moment into a quiet stretch, so the quiet end is not captured.)
    EXPECT_GT(blocks, sent.size() + 20) << blocks << " blocks captured";

    // Every block the viewer played is the decode of one sent packet, in the
    // order sent; none is missing but a few a busy machine may drop.
    std::vector<int16_t> played = wav_samples(sink);
    played.resize(played.size() / kSoundBlock * kSoundBlock);  // a block cut short as the viewer left
    size_t next = 0, matched = 0;
    std::vector<int16_t> ours, source;
    for (size_t k = 0; k * kSoundBlock < played.size(); ++k) {
        const auto b = played.begin() + ptrdiff_t(k * kSoundBlock);
        while (next < sent.size() && !std::equal(b, b + ptrdiff_t(kSoundBlock), sent[next].begin())) ++next;
        ASSERT_LT(next, sent.size()) << "played block " << k << " is no packet's decode";
        ours.insert(ours.end(), sent[next].begin(), sent[next].end());
        source.insert(source.end(), coded_from[next].begin(), coded_from[next].end());
        ++matched;
        ++next;
    }
    EXPECT_GE(matched * 10, sent.size() * 9) << matched << " of " << sent.size() << " packets played";

    // Quality beside the published 4-bit coder on the same mono blocks.
    const std::string raw = dir_ + "/source.raw";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size() * 2));
    const std::string fmt = "-t raw -r 48000 -e signed -b 16 -c 1 ";
    const auto r = velth_test::run_shell("sox " + fmt + raw + " -t wav -e ima-adpcm " + raw + ".wav && sox " + raw +
                                         ".wav " + fmt + raw + ".back");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string back = velth_test::slurp(raw + ".back");
    std::vector<int16_t> theirs(back.size() / 2);
    std::memcpy(theirs.data(), back.data(), theirs.size() * 2);
    const double a = snr_db(source, ours), b = snr_db(source, theirs);
    std::printf("speech through the bed: %zu of %zu packets played, SNR ours %.2f dB, sox ima-adpcm %.2f dB\n",
                matched, sent.size(), a, b);
    EXPECT_GT(a, b - 3.0);
}

TEST_F(HostDeskBed, TheShellAnswersAndItsExitEndsTheConsoleWithAnEmptyReason) {
    start("-", "");
    viewer_->open_console(80, 24);
    std::string said, reason = "unset";
    bool ended = false;
    // Takes what the console gave; true once it has ended.
    const auto pump = [&] {
        std::vector<uint8_t> out;
        ended = !viewer_->take_console_output(out, reason);
        said.append(out.begin(), out.end());
        return ended;
    };
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The quotes keep the echoed command line from passing for the answer.
    viewer_->console_input(bytes("echo h''i\n"));
    EXPECT_TRUE(wait_for([&] { return pump() || said.find("hi\r\n") != std::string::npos; }, 20000)) << said;
    EXPECT_NE(said.find("hi\r\n"), std::string::npos) << said;
    viewer_->console_input(bytes("exit\n"));
    EXPECT_TRUE(wait_for(pump, 20000)) << said;
    EXPECT_EQ(reason, "");
    // The viewer is still shown: only the command line ended.
    EXPECT_EQ(viewer_->state().phase, "shown");
}
