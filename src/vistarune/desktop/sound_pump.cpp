#include "vistarune/desktop/sound_pump.h"

#include <algorithm>
#include <cmath>

namespace ovex::vistarune {

void SoundPump::drop() {
    sys_.release();
    buffer_.clear();
    read_ = 0;
}

int32_t SoundPump::capture(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) {
    const double deadline = sys_.now_ms() + std::max(wait_ms, 0);
    most = std::min<uint64_t>(most, INT32_MAX);
    uint64_t got = 0;
    for (;;) {
        const double t = sys_.now_ms();
        if (t - checked_ms_ > 1000) {
            checked_ms_ = t;
            if (!sys_.open(error_)) drop();
        }
        if (!sys_.running()) {
            sys_.sleep_ms(std::max(deadline - sys_.now_ms(), 0.0));
            error = error_;
            return -1;
        }
        const uint64_t take = std::min<uint64_t>((buffer_.size() - read_) / 2, most - got);
        std::copy_n(buffer_.begin() + static_cast<ptrdiff_t>(read_), take * 2, frames + got * 2);
        read_ += take * 2;
        got += take;
        if (read_ == buffer_.size()) {
            buffer_.clear();
            read_ = 0;
        }
        if (got == most) return static_cast<int32_t>(got);
        const int16_t* samples = nullptr;
        uint32_t n = 0;
        bool silent = false;
        switch (sys_.next(samples, n, silent)) {
            case SoundSystem::Packet::got:
                take_sound_packet(buffer_, samples, n, silent, quiet_run_);
                sys_.done(n);
                break;
            case SoundSystem::Packet::none: {
                const double left = deadline - sys_.now_ms();
                if (left <= 0) return static_cast<int32_t>(got);
                sys_.wait(static_cast<uint32_t>(std::clamp(std::ceil(left), 1.0, 10.0)));
                break;
            }
            case SoundSystem::Packet::failed:
                drop();
                checked_ms_ = -1e9;  // re-open on the next turn
                if (deadline - sys_.now_ms() <= 0) return static_cast<int32_t>(got);
                sys_.sleep_ms(1);
                break;
        }
    }
}

}  // namespace ovex::vistarune
