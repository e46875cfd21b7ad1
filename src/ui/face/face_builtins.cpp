// The built-in functions of face expressions: dispatch by name, and the
// families of numbers, text, lists and records, dates, JSON and identifiers.
// A built-in never fails: unsuitable arguments give the function's fallback.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "text/search.h"
#include "ui/face/builtin_family.h"
#include "ui/face/eval.h"
#include "ui/face/expr_ops.h"

namespace ovex::userland::face {

namespace {

using Fn = Value (*)(Ev&);

// Texts that repeat or pad stop growing here, so a nested call cannot ask
// for more memory than a pane could ever show.
constexpr std::size_t kMaxBuiltText = 1u << 20;

std::int32_t int_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<std::int32_t>(x);
}

std::uint64_t count_part(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
}

std::int64_t ms_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18) return INT64_C(9200000000000000000);
    if (x <= -9.2e18) return -INT64_C(9200000000000000000);
    return static_cast<std::int64_t>(x);
}

// The text of an argument without a copy when it already is a text.
const std::string& text_of(const Ev& ev, std::size_t i, std::string& spare) {
    const Value& v = ev.arg_ref(i);
    if (v.tag == Value::kText) return v.text;
    spare = v.to_text();
    return spare;
}

Value num(double x) { return Value::make_number(x); }
Value txt(std::string s) { return Value::make_text(std::move(s)); }
double n0(Ev& ev) { return ev.arg_number(0, 0); }
double n1(Ev& ev) { return ev.arg_number(1, 0); }

// ---------------------------------------------------------------- numbers

Value f_num(Ev& ev) { return num(ev.arg_ref(0).to_number()); }
Value f_str(Ev& ev) { return txt(ev.arg_text(0)); }
double power_of_ten(std::int32_t d) {
    static const double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return d >= 0 && d <= 22 ? kExact[d] : std::pow(10.0, d);
}
Value f_round(Ev& ev) {
    double p = power_of_ten(int_part(ev.arg_number(1, 0)));
    return num(std::round(n0(ev) * p) / p);
}
Value f_floor(Ev& ev) { return num(std::floor(n0(ev))); }
Value f_ceil(Ev& ev) { return num(std::ceil(n0(ev))); }
Value f_abs(Ev& ev) { return num(std::fabs(n0(ev))); }
Value f_sqrt(Ev& ev) { return num(std::sqrt(n0(ev))); }
Value f_sin(Ev& ev) { return num(std::sin(n0(ev))); }
Value f_cos(Ev& ev) { return num(std::cos(n0(ev))); }
Value f_pow(Ev& ev) { return num(std::pow(n0(ev), n1(ev))); }
Value f_log(Ev& ev) {
    double x = n0(ev);
    return num(x > 0 ? std::log(x) : 0.0);
}
Value f_log10(Ev& ev) {
    double x = n0(ev);
    return num(x > 0 ? std::log10(x) : 0.0);
}
Value f_atan2(Ev& ev) { return num(std::atan2(n0(ev), n1(ev))); }
Value f_hypot(Ev& ev) { return num(std::hypot(n0(ev), n1(ev))); }
Value f_sign(Ev& ev) {
    double x = n0(ev);
    return num(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0);
}
Value f_lerp(Ev& ev) {
    double a = n0(ev), b = n1(ev), t = ev.arg_number(2, 0);
    return num(a + (b - a) * t);
}
Value f_clamp(Ev& ev) {
    double x = n0(ev), lo = n1(ev), hi = ev.arg_number(2, 0);
    double m = hi > x ? x : hi;
    return num(m > lo ? m : lo);
}
Value f_random(Ev& ev) {
    double lo = 0, hi = 1;
    if (ev.argc() == 1) {
        hi = n0(ev);
    } else if (ev.argc() >= 2) {
        lo = n0(ev);
        hi = n1(ev);
    }
    return num(lo + random15() / 32767.0 * (hi - lo));
}
Value f_range(Ev& ev) {
    Value out = Value::make_list();
    if (ev.argc() == 0) return out;
    std::int64_t start = 0, end, step = 1;
    if (ev.argc() == 1) {
        end = int_part(n0(ev));
    } else {
        start = int_part(n0(ev));
        end = int_part(n1(ev));
        if (ev.argc() >= 3) step = int_part(ev.arg_number(2, 1));
        if (step == 0) step = 1;
    }
    for (std::int64_t v = start; out.size() < 10000 && (step > 0 ? v < end : v > end); v += step) {
        out.list->push_back(num(static_cast<double>(v)));
    }
    return out;
}
Value f_fixed(Ev& ev) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", int_part(ev.arg_number(1, 2)), n0(ev));
    return txt(buf);
}
Value f_format_bytes(Ev& ev) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double n = n0(ev);
    char buf[32];
    if (n >= 1024) {
        int divs = 1;
        n /= 1024;
        while (n >= 1024 && divs < 5) {
            n /= 1024;
            ++divs;
        }
        std::snprintf(buf, sizeof buf, "%.2f %s", n, kUnits[divs]);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f B", n);
    }
    return txt(buf);
}
Value f_format_currency(Ev& ev) {
    double amount = n0(ev);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(amount));
    std::string digits = buf, whole = digits, frac;
    if (auto dot = digits.find('.'); dot != std::string::npos) {
        whole = digits.substr(0, dot);
        frac = digits.substr(dot + 1);
    }
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    std::string out = amount < 0 ? "-" : "";
    out += ev.argc() >= 2 ? ev.arg_text(1) : std::string("$");
    out += grouped;
    if (!frac.empty()) out += "." + frac;
    return txt(std::move(out));
}

// ------------------------------------------------------------------- text

Value f_upper(Ev& ev) {
    std::string s = ev.arg_text(0);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return txt(std::move(s));
}
Value f_lower(Ev& ev) {
    std::string s = ev.arg_text(0);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return txt(std::move(s));
}
Value f_trim(Ev& ev) { return txt(trim(ev.arg_text(0))); }
Value f_split(Ev& ev) {
    std::string spare_s, spare_sep;
    const std::string& s = text_of(ev, 0, spare_s);
    static const std::string kSpace = " ";
    const std::string& sep = ev.argc() >= 2 ? text_of(ev, 1, spare_sep) : kSpace;
    Value out = Value::make_list();
    if (s.empty()) return out;
    if (sep.empty()) {
        out.list->reserve(s.size());
        for (char c : s) out.list->push_back(txt(std::string(1, c)));
        return out;
    }
    // Linear whatever the separator holds: a face may split outside text.
    const ovex::text::ByteSearch search(sep);
    std::size_t pieces = 1;
    for (std::size_t at = search.find(s); at != std::string::npos; at = search.find(s, at + sep.size())) ++pieces;
    out.list->reserve(pieces);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t at = search.find(s, pos);
        if (at == std::string::npos) {
            out.list->push_back(txt(std::string(s, pos)));
            break;
        }
        out.list->push_back(txt(std::string(s, pos, at - pos)));
        pos = at + sep.size();
    }
    return out;
}
Value f_replace(Ev& ev) {
    std::string s = ev.arg_text(0), from = ev.arg_text(1), to = ev.arg_text(2);
    if (from.empty()) return txt(std::move(s));
    const ovex::text::ByteSearch search(from);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = search.find(s, pos);
        if (at == std::string::npos) break;
        out.append(s, pos, at - pos);
        out += to;
        pos = at + from.size();
    }
    out.append(s, pos, std::string::npos);
    return txt(std::move(out));
}
Value f_starts(Ev& ev) {
    std::string s = ev.arg_text(0), p = ev.arg_text(1);
    return Value::make_bool(s.compare(0, p.size(), p) == 0 && s.size() >= p.size());
}
Value f_ends(Ev& ev) {
    std::string s = ev.arg_text(0), p = ev.arg_text(1);
    return Value::make_bool(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
}
Value f_contains(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    const Value& x = ev.arg_ref(1);
    if (a.tag == Value::kList) {
        for (const Value& v : a.items()) {
            if (v.equals(x)) return Value::make_bool(true);
        }
        return Value::make_bool(false);
    }
    return Value::make_bool(ovex::text::find_bytes(a.to_text(), x.to_text()) != std::string::npos);
}
Value f_index_of(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    const Value& x = ev.arg_ref(1);
    if (a.tag == Value::kList) {
        const auto& items = a.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].equals(x)) return num(static_cast<double>(i));
        }
        return num(-1);
    }
    std::size_t at = ovex::text::find_bytes(a.to_text(), x.to_text());
    return num(at == std::string::npos ? -1.0 : static_cast<double>(at));
}
Value f_slice(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    std::int64_t start = int_part(n1(ev));
    if (a.tag == Value::kList) {
        const auto& items = a.items();
        auto len = static_cast<std::int64_t>(items.size());
        if (start < 0) start += len;
        start = std::clamp<std::int64_t>(start, 0, len);
        std::int64_t count = ev.argc() >= 3 ? int_part(ev.arg_number(2, 0)) : len;
        Value out = Value::make_list();
        if (count < 1) return out;
        std::int64_t end = std::min(len, start + count);
        for (std::int64_t i = start; i < end; ++i) out.list->push_back(items[static_cast<std::size_t>(i)]);
        return out;
    }
    std::string s = a.to_text();
    auto len = static_cast<std::int64_t>(s.size());
    if (start < 0) start += len;
    start = std::clamp<std::int64_t>(start, 0, len);
    if (ev.argc() >= 3) {
        std::int64_t count = int_part(ev.arg_number(2, 0));
        if (count < 1) return txt("");
        return txt(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
    }
    return txt(s.substr(static_cast<std::size_t>(start)));
}
Value f_pad(Ev& ev) {
    std::string s = ev.arg_text(0);
    std::uint64_t width = std::min<std::uint64_t>(count_part(n1(ev)), kMaxBuiltText);
    std::string fill = ev.argc() >= 3 ? ev.arg_text(2) : std::string(" ");
    if (fill.empty() || s.size() >= width) return txt(std::move(s));
    std::string front;
    while (front.size() + s.size() < width) front += fill;
    return txt(front + s);
}
Value f_capitalize(Ev& ev) {
    std::string s = ev.arg_text(0);
    bool start = true;
    for (char& c : s) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        start = is_space(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    }
    return txt(std::move(s));
}
Value f_repeat(Ev& ev) {
    std::string s = ev.arg_text(0);
    std::int32_t n = std::min(int_part(n1(ev)), 10000);
    std::string out;
    for (std::int32_t i = 0; i < n && out.size() + s.size() <= kMaxBuiltText; ++i) out += s;
    return txt(std::move(out));
}

// --------------------------------------------------------- lists, records

Value f_count(Ev& ev) {
    const Value& x = ev.arg_ref(0);
    switch (x.tag) {
        case Value::kList: return num(static_cast<double>(x.size()));
        case Value::kText: return num(static_cast<double>(x.text.size()));
        case Value::kRecord: return num(x.record ? static_cast<double>(x.record->size()) : 0.0);
        default: return num(0);
    }
}

// 0 sum, 1 avg, 2 min, 3 max.
Value aggregate(Ev& ev, int which) {
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList) {
        if (which < 2) return num(0);
        double best = 0;
        for (std::size_t i = 0; i < ev.argc(); ++i) {
            double x = ev.arg_ref(i).to_number();
            if (i == 0 || (which == 2 ? x < best : x > best)) best = x;
        }
        return num(best);
    }
    bool by_field = ev.argc() >= 2;
    std::string field = by_field ? ev.arg_text(1) : std::string();
    const auto& items = a.items();
    double total = 0, best = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        double x;
        if (by_field) {
            const Value* f = items[i].field(field);
            x = f ? f->to_number() : 0.0;
        } else {
            x = items[i].to_number();
        }
        total += x;
        if (i == 0 || (which == 2 ? x < best : x > best)) best = x;
    }
    switch (which) {
        case 0: return num(total);
        case 1: return num(items.empty() ? 0.0 : total / static_cast<double>(items.size()));
        default: return num(best);
    }
}
Value f_sum(Ev& ev) { return aggregate(ev, 0); }
Value f_avg(Ev& ev) { return aggregate(ev, 1); }
Value f_min(Ev& ev) { return aggregate(ev, 2); }
Value f_max(Ev& ev) { return aggregate(ev, 3); }

Value f_take(Ev& ev) {
    Value out = Value::make_list();
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList) return out;
    std::uint64_t n = count_part(n1(ev));
    const auto& items = a.items();
    for (std::size_t i = 0; i < items.size() && i < n; ++i) out.list->push_back(items[i]);
    return out;
}
Value f_first(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    return a.tag == Value::kList && a.size() ? a.items().front() : Value();
}
Value f_last(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    return a.tag == Value::kList && a.size() ? a.items().back() : Value();
}
Value f_reverse(Ev& ev) {
    Value out = Value::make_list();
    const auto& items = ev.arg_ref(0).items();
    out.list->assign(items.rbegin(), items.rend());
    return out;
}
Value f_flat(Ev& ev) {
    Value out = Value::make_list();
    for (const Value& v : ev.arg_ref(0).items()) {
        if (v.tag == Value::kList) {
            for (const Value& w : v.items()) out.list->push_back(w);
        } else {
            out.list->push_back(v);
        }
    }
    return out;
}
Value f_push(Ev& ev) {
    Value out = Value::make_list();
    const Value& a = ev.arg_ref(0);
    if (a.tag == Value::kList) {
        *out.list = a.items();
    } else if (!a.is_nil()) {
        out.list->push_back(a);
    }
    for (std::size_t i = 1; i < ev.argc(); ++i) out.list->push_back(ev.arg_ref(i));
    return out;
}
Value f_join(Ev& ev) {
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList) return txt("");
    static const std::string kComma = ", ";
    std::string field, spare;
    const std::string* sep = &kComma;
    bool by_field = false;
    if (ev.argc() >= 3) {
        by_field = true;
        field = ev.arg_text(1);
        sep = &text_of(ev, 2, spare);
    } else if (ev.argc() == 2) {
        sep = &text_of(ev, 1, spare);
    }
    std::string out;
    bool first = true;
    for (const Value& v : a.items()) {
        if (!first) out += *sep;
        first = false;
        if (by_field) {
            if (const Value* f = v.field(field)) out += f->to_text();
        } else if (v.tag == Value::kText) {
            out += v.text;
        } else {
            out += v.to_text();
        }
    }
    return txt(std::move(out));
}
Value f_map(Ev& ev) {
    Value out = Value::make_list();
    const Value& a = ev.arg_ref(0);
    if (a.tag != Value::kList) return out;
    std::string field = ev.arg_text(1);
    for (const Value& v : a.items()) {
        if (v.tag == Value::kRecord) {
            const Value* f = v.field(field);
            out.list->push_back(f ? *f : Value());
        } else {
            out.list->push_back(v);
        }
    }
    return out;
}
Value f_get(Ev& ev) {
    if (!ev.need(2, "record, field")) return Value();
    const Value* f = ev.arg_ref(0).field(ev.arg_text(1));
    return f ? *f : Value();
}
Value f_keys(Ev& ev) {
    Value out = Value::make_list();
    const Value& r = ev.arg_ref(0);
    if (r.tag == Value::kRecord && r.record) {
        for (const auto& p : *r.record) out.list->push_back(txt(p.first));
    }
    return out;
}
Value f_values(Ev& ev) {
    Value out = Value::make_list();
    const Value& r = ev.arg_ref(0);
    if (r.tag == Value::kRecord && r.record) {
        for (const auto& p : *r.record) out.list->push_back(p.second);
    }
    return out;
}
Value f_entries(Ev& ev) {
    Value out = Value::make_list();
    const Value& r = ev.arg_ref(0);
    if (r.tag == Value::kRecord && r.record) {
        for (const auto& p : *r.record) {
            Value e = Value::make_record();
            e.set_field("key", txt(p.first));
            e.set_field("value", p.second);
            out.list->push_back(std::move(e));
        }
    }
    return out;
}
Value f_merge(Ev& ev) {
    Value out = Value::make_record();
    for (std::size_t i = 0; i < ev.argc(); ++i) {
        const Value& r = ev.arg_ref(i);
        if (r.tag != Value::kRecord || !r.record) continue;
        for (const auto& p : *r.record) out.set_field(p.first, p.second);
    }
    return out;
}
Value f_coalesce(Ev& ev) {
    for (std::size_t i = 0; i < ev.argc(); ++i) {
        if (!ev.arg_ref(i).is_nil()) return ev.arg_ref(i);
    }
    return ev.argc() ? ev.arg_ref(ev.argc() - 1) : Value();
}
Value f_default(Ev& ev) {
    for (std::size_t i = 0; i < ev.argc(); ++i) {
        const Value& v = ev.arg_ref(i);
        if (!v.is_nil() && v.truthy()) return v;
    }
    return ev.argc() ? ev.arg_ref(ev.argc() - 1) : Value();
}
Value f_if(Ev& ev) { return ev.arg_ref(0).truthy() ? ev.arg(1) : ev.arg(2); }
Value f_empty(Ev& ev) { return Value::make_bool(!ev.arg_ref(0).truthy()); }

// ------------------------------------------------------------------ dates

bool host_clock(Ev& ev, double& out) {
    if (ev.host && ev.host->clock) {
        out = ev.host->clock();
        return true;
    }
    return false;
}

std::int64_t time_arg(Ev& ev) {
    if (ev.argc() > 0) return ms_part(n0(ev));
    double t = 0;
    host_clock(ev, t);
    return ms_part(t);
}

Value f_now(Ev& ev) {
    double t = 0;
    if (host_clock(ev, t)) return num(t);
    return num(ev.impl ? ev.impl->now : 0.0);
}
Value f_date(Ev& ev) {
    std::int64_t y, rem;
    int m, d;
    civil_of_ms(time_arg(ev), y, m, d, rem);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
    return txt(buf);
}
Value f_datetime(Ev& ev) {
    std::int64_t y, rem;
    int m, d;
    civil_of_ms(time_arg(ev), y, m, d, rem);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(y), m, d,
                  static_cast<int>(rem / 3600000), static_cast<int>((rem / 60000) % 60));
    return txt(buf);
}
Value f_time(Ev& ev) {
    std::int64_t y, rem;
    int m, d;
    civil_of_ms(time_arg(ev), y, m, d, rem);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(rem / 3600000),
                  static_cast<int>((rem / 60000) % 60), static_cast<int>(rem / 1000 - (rem / 60000) * 60));
    return txt(buf);
}
Value f_ago(Ev& ev) {
    std::int64_t t = time_arg(ev);
    double present_d = 0;
    double present = host_clock(ev, present_d) ? present_d : static_cast<double>(t);
    double diff = std::max(0.0, present - static_cast<double>(t)) / 1000.0;
    std::int64_t s = diff >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(diff);
    char buf[48];
    if (s < 60) std::snprintf(buf, sizeof buf, "%llds ago", static_cast<long long>(s));
    else if (s < 3600) std::snprintf(buf, sizeof buf, "%lldm ago", static_cast<long long>(s / 60));
    else if (s >= 86400) std::snprintf(buf, sizeof buf, "%lldd ago", static_cast<long long>(s / 86400));
    else std::snprintf(buf, sizeof buf, "%lldh ago", static_cast<long long>(s / 3600));
    return txt(buf);
}

// ------------------------------------------------------ JSON, identifiers

Value f_json(Ev& ev) { return txt(ev.arg_ref(0).to_json()); }
Value f_parse(Ev& ev) { return parse_value(ev.arg_text(0)); }
Value f_uuid(Ev&) {
    static const char kHex[] = "0123456789abcdef";
    static const char kVariant[] = "89ab";
    std::string out(36, '0');
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) out[i] = '-';
        else if (i == 14) out[i] = '4';
        else if (i == 19) out[i] = kVariant[random15() % 4];
        else out[i] = kHex[random15() % 16];
    }
    return txt(std::move(out));
}

struct Entry {
    const char* name;
    Fn fn;
};

const Entry kTable[] = {
        {"num", f_num},
        {"number", f_num},
        {"str", f_str},
        {"text", f_str},
        {"round", f_round},
        {"floor", f_floor},
        {"ceil", f_ceil},
        {"abs", f_abs},
        {"sqrt", f_sqrt},
        {"sin", f_sin},
        {"cos", f_cos},
        {"pow", f_pow},
        {"power", f_pow},
        {"log", f_log},
        {"ln", f_log},
        {"log10", f_log10},
        {"atan2", f_atan2},
        {"hypot", f_hypot},
        {"sign", f_sign},
        {"sgn", f_sign},
        {"lerp", f_lerp},
        {"clamp", f_clamp},
        {"random", f_random},
        {"range", f_range},
        {"fixed", f_fixed},
        {"format_bytes", f_format_bytes},
        {"bytes", f_format_bytes},
        {"format_currency", f_format_currency},
        {"currency", f_format_currency},
        {"upper", f_upper},
        {"lower", f_lower},
        {"trim", f_trim},
        {"split", f_split},
        {"replace", f_replace},
        {"starts", f_starts},
        {"ends", f_ends},
        {"ends_with", f_ends},
        {"contains", f_contains},
        {"index_of", f_index_of},
        {"slice", f_slice},
        {"pad", f_pad},
        {"capitalize", f_capitalize},
        {"titlecase", f_capitalize},
        {"repeat", f_repeat},
        {"count", f_count},
        {"len", f_count},
        {"length", f_count},
        {"sum", f_sum},
        {"avg", f_avg},
        {"min", f_min},
        {"max", f_max},
        {"take", f_take},
        {"first", f_first},
        {"last", f_last},
        {"reverse", f_reverse},
        {"flat", f_flat},
        {"flatten", f_flat},
        {"push", f_push},
        {"append", f_push},
        {"join", f_join},
        {"map", f_map},
        {"pluck", f_map},
        {"get", f_get},
        {"keys", f_keys},
        {"values", f_values},
        {"entries", f_entries},
        {"merge", f_merge},
        {"assign", f_merge},
        {"coalesce", f_coalesce},
        {"default", f_default},
        {"if", f_if},
        {"iff", f_if},
        {"empty", f_empty},
        {"now", f_now},
        {"date", f_date},
        {"datetime", f_datetime},
        {"time", f_time},
        {"clock", f_time},
        {"ago", f_ago},
        {"json", f_json},
        {"parse", f_parse},
        {"uuid", f_uuid},
        {"guid", f_uuid},
};

// The tables of the families in other files, after this file's own.
const std::vector<BuiltinEntry>& family_entries() {
    static const std::vector<BuiltinEntry> all = [] {
        std::vector<BuiltinEntry> v;
        for (BuiltinTable t : {store_builtins(), motion_builtins()}) v.insert(v.end(), t.entries, t.entries + t.count);
        return v;
    }();
    return all;
}

const std::unordered_map<std::string, std::uint16_t>& slot_table() {
    static const std::unordered_map<std::string, std::uint16_t> table = [] {
        std::unordered_map<std::string, std::uint16_t> t;
        for (std::size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
            t.emplace(kTable[i].name, static_cast<std::uint16_t>(i + 1));
        }
        std::size_t next = sizeof kTable / sizeof kTable[0];
        for (const BuiltinEntry& e : family_entries()) t.emplace(e.name, static_cast<std::uint16_t>(++next));
        return t;
    }();
    return table;
}

}  // namespace

bool Ev::need(std::size_t n, const char* usage) {
    if (argc() >= n) return true;
    report((call_name_ ? *call_name_ : std::string()) + "(\xE2\x80\xA6) expects " + usage);
    return false;
}

std::uint16_t builtin_slot(const std::string& name) {
    if (name.rfind("audio_", 0) == 0) return kAudioSlot;
    const auto& table = slot_table();
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

Value Ev::call_builtin(const std::string& name, const std::vector<Value>& args) {
    return call_slot(builtin_slot(name), name, args.data(), args.size());
}

Value Ev::call_slot(std::uint16_t slot, const std::string& name, const Value* args, std::size_t count) {
    if (slot == 0) {
        if (name.rfind("audio_", 0) == 0) report("unknown audio function: " + name);
        else report("no function is called " + name + "()");
        return Value();
    }
    const Value* saved_args = args_;
    std::size_t saved_count = argc_;
    const std::string* saved_name = call_name_;
    args_ = args;
    argc_ = count;
    call_name_ = &name;
    constexpr std::size_t kOwn = sizeof kTable / sizeof kTable[0];
    Value result = slot == kAudioSlot ? call_audio(*this, name)
                   : slot <= kOwn     ? kTable[slot - 1].fn(*this)
                                      : family_entries()[slot - 1 - kOwn].fn(*this);
    args_ = saved_args;
    argc_ = saved_count;
    call_name_ = saved_name;
    return result;
}

}  // namespace ovex::userland::face
