// html_text: blocks as lines, cells joined, hidden elements left out, white
// space collapsed; its one error; and pages nested far past any stack.
#include "docs/markup/page_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/vm/vm.h"

namespace web = ovex::userland::web;
namespace velth = ovex::userland::velth;

namespace {

// The builtin's result, or "error: " and its message.
std::string html_text(velth::Value arg) {
    static velth::Vm* vm = [] {
        auto* v = new velth::Vm();
        velth::register_page_text_builtins(*v);
        return v;
    }();
    velth::Value* fn = vm->get_global("html_text");
    if (!fn || !fn->native_obj()) return "error: html_text is not registered";
    std::vector<velth::Value> args{std::move(arg)};
    std::string err;
    velth::Value r = fn->native_obj()->fn(*vm, args, err);
    if (!err.empty()) return r.is_nil() ? "error: " + err : "error: a value beside " + err;
    if (r.tag != velth::ValueTag::String) return "error: not a string";
    return r.as_string();
}

TEST(HtmlText, Pages) {
    const struct {
        const char* markup;
        const char* text;
    } rows[] = {
        {"<p>Hello <b>World</b></p><p>Second</p>", "Hello World\nSecond"},
        {"a<br>b", "a\nb"},
        {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
        {"<table><tr><th>A</th><td>1</td></tr><tr><td>2</td><td>3</td></tr></table>", "A | 1\n2 | 3"},
        {"<div>  a \n\t b  </div>", "a b"},
        {"<pre>\n  line one\n    line two\n</pre>", "line one line two"},
        {"<head><title>T</title></head><body>B<script>x()</script><style>p{}</style></body>", "B"},
        {"a<svg><text>drawn</text></svg>b<noscript>enable scripts</noscript>c<template>t</template>", "abc"},
        {"<P>x</P><DIV>y</DIV>", "x\ny"},
        {"x&amp;y&nbsp;z", "x&y\xC2\xA0z"},
        {"", ""},
        // Cells: spaces before a separator dropped, none at a line's start,
        // empty cells still counted.
        {"<tr><td> a </td><td> b </td></tr>", "a | b"},
        {"<tr><td>a</td><td></td><td>c</td></tr>", "a | | c"},
        {"<td>x</td>", "x"},
        {"<tr><td><b>bold</b> cell</td><th><i>head</i></th></tr>", "bold cell | head"},
        // Form feed and vertical tab are no white space here; CR is.
        {"a\fb\vc\r\nd", "a\fb\vc d"},
        // White space only, inline elements adding nothing of their own, and
        // block ends that leave no empty line.
        {" \n\t<p> </p><div>\r\n</div> ", ""},
        {"<span>in</span><em>line</em> <a href=x>text</a>", "inline text"},
        {"<p>a </p>  b<h1>c</h1><hr>d", "a\nb\nc\nd"},
        {"<div><div><p>deep</p></div></div>after", "deep\nafter"},
        {"<blockquote>q<address>addr</address></blockquote>", "q\naddr"},
        // Malformed markup gives whatever tree the parser makes of it.
        {"<p>open <b>bold", "open bold"},
        {"<script>never closed", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(html_text(velth::make_string(row.markup)), row.text) << row.markup;
}

TEST(HtmlText, WantsAString) {
    const velth::Value args[] = {velth::make_int(1), velth::make_nil(), velth::make_list({})};
    for (const auto& arg : args)
        EXPECT_EQ(html_text(arg), "error: html_text() wants the page's markup as a string") << arg.repr();
}

TEST(HtmlText, DeeplyNestedPages) {
    // Every level names itself, so a text lost or out of order shows.
    std::string page, want;
    for (int i = 1; i <= 100000; ++i) {
        page += "<div>" + std::to_string(i);
        if (i > 1) want += '\n';
        want += std::to_string(i);
    }
    for (int i = 0; i < 100000; ++i) page += "</div>";
    EXPECT_EQ(html_text(velth::make_string(page)), want);

    // The parser bounds its own nesting, so a tree this deep is built by hand.
    auto root = std::make_unique<web::Node>();
    root->kind = web::kNodeDocument;
    web::Node* at = root.get();
    for (int i = 0; i < 100000; ++i) {
        auto child = std::make_unique<web::Node>();
        child->name = i % 2 ? "span" : "div";
        child->parent = at;
        at = at->children.emplace_back(std::move(child)).get();
    }
    auto text = std::make_unique<web::Node>();
    text->kind = web::kNodeText;
    text->text = " at the bottom ";
    at->children.push_back(std::move(text));
    std::string out;
    web::collect_page_text(*root, out);
    EXPECT_EQ(out, "at the bottom\n");

    // Taken apart level by level: the nodes' own destructors recurse.
    std::vector<std::unique_ptr<web::Node>> pending = std::move(root->children);
    while (!pending.empty()) {
        std::unique_ptr<web::Node> n = std::move(pending.back());
        pending.pop_back();
        for (auto& c : n->children) pending.push_back(std::move(c));
        n->children.clear();
    }
}

}  // namespace
