// Any bytes as a line of code and as a session at the keyboard: the
// tokenizer's tokens join back to the line, and random keys, typed texts,
// clipboard contents and focus moves between layout passes keep the fields,
// the code editor and inline edits in range (the sanitizers catch the rest).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/face/code_tokens.h"
#include "ui/face/face.h"

namespace face = ovex::userland::face;

namespace {

// Runs the whole input through highlight_code first, then replays the same bytes as pairs of
// operation and argument against one Runtime. The widget helper builds its six roots, and the
// names in kFocus match the name or id options given to five of them, except the entries that aim
// focus nowhere. The Runtime, its clipboard text and its editor state are local to the call, so
// one input cannot affect the next.
std::shared_ptr<face::Widget> widget(const std::string& kind, std::vector<std::pair<std::string, std::string>> opts,
                                     std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

const char* const kKeys[] = {"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home",   "End",    "PageUp",
                             "PageDown",  "Enter",      "Backspace", "Delete",  "Tab",    "Escape", "Ctrl+A",
                             "Ctrl+C",    "Ctrl+X",     "Ctrl+V",    "Space",   "a",      " ",      "\xC3",
                             "Click",     "F5",         "q"};
const char* const kFocus[] = {"f", "p", "m", "code", "t", "", "gone"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string joined;
    for (const face::CodeToken& t : face::highlight_code(text)) {
        if (t.text.empty()) std::abort();
        joined += t.text;
    }
    if (joined != text) std::abort();

    face::FaceSpec spec;
    auto editable = widget("editable", {{"id", "t"}, {"cancel", "c"}});
    editable->label = "before";
    spec.roots = {widget("field", {{"name", "f"}}), widget("field", {{"name", "p"}}, {"password"}),
                  widget("field", {{"name", "m"}, {"lines", "3"}}),
                  widget("editor", {{"name", "code"}, {"height", "200"}}, {"line_numbers"}), editable,
                  widget("text", {{"id", "x"}}, {"select"})};
    face::Runtime rt(std::move(spec));
    std::string clip;
    rt.host.clipboard_get = [&] { return clip; };
    rt.host.clipboard_set = [&](const std::string& s) { clip = s; };
    // A fixed clock keeps a run repeatable: the same bytes give the same session.
    rt.host.clock = [] { return 100.0; };
    rt.set_action_handler([](const std::string&) { return true; });
    std::vector<std::uint32_t> pixels(320 * 480);
    // Written as i + 1 < size because size - 1 would wrap round on empty input; an odd last byte
    // is left out.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i], arg = data[i + 1];
        switch (op % 8) {
            case 0:
            case 1:
            case 2: rt.key(kKeys[arg % std::size(kKeys)], true); rt.key(kKeys[arg % std::size(kKeys)], false); break;
            // The slice starts at the operation byte itself and holds at most 7 bytes, so it may
            // cut a UTF-8 sequence in half. i is below size, so substr cannot throw.
            case 3: rt.type_text(text.substr(i, arg % 8)); break;
            case 4: rt.focus = kFocus[arg % std::size(kFocus)]; break;
            case 5: clip = text.substr(i, arg % 16); break;
            case 6:
                rt.impl->editing = arg % 2 ? "t" : "";
                rt.impl->editing_before = "before";
                // Only odd arguments get here, so "t" is being edited: 3 ends the edit with false,
                // 7 with true.
                if (arg % 4 == 3) rt.end_edit(arg % 8 == 7);
                break;
            default: {
                face::EditorState& e = rt.impl->editors["code"];
                // The signed cast puts the caret before the start as well as past the end: 0xFF
                // gives line -3 and column -5. It is set before layout so that the pass has to
                // cope with it.
                e.line = static_cast<std::int8_t>(arg) * 3;
                e.column = static_cast<std::int8_t>(arg) * 5;
                rt.layout(16, 320, 480);
                rt.render(pixels, 320, 480, 1.0);
                break;
            }
        }
    }
    // Operations after the last layout in the loop still get one pass over the state they left.
    rt.layout(16, 320, 480);
    return 0;
}
