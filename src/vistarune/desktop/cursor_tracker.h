// Reports the pointer's picture only when it or its visibility changed; an
// unchanged cursor handle is read again at most every 500 ms, since a
// program may redraw the cursor behind the same handle.
#pragma once

#include <cstdint>

#include "hal/native_desktop.h"
#include "vistarune/desktop/desktop.h"

namespace ovex::vistarune {

class CursorSystem {
public:
    virtual ~CursorSystem() = default;
    virtual bool info(bool& visible, std::uintptr_t& handle) = 0;
    virtual bool bitmaps(std::uintptr_t handle, hal::desk::CursorBitmaps& out) = 0;
    virtual double now_ms() = 0;
};

class CursorTracker {
public:
    explicit CursorTracker(CursorSystem& sys) : sys_(sys) {}
    // True with the shape when it differs from the one last reported.
    bool shape(CursorShape& out);

private:
    CursorSystem& sys_;
    CursorShape last_{true, 0, 0, 0, 0, {}};
    bool reported_ = false;
    std::uintptr_t handle_ = 0;
    double read_ms_ = 0;
};

}  // namespace ovex::vistarune
