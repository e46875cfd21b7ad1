// The markup writer and its builtins.
#include "text/markup_values.h"

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "text/markup_escape.h"

namespace ovex::userland::velth {

using text::escaped_markup;
using text::MarkupQuotes;

namespace {

// Lists count as levels too. A root element is at 0, its children list at 1 and a child in that
// list at 2, so an element 256 generations below the root sits at 512 and still passes.
// write_markup fails beyond the limit, while text_walk just stops descending.
constexpr int32_t kMaxDepth = 512;

// Returns false so that a writer can record the message and give up in one statement.
bool fail(MarkupWriter& w, std::string msg) {
    w.err = std::move(msg);
    return false;
}

bool is_void_element(const std::string& tag) {
    static const char* const names[] = {"area", "base", "br", "col", "embed", "hr", "img",
                                        "input", "link", "meta", "source", "track", "wbr"};
    for (const char* n : names)
        if (tag == n) return true;
    return false;
}

// Turns a number or a list into attribute text; strings, true, false and nil are dealt with by
// write_element before it calls this. The result is not escaped yet.
bool attribute_text(const Value& v, std::string& out, std::string& err) {
    if (v.is_number()) {
        out = v.to_text();
        return true;
    }
    if (v.tag == ValueTag::List) {
        out.clear();
        for (const Value& e : v.as_list()) {
            // Nil, false and empty strings drop out without leaving a double space, so a list can
            // hold optional entries: ["btn", nil, "", 3] gives "btn 3". True is refused by the
            // next test.
            if (e.tag == ValueTag::Nil || (e.tag == ValueTag::Bool && !e.as_bool())) continue;
            if (e.tag != ValueTag::String && !e.is_number()) {
                err = std::string("an attribute list holds strings and numbers, not a ") + type_name(e.tag);
                return false;
            }
            const std::string t = e.tag == ValueTag::String ? e.as_string() : e.to_text();
            if (t.empty()) continue;
            if (!out.empty()) out += ' ';
            out += t;
        }
        return true;
    }
    err = std::string("an attribute is a string, number, list, true, false or nil, not a ") + type_name(v.tag);
    return false;
}

// Puts a backslash after the "<" of every "</tag" written since `from`, so
// a script's text cannot end its element early.
void guard_end_tags(std::string& out, size_t from, const std::string& tag) {
    // The needle has no ">", so an end tag with spaces before its ">" is found as well.
    const std::string needle = "</" + tag;
    // The insertion moves the rest of the match along by one, hence the + 1. With "</script" found
    // at 10, the match then ends before 19, and the search goes on from 10 + 8 + 1 = 19.
    for (size_t at = out.find(needle, from); at != std::string::npos; at = out.find(needle, at + needle.size() + 1))
        out.insert(at + 1, 1, '\\');
}

bool write_element(MarkupWriter& w, const Value& node, const MapObj& m, const std::string& tag, int32_t depth) {
    w.out += '<';
    w.out += tag;
    if (const Value* attrs = m.find("attrs"); attrs && !attrs->is_nil()) {
        const MapObj* am = attrs->tag == ValueTag::Map ? attrs->map_obj() : nullptr;
        if (!am) return fail(w, "<" + tag + ">'s attrs is a map");
        for (const MapEntry& e : am->entries) {
            const std::string& name = e.key;
            const Value& v = e.value;
            if (!is_markup_name(name)) return fail(w, "\"" + name + "\" is not an attribute name");
            // The hook is asked before the value is looked at, so it also gets nil, false and
            // functions. A negative result is an error, a positive one means the hook has dealt
            // with the attribute, and 0 leaves it to the code below.
            if (w.hooks && w.hooks->attribute) {
                std::string herr;
                const int r = w.hooks->attribute(node, tag, name, v, w.out, herr);
                if (r < 0) return fail(w, "<" + tag + " " + name + ">: " + herr);
                if (r > 0) continue;
            }
            if (v.tag == ValueTag::Nil || (v.tag == ValueTag::Bool && !v.as_bool())) continue;
            if (v.tag == ValueTag::Fn || v.tag == ValueTag::Native)
                return fail(w, "<" + tag + " " + name + ">: a function is an action, which only a ui.pane view can run");
            w.out += ' ';
            w.out += name;
            // HTML takes a bare name for true, while XML requires each attribute to have a value.
            if (v.tag == ValueTag::Bool) {
                if (!w.html) w.out += "=\"true\"";
                continue;
            }
            std::string text;
            if (v.tag == ValueTag::String) {
                text = v.as_string();
            } else {
                std::string aerr;
                if (!attribute_text(v, text, aerr)) return fail(w, "<" + tag + " " + name + ">: " + aerr);
            }
            w.out += "=\"";
            // In XML, tabs and line breaks are written as character references so that they
            // survive being read back.
            text::append_escaped_markup(w.out, text, w.html ? MarkupQuotes::html : MarkupQuotes::xml_attribute);
            w.out += '"';
        }
    }
    const Value* text = m.find("text");
    // A "text" that is not a string is ignored, not reported.
    const bool has_text = text && text->tag == ValueTag::String && !text->as_string().empty();
    const Value* children = m.find("children");
    // The list's length counts, not what its items write: a list holding only nil is still
    // children, so XML gives "<a></a>" and not "<a/>".
    const bool has_children = children && !children->is_nil() &&
                              !(children->tag == ValueTag::List && children->as_list().empty());
    if (w.html && is_void_element(tag)) {
        if (has_text || has_children) return fail(w, "<" + tag + "> holds nothing");
        w.out += '>';
        return true;
    }
    // The short form is for XML only. An HTML reader ignores the slash on an ordinary element and
    // would take what follows as its content, so an empty "p" is written as "<p></p>".
    if (!w.html && !has_text && !has_children) {
        w.out += "/>";
        return true;
    }
    w.out += '>';
    // HTML readers do not decode entities in these two elements, so escaping would change the
    // code: "a && b" would reach the script as "a &amp;&amp; b".
    const bool raw = w.html && (tag == "script" || tag == "style");
    // Marks where the content starts, so that guard_end_tags leaves everything written earlier
    // alone.
    const size_t from = w.out.size();
    if (has_text) {
        if (raw) {
            w.out += text->as_string();
        } else {
            append_escaped_markup(w.out, text->as_string(), w.html);
        }
    }
    if (has_children && !write_markup(w, *children, depth + 1, raw)) return false;
    // This has to run before the element's own end tag is written, or that tag would get a
    // backslash too.
    if (raw) guard_end_tags(w.out, from, tag);
    w.out += "</";
    w.out += tag;
    w.out += '>';
    return true;
}

// Collects text in the order the writer puts it out, an element's "text" before its children, but
// without escaping. Booleans, nil and html_raw() nodes add nothing, and too deep a branch is cut
// off without an error.
void text_walk(const Value& node, int32_t level, std::string& out) {
    if (level > kMaxDepth) return;
    switch (node.tag) {
        case ValueTag::String:
            out += node.as_string();
            break;
        case ValueTag::Int:
        case ValueTag::Real:
        case ValueTag::Decimal:
            out += node.to_text();
            break;
        case ValueTag::List:
            for (const Value& e : node.as_list()) text_walk(e, level + 1, out);
            break;
        case ValueTag::Map: {
            const MapObj* m = node.map_obj();
            if (!m) break;
            if (const Value* t = m->find("text"); t && t->tag == ValueTag::String) out += t->as_string();
            if (const Value* c = m->find("children")) text_walk(*c, level + 1, out);
            break;
        }
        default:
            break;
    }
}

// Builds the map that write_markup later reads. Only the tag is checked here; bad attributes or
// children are reported when the node is written.
Value bi_el(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "el")) return make_nil();
    const std::string& tag = args[0].as_string();
    if (!is_markup_name(tag)) {
        err = "el(): \"" + tag + "\" is not an element name";
        return make_nil();
    }
    Value attrs;
    size_t first_child = 1;
    // The attributes may be left out, so the second argument has to be told apart. Nil means no
    // attributes; a map with neither "tag" nor "raw" is the attributes; anything else is already
    // the first child. In el("p", el("b")) the inner map has a "tag", so it becomes a child.
    if (args.size() >= 2 && args[1].is_nil()) {
        attrs = make_map_value();
        first_child = 2;
    } else if (args.size() >= 2 && args[1].tag == ValueTag::Map && args[1].map_obj() &&
               !args[1].map_obj()->find("tag") && !args[1].map_obj()->find("raw")) {
        attrs = args[1];
        first_child = 2;
    } else {
        attrs = make_map_value();
    }
    std::vector<Value> children(args.begin() + static_cast<std::ptrdiff_t>(std::min(first_child, args.size())),
                                args.end());
    Value out = make_map_value();
    out.map_obj()->set("tag", args[0]);
    out.map_obj()->set("attrs", attrs);
    out.map_obj()->set("children", make_list(std::move(children)));
    return out;
}

Value bi_html_raw(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "html_raw")) return make_nil();
    Value out = make_map_value();
    out.map_obj()->set("raw", args[0]);
    return out;
}

// Nil becomes an empty string, and values other than strings are escaped in their text form.
Value bi_html_escape(Vm&, std::vector<Value>& args, std::string&) {
    const Value& v = args[0];
    if (v.is_nil()) return make_string("");
    return make_string(html_escaped(v.tag == ValueTag::String ? v.as_string() : v.to_text()));
}

Value bi_html_stringify(Vm&, std::vector<Value>& args, std::string& err) { return stringify_markup(args, err, true); }
Value bi_xml_stringify(Vm&, std::vector<Value>& args, std::string& err) { return stringify_markup(args, err, false); }

}  // namespace

// Bytes of 0x80 and above count as letters, as the XML reader takes them,
// so that every name it reads can be written back.
bool is_markup_name(const std::string& name) {
    if (name.empty()) return false;
    auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; };
    // The first character is held to a stricter rule than the rest: "x-1" and "_a" are names, "1x"
    // and "-x" are not.
    if (!letter(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (unsigned char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != ':' && c != '_') return false;
    return true;
}

// The writer's form for element text. In XML it also turns a CR into a reference, which
// xml_escaped below does not.
void append_escaped_markup(std::string& out, const std::string& text, bool html) {
    text::append_escaped_markup(out, text, html ? MarkupQuotes::html : MarkupQuotes::xml_text);
}

std::string html_escaped(const std::string& text) { return escaped_markup(text, MarkupQuotes::html); }

std::string xml_escaped(const std::string& text) { return escaped_markup(text, MarkupQuotes::xml); }

// Appends a node to w.out and calls itself through write_element for nested content. The raw flag
// reaches strings directly inside a script or style, also through lists; an element found there
// decides anew for its own content.
bool write_markup(MarkupWriter& w, const Value& node, int32_t depth, bool raw) {
    // A node that contains itself would otherwise recurse until the stack runs out.
    if (depth > kMaxDepth) return fail(w, "nested more than 512 deep (a node that holds itself?)");
    switch (node.tag) {
        case ValueTag::Nil:
            return true;
        case ValueTag::Bool:
            // False writes nothing, so a condition can stand in a list of children; true is taken
            // for a mistake.
            if (!node.as_bool()) return true;
            return fail(w, "true is not a node (a condition that wanted ? node : nil?)");
        case ValueTag::Int:
        case ValueTag::Real:
        case ValueTag::Decimal:
            w.out += node.to_text();
            return true;
        case ValueTag::String:
            if (raw) {
                w.out += node.as_string();
            } else {
                append_escaped_markup(w.out, node.as_string(), w.html);
            }
            return true;
        case ValueTag::List:
            for (const Value& e : node.as_list())
                if (!write_markup(w, e, depth + 1, raw)) return false;
            return true;
        case ValueTag::Map: {
            const MapObj* m = node.map_obj();
            if (!m) return fail(w, "a map node is an element {tag, attrs, children} or html_raw(markup)");
            // The order of these lookups decides what a map is: "widget" wins over "tag", and
            // "raw" counts only where there is no "tag". is_markup_value follows the same order,
            // so change both together.
            if (m->find("widget")) {
                if (w.hooks && w.hooks->widget) return w.hooks->widget(node, w.out, w.err);
                return fail(w, "a ui.* widget is shown by a ui.pane view, not written as markup");
            }
            const Value* tag = m->find("tag");
            if (!tag) {
                if (const Value* r = m->find("raw")) {
                    if (r->tag != ValueTag::String) return fail(w, "html_raw() holds a string");
                    w.out += r->as_string();
                    return true;
                }
            }
            if (tag && tag->tag == ValueTag::String) {
                if (!is_markup_name(tag->as_string()))
                    return fail(w, "\"" + tag->as_string() + "\" is not an element name");
                return write_element(w, node, *m, tag->as_string(), depth);
            }
            return fail(w, "a map node is an element {tag, attrs, children} or html_raw(markup)");
        }
        default:
            return fail(w, std::string("a ") + type_name(node.tag) + " is not a node");
    }
}

// Adds to out only after the whole node has been written, so a failure leaves the caller's string
// as it was.
bool markup_to_html(const Value& node, bool html, std::string& out, std::string& err, const MarkupHooks* hooks) {
    MarkupWriter w;
    w.html = html;
    w.hooks = hooks;
    if (!write_markup(w, node, 0, false)) {
        err = w.err;
        return false;
    }
    out += w.out;
    return true;
}

std::string markup_text(const Value& node) {
    std::string out;
    text_walk(node, 0, out);
    return out;
}

// Looks at the outer map only. A true result does not promise that writing succeeds, since the
// tag's name, the attributes and the children are not checked.
bool is_markup_value(const Value& v) {
    if (v.tag != ValueTag::Map || !v.map_obj()) return false;
    const MapObj& m = *v.map_obj();
    if (m.find("widget")) return false;
    if (const Value* tag = m.find("tag")) return tag->tag == ValueTag::String;
    const Value* raw = m.find("raw");
    return raw && raw->tag == ValueTag::String;
}

// The script-facing form of markup_to_html: the error gets the builtin's name in front, and the
// result is nil on failure.
Value stringify_markup(std::vector<Value>& args, std::string& err, bool html) {
    MarkupWriter w;
    w.html = html;
    if (!write_markup(w, args[0], 0, false)) {
        err = std::string(html ? "html_stringify(): " : "xml_stringify(): ") + w.err;
        return make_nil();
    }
    return make_string(std::move(w.out));
}

// All of these natives read args[0] without checking that it is there, so each is registered with
// 1 as its first count.
VELTH_STARTUP_CODE void register_markup_builtins(Vm& vm) {
    vm.register_native("el", 1, -1, bi_el);
    vm.register_native("html_raw", 1, 1, bi_html_raw);
    vm.register_native("html_escape", 1, 1, bi_html_escape);
    vm.register_native("html_stringify", 1, 1, bi_html_stringify);
    vm.register_native("xml_stringify", 1, 1, bi_xml_stringify);
}

}  // namespace ovex::userland::velth
