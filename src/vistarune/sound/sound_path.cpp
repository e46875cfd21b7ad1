#include "vistarune/sound/sound_path.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vistarune/session/session.h"

namespace ovex::vistarune {
namespace {

bool stats_wanted() {
    static const bool on = [] {
        const char* v = std::getenv("VISTARUNE_STATS");
        return v && v[0] == '1';
    }();
    return on;
}

}  // namespace

std::vector<uint8_t> SoundPacker::add(size_t frames) {
    fill_ += std::min(frames, kSoundBlock - fill_);
    if (fill_ < kSoundBlock) return {};
    fill_ = 0;
    if (mix_to_mono(capture_.data(), kSoundBlock, mono_.data())) return {};
    return adpcm_encode(mono_.data(), kSoundBlock, predictor_, index_);
}

bool send_sound_packet(Session& session, const std::vector<uint8_t>& packet, const std::string& guest_name) {
    uint64_t waiting = session.backlog(kSoundLane);
    if (waiting >= kSoundBacklogLimit) {
        if (stats_wanted())
            std::fprintf(stderr, "vistarune %s: sound packet dropped, %zu B already waiting\n", guest_name.c_str(),
                         static_cast<size_t>(waiting));
        return false;
    }
    session.send(kSoundLane, packet);
    return true;
}

void SoundQueue::receive(const std::vector<uint8_t>& packet) {
    std::lock_guard<std::mutex> g(lock_);
    if (!sound_on.load() || blocks_.size() >= kSoundQueueBlocks) return;
    blocks_.push_back(adpcm_decode(packet.data(), packet.size()));
    ready_.notify_one();
}

bool SoundQueue::take(int wait_ms, std::vector<int16_t>& block) {
    std::unique_lock<std::mutex> g(lock_);
    if (blocks_.empty()) ready_.wait_for(g, std::chrono::milliseconds(wait_ms));
    if (blocks_.empty()) return false;
    block = std::move(blocks_.front());
    blocks_.pop_front();
    return true;
}

void SoundQueue::wake_all() {
    std::lock_guard<std::mutex> g(lock_);
    ready_.notify_all();
}

size_t SoundQueue::waiting() {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_.size();
}

void play_sound(SoundQueue& queue, const std::atomic<bool>& stop, const AudioOpener& open, const MicrosClock& now) {
    std::shared_ptr<hal::AudioOutput> output;
    uint64_t retry_at = 0;
    std::vector<int16_t> block;
    while (!stop.load()) {
        if (!queue.take(200, block) || block.empty()) continue;
        if (!output && now() >= retry_at) {
            auto opened = open(kSoundRate);
            if (opened.ok) output = *opened;
            else retry_at = now() + 5000000;
        }
        if (!output) continue;  // dropped: nowhere to play it
        if (output->write(block.data(), block.size()).kind != error_kind::ok) output.reset();
    }
    if (output) output->stop();
}

}  // namespace ovex::vistarune
