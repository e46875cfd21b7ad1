#include "vistarune/desktop/cursor_tracker.h"

#include "vistarune/desktop/desktop_rules.h"

namespace ovex::vistarune {

bool CursorTracker::shape(CursorShape& out) {
    bool visible = false;
    std::uintptr_t handle = 0;
    if (!sys_.info(visible, handle)) return false;
    const double t = sys_.now_ms();
    if (reported_ && visible == last_.visible) {
        if (!visible) return false;
        if (handle == handle_ && t - read_ms_ < 500) return false;
    }
    CursorShape fresh;
    fresh.visible = visible;
    if (visible) {
        hal::desk::CursorBitmaps bm;
        if (!sys_.bitmaps(handle, bm) || !cursor_from_bitmaps(bm, fresh)) return false;
    }
    handle_ = handle;
    read_ms_ = t;
    if (reported_ && fresh == last_) return false;
    last_ = fresh;
    reported_ = true;
    out = std::move(fresh);
    return true;
}

}  // namespace ovex::vistarune
