// The machine's sound thread against a scripted capture, sending to a real
// session on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vistarune/files/session_pair.h"
#include "vistarune/sound/sound_path.h"

using namespace files_test;

TEST(SoundThread, SendsLoudBlocksOnlyAndNotesAFailureOnce) {
    SessionPair p("/nonexistent", "/nonexistent");
    std::atomic<bool> stop{false};
    std::vector<std::string> notes;
    // Two failures, then 4 loud blocks, 3 silent ones and 2 loud ones, each
    // block in three pieces of 320 frames.
    std::vector<int> script = {-1, -1};
    for (int b = 0; b < 9; ++b)
        for (int k = 0; k < 3; ++k) script.push_back(b >= 4 && b < 7 ? 0 : 1);
    size_t at = 0;
    size_t frames_given = 0;
    SoundSource src;
    src.listeners = [&] { return std::vector<SoundGuest>{{nullptr, p.machine.get(), "guest"}}; };
    src.capture = [&](int16_t* frames, size_t wanted, int timeout_ms, std::string& error) -> int {
        EXPECT_EQ(timeout_ms, 25);
        if (at >= script.size()) {
            stop = true;
            return 0;
        }
        int step = script[at++];
        if (step < 0) {
            error = "no device";
            return -1;
        }
        EXPECT_GE(wanted, 320u);
        for (size_t i = 0; i < 320; ++i, ++frames_given) {
            int16_t v = step ? static_cast<int16_t>((frames_given % 40) * 500 - 10000) : 1;
            frames[2 * i] = v;
            frames[2 * i + 1] = static_cast<int16_t>(step ? v : 2);
        }
        return 320;
    };
    src.note = [&](const std::string& s) { notes.push_back(s); };
    run_sound(stop, src);
    EXPECT_EQ(notes, std::vector<std::string>{"sound: no device"});

    std::vector<std::vector<uint8_t>> packets;
    SessionMessage m;
    while (packets.size() < 6 && p.viewer->receive(2000, m))
        if (m.lane == kSoundLane) packets.push_back(m.bytes);
    EXPECT_FALSE(p.viewer->receive(200, m));  // nothing for the silent blocks
    ASSERT_EQ(packets.size(), 6u);
    for (auto& packet : packets) EXPECT_EQ(packet.size(), 483u);
}
