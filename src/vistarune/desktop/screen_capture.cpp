#include "vistarune/desktop/screen_capture.h"

#include <algorithm>
#include <cmath>

namespace ovex::vistarune {

namespace {

// The image gets the monitor's size, painted black, unless it has it.
void fit(const hal::desk::MonitorEntry& mon, Image& image) {
    const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
    if (image.width != w || image.height != h || image.pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h))
        image.reset(w, h);
}

}  // namespace

const std::vector<hal::desk::MonitorEntry>& ScreenCapture::list() {
    stored_ = sys_.enumerate_monitors();
    drop();
    return stored_;
}

void ScreenCapture::drop() {
    dups_.clear();
    sys_.gdi_release();
}

CaptureResult ScreenCapture::capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) {
    const double start = sys_.now_ms();
    const double deadline = start + std::max(wait_ms, 0);
    if (!sys_.enter_input_desktop(error)) {
        sys_.sleep_ms(std::clamp(wait_ms, 1, 100));
        return CaptureResult::failed;
    }
    if (recheck_ms_ == 0 || start - recheck_ms_ > 250) {
        recheck_ms_ = start;
        if (sys_.enumerate_monitors() != stored_) {
            recheck_ms_ = 0;  // every call re-checks until monitors() lists afresh
            return CaptureResult::monitors_changed;
        }
    }
    if (monitor < 0 || static_cast<size_t>(monitor) >= stored_.size()) {
        error = "there is no monitor " + std::to_string(monitor);
        return CaptureResult::failed;
    }
    const Entry& mon = stored_[static_cast<size_t>(monitor)];
    for (auto it = dups_.begin(); it != dups_.end();) {
        if (it->first != mon.device && start - it->second.last_used > 5000) it = dups_.erase(it);
        else ++it;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        Dup* dup = get_duplication(mon);
        if (dup == nullptr) return gdi_capture(mon, image, deadline, error);
        dup->last_used = start;
        bool lost = false;
        const CaptureResult r = dxgi_capture(*dup, mon, image, deadline, lost, error);
        if (!lost) return r;
        dups_.erase(mon.device);
        if (!sys_.enter_input_desktop(error)) return CaptureResult::failed;
        if (sys_.enumerate_monitors() != stored_) {
            recheck_ms_ = 0;
            return CaptureResult::monitors_changed;
        }
    }
    return gdi_capture(mon, image, deadline, error);
}


ScreenCapture::Dup* ScreenCapture::get_duplication(const Entry& mon) {
    const auto it = dups_.find(mon.device);
    if (it != dups_.end()) return &it->second;
    const double t = sys_.now_ms();
    if (t < next_open_ms_) return nullptr;
    std::string why;  // stays internal: GDI serves until the next try
    auto d = sys_.open_duplication(mon.device, mon.right - mon.left, mon.bottom - mon.top, why);
    if (!d) {
        next_open_ms_ = t + backoff_ms_;
        backoff_ms_ = std::min(2 * backoff_ms_, 30000.0);
        return nullptr;
    }
    backoff_ms_ = 250;
    next_open_ms_ = 0;
    Dup& slot = dups_[mon.device];
    slot = Dup{};
    slot.d = std::move(d);
    return &slot;
}

bool ScreenCapture::holds_last_picture(const Entry& mon, const Image& image) const {
    const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
    return image.width == w && image.height == h &&
           image.pixels.size() == static_cast<size_t>(w) * static_cast<size_t>(h) &&
           image.pixels.data() == last_storage_ && last_device_ == mon.device;
}


void ScreenCapture::record_last(const Entry& mon, const Image& image) {
    last_storage_ = image.pixels.data();
    last_device_ = mon.device;
}

bool ScreenCapture::copy_staging(Dup& dup, Image& image, const std::vector<Rect>* rects) {
    const uint8_t* data = nullptr;
    uint32_t pitch = 0;
    if (!dup.d->map(data, pitch)) return false;
    copy_to_image(data, pitch, dup.d->width(), dup.d->height(), dup.d->rotation(), rects, image);
    dup.d->unmap();
    return true;
}

CaptureResult ScreenCapture::dxgi_capture(Dup& dup, const Entry& mon, Image& image, double deadline, bool& lost,
                                          std::string& error) {
    for (;;) {
        const double left = deadline - sys_.now_ms();
        const auto timeout = static_cast<uint32_t>(left > 0 ? std::ceil(left) : 0);
        bool pointer_only = false;
        const auto got = dup.d->acquire(timeout, pointer_only);
        if (got == DuplicationSource::Acquire::failed) {
            lost = true;
            return CaptureResult::failed;
        }
        if (got == DuplicationSource::Acquire::timeout) {
            if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
            // A new duplication with no picture yet: GDI gives one now.
            if (!dup.staging_filled) return gdi_capture(mon, image, 0, error);
            fit(mon, image);
            if (!copy_staging(dup, image, nullptr)) {
                lost = true;
                error = "the screen picture was lost";
                return CaptureResult::failed;
            }
            record_last(mon, image);
            return CaptureResult::picture;
        }
        if (pointer_only) {
            if (!dup.staging_filled) return gdi_capture(mon, image, 0, error);
            dup.d->release_resource();
            if (sys_.now_ms() < deadline) continue;
            if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
            continue;
        }
        bool partial = false;
        dup.rects.clear();
        if (dup.staging_filled && dup.d->frame_rects(dup.rects) &&
            clamp_changed_rects(dup.rects, static_cast<int32_t>(dup.d->width()), static_cast<int32_t>(dup.d->height()))) {
            if (!dup.d->copy_rects(dup.rects)) {
                lost = true;
                error = "the screen picture was lost";
                return CaptureResult::failed;
            }
            if (dup.rects.empty()) {
                dup.d->release_resource();
                if (sys_.now_ms() < deadline) continue;
                if (holds_last_picture(mon, image)) return CaptureResult::unchanged;
                continue;
            }
            partial = holds_last_picture(mon, image);
        } else {
            if (!dup.d->copy_all()) {
                lost = true;
                error = "the screen picture was lost";
                return CaptureResult::failed;
            }
            dup.staging_filled = true;
        }
        fit(mon, image);
        if (!copy_staging(dup, image, partial ? &dup.rects : nullptr)) {
            lost = true;
            return CaptureResult::failed;
        }
        record_last(mon, image);
        return CaptureResult::picture;
    }
}

CaptureResult ScreenCapture::gdi_capture(const Entry& mon, Image& image, double deadline, std::string& error) {
    const int32_t w = mon.right - mon.left, h = mon.bottom - mon.top;
    for (;;) {
        if (!sys_.gdi_grab(mon.left, mon.top, w, h, error)) {
            error = "the screen cannot be read: " + error;
            sys_.sleep_ms(std::clamp(deadline - sys_.now_ms(), 1.0, 50.0));
            return CaptureResult::failed;
        }
        bool changed = !holds_last_picture(mon, image);
        fit(mon, image);
        const uint32_t* src = sys_.gdi_pixels();
        uint32_t* dst = image.pixels.data();
        const auto row_len = static_cast<size_t>(w);
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* s = src + static_cast<size_t>(y) * row_len;
            uint32_t* d = dst + static_cast<size_t>(y) * row_len;
            // Whole rows without an early exit, so the loops vectorise.
            uint32_t diff = 0;
            for (size_t x = 0; x < row_len; ++x) diff |= (s[x] | 0xFF000000u) ^ d[x];
            if (diff == 0) continue;
            for (size_t x = 0; x < row_len; ++x) d[x] = s[x] | 0xFF000000u;
            changed = true;
        }
        if (changed) {
            record_last(mon, image);
            return CaptureResult::picture;
        }
        const double left = deadline - sys_.now_ms();
        if (left <= 0) return CaptureResult::unchanged;
        sys_.sleep_ms(std::clamp(left, 1.0, 10.0));
    }
}

}  // namespace ovex::vistarune
