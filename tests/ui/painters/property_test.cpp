// Random values of every kind for every argument of every member: no
// crash, no error but the conventions' own, every call in bounded time.
// VELTH_PAINTER_PROPERTY_SECONDS sets the length of the run (default 3).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/decimal/decimal.h"
#include "painter_support.h"
#include "ui/canvas/canvas_text.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

// Calls each painter in a table with random arguments until the time is up, and checks the error
// text and the duration of each call. Gen draws the arguments, call from painter_support.h runs
// the painter, and allowed_error decides whether its message is acceptable. Two boards last for
// the whole run, so painters draw over what earlier calls left. One seed drives all the random
// choices and appears in the failure messages and the summary.
struct Entry {
    const char* name;
    NativeFn fn;
    // Both ends are included and both count the canvas: draw_icon with 5 and 7 gets the canvas and
    // four to six more values.
    int least, most;
};

const Entry kMembers[] = {
    {"draw_autocomplete_popup", bi_draw_autocomplete_popup, 6, 7}, {"draw_badge", bi_draw_badge, 4, 7},
    {"draw_bar_chart", bi_draw_bar_chart, 6, 9},                   {"draw_button", bi_draw_button, 6, 8},
    {"draw_card", bi_draw_card, 5, 9},                             {"draw_conflict", bi_draw_conflict, 6, 7},
    {"draw_connection_dialog", bi_draw_connection_dialog, 6, 8},   {"draw_data_grid", bi_draw_data_grid, 7, 17},
    {"draw_donut_chart", bi_draw_donut_chart, 6, 7},               {"draw_icon", bi_draw_icon, 5, 7},
    {"draw_menu_bar", bi_draw_menu_bar, 5, 7},                     {"draw_metric_tile", bi_draw_metric_tile, 7, 11},
    {"draw_nav_tree", bi_draw_nav_tree, 6, 9},                     {"draw_progress_bar", bi_draw_progress_bar, 6, 9},
    {"draw_query_plan", bi_draw_query_plan, 6, 7},                 {"draw_sparkline", bi_draw_sparkline, 6, 9},
    {"draw_sql_editor", bi_draw_sql_editor, 6, 10},                {"draw_status_bar", bi_draw_status_bar, 9, 11},
    {"draw_tab_bar", bi_draw_tab_bar, 5, 7},                       {"draw_table_designer", bi_draw_table_designer, 6, 9},
    {"draw_toolbar", bi_draw_toolbar, 5, 7},                       {"draw_window_frame", bi_draw_window_frame, 6, 8},
};

const char* const kWords[] = {
    "",      "|",      "rule",   "host",      "password", "table",  "column", "function", "server", "database",
    "folder", "hover", "pressed", "ghost",    "danger",   "check",  "lock",   "Fields",   "a",      "0:0",
    "SELECT * FROM t -- x\n'q", "\xC3\xA9\xE2\x80\x94", "red", "#ff00ff", "rgba(1,2,3,0.5)",
};
// Random maps take their keys from this list alone, so their values vary freely while the field
// names stay plausible.
const char* const kKeys[] = {"id",   "label",  "type",  "level",  "expanded", "badge",  "name",   "width",
                             "row",  "col",    "value", "cursor", "source",   "sides",  "taken",  "by",
                             "key",  "field",  "text",  "kind",   "desc",     "status", "test_ok", "pk",
                             "not_null", "auto_inc", "op", "rows", "cost", "title", "icon", "dirty", "0:0"};

// The two canvases and the gradient must be set before the first call to value, which hands them
// out as arguments.
struct Gen {
    std::mt19937_64 rng;
    Value canvas_a, canvas_b, gradient;
    explicit Gen(uint64_t seed) : rng(seed) {}
    // Gives 0 to n - 1; n must not be 0, as it is the divisor.
    size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }

    double number() {
        static const double specials[] = {0, -0.0, 1, -1, 0.5, 12, 24, 25, 100, 1e9, -1e9, 1e12, 1e300, -1e300,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN(), 4.9e-324};
        // Half the draws are edge values: signed zero, infinities, NaN, huge numbers and the
        // smallest subnormal. The rest spread over -400 to 800, so they fall on both sides of a
        // 200 x 150 board as well as on it.
        if (rng() % 2) return specials[pick(std::size(specials))];
        return std::uniform_real_distribution<double>(-400, 800)(rng);
    }
    Value value(int depth) {
        // From depth 2 on, the list and map cases are out of reach, which ends the recursion: an
        // argument may be a list of maps, but the values in those maps are plain.
        switch (pick(depth > 1 ? 8 : 10)) {
            case 0: return Value();
            case 1: return make_bool(rng() % 2);
            case 2: {
                static const int64_t ints[] = {0, 1, -1, 5, 9, 255, 0xff00ff00, INT64_MAX, INT64_MIN};
                // The second half of the draws runs from -100 to 599.
                return make_int(rng() % 2 ? ints[pick(std::size(ints))] : int64_t(pick(700)) - 100);
            }
            case 3: return make_real(number());
            case 4: return make_decimal(static_cast<i128>(int64_t(rng())), static_cast<int32_t>(pick(20)));
            case 5: {
                if (rng() % 3) return make_string(kWords[pick(std::size(kWords))]);
                std::string s;
                // One string in three is up to 199 random bytes, so it can hold zero bytes and
                // invalid UTF-8.
                for (size_t n = pick(200); n > 0; --n) s += static_cast<char>(rng());
                return make_string(s);
            }
            // The gradient and the two canvases come up equally often, a third each.
            case 6: return pick(3) == 0 ? gradient : pick(2) ? canvas_a : canvas_b;
            case 7: return make_bytes({1, 2, 3});
            case 8: {
                std::vector<Value> items;
                // Seven times in eight the list has at most 11 items, otherwise up to 79: long
                // lists get tried without making most calls slow.
                for (size_t n = pick(rng() % 8 ? 12 : 80); n > 0; --n) items.push_back(value(depth + 1));
                return make_list(std::move(items));
            }
            default: {
                auto m = new_map();
                for (size_t n = pick(10); n > 0; --n) m->set(kKeys[pick(std::size(kKeys))], value(depth + 1));
                return make_map_value(m);
            }
        }
    }
};

bool allowed_error(const std::string& err, const char* name) {
    // rfind with position 0 tests for a prefix. The painter's own name must lead the message, so
    // draw_card reporting an error that starts with draw_icon fails.
    const std::string n = name;
    return err.empty() || err.rfind(n + " wants ", 0) == 0 || err == n + "() expects a canvas handle as first argument" ||
           err.rfind(n + "() wants a list, got a ", 0) == 0 || err.rfind(n + " (", 0) == 0;
}

}  // namespace

TEST(PainterProperty, RandomArgumentsOfEveryKind) {
    const char* env = std::getenv("VELTH_PAINTER_PROPERTY_SECONDS");
    // Setting the variable at all, even to 1, selects the strict 100 ms mark.
    const bool long_run = env != nullptr;
    const double seconds = env ? std::atof(env) : 3.0;
    // A long run marks calls over 100 ms; the short default run only
    // guards against runaway work on a busy machine.
    const auto limit = std::chrono::milliseconds(long_run ? 100 : 2000);
    Gen g(std::random_device{}());
    // The engine is seeded again from one of its own outputs, so this single number fixes the
    // sequence from here on. To replay a failure, pass the reported number to the seed call below.
    const uint64_t seed = g.rng();
    g.rng.seed(seed);
    Board a(200, 150), b(16, 9);
    g.canvas_a = a.handle, g.canvas_b = b.handle;
    g.gradient = make_gradient_value(make_gradient());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t calls = 0, over = 0;
    std::string over_names;
    std::chrono::steady_clock::duration slowest{};
    std::string slowest_name;
    // The clock is read between passes over the table, so a run ends with a whole pass and gives
    // each painter the same number of calls.
    while (std::chrono::steady_clock::now() < end) {
        for (const Entry& e : kMembers) {
            std::vector<Value> args;
            // For draw_card, 5 to 9, pick(5) adds 0 to 4.
            const int n = e.least + static_cast<int>(g.pick(size_t(e.most - e.least + 1)));
            // About one call in ten gets a random first argument, which exercises the refusal of a
            // value that is no canvas handle.
            args.push_back(g.pick(10) ? g.canvas_a : g.value(0));
            for (int i = 1; i < n; ++i) args.push_back(g.value(0));
            const auto t0 = std::chrono::steady_clock::now();
            // call works on its own copy of the vector, so args is still there for the messages
            // below. The time includes that copy and, on the first call, building the VM.
            Call c = call(e.fn, args);
            const auto took = std::chrono::steady_clock::now() - t0;
            ++calls;
            if (took > slowest) {
                slowest = took, slowest_name = e.name;
                // Adds the arguments of the slowest call to the summary, each cut to 60 bytes
                // because lists and strings can be long.
                if (std::getenv("VELTH_PAINTER_PROPERTY_SHOW")) {
                    slowest_name += ":";
                    for (const Value& v : args) {
                        const std::string r = v.repr();
                        slowest_name.append(" ").append(r, 0, 60);
                    }
                }
            }
            ASSERT_TRUE(allowed_error(c.err, e.name)) << e.name << ": " << c.err << " (seed " << seed << ")";
            // Over the mark is counted and shown; ten times over it fails.
            if (took > limit) {
                ++over;
                // Each painter is listed once, however many of its calls pass the mark.
                if (over_names.find(e.name) == std::string::npos) over_names += std::string(" ") + e.name;
            }
            // The hard limit is 20 seconds by default and 1 second in a long run. The lambda after
            // the stream operator runs only on failure, so passing calls don't pay for turning
            // their arguments into text.
            ASSERT_LT(took, 10 * limit) << e.name << " (seed " << seed << ")" << [&] {
                std::string all;
                for (const Value& v : args) all.append(" ").append(v.repr(), 0, 80);
                return all;
            }();
        }
    }
    // Reached only when no assertion failed, since ASSERT leaves the test at once; on failure the
    // seed comes from the assertion's message.
    std::printf("%zu calls, %zu over %lld ms (%s), slowest call %.1f ms (%s), seed %llu\n", calls, over,
                static_cast<long long>(limit.count()), over_names.c_str(),
                std::chrono::duration<double, std::milli>(slowest).count(), slowest_name.c_str(),
                static_cast<unsigned long long>(seed));
}
