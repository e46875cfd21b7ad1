// Which inner loops scale the viewer's picture: every path gives the same
// pixels, so the choice is only about speed (and tests compare them).
#pragma once

namespace ovex::vistarune {

enum class DrawPath { automatic, portable, avx2 };

// True when the processor and the operating system run AVX2.
bool draw_avx2_available();

// Test hook: scale with the given loops from now on (automatic picks AVX2
// where it runs). False, and nothing changed, when AVX2 is asked for and is
// not available.
bool draw_path_force(DrawPath path);

}  // namespace ovex::vistarune
