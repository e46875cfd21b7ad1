// The browser HTML of the widgets a user acts on: buttons and their links,
// fields, editables, file choices, switches, checkboxes, sliders, tabs,
// menus and selects, with their kept texts, action ids and icon masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.h"
#include "ui/pane_ui/web_pieces.h"

#include "ui/web/widget_html_a_bed.h"
#include "oracle.h"

using namespace widget_html_a;

namespace {

// Renders small widget scripts and compares the complete HTML with a hand-written expectation. A
// case names the script, the expected HTML and the action's description; run_cases turns the
// description into an id with known_id, expand puts that id and the icon pictures into the
// expectation, and the two texts must then be equal. The cases of one test share a bed, so the
// function f and the kept texts have to be set up before run_cases is called. The two oracle tests
// use python3 instead: one has it check icon pictures, the other has it parse a page filled with
// awkward texts.
struct InputCase {
    // Either a ui call or a bare map. A map goes to the renderer as written, without passing
    // through a ui function, which is how options that such a function might refuse or fill in can
    // still be rendered.
    const char* source;
    // Compared as one exact string after expand has run, so the order of attributes, the spacing
    // and the final semicolon of a style all count.
    const char* html;
    // With nullptr the action table is not looked at. Ids typed directly into html, as in the
    // five-item menu, are then held by the text comparison alone.
    const char* action;  // the description of {act} in html, or nullptr
};

// {act} becomes the id of `action` at the root path; {icon:NAME:S} the mask
// url of that icon; {menu:NAME:S} the menu icon span.
std::string expand(std::string html, const std::string& act) {
    // Each pass replaces the first {act} still left, so an expectation that repeats the id, such
    // as tabs with one radio input per option, is filled completely. The loop ends because the id
    // does not itself contain {act}.
    for (size_t at; (at = html.find("{act}")) != std::string::npos;) html.replace(at, 5, act);
    // Both prefixes are six characters long, which is why at + 6 finds the name in either case. A
    // new kind with a longer or shorter prefix would need its own offset.
    for (const char* kind : {"{icon:", "{menu:"}) {
        for (size_t at; (at = html.find(kind)) != std::string::npos;) {
            // For "{icon:check:16}" found at 0, colon is 11 and end is 14. The name is then the 5
            // characters from 6, "check", the size is the 2 characters from 12, "16", and the
            // replacement covers 15 characters, closing brace included.
            const size_t colon = html.find(':', at + 6);
            const size_t end = html.find('}', colon);
            const std::string name = html.substr(at + 6, colon - at - 6);
            // std::stoi throws when the size does not start with a number, so a mistyped
            // placeholder ends the test with an exception instead of quietly comparing against a
            // wrong icon.
            const int size = std::stoi(html.substr(colon + 1, end - colon - 1));
            // The second character of the prefix tells the kinds apart. The pictures come from the
            // same functions that the program offers for its web pages, so these cases prove which
            // icon stands where and at what size, but not that its pixels are right;
            // IconMasksCarryCoverageInAlpha looks at the pixels.
            const std::string piece = kind[1] == 'i'
                                          ? "url(data:image/png;base64," + icon_png_base64(name, size, 0xFFFFFFFFu) + ")"
                                          : menu_icon_html(name, size);
            // The search starts again from the front after each replacement. That ends because
            // base64 text has no braces, so an inserted picture cannot look like another
            // placeholder.
            html.replace(at, end + 1 - at, piece);
        }
    }
    return html;
}

// Takes the bed by reference, since rendering fills its action table and the checks read that
// table back before the next case renders.
void run_cases(HtmlBed& h, const std::vector<InputCase>& cases) {
    for (const InputCase& c : cases) {
        // Each case renders alone into a fresh table: no "x" on its id.
        const std::string act = c.action ? known_id("", c.action) : std::string();
        // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it. The source
        // is printed with a failure because the cases have no names of their own.
        EXPECT_EQ(h.render(c.source), expand(c.html, act)) << c.source;
        if (c.action) {
            // The count has to come before the lookup below: operator[] adds an entry for a
            // missing id, after which count would find it no matter what the render had recorded.
            EXPECT_TRUE(h.b.p->actions.count(act)) << c.source;
            // origin is the readable description stored with the action. The id is derived from
            // that same text, so a changed wording in the renderer shows up here and in the HTML
            // as well.
            EXPECT_EQ(h.b.p->actions[act].origin, c.action) << c.source;
        }
    }
}

// Defines f, the function that the cases pass as their handler. It is evaluated once per bed, and
// the later renders in that bed can refer to it by name.
const char* const kPre = "let f = fn() { 1 }\n";

// Pins how a button picks its class. The primary and danger options beat variant: primary with
// variant "bad" gives "primary", and danger with variant "ok" gives "bad". "success" is another
// word for "ok". Letter case counts, so "Primary" is no known variant and adds nothing. A class
// option is added after the variant, as in "ghost wide".
TEST(WidgetHtmlInputs, ButtonsAndTheirLinks) {
    HtmlBed h;
    h.b.eval(kPre);
    // The label is part of the description, and so of the id. The cases with a handler keep the
    // label "Save" to share this text, except the trash icon, whose empty label needs a
    // description of its own.
    const char* save = "the button \"Save\"";
    // An accepted href turns the button into a link that still carries its action. The scheme is
    // matched without regard to letter case, yet written as given, so HTTPS stays in capitals
    // while the & in the query is escaped. A leading slash alone is not enough to be taken as a
    // path: "//evil.org" also starts with one, but a browser reads it as another host, so it ends
    // as a plain button, as does a path with a space in it.
    run_cases(h, {
        {"ui.button(\"Save\", f)", "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"primary\": true, \"variant\": \"bad\", \"grow\": true})",
         "<button type=\"button\" class=\"w-btn primary\" style=\"flex:1 1 auto;\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"danger\": true, \"variant\": \"ok\"})",
         "<button type=\"button\" class=\"w-btn bad\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"variant\": \"success\"})",
         "<button type=\"button\" class=\"w-btn ok\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"variant\": \"ghost\", \"class\": \"wide\", \"style\": \"x:1\"})",
         "<button type=\"button\" class=\"w-btn ghost wide\" style=\"x:1;\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"variant\": \"outline\"})",
         "<button type=\"button\" class=\"w-btn outline\" data-act=\"{act}\">Save</button>", save},
        {"ui.button(\"Save\", f, {\"variant\": \"Primary\"})",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
        // links: a path and http open a new tab, mailto does not
        {"ui.button(\"Save\", f, {\"href\": \"/docs\", \"style\": \"a:b\"})",
         "<a class=\"w-btn w-btn-link\" href=\"/docs\" target=\"_blank\" rel=\"noopener\" style=\"a:b;\" "
         "data-act=\"{act}\">Save</a>",
         save},
        {"ui.button(\"Save\", f, {\"href\": \"HTTPS://x.org/?a=1&b=2\"})",
         "<a class=\"w-btn w-btn-link\" href=\"HTTPS://x.org/?a=1&amp;b=2\" target=\"_blank\" rel=\"noopener\" "
         "data-act=\"{act}\">Save</a>",
         save},
        {"ui.button(\"Save\", f, {\"href\": \"mailto:a@b.c\"})",
         "<a class=\"w-btn w-btn-link\" href=\"mailto:a@b.c\" data-act=\"{act}\">Save</a>", save},
        // a refused href (as a script could leave it after the check) is a plain button
        {"{\"widget\": \"button\", \"label\": \"Save\", \"on_click\": f, \"opts\": {\"href\": \"javascript:x()\"}}",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
        {"{\"widget\": \"button\", \"label\": \"Save\", \"on_click\": f, \"opts\": {\"href\": \"/a b\"}}",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
        {"{\"widget\": \"button\", \"label\": \"Save\", \"on_click\": f, \"opts\": {\"href\": \"//evil.org\"}}",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
        // without on_click data-act is written empty
        {"{\"widget\": \"button\", \"label\": \"Go\", \"opts\": {}}",
         "<button type=\"button\" class=\"w-btn\" data-act=\"\">Go</button>", nullptr},
        // icons: known names only; the margin only beside a label
        {"ui.button(\"Save\", f, {\"icon\": \"check\"})",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\"><span class=\"w-btn-icon\" style=\"display:inline-block;"
         "width:16px;height:16px;vertical-align:-3px;margin-right:6px;background:currentColor;-webkit-mask-image:"
         "{icon:check:16};mask-image:{icon:check:16};-webkit-mask-size:100% 100%;mask-size:100% 100%\"></span>Save</button>",
         save},
        {"ui.button(\"\", f, {\"icon\": \"trash\"})",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\"><span class=\"w-btn-icon\" style=\"display:inline-block;"
         "width:16px;height:16px;vertical-align:-3px;margin-right:0;background:currentColor;-webkit-mask-image:"
         "{icon:trash:16};mask-image:{icon:trash:16};-webkit-mask-size:100% 100%;mask-size:100% 100%\"></span></button>",
         "the button \"\""},
        {"ui.button(\"Save\", f, {\"icon\": \"no-such-icon\"})",
         "<button type=\"button\" class=\"w-btn\" data-act=\"{act}\">Save</button>", save},
    });
}

// Pins which text a field shows. A kept text beats the value option, and for an editable it beats
// the text given in the call, where it fills both data-value and value. The options also decide
// the element: password gives a masked input whatever lines says, more than one line gives a
// textarea, and the rest are one-line inputs.
TEST(WidgetHtmlInputs, FieldsAndEditables) {
    HtmlBed h;
    h.b.eval(kPre);
    // Holds angle brackets on purpose: the cases that use this id show both that the kept text
    // wins over "option" and "Draft" and that it is escaped on its way into an attribute.
    h.keep("kept", "from <browser>");
    // An entry in web_fields is not enough by itself. The field with this id must still show its
    // value option, because the id was not marked as kept.
    h.b.p->web_fields["posted"] = "not kept";  // posted but not in the kept set
    // lines is limited before the element is chosen: 100 becomes 40 rows, while -5 becomes 1 and
    // so gives an input instead of a textarea. A textarea writes its text twice, in data-value and
    // as content, with the line break unescaped in both. Its on_enter is dropped, hence nullptr
    // there, but a password field with lines keeps its on_enter since it is an input. The width
    // option turns into a style with flex:none. For a password the style moves to the wrapping
    // span while the class stays on the input.
    run_cases(h, {
        {"ui.field(\"name\")",
         "<input class=\"w-field\" type=\"text\" data-id=\"name\" value=\"\" placeholder=\"\" autocomplete=\"off\">",
         nullptr},
        {"ui.field(\"name\", {\"value\": \"Ann\", \"placeholder\": \"Your name\", \"focus\": true, \"width\": 120,"
         " \"on_enter\": f})",
         "<input class=\"w-field\" type=\"text\" data-id=\"name\" value=\"Ann\" placeholder=\"Your name\" "
         "data-enter=\"{act}\" data-focus=\"1\" style=\"width:120px;flex:none;\" autocomplete=\"off\">",
         "the field \"name\"'s on_enter"},
        {"ui.field(\"kept\", {\"value\": \"option\"})",
         "<input class=\"w-field\" type=\"text\" data-id=\"kept\" value=\"from &lt;browser&gt;\" placeholder=\"\" "
         "autocomplete=\"off\">",
         nullptr},
        {"ui.field(\"posted\", {\"value\": \"option\"})",
         "<input class=\"w-field\" type=\"text\" data-id=\"posted\" value=\"option\" placeholder=\"\" autocomplete=\"off\">",
         nullptr},
        // lines held to 1 ... 40; a textarea takes no on_enter
        {"ui.field(\"note\", {\"lines\": 100, \"value\": \"a\\nb\", \"on_enter\": f, \"style\": \"s:1\"})",
         "<textarea class=\"w-field w-area\" rows=\"40\" data-id=\"note\" data-value=\"a\nb\" placeholder=\"\" "
         "style=\"s:1;\" autocomplete=\"off\">a\nb</textarea>",
         nullptr},
        {"ui.field(\"note\", {\"lines\": 3, \"focus\": 1})",
         "<textarea class=\"w-field w-area\" rows=\"3\" data-id=\"note\" data-value=\"\" placeholder=\"\" "
         "data-focus=\"1\" autocomplete=\"off\"></textarea>",
         nullptr},
        {"ui.field(\"n\", {\"lines\": -5})",
         "<input class=\"w-field\" type=\"text\" data-id=\"n\" value=\"\" placeholder=\"\" autocomplete=\"off\">", nullptr},
        // a password is an input even with lines, its style on the wrapper
        {"ui.field(\"pw\", {\"lines\": 3, \"password\": true, \"style\": \"w:1\", \"on_enter\": f, \"class\": \"k\"})",
         "<span class=\"w-pw\" style=\"w:1;\"><input class=\"w-field k\" type=\"password\" data-id=\"pw\" value=\"\" "
         "placeholder=\"\" data-pw=\"1\" data-enter=\"{act}\" autocomplete=\"new-password\"><button type=\"button\" "
         "class=\"w-btn w-pw-eye\" data-ui-keep>Show</button></span>",
         "the field \"pw\"'s on_enter"},
        {"ui.field(\"pw\", {\"password\": true})",
         "<span class=\"w-pw\"><input class=\"w-field\" type=\"password\" data-id=\"pw\" value=\"\" placeholder=\"\" "
         "data-pw=\"1\" autocomplete=\"new-password\"><button type=\"button\" class=\"w-btn w-pw-eye\" "
         "data-ui-keep>Show</button></span>",
         nullptr},
        // editables: the size comes after the style option
        {"ui.editable(\"title\", \"Draft\", {\"style\": \"a:1\", \"size\": 18, \"on_commit\": f})",
         "<input class=\"w-editable\" type=\"text\" data-editable=\"1\" data-id=\"title\" data-value=\"Draft\" "
         "value=\"Draft\" data-enter=\"{act}\" style=\"a:1;font-size:18px;\" autocomplete=\"off\">",
         "the editable \"title\"'s on_commit"},
        {"ui.editable(\"kept\", \"Draft\", {\"on_cancel\": f})",
         "<input class=\"w-editable\" type=\"text\" data-editable=\"1\" data-id=\"kept\" data-value=\"from &lt;browser&gt;\" "
         "value=\"from &lt;browser&gt;\" data-cancel=\"{act}\" autocomplete=\"off\">",
         "the editable \"kept\"'s on_cancel"},
    });
}

// Pins the parts that a file choice consists of, and how a switch and a checkbox decide whether
// they are on. A file choice has two hidden inputs besides the visible one: the payload under the
// widget's id and an error text under the id with "@error" added, so both come back as ordinary
// fields.
TEST(WidgetHtmlInputs, FilesSwitchesAndCheckboxes) {
    HtmlBed h;
    h.b.eval(kPre);
    // Makes the checkbox "on" come out checked although its case gives no checked option.
    h.keep("on", "true");
    // Neither "1" nor "true", so the switch "yes" must be off even though its case says checked:
    // true. The option counts when there is no kept text.
    h.keep("yes", "yes");
    run_cases(h, {
        {"ui.file(\"doc\")",
         "<label class=\"w-file\"><input type=\"file\" class=\"w-file-input\" data-file-id=\"doc\" "
         "data-file-max=\"8388608\"><span class=\"w-file-label\">Choose file</span><span class=\"w-file-names\">or drop "
         "a file here</span><input type=\"hidden\" data-id=\"doc\" data-file-payload=\"1\" value=\"\"><input "
         "type=\"hidden\" data-id=\"doc@error\" data-file-error=\"1\" value=\"\"></label>",
         nullptr},
        {"ui.file(\"doc\", {\"label\": \"Pick\", \"accept\": \"image/*, .PDF,image/jpeg,.jpg\", \"multiple\": true,"
         " \"max_bytes\": 1000.7, \"on_change\": f, \"style\": \"q:1\"})",
         "<label class=\"w-file\" style=\"q:1;\"><input type=\"file\" class=\"w-file-input\" data-file-id=\"doc\" "
         "data-file-max=\"1000\" accept=\"image/*, .PDF,image/jpeg,.jpg\" data-file-kinds=\"a picture, PDF or JPEG\" "
         "multiple data-file-act=\"{act}\"><span class=\"w-file-label\">Pick</span><span class=\"w-file-names\">or drop "
         "files here: a picture, PDF or JPEG</span><input type=\"hidden\" data-id=\"doc\" data-file-payload=\"1\" "
         "value=\"\"><input type=\"hidden\" data-id=\"doc@error\" data-file-error=\"1\" value=\"\"></label>",
         "the file \"doc\"'s on_change"},
        {"{\"widget\": \"file\", \"id\": \"d\", \"opts\": {\"max_bytes\": \"12\"}}",
         "<label class=\"w-file\"><input type=\"file\" class=\"w-file-input\" data-file-id=\"d\" "
         "data-file-max=\"8388608\"><span class=\"w-file-label\">Choose file</span><span class=\"w-file-names\">or drop "
         "a file here</span><input type=\"hidden\" data-id=\"d\" data-file-payload=\"1\" value=\"\"><input "
         "type=\"hidden\" data-id=\"d@error\" data-file-error=\"1\" value=\"\"></label>",
         nullptr},
        {"ui.switch(\"wifi\")",
         "<label class=\"w-switch-wrap\"><input type=\"checkbox\" class=\"w-switch\" data-id=\"wifi\"><span "
         "class=\"w-switch-pill\"></span><span class=\"w-switch-text\">wifi</span></label>",
         nullptr},
        {"ui.switch(\"wifi\", \"Wi-Fi\", {\"checked\": true, \"on_change\": f})",
         "<label class=\"w-switch-wrap\"><input type=\"checkbox\" class=\"w-switch\" data-id=\"wifi\" data-act=\"{act}\" "
         "checked><span class=\"w-switch-pill\"></span><span class=\"w-switch-text\">Wi-Fi</span></label>",
         "the switch \"wifi\"'s on_change"},
        // a kept text decides: only "1" and "true" are on
        {"ui.switch(\"yes\", {\"checked\": true})",
         "<label class=\"w-switch-wrap\"><input type=\"checkbox\" class=\"w-switch\" data-id=\"yes\"><span "
         "class=\"w-switch-pill\"></span><span class=\"w-switch-text\">yes</span></label>",
         nullptr},
        {"ui.checkbox(\"on\", \"Agree\", {\"class\": \"c\", \"on_change\": f})",
         "<label class=\"w-check-wrap c\"><input type=\"checkbox\" class=\"w-check\" data-id=\"on\" data-act=\"{act}\" "
         "checked><span class=\"w-check-box\"></span><span class=\"w-check-text\">Agree</span></label>",
         "the checkbox \"on\"'s on_change"},
    });
}

// Pins how numbers are written. The input gets the value itself, neither rounded nor moved to a
// step, while the head above it shows a whole number: 0.35 is headed 0, and the kept 2.7 is headed
// 3 although the step is 0.5.
TEST(WidgetHtmlInputs, SlidersWriteTheirNumbersWhole) {
    HtmlBed h;
    h.b.eval(kPre);
    h.keep("kept", "2.7");
    // Not a number, so it reads as 0. A kept text still takes precedence here, and the 5.5 given
    // as the value option is not used.
    h.keep("junk", "abc");
    // Numbers need enough digits to read back as the same value: 12345.678901234567 must appear in
    // full, where a six-digit format would give 12345.7. Very small and very large numbers use an
    // exponent, so 1e-7 is written 1e-07 and 3000000000000 is written 3e+12. A map without min,
    // max, step or value gets 0, 100, 1 and 0.
    run_cases(h, {
        {"ui.slider(\"v\", 0, 100)",
         "<div class=\"w-slider-wrap\"><input type=\"range\" class=\"w-slider\" data-id=\"v\" min=\"0\" max=\"100\" "
         "step=\"1\" value=\"0\"></div>",
         nullptr},
        // fractional steps stay fractional; the head rounds
        {"ui.slider(\"v\", 0, 1, {\"step\": 0.1, \"value\": 0.35, \"label\": \"Gain\", \"on_change\": f})",
         "<div class=\"w-slider-wrap\"><div class=\"w-slider-head\"><span>Gain</span><span class=\"w-slider-num\">0"
         "</span></div><input type=\"range\" class=\"w-slider\" data-id=\"v\" min=\"0\" max=\"1\" step=\"0.1\" "
         "value=\"0.35\" data-act=\"{act}\"></div>",
         "the slider \"v\"'s on_change"},
        {"ui.slider(\"kept\", -2.5, 10, {\"step\": 0.5, \"value\": 1, \"label\": \"L\"})",
         "<div class=\"w-slider-wrap\"><div class=\"w-slider-head\"><span>L</span><span class=\"w-slider-num\">3"
         "</span></div><input type=\"range\" class=\"w-slider\" data-id=\"kept\" min=\"-2.5\" max=\"10\" step=\"0.5\" "
         "value=\"2.7\"></div>",
         nullptr},
        {"ui.slider(\"junk\", 5, 6, {\"value\": 5.5})",
         "<div class=\"w-slider-wrap\"><input type=\"range\" class=\"w-slider\" data-id=\"junk\" min=\"5\" max=\"6\" "
         "step=\"1\" value=\"0\"></div>",
         nullptr},
        {"ui.slider(\"v\", 1e-7, 3000000000000, {\"step\": 0.000001, \"value\": 12345.678901234567})",
         "<div class=\"w-slider-wrap\"><input type=\"range\" class=\"w-slider\" data-id=\"v\" min=\"1e-07\" "
         "max=\"3e+12\" step=\"1e-06\" value=\"12345.678901234567\"></div>",
         nullptr},
        {"{\"widget\": \"slider\", \"id\": \"v\", \"opts\": {}}",
         "<div class=\"w-slider-wrap\"><input type=\"range\" class=\"w-slider\" data-id=\"v\" min=\"0\" max=\"100\" "
         "step=\"1\" value=\"0\"></div>",
         nullptr},
    });
}

// Pins which entry is chosen. Tabs and selects differ here: for tabs the value option beats the
// kept text, while for a select the kept text beats the value option, as it does for fields and
// sliders. Code that treats the two alike would break one of them.
TEST(WidgetHtmlInputs, TabsMenusAndSelects) {
    HtmlBed h;
    h.b.eval(kPre);
    // The second tab, so that a choice made from the kept text can be told from the fallback to
    // the first tab.
    h.keep("t", "b");
    // Matches the number 2 in the pair [2, "Two"], since options are compared by their text. The
    // same case gives "1" as its value option, which must lose.
    h.keep("s", "2");
    // The labels text "One," names the first tab and leaves the second empty, so that one shows
    // its value, "b". In the long menu a rule stands before Drop and before Wipe, but not before
    // Burn, which follows another danger item, nor at the top of the one-item menu. A danger of 1
    // counts as true. The five ids are typed out because {act} can stand for one description per
    // case; a changed label, menu id or path changes them. A select option without a value gets an
    // empty one.
    run_cases(h, {
        // no value and no kept text: the first tab
        {"ui.tabs(\"u\", [\"a\", \"b\"])",
         "<div class=\"w-tabs\" role=\"tablist\"><label class=\"w-tab on\"><input type=\"radio\" name=\"tabs-u\" "
         "data-id=\"u\" value=\"a\" checked><span class=\"w-tab-label\">a</span></label><label class=\"w-tab\"><input "
         "type=\"radio\" name=\"tabs-u\" data-id=\"u\" value=\"b\"><span class=\"w-tab-label\">b</span></label></div>",
         nullptr},
        // the kept text when there is no value option; the value option wins over it
        {"{\"widget\": \"tabs\", \"id\": \"t\", \"options\": [\"a\", \"b\"], \"opts\": {\"labels\": \"One,\","
         " \"on_change\": f}}",
         "<div class=\"w-tabs\" role=\"tablist\"><label class=\"w-tab\"><input type=\"radio\" name=\"tabs-t\" "
         "data-id=\"t\" value=\"a\" data-act=\"{act}\"><span class=\"w-tab-label\">One</span></label><label "
         "class=\"w-tab on\"><input type=\"radio\" name=\"tabs-t\" data-id=\"t\" value=\"b\" checked "
         "data-act=\"{act}\"><span class=\"w-tab-label\">b</span></label></div>",
         "the tabs \"t\"'s on_change"},
        {"ui.tabs(\"t\", [\"a\", \"b\"], {\"value\": \"a\"})",
         "<div class=\"w-tabs\" role=\"tablist\"><label class=\"w-tab on\"><input type=\"radio\" name=\"tabs-t\" "
         "data-id=\"t\" value=\"a\" checked><span class=\"w-tab-label\">a</span></label><label class=\"w-tab\"><input "
         "type=\"radio\" name=\"tabs-t\" data-id=\"t\" value=\"b\"><span class=\"w-tab-label\">b</span></label></div>",
         nullptr},
        // icons, an unknown one drawn empty; the icon size held to 8 ... 64
        {"ui.tabs(\"i\", [{\"value\": \"x\", \"icon\": \"check\"}, {\"value\": \"y\", \"icon\": \"nothing\"}, \"z\"],"
         " {\"icon_size\": 100})",
         "<div class=\"w-tabs w-tabs-icons\" role=\"tablist\"><label class=\"w-tab on\"><input type=\"radio\" "
         "name=\"tabs-i\" data-id=\"i\" value=\"x\" checked><span class=\"w-tab-icon\" style=\"width:64px;height:64px;"
         "-webkit-mask-image:{icon:check:64};mask-image:{icon:check:64}\"></span><span class=\"w-tab-label\">x</span>"
         "</label><label class=\"w-tab\"><input type=\"radio\" name=\"tabs-i\" data-id=\"i\" value=\"y\"><span "
         "class=\"w-tab-icon\" style=\"width:64px;height:64px;-webkit-mask-image:{icon:nothing:64};mask-image:"
         "{icon:nothing:64}\"></span><span class=\"w-tab-label\">y</span></label><label class=\"w-tab\"><input "
         "type=\"radio\" name=\"tabs-i\" data-id=\"i\" value=\"z\"><span class=\"w-tab-label\">z</span></label></div>",
         nullptr},
        // menus: a rule before a danger item that follows a plain one
        {"ui.menu(\"m\", [{\"label\": \"Open\", \"on_pick\": f, \"icon\": \"check\"}, {\"label\": \"Drop\", \"on_pick\": f,"
         " \"danger\": true}, {\"label\": \"Burn\", \"on_pick\": f, \"danger\": true}, {\"label\": \"Keep\", \"on_pick\":"
         " f, \"danger\": false}, {\"label\": \"Wipe\", \"on_pick\": f, \"danger\": 1}])",
         "<details class=\"w-menu\" data-id=\"m\"><summary class=\"w-menu-btn\" aria-label=\"More\">{menu:more:17}"
         "</summary><div class=\"w-menu-list\" role=\"menu\"><button class=\"w-menu-item\" role=\"menuitem\" "
         "data-act=\"aede55638289d\">{menu:check:16}<span>Open</span></button><div class=\"w-menu-rule\"></div><button "
         "class=\"w-menu-item bad\" role=\"menuitem\" data-act=\"ad1ddf6eadd58\"><span>Drop</span></button><button "
         "class=\"w-menu-item bad\" role=\"menuitem\" data-act=\"adcbb5b6e942a\"><span>Burn</span></button><button "
         "class=\"w-menu-item\" role=\"menuitem\" data-act=\"a989ee9ed0afd\"><span>Keep</span></button><div "
         "class=\"w-menu-rule\"></div><button class=\"w-menu-item bad\" role=\"menuitem\" data-act=\"ab8a54b565d2a\">"
         "<span>Wipe</span></button></div></details>",
         nullptr},
        {"ui.menu(\"m\", [{\"label\": \"Drop\", \"on_pick\": f, \"danger\": true}], {\"label\": \"Act\", \"icon\": \"cog\","
         " \"style\": \"z:1\"})",
         "<details class=\"w-menu\" data-id=\"m\" style=\"z:1;\"><summary class=\"w-menu-btn\">{menu:cog:17}<span>Act"
         "</span></summary><div class=\"w-menu-list\" role=\"menu\"><button class=\"w-menu-item bad\" role=\"menuitem\" "
         "data-act=\"{act}\"><span>Drop</span></button></div></details>",
         "the menu \"m\"'s \"Drop\""},
        // selects: maps, pairs, one-element lists and plain values; the kept text selects
        {"ui.select(\"s\", [{\"value\": 1, \"label\": \"One\"}, [2, \"Two\"], [3], \"four\", {\"label\": \"none\"}],"
         " {\"label\": \"Pick\", \"value\": \"1\", \"on_change\": f})",
         "<div class=\"w-select-wrap\"><div class=\"w-select-label\">Pick</div><select class=\"w-select\" data-id=\"s\" "
         "data-act=\"{act}\"><option value=\"1\">One</option><option value=\"2\" selected>Two</option><option "
         "value=\"3\">3</option><option value=\"four\">four</option><option value=\"\">none</option></select></div>",
         "the select \"s\"'s on_change"},
        {"ui.select(\"x\", [\"a\", \"b\"], {\"value\": \"b\"})",
         "<div class=\"w-select-wrap\"><select class=\"w-select\" data-id=\"x\"><option value=\"a\">a</option><option "
         "value=\"b\" selected>b</option></select></div>",
         nullptr},
    });
}

TEST(WidgetHtmlInputsOracle, IconMasksCarryCoverageInAlpha) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    // 16 and 17 are the sizes that button icons and the menu button use in the cases above.
    for (const auto& [name, size] : std::vector<std::pair<std::string, int>>{{"check", 16}, {"more", 17}, {"trash", 20}}) {
        const std::string b64 = icon_png_base64(name, size, 0xFFFFFFFFu);
        const std::string path = scratch("mask.b64");
        write_file(path, b64);
        // The last argument is the side the script should find. Pictures are drawn at twice the
        // size asked for, so the 17 pixel icon is expected to be 34 pixels wide.
        const std::string report = run_python(fixture("widget_html_a_png.py") + " " + path + " " +
                                              std::to_string(2 * size));
        std::remove(path.c_str());
        EXPECT_EQ(report, "ok") << name;
    }
    // The span of a menu icon holds that same picture as its mask.
    const std::string span = menu_icon_html("check", 16);
    // Ties the menu span to the picture checked above. The prefixed property must hold that
    // picture in full and be followed directly by the standard one; of the second, just the start
    // of the url is compared.
    EXPECT_NE(span.find("-webkit-mask-image:url(data:image/png;base64," + icon_png_base64("check", 16, 0xFFFFFFFFu) +
                        ");mask-image:url(data:image/png;base64,"),
              std::string::npos);
}

// Fills the text places of the input widgets with awkward texts and has python parse the page. It
// does not ask for python3 first: the page is rendered in any case, so a render error is reported
// on a machine without python3 too.
TEST(WidgetHtmlInputsOracle, HostileTextsStayTextAndAttributesStayWhole) {
    HtmlBed h;
    // The strings @H and @L are markers. The ui functions run on these short texts, and the real
    // ones are put in after evaluation, so they need no escaping in the script and do not pass
    // through whatever the ui functions check. Tabs and menu are written as maps.
    Value page = h.b.eval(
        "let f = fn() { 1 }\n"
        "ui.column([ui.button(\"@H\", f, {\"class\": \"@H\", \"style\": \"@H\", \"variant\": \"@H\"}),"
        " ui.button(\"@L\", f, {\"href\": \"/ok\", \"icon\": \"@H\"}),"
        " ui.field(\"@H\", {\"value\": \"@H\", \"placeholder\": \"@H\", \"on_enter\": f, \"theme\": \"@H\"}),"
        " ui.field(\"@L\", {\"lines\": 4, \"value\": \"@H\", \"placeholder\": \"@L\"}),"
        " ui.field(\"@H\", {\"password\": true, \"value\": \"@H\", \"style\": \"@H\"}),"
        " ui.editable(\"@H\", \"@H\", {\"on_commit\": f, \"on_cancel\": f}),"
        " ui.file(\"@H\", {\"label\": \"@H\", \"accept\": \"@H\", \"on_change\": f}),"
        " ui.switch(\"@H\", \"@H\", {\"on_change\": f}), ui.checkbox(\"@L\", \"@L\"),"
        " ui.slider(\"@H\", 0, 1, {\"label\": \"@H\", \"value\": \"@H\"}),"
        " {\"widget\": \"tabs\", \"id\": \"@H\", \"options\": [\"@H\", \"@L\"], \"opts\": {\"labels\": \"@H\","
        " \"icons\": \"@H\", \"value\": \"@H\"}},"
        " {\"widget\": \"menu\", \"id\": \"@H\", \"items\": [{\"label\": \"@H\", \"on_pick\": f, \"icon\": \"@H\"},"
        " {\"label\": \"@L\", \"on_pick\": f, \"danger\": true}], \"opts\": {\"label\": \"@H\", \"icon\": \"@H\"}},"
        " ui.select(\"@H\", [\"@H\", [\"@L\", \"@H\"], {\"value\": \"@H\", \"label\": \"@L\"}], {\"label\": \"@H\","
        " \"value\": \"@H\"})])");
    // Works on the evaluated page and has to come before render_value; otherwise the markers
    // themselves would be rendered and the parser would have nothing awkward to find.
    plant_hostile(page);
    const std::string html = h.render_value(page);
    // An error text in place of the page would hold none of the elements below, so the test stops
    // with that text as its message.
    ASSERT_EQ(html.rfind("error", 0), std::string::npos) << html;
    // An element or attribute outside the two name lists means that a planted text became HTML.
    // The last list also has values built around a text: the radio inputs of tabs are named
    // "tabs-" plus the id, and the error input of a file choice has the id plus "@error". Both
    // must come back in one piece, as must the texts alone.
    const std::string report = python_check(
        html, "div button a span input textarea label details summary select option",
        "class style type data-act href target rel data-id value placeholder data-enter data-pw autocomplete "
        "data-ui-keep data-editable data-value data-cancel rows data-file-id data-file-max accept data-file-kinds "
        "data-file-act data-file-payload data-file-error role min max step name checked aria-label selected",
        {kHostile, kLatin1Read}, {kHostile, kLatin1Read, std::string("tabs-") + kHostile, std::string(kHostile) + "@error"});
    // This has to stand before the comparison with the empty report, which would otherwise count a
    // missing python3 as a finding about the page.
    if (report == "no python3") VELTH_PEER_MISSING("python3") << "python3 is not installed";
    EXPECT_EQ(report, "") << html;
}

}  // namespace
