// The face runtime: construction from a spec, starting and loading,
// actions and holds, the setters, channels across threads and the bound on
// shared pictures.
#include <gtest/gtest.h>

#include <thread>

#include "face_test_util.h"
#include "ui/face/layout.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;

// Options are an ordered list of pairs, not a map, so a test can leave out "id", give it empty, or
// put it beside "name" and see which one the runtime goes by.
std::shared_ptr<face::Widget> widget(const std::string& kind,
                                     std::vector<std::pair<std::string, std::string>> opts,
                                     std::vector<std::shared_ptr<face::Widget>> children = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->children = std::move(children);
    return w;
}

// A parse error is a non-fatal expectation that prints the source text, and the pair is returned
// with whatever expression the parser left.
face::NamedExpr named(const std::string& name, const std::string& src) {
    auto r = face::parse_expr(src);
    EXPECT_EQ(r.error, "") << src;
    return {name, r.expr};
}

TEST(FaceRuntime, ConstructionTakesTheLastUniqueKeyAndDefaults) {
    face::FaceSpec spec;
    // "task" is listed twice on purpose: the later pair wins, so its key ends as "code" and not
    // "id".
    spec.unique_keys = {{"task", "id"}, {"note", "slug"}, {"task", "code"}};
    spec.types.push_back({"task", {{"state", "Enum", {"open", "done"}}}});
    face::Runtime rt(std::move(spec));
    EXPECT_EQ(rt.impl->unique_keys.at("task"), "code");
    EXPECT_EQ(rt.impl->unique_keys.at("note"), "slug");
    ASSERT_EQ(rt.impl->types.size(), 1u);
    EXPECT_EQ(rt.impl->types[0].fields[0].allowed.size(), 2u);
    EXPECT_EQ(rt.stick_to_bottom, 1);
    EXPECT_EQ(rt.drag_mode, -1);
    EXPECT_EQ(rt.swipe_row, -1);
    EXPECT_EQ(rt.impl->next_handle, 1u);
    EXPECT_EQ(rt.impl->dt, 16.0);
    EXPECT_EQ(rt.impl->history_limit, 100u);

    face::PaintCmd cmd = face::PaintCmd::init();
    // The colour's top byte is alpha, so the default is opaque white.
    EXPECT_EQ(cmd.kind, 1);
    EXPECT_EQ(cmd.colour, 0xFFFFFFFFu);
    EXPECT_EQ(cmd.font_size, 15);
    EXPECT_EQ(cmd.a, 0);

    face::DrawItem a = face::DrawItem::init(), b = face::DrawItem::init();
    EXPECT_EQ(a.font.size, 15.0f);
    auto pic = std::make_shared<face::Bitmap>();
    // Both items hold the same pointer, so the picture cannot be what makes them differ, and the
    // two checks below isolate src_w and colour.
    a.picture = b.picture = pic;
    b.src_w = 40;
    EXPECT_TRUE(a.equals(b));  // the picture's source rectangle does not count
    b.colour = 1;
    EXPECT_FALSE(a.equals(b));
}

TEST(FaceRuntime, StartSeedsStatesFieldsEditorsAndFocus) {
    face::FaceSpec spec;
    // Three ways to seed a state: "count" is evaluated to 5, "saved" has an initial text that the
    // loaded state must replace, and "empty" has no expression and becomes nil.
    spec.states = {named("count", "2 + 3"), named("saved", "'lost'"), {"empty", nullptr}};
    // The let reads a state, so states must be seeded before lets: 2 + 3 gives 5, and 5 * 2 gives
    // 10.
    spec.lets = {named("double", "count * 2")};
    // The input has an "id" and no value, so its text comes from the state of that name. The
    // editor takes its lines from the file at "path", and "focus" on the last field decides where
    // typing starts.
    spec.roots = {widget("column", {},
                         {widget("field", {{"name", "who"}, {"value", "ann"}}),
                          widget("input", {{"id", "count"}}),
                          widget("editor", {{"id", "code"}, {"path", "/x.txt"}}),
                          widget("field", {{"name", "later"}, {"focus", "true"}})})};
    face::Runtime rt(std::move(spec));
    face::HostBindings host;
    // The stored "saved" beats the literal 'lost' in the spec. "other" names no state of the spec,
    // and nothing below depends on it.
    host.load_state = [] { return std::string(R"({"saved": "kept", "other": 1})"); };
    host.clock = [] { return 1234.0; };
    // The text mixes both line endings to show that the carriage return is dropped and "b" arrives
    // without it.
    host.read_text_file = [](const std::string& path) { return path == "/x.txt" ? std::string("a\nb\r\nc") : std::string(); };
    // The host has to be set before start, which reads the stored state, the clock and the
    // editor's file through it.
    rt.set_host(std::move(host));
    rt.start();
    EXPECT_EQ(rt.started, 1);
    EXPECT_EQ(face_test::show(rt.impl->states.at("count")), "5");
    EXPECT_EQ(face_test::show(rt.impl->states.at("saved")), "'kept'");
    EXPECT_EQ(rt.impl->states.at("empty").tag, Value::kNil);
    EXPECT_EQ(face_test::show(rt.impl->lets.at("double")), "10");
    EXPECT_EQ(rt.impl->now, 1234.0);
    EXPECT_EQ(rt.impl->fields.at("who"), "ann");
    EXPECT_EQ(rt.impl->fields.at("count"), "5");  // an empty value takes the state's text
    // The names follow the order of the widget tree, and the editor is not among them.
    EXPECT_EQ(rt.impl->field_names, (std::vector<std::string>{"who", "count", "later"}));
    EXPECT_EQ(rt.impl->editors.at("code").lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rt.focus, "later");

    // A second start changes nothing; a load keeps fields and adds new ones.
    rt.impl->fields["who"] = "typed";
    rt.start();
    EXPECT_EQ(rt.impl->fields.at("who"), "typed");
    face::FaceSpec next;
    // This input has a fixed value and a bound one. The bound one wins, and it reads the let
    // "double", which the new spec does not declare: the 10 from the first spec is still there, so
    // 10 + 1 gives 11.
    auto bound = widget("input", {{"name", "sum"}, {"value", "static"}});
    bound->bound.push_back({"value", face::parse_expr("double + 1").expr});
    next.roots = {widget("field", {{"name", "who"}, {"value", "ann"}}), widget("field", {{"name", "fresh"}, {"value", "v"}}),
                  bound};
    rt.load(std::move(next));
    EXPECT_EQ(rt.impl->fields.at("who"), "typed");
    EXPECT_EQ(rt.impl->fields.at("fresh"), "v");
    EXPECT_EQ(rt.impl->fields.at("sum"), "11");  // a bound value is evaluated
    // The list of names is rebuilt from the new spec, so "later" has left it, yet its text is
    // still in the fields map. That entry is what keeps the focus in the next check.
    EXPECT_EQ(rt.impl->field_names, (std::vector<std::string>{"who", "fresh", "sum"}));
    EXPECT_EQ(rt.focus, "later");  // still a field
    // With the entry gone, the next load finds no field for the focus and empties it.
    rt.impl->fields.erase("later");
    rt.load(face::FaceSpec());
    EXPECT_EQ(rt.focus, "");  // a focus naming nothing is dropped
}

TEST(FaceRuntime, DispatchAsksTheHostThenHandlersAndReportsEachMiss) {
    face::FaceSpec spec;
    spec.handlers.push_back({"save", "", {}});
    // Two handlers may share an event name; dispatching "save" below must find them and report
    // nothing.
    spec.handlers.push_back({"save", "", {}});
    face::Runtime rt(std::move(spec));
    // A cached query result is planted here so the test can see that a dispatch drops it, even
    // when no handler is found.
    rt.impl->records_cache["task"] = Value::make_list();
    std::vector<std::string> asked;
    rt.dispatch_action("nothing");
    rt.dispatch_action("nothing");
    EXPECT_EQ(rt.started, 1);  // dispatch starts the face
    ASSERT_EQ(rt.messages.size(), 2u);  // reported every time, not once
    EXPECT_EQ(rt.messages[0], "no `on nothing:` handler is written for that button");
    // The errors set remembers messages that are reported once. A missing handler stays out of it,
    // which is why the same text could appear twice.
    EXPECT_TRUE(rt.impl->errors.empty());
    EXPECT_TRUE(rt.impl->records_cache.empty());

    rt.messages.clear();
    rt.set_action_handler([&](const std::string& name) {
        asked.push_back(name);
        // True means the host has dealt with the action; false passes it on to the face's own
        // handlers.
        return name == "host";
    });
    rt.dispatch_action("host");
    rt.dispatch_action("save");  // host says no, the handlers take it
    rt.dispatch_action("gone");
    EXPECT_EQ(asked, (std::vector<std::string>{"host", "save", "gone"}));
    ASSERT_EQ(rt.messages.size(), 1u);
    EXPECT_EQ(rt.messages[0], "no `on gone:` handler is written for that button");
}

TEST(FaceRuntime, HoldFiresOnceAfterHalfASecond) {
    face::Runtime rt;
    std::vector<std::string> fired;
    rt.set_action_handler([&](const std::string& n) {
        fired.push_back(n);
        return true;
    });
    rt.hold_action = "menu";
    rt.pressed = 1;
    rt.press_time = face::steady_ms();
    EXPECT_FALSE(rt.fire_hold());
    // 400 ms lies 100 ms under the limit and 600 ms lies 100 ms over it, so a small delay between
    // setting the time and the check does not change the result.
    rt.press_time = face::steady_ms() - 400;
    EXPECT_FALSE(rt.fire_hold());
    // The time is long enough from here on, so the released press alone stops the hold.
    rt.pressed = 0;
    rt.press_time = face::steady_ms() - 600;
    EXPECT_FALSE(rt.fire_hold());  // released
    rt.pressed = 1;
    EXPECT_TRUE(rt.fire_hold());
    // Firing empties the action, so the call two lines down has nothing left to fire although the
    // press still lasts.
    EXPECT_EQ(rt.hold_action, "");
    EXPECT_EQ(rt.hold_fired, 1);
    EXPECT_FALSE(rt.fire_hold());
    EXPECT_EQ(fired, (std::vector<std::string>{"menu"}));
}

TEST(FaceRuntime, ThemeAccentFieldsAndDraggedWidget) {
    face::Runtime rt;
    // The flag is set by hand, so a setter that really changes something shows itself by clearing
    // it.
    rt.impl->layout_valid = 1;
    rt.set_accent(0, 0);
    // Theme names are matched with their case: "Light" leaves the layout valid, while "light"
    // turns the flag on and invalidates it.
    rt.set_theme("Light");
    EXPECT_EQ(rt.impl->layout_valid, 1);  // nothing changed
    rt.set_theme("light");
    EXPECT_EQ(rt.light, 1);
    EXPECT_EQ(rt.impl->layout_valid, 0);
    rt.impl->layout_valid = 1;
    rt.set_theme("light");
    EXPECT_EQ(rt.impl->layout_valid, 1);
    rt.set_accent(0xff0000, 0);
    EXPECT_EQ(rt.impl->layout_valid, 0);

    rt.set_field_text("b", "2");
    rt.set_field_text("a", "1");
    // The method returns names with their texts, sorted by name although "b" was set first. The
    // member of the same name in impl is a different list, and setting a text does not add to it.
    EXPECT_EQ(rt.field_names(), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(rt.impl->field_names.empty());
    rt.set_flag(1);
    EXPECT_EQ(rt.impl->device_access, 1);

    auto button = widget("button", {{"id", "s"}});
    auto slider = widget("slider", {{"id", ""}, {"name", "s"}});
    auto named_slider = widget("slider", {{"name", "s"}});
    // The boxes hold raw pointers, so the three shared pointers above must stay alive until the
    // last lookup.
    rt.hit_boxes.resize(3);
    rt.hit_boxes[0].widget = button.get();
    rt.hit_boxes[0].whole = 1;
    rt.hit_boxes[1].widget = slider.get();
    rt.hit_boxes[1].whole = 1;
    rt.hit_boxes[2].widget = named_slider.get();
    rt.hit_boxes[2].whole = 1;
    rt.pressed_id = "s";
    EXPECT_EQ(rt.hovered_widget(), named_slider.get());  // an empty "id" still hides "name"
    rt.pressed_id = "";
    EXPECT_EQ(rt.hovered_widget(), slider.get());
    // Without the whole flag the box is passed over, and neither of the other two answers to an
    // empty id.
    rt.hit_boxes[1].whole = 0;
    EXPECT_EQ(rt.hovered_widget(), nullptr);
}

TEST(FaceRuntime, ChannelKeepsTheNewestInOrderAcrossThreads) {
    face::Runtime rt;
    auto ch = rt.impl->channel("events");
    // Asking twice for a name gives the same channel, which is how separate holders come to share
    // it.
    EXPECT_EQ(rt.impl->channel("events"), ch);
    EXPECT_EQ(ch->pop().tag, Value::kNil);
    // One value more than the 10,000 a channel keeps: the 1 is pushed out, leaving 2 to 10001.
    for (int i = 1; i <= 10001; ++i) ch->push(Value::make_number(i));
    Value all = ch->drain();
    ASSERT_EQ(all.size(), 10000u);
    EXPECT_EQ(all.items().front().number, 2);
    EXPECT_EQ(all.items().back().number, 10001);
    EXPECT_EQ(ch->size(), 0u);

    // Two writers, 20,000 values: the 10,000 kept are the newest, and each
    // writer's values stay in its own order.
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i) ch->push(Value::make_number(i));
    });
    std::thread b([&] {
        // The offset of 100000 marks the sender, so the kept values can be told apart later.
        for (int i = 0; i < 10000; ++i) ch->push(Value::make_number(100000 + i));
    });
    a.join();
    b.join();
    Value kept = ch->peek_all();
    ASSERT_EQ(kept.size(), 10000u);
    std::vector<double> from_a, from_b;
    for (const Value& v : kept.items()) (v.number >= 100000 ? from_b : from_a).push_back(v.number);
    // Each writer's kept values are the unbroken tail of what it sent.
    for (std::size_t i = 0; i < from_a.size(); ++i) EXPECT_EQ(from_a[i], 10000.0 - from_a.size() + i);
    // The second writer ends at 109999. If three of its values were kept, the first must be 110000
    // - 3 + 0 = 109997.
    for (std::size_t i = 0; i < from_b.size(); ++i) EXPECT_EQ(from_b[i], 110000.0 - from_b.size() + i);
    // peek_all left the values in place, so the next pop returns the first of them.
    EXPECT_EQ(ch->pop().number, kept.items().front().number);
}

TEST(FaceRuntime, SharedPicturesDropTheOldestFrameOverTheBound) {
    face::Runtime rt;
    // The bound counts width * height * 4 bytes, here 1024 * 25600 * 4 = 104,857,600, so no pixel
    // buffer is needed. Two such pictures fit and a third goes over.
    auto big = [] {
        auto b = std::make_shared<face::Bitmap>();
        b->width = 1024;
        b->height = 25600;  // 100 MiB of pixels, never allocated
        return b;
    };
    // The pass is the frame number a shared picture is stamped with, so it has to be set before
    // the put.
    face::layout_memory(*rt.impl).pass = 1;
    rt.impl->put_shared("one", big());
    face::layout_memory(*rt.impl).pass = 2;
    rt.impl->put_shared("two", big());
    face::layout_memory(*rt.impl).pass = 3;
    rt.impl->put_shared("three", big());
    EXPECT_EQ(rt.impl->pictures.count("one"), 0u);
    EXPECT_EQ(rt.impl->pictures.count("two"), 1u);
    EXPECT_EQ(rt.impl->pictures.count("three"), 1u);
    // Pictures of the current frame stay even past the bound.
    rt.impl->put_shared("four", big());
    // "three", "four" and "five" all belong to pass 3, so "two" was the last one that could go,
    // and 300 MiB are kept.
    rt.impl->put_shared("five", big());
    EXPECT_EQ(rt.impl->pictures.count("two"), 0u);
    EXPECT_EQ(rt.impl->pictures.size(), 3u);
    // A picture the host set has no frame and is never dropped.
    rt.set_shared("host", big());
    // A new pass makes the pictures of pass 3 old enough to drop, so "host" is now tested against
    // a put that is over the bound.
    face::layout_memory(*rt.impl).pass = 4;
    rt.impl->put_shared("six", big());
    EXPECT_EQ(rt.impl->pictures.count("host"), 1u);
}

}  // namespace
