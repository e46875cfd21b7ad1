// The runtime of one face: construction, loading and starting, actions and
// holds, the setters the host drives, typing, channels and shared pictures.
#include <algorithm>
#include <chrono>

#include "ui/face/eval.h"
#include "ui/face/statements.h"
#include "ui/face/face.h"
#include "ui/face/layout.h"

namespace ovex::userland::face {

namespace {

const std::string kEmpty;

// The name a field or editor widget is filed under.
std::string widget_name(const Widget& w) {
    if (w.has_opt("name")) return w.opt("name", kEmpty);
    return w.opt("id", kEmpty);
}

bool flagged_focus(const Widget& w) {
    for (const std::string& word : w.words) {
        if (word == "focus") return true;
    }
    const std::string& f = w.opt("focus", kEmpty);
    return f == "true" || f == "1";
}

template <typename F>
void walk(const std::vector<std::shared_ptr<Widget>>& roots, F&& visit) {
    std::vector<const Widget*> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        if (*it) stack.push_back(it->get());
    }
    while (!stack.empty()) {
        const Widget* w = stack.back();
        stack.pop_back();
        visit(*w);
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
}

std::shared_ptr<Expr> bound_expr(const Widget& w, const std::string& name) {
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) return e;
    }
    return nullptr;
}

std::vector<std::string> cut_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

const std::string& Widget::opt(const std::string& name, const std::string& def) const {
    for (const auto& [n, v] : opts) {
        if (n == name) return v;
    }
    return def;
}

bool Widget::has_opt(const std::string& name) const {
    for (const auto& [n, v] : opts) {
        if (n == name) return true;
    }
    return false;
}

bool DrawItem::equals(const DrawItem& o) const {
    return kind == o.kind && x == o.x && y == o.y && w == o.w && h == o.h && radius == o.radius &&
           extra == o.extra && colour == o.colour && extra2 == o.extra2 && flags == o.flags && text == o.text &&
           font == o.font && picture == o.picture;
}

double steady_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e6;
}

Runtime::Runtime(FaceSpec s) : impl(std::make_shared<Impl>()), spec(std::move(s)) {
    ensure_kind_families();  // the say statement's toast works from the first handler on
    for (const auto& [kind, field] : spec.unique_keys) impl->unique_keys[kind] = field;
    impl->types = spec.types;
}

void Runtime::eval_lets() {
    if (!impl) return;
    Ev ev(*this);
    for (const NamedExpr& let : spec.lets) impl->lets[let.name] = ev.eval(let.expr);
}

void Runtime::load(FaceSpec next) {
    spec = std::move(next);
    hit_boxes.clear();
    if (!impl) return;
    for (const auto& [kind, field] : spec.unique_keys) impl->unique_keys[kind] = field;
    impl->types = spec.types;
    eval_lets();
    if (!started) return;
    Ev ev(*this);
    bool listed_again = false;
    std::string new_focus;
    walk(spec.roots, [&](const Widget& w) {
        if (w.kind != "field" && w.kind != "input") return;
        std::string name = widget_name(w);
        if (name.empty() || impl->fields.count(name)) return;
        auto e = bound_expr(w, "value");
        impl->fields[name] = e ? ev.eval(e).to_text() : w.opt("value", kEmpty);
        listed_again = true;
        if (new_focus.empty() && flagged_focus(w)) new_focus = name;
    });
    if (listed_again) {
        impl->field_names.clear();
        walk(spec.roots, [&](const Widget& w) {
            if (w.kind != "field" && w.kind != "input") return;
            std::string name = widget_name(w);
            if (!name.empty()) impl->field_names.push_back(name);
        });
    }
    if (!new_focus.empty()) focus = new_focus;
    if (!focus.empty() && !impl->fields.count(focus) && !impl->editors.count(focus)) focus.clear();
}

void Runtime::start() {
    if (started || !impl) return;
    started = 1;
    Value saved = host.load_state ? parse_value(host.load_state()) : Value();
    Ev ev(*this);
    for (const NamedExpr& st : spec.states) {
        if (const Value* v = saved.field(st.name)) impl->states[st.name] = *v;
        else impl->states[st.name] = ev.eval(st.expr);
    }
    impl->now = host.clock ? host.clock() : 0.0;
    eval_lets();
    impl->field_names.clear();
    impl->editor_names.clear();
    std::string first_focus;
    walk(spec.roots, [&](const Widget& w) {
        std::string name = widget_name(w);
        if (name.empty()) return;
        if (w.kind == "field" || w.kind == "input") {
            // A text the program set before the first frame stays.
            if (!impl->fields.count(name)) {
                std::string value = w.opt("value", kEmpty);
                if (value.empty()) {
                    if (auto it = impl->states.find(name); it != impl->states.end()) value = it->second.to_text();
                }
                impl->fields[name] = value;
            }
            impl->field_names.push_back(name);
        } else if (w.kind == "editor") {
            EditorState& ed = impl->editors[name];
            ed.name = name;
            const std::string& path = w.opt("path", kEmpty);
            std::string text = !path.empty() && host.read_text_file ? host.read_text_file(path) : w.opt("value", kEmpty);
            ed.path = path;
            ed.lines = cut_lines(text);
            ed.loaded = 1;
            impl->editor_names.push_back(name);
        } else {
            return;
        }
        if (first_focus.empty() && flagged_focus(w)) first_focus = name;
    });
    if (!first_focus.empty()) focus = first_focus;
    std::lock_guard<std::recursive_mutex> hold(impl->engine_lock);
    Ev run(*this);
    for (const Handler& h : spec.handlers) {
        if (h.event == "load") exec_list(run, h.body, paint_cmds);
    }
}

void Runtime::set_value(const std::string& name, Value v) {
    if (impl) impl->host_values[name] = std::move(v);
}

void Runtime::set_shared(const std::string& name, std::shared_ptr<Bitmap> picture) {
    if (impl) impl->pictures[name] = std::move(picture);
}

void Runtime::dispatch_action(const std::string& name) {
    if (!started) start();
    bool handled = false;
    if (action_handler) handled = action_handler(name);
    bool matched = false;
    for (const Handler& h : spec.handlers) {
        if (h.event != name) continue;
        matched = true;
        if (!impl) continue;
        std::lock_guard<std::recursive_mutex> hold(impl->engine_lock);
        Ev ev(*this);
        exec_list(ev, h.body, paint_cmds);
    }
    if (!handled && !matched) {
        messages.push_back("no `on " + name + ":` handler is written for that button");
    }
    if (impl) impl->records_cache.clear();
}

bool Runtime::fire_hold() {
    if (hold_action.empty() || !pressed) return false;
    if (steady_ms() < press_time + 500) return false;
    std::string action = std::move(hold_action);
    hold_action.clear();
    hold_fired = 1;
    dirty = 1;
    dispatch_action(action);
    return true;
}

void Runtime::set_theme(const std::string& name) {
    std::uint8_t next = name == "light" ? 1 : 0;
    if (next == light) return;
    light = next;
    if (impl) impl->layout_valid = 0;
}

void Runtime::set_accent(std::uint32_t light_accent, std::uint32_t dark_accent) {
    if (light_accent == accent_light && dark_accent == accent_dark) return;
    accent_light = light_accent;
    accent_dark = dark_accent;
    if (impl) impl->layout_valid = 0;
}

void Runtime::set_field_text(const std::string& name, const std::string& text) {
    if (impl) impl->fields[name] = text;
}

std::vector<std::pair<std::string, std::string>> Runtime::field_names() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!impl) return out;
    for (const auto& [name, text] : impl->fields) out.emplace_back(name, text);
    return out;
}

const Widget* Runtime::hovered_widget() const {
    for (const HitBox& box : hit_boxes) {
        if (!box.whole || !box.widget) continue;
        const std::string& k = box.widget->kind;
        if (k != "slider" && k != "photo" && k != "plot" && k != "canvas") continue;
        const Widget& w = *box.widget;
        const std::string& id = w.has_opt("id") ? w.opt("id", kEmpty) : w.opt("name", kEmpty);
        if (id == pressed_id) return box.widget;
    }
    return nullptr;
}

void Runtime::type_text(const std::string& text) {
    if (focus.empty() || !impl) return;
    if (auto it = impl->editors.find(focus); it != impl->editors.end()) {
        EditorState& ed = it->second;
        if (ed.lines.empty()) ed.lines.emplace_back();
        auto last = static_cast<std::int32_t>(ed.lines.size()) - 1;
        ed.line = std::clamp(ed.line, 0, last);
        std::string& line = ed.lines[static_cast<std::size_t>(ed.line)];
        ed.column = std::clamp(ed.column, 0, static_cast<std::int32_t>(line.size()));
        for (char c : text) {
            if (static_cast<unsigned char>(c) < 32) continue;
            line.insert(line.begin() + ed.column, c);
            ++ed.column;
            ed.changed = 1;
        }
        return;
    }
    std::string& field = impl->fields[focus];
    if (impl->selected_field == focus) {
        field.clear();
        impl->selected_field.clear();
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 32) field += c;
    }
}

std::shared_ptr<Channel> Runtime::Impl::channel(const std::string& name) {
    auto& slot = channels[name];
    if (!slot) slot = std::make_shared<Channel>(name);
    return slot;
}

void Runtime::Impl::put_shared(const std::string& name, std::shared_ptr<Bitmap> picture) {
    // Stamped with the layout pass, so that pictures shown in this pass
    // are never the ones evicted.
    const std::int32_t frame = static_cast<std::int32_t>(face::layout_memory(*this).pass);
    pictures[name] = std::move(picture);
    picture_frames[name] = frame;
    auto bytes = [](const std::shared_ptr<Bitmap>& b) -> std::uint64_t {
        if (!b) return 0;
        return 4ull * static_cast<std::uint64_t>(std::max(b->width, 0)) *
               static_cast<std::uint64_t>(std::max(b->height, 0));
    };
    std::uint64_t total = 0;
    for (const auto& [n, b] : pictures) total += bytes(b);
    while (total > 268435456ull) {
        auto oldest = picture_frames.end();
        for (auto it = picture_frames.begin(); it != picture_frames.end(); ++it) {
            if (it->second < frame && (oldest == picture_frames.end() || it->second < oldest->second)) oldest = it;
        }
        if (oldest == picture_frames.end()) break;
        if (auto p = pictures.find(oldest->first); p != pictures.end()) {
            total -= bytes(p->second);
            pictures.erase(p);
        }
        picture_frames.erase(oldest);
    }
}

void Channel::push(Value v) {
    std::lock_guard<std::mutex> g(lock_);
    while (queue_.size() >= capacity_ && !queue_.empty()) queue_.pop_front();
    queue_.push_back(std::move(v));
}

Value Channel::drain() {
    std::deque<Value> taken;
    {
        std::lock_guard<std::mutex> g(lock_);
        taken.swap(queue_);
    }
    Value out = Value::make_list();
    out.list->reserve(taken.size());
    for (Value& v : taken) out.list->push_back(std::move(v));
    return out;
}

Value Channel::pop() {
    std::lock_guard<std::mutex> g(lock_);
    if (queue_.empty()) return Value();
    Value v = std::move(queue_.front());
    queue_.pop_front();
    return v;
}

Value Channel::peek_all() const {
    std::lock_guard<std::mutex> g(lock_);
    Value out = Value::make_list();
    out.list->assign(queue_.begin(), queue_.end());
    return out;
}

std::size_t Channel::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

}  // namespace ovex::userland::face
