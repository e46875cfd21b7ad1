// Lays markup and CSS out with a fixed font (10 px per character, line
// height 18, ascent 14), so every expected figure can be worked out by hand.
#pragma once

#include <memory>
#include <string>

#include "docs/css/collect.h"
#include "docs/css/stylesheet.h"
#include "docs/layout/layout.h"
#include "docs/markup/markup.h"

namespace layout_test {

namespace web = ovex::userland::web;

inline web::FontCallbacks fixed_font() {
    web::FontCallbacks f;
    f.advance = [](std::string_view text, const web::FontKey&) {
        int n = 0;
        for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n * 10;
    };
    f.line_height = [](const web::FontKey&) { return 18; };
    f.ascent = [](const web::FontKey&) { return 14; };
    return f;
}

struct Laid {
    std::unique_ptr<web::LaidOutDocument> doc = std::make_unique<web::LaidOutDocument>();
    web::Stylesheet author;

    // The border box of the first element named `name` (after `skip` others).
    const web::ElementBox* box(const std::string& name, int skip = 0) const {
        for (const auto& b : doc->boxes)
            if (b.node && b.node->name == name && skip-- == 0) return &b;
        return nullptr;
    }
    const web::ElementBox* box_with_id(const std::string& id) const {
        for (const auto& b : doc->boxes)
            if (b.node && b.node->attr("id") == id) return &b;
        return nullptr;
    }
    const web::DisplayItem* text(const std::string& t) const {
        for (const auto& it : doc->items)
            if (it.kind == web::kItemText && it.text == t) return &it;
        return nullptr;
    }
};

inline web::Stylesheet author_of(const web::Node& root, const std::string& css) {
    const web::ResourceLoader none = [](const std::string& url,
                                        const web::ResourceRequest&) -> ovex::Result<web::ResourceResponse> {
        return ovex::Error(ovex::error_kind::not_found, url);
    };
    web::Stylesheet s = web::collect_stylesheets(root, "", none);
    s.append(web::parse_stylesheet(css));
    return s;
}

inline Laid lay_out(const std::string& markup, const std::string& css = "", int width = 800, int height = 0) {
    Laid l;
    l.doc->root = web::parse_markup(markup);
    l.author = author_of(*l.doc->root, css);
    web::lay_out_document(*l.doc, l.author, fixed_font(), width, height);
    return l;
}

// A body without margins, so boxes sit at the page's own coordinates.
inline std::string page(const std::string& body) {
    return "<html><head></head><body style='margin:0'>" + body + "</body></html>";
}

}  // namespace layout_test
