// Hit boxes: how layouts record them and how input finds what lies under
// a point. A layout pass records boxes in painting order, so a later box
// lies above an earlier one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ui/face/face.h"

namespace ovex::userland::face {

// ------------------------------------------------------------- recording

// The one box that covers a whole widget (a selectable text passes its text
// as `id`).
void record_widget_box(std::vector<HitBox>& hits, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, const std::string& id = std::string());
// A container whose own action takes taps on its bare area records its box
// before its children, with no height yet, so the children lie above it;
// `close_widget_box` gives it the height once they are laid out.
std::size_t open_widget_box(std::vector<HitBox>& hits, const Widget& w, std::int32_t x, std::int32_t y,
                            std::int32_t width);
void close_widget_box(std::vector<HitBox>& hits, std::size_t index, std::int32_t height);

// --------------------------------------------------------------- searching

// Left and top edges inside, right and bottom edges outside.
inline bool box_contains(const HitBox& b, std::int64_t x, std::int64_t y) {
    return b.x <= x && x < std::int64_t{b.x} + b.w && b.y <= y && y < std::int64_t{b.y} + b.h;
}
// A whole-widget box that belongs to a widget.
inline bool widget_box_p(const HitBox& b) { return b.whole && b.widget; }

// The top-most whole-widget box under the point (the one recorded last);
// null when none.
const HitBox* top_box_at(const std::vector<HitBox>& hits, std::int32_t x, std::int32_t y);
// The widget's own box: its first whole-widget box in recording order.
const HitBox* box_of(const std::vector<HitBox>& hits, const Widget* w);
// The first whole-widget box of `w` that is at least min_w wide and min_h
// high.
const HitBox* box_of_sized(const std::vector<HitBox>& hits, const Widget* w, std::int32_t min_w, std::int32_t min_h);
// The first whole-widget box whose widget has one of the kinds and the key.
const HitBox* keyed_box(const std::vector<HitBox>& hits, std::initializer_list<const char*> kinds,
                        const std::string& key);

// ----------------------------------------------------- small input routines

// A widget's key ("id", else "name"), id ("id" alone) and action ("action",
// else "on").
const std::string& input_key(const Widget& w);
const std::string& input_id(const Widget& w);
const std::string& input_action(const Widget& w);

// Kinds that answer a press even without an action of their own.
bool takes_press(const Widget& w);

// The pieces between line feeds, empty ones kept; none for an empty text.
std::vector<std::string> split_lines(const std::string& text);
// "x,y;x,y;..." with pieces lacking a "," skipped; numbers read as atof does.
std::vector<std::pair<double, double>> parse_points(const std::string& text);
// Whether index i is named in the comma list (or, with both texts empty,
// whether i >= count).
bool list_in_csv(std::uint64_t index, std::uint64_t count, const std::string& list, const std::string& other);

// A user value under a key: the field text, the state and the bound value
// at once, and the face is dirty.
void record_user_value(Runtime& rt, const std::string& key, const Value& v);
// Dispatches the action when it is not empty. Takes a copy: handlers may
// append paint commands and so move what a reference pointed into.
void fire_action(Runtime& rt, std::string action);

// "%.1f,%.1f" and friends without locale surprises.
std::string pair_text(double a, double b, int decimals);

}  // namespace ovex::userland::face
