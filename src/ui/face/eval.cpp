// Expression evaluation: node kinds, name resolution and the operators.
// Nothing here fails; what cannot be evaluated is nil.
#include "ui/face/eval.h"

#include <climits>
#include <cmath>
#include <new>

#include "ui/face/expr_ops.h"

namespace ovex::userland::face {

namespace {

// Walks an expression tree and turns each node into a Value, answering nil or a plain default
// where a node has missing parts or a name is unknown. eval switches on the node kind and
// recurses, handing operators to infix and built-in calls to call. Operands pass through operand,
// which points at a stored value in the engine tables where it can and evaluates into a held copy
// otherwise. Borrowing relies on the tables staying unchanged while the pointer is in use, so the
// calls mark of the sibling node decides whether it is allowed. Messages go out through report and
// note, which share one list of texts already seen.
const Value kNil;

// Compares against the first occurrence of the suffix and needs at least one byte before it.
// "a_lines" does not match "_line": the suffix is found at 1, while a match at the end would have
// to start at 7 - 5 = 2.
bool ends_with_only(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() && name.find(suffix) == name.size() - suffix.size();
}

// Converting a double outside the integer range is undefined in C++, so the limits are clamped
// before the cast. In range the fraction is cut toward zero: 1.9 gives 1 and -0.5 gives 0. NaN
// becomes INT_MIN, which index_of treats as a position far before the start.
std::int32_t to_index(double x) {
    if (std::isnan(x) || x <= -2147483648.0) return INT_MIN;
    if (x >= 2147483647.0) return INT_MAX;
    return static_cast<std::int32_t>(x);
}

// A node without an operator number falls back to its text, so trees built without the parser's
// marks evaluate too.
std::uint8_t op_of(const Expr& node) { return node.op ? node.op : infix_op_code(node.text); }

}  // namespace

// Past the last argument this refers to the file-wide nil, which outlives the call. A reference to
// a real argument is only good while the argument array exists.
const Value& Ev::arg_ref(std::size_t i) const {
    return i < argc_ ? args_[i] : kNil;
}

// Rebuilds a name that was parsed as subtraction. "created-at" arrives as an infix "-" over two
// names, and "a-b-c" as nested ones, hence the recursion. On false, out is left as it was.
bool Expr::dashed_name(const Expr& node, std::string& out) {
    if (node.kind_enum() == ExprKind::name) {
        out = node.text;
        return true;
    }
    if (node.kind_enum() == ExprKind::infix && node.text == "-" && node.args.size() == 2 && node.args[0] &&
        node.args[1]) {
        std::string left;
        if (!dashed_name(*node.args[0], left)) return false;
        const Expr& right = *node.args[1];
        std::string tail;
        // A number may stand only on the right: "page-2" becomes a name, while "2-page" fails on
        // its left side and stays a subtraction.
        if (right.kind_enum() == ExprKind::number) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", right.number);
            tail = buf;
        } else if (!dashed_name(right, tail)) {
            return false;
        }
        out = left + "-" + tail;
        return true;
    }
    return false;
}

namespace {

// Whether the engine state has not had this message yet, which it now has.
bool first_time(Runtime::Impl* impl, const std::string& message) {
    // Without an engine state there is nowhere to remember messages, so each one counts as new.
    if (!impl) return true;
    for (const std::string& e : impl->errors) {
        if (e == message) return false;
    }
    impl->errors.push_back(message);
    return true;
}

}  // namespace

void Ev::report(const std::string& message) {
    // first_time stands first so that the message is recorded even when there is no list to
    // receive it.
    if (first_time(impl, message) && messages) messages->push_back(message);
}

// Shares its memory with report: a text already given through either one is not given again
// through the other.
void Ev::note(const std::string& message) {
    if (!notes) {
        report(message);
    } else if (first_time(impl, message)) {
        notes->push_back(message);
    }
}

// For arguments that are field names. A bare or dashed name yields its own text and is not looked
// up; any other expression is evaluated normally.
Value Ev::name_or_eval(const Expr& node) {
    std::string name;
    if (Expr::dashed_name(node, name)) return Value::make_text(std::move(name));
    return eval(node);
}

// The order of the tables is the shadowing rule: a local hides a let, which hides a host value,
// then a state, a field and an editor. The fixed names such as "width" come last, so any of those
// can hide them. The result is a copy, which stays usable when the tables change later.
Value Ev::lookup_name(const std::string& name) {
    if (impl) {
        if (!impl->locals.empty()) {
            if (auto it = impl->locals.find(name); it != impl->locals.end()) return it->second;
        }
        if (auto it = impl->lets.find(name); it != impl->lets.end()) return it->second;
        if (auto it = impl->host_values.find(name); it != impl->host_values.end()) return it->second;
        if (auto it = impl->states.find(name); it != impl->states.end()) return it->second;
        if (fields) {
            if (auto it = fields->find(name); it != fields->end()) return Value::make_text(it->second);
        }
        if (auto it = impl->editors.find(name); it != impl->editors.end()) {
            std::string joined;
            const auto& lines = it->second.lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // The break goes before every line but the first, so the lines "a" and "b" give
                // "a\nb" with no trailing break.
                if (i) joined += '\n';
                joined += lines[i];
            }
            return Value::make_text(std::move(joined));
        }
        // The position in this array picks the case in the switch below, so the two must be
        // changed together. With an editor "code", "code_line" strips to "code" and reads its
        // line.
        static const char* const kSuffixes[] = {"_line", "_col", "_lines", "_path", "_dirty"};
        for (int s = 0; s < 5; ++s) {
            std::string suffix = kSuffixes[s];
            if (!ends_with_only(name, suffix)) continue;
            auto it = impl->editors.find(name.substr(0, name.size() - suffix.size()));
            if (it == impl->editors.end()) continue;
            const EditorState& ed = it->second;
            switch (s) {
                // Line and column are stored from 0 and shown from 1.
                case 0: return Value::make_number(ed.line + 1.0);
                case 1: return Value::make_number(ed.column + 1.0);
                case 2: return Value::make_number(static_cast<double>(ed.lines.size()));
                case 3: return Value::make_text(ed.path);
                default: return Value::make_bool(ed.changed != 0);
            }
        }
        const Runtime::Impl& s = *impl;
        if (name == "dt") return Value::make_number(s.dt);
        if (name == "now") return Value::make_number(s.now);
        if (name == "width") return Value::make_number(s.paint_width);
        if (name == "height") return Value::make_number(s.paint_height);
        if (name == "frame") return Value::make_number(s.frame);
        if (name == "mouse_x") return Value::make_number(s.mouse_x);
        if (name == "mouse_y") return Value::make_number(s.mouse_y);
        if (name == "mouse_dx") return Value::make_number(s.mouse_dx);
        if (name == "mouse_dy") return Value::make_number(s.mouse_dy);
        if (name == "mouse_buttons") return Value::make_number(s.mouse_buttons);
        if (name == "hovered") return Value::make_text(s.hovered);
        if (name == "action") return Value::make_text(s.action);
        if (name == "can_undo") return Value::make_bool(!s.undo.empty());
        if (name == "can_redo") return Value::make_bool(!s.redo.empty());
        if (name == "history_len" || name == "history_depth") {
            return Value::make_number(static_cast<double>(s.undo.size()));
        }
        if (name == "keys") {
            Value rec = Value::make_record();
            // Only keys that are down get a field; asking the record for another key gives nil,
            // not false.
            for (const std::string& k : s.keys_down) rec.set_field(k, Value::make_bool(true));
            return rec;
        }
        if (name == "focus") return Value::make_text(focus ? *focus : std::string());
    }
    report("'" + name + "' is not a let, a state, a field or a loop variable");
    return Value();
}

// Must search in the same order as the first four tables of lookup_name, or a borrowed operand
// would differ from an evaluated one. Fields, editors and the fixed names have no stored Value to
// point at, so null here means "evaluate it", not "unknown".
const Value* Ev::peek_name(const std::string& name) const {
    if (!impl) return nullptr;
    if (!impl->locals.empty()) {
        if (auto it = impl->locals.find(name); it != impl->locals.end()) return &it->second;
    }
    if (auto it = impl->lets.find(name); it != impl->lets.end()) return &it->second;
    if (!impl->host_values.empty()) {
        if (auto it = impl->host_values.find(name); it != impl->host_values.end()) return &it->second;
    }
    if (auto it = impl->states.find(name); it != impl->states.end()) return &it->second;
    return nullptr;
}

// Fills out with a pointer into the tables or with a value it owns. Pass may_borrow as false when
// something that could change the tables runs before out is read.
void Ev::operand(const Expr& node, Ref& out, bool may_borrow) {
    if (may_borrow) {
        if (node.kind_enum() == ExprKind::name) {
            if (const Value* p = peek_name(node.text)) {
                out.p = p;
                return;
            }
        } else if (node.kind_enum() == ExprKind::field && !node.args.empty() && node.args[0]) {
            Ref target;
            operand(*node.args[0], target, true);
            const Value& t = target.get();
            // A field may be borrowed only from a record that is itself stored. If target owns its
            // record, that record can die with target at the end of this block, so the field is
            // copied below instead.
            if (t.tag == Value::kRecord && !target.owns()) {
                const Value* f = t.field(node.text);
                if (f) {
                    out.p = f;
                    return;
                }
            }
            out.hold([&] { return field_of(t, node.text); });
            return;
        }
    }
    out.hold([&] { return eval(node); });
}

// Reads a field by the kind of the target; a missing field or an unsuited kind gives nil. Lists
// answer "length", "count", "first" and "last".
Value Ev::field_of(const Value& target, const std::string& name) {
    switch (target.tag) {
        case Value::kRecord: {
            const Value* f = target.field(name);
            return f ? *f : Value();
        }
        case Value::kList: {
            const auto& items = target.items();
            if (name == "length" || name == "count") return Value::make_number(static_cast<double>(items.size()));
            if (name == "first") return items.empty() ? Value() : items.front();
            if (name == "last") return items.empty() ? Value() : items.back();
            return Value();
        }
        case Value::kText:
            // Counts bytes, not characters: "é" in UTF-8 has length 2.
            if (name == "length") return Value::make_number(static_cast<double>(target.text.size()));
            return Value();
        default: return Value();
    }
}

Value Ev::index_of(const Value& target, const Value& index) {
    if (target.tag == Value::kList) {
        const auto& items = target.items();
        std::int64_t i = to_index(index.to_number());
        // Negative indices count from the end. With three items, -1 becomes 2, while -4 becomes -1
        // and gives nil. The sum is done in 64 bits, so adding to INT_MIN cannot overflow.
        if (i < 0) i += static_cast<std::int64_t>(items.size());
        if (i >= 0 && i < static_cast<std::int64_t>(items.size())) return items[static_cast<std::size_t>(i)];
        return Value();
    }
    if (target.tag == Value::kRecord) {
        const Value* f = target.field(index.to_text());
        return f ? *f : Value();
    }
    return Value();
}

// Evaluates left before right, except that "and" and "or" may skip the right side altogether.
Value Ev::infix(const Expr& node) {
    if (node.args.size() < 2 || !node.args[0] || !node.args[1]) return Value();
    std::uint8_t op = op_of(node);
    const Expr& left_node = *node.args[0];
    const Expr& right_node = *node.args[1];
    if (op == kOpAnd || op == kOpOr) {
        // The left value is done with before the right side runs.
        Ref left;
        operand(left_node, left, true);
        // "and" goes on when the left is truthy, "or" when it is not. Otherwise the left value
        // itself is the result, not a boolean made from it.
        bool go_on = left.get().truthy() == (op == kOpAnd);
        return go_on ? eval(right_node) : left.get();
    }
    Ref lref, rref;
    // A call on the right could change the table that the left points into, so the left is then
    // held as a copy. The right is evaluated last and can be borrowed.
    operand(left_node, lref, right_node.calls == 0);
    operand(right_node, rref, true);
    const Value& l = lref.get();
    const Value& r = rref.get();
    switch (op) {
        case kOpAdd:
            // One text operand is enough to make this a concatenation, so this test precedes the
            // list and number cases.
            if (l.tag == Value::kText || r.tag == Value::kText) {
                std::string s = l.to_text();
                s += r.tag == Value::kText ? r.text : r.to_text();
                return Value::make_text(std::move(s));
            }
            if (l.tag == Value::kList && r.tag == Value::kList) {
                // Joins into a new list because copies of a Value share their list; appending to
                // the left one would change it for every holder.
                Value out = Value::make_list();
                out.list->reserve(l.size() + r.size());
                for (const Value& v : l.items()) out.list->push_back(v);
                for (const Value& v : r.items()) out.list->push_back(v);
                return out;
            }
            return Value::make_number(l.to_number() + r.to_number());
        case kOpSub: return Value::make_number(l.to_number() - r.to_number());
        case kOpMul: return Value::make_number(l.to_number() * r.to_number());
        case kOpDiv: {
            double d = r.to_number();
            // Division by zero answers 0 instead of infinity or NaN, as does the remainder below.
            return Value::make_number(d == 0 ? 0.0 : l.to_number() / d);
        }
        case kOpMod: {
            double d = r.to_number();
            // fmod keeps the sign of the left side: -7 and 3 give -1.
            return Value::make_number(d == 0 ? 0.0 : std::fmod(l.to_number(), d));
        }
        case kOpEq: return Value::make_bool(l.equals(r));
        case kOpNe: return Value::make_bool(!l.equals(r));
        case kOpLt:
        case kOpLe:
        case kOpGt:
        case kOpGe: {
            int order;
            // Two texts compare by bytes, so "10" sorts before "9". If either side is something
            // else, both are read as numbers.
            if (l.tag == Value::kText && r.tag == Value::kText) {
                int c = l.text.compare(r.text);
                order = c < 0 ? -1 : c > 0 ? 1 : 0;
            } else {
                double a = l.to_number(), b = r.to_number();
                order = a < b ? -1 : a > b ? 1 : 0;
            }
            bool res = op == kOpLt ? order < 0 : op == kOpLe ? order <= 0 : op == kOpGt ? order > 0 : order >= 0;
            return Value::make_bool(res);
        }
        default: return Value();
    }
}

// Evaluates the arguments from left to right into one contiguous array and passes it to call_slot.
Value Ev::call(const Expr& node) {
    // Most calls have a few arguments: those live on the stack.
    constexpr std::size_t kInline = 6;
    std::size_t n = node.args.size();
    // With either mark set, the bits of name_args decide which arguments are names. With both
    // zero, takes_name_arg is asked by function name.
    bool parsed = node.fn != 0 || node.name_args != 0;
    auto value_of = [&](std::size_t i) {
        const auto& a = node.args[i];
        if (!a) return Value();
        // Bit i stands for argument i: a mask of 5 (binary 101) makes arguments 0 and 2 names. The
        // test against 32 keeps the shift within the width of the mask, beyond which it is
        // undefined.
        bool name_arg = parsed ? (i < 32 && (node.name_args >> i) & 1u) : takes_name_arg(node.text, i);
        return name_arg ? name_or_eval(*a) : eval(*a);
    };
    if (n <= kInline) {
        // Raw storage, so only the n values in use are constructed, and exactly those must be
        // destroyed after the call has its result.
        alignas(Value) unsigned char raw[kInline * sizeof(Value)];
        Value* buf = reinterpret_cast<Value*>(raw);
        for (std::size_t i = 0; i < n; ++i) new (buf + i) Value(value_of(i));
        Value result = call_slot(node.fn ? node.fn : builtin_slot(node.text), node.text, buf, n);
        for (std::size_t i = 0; i < n; ++i) buf[i].~Value();
        return result;
    }
    std::vector<Value> args;
    args.reserve(n);
    for (std::size_t i = 0; i < n; ++i) args.push_back(value_of(i));
    return call_slot(node.fn ? node.fn : builtin_slot(node.text), node.text, args.data(), n);
}

Value Ev::eval(const Expr& node) {
    switch (node.kind_enum()) {
        case ExprKind::number: return Value::make_number(node.number);
        case ExprKind::text: return Value::make_text(node.text);
        case ExprKind::templ: {
            std::string out;
            for (const auto& piece : node.args) {
                if (!piece) continue;
                if (piece->kind_enum() == ExprKind::text) {
                    out += piece->text;
                } else {
                    Ref v;
                    operand(*piece, v, true);
                    // A text is appended straight from where it lies, sparing the temporary string
                    // that to_text returns.
                    if (v.get().tag == Value::kText) out += v.get().text;
                    else out += v.get().to_text();
                }
            }
            return Value::make_text(std::move(out));
        }
        case ExprKind::name: return lookup_name(node.text);
        case ExprKind::field: {
            if (node.args.empty() || !node.args[0]) return Value();
            Ref target;
            operand(*node.args[0], target, true);
            return field_of(target.get(), node.text);
        }
        case ExprKind::index: {
            if (node.args.size() < 2 || !node.args[0] || !node.args[1]) return Value();
            Ref target, index;
            // The same rule as in infix: the target is borrowed only when the index expression
            // contains no call.
            operand(*node.args[0], target, node.args[1]->calls == 0);
            operand(*node.args[1], index, true);
            return index_of(target.get(), index.get());
        }
        case ExprKind::call: return call(node);
        case ExprKind::prefix: {
            Ref ref;
            // A prefix without an operand acts on nil.
            if (node.args.empty() || !node.args[0]) ref.p = &kNil;
            else operand(*node.args[0], ref, true);
            const Value& v = ref.get();
            // Any prefix that is not "not" is taken as negation.
            bool is_not = node.op ? node.op == kOpNot : node.text == "not";
            if (is_not) return Value::make_bool(!v.truthy());
            return Value::make_number(-v.to_number());
        }
        case ExprKind::infix: return infix(node);
        case ExprKind::list: {
            Value out = Value::make_list();
            out.list->reserve(node.args.size());
            // A missing element becomes nil, so later items keep their positions.
            for (const auto& a : node.args) out.list->push_back(eval(a));
            return out;
        }
        case ExprKind::record: {
            Value out = Value::make_record();
            // Stops at the shorter of keys and args. For a repeated key, set_field overwrites the
            // earlier value, so the last one wins.
            for (std::size_t i = 0; i < node.keys.size() && i < node.args.size(); ++i) {
                out.set_field(node.keys[i], eval(node.args[i]));
            }
            return out;
        }
        case ExprKind::boolean: return Value::make_bool(node.number != 0 || std::isnan(node.number));
        default: return Value();
    }
}

}  // namespace ovex::userland::face
