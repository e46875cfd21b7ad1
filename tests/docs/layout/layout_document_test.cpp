// The document record: title, page background and theme, the item limit,
// deep trees, generated boxes, paint order, image sources, and layouts on
// several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "docs/layout/engine.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Element names of the whole tree in document order, with their child counts.
std::string shape(const web::Node& n) {
    // The child counts keep nesting and siblings apart: a div holding an i reads div(1)i(0), a div
    // followed by an i reads div(0)i(0).
    std::string out = n.name + "(" + std::to_string(n.children.size()) + ")";
    for (const auto& c : n.children) out += shape(*c);
    return out;
}

TEST(LayoutDocument, TitleCollapsesOnlyTheFourSpaceBytes) {
    // The leading spaces and the final newline vanish, and the space, tab, space run between the
    // words becomes one space.
    Laid l = lay_out("<title>  Hello \t World\n</title>");
    EXPECT_EQ(l.doc->title, "Hello World");
    l = lay_out("<title>a\fb</title>");
    EXPECT_EQ(l.doc->title, "a\fb");
    // The same document is laid out again, so the old title is cleared first; otherwise it could
    // hide a missing fallback.
    l.doc->title.clear();
    l.doc->fallback_title = "fallback";
    l.doc->root = web::parse_markup("<title> </title>");
    web::lay_out_document(*l.doc, l.author, fixed_font(), 400, 0);
    EXPECT_EQ(l.doc->title, "fallback");
}

TEST(LayoutDocument, PageBackgroundAndTheme) {
    // No author rules: the dark theme's own background stands.
    Laid l = lay_out("<html><body><p>x</p></body></html>");
    EXPECT_EQ(l.doc->background, 0xFF121212u);
    // Author rules that set no background give a white page and dark text.
    l = lay_out("<html><body><p>x</p></body></html>", "p { margin: 0 }");
    EXPECT_EQ(l.doc->background, 0xFFFFFFFFu);
    EXPECT_EQ(l.text("x")->color, 0xFF1A1A1Au);
    // A body background of 240 grey is light.
    l = lay_out("<html><body style='background:rgb(240,240,240)'><p>x</p></body></html>");
    // Colours read 0xAARRGGBB, so 240 in each channel is F0 below an opaque FF.
    EXPECT_EQ(l.doc->background, 0xFFF0F0F0u);
    EXPECT_EQ(l.text("x")->color, 0xFF1A1A1Au);
    // A dark author background keeps the light default text.
    l = lay_out("<html><body><p>x</p></body></html>", "body { background: #000 }");
    EXPECT_EQ(l.doc->background, 0xFF000000u);
    EXPECT_EQ(l.text("x")->color, 0xFFD8D8D8u);
}

TEST(LayoutDocument, ItemsPastTheLimitAreCountedAsDropped) {
    std::string body;
    // Each element paints one background and no text, so one element too many means exactly one
    // item too many.
    for (size_t i = 0; i < web::kMaxDisplayItems + 1; ++i) body += "<i></i>";
    const Laid l = lay_out(page(body), "i { display: block; height: 1px; background: #f00 }");
    EXPECT_EQ(l.doc->items.size(), web::kMaxDisplayItems);
    EXPECT_EQ(l.doc->dropped, 1u);
    // The height counts the kept items (and the flow, which places all).
    EXPECT_EQ(l.doc->height, static_cast<int32_t>(web::kMaxDisplayItems + 1));
}

TEST(LayoutDocument, TenThousandNestedElementsReturn) {
    std::string deep;
    // The elements are left unclosed on purpose, so each one nests in the one before. Work that
    // recursed through all 10000 levels could exhaust the stack.
    for (int i = 0; i < 10000; ++i) deep += "<div>";
    deep += "x";
    const Laid blocks = lay_out(page(deep));
    // The lower bound shows that layout still goes down close to the limit and does not give up on
    // the whole tree.
    EXPECT_GT(blocks.doc->boxes.size(), 90u);
    std::string spans;
    for (int i = 0; i < 10000; ++i) spans += "<span>";
    spans += "y";
    const Laid inl = lay_out(page(spans));
    EXPECT_EQ(inl.text("y"), nullptr);  // below the nesting limit
}

TEST(LayoutDocument, ContentBelowTheNestingLimitIsCountedAsDropped) {
    struct Row {
        const char* what;
        const char* open;
        const char* close;
        int levels;
        // Counts pieces of content left out, not levels: 120 levels around a single word give 1.
        uint64_t dropped;
    } rows[] = {
        {"blocks above the limit", "<div>", "</div>", 90, 0},
        {"blocks below it", "<div>", "</div>", 120, 1},
        {"spans above the limit", "<span>", "</span>", 90, 0},
        {"spans below it", "<span>", "</span>", 120, 1},
        {"flex rows", "<div style='display:flex'>", "</div>", 120, 1},
        {"flex columns", "<div style='display:flex;flex-direction:column'>", "</div>", 120, 1},
        {"grids", "<div style='display:grid'>", "</div>", 120, 1},
        {"tables", "<div style='display:table'>", "</div>", 120, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string body;
        for (int i = 0; i < r.levels; ++i) body += r.open;
        body += "deep";
        // The closing tags are needed here: without them the paragraph that follows would sit
        // inside the deepest level and be left out with it.
        for (int i = 0; i < r.levels; ++i) body += r.close;
        body += "<p>after</p>";
        const Laid l = lay_out(page(body));
        EXPECT_EQ(l.doc->dropped, r.dropped);
        // The word must be present exactly when nothing was dropped, so the count and the painted
        // result cannot disagree.
        EXPECT_EQ(l.text("deep") != nullptr, r.dropped == 0);
        // Reaching the limit in one branch must not cost the content that follows that branch.
        EXPECT_NE(l.text("after"), nullptr);
    }
    // The 97th block's content is the first left out; white space and
    // unrendered elements there show nothing and are not counted.
    std::string body;
    for (int i = 0; i < 97; ++i) body += "<div>";
    // With 97 open blocks the space and the script stand at the first level left out. Adding a z
    // there gives one piece of visible text, and the count goes from 0 to 1.
    EXPECT_EQ(lay_out(page(body + " <script>x</script>")).doc->dropped, 0u);
    EXPECT_EQ(lay_out(page(body + " <script>x</script>z")).doc->dropped, 1u);
}

TEST(LayoutDocument, GeneratedBoxesLayOutAndLeaveTheTree) {
    const std::string markup = page("<p>para</p><p class=a>z</p><img><div><span>s</span></div>");
    const std::string css =
        "p::before { content: 'x'; display: block } .a::after { content: ''; display: block; height: 10px;"
        " background: red } img::before, head::before { content: 'no'; display: block }";
    // A second parse of the same markup serves as the reference, because layout works on the
    // document's own tree and must leave it as it found it.
    auto before = web::parse_markup(markup);
    const Laid l = lay_out(markup, css);
    EXPECT_EQ(shape(*l.doc->root), shape(*before));
    const web::DisplayItem* x = l.text("x");
    ASSERT_NE(x, nullptr);
    // Generated text has to name the element it came from, here the first p, since the generated
    // box itself is no longer in the tree.
    ASSERT_NE(x->node, nullptr);
    EXPECT_EQ(x->node->name, "p");
    EXPECT_LT(x->y, l.text("para")->y);  // its own line above
    // Neither img nor head may get generated content, although the rules ask for it.
    EXPECT_EQ(l.text("no"), nullptr);
    for (const auto& b : l.doc->boxes) EXPECT_EQ(b.node->pseudo, 0);
    // The ::after box without content still paints its 10 px block.
    bool red = false;
    for (const auto& it : l.doc->items) red = red || (it.color == 0xFFFF0000u && it.height == 10);
    EXPECT_TRUE(red);
    EXPECT_EQ(l.doc->retired.size(), 3u);  // two ::before, one ::after
}

TEST(LayoutDocument, StackingContextsPaintByTheirZPaths) {
    // Paths (5), (5, -1) and (5, 2) paint (5, -1), (5), (5, 2).
    const Laid l = lay_out(page("<div style='position:relative;z-index:5;background:#000005;height:5px'>"
                                "<div style='position:relative;z-index:2;background:#000002;height:1px'></div>"
                                "<div style='position:relative;z-index:-1;background:#0000ff;height:1px'></div>"
                                "</div><div style='background:#000001;height:1px'></div>"));
    std::vector<uint32_t> colours;
    // Items are stored in paint order, so the list of colours is the order itself. Masking off the
    // alpha byte leaves the figures written in the markup. The plain div comes last there but
    // paints first, as it has no positive z-index.
    for (const auto& it : l.doc->items) colours.push_back(it.color & 0xFFFFFF);
    EXPECT_EQ(colours, (std::vector<uint32_t>{0x000001, 0x0000ff, 0x000005, 0x000002}));
}

TEST(LayoutDocument, ImageSourcesFollowSrcsetSizesAndPicture) {
    // The img pointer leads into the parsed tree, so doc has to stay alive until the choice is
    // made. Only the page width is set on the engine; the rest keeps its defaults.
    auto pick = [](const std::string& markup, int width = 800) {
        auto doc = web::parse_markup(markup);
        web::Engine e;
        e.page_width = width;
        const web::Node* img = web::find_element(*doc, "img");
        return e.choose_image_source(*img);
    };
    EXPECT_EQ(pick("<img src=z.png srcset='a.png 1x, b.png 2x'>"), "a.png");
    // Both densities are below 1, so the highest one on offer is taken.
    EXPECT_EQ(pick("<img src=z.png srcset='a.png 0.5x, b.png 0.8x'>"), "b.png");
    // 50vw of 800 is a 400 px slot: the 400w image fills it at 1x, while the 1200w one would be
    // 3x.
    EXPECT_EQ(pick("<img src=z.png srcset='s.png 400w, l.png 1200w' sizes='50vw'>"), "s.png");
    // A srcset of nothing but commas and spaces holds no candidate, so src is used.
    EXPECT_EQ(pick("<img src=z.png srcset=' , ,, '>"), "z.png");
    // The commas end the first candidate without a descriptor, which counts as 1x.
    EXPECT_EQ(pick("<img src=z.png srcset='c.png,, d.png 2x'>"), "c.png");
    EXPECT_EQ(pick("<picture><source type=image/webp srcset=w.webp><source srcset=p.png><img src=z.png></picture>"),
              "p.png");
    // The source's condition fails at 800, so the choice falls to the img, whose own srcset goes
    // before its src.
    EXPECT_EQ(pick("<picture><source media='(max-width: 600px)' srcset=m.png><img src=z.png srcset=o.png></picture>"),
              "o.png");
    web::Engine e;
    e.page_width = 800;
    EXPECT_FLOAT_EQ(web::sizes_slot_width(e, "(max-width: 600px) 100vw, 300px"), 300);
    // 800 lies between both bounds, so the slot is 10 % of 800.
    EXPECT_FLOAT_EQ(web::sizes_slot_width(e, "(min-width: 600px) and (max-width: 900px) 10vw, 300px"), 80);
    // An em counts as 16 px here: 800 - 32 = 768.
    EXPECT_FLOAT_EQ(web::sizes_length(e, "calc(100vw - 2em)"), 768);
    // A percentage is no valid slot width, nor is the negative length below; both give the full
    // page width.
    EXPECT_FLOAT_EQ(web::sizes_length(e, "50%"), 800);
    EXPECT_FLOAT_EQ(web::sizes_length(e, "-5px"), 800);
}

// Everything a layout answers, as one comparable text.
std::string fingerprint(const web::LaidOutDocument& d) {
    // Two layouts count as equal when these fields match. A new field takes part in the thread
    // comparison only once it is written out here.
    std::string s = std::to_string(d.width) + "x" + std::to_string(d.height) + ":";
    for (const auto& it : d.items)
        s += std::to_string(it.kind) + "," + std::to_string(it.x) + "," + std::to_string(it.y) + "," +
             std::to_string(it.width) + "," + std::to_string(it.height) + "," + it.text + ";";
    for (const auto& b : d.boxes) s += b.node->name + std::to_string(b.x) + "," + std::to_string(b.y) + ";";
    return s;
}

TEST(LayoutDocument, FourThreadsAtOnceAnswerAsOneThreadDoes) {
    const std::string docs[4] = {
        page("<p>one two three</p><div style='float:left;width:30%'>f</div>"),
        page("<ul><li>a</li><li class=b>b</li></ul>"),
        page("<div style='position:relative'><span style='position:absolute;right:0'>abs</span></div>"),
        page("<p class=b>generated</p><details><summary>s</summary>x</details>"),
    };
    const std::string css = ".b::before { content: 'G'; display: block } p { margin: 3px }";
    std::string alone[4];
    // These single-threaded answers are made before a thread starts and are only read afterwards.
    for (int i = 0; i < 4; ++i) alone[i] = fingerprint(*lay_out(docs[i], css, 500).doc);
    std::string together[4];
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i)
        pool.emplace_back([&, i] {
            for (int r = 0; r < 20; ++r) {
                const std::string f = fingerprint(*lay_out(docs[i], css, 500).doc);
                // The first round is stored whatever it says, later ones only when they differ. A
                // matching round therefore cannot cover up an earlier mismatch, and the slot ends
                // equal only if all 20 rounds agreed.
                if (r == 0 || f != alone[i]) together[i] = f;
            }
        });
    // Joining comes before the comparison, so no slot is read while a thread may still write it.
    for (auto& t : pool) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(together[i], alone[i]) << i;
}

}  // namespace
