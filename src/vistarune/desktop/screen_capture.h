// Pictures of one monitor with a wait for change: desktop duplication
// where it opens (paced retries where it does not), GDI copies otherwise,
// and only the changed areas or rows written when the caller hands back the
// Image it was given the last picture in. The system's side sits behind
// CaptureSystem.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hal/native_desktop.h"
#include "vistarune/codec/image.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/desktop_rules.h"

namespace ovex::vistarune {

// One output's duplication with its staging copy of the picture.
class DuplicationSource {
public:
    using Acquire = hal::desk::Duplication::Acquire;
    virtual ~DuplicationSource() = default;
    // Releases a frame still held first; pointer_only: no new picture.
    virtual Acquire acquire(uint32_t timeout_ms, bool& pointer_only) = 0;
    virtual void release_resource() = 0;
    virtual bool frame_rects(std::vector<Rect>& out) = 0;  // unclamped
    virtual bool copy_rects(const std::vector<Rect>& rects) = 0;
    virtual bool copy_all() = 0;
    virtual bool map(const uint8_t*& data, uint32_t& pitch) = 0;
    virtual void unmap() = 0;
    virtual uint32_t width() const = 0;  // the mode's size, unrotated
    virtual uint32_t height() const = 0;
    virtual uint32_t rotation() const = 0;
};

class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    virtual bool enter_input_desktop(std::string& error) = 0;
    virtual std::vector<hal::desk::MonitorEntry> enumerate_monitors() = 0;
    virtual std::unique_ptr<DuplicationSource> open_duplication(const std::u16string& device, int32_t w, int32_t h,
                                                                std::string& error) = 0;
    virtual bool gdi_grab(int32_t left, int32_t top, int32_t w, int32_t h, std::string& error) = 0;
    virtual const uint32_t* gdi_pixels() = 0;
    virtual void gdi_release() = 0;
    virtual double now_ms() = 0;
    virtual void sleep_ms(double ms) = 0;
};

class ScreenCapture {
public:
    explicit ScreenCapture(CaptureSystem& sys) : sys_(sys) {}

    // Enumerates afresh into the stored list, which capture indexes, and
    // drops every capture object so the next capture starts on the new
    // layout.
    const std::vector<hal::desk::MonitorEntry>& list();
    CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error);
    // Drops duplications and GDI objects (a move to another desktop).
    void drop();

private:
    struct Dup {
        std::unique_ptr<DuplicationSource> d;
        bool staging_filled = false;
        double last_used = 0;
        std::vector<Rect> rects;
    };
    using Entry = hal::desk::MonitorEntry;

    Dup* get_duplication(const Entry& mon);
    bool holds_last_picture(const Entry& mon, const Image& image) const;
    void record_last(const Entry& mon, const Image& image);
    bool copy_staging(Dup& dup, Image& image, const std::vector<Rect>* rects);
    CaptureResult dxgi_capture(Dup& dup, const Entry& mon, Image& image, double deadline, bool& lost,
                               std::string& error);
    CaptureResult gdi_capture(const Entry& mon, Image& image, double deadline, std::string& error);

    CaptureSystem& sys_;
    std::vector<Entry> stored_;
    double recheck_ms_ = 0;  // 0: re-check on every call
    std::map<std::u16string, Dup> dups_;
    double next_open_ms_ = 0;
    double backoff_ms_ = 250;
    const uint32_t* last_storage_ = nullptr;
    std::u16string last_device_;
};

}  // namespace ovex::vistarune
