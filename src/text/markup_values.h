// Markup values: HTML and XML built as ordinary script values (elements
// {tag, attrs, children}, ready-made markup {raw}, texts, numbers, lists;
// nil and false are nothing) and the one writer that turns them into text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// What a pane hands the writer: function attributes become its actions and
// nested ui.* widgets its own markup.
struct MarkupHooks {
    // < 0: failure with a message in err; > 0: dealt with; 0: write it as usual.
    std::function<int(const Value& element, const std::string& tag, const std::string& name, const Value& value,
                      std::string& out, std::string& err)>
        attribute;
    std::function<bool(const Value& widget, std::string& out, std::string& err)> widget;
};

struct MarkupWriter {
    bool html = true;
    std::string out;
    std::string err;
    const MarkupHooks* hooks = nullptr;
};

bool is_markup_name(const std::string& name);
void append_escaped_markup(std::string& out, const std::string& text, bool html);
std::string html_escaped(const std::string& text);
std::string xml_escaped(const std::string& text);

bool write_markup(MarkupWriter& w, const Value& node, int32_t depth, bool raw);
// Appends the whole text to out on success; on failure err holds the bare
// message and out is untouched.
bool markup_to_html(const Value& node, bool html, std::string& out, std::string& err, const MarkupHooks* hooks);
// The plain text of a markup value, never failing.
std::string markup_text(const Value& node);
bool is_markup_value(const Value& v);
Value stringify_markup(std::vector<Value>& args, std::string& err, bool html);

// el, html_raw, html_escape, html_stringify and xml_stringify.
void register_markup_builtins(Vm& vm);

}  // namespace ovex::userland::velth
