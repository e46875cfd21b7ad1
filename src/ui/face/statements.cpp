// The statement executor. Statements never fail: a fault is reported once
// and the statement has no further effect.
#include "ui/face/statements.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>

#include "hal/thread.h"
#include "ui/face/builtin_family.h"

namespace ovex::userland::face {

namespace {

using Matrix = std::array<double, 6>;  // x' = a x + c y + e, y' = b x + d y + f
constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};
constexpr double kPi = 3.14159265358979;

std::atomic<ToastFn> toast_fn{nullptr};

std::int32_t int_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<std::int32_t>(x);
}

bool ends_with(const std::string& name, const char* suffix, std::string& rest) {
    std::size_t n = std::char_traits<char>::length(suffix);
    if (name.size() <= n || name.compare(name.size() - n, n, suffix) != 0) return false;
    rest = name.substr(0, name.size() - n);
    return true;
}

// ------------------------------------------------------------- editors

void set_editor_text(EditorState& ed, const std::string& text) {
    ed.lines.clear();
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            ed.lines.push_back(std::move(line));
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    ed.lines.push_back(std::move(line));
}

std::int32_t clamp_to(std::int64_t v, std::int64_t hi) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(v, hi)));
}

void clamp_cursor(EditorState& ed) {
    ed.line = clamp_to(ed.line, static_cast<std::int64_t>(ed.lines.size()) - 1);
    ed.column = clamp_to(ed.column, static_cast<std::int64_t>(ed.lines[static_cast<std::size_t>(ed.line)].size()));
}

// ------------------------------------------------------------- matrices

Matrix multiply(const Matrix& t, const Matrix& m) {
    return {t[0] * m[0] + t[2] * m[1],        t[1] * m[0] + t[3] * m[1],        t[0] * m[2] + t[2] * m[3],
            t[1] * m[2] + t[3] * m[3],        t[0] * m[4] + t[2] * m[5] + t[4], t[1] * m[4] + t[3] * m[5] + t[5]};
}

void apply(const Matrix& t, double& x, double& y) {
    double nx = t[0] * x + t[2] * y + t[4];
    double ny = t[1] * x + t[3] * y + t[5];
    x = nx;
    y = ny;
}

void apply_points(const Matrix& t, std::vector<float>& points) {
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        double x = points[i], y = points[i + 1];
        apply(t, x, y);
        points[i] = static_cast<float>(x);
        points[i + 1] = static_cast<float>(y);
    }
}

double scale_factor(const Matrix& t) { return std::sqrt(std::fabs(t[0] * t[3] - t[1] * t[2])); }

void add_point(std::vector<float>& points, double x, double y) {
    points.push_back(static_cast<float>(x));
    points.push_back(static_cast<float>(y));
}

// ---------------------------------------------------------------- paint

class Painter {
public:
    Painter(Ev& ev, const Stmt& st, std::vector<PaintCmd>& list) : ev_(ev), st_(st), list_(list) {}

    void run() {
        for (const auto& node : st_.args) {
            if (node && node->kind_enum() == ExprKind::name && !ev_.is_known_name(node->text)) {
                a_.push_back(Value::make_text(node->text));
            } else {
                a_.push_back(ev_.eval(node));
            }
        }
        const Palette& p = current_palette();
        ink_ = p.ink;
        bg_ = p.bg;
        const std::string& verb = st_.name;
        if (verb == "clear") {
            PaintCmd c = PaintCmd::init();
            c.kind = 0;
            c.colour = col(0, bg_);
            list_.clear();
            list_.push_back(std::move(c));
            return;
        }
        if (list_.size() > kMaxPaintCommands) return;
        if (transform_verb(verb)) return;
        PaintCmd c = PaintCmd::init();
        if (!shape(verb, c)) return;
        hit_texts(c);
        place(c);
    }

private:
    double num(std::size_t i) const { return i < a_.size() ? a_[i].to_number() : 0.0; }
    std::uint32_t col(std::size_t i, std::uint32_t def) const {
        return i < a_.size() ? colour_by_name(a_[i].to_text(), def) : def;
    }
    Matrix current() const {
        auto& stack = ev_.impl->transforms;
        return stack.empty() ? kIdentity : stack.back();
    }

    bool transform_verb(const std::string& verb) {
        auto& stack = ev_.impl->transforms;
        Matrix m;
        if (verb == "push") {
            stack.push_back(current());
            return true;
        } else if (verb == "pop") {
            if (!stack.empty()) stack.pop_back();
            return true;
        } else if (verb == "reset") {
            stack.clear();
            return true;
        } else if (verb == "translate" || verb == "move") {
            m = {1, 0, 0, 1, num(0), num(1)};
        } else if (verb == "rotate" || verb == "turn") {
            double t = num(0) * kPi / 180, px = num(1), py = num(2);
            double c = std::cos(t), s = std::sin(t);
            m = {c, s, -s, c, px - px * c + py * s, py - px * s - py * c};
        } else if (verb == "scale") {
            double sx = num(0);
            double sy = a_.size() >= 2 && a_[1].tag == Value::kNumber ? num(1) : sx;
            double px = num(2), py = num(3);
            m = {sx, 0, 0, sy, px - px * sx, py - sy * py};
        } else {
            return false;
        }
        if (stack.empty()) stack.push_back(m);
        else stack.back() = multiply(stack.back(), m);
        return true;
    }

    void corner_arc(std::vector<float>& pts, double cx, double cy, double r, double from, double to) {
        for (int j = 0; j <= 6; ++j) {
            double t = from + j * (to - from) / 6;
            add_point(pts, cx + r * std::cos(t), cy + r * std::sin(t));
        }
    }

    static std::int32_t segments(double sweep, double radius) {
        return std::clamp(int_part(std::fabs(sweep) * radius * 0.5), 6, 120);
    }

    // Fills the command of a shape verb; false when it makes none.
    bool shape(const std::string& v, PaintCmd& c) {
        if (v == "rect" || v == "box" || v == "outline" || v == "frame") {
            c.kind = v == "rect" || v == "box" ? 1 : 2;
            c.x = num(0), c.y = num(1), c.a = num(2), c.b = num(3);
            c.colour = col(4, ink_);
        } else if (v == "circle" || v == "dot") {
            c.kind = 3;
            c.x = num(0), c.y = num(1), c.a = num(2);
            c.colour = col(3, ink_);
        } else if (v == "ellipse" || v == "oval") {
            c.kind = 7;
            c.x = num(0), c.y = num(1), c.a = num(2), c.b = num(3);
            c.colour = col(4, ink_);
        } else if (v == "line") {
            c.kind = 4;
            c.x = num(0), c.y = num(1), c.a = num(2), c.b = num(3);
            c.colour = col(4, ink_);
            c.width = a_.size() >= 6 ? num(5) : 1.0;
        } else if (v == "poly" || v == "shape") {
            c.kind = 6;
            std::size_t i = 0;
            std::vector<double> nums;
            while (i < a_.size() && a_[i].tag == Value::kNumber) nums.push_back(a_[i++].number);
            c.colour = i < a_.size() ? colour_by_name(a_[i].to_text(), ink_) : ink_;
            if (nums.size() < 6) {
                ev_.report("paint poly: at least three x y points");
                return false;
            }
            for (std::size_t k = 0; k + 1 < nums.size(); k += 2) add_point(c.points, nums[k], nums[k + 1]);
        } else if (v == "curve") {
            c.kind = 8;
            for (std::size_t k = 0; k < 6; k += 2) add_point(c.points, num(k), num(k + 1));
            c.colour = col(6, ink_);
            c.width = a_.size() >= 8 ? num(7) : 2.0;
        } else if (v == "grad" || v == "gradient") {
            c.kind = 9;
            c.x = num(0), c.y = num(1), c.a = num(2), c.b = num(3);
            c.colour = col(4, bg_);
            c.colour2 = col(5, ink_);
            std::string dir = a_.size() > 6 ? a_[6].to_text() : "v";
            for (char& ch : dir) {
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            c.width = dir == "h" || dir == "across" || dir == "horizontal" ? 1 : 0;
        } else if (v == "triangle") {
            c.kind = 6;
            for (std::size_t k = 0; k < 6; k += 2) add_point(c.points, num(k), num(k + 1));
            c.colour = col(6, ink_);
        } else if (v == "round_rect" || v == "rounded") {
            c.kind = 6;
            double x = num(0), y = num(1), w = num(2), h = num(3);
            double r = std::min({std::max(num(4), 1.0), w / 2, h / 2});
            c.colour = col(5, ink_);
            corner_arc(c.points, x + w - r, y + r, r, -1.5707963, 0);
            corner_arc(c.points, x + w - r, y + h - r, r, 0, 1.5707963);
            corner_arc(c.points, x + r, y + h - r, r, 1.5707963, 3.14159265);
            corner_arc(c.points, x + r, y + r, r, 3.14159265, 4.71238898);
        } else if (v == "arc") {
            double cx = num(0), cy = num(1), r = num(2);
            double from = num(3) * kPi / 180, to = num(4) * kPi / 180;
            std::uint32_t colour = col(5, ink_);
            double width = a_.size() >= 7 ? num(6) : 2.0;
            std::int32_t n = segments(to - from, r);
            for (std::int32_t i = 1; i <= n; ++i) {
                double t0 = from + (i - 1) * (to - from) / n, t1 = from + i * (to - from) / n;
                PaintCmd l = PaintCmd::init();
                l.kind = 4;
                l.x = cx + r * std::cos(t0), l.y = cy + r * std::sin(t0);
                l.a = cx + r * std::cos(t1), l.b = cy + r * std::sin(t1);
                l.colour = colour;
                l.width = width;
                list_.push_back(std::move(l));
            }
            return false;
        } else if (v == "star") {
            c.kind = 6;
            double cx = num(0), cy = num(1), outer = num(2), inner = num(3);
            std::int32_t n = a_.size() >= 5 && num(4) >= 3 ? int_part(num(4)) : 5;
            n = std::min(n, 10000);  // bounds the points of a huge count
            c.colour = col(5, ink_);
            for (std::int32_t i = 0; i < 2 * n; ++i) {
                double t = i * 3.141592653589793 / n - 1.5707963267948966;
                double r = i % 2 == 0 ? outer : inner;
                add_point(c.points, cx + r * std::cos(t), cy + r * std::sin(t));
            }
        } else if (v == "ring" || v == "donut") {
            c.kind = 6;
            double cx = num(0), cy = num(1);
            c.colour = col(4, ink_);
            for (int i = 0; i <= 32; ++i) {
                double t = i * 6.283185307179586 / 32;
                add_point(c.points, cx + num(3) * std::cos(t), cy + num(3) * std::sin(t));
            }
            for (int i = 32; i >= 0; --i) {
                double t = i * 6.283185307179586 / 32;
                add_point(c.points, cx + num(2) * std::cos(t), cy + num(2) * std::sin(t));
            }
        } else if (v == "pie" || v == "slice" || v == "wedge") {
            c.kind = 6;
            double cx = num(0), cy = num(1), r = num(2);
            double from = num(3) * 3.141592653589793 / 180, to = num(4) * 3.141592653589793 / 180;
            c.colour = col(5, ink_);
            std::int32_t n = segments(to - from, r);
            add_point(c.points, cx, cy);
            for (std::int32_t i = 0; i <= n; ++i) {
                double t = from + i * (to - from) / n;
                add_point(c.points, cx + r * std::cos(t), cy + r * std::sin(t));
            }
        } else if (v == "text" || v == "label") {
            c.kind = 5;
            c.x = num(0), c.y = num(1);
            c.text = a_.size() > 2 ? a_[2].to_text() : std::string();
            c.colour = col(3, ink_);
            c.font_size = a_.size() >= 5 ? std::clamp(int_part(num(4)), 8, 96) : 15;
        } else if (v == "tensor" || v == "buffer") {
            c.kind = 10;
            c.x = a_.size() > 1 ? num(1) : 0;
            c.y = a_.size() > 2 ? num(2) : 0;
            c.a = a_.size() > 3 ? num(3) : 200;
            c.b = a_.size() > 4 ? num(4) : 100;
            if (!a_.empty() && a_[0].tag == Value::kList) {
                for (const Value& item : a_[0].items()) {
                    if (item.tag == Value::kList) {
                        for (const Value& x : item.items()) c.values.push_back(x.to_number());
                        c.columns = static_cast<std::int32_t>(std::min<std::size_t>(item.items().size(), INT_MAX));
                    } else {
                        c.values.push_back(item.to_number());
                    }
                }
            }
            std::int32_t count = static_cast<std::int32_t>(std::min<std::size_t>(c.values.size(), INT_MAX));
            if (c.columns > 0) {
                c.rows = count / c.columns;
            } else {
                c.columns = count;
                c.rows = 1;
            }
            c.colour = col(5, 0xFF38BDF8u);
        } else {
            ev_.report("paint " + v +
                       ": the verbs are clear rect outline circle ellipse poly line curve grad text triangle "
                       "round_rect arc star ring pie tensor buffer, and push pop translate rotate scale");
            return false;
        }
        return true;
    }

    void hit_texts(PaintCmd& c) const {
        for (const Value& v : a_) {
            if (v.tag != Value::kText) continue;
            if (v.text.rfind("hit=", 0) == 0) c.hit = v.text.substr(4);
            else if (v.text.rfind("action=", 0) == 0) c.action = v.text.substr(7);
            else if (v.text.rfind("click=", 0) == 0) c.action = v.text.substr(6);
        }
    }

    void place(PaintCmd& c) {
        Matrix t = current();
        bool identity = std::fabs(t[1]) <= 1e-9 && std::fabs(t[2]) <= 1e-9 && std::fabs(t[0] - 1) < 1e-9 &&
                        std::fabs(t[3] - 1) < 1e-9 && std::fabs(t[4]) < 1e-9 && std::fabs(t[5]) < 1e-9;
        if (identity) {
            list_.push_back(std::move(c));
            return;
        }
        bool turned = std::fabs(t[1]) > 1e-9 || std::fabs(t[2]) > 1e-9;
        double s = scale_factor(t);
        if (turned && (c.kind == 3 || c.kind == 7)) {
            double rx = c.a, ry = c.kind == 3 ? c.a : c.b;
            std::int32_t k = std::clamp(int_part(std::max(rx, ry) * 1.6), 12, 220);
            c.points.clear();
            for (std::int32_t i = 0; i < k; ++i) {
                double x = c.x + rx * std::cos(i * 6.283185307179586 / k);
                double y = c.y + ry * std::sin(i * 6.283185307179586 / k);
                apply(t, x, y);
                add_point(c.points, x, y);
            }
            c.kind = 6;
        } else if (turned && c.kind == 1) {
            double corners[8] = {c.x, c.y, c.x + c.a, c.y, c.x + c.a, c.y + c.b, c.x, c.y + c.b};
            c.points.clear();
            for (int i = 0; i < 8; i += 2) {
                apply(t, corners[i], corners[i + 1]);
                add_point(c.points, corners[i], corners[i + 1]);
            }
            c.kind = 6;
        } else {
            switch (c.kind) {
                case 3:
                    apply(t, c.x, c.y);
                    c.a *= std::fabs(t[0]);
                    break;
                case 7:
                case 1:
                case 2:
                case 9:
                case 10:
                    apply(t, c.x, c.y);
                    c.a *= std::fabs(t[0]);
                    c.b *= std::fabs(t[3]);
                    break;
                case 4:
                    apply(t, c.x, c.y);
                    apply(t, c.a, c.b);
                    c.width *= s;
                    break;
                case 5:
                    apply(t, c.x, c.y);
                    c.font_size = std::clamp(int_part(s * c.font_size), 8, 96);
                    break;
                case 6: apply_points(t, c.points); break;
                case 8:
                    apply_points(t, c.points);
                    c.width *= s;
                    break;
                default: break;
            }
        }
        list_.push_back(std::move(c));
    }

    Ev& ev_;
    const Stmt& st_;
    std::vector<PaintCmd>& list_;
    std::vector<Value> a_;
    std::uint32_t ink_ = 0, bg_ = 0;
};

// ------------------------------------------------------ background work

void run_background(std::shared_ptr<Runtime::Impl> state, std::vector<std::shared_ptr<Stmt>> body) {
    HostBindings none;
    std::vector<std::string> messages;
    std::string status, focus;
    std::vector<PaintCmd> paint;
    Ev ev(state, &none, &messages, &status, &focus);
    // One statement at a time under the engine lock, so the pane thread
    // can evaluate between statements.
    for (const auto& st : body) {
        if (!st) continue;
        std::lock_guard<std::recursive_mutex> hold(state->engine_lock);
        ev.exec(*st, paint);
        if (ev.stop) break;
    }
}

void drop_kind(Runtime::Impl& s, const std::string& kind) {
    s.records_cache.erase(kind);
    s.versioned_cache.erase(kind);
}

std::string sql_text(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

}  // namespace

void set_toast_fn(ToastFn fn) { toast_fn.store(fn); }

void exec_list(Ev& ev, const std::vector<std::shared_ptr<Stmt>>& body, std::vector<PaintCmd>& paint) {
    for (const auto& st : body) {
        if (ev.stop) return;
        if (st) ev.exec(*st, paint);
    }
}

bool Ev::is_known_name(const std::string& name) const {
    if (!impl) return false;
    if (impl->locals.count(name) || impl->lets.count(name) || impl->states.count(name)) return true;
    if ((fields && fields->count(name)) || impl->editors.count(name)) return true;
    static const char* const kWords[] = {
            "dt",           "now",          "width",        "height",       "frame",       "keys",
            "focus",        "mouse_x",      "mouse_y",      "mouse_dx",     "mouse_dy",    "mouse_buttons",
            "hovered",      "action",       "can_undo",     "can_redo",     "history_len", "history_depth",
            "hit_id",       "hit_action",   "drag_x",       "drag_y",       "drag_dx",     "drag_dy",
            "wheel_dx",     "wheel_dy",     "gesture_type", "gesture_val1", "gesture_val2"};
    for (const char* w : kWords) {
        if (name == w) return true;
    }
    static const char* const kSuffixes[] = {"_line", "_col", "_lines", "_path", "_dirty"};
    std::string rest;
    for (const char* s : kSuffixes) {
        if (ends_with(name, s, rest) && impl->editors.count(rest)) return true;
    }
    return false;
}

void Ev::exec(const Stmt& st, std::vector<PaintCmd>& paint) {
    if (stop || !impl) return;
    Runtime::Impl& s = *impl;
    auto value = [&] { return st.expr ? eval(*st.expr) : Value(); };
    switch (st.kind_enum()) {
        case StmtKind::assign: {
            Value v = value();
            std::string rest;
            if (auto ed = s.editors.find(st.name); ed != s.editors.end()) {
                set_editor_text(ed->second, v.to_text());
                clamp_cursor(ed->second);
                ed->second.changed = 1;
            } else if (ends_with(st.name, "_path", rest) && s.editors.count(rest)) {
                EditorState& e = s.editors[rest];
                e.path = v.to_text();
                if (host->read_text_file && !e.path.empty()) {
                    set_editor_text(e, host->read_text_file(e.path));
                    e.line = e.column = e.top_line = e.left_column = 0;
                    e.changed = 0;
                }
            } else if (ends_with(st.name, "_line", rest) && s.editors.count(rest)) {
                EditorState& e = s.editors[rest];
                e.line = clamp_to(static_cast<std::int64_t>(int_part(v.to_number())) - 1,
                                  static_cast<std::int64_t>(e.lines.size()) - 1);
            } else if (ends_with(st.name, "_col", rest) && s.editors.count(rest)) {
                EditorState& e = s.editors[rest];
                auto at = static_cast<std::size_t>(e.line);
                std::size_t len = at < e.lines.size() ? e.lines[at].size() : 0;
                e.column = clamp_to(static_cast<std::int64_t>(int_part(v.to_number())) - 1,
                                    static_cast<std::int64_t>(len));
            } else if (fields && fields->count(st.name)) {
                (*fields)[st.name] = v.to_text();
                if (auto it = s.states.find(st.name); it != s.states.end()) it->second = std::move(v);
            } else if (!s.states.count(st.name) && s.lets.count(st.name)) {
                s.lets[st.name] = std::move(v);
            } else if (!s.states.count(st.name) && s.locals.count(st.name)) {
                s.locals[st.name] = std::move(v);
            } else {
                s.states[st.name] = std::move(v);
            }
            break;
        }
        case StmtKind::put: {
            Value v = value();
            if (v.tag != Value::kRecord) {
                report("put " + st.name + " needs a record {field: value, \xE2\x80\xA6}");
            } else if (!host->store_put) {
                report("no store is bound to this face");
            } else {
                std::string id = host->store_put(st.name, v.to_json());
                drop_kind(s, st.name);
                if (id.empty()) report("the store refused a " + st.name + " record");
            }
            break;
        }
        case StmtKind::clear:
            if (fields && fields->count(st.name)) {
                (*fields)[st.name].clear();
            } else if (auto ed = s.editors.find(st.name); ed != s.editors.end()) {
                EditorState& e = ed->second;
                e.lines.assign(1, std::string());
                e.line = e.column = e.top_line = e.left_column = 0;
                e.changed = 1;
            } else if (st.name == "paint") {
                paint.clear();
            } else {
                report("clear: no field or editor is called " + st.name);
            }
            break;
        case StmtKind::focus:
            if ((fields && fields->count(st.name)) || s.editors.count(st.name)) {
                if (focus) *focus = st.name;
            } else if (st.name.empty() || st.name == "none") {
                if (focus) focus->clear();
            } else {
                report("focus: no field or editor is called " + st.name);
            }
            break;
        case StmtKind::say: {
            std::string text = value().to_text();
            if (status) *status = text;
            if (host->note) host->note(text);
            if (ToastFn fn = toast_fn.load(); fn && !text.empty()) fn(s, "info", text);
            break;
        }
        case StmtKind::if_:
            if (st.expr && !value().truthy()) exec_list(*this, st.else_body, paint);
            else exec_list(*this, st.body, paint);
            break;
        case StmtKind::for_: {
            Value list = value();
            if (list.tag != Value::kList || !list.list) break;
            auto items = list.list;  // the list evaluated, whatever the body assigns
            TextMap<Value> saved = s.locals;
            for (std::size_t i = 0; i < kMaxLoopItems && i < items->size(); ++i) {
                s.locals[st.name] = (*items)[i];
                s.locals["index"] = Value::make_number(static_cast<double>(i));
                exec_list(*this, st.body, paint);
                if (stop) break;
            }
            s.locals = std::move(saved);
            break;
        }
        case StmtKind::paint: Painter(*this, st, paint).run(); break;
        case StmtKind::evaluate:
            if (st.expr) eval(*st.expr);
            break;
        case StmtKind::stop: stop = 1; break;
        case StmtKind::delete_: {
            std::string id = value().to_text();
            drop_kind(s, st.name);
            if (host->query) {
                // The kind is quoted as an identifier and the id as a literal,
                // so neither can change what the command does.
                std::string lit = sql_text(id, '\'');
                host->query("DELETE FROM " + sql_text(st.name, '"') + " WHERE _id = " + lit + " OR id = " + lit);
            }
            break;
        }
        case StmtKind::save: {
            Value v = value();
            std::string id = st.args.empty() ? std::string() : eval(st.args[0]).to_text();
            if (v.tag == Value::kRecord) {
                if (!id.empty()) v.set_field("_id", Value::make_text(id));
                if (host->store_put) host->store_put(st.name, v.to_json());
            }
            drop_kind(s, st.name);
            break;
        }
        case StmtKind::spawn: {
            if (!owner || !*owner) break;
            std::shared_ptr<Runtime::Impl> state = *owner;
            std::vector<std::shared_ptr<Stmt>> body = st.body;
            hal::Thread worker([state, body]() mutable { run_background(std::move(state), std::move(body)); });
            if (worker.joinable()) worker.detach();
            break;
        }
        case StmtKind::send: s.channel(st.text2.empty() ? "default" : st.text2)->push(value()); break;
        case StmtKind::undo: step_history(*this, true); break;
        case StmtKind::redo: step_history(*this, false); break;
        case StmtKind::checkpoint: take_checkpoint(*this, st.expr ? value().to_text() : std::string()); break;
    }
}

}  // namespace ovex::userland::face
