// Tables: sort states, the row order against a python3 reference, column
// texts, and the table widget's layout, zones and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "oracle.h"
#include "ui/face/kinds_table.h"
#include "ui/face/rasterize.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;

// ------------------------------------------------------------ sort states

TEST(TableSortState, ParsesKeyAndDirection) {
    // The key is the text before the first bar, and the direction is descending when the whole
    // remainder is exactly "desc". So "a|b|desc" stays ascending, because its remainder is
    // "b|desc", and "DESC", "desc2" and "desc|x" do not count either. An empty key can still be
    // descending, as "|desc" shows.
    struct Row {
        const char* state;
        const char* key;
        bool descending;
    } rows[] = {
        {"", "", false},          {"name", "name", false},     {"name|desc", "name", true},
        {"name|DESC", "name", false}, {"name|desc2", "name", false}, {"name|", "name", false},
        {"a|b|desc", "a", false},  {"|desc", "", true},          {"size|desc|x", "size", false},
    };
    for (const Row& r : rows) {
        face::SortState s = face::parse_sort_state(r.state);
        EXPECT_EQ(s.key, r.key) << r.state;
        EXPECT_EQ(s.descending, r.descending) << r.state;
    }
}

// Each result is fed back in as the next state, the way repeated clicks on one header would, so
// the test sees the cycle and not just single transitions.
TEST(TableSortState, HeaderClicksCycleAscendingDescendingAscending) {
    std::string state;
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        state = face::next_sort_state(state, "size");
        seen.push_back(state);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"size", "size|desc", "size", "size|desc"}));
    EXPECT_EQ(face::next_sort_state("size|desc", "name"), "name");  // another header starts ascending
    EXPECT_EQ(face::next_sort_state("size", "name"), "name");
    // parse_sort_state reads this state as ascending by size, yet a click gives plain "size" again
    // and does not move on to "size|desc".
    EXPECT_EQ(face::next_sort_state("size|DESC", "size"), "size");
}

// ------------------------------------------------------------ columns

TEST(TableColumns, ColumnTextPieces) {
    // The vectors run parallel, one entry per surviving column. Commas, bars and line breaks
    // separate columns, and a piece without a key, such as ":x", gives no column. An empty label,
    // as in "state::badge", falls back to the key. Options match by exact text, so "wide", "w="
    // and "Badge" change nothing, while "w=80" and "120px" both set a width and "num", "number"
    // and "right" all align right.
    struct Row {
        const char* text;
        std::vector<std::string> keys, labels;
        std::vector<int> numeric, badge, width;
    } rows[] = {
        {"name, size:Size:num, state::badge", {"name", "size", "state"}, {"name", "Size", "state"}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
        {"a|b,c", {"a", "b", "c"}, {"a", "b", "c"}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {" , :x,  \t ,\r\n|", {}, {}, {}, {}, {}},
        {"k:K:w=80:right, j:J:120px:number, m:M:wide:w=:Badge", {"k", "j", "m"}, {"K", "J", "M"}, {1, 1, 0}, {0, 0, 0}, {80, 120, 0}},
        {"", {}, {}, {}, {}, {}},
        {"  key  :  Label  : badge ", {"key"}, {"Label"}, {0}, {1}, {0}},
    };
    // The column structs are taken apart into one vector per property, so a failure names the
    // property that differs and prints the columns text it came from.
    for (const Row& r : rows) {
        auto cols = face::read_columns(r.text);
        std::vector<std::string> keys, labels;
        std::vector<int> numeric, badge, width;
        for (const auto& c : cols) {
            keys.push_back(c.key);
            labels.push_back(c.title);
            numeric.push_back(c.right);
            badge.push_back(c.badge);
            width.push_back(c.width);
        }
        EXPECT_EQ(keys, r.keys) << r.text;
        EXPECT_EQ(labels, r.labels) << r.text;
        EXPECT_EQ(numeric, r.numeric) << r.text;
        EXPECT_EQ(badge, r.badge) << r.text;
        EXPECT_EQ(width, r.width) << r.text;
    }
}

// ------------------------------------------------------------ row order

face::SortKey number_key(double x) { return {1, 1, x, face::number_text(x)}; }
// A key holds a present flag, an is-a-number flag, the number and a text. Number keys fill the
// text as well, because a number and a text are compared by their texts.
face::SortKey text_key(std::string t) { return {1, 0, 0, std::move(t)}; }
// A value-initialised key has its present flag at zero, which stands for a row that lacks the
// sorted field.
face::SortKey missing() { return {}; }

// The expected order lists original row indexes in display sequence: 10, 9, 100 ascending gives 1,
// 0, 2. Descending is not the ascending result reversed, since ties keep their original sequence
// and missing rows stay last in both directions.
TEST(TableOrder, NumbersTextsAndMissingRows) {
    struct Row {
        std::vector<face::SortKey> keys;
        bool descending;
        std::vector<std::size_t> order;
    } rows[] = {
        {{number_key(10), number_key(9), number_key(100)}, false, {1, 0, 2}},
        {{number_key(10), number_key(9), number_key(100)}, true, {2, 0, 1}},
        {{text_key("b"), text_key("A"), text_key("a")}, false, {1, 2, 0}},  // A and a tie, keep order
        {{text_key("b"), text_key("A"), text_key("a")}, true, {0, 1, 2}},
        {{text_key("apple"), number_key(5)}, false, {1, 0}},  // "5" < "apple"
        {{missing(), number_key(2), missing(), number_key(1)}, false, {3, 1, 0, 2}},
        {{missing(), number_key(2), missing(), number_key(1)}, true, {1, 3, 0, 2}},
        {{}, false, {}},
        {{text_key("x")}, true, {0}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(face::table_order(rows[i].keys, rows[i].descending), rows[i].order) << "case " << i;
}

// When numbers meet texts that read as numbers the comparisons form cycles
// (9 < 10, 10 < "5", "5" < 9), and NaN is neither above nor below
// anything: the order is still each row exactly once.
TEST(TableOrder, InconsistentComparisonsStillGiveEveryRowOnce) {
    // The fixed seed gives the same sets on each run of a build, so the set number printed by a
    // failure is enough to find the case again.
    std::mt19937 rng(7);
    for (int set = 0; set < 300; ++set) {
        std::vector<face::SortKey> keys(rng() % 60);
        for (auto& k : keys) {
            switch (rng() % 5) {
                case 0: k = missing(); break;
                // The cast comes before the subtraction because the generator yields unsigned
                // values. The range is then -50 to 149, where an unsigned subtraction would wrap
                // to huge numbers.
                case 1: k = number_key(static_cast<double>(rng() % 200) - 50); break;
                case 2: k = number_key(NAN); break;
                // Half of these texts are bare digits such as "5" and half carry an "x". The bare
                // ones, mixed with the number keys, are what makes the comparisons run in circles.
                default: k = text_key(std::to_string(rng() % 200) + (rng() % 2 ? "x" : "")); break;
            }
        }
        // Odd sets are sorted descending and even ones ascending.
        auto order = face::table_order(keys, set % 2 == 1);
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << "set " << set;
    }
}

// ------------------------------------------------------------ a table on a runtime

using Opts = std::vector<std::pair<std::string, std::string>>;

// Holds a runtime and a single table widget and calls layout_table directly, without the pane
// pass. The usual sequence is to construct, set the rows, call layout, then read items, zones and
// boxes. State kept in the runtime, such as sort fields, zones and notes, carries over from one
// layout call to the next.
struct Table {
    face::Runtime rt;
    face::Widget w;
    std::int32_t height = 0;

    // The positional word is an expression. The default "rows" reads the runtime value that rows()
    // sets, so a test that passes other words has to supply its rows in another way.
    explicit Table(Opts opts, std::vector<std::string> words = {"rows"}) {
        w.kind = "table";
        w.opts = std::move(opts);
        w.words = std::move(words);
    }
    void rows(Value list) { rt.set_value("rows", std::move(list)); }
    void layout(std::int32_t width = 600) {
        // Layout appends to both lists, so they are emptied first and a repeated call shows just
        // its own output. The table zones are deliberately not cleared here, because emptying them
        // is the table's own job and is tested below.
        rt.impl->draw_list.clear();
        rt.hit_boxes.clear();
        face::Layout lay(rt);
        // The table's origin is x 20, y 30. Expected coordinates below are built from these two
        // numbers, while zones are measured from the table's own corner.
        height = face::layout_table(lay, w, 20, 30, width);
    }
    std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    // Items of kind 4 are the texts, returned in drawing order: headers first, then the cells row
    // by row. The pointers lead into the draw list, so they must not be used after another layout
    // call.
    std::vector<const face::DrawItem*> texts() {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items()) {
            if (d.kind == 4) out.push_back(&d);
        }
        return out;
    }
    std::vector<std::string> text_strings() {
        std::vector<std::string> out;
        for (const auto* d : texts()) out.push_back(d->text);
        return out;
    }
    // Counts the boxes flagged as covering a whole widget, leaving out other hit boxes.
    std::size_t whole_boxes() {
        return static_cast<std::size_t>(
            std::count_if(rt.hit_boxes.begin(), rt.hit_boxes.end(), [](const face::HitBox& b) { return b.whole != 0; }));
    }
};

// Fields are set in the sequence given, which matters where a table takes its columns from the
// first record.
Value record(std::initializer_list<std::pair<const char*, Value>> fields) {
    Value r = Value::make_record();
    for (const auto& [k, v] : fields) r.set_field(k, v);
    return r;
}
Value num(double x) { return Value::make_number(x); }
Value txt(const char* s) { return Value::make_text(s); }
Value list_of(std::vector<Value> items) {
    Value l = Value::make_list();
    for (auto& v : items) l.push(std::move(v));
    return l;
}

// Expected heights come from the measured font instead of fixed pixel counts, so they follow the
// font that is actually loaded.
std::int32_t lh(double px, bool bold = false, bool mono = false) {
    return face::line_height(face::ui_font(px, bold, mono));
}

// The displayed order of a sortable table equals a python3 transcription of
// the comparator (rows without the field last, numbers by value, lowered
// bytes otherwise, stable) on random row sets in both directions. Texts
// start below or above every digit and "-" so that the comparisons form a
// strict weak order, where any two stable sorts agree.
TEST(TableOrderOracle, DisplayedOrderMatchesPythonReference) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    // Reads one JSON case per line and prints the row indexes in order. The text is always the
    // last element of a key, so a[-1] serves both ["n", value, text] and ["t", text]. Lowering
    // happens on the encoded bytes and therefore touches ASCII letters only. Descending swaps the
    // comparison instead of reversing the list, which keeps ties in sequence and missing rows
    // last.
    static const char* const kPython = R"PY(
import sys, json, functools
for line in sys.stdin:
    case = json.loads(line)
    desc = case["desc"]
    keys = case["keys"]
    def less(a, b):
        if a is None: return False
        if b is None: return True
        if a[0] == "n" and b[0] == "n":
            return a[1] > b[1] if desc else a[1] < b[1]
        x = a[-1].encode("utf-8").lower()
        y = b[-1].encode("utf-8").lower()
        return x > y if desc else x < y
    def cmp(i, j):
        return -1 if less(keys[i], keys[j]) else (1 if less(keys[j], keys[i]) else 0)
    order = sorted(range(len(keys)), key=functools.cmp_to_key(cmp))
    print(" ".join(map(str, order)))
)PY";
    std::mt19937 rng(20261227);
    // Pairs such as "a" and "A" are ties after lowering and exercise stability. The two accented
    // letters differ in case too, but their bytes are not ASCII, so they remain distinct.
    const char* const kTexts[] = {"a", "A", "b", "B", "ab", "aB", "Ab", "", " z", "\xC3\xA9", "\xC3\x89", "_x", "zz", "Z"};
    // The value 2 appears twice, so equal numbers turn up under different picks as well as through
    // repeated ones.
    const double kNumbers[] = {-3, 0, 1.5, 2, 9, 10, 100, -0.25, 1e6, 2};
    // Both vectors have one entry per row. A pick indexes kNumbers for kind 1 and kTexts for kind
    // 2; for kind 0 it is drawn but has no meaning.
    struct Set {
        std::vector<int> kind;  // 0 missing, 1 number, 2 text
        std::vector<std::size_t> pick;
    };
    std::vector<Set> sets(1000);
    std::string input;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        Set& set = sets[s];
        const std::size_t n = rng() % 25;
        std::string keys = "[";
        for (std::size_t i = 0; i < n; ++i) {
            const int kind = static_cast<int>(rng() % 3);
            const std::size_t pick = kind == 1 ? rng() % std::size(kNumbers) : rng() % std::size(kTexts);
            set.kind.push_back(kind);
            set.pick.push_back(pick);
            if (i) keys += ",";
            // A key is written as null, as ["n", value, text] or as ["t", text]. The number's text
            // is the one face::number_text gives, so the reference never depends on how Python
            // prints a number.
            if (kind == 0) keys += "null";
            if (kind == 1)
                keys += "[\"n\"," + face::number_text(kNumbers[pick]) + "," + face::json_text(face::number_text(kNumbers[pick])) + "]";
            if (kind == 2) keys += "[\"t\"," + face::json_text(kTexts[pick]) + "]";
        }
        keys += "]";
        // Each set goes in twice, ascending first. The reading loop below walks the states "k" and
        // "k|desc" in the same sequence, and the two must stay in step because output lines are
        // matched by position alone.
        for (const char* desc : {"false", "true"}) input += std::string("{\"desc\":") + desc + ",\"keys\":" + keys + "}\n";
    }
    const std::string script = velth_test::temp_path("table-order") + ".py";
    {
        // The surrounding block ends the stream's life, so the script is flushed and closed before
        // python3 opens it.
        std::ofstream f(script);
        f << kPython;
    }
    auto out = velth_test::run_oracle("python3 '" + script + "'", input);
    // The script is removed before the assertion, so a failed run does not leave it behind.
    std::remove(script.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);

    // The one column shows each row's original index, so the cell texts read from top to bottom
    // are the order itself. The sorted field "k" is not a column, which also shows that sorting
    // does not need the field to be displayed.
    Table t(Opts{{"id", "t"}, {"sort", "true"}, {"columns", "i"}});
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Set& set = sets[s];
        std::vector<Value> rows;
        for (std::size_t i = 0; i < set.kind.size(); ++i) {
            Value r = record({{"i", num(static_cast<double>(i))}});
            // A row of kind 0 gets no "k" at all, which makes it a missing key for the table.
            if (set.kind[i] == 1) r.set_field("k", num(kNumbers[set.pick[i]]));
            if (set.kind[i] == 2) r.set_field("k", txt(kTexts[set.pick[i]]));
            rows.push_back(std::move(r));
        }
        t.rows(list_of(rows));
        for (const char* state : {"k", "k|desc"}) {
            std::string expected;
            ASSERT_TRUE(static_cast<bool>(std::getline(lines, expected)));
            // The sort state lives in the runtime's fields under the table's id followed by
            // "@sort".
            t.rt.impl->fields["t@sort"] = state;
            t.layout();
            // For an empty set this stays empty and equals the blank line python3 prints.
            // Otherwise it joins the indexes with single spaces, as the script does.
            std::string shown;
            const auto texts = t.text_strings();
            // The header, then one cell per row, then "nothing here yet"
            // for an empty set.
            for (std::size_t i = 1; i < texts.size() && !set.kind.empty(); ++i) shown += (i > 1 ? " " : "") + texts[i];
            ASSERT_EQ(shown, expected) << "set " << s << " sorted " << state;
        }
    }
}

TEST(TableLayout, HeaderZonesFollowClicksAndSortTheRows) {
    Table t(Opts{{"id", "files"}, {"sort", "true"}, {"columns", "name:Name, size:Size:num"}});
    t.rows(list_of({record({{"name", txt("b")}, {"size", num(10)}}), record({{"name", txt("a")}, {"size", num(9)}}),
                    record({{"name", txt("c")}, {"size", num(100)}})}));
    t.layout();
    // The first half of the pair holds the header zones and the second the row zones. The
    // reference is read before the next layout call.
    const auto& zones = t.rt.impl->table_zones["files"];
    ASSERT_EQ(zones.first.size(), 2u);
    EXPECT_EQ(zones.first[0].text, "name");
    EXPECT_EQ(zones.first[1].text, "size");
    // Zones count from the table's left edge, so the first starts at 0 although the table is drawn
    // at x 20.
    EXPECT_EQ(zones.first[0].x0, 0);
    EXPECT_EQ(zones.first[0].x1, zones.first[1].x0);
    EXPECT_LT(600 - zones.first[1].x1, 2);  // the spare width is split in whole pixels
    EXPECT_EQ(zones.first[1].y1, lh(11, true) + 12);
    // The table registers one box for its whole area. Which header was hit is found from the
    // zones, not from a box per header.
    EXPECT_EQ(t.whole_boxes(), 1u);

    // What a click on the size header does, three times over.
    struct Step {
        // The rows have sizes 10, 9 and 100 for b, a and c. By value that gives a, b, c; compared
        // as texts, "9" would come last. The header bytes after the space are the UTF-8 up arrow
        // for ascending and down arrow for descending.
        const char* header;
        std::vector<std::string> names;
    } steps[] = {
        {"SIZE \xE2\x86\x91", {"a", "b", "c"}},
        {"SIZE \xE2\x86\x93", {"c", "b", "a"}},
        {"SIZE \xE2\x86\x91", {"a", "b", "c"}},
    };
    const face::Palette& pal = face::current_palette();
    for (const Step& step : steps) {
        std::string& state = t.rt.impl->fields["files@sort"];
        // The state starts out empty, so the first step gives "size". The key is taken from the
        // recorded zone, and the zones are looked up again each time because every layout rebuilds
        // them.
        state = face::next_sort_state(state, t.rt.impl->table_zones["files"].first[1].text);
        t.layout();
        auto texts = t.texts();
        // Two headers and three rows of two cells make eight texts, which puts the name cells at
        // 2, 4 and 6.
        ASSERT_EQ(texts.size(), 8u);
        EXPECT_EQ(texts[0]->text, "NAME");
        EXPECT_EQ(texts[0]->colour, pal.dim);
        EXPECT_EQ(texts[1]->text, step.header);
        EXPECT_EQ(texts[1]->colour, pal.accent);
        EXPECT_EQ((std::vector<std::string>{texts[2]->text, texts[4]->text, texts[6]->text}), step.names);
    }
}

TEST(TableLayout, EmptyStatesLimitsAndFooter) {
    // A header is a bold 11 px line plus 12 px, and a row is a 15 px line plus 14 px.
    const std::int32_t hh = lh(11, true) + 12, rh = lh(15) + 14;
    {  // No columns and no rows: only the empty text.
        Table t(Opts{{"id", "t"}, {"sort", "true"}});
        t.rows(list_of({}));
        t.layout();
        EXPECT_EQ(t.text_strings(), std::vector<std::string>{"nothing here yet"});
        EXPECT_EQ(t.items().size(), 1u);
        // The empty text takes its line plus 2 and 12 px of padding. Half of that padding lies
        // above it, hence y 36 for a table that starts at 30.
        EXPECT_EQ(t.height, lh(14) + 2 + 12);
        EXPECT_EQ(t.whole_boxes(), 0u);
        EXPECT_EQ(t.texts()[0]->x, 30);
        EXPECT_EQ(t.texts()[0]->y, 36);
    }
    {  // Columns without rows: header, rule, then the empty text.
        Table t(Opts{{"columns", "a:Alpha"}, {"empty", "no files"}});
        // A value that is not a list counts as having no rows, and the "empty" option replaces the
        // default wording.
        t.rows(txt("not a list"));
        t.layout();
        EXPECT_EQ(t.text_strings(), (std::vector<std::string>{"ALPHA", "no files"}));
        EXPECT_EQ(t.texts()[1]->y, 30 + hh + 6);
        EXPECT_EQ(t.height, hh + lh(14) + 2 + 12);
        EXPECT_EQ(t.items()[1].kind, 0);  // the rule under the header
        EXPECT_EQ((std::vector<int>{t.items()[1].x, t.items()[1].y, t.items()[1].w, t.items()[1].h}),
                  (std::vector<int>{20, 30 + hh - 1, 600, 1}));
    }
    {  // 25 rows shown ten at a time.
        Table t(Opts{{"columns", "i"}, {"rows", "10"}});
        std::vector<Value> rows;
        for (int i = 0; i < 25; ++i) rows.push_back(record({{"i", num(i)}}));
        t.rows(list_of(rows));
        t.layout();
        auto texts = t.text_strings();
        // One header, ten cells and the footer. The last visible cell is at index 10 and reads
        // "9", since the numbering starts at 0.
        ASSERT_EQ(texts.size(), 12u);
        EXPECT_EQ(texts[10], "9");
        EXPECT_EQ(texts.back(), "+ 15 more");
        EXPECT_EQ(t.height, hh + 10 * rh + lh(12) + 2 + 6);
        // Every second row is striped, so ten visible rows give five stripes; the colour test
        // keeps the header rule, also of kind 0, out of the count.
        int zebra = 0;
        for (const auto& d : t.items()) zebra += d.kind == 0 && d.colour == face::current_palette().zebra;
        EXPECT_EQ(zebra, 5);
    }
    {  // "sort" without an id: not sortable, no zones, no box, no arrow.
        Table t(Opts{{"sort", "true"}, {"columns", "i"}, {"key", "i"}});
        t.rows(list_of({record({{"i", num(2)}}), record({{"i", num(1)}})}));
        // This is the name the sort state would have under an empty id. The table must not read
        // it, so the header stays "I" without an arrow.
        t.rt.impl->fields["@sort"] = "i|desc";
        t.layout();
        EXPECT_EQ(t.text_strings(), (std::vector<std::string>{"I", "2", "1"}));
        EXPECT_TRUE(t.rt.impl->table_zones.empty());
        EXPECT_EQ(t.whole_boxes(), 0u);
    }
}

TEST(TableLayout, RowZonesAndTheSelectBox) {
    Table t(Opts{{"id", "people"}, {"key", "who"}, {"columns", "who, age:Age:num"}});
    t.rows(list_of({record({{"who", txt("ann")}, {"age", num(31)}}), record({{"age", num(5)}}),
                    record({{"who", num(7)}, {"age", num(40)}})}));
    // Puts in a leftover header zone, as if the table had been sortable before. Layout has to drop
    // it, or a click could still reach a header that no longer sorts.
    t.rt.impl->table_zones["people"].first.push_back({"stale", 0, 0, 1, 1});
    t.layout(400);
    const std::int32_t hh = lh(11, true) + 12, rh = lh(15) + 14;
    const auto& z = t.rt.impl->table_zones["people"];
    EXPECT_TRUE(z.first.empty());  // not sortable: emptied, none recorded
    ASSERT_EQ(z.second.size(), 2u);  // the row without "who" gets none
    EXPECT_EQ(z.second[0].text, "ann");
    EXPECT_EQ((std::vector<int>{z.second[0].x0, z.second[0].y0, z.second[0].x1, z.second[0].y1}),
              (std::vector<int>{0, hh, 400, hh + rh}));
    // Zone texts are strings, so the numeric key 7 is recorded as "7".
    EXPECT_EQ(z.second[1].text, "7");
    // The row without a key still takes up its height, so the third row's zone starts two rows
    // below the header even though it is only the second zone.
    EXPECT_EQ(z.second[1].y0, hh + 2 * rh);
    ASSERT_EQ(t.whole_boxes(), 1u);
    // The assertion above guarantees a match, so dereferencing the search result is valid here.
    const face::HitBox& box = *std::find_if(t.rt.hit_boxes.begin(), t.rt.hit_boxes.end(),
                                            [](const face::HitBox& b) { return b.whole != 0; });
    EXPECT_EQ(box.widget, &t.w);
    // The box uses pane coordinates and starts at 20, 30, unlike the zones. It spans the header
    // and all three rows, including the one that has no zone.
    EXPECT_EQ((std::vector<int>{box.x, box.y, box.w, box.h}), (std::vector<int>{20, 30, 400, hh + 3 * rh}));

    // Numeric cells end 10 px before the column's right edge, in ink; the
    // first column is ink, other left columns the fixed secondary ink.
    auto texts = t.texts();
    // Texts 0 and 1 are the headers and 2 is "ann", so 3 is the age of the first row.
    const face::DrawItem* age = texts[3];
    EXPECT_EQ(age->text, "31");
    EXPECT_EQ(age->x + age->w, 20 + 400 - 10);
    EXPECT_EQ(age->y, 30 + hh + 6);
    EXPECT_EQ(age->colour, face::current_palette().ink);
    const face::DrawItem* age_head = texts[1];
    EXPECT_EQ(age_head->x + age_head->w, 20 + 400 - 10);
    EXPECT_EQ(age_head->y, 35);
}

TEST(TableLayout, ColumnWidthsShrinkAndGrow) {
    const face::FontKey body = face::ui_font(15, false, false);
    const std::string wide(40, 'm'), mid(12, 'm');
    // A column's natural width is its widest text plus 20 px, here set by the long cell texts and
    // not by the one-letter headers.
    const std::int32_t nw = face::text_width(wide, body) + 20, nm = face::text_width(mid, body) + 20;
    // Returns the column widths, taken as x1 - x0 of each header zone. Zones exist only for a
    // sortable table with an id, which is why the base options carry both.
    auto lefts = [](Table& t) {
        std::vector<int> xs;
        for (const auto& z : t.rt.impl->table_zones["t"].first) xs.push_back(z.x1 - z.x0);
        return xs;
    };
    Opts base = {{"id", "t"}, {"sort", "1"}};
    struct Row {
        const char* columns;
        std::int32_t width;
        std::vector<int> widths;
    } rows[] = {
        // Two free columns and a fixed one, too wide: what each has above 48
        // goes in proportion, the fixed column keeps its width.
        {"a, b, c:C:w=100", 300, {}},
        // Room to spare: the free columns share it, the fixed one stays.
        {"a, b, c:C:w=100", 2000, {}},
        // Everything fixed and too wide: nothing can give, nothing changes.
        {"a:A:w=200, b:B:w=300", 100, {200, 300}},
    };
    {
        // Each free column can give what it has above 48, and the loss is the smaller of that
        // total and the excess. With natural widths 500 and 150 in 300 px the excess is 450 and
        // the total 554, so they lose 367 and 82 and end at 133 and 68. Division truncates, so the
        // sum of 301 may pass the target by a pixel.
        const std::int64_t sum = nw + nm + 100, over = std::min<std::int64_t>(nw - 48 + nm - 48, sum - 300);
        const std::int64_t G = nw - 48 + nm - 48;
        rows[0].widths = {static_cast<int>(nw - over * (nw - 48) / G), static_cast<int>(nm - over * (nm - 48) / G), 100};
        // With the same 500 and 150, the spare 1250 px is halved and each free column grows by
        // 625.
        const std::int32_t extra = (2000 - nw - nm - 100) / 2;
        rows[1].widths = {nw + extra, nm + extra, 100};
    }
    for (const Row& r : rows) {
        Opts opts = base;
        opts.push_back({"columns", r.columns});
        Table t(opts);
        t.rows(list_of({record({{"a", txt(wide.c_str())}, {"b", txt(mid.c_str())}, {"c", txt("x")}})}));
        t.layout(r.width);
        EXPECT_EQ(lefts(t), r.widths) << r.columns << " in " << r.width;
    }
    // A column is never narrower than 48 from its own contents.
    Table narrow(Opts{{"id", "t"}, {"sort", "1"}, {"columns", "a"}});
    // The long text sits in a field that is not a column and must not widen anything. The minimum
    // of 48 holds even though the table is just 30 px wide.
    narrow.rows(list_of({record({{"a", txt("i")}, {"z", txt("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz")}})}));
    narrow.layout(30);
    EXPECT_EQ(lefts(narrow), std::vector<int>{48});
}

TEST(TableLayout, DerivedColumnsTimesBadgesAndTheEmptyColumnReport) {
    // The last "down" piece wins over the first, giving warn. "sideways" matches no piece and
    // falls back to the accent colour.
    Table t(Opts{{"columns", "name, state::badge, when, _ago, ghost:Ghost"}, {"badges", "down=bad,up=ok,down=warn, up =bad"}});
    // 3723000 ms is 1 hour, 2 minutes and 3 seconds, which the column "when" shows as 01:02:03
    // although the record has no field of that name.
    t.rows(list_of({record({{"name", txt("a")}, {"state", txt("down")}, {"_t", num(3723000)}}),
                    record({{"name", txt("b")}, {"state", txt("sideways")}}),
                    record({{"name", txt("c")}, {"state", txt("up")}})}));
    t.layout(900);
    // The second layout checks that the report about an empty column is made once and not once per
    // frame; notes are not cleared in between.
    t.layout(900);
    const face::Palette& pal = face::current_palette();
    std::vector<std::uint32_t> outlines;
    for (const auto& d : t.items()) {
        if (d.kind == 3) outlines.push_back(d.colour);
    }
    // The last matching piece wins; "up " is not "up".
    EXPECT_EQ(outlines, (std::vector<std::uint32_t>{pal.warn, pal.accent, pal.ok}));
    auto texts = t.text_strings();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "01:02:03"), texts.end());
    const std::string report =
        "the column 'Ghost' is empty in all 3 row(s): these records carry no field 'ghost'. Read the fields the kind "
        "actually has.";
    EXPECT_EQ(std::count(t.rt.notes.begin(), t.rt.notes.end(), report), 1);
    for (const auto& m : t.rt.notes) EXPECT_EQ(m.find("'when'"), std::string::npos) << m;  // filled from _t

    // Without a columns text the first record's fields make the columns,
    // those starting with "_" left out.
    Table d(Opts{});
    // The first record alone decides the columns, in its field order. "c" from the second record
    // adds none, and that record shows two empty cells for "b" and "a".
    d.rows(list_of({record({{"b", num(1)}, {"_hidden", num(2)}, {"a", txt("x")}}), record({{"c", num(3)}})}));
    d.layout();
    EXPECT_EQ(d.text_strings(), (std::vector<std::string>{"B", "A", "1", "x", "", ""}));
}

TEST(TableLayout, BadgeGeometry) {
    Table t(Opts{{"columns", "s::badge:w=200"}});
    t.rows(list_of({record({{"s", txt("live")}}), record({{"s", txt("")}})}));
    t.layout();
    const std::int32_t hh = lh(11, true) + 12, rh = lh(15) + 14;
    const face::FontKey badge = face::ui_font(12, true, false);
    // The pill is 26 px wider than its text and 22 px high, centred vertically in the row.
    const std::int32_t bw = face::text_width("live", badge) + 26, top = 30 + hh + (rh - 22) / 2;
    std::vector<std::vector<int>> shapes;
    for (const auto& d : t.items()) {
        if (d.kind == 2 || d.kind == 3) shapes.push_back({d.kind, d.x, d.y, d.w, d.h, d.radius});
    }
    // Each entry is kind, x, y, width, height and radius: the fill, its outline and a 6 px dot.
    // The pill starts 6 px into the column at 26 and the dot 8 px further in; top + 8 centres the
    // dot, as (22 - 6) / 2 is 8. The record with an empty text adds no shapes.
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{2, 26, top, bw, 22, 11}, {3, 26, top, bw, 22, 11}, {2, 34, top + 8, 6, 6, 3}}));
    // Items 0 and 1 are the header text and its rule, so item 2 is the pill's fill. The top byte
    // of a colour is its alpha.
    EXPECT_EQ(t.items()[2].colour >> 24, 0x26u);
    const auto texts = t.texts();
    ASSERT_EQ(texts.size(), 3u);  // header, the badge text, the empty cell as text
    EXPECT_EQ(texts[1]->x, 46);
    EXPECT_EQ(texts[1]->y, top + (20 - face::line_height(badge)) / 2);
    EXPECT_EQ(texts[2]->text, "");
}

TEST(TableLayout, RowsExpressionAndPositionalText) {
    // The positional word does not parse, while the bound rows_expr supplies the rows. The table
    // must both draw those rows and report the bad word with its own kind as prefix.
    Table t(Opts{{"columns", "v"}}, {"bad (("});
    auto parsed = face::parse_expr("[{v: 1}, {v: 2}]");
    ASSERT_TRUE(parsed.error.empty());
    t.w.bound.push_back({"rows_expr", parsed.expr});
    t.layout();
    EXPECT_EQ(t.text_strings(), (std::vector<std::string>{"V", "1", "2"}));
    ASSERT_FALSE(t.rt.messages.empty());
    EXPECT_EQ(t.rt.messages[0].rfind("table: ", 0), 0u) << t.rt.messages[0];
}

// Through the pane pass: both kinds are found by the dispatcher, and an
// empty Markdown text still takes one line.
TEST(TableLayout, KindsAreInstalledForThePanePass) {
    face::Runtime rt;
    face::FaceSpec spec;
    auto table = std::make_shared<face::Widget>();
    table->kind = "table";
    table->opts = {{"columns", "a:Alpha"}};
    auto md = std::make_shared<face::Widget>();
    md->kind = "markdown";
    auto after = std::make_shared<face::Widget>();
    after->kind = "markdown";
    after->label = "**after**";
    spec.roots = {table, md, after};
    rt.load(std::move(spec));
    rt.layout(16, 800, 600);
    // This message is what a kind unknown to the dispatcher would leave, so its absence shows that
    // both kinds were found.
    for (const auto& m : rt.messages) EXPECT_EQ(m.find("no native rendering"), std::string::npos) << m;
    const face::DrawItem* alpha = nullptr;
    const face::DrawItem* bold = nullptr;
    // The pointers stay valid because nothing lays out again afterwards. Finding "after" without
    // its asterisks also shows that the Markdown was interpreted.
    for (const auto& d : rt.impl->draw_list) {
        if (d.kind == 4 && d.text == "ALPHA") alpha = &d;
        if (d.kind == 4 && d.text == "after") bold = &d;
    }
    ASSERT_TRUE(alpha && bold);
    // A table with a column but no rows is its header plus the block for the empty text.
    const std::int32_t table_h = lh(11, true) + 12 + lh(14) + 2 + 12;
    // From the top: the 16 px margin, the table, a 12 px gap, one line for the empty Markdown
    // widget, and another 12 px gap.
    EXPECT_EQ(bold->y, 16 + table_h + 12 + lh(15) + 2 + 12);
    EXPECT_EQ(bold->font, face::ui_font(15, true, false));
}

}  // namespace
