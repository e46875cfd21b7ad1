// Toasts, the level notice and the status kinds (badges, tiles, rings,
// signals, charts, progress bars, gauges, scrubbers) as laid out by a pane
// pass on a fake clock.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/face/layout.h"
#include "ui/face/rasterize.h"
#include "ui/face/statements.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Every part after the kind defaults to empty, so a case names just the options, words or label it
// depends on.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts = {}, std::vector<std::string> words = {},
                                     std::string label = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    w->label = std::move(label);
    return w;
}

// A runtime whose clock moves only when a test writes now, in milliseconds. The clock binding
// captures this, so a Pane must stay where it was built: a copy or a moved one would go on reading
// the old object's now.
struct Pane {
    face::Runtime rt;
    double now = 0;
    Pane() {
        face::HostBindings host;
        host.clock = [this] { return now; };
        rt.set_host(std::move(host));
        rt.load(face::FaceSpec());
    }
    // Loads a whole new spec into the same runtime. The tile test relies on this keeping what was
    // shown before, since a tile counts up from its previous value across two loads.
    void roots(std::vector<std::shared_ptr<face::Widget>> r) {
        face::FaceSpec spec;
        spec.roots = std::move(r);
        rt.load(std::move(spec));
    }
    // Roots sit 16 pixels in from either side, which is why the tests like a width of 332: it
    // leaves 332 - 2 * 16 = 300 for the widget, and one percent is then 3 pixels.
    void layout(int w = 400, int h = 600) { rt.layout(16, w, h); }
    // This is the live list, not a copy. text() and of_kind() return pointers into it, so fetch
    // them again after each layout.
    std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    // Matches the whole string and returns the first hit, or nullptr when nothing drawn has
    // exactly this text.
    const face::DrawItem* text(const std::string& t) {
        for (const auto& d : items())
            if (d.kind == 4 && d.text == t) return &d;
        return nullptr;
    }
    // Keeps the drawing order, and the tests index into it: a track comes before its fill, a pill
    // before its dot. As used here, 0 is a square of a line, 2 a filled box, 3 an outline, 4 text,
    // 8 a shadow, 10 an icon and 11 a ring.
    std::vector<const face::DrawItem*> of_kind(int kind) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items())
            if (d.kind == kind) out.push_back(&d);
        return out;
    }
    // A dismissed toast stays in the list while it leaves, so this count can be lower than
    // toasts.size().
    int shown() {
        int n = 0;
        for (const auto& t : rt.impl->toasts) n += t.dismissed == 0;
        return n;
    }
};

// ---------------------------------------------------------------- toasts

TEST(Toasts, KindsDurationsIconsAndColours) {
    const face::Palette& pal = face::current_palette();
    // An empty or unknown kind becomes info. Seconds of 0, below 0 or NaN fall back to the kind's
    // own time (info and ok 3000 ms, warn 6000, bad 10000), while 2.5 gives 2500.
    struct Case {
        const char* kind;
        double seconds;
        const char* shown_kind;
        double ms;
        const char* icon;
        std::uint32_t colour;
    } cases[] = {
            {"", 0, "info", 3000, "sparkle", pal.accent},  {"bad", 0, "bad", 10000, "flag", pal.bad},
            {"warn", 0, "warn", 6000, "flag", pal.warn},   {"ok", 2.5, "ok", 2500, "check", pal.ok},
            {"loud", -1, "info", 3000, "sparkle", pal.accent}, {"ok", NAN, "ok", 3000, "check", pal.ok},
    };
    for (const Case& c : cases) {
        Pane p;
        // A start other than 0 makes sure the expiry is counted from the toast's start and not
        // from the clock's origin.
        p.now = 1000;
        p.layout();
        p.rt.notify("hello", c.kind, c.seconds);
        ASSERT_EQ(p.rt.impl->toasts.size(), 1u) << c.kind;
        const face::Toast& t = p.rt.impl->toasts[0];
        EXPECT_EQ(t.kind, c.shown_kind);
        EXPECT_DOUBLE_EQ(t.expiry - t.start, c.ms) << c.kind;
        p.now += 200;
        p.layout();
        auto icons = p.of_kind(10);
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0]->text, c.icon);
        // Compared whole, top byte included, so the icon must be fully opaque or whatever the
        // palette says, not a faded version of it.
        EXPECT_EQ(icons[0]->colour, c.colour);
        // Gone 180 ms after it expires.
        p.now = 1000 + c.ms;
        p.layout();
        // The end itself counts as expired: a layout at exactly start + ms already marks the toast
        // dismissed.
        EXPECT_EQ(p.shown(), 0) << c.kind;
        p.now += 180;
        p.layout();
        EXPECT_TRUE(p.rt.impl->toasts.empty()) << c.kind;
    }
}

TEST(Toasts, WidthsInNarrowAndWidePanes) {
    // Both widths are the pane less 24, up to a cap of 560 for a toast and 360 for the level
    // notice. A pane of 400 leaves 376, which fits the toast but cuts the notice to 360.
    struct Case {
        int pane, toast, level;
    } cases[] = {{300, 276, 276}, {1000, 560, 360}, {400, 376, 360}};
    for (const Case& c : cases) {
        Pane p;
        p.rt.notify("saved", "ok", 0);
        p.rt.show_level(0.5, "", "", 0);
        // Moves the clock well past the slide-in, so sizes and places are the settled ones.
        p.now = 500;
        p.layout(c.pane, 500);
        const face::Toast& t = p.rt.impl->toasts[0];
        EXPECT_EQ(t.w, c.toast) << c.pane;
        EXPECT_EQ(t.x, (c.pane - c.toast) / 2);
        int level_w = 0;
        // Toasts also draw filled boxes, so the notice's background is picked out by its height
        // and corner radius. If none matches, level_w stays 0 and the check fails.
        for (const auto* d : p.of_kind(2))
            if (d->h == 52 && d->radius == 14) level_w = d->w;
        EXPECT_EQ(level_w, c.level) << c.pane;
    }
}

TEST(Toasts, AFifthDismissesTheFirstAndTheSameTextExtends) {
    Pane p;
    p.layout();
    // Four is the most that may be shown at once; the next one has to push out the oldest.
    for (const char* text : {"one", "two", "three", "four"}) p.rt.notify(text, "info", 0);
    EXPECT_EQ(p.shown(), 4);
    // The face clock is still 0 here: the dismissal must not read as shown.
    p.rt.notify("five", "info", 0);
    ASSERT_EQ(p.rt.impl->toasts.size(), 5u);
    EXPECT_EQ(p.shown(), 4);
    // Zero in this field means not dismissed, so a dismissal while the clock reads 0 has to store
    // some other value.
    EXPECT_NE(p.rt.impl->toasts[0].dismissed, 0);
    // The 180 ms exit is over by now, so the first toast is erased and "two" moves to index 0.
    p.now = 200;
    p.layout();
    ASSERT_EQ(p.rt.impl->toasts.size(), 4u);
    EXPECT_EQ(p.rt.impl->toasts[0].text, "two");
    // Again while shown: a new kind and expiry, no second toast, no new start.
    p.now = 1000;
    p.layout();
    p.rt.notify("two", "bad", 0);
    ASSERT_EQ(p.rt.impl->toasts.size(), 4u);
    EXPECT_EQ(p.rt.impl->toasts[0].kind, "bad");
    EXPECT_EQ(p.rt.impl->toasts[0].start, 0);
    // The new kind's full time counts from the repeat, not from the old start: 1000 + 10000.
    EXPECT_EQ(p.rt.impl->toasts[0].expiry, 11000);
    // Empty texts are ignored; a runtime without state ignores everything.
    p.rt.notify("", "bad", 0);
    EXPECT_EQ(p.rt.impl->toasts.size(), 4u);
}

TEST(Toasts, SlideInAndStackByHeight) {
    Pane p;
    p.layout();
    std::string long_text;
    // Two hundred characters cannot fit on one line of a 400-wide pane, so this toast wraps and
    // grows beyond the single-line height of 40.
    for (int i = 0; i < 40; ++i) long_text += "word ";
    p.rt.notify(long_text, "warn", 0);
    p.rt.notify("short", "ok", 0);
    p.layout();  // clock 0: both still above their place
    // The resting place is 12 from the top and a toast starts 24 above it, so its first y is
    // negative.
    EXPECT_EQ(p.rt.impl->toasts[0].y, 12 - 24);
    EXPECT_TRUE(p.rt.impl->animating);
    p.now = 90;
    p.layout();
    // After 90 ms it has covered 12 of the 24 pixels.
    EXPECT_EQ(p.rt.impl->toasts[0].y, 12 - 12);
    p.now = 400;
    p.layout();
    // Once both toasts rest, the layout must stop asking for frames, although both are still on
    // screen.
    EXPECT_FALSE(p.rt.impl->animating);
    // Taken after the last layout, because a layout can erase toasts and leave such references
    // dangling.
    const face::Toast &a = p.rt.impl->toasts[0], &b = p.rt.impl->toasts[1];
    EXPECT_EQ(a.y, 12);
    EXPECT_GT(a.h, 40);
    // The second toast is placed from the first one's real height plus a gap of 8, so a wrapped
    // toast never covers the next.
    EXPECT_EQ(b.y, a.y + a.h + 8);
    EXPECT_EQ(b.h, 40);
    // The first toast's shadow, background, bar and outline grew with it.
    const auto& it = p.items();
    // Finds the first toast's background by its y and width. The checks below then rely on the
    // drawing order around it: shadow just before, then bar and outline just after.
    std::size_t bg = 0;
    while (bg < it.size() && !(it[bg].kind == 2 && it[bg].y == a.y && it[bg].w == a.w)) ++bg;
    ASSERT_LT(bg + 2, it.size());
    EXPECT_EQ(it[bg - 1].kind, 8);
    EXPECT_EQ(it[bg - 1].h, a.h + 20);
    EXPECT_EQ(it[bg].h, a.h);
    EXPECT_EQ(it[bg + 1].h, a.h - 16);
    EXPECT_EQ(it[bg + 2].kind, 3);
    EXPECT_EQ(it[bg + 2].h, a.h);
    // The top byte of a colour is its alpha, so the outline is drawn at 0x99 of 0xff, or 60%.
    EXPECT_EQ(it[bg + 2].colour >> 24, 0x99u);
}

TEST(Toasts, SayStatementsShowOne) {
    Pane p;
    face::FaceSpec spec;
    face::Handler h;
    h.event = "greet";
    auto st = std::make_shared<face::Stmt>();
    // Stmt keeps its kind as a plain byte, hence the cast from the enum.
    st->kind = static_cast<std::uint8_t>(face::StmtKind::say);
    // The inner quotes make this a text literal in the face's own expression language; without
    // them it would be read as names.
    st->expr = face::parse_expr("'hi there'").expr;
    h.body.push_back(st);
    spec.handlers.push_back(std::move(h));
    p.rt.load(std::move(spec));
    // Looks the handler up by its event name and runs its body, which ends in the same toast list
    // that notify() fills.
    p.rt.dispatch_action("greet");
    ASSERT_EQ(p.rt.impl->toasts.size(), 1u);
    EXPECT_EQ(p.rt.impl->toasts[0].text, "hi there");
    EXPECT_EQ(p.rt.impl->toasts[0].kind, "info");
}

// ------------------------------------------------------------ level notice

TEST(LevelNotice, FillOfTheBar) {
    // Without a label the bar is the notice's width less 112: 200 in a
    // 336-wide pane, 100 in a 236-wide one.
    struct Case {
        // Taken as a share from 0 to 1: 7.0 is drawn as full, while -1 and NaN are drawn as empty.
        double level;
        // The fill is rounded to whole pixels first and then widened to at least 8. So 0.004 of
        // 100 is 0.4, rounds to 0 and draws nothing, but 0.004 of 200 is 0.8, rounds to 1 and is
        // drawn 8 wide.
        int pane, bar, fill;  // fill 0: none
    } cases[] = {{0.004, 236, 100, 0}, {0.004, 336, 200, 8}, {0.05, 336, 200, 10}, {0.02, 336, 200, 8},
                 {1.0, 336, 200, 200}, {7.0, 336, 200, 200}, {-1, 336, 200, 0}, {NAN, 336, 200, 0}};
    for (const Case& c : cases) {
        Pane p;
        p.rt.show_level(c.level, "volume", "", 0);
        p.now = 300;
        p.layout(c.pane, 400);
        std::vector<const face::DrawItem*> bars;
        // Height 8 with radius 4 sets the bar apart from the notice's background. The track comes
        // first and the fill, if there is one, second.
        for (const auto* d : p.of_kind(2))
            if (d->h == 8 && d->radius == 4) bars.push_back(d);
        ASSERT_GE(bars.size(), 1u);
        EXPECT_EQ(bars[0]->w, c.bar) << c.level;
        EXPECT_EQ(bars.size() == 2 ? bars[1]->w : 0, c.fill) << c.level;
        // NaN is tested first because std::clamp compares with < and would hand it straight back.
        const double shown = std::isnan(c.level) ? 0 : std::clamp(c.level, 0.0, 1.0);
        // The text is rounded on its own, apart from the bar: 0.004 reads "0%" even in the wide
        // pane, where a fill is visible.
        const std::string pct = std::to_string(std::lround(shown * 100)) + "%";
        EXPECT_NE(p.text(pct), nullptr) << pct;
    }
}

TEST(LevelNotice, LabelIconLifetimeAndRestart) {
    Pane p;
    p.layout();
    p.rt.show_level(0.5, "", "Volume", 1);
    // An empty icon name is replaced by "play".
    EXPECT_EQ(p.rt.impl->level_shown.icon, "play");
    p.now = 100;
    p.layout(400, 400);
    ASSERT_NE(p.text("Volume"), nullptr);
    // The notice starts at (400 - 360) / 2 = 20 and its label 50 further in, at 70.
    EXPECT_EQ(p.text("Volume")->x, (400 - 360) / 2 + 50);
    // Set again while shown: same start, later end.
    p.rt.show_level(0.7, "mic", "Volume", 2);
    EXPECT_EQ(p.rt.impl->level_shown.start, 0);
    // The two seconds run from the second call at 100. The start stays 0, so the notice does not
    // slide in again.
    EXPECT_EQ(p.rt.impl->level_shown.end, 2100);
    p.now = 2100;
    p.layout(400, 400);
    EXPECT_NE(p.rt.impl->level_shown.dismissed, 0);
    // This is 2100 plus the same 180 ms exit that toasts have; only then is the notice really
    // gone.
    p.now = 2280;
    p.layout(400, 400);
    EXPECT_FALSE(p.rt.impl->level_shown.shown);
    EXPECT_EQ(p.text("70%"), nullptr);
    // Shown again after it went: it slides in anew, and its default lasts 1.5 s.
    p.rt.show_level(0.2, "mic", "", 0);
    EXPECT_EQ(p.rt.impl->level_shown.start, 2280);
    EXPECT_EQ(p.rt.impl->level_shown.end, 2280 + 1500);
}

// ------------------------------------------------------------- status kinds

TEST(StatusKinds, TileCountsUpOnTheClock) {
    Pane p;
    // Each call loads a fresh tile of the same label. The runtime, not the widget, must remember
    // the number last shown.
    auto tile = [&](const std::string& v) { p.roots({widget("tile", {{"value", v}, {"label", "Jobs"}})}); };
    tile("100");
    p.now = 1000;
    p.layout();
    // A tile's first number appears at once; there is nothing earlier to count from.
    EXPECT_NE(p.text("100"), nullptr);
    tile("200");
    p.layout();
    // The count starts with the layout that first sees the new value, so at that moment the old
    // number is still drawn.
    EXPECT_NE(p.text("100"), nullptr);
    EXPECT_TRUE(p.rt.impl->animating);
    // Halfway through the 450 ms count. The curve is fast at first, so seven eighths of the way is
    // already done.
    p.now = 1225;
    p.layout();
    EXPECT_NE(p.text("188"), nullptr);  // 100 + 100 * (1 - 0.5^3) = 187.5
    p.now = 1450;
    p.layout();
    EXPECT_NE(p.text("200"), nullptr);
    EXPECT_FALSE(p.rt.impl->animating);
    // The label "Jobs" is drawn in capitals.
    EXPECT_NE(p.text("JOBS"), nullptr);
    // Texts that are not plain whole numbers, or too long, show as they are.
    for (const char* v : {"1,200", "12.5", "1234567890123456"}) {
        tile(v);
        p.now += 10;
        p.layout();
        EXPECT_NE(p.text(v), nullptr) << v;
        // Only 10 ms have passed, far less than a count takes, so a still face proves that the
        // text was swapped without counting.
        EXPECT_FALSE(p.rt.impl->animating) << v;
    }
}

TEST(StatusKinds, BadgesAndStatus) {
    const face::Palette& pal = face::current_palette();
    // Must be the font the pill itself uses, or the expected widths below would not match.
    const face::FontKey f = face::ui_font(12, true, false);
    struct Case {
        const char* kind;
        Opts opts;
        std::vector<std::string> words;
        const char* text;
        int width;  // -1: 20 + text width (+12 with a dot)
        std::uint32_t colour;
        bool dot;
    } cases[] = {
            {"badge", {{"text", "new"}, {"width", "0"}}, {"grow"}, "new", 300, pal.accent, false},
            {"badge", {{"text", "new"}}, {}, "new", -1, pal.accent, false},
            {"badge", {{"text", "new"}}, {"dot"}, "new", -1, pal.accent, true},
            {"status", {}, {"warn"}, "WARN", -1, pal.warn, true},
            {"status", {}, {"err"}, "ERR", -1, pal.bad, true},
            {"status", {{"color", "ok"}}, {}, "ACTIVE", -1, pal.ok, true},
    };
    for (const Case& c : cases) {
        Pane p;
        p.roots({widget(c.kind, c.opts, c.words)});
        p.layout(332, 400);  // root width 300
        ASSERT_NE(p.text(c.text), nullptr) << c.text;
        // Padding takes 20 and a dot 12 more. A growing badge fills the root's 300 instead, even
        // with its width option at "0".
        const int want = c.width >= 0 ? c.width : 20 + face::text_width(c.text, f) + (c.dot ? 12 : 0);
        // The vector from of_kind() is gone after this line, but the item lives in the draw list
        // until the next layout.
        const face::DrawItem& pill = *p.of_kind(2)[0];
        EXPECT_EQ(pill.w, want) << c.text;
        // The pill is a faint tint of its colour, so the colour and the alpha are checked apart.
        EXPECT_EQ(pill.colour & 0xffffffu, c.colour & 0xffffffu) << c.text;
        EXPECT_EQ(pill.colour >> 24, 0x26u);  // the dark palette's fill
        const bool has_dot = p.of_kind(2).size() == 2 && p.of_kind(2)[1]->w == 6;
        EXPECT_EQ(has_dot, c.dot) << c.text;
        // A dot alone is static; only the "pulse" word, tried after the loop, keeps the face
        // asking for frames.
        EXPECT_FALSE(p.rt.impl->animating);
        ASSERT_FALSE(p.rt.hit_boxes.empty());
        EXPECT_EQ(p.rt.hit_boxes.back().w, want);
        EXPECT_TRUE(p.rt.hit_boxes.back().whole);
    }
    Pane p;
    p.roots({widget("status", {}, {"warn", "pulse"})});
    p.layout();
    EXPECT_TRUE(p.rt.impl->animating);
}

TEST(StatusKinds, RingsAndSignals) {
    const face::Palette& pal = face::current_palette();
    struct RingCase {
        Opts opts;
        // The filled part in hundredths of a percent, so 50 on the default scale of 0 to 100 gives
        // 5000. Too large a value stops at 10000. An empty range (min equal to max) gives 0
        // instead of a division by zero, and so does a value that is no finite number.
        int aux;
    } rings[] = {{{{"value", "50"}}, 5000}, {{{"value", "50"}, {"min", "100"}, {"max", "100"}}, 0},
                 {{{"value", "150"}}, 10000}, {{{"value", "x"}}, 0}, {{{"value", "nan"}}, 0}};
    for (const RingCase& c : rings) {
        Pane p;
        p.roots({widget("ring", c.opts)});
        p.layout();
        auto r = p.of_kind(11);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]->extra, c.aux);
        EXPECT_EQ(r[0]->w, 160);
    }
    // Among these cases none is lit at -80, one at -70, two at -60 and all four at -40. The colour
    // of the lit bars changes with the strength too.
    struct SignalCase {
        const char* value;
        int lit;
        std::uint32_t colour;
    } signals[] = {{"-60", 2, pal.accent}, {"-40", 4, pal.ok}, {"-80", 0, pal.bad}, {"-70", 1, pal.warn}};
    for (const SignalCase& c : signals) {
        Pane p;
        p.roots({widget("signal", {{"value", c.value}})});
        p.layout();
        auto bars = p.of_kind(2);
        ASSERT_EQ(bars.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bars[i]->colour, i < c.lit ? c.colour : pal.edge) << c.value << " bar " << i;
            // Integer division gives heights of 4, 9, 13 and 18.
            EXPECT_EQ(bars[i]->h, 18 * (i + 1) / 4);
        }
    }
}

TEST(StatusKinds, ProgressBarsAndGauges) {
    // Fills are cut to whole pixels of a 300-wide track: 0.3333333 gives 99.99999, so 99, and
    // 1234.5 of 5000 gives 74.07, so 74. A fill above zero is at least 4 wide. "12 kg" counts as
    // 12 but is shown as written.
    struct Case {
        const char* kind;
        Opts opts;
        std::string label;
        const char* shown;  // the header's value text, or "" for none
        int fill;           // width of the fill, 0 for none
    } cases[] = {
            {"progress", {{"value", "0.5"}, {"max", "1"}}, "", "50%", 150},
            {"progress", {{"value", "0.3333333"}, {"max", "1"}}, "", "33%", 99},
            {"progress", {{"value", "0.2"}}, "", "0%", 4},  // 0.6 pixels drawn 4 wide
            {"bar", {{"value", "50"}}, "", "", 150},
            // Grouped as the face's shared number format has it (trailing
            // zeros of the cents dropped).
            {"bar", {{"value", "1234.5"}, {"max", "5000"}}, "Sum", "1,234.5", 74},
            {"bar", {{"value", "12 kg"}}, "Load", "12 kg", 36},
            {"progress", {{"value", "nan"}}, "", "0%", 0},
    };
    for (const Case& c : cases) {
        Pane p;
        p.roots({widget(c.kind, c.opts, {}, c.label)});
        p.layout(332, 400);
        const auto rects = p.of_kind(2);
        ASSERT_GE(rects.size(), 1u);
        const face::DrawItem& track = *rects[0];
        EXPECT_EQ(track.w, 300);
        if (*c.shown) {
            const face::DrawItem* t = p.text(c.shown);
            // The lambda runs only when the check fails, and then lists every text drawn, which
            // shows how the number was really formatted.
            ASSERT_NE(t, nullptr) << c.shown << " " << [&] {
                std::string all;
                for (const auto* d : p.of_kind(4)) all += "[" + d->text + "]";
                return all;
            }();
            // The value is right-aligned: its start plus its measured width must meet the track's
            // right edge.
            EXPECT_EQ(t->x + face::text_width(c.shown, face::ui_font(12, true, false)), 16 + 300);
            EXPECT_GT(track.y, 16);
        } else {
            EXPECT_EQ(track.y, 16);  // no header
        }
        EXPECT_EQ(rects.size() == 2 ? rects[1]->w : 0, c.fill) << c.kind << " " << c.shown;
    }
    Pane p;
    p.roots({widget("gauge", {{"value", "30"}}, {}, "CPU")});
    p.layout(332, 400);
    // A gauge joins label and value into one text with two spaces between, and 30 percent of 300
    // fills 90.
    EXPECT_NE(p.text("CPU  30"), nullptr);
    EXPECT_EQ(p.of_kind(3).size(), 0u);  // no outline on a gauge
    ASSERT_EQ(p.of_kind(2).size(), 2u);
    EXPECT_EQ(p.of_kind(2)[1]->w, 90);
}

TEST(StatusKinds, SparklinesChartsAndScrubbers) {
    {
        Pane p;
        // The blank entry is skipped and not read as 0, which leaves the three points 3, 5 and 7.
        p.roots({widget("sparkline", {{"data", "3, 5, ,7"}, {"height", "36"}})});
        p.layout(332, 400);
        // Points at x 24, 166, 308 (pw 284, three points), bottom to top.
        const auto squares = p.of_kind(0);
        ASSERT_FALSE(squares.empty());
        EXPECT_EQ(squares.front()->x, 24);
        // The plot box is 36 - 12 = 24 high and starts 6 below the widget's top. The smallest
        // value lies on its floor and the largest on its ceiling.
        EXPECT_EQ(squares.front()->y, 16 + 6 + 24);
        EXPECT_EQ(squares.back()->x, 308);
        EXPECT_EQ(squares.back()->y, 16 + 6);
        for (const auto* s : squares) EXPECT_EQ(s->w, 2);
    }
    {
        Pane p;
        // Equal values have no spread, so the range must be replaced before anything is divided by
        // it.
        p.roots({widget("chart", {{"data", "4,4,4"}, {"height", "60"}})});
        p.layout(332, 400);
        // A range of 1 and every value at the bottom of the plot box.
        std::size_t line = 0;
        for (const auto* s : p.of_kind(0)) {
            // A chart has other squares than its line; the line's are 3 wide, against 2 in a
            // sparkline.
            if (s->w != 3) continue;
            ++line;
            EXPECT_EQ(s->y, 16 + 10 + 40);
        }
        // Without this the loop above would pass even if no line were drawn.
        EXPECT_GT(line, 0u);
        EXPECT_NE(p.text("4"), nullptr);
    }
    {
        // A steep line is the same pixels as its trail of squares, and a
        // very tall chart stays a handful of items.
        Pane p;
        // Pure red can be told from everything else on the pane by an exact compare.
        p.roots({widget("sparkline", {{"data", "0,10,2,9,0"}, {"height", "400"}, {"color", "#ff0000"}})});
        p.layout(132, 500);
        std::vector<std::uint32_t> px(132 * 500, 0);
        face::rasterize(p.rt, px, 132, 500, 0, 0, 1.0);
        std::vector<char> want(132 * 500, 0);
        const int x0 = 16 + 8, top = 16 + 6, pw = 100 - 16, ph = 400 - 12;
        const int vals[] = {0, 10, 2, 9, 0};
        // Cuts to whole pixels as the widget must: 2 of 10 over 388 is 77.6, so 77, and y is 22 +
        // 388 - 77 = 333.
        auto yat = [&](int v) { return top + ph - static_cast<int>(v / 10.0 * ph); };
        for (int i = 1; i < 5; ++i) {
            const int ax = x0 + pw * (i - 1) / 4, ay = yat(vals[i - 1]), bx = x0 + pw * i / 4, by = yat(vals[i]);
            // One step per pixel along the longer side. Neighbouring points are 21 pixels apart in
            // x, so d is never 0 in the divisions below.
            const int dx = bx - ax, dy = by - ay, d = std::max(std::abs(dx), std::abs(dy));
            for (int k = 0; k <= d; ++k)
                for (int yy = 0; yy < 2; ++yy)
                    for (int xx = 0; xx < 2; ++xx) want[(ay + k * dy / d + yy) * 132 + ax + k * dx / d + xx] = 1;
        }
        int wrong = 0;
        // Counts a mismatch in either direction, both a missing line pixel and a red one outside
        // the trail.
        for (int i = 0; i < 132 * 500; ++i) wrong += ((px[i] & 0xffffffu) == 0xff0000u) != (want[i] != 0);
        EXPECT_EQ(wrong, 0);
        // The first segment alone is 388 pixels high, so one item per step would break this limit
        // at once; steep runs must be merged.
        EXPECT_LT(p.of_kind(0).size(), 200u);
        Pane tall;
        // The number of items may not grow with the height, or this chart would fill the draw list
        // with millions.
        tall.roots({widget("chart", {{"data", "0,1,0,1"}, {"height", "10000000"}})});
        tall.layout(332, 400);
        EXPECT_LT(tall.items().size(), 2000u);
    }
    {
        // Values that are not finite stay inside the plot box.
        Pane p;
        p.roots({widget("chart", {{"data", "1, nan, inf, -inf, 3"}, {"height", "60"}})});
        p.layout(332, 400);
        for (const auto* s : p.of_kind(0)) {
            EXPECT_GE(s->y, 16 + 10);
            EXPECT_LE(s->y, 16 + 10 + 40);
        }
    }
    {
        Pane p;
        p.roots({widget("scrubber", {{"value", "3"}, {"range", "10:00-11:00"}}, {}, "Run")});
        p.layout(332, 400);
        EXPECT_NE(p.text("Run (10:00-11:00) [Checkpoint #3]"), nullptr);
        ASSERT_FALSE(p.rt.hit_boxes.empty());
        EXPECT_EQ(p.rt.hit_boxes.back().h, 44);
        // Knob at 3% of 300 pixels, but never past 6 pixels in.
        const auto knobs = p.of_kind(2);
        // The knob is drawn last. Its x is the 9-pixel mark less 6, so that it sits centred on the
        // value.
        EXPECT_EQ(knobs.back()->x, 16 + 9 - 6);
    }
    {
        Pane p;
        // The widget has no value option; its id makes it read the field of that name, and 75
        // percent of 300 is 225.
        p.rt.impl->fields["pos"] = "75";
        p.roots({widget("timeline", {{"id", "pos"}})});
        p.layout(332, 400);
        EXPECT_EQ(p.of_kind(2)[1]->w, 225);
    }
}

// An icon widget reaches the screen by name: the face rasteriser finds the
// icon's number and its drawing without any set-up by the caller.
TEST(StatusKinds, IconsPaintByName) {
    for (const char* name : {"check", "power", "sql", "no-such-icon"}) {
        Pane p;
        p.roots({widget("icon", {{"name", name}, {"size", "24"}, {"color", "#ff0000"}}, {"chip"})});
        p.layout(100, 100);
        std::vector<std::uint32_t> px(100 * 100, 0);
        face::rasterize(p.rt, px, 100, 100, 0, 0, 1.0);
        int red = 0;
        // Only pure red counts, so blended edge pixels are left out. The low threshold below lets
        // an icon's drawing change without breaking the test.
        for (std::uint32_t v : px) red += (v & 0xffffffu) == 0xff0000u;
        // An unknown name must paint nothing in the icon's colour, and must not fall back to some
        // other icon.
        if (std::string(name) == "no-such-icon") EXPECT_EQ(red, 0);
        else EXPECT_GT(red, 5) << name;
    }
}

}  // namespace
