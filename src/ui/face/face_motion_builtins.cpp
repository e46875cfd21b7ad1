// Built-ins of channels between parts of a face, small vector and matrix
// arithmetic with a text embedding that needs no model, per-frame motion
// steps, a word stream, and the host hooks of organs, machine facts and
// dream notes.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/face/builtin_family.h"

namespace ovex::userland::face {

namespace {

Value num(double x) { return Value::make_number(x); }

std::shared_ptr<Channel> channel_arg(Ev& ev) {
    return ev.impl ? ev.impl->channel(ev.arg_text(0)) : nullptr;
}

// ------------------------------------------------------------ channels

Value f_emit(Ev& ev) {
    if (!ev.need(2, "channel, value")) return Value::make_bool(false);
    auto ch = channel_arg(ev);
    if (!ch) return Value::make_bool(false);
    ch->push(ev.arg(1));
    return Value::make_bool(true);
}

Value f_recv(Ev& ev) {
    if (!ev.need(1, "channel")) return Value();
    auto ch = channel_arg(ev);
    return ch ? ch->pop() : Value();
}

Value f_poll(Ev& ev) {
    if (!ev.need(1, "channel")) return Value();
    auto ch = channel_arg(ev);
    return ch ? ch->peek_all() : Value();
}

Value f_drain(Ev& ev) {
    if (!ev.need(1, "channel")) return Value::make_list();
    auto ch = channel_arg(ev);
    return ch ? ch->drain() : Value::make_list();
}

Value f_has_data(Ev& ev) {
    if (!ev.need(1, "channel")) return Value::make_bool(false);
    auto ch = channel_arg(ev);
    return Value::make_bool(ch && ch->size() > 0);
}

Value f_chan_len(Ev& ev) {
    if (!ev.need(1, "channel")) return num(0);
    auto ch = channel_arg(ev);
    return num(ch ? static_cast<double>(ch->size()) : 0.0);
}

Value f_chan(Ev& ev) { return Value::make_text(ev.arg_text(0)); }

Value f_stream(Ev& ev) {
    std::string text = ev.arg_text(ev.argc() >= 2 ? 1 : 0);
    if (text.empty()) text = "System stream active.";
    Value out = Value::make_list();
    for (std::string& w : split_words(text)) out.push(Value::make_text(w + " "));
    return out;
}

// ---------------------------------------------------- vectors, matrices

// Element j of a matrix row; a row that is not a list is its own element 0.
double cell(const Value& row, std::size_t j) {
    if (row.tag != Value::kList) return j == 0 ? row.to_number() : 0.0;
    return j < row.items().size() ? row.items()[j].to_number() : 0.0;
}

std::size_t row_width(const Value& row) { return row.tag == Value::kList ? row.items().size() : 1; }

Value f_matmul(Ev& ev) {
    Value out = Value::make_list();
    if (!ev.need(2, "matrix_a, matrix_b")) return out;
    const Value& a = ev.arg_ref(0);
    const Value& b = ev.arg_ref(1);
    if (a.tag != Value::kList || b.tag != Value::kList || a.items().empty() || b.items().empty()) return out;
    std::size_t inner = row_width(a.items()[0]);
    std::size_t cols = row_width(b.items()[0]);
    std::size_t depth = std::min(b.items().size(), inner);
    for (const Value& row : a.items()) {
        Value r = Value::make_list();
        for (std::size_t i = 0; i < cols; ++i) {
            double sum = 0;
            for (std::size_t j = 0; j < depth; ++j) sum += cell(row, j) * cell(b.items()[j], i);
            r.push(num(sum));
        }
        out.push(std::move(r));
    }
    return out;
}

Value f_softmax(Ev& ev) {
    Value out = Value::make_list();
    if (!ev.need(1, "vector")) return out;
    const Value& x = ev.arg_ref(0);
    if (x.tag != Value::kList || x.items().empty()) return out;
    const auto& items = x.items();
    double m = items[0].to_number();
    for (const Value& v : items) {
        double n = v.to_number();
        if (n > m) m = n;
    }
    std::vector<double> e;
    e.reserve(items.size());
    double total = 0;
    for (const Value& v : items) {
        e.push_back(std::exp(v.to_number() - m));
        total += e.back();
    }
    for (double v : e) out.push(num(total > 0 ? v / total : 0.0));
    return out;
}

Value f_reduce(Ev& ev) {
    if (!ev.need(2, "vector, op")) return num(0);
    const Value& x = ev.arg_ref(0);
    if (x.tag != Value::kList || x.items().empty()) return num(0);
    std::string op = ev.arg_text(1);
    const auto& items = x.items();
    double first = items[0].to_number();
    double acc = 0;
    if (op == "sum" || op == "mean" || op == "avg") {
        for (const Value& v : items) acc += v.to_number();
        if (op != "sum") acc /= static_cast<double>(items.size());
    } else if (op == "max" || op == "min") {
        acc = first;
        for (const Value& v : items) {
            double n = v.to_number();
            if (op == "max" ? n > acc : n < acc) acc = n;
        }
    } else if (op == "prod") {
        acc = 1;
        for (const Value& v : items) acc *= v.to_number();
    } else if (op == "l2") {
        for (const Value& v : items) acc += v.to_number() * v.to_number();
        acc = std::sqrt(acc);
    }
    return num(acc);
}

Value f_dot(Ev& ev) {
    if (!ev.need(2, "vector_a, vector_b")) return num(0);
    const Value& a = ev.arg_ref(0);
    const Value& b = ev.arg_ref(1);
    if (a.tag != Value::kList || b.tag != Value::kList) return num(0);
    std::size_t n = std::min(a.items().size(), b.items().size());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += a.items()[i].to_number() * b.items()[i].to_number();
    return num(sum);
}

Value f_cosine(Ev& ev) {
    if (!ev.need(2, "vector_a, vector_b")) return num(0);
    const Value& a = ev.arg_ref(0);
    const Value& b = ev.arg_ref(1);
    if (a.tag != Value::kList || b.tag != Value::kList) return num(0);
    std::size_t n = std::min(a.items().size(), b.items().size());
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double x = a.items()[i].to_number(), y = b.items()[i].to_number();
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    double norms = std::sqrt(na) * std::sqrt(nb);
    return num(norms > 0 ? dot / norms : 0.0);
}

Value f_embed(Ev& ev) {
    Value out = Value::make_list();
    if (!ev.need(1, "text [, model]")) return out;
    std::string text = ev.arg_text(0);
    constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
    double v[128];
    double norm = 0;
    for (int i = 0; i < 128; ++i) {
        std::uint64_t h = kBasis + static_cast<std::uint64_t>(i) * kPrime;
        for (unsigned char c : text) {
            h ^= c;
            h *= kPrime;
        }
        v[i] = std::sin(0.00001 * static_cast<double>(h % 1000000u) + 0.1 * i);
        norm += v[i] * v[i];
    }
    norm = std::sqrt(norm);
    for (double x : v) out.push(num(norm > 0 ? x / norm : 0.0));
    return out;
}

// --------------------------------------------------------------- motion

// A step above 1 is milliseconds; missing, the last frame's time is used.
double step_seconds(Ev& ev, std::size_t i) {
    if (ev.argc() <= i) {
        double frame_ms = ev.impl ? ev.impl->dt : 16.0;
        return std::clamp(std::isnan(frame_ms) ? 0.0 : frame_ms, 0.0, 250.0) / 1000.0;
    }
    double dt = ev.arg_number(i, 0);
    return dt > 1 ? dt / 1000.0 : dt;
}

Value f_spring(Ev& ev) {
    double pos = ev.arg_number(0, 0);
    double target = ev.arg_number(1, pos);
    double vel = ev.arg_number(2, 0);
    double stiffness = ev.arg_number(3, 180);
    double damping = ev.arg_number(4, 12);
    double dt = step_seconds(ev, 5);
    if (!(dt > 0)) dt = 0.016;
    vel += dt * (-stiffness * (pos - target) - damping * vel);
    pos += dt * vel;
    Value out = Value::make_record();
    out.set_field("pos", num(pos));
    out.set_field("vel", num(vel));
    out.set_field("value", num(pos));
    return out;
}

Value f_decay(Ev& ev) {
    double pos = ev.arg_number(0, 0);
    double vel = ev.arg_number(1, 0);
    double rate = ev.arg_number(2, 5);
    double dt = step_seconds(ev, 3);
    vel *= std::exp(-rate * dt);
    pos += dt * vel;
    Value out = Value::make_record();
    out.set_field("pos", num(pos));
    out.set_field("vel", num(vel));
    return out;
}

Value f_bounce(Ev& ev) {
    double pos = ev.arg_number(0, 0);
    double lo = ev.arg_number(1, 0);
    double hi = ev.arg_number(2, 100);
    double vel = ev.arg_number(3, 0);
    double restitution = ev.arg_number(4, 0.75);
    if (pos < lo) {
        pos = lo;
        vel = -restitution * vel;
    } else if (pos > hi) {
        pos = hi;
        vel = -restitution * vel;
    }
    Value out = Value::make_record();
    out.set_field("pos", num(pos));
    out.set_field("vel", num(vel));
    return out;
}

// ------------------------------------------------------------ host hooks

Value f_organ(Ev& ev) {
    if (!ev.host->organ) return Value::make_text("error: no organs on this substrate");
    const Value& payload = ev.arg_ref(1);
    std::string body = payload.tag == Value::kRecord ? payload.to_json() : payload.to_text();
    return Value::make_text(ev.host->organ(ev.arg_text(0), body));
}

Value f_machine(Ev& ev) {
    if (!ev.host->machine) return Value::make_text("");
    std::string answer = ev.host->machine(ev.arg_text(0));
    bool numeric = !answer.empty() && answer.find_first_not_of("0123456789.") == std::string::npos;
    if (numeric) return num(std::strtod(answer.c_str(), nullptr));
    return Value::make_text(std::move(answer));
}

Value f_dream(Ev& ev) {
    if (!ev.need(1, "what")) return Value::make_text("");
    std::string what = ev.arg_text(0);
    if (ev.host->note) ev.host->note("dreaming: " + what);
    return Value::make_text("dream: " + what);
}

const BuiltinEntry kMotion[] = {
        {"emit", f_emit},
        {"recv", f_recv},
        {"channel_recv", f_recv},
        {"poll", f_poll},
        {"channel_poll", f_poll},
        {"drain", f_drain},
        {"channel_drain", f_drain},
        {"has_data", f_has_data},
        {"channel_has_data", f_has_data},
        {"chan_len", f_chan_len},
        {"channel_len", f_chan_len},
        {"chan", f_chan},
        {"stream", f_stream},
        {"matmul", f_matmul},
        {"compute.matmul", f_matmul},
        {"softmax", f_softmax},
        {"compute.softmax", f_softmax},
        {"reduce", f_reduce},
        {"compute.reduce", f_reduce},
        {"dot", f_dot},
        {"compute.dot", f_dot},
        {"cosine", f_cosine},
        {"cosine_sim", f_cosine},
        {"compute.cosine", f_cosine},
        {"embed", f_embed},
        {"compute.embed", f_embed},
        {"spring", f_spring},
        {"spring_step", f_spring},
        {"decay", f_decay},
        {"bounce", f_bounce},
        {"organ", f_organ},
        {"machine", f_machine},
        {"dream", f_dream},
};

}  // namespace

BuiltinTable motion_builtins() { return {kMotion, sizeof kMotion / sizeof kMotion[0]}; }

}  // namespace ovex::userland::face
