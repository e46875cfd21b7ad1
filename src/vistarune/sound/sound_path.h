// The two ends of remote sound around the coder: the machine packs captured
// stereo into 20 ms packets and leaves out silence and packets a slow link
// would only queue; the viewer queues decoded blocks for its sound thread,
// which plays them and reopens a failed output at most every 5 s.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hal/audio.h"
#include "hal/result.h"
#include "vistarune/sound/adpcm.h"

namespace ovex::vistarune {

class Session;

inline constexpr uint8_t kSoundLane = 2;
inline constexpr uint64_t kSoundBacklogLimit = 4000;
inline constexpr size_t kSoundQueueBlocks = 12;

// Gathers captured frames into whole blocks and codes them.
class SoundPacker {
public:
    // Where the next capture goes, and how many frames it may hold.
    int16_t* capture_at() { return capture_.data() + 2 * fill_; }
    size_t frames_wanted() const { return kSoundBlock - fill_; }
    void reset_fill() { fill_ = 0; }
    // Takes `frames` captured frames. A packet when a block is complete and
    // not silent; a silent block leaves the coder state alone.
    std::vector<uint8_t> add(size_t frames);

private:
    std::vector<int16_t> capture_ = std::vector<int16_t>(2 * kSoundBlock);
    std::vector<int16_t> mono_ = std::vector<int16_t>(kSoundBlock);
    size_t fill_ = 0;
    int predictor_ = 0, index_ = 0;
};

// Sends a packet unless the listener's sound lane already has 4000 bytes
// waiting; false when dropped.
bool send_sound_packet(Session& session, const std::vector<uint8_t>& packet, const std::string& guest_name);

// The viewer's queue between its main thread and its sound thread.
class SoundQueue {
public:
    std::atomic<bool> sound_on{false};
    // Decodes and queues, unless sound is off or 12 blocks already wait.
    void receive(const std::vector<uint8_t>& packet);
    // Waits up to wait_ms for a block; false when none came.
    bool take(int wait_ms, std::vector<int16_t>& block);
    void wake_all();
    size_t waiting();

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::vector<int16_t>> blocks_;
};

using AudioOpener = std::function<Result<std::shared_ptr<hal::AudioOutput>>(int rate)>;
using MicrosClock = std::function<uint64_t()>;

// The viewer's sound thread: plays queued blocks until `stop`.
void play_sound(SoundQueue& queue, const std::atomic<bool>& stop, const AudioOpener& open, const MicrosClock& now);

}  // namespace ovex::vistarune
