// The browser HTML of a photo: its picture from a canvas or a file, the
// view box of the zoomed part, outline and extra links, amber points, marks,
// labels, the hidden inputs and the texts of a missing picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "ui/canvas/canvas.h"
#include "ui/images/decoded_image.h"

#include "ui/web/widget_html_a_bed.h"
#include "oracle.h"

using namespace widget_html_a;

namespace {

// Adds a 400 by 300 canvas to the bed. The pixels stay in a member as well, so a test can encode
// the same picture to a file.
struct PhotoBed : HtmlBed {
    Value canvas;
    std::vector<uint32_t> pixels;
    // Three pixels stand out from the opaque fill: index 0 is half transparent, 401 is row 1,
    // column 1 and fully transparent, and 119999 is the last one. A wrong row length or a lost
    // alpha value would show in at least one of them.
    PhotoBed() {
        pixels.assign(400 * 300, 0xFF204060u);
        pixels[0] = 0x80FF0000u;
        pixels[401] = 0x00000000u;
        pixels[400 * 300 - 1] = 0xFF00FF7Fu;
        canvas = make_canvas_value(400, 300, pixels);
    }
    // A photo map written in the script's words; "@C" as its src is the canvas.
    std::string photo(const std::string& source) {
        Value w = b.eval(source);
        // Only the exact string "@C" is replaced. A file path, a number or an absent src stays as
        // the script gave it, so the same helper serves photos from files.
        if (const Value* src = w.map_obj()->find("src"); src && src->tag == ValueTag::String && src->as_string() == "@C")
            w.map_obj()->set("src", canvas);
        plant_hostile(w);
        return render_value(w);
    }
};

// Returns the text after the first occurrence of from, up to the next to. If from is missing, the
// result says so in angle brackets, so a comparison fails with a readable value. If to is missing,
// the length wraps to a huge number and substr returns the rest of the string.
std::string between(const std::string& html, const std::string& from, const std::string& to) {
    const size_t a = html.find(from);
    if (a == std::string::npos) return "<" + from + " missing>";
    const size_t b = html.find(to, a + from.size());
    return html.substr(a + from.size(), b - a - from.size());
}

TEST(WidgetHtmlPhoto, AWholePhotoInItsExactMarkup) {
    PhotoBed h;
    // f is defined in the bed's script state first, so the photo source evaluated next can refer
    // to it by name.
    h.b.eval("let f = fn() { 1 }");
    // The input mixes usable and unusable entries: a link to point 9 of four points, a link that
    // is no pair, an empty second label and a fourth point outside the quad of 3.
    const std::string html =
        h.photo("{\"widget\": \"photo\", \"id\": \"doc\", \"src\": \"@C\", \"points\": \"10,20;30.25,40;50,60;70,80\","
                " \"marks\": \"1|2|3|4|5 cm;9|9|9\", \"links\": \"0-2;1-9;x\", \"labels\": \"A,,C\", \"warn\": \"2\","
                " \"opts\": {\"quad\": 3, \"on_change\": f, \"live\": true, \"height\": 240, \"class\": \"big\","
                " \"style\": \"border:0\"}}");
    // The picture's address is read from the bed after the render, which stores it under "photo:"
    // and the id. If the key were missing, indexing would give an empty string, so the next check
    // must hold before uri goes into the expected markup.
    const std::string uri = h.b.p->picture_uris["photo:doc"].uri;
    ASSERT_EQ(uri.rfind("data:image/png;base64,", 0), 0u);
    // The photo is the root widget, so its path is empty and only the description, which includes
    // the photo's id, distinguishes it.
    const std::vector<std::string> ids = {known_id("", "the photo \"doc\"'s on_change")};
    // Coordinates are written with one decimal, so 30.25 appears as 30.2 in the lines and points,
    // while the hidden input keeps the text as given. The empty second label writes neither its
    // box nor its text. A line is amber when its first point is, so 2-0 is amber but 1-2 and the
    // link 0-2 are not.
    EXPECT_EQ(html,
              "<div class=\"w-photo big\" data-photo=\"doc\" data-pw=\"400\" data-ph=\"300\" data-pact=\"" + ids[0] +
                  "\" data-live=\"1\" style=\"border:0;\"><svg viewBox=\"0.0 0.0 400.0 300.0\" preserveAspectRatio="
                  "\"xMidYMid meet\" style=\"max-height:240px\"><image href=\"" +
                  uri +
                  "\" x=\"0\" y=\"0\" width=\"400\" height=\"300\" preserveAspectRatio=\"none\"/>"
                  // marks: only the one with four fields or more
                  "<g><line class=\"ph-ms\" x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/><line class=\"ph-mk\" x1=\"1\" y1=\"2\" "
                  "x2=\"3\" y2=\"4\"/></g>"
                  // outline 0-1, 1-2, 2-0 then the link 0-2; amber follows warn (point 2) once links are given
                  "<g><line class=\"ph-ls\" data-a=\"0\" data-b=\"1\" x1=\"10.0\" y1=\"20.0\" x2=\"30.2\" y2=\"40.0\"/>"
                  "<line class=\"ph-l\" data-a=\"0\" data-b=\"1\" x1=\"10.0\" y1=\"20.0\" x2=\"30.2\" y2=\"40.0\"/>"
                  "<line class=\"ph-ls\" data-a=\"1\" data-b=\"2\" x1=\"30.2\" y1=\"40.0\" x2=\"50.0\" y2=\"60.0\"/>"
                  "<line class=\"ph-l\" data-a=\"1\" data-b=\"2\" x1=\"30.2\" y1=\"40.0\" x2=\"50.0\" y2=\"60.0\"/>"
                  "<line class=\"ph-ls\" data-a=\"2\" data-b=\"0\" x1=\"50.0\" y1=\"60.0\" x2=\"10.0\" y2=\"20.0\"/>"
                  "<line class=\"ph-l amber\" data-a=\"2\" data-b=\"0\" x1=\"50.0\" y1=\"60.0\" x2=\"10.0\" y2=\"20.0\"/>"
                  "<line class=\"ph-ls\" data-a=\"0\" data-b=\"2\" x1=\"10.0\" y1=\"20.0\" x2=\"50.0\" y2=\"60.0\"/>"
                  "<line class=\"ph-l\" data-a=\"0\" data-b=\"2\" x1=\"10.0\" y1=\"20.0\" x2=\"50.0\" y2=\"60.0\"/></g>"
                  "<g><text class=\"ph-mt\" data-x=\"3\" data-y=\"4\">5 cm</text></g>"
                  "<g><g class=\"ph-h\" data-i=\"0\" data-x=\"10.0\" data-y=\"20.0\"><circle class=\"ph-o\"/><circle "
                  "class=\"ph-r\"/><circle class=\"ph-d\"/><rect class=\"ph-tb\"/><text class=\"ph-t\">A</text></g>"
                  "<g class=\"ph-h\" data-i=\"1\" data-x=\"30.2\" data-y=\"40.0\"><circle class=\"ph-o\"/><circle "
                  "class=\"ph-r\"/><circle class=\"ph-d\"/></g>"
                  "<g class=\"ph-h amber\" data-i=\"2\" data-x=\"50.0\" data-y=\"60.0\"><circle class=\"ph-o\"/><circle "
                  "class=\"ph-r\"/><circle class=\"ph-d\"/><rect class=\"ph-tb\"/><text class=\"ph-t\">C</text></g>"
                  "<g class=\"ph-h\" data-i=\"3\" data-x=\"70.0\" data-y=\"80.0\"><circle class=\"ph-o\"/><circle "
                  "class=\"ph-r\"/><circle class=\"ph-d\"/></g></g></svg>"
                  "<input type=\"hidden\" data-id=\"doc\" value=\"10,20;30.25,40;50,60;70,80\"><input type=\"hidden\" "
                  "data-id=\"doc@view\" value=\"\"><input type=\"hidden\" data-id=\"doc@zoom\" value=\"\"></div>");
    EXPECT_EQ(h.b.p->actions[ids[0]].origin, "the photo \"doc\"'s on_change");
}

// The box measures 400/zoom by 300/zoom, centred on the kept view and then pushed back inside the
// picture. Zoom 2 at "250,100" gives 200 by 150 starting at 250-100=150 and 100-75=25. At
// "400,300" the start would be 300,225 and is held to 200,150.
TEST(WidgetHtmlPhoto, ViewBoxFollowsZoomAndKeptView) {
    PhotoBed h;
    // The zoom is held to 1 through 8: "20" gives 400/8=50 by 37.5, and "0.5" shows the whole
    // picture. Text that is no number, and nan, count as 1. Without a readable view the centre of
    // the picture is used, and only the first pair of a view counts.
    struct ViewCase {
        const char* zoom_opt;
        const char* kept_zoom;  // nullptr: none posted
        const char* kept_view;
        const char* view_box;
    } cases[] = {
        {"", nullptr, nullptr, "0.0 0.0 400.0 300.0"},
        {"", "2", "0,0", "0.0 0.0 200.0 150.0"},
        {"", "2", "400,300", "200.0 150.0 200.0 150.0"},
        {"", "2", "250,100;0,0", "150.0 25.0 200.0 150.0"},
        {"", "20", nullptr, "175.0 131.2 50.0 37.5"},
        {"", "0.5", nullptr, "0.0 0.0 400.0 300.0"},
        {"", "much", nullptr, "0.0 0.0 400.0 300.0"},
        {"4", nullptr, nullptr, "150.0 112.5 100.0 75.0"},
        {"4", "", "x", "150.0 112.5 100.0 75.0"},  // an empty kept zoom leaves the option
        {"4", "2", nullptr, "100.0 75.0 200.0 150.0"},
        {"", "nan", "nan,nan", "0.0 0.0 400.0 300.0"},
        {"", "2", "inf,-inf", "200.0 0.0 200.0 150.0"},
    };
    for (const ViewCase& c : cases) {
        // The fields are cleared for each case; otherwise a zoom or view posted in one case would
        // still apply in the next one that posts none.
        h.b.p->web_fields.clear();
        // A photo's posted texts count without being in the kept set.
        if (c.kept_zoom) h.b.p->web_fields["p@zoom"] = c.kept_zoom;
        if (c.kept_view) h.b.p->web_fields["p@view"] = c.kept_view;
        // The zoom option is passed as text in every case, so an empty string stands for no zoom
        // given.
        const std::string html = h.photo(std::string("ui.photo(\"p\", \"@C\", {\"zoom\": \"") + c.zoom_opt + "\"})");
        EXPECT_EQ(between(html, "viewBox=\"", "\""), c.view_box) << c.kept_zoom << " " << c.zoom_opt;
        // The hidden zoom holds only a posted zoom, never the option.
        EXPECT_EQ(between(html, "data-id=\"p@zoom\" value=\"", "\""), c.kept_zoom ? c.kept_zoom : "");
        // The hidden inputs return the posted text unchanged, even where the box had to hold or
        // ignore it: "20" stays "20" and "nan,nan" stays "nan,nan".
        EXPECT_EQ(between(html, "data-id=\"p@view\" value=\"", "\""), c.kept_view ? c.kept_view : "");
    }
}

// Without links, the outline joins the first quad points into a ring and the points beyond it are
// amber. A quad of 9 with three points is held to 3, and -3 counts as 0, which leaves both points
// amber. Unreadable points are dropped before numbering, so "0,0;bad;1,0;;2" has just points 0 and
// 1.
TEST(WidgetHtmlPhoto, OutlinesLinksAndAmberPoints) {
    PhotoBed h;
    // A link keeps its direction: "2-1" is drawn from 2 to 1 and is amber because point 2 is. A
    // link to a point that does not exist is left out, and "3-" reads its missing end as 0.
    struct LinkCase {
        const char* entries;
        std::vector<std::string> pairs;  // "a-b" and "!" for an amber line, in order
        std::vector<int> amber_points;
    } cases[] = {
        {"\"points\": \"0,0;1,0;1,1;0,1\", \"opts\": {\"quad\": 4}", {"0-1", "1-2", "2-3", "3-0"}, {}},
        {"\"points\": \"0,0;1,0;1,1;0,1;5,5\", \"opts\": {\"quad\": 4}", {"0-1", "1-2", "2-3", "3-0"}, {4}},
        {"\"points\": \"0,0;1,0\", \"opts\": {\"quad\": 2}", {"0-1", "1-0"}, {}},
        {"\"points\": \"0,0;1,0;2,0\", \"opts\": {\"quad\": 9}", {"0-1", "1-2", "2-0"}, {}},
        {"\"points\": \"0,0;1,0\", \"opts\": {\"quad\": -3}", {}, {0, 1}},
        // With links and no warn text, the face reads the empty warn list as
        // the one number 0: point 0 is amber, in the browser as on screen.
        {"\"points\": \"0,0;1,0;2,0;3,0;4,0\", \"links\": \"0-9\"", {}, {0}},
        {"\"points\": \"0,0;1,0;2,0;3,0;4,0\", \"links\": \"1-2;junk;3-\"", {"1-2", "3-0"}, {0}},
        {"\"points\": \"0,0;1,0;2,0\", \"links\": \"2-1\", \"warn\": \"2, 0\"", {"!2-1"}, {0, 2}},
        {"\"points\": \"0,0;bad;1,0;;2\", \"opts\": {\"quad\": 2}", {"0-1", "1-0"}, {}},
    };
    for (const LinkCase& c : cases) {
        const std::string html = h.photo(std::string("{\"widget\": \"photo\", \"id\": \"p\", \"src\": \"@C\", ") +
                                         c.entries + "}");
        std::vector<std::string> pairs;
        // The search text is the shared start of both line classes, so it finds every ph-ls line
        // as well as every ph-l line. Searching again from at + 1 moves past the current match.
        for (size_t at = html.find("<line class=\"ph-l"); at != std::string::npos;
             at = html.find("<line class=\"ph-l", at + 1)) {
            // The lengths 19 and 24 are those of the literals beside them and must change with
            // them. The ph-ls twin is skipped here so that each connection is listed once.
            if (html.compare(at, 19, "<line class=\"ph-ls\"") == 0) continue;
            const bool amber = html.compare(at, 24, "<line class=\"ph-l amber\"") == 0;
            // Cutting the markup at this line makes between find this line's own data-a and
            // data-b, not those of the first line in the page.
            const std::string rest = html.substr(at);
            std::string pair = amber ? "!" : "";
            pair += between(rest, "data-a=\"", "\"");
            pair += '-';
            pair += between(rest, "data-b=\"", "\"");
            pairs.push_back(pair);
        }
        EXPECT_EQ(pairs, c.pairs) << c.entries;
        // Each connection must have exactly one ph-ls twin, which the loop above skipped.
        EXPECT_EQ(count_of(html, "<line class=\"ph-ls\""), c.pairs.size()) << c.entries;
        std::vector<int> amber;
        for (size_t at = html.find("<g class=\"ph-h amber\" data-i=\""); at != std::string::npos;
             at = html.find("<g class=\"ph-h amber\" data-i=\"", at + 1))
            amber.push_back(std::stoi(html.substr(at + 30)));
        EXPECT_EQ(amber, c.amber_points) << c.entries;
    }
}

TEST(WidgetHtmlPhoto, PicturesFromFilesAndMissingOnes) {
    PhotoBed h;
    // A PNG file goes out as its own bytes.
    const std::vector<uint8_t> png = encode_png(h.pixels.data(), 400, 300);
    const std::string path = scratch("photo.png");
    write_file(path, std::string(png.begin(), png.end()));
    // The src is a path here, so photo() leaves it alone and the renderer has to read the file.
    const std::string html = h.photo("ui.photo(\"p\", \"" + path + "\")");
    EXPECT_EQ(between(html, "data-pw=\"", "\""), "400");
    EXPECT_EQ(between(html, "<image href=\"data:image/png;base64,", "\""),
              ovex::crypto::base64_encode(std::span<const uint8_t>(png)));
    std::remove(path.c_str());
    // A missing file leaves a note in its place and the rest of the page.
    EXPECT_EQ(h.render("ui.column([ui.photo(\"p\", \"/no/such <file>.png\"), ui.text(\"after\")])"),
              "<div class=\"w-column\" style=\"gap:8px;padding:0px;\"><div class=\"w-text\" style=\"color:var(--bad)\">"
              "The picture /no/such &lt;file&gt;.png could not be read</div><div class=\"w-text\">after</div></div>");
    // Without a src the name in the note is empty, which is why the expected text has two spaces
    // in a row.
    EXPECT_EQ(h.render("{\"widget\": \"photo\", \"id\": \"p\"}"),
              "<div class=\"w-text\" style=\"color:var(--bad)\">The picture  could not be read</div>");
    // A src of the wrong type fails the whole render, unlike a file that cannot be read, which
    // only leaves a note.
    EXPECT_EQ(h.render("{\"widget\": \"photo\", \"id\": \"p\", \"src\": 5}"),
              "error: ui.photo() expects a canvas handle as first argument");
}

TEST(WidgetHtmlPhotoOracle, CanvasDataUrlDecodesToItsPixels) {
    PhotoBed h;
    const std::string html = h.photo("ui.photo(\"p\", \"@C\")");
    const std::string b64 = between(html, "<image href=\"data:image/png;base64,", "\"");
    // Python is looked for before the scratch file is written, since nothing else in this test
    // needs that file.
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    const std::string in = scratch("photo.b64");
    write_file(in, b64);
    // pixel indexes 0, 401 and the last, as ARGB
    const std::string got = run_python(fixture("widget_html_a_png.py") + " " + in + " 400x300 0 401 119999");
    std::remove(in.c_str());
    // The colours must come back exactly, including the red under half alpha: 80ff0000 has not
    // been multiplied by its alpha on the way through the PNG.
    EXPECT_EQ(got, "80ff0000 00000000 ff00ff7f");
    // The same pixels again are not encoded again.
    const std::string again = h.photo("ui.photo(\"p\", \"@C\")");
    EXPECT_EQ(again, html);
}

TEST(WidgetHtmlPhotoOracle, HostileTextsStayTextAndAttributesStayWhole) {
    PhotoBed h;
    // The photo's id is itself the hostile text, so the key of its posted view is that text with
    // "@view" added. The posted value tries to close the attribute and has to come back whole in
    // the hidden input.
    h.b.p->web_fields[std::string(kHostile) + "@view"] = "1,1\"><script>";
    // The first mark puts a quote, angle brackets and an ampersand where coordinates belong, so
    // those attributes are tested along with the label.
    const std::string html = h.photo(
        "{\"widget\": \"photo\", \"id\": \"@H\", \"src\": \"@C\", \"points\": \"1,1;2,2\", \"marks\": \"\\\"|<|>|&|@H;@H|@H|@H|@H|@L\","
        " \"labels\": \"@H,@L\", \"opts\": {\"on_change\": fn() { 1 }, \"class\": \"@H\", \"style\": \"@H\","
        " \"zoom\": \"@H\"}}");
    // Attribute names are listed in lower case, as an HTML parser reports them, though the markup
    // writes viewBox. data-live is absent because this photo does not set live. The hidden zoom's
    // data-id needs its own entry, being the id with "@zoom" added.
    const std::string report =
        python_check(html, "div svg image g line text circle rect input",
                     "class data-photo data-pw data-ph data-pact style viewbox preserveaspectratio href x y width height "
                     "x1 y1 x2 y2 data-x data-y data-a data-b data-i type data-id value",
                     {kHostile, kLatin1Read}, {kHostile, "1,1\"><script>", std::string(kHostile) + "@zoom"});
    if (report == "no python3") VELTH_PEER_MISSING("python3") << "python3 is not installed";
    EXPECT_EQ(report, "") << html;
}

}  // namespace
