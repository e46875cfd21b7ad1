// A face runtime with hand-made hit boxes, for the pointer and tap tests:
// widgets are kept alive here, boxes are pushed in painting order, and
// every dispatched action is written down.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/hits.h"
#include "ui/face/layout.h"

namespace input_test {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

struct Pane {
    face::Runtime rt;
    std::vector<std::shared_ptr<face::Widget>> keep;
    std::vector<std::string> fired;

    Pane() {
        rt.set_action_handler([this](const std::string& a) {
            fired.push_back(a);
            return true;
        });
        rt.start();
    }

    face::Widget& widget(const std::string& kind, Opts opts = {}, std::vector<std::string> words = {},
                         std::string label = {}) {
        auto w = std::make_shared<face::Widget>();
        w->kind = kind;
        w->opts = std::move(opts);
        w->words = std::move(words);
        w->label = std::move(label);
        keep.push_back(w);
        return *w;
    }
    // A bound option, as the script's expressions give them.
    static void bind(face::Widget& w, const std::string& name, const std::string& expr) {
        w.bound.emplace_back(name, face::parse_expr(expr).expr);
    }
    face::HitBox& box(const face::Widget& w, int x, int y, int width, int height) {
        face::record_widget_box(rt.hit_boxes, w, x, y, width, height);
        return rt.hit_boxes.back();
    }
    // A widget with one box of its own.
    face::Widget& placed(const std::string& kind, Opts opts, int x, int y, int width, int height,
                         std::vector<std::string> words = {}, std::string label = {}) {
        face::Widget& w = widget(kind, std::move(opts), std::move(words), std::move(label));
        box(w, x, y, width, height);
        return w;
    }
    std::string field(const std::string& key) const {
        auto it = rt.impl->fields.find(key);
        return it == rt.impl->fields.end() ? std::string("<none>") : it->second;
    }
    std::string fired_text() const {
        std::string out;
        for (const std::string& a : fired) {
            if (!out.empty()) out += ',';
            out += a;
        }
        return out;
    }
};

}  // namespace input_test
