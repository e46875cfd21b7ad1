// The pane benchmarks' driver: a 64 x 64 square walking 7 pixels a frame,
// the union of the old and the new square redrawn, with each draw's start
// time kept for the frame periods.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/panes/pane.h"

namespace bench_panes {

using ovex::userland::velth::PaneDriver;
using ovex::userland::velth::Value;
using ovex::userland::velth::Vm;

constexpr int kSide = 64;

inline double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class MovingSquare final : public PaneDriver {
  public:
    std::vector<double> starts;
    int x = 0, px = 0;
    int x0 = 0, x1 = 0;
    bool draw(Vm&, std::vector<uint32_t>& pixels, int w, int h, std::string&) override {
        starts.push_back(now_ms());
        int y = (h - kSide) / 2;
        for (int r = y; r < y + kSide; ++r) {
            std::fill_n(pixels.begin() + r * w + px, kSide, 0xFF000000u);
            std::fill_n(pixels.begin() + r * w + x, kSide, 0xFFFFFFFFu);
        }
        x0 = std::min(px, x), x1 = std::max(px, x) + kSide;
        px = x;
        x = (x + 7) % (w - kSide);
        return true;
    }
    bool handle_event(Vm&, const Value&, std::string&) override { return true; }
    bool has_changes() override { return true; }
    void dirty_rect(int, int h, int& a, int& b, int& c, int& d) override {
        a = x0, b = (h - kSide) / 2, c = x1, d = b + kSide;
    }
    void invalidate() override {}
    bool show_notice(const std::string&) override { return false; }
};

}  // namespace bench_panes
