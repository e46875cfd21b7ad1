// Times one draw_data_grid call with 50 x 10 cells and one draw_nav_tree
// call with 200 rows, each on a canvas big enough to show everything.
// Usage: bench_painters                       our time per call
//        bench_painters --peer GRID_MS TREE_MS our times beside the peer's and the ratios
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/families.h"
#include "core/vm/vm.h"
#include "ui/canvas/canvas.h"
#include "ui/painters/painter_kit.h"

using namespace ovex::userland::velth;
using namespace ovex::userland::velth::painters;

namespace {

// The buffer holds exactly w * h entries, in step with the two size fields. Both factors are
// widened before the multiplication, so the product is not formed in int.
Value canvas_value(int w, int h) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xff000000u);
    return make_canvas_handle(c);
}

Value map_of(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return make_map_value(m);
}

// The result is a positional argument list: canvas, left, top, width, height, columns, rows. The
// canvas and the drawn area have the same size, so nothing falls outside.
std::vector<Value> grid_args() {
    std::vector<Value> cols, rows;
    for (int i = 0; i < 10; ++i)
        cols.push_back(map_of({{"name", make_string("column_" + std::to_string(i))}, {"type", make_string("VARCHAR(64)")}}));
    for (int r = 0; r < 50; ++r) {
        std::vector<Value> cells;
        // Numbering runs along the rows, so row 3, column 4 reads "value 34" and all 500 texts
        // differ.
        for (int i = 0; i < 10; ++i) cells.push_back(make_string("value " + std::to_string(r * 10 + i)));
        rows.push_back(make_list(cells));
    }
    // 40 + 10 x 120 wide; header, 50 rows and footer tall.
    return {canvas_value(1240, 1270), make_real(0), make_real(0), make_real(1240), make_real(1270),
            make_list(cols), make_list(rows)};
}

// Types, levels and badges cycle at different lengths (8, 4 and 5), so the 200 rows mix many
// combinations while staying the same from run to run.
std::vector<Value> tree_args() {
    static const char* types[] = {"server", "database", "folder", "table", "view", "function", "key", "query"};
    std::vector<Value> nodes;
    for (int i = 0; i < 200; ++i) {
        // Appending (not "literal" + temporary) keeps gcc 12's -Wrestrict quiet.
        std::string id = "n", label = "object_";
        id += std::to_string(i);
        label += std::to_string(i);
        // Row 10, for example, is a "folder" at level 2 with badge "10"; row 11 is a "table" at
        // level 3 with an empty badge. One row in five has a badge, 40 in all.
        nodes.push_back(map_of({{"id", make_string(id)},
                                {"label", make_string(label)},
                                {"type", make_string(types[i % 8])},
                                {"level", make_int(i % 4)},
                                {"badge", make_string(i % 5 == 0 ? std::to_string(i) : "")}}));
    }
    // The height allows 24.5 pixels for each of the 200 rows. The last argument repeats the id of
    // the fourth node, so it must stay an id that the loop creates.
    return {canvas_value(300, 4900), make_real(0), make_real(0), make_real(300), make_real(4900), make_list(nodes),
            make_string("n3")};
}

// Keeps the fastest round, since other work on the machine can only add time. The Vm and the
// arguments are made once and reused, so building them is not timed.
double best_ms(NativeFn fn, std::vector<Value> args, int rounds) {
    Vm vm;
    std::string err;
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn(vm, args, err);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Goes to stderr, apart from the figures on stdout.
    if (!err.empty()) std::fprintf(stderr, "error: %s\n", err.c_str());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double grid = best_ms(bi_draw_data_grid, grid_args(), 40);
    const double tree = best_ms(bi_draw_nav_tree, tree_args(), 40);
    // The peer form needs exactly three arguments; any other command line prints our times alone.
    // A ratio is ours over the peer's, so 0.6 ms against 0.3 ms prints 2.00x, and above 1 means we
    // are slower.
    if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
        const double pg = std::atof(argv[2]), pt = std::atof(argv[3]);
        std::printf("draw_data_grid 50x10: %.3f ms per call, cairo %.3f ms, ratio %.2fx\n", grid, pg, grid / pg);
        std::printf("draw_nav_tree 200 rows: %.3f ms per call, cairo %.3f ms, ratio %.2fx\n", tree, pt, tree / pt);
    } else {
        std::printf("draw_data_grid 50x10: %.3f ms per call\ndraw_nav_tree 200 rows: %.3f ms per call\n", grid, tree);
    }
    return 0;
}
