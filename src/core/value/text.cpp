// Equality, ordering and the text forms of values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "core/decimal/decimal.h"
#include "core/value/tensor_hooks.h"
#include "core/value/value.h"
#include "core/vm/bytecode.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

namespace {

// Value::equals calls now running on this thread; equals reads it to choose between recursion and
// deep_equals.
thread_local int t_equality_depth = 0;
// The objects being printed on this thread, outermost first.
struct Printing {
    std::vector<const Obj*> objects;
};

// Nested lists and maps are compared by recursion this deep, and by
// deep_equals deeper down.
constexpr int kMaxEqualityDepth = 128;
// With this many containers open, Value::to_text writes a further one as "[...]" or "{...}", which
// bounds both its recursion and its linear search of the open ones.
constexpr size_t kMaxPrinting = 512;

// Gives the level back at whichever return leaves equals, and also when an exception passes
// through. A copy would take off a level that it had not added, so copying is deleted.
struct DepthGuard {
    DepthGuard() { ++t_equality_depth; }
    ~DepthGuard() { --t_equality_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Int and Decimal are compared with each other by decimal_compare, without going through double.
bool is_exact(ValueTag t) { return t == ValueTag::Int || t == ValueTag::Decimal; }
bool is_num(ValueTag t) {
    return t == ValueTag::Int || t == ValueTag::Real || t == ValueTag::Decimal;
}

// The 16-byte id of the kinds that carry one; zeros without an object.
Id128Bytes object_id(const Value& v) {
    // The casts below need an object. Two values of one tag that both lack it get the same zero
    // id, so equals finds them equal.
    if (!v.object) return Id128Bytes{};
    switch (v.tag) {
        case ValueTag::Capability: return static_cast<CapObj*>(v.object.get())->id;
        case ValueTag::Frame: return static_cast<FrameObj*>(v.object.get())->id;
        case ValueTag::Memory: return static_cast<MemObj*>(v.object.get())->id;
        case ValueTag::Channel: return static_cast<ChannelObj*>(v.object.get())->id;
        case ValueTag::Entity: return static_cast<EntityObj*>(v.object.get())->id;
        case ValueTag::Id128: return v.as_id128();
        default: return Id128Bytes{};
    }
}

// The largest uint64_t has 20 digits, so to_chars cannot run out of room and its error code needs
// no check.
void append_uint(std::string& out, uint64_t n) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
    out.append(tmp, r.ptr);
}

}  // namespace

// Indexed by the tag's number, so the names must keep the order of ValueTag. A tag counted in
// kTagCount but given no name here would leave a null pointer, which compare_values would then
// append to a string.
const char* type_name(uint8_t tag) {
    static const char* const names[kTagCount] = {
        "nil",     "bool",  "int",        "real",    "string", "list",   "map",
        "fn",      "native", "handle",    "id128",   "capability", "channel", "frame",
        "memory",  "entity", "method",    "bytes",   "decimal", "tensor",
    };
    return tag < kTagCount ? names[tag] : "?";
}

namespace {

bool both_lists_or_maps(const Value& a, const Value& b) {
    return (a.tag == ValueTag::List && b.tag == ValueTag::List) || (a.tag == ValueTag::Map && b.tag == ValueTag::Map);
}

// The standard library has no hash for pairs. The factor 31 keeps (a, b) and (b, a) from falling
// together as a plain sum would.
struct ObjPairHash {
    size_t operator()(const std::pair<const Obj*, const Obj*>& p) const {
        return std::hash<const Obj*>()(p.first) * 31 + std::hash<const Obj*>()(p.second);
    }
};

// Containers nested deeper than the recursion goes are compared here, with
// the pending pairs on the heap, so no nesting exhausts the thread's stack.
// A pair met again while it is still being compared lies on a cycle through
// both sides; it is taken as equal, as whatever tells them apart is found on
// the rest of the walk.
bool deep_equals(const Value& a, const Value& b) {
    // One pair of containers on the walk; `next` indexes the element or entry of `a` to compare
    // next. The pointers lead into the containers themselves, so these must not change during the
    // walk.
    struct Pending {
        const Value* a;
        const Value* b;
        size_t next;
    };
    std::vector<Pending> stack;
    // Holds just the pairs now on `stack`: a pair enters both together and leaves both together. A
    // pair shared by two branches is therefore walked again, and only one met inside itself is
    // skipped.
    std::unordered_set<std::pair<const Obj*, const Obj*>, ObjPairHash> open;
    // false: unequal; true: equal, or pushed to be compared element by element.
    auto enter = [&](const Value& x, const Value& y) {
        // What comes here is a plain value or two values of different kinds. Value::equals settles
        // these without walking a container, so this adds no growing recursion.
        if (!both_lists_or_maps(x, y)) return x.equals(y);
        if (x.object == y.object) return true;
        if (x.tag == ValueTag::List) {
            // Equal sizes are settled before the push, so the walk can index both lists with the
            // one counter.
            if (x.as_list().size() != y.as_list().size()) return false;
        } else {
            MapObj* mx = x.map_obj();
            MapObj* my = y.map_obj();
            if (!mx || !my || mx->entries.size() != my->entries.size()) return false;
        }
        if (open.emplace(x.object.get(), y.object.get()).second) stack.push_back(Pending{&x, &y, 0});
        return true;
    };
    if (!enter(a, b)) return false;
    while (!stack.empty()) {
        Pending& p = stack.back();
        const Value* x;
        const Value* y;
        if (p.a->tag == ValueTag::List) {
            const auto& xs = p.a->as_list();
            if (p.next == xs.size()) {
                // The erase must come first: `p` refers to the top of the stack and dangles once
                // that is popped.
                open.erase({p.a->object.get(), p.b->object.get()});
                stack.pop_back();
                continue;
            }
            x = &xs[p.next];
            y = &p.b->as_list()[p.next];
        } else {
            const auto& entries = p.a->map_obj()->entries;
            if (p.next == entries.size()) {
                open.erase({p.a->object.get(), p.b->object.get()});
                stack.pop_back();
                continue;
            }
            x = &entries[p.next].value;
            // Entries are matched by key, not by place, so {a: 1, b: 2} equals {b: 2, a: 1}. As
            // the sizes agree, finding each key of one side in the other is enough.
            y = p.b->map_obj()->find(entries[p.next].key);
            if (!y) return false;
        }
        // Advance before calling `enter`, which may push and move the stack's storage, leaving `p`
        // dangling. `x` and `y` point into the containers and stay good.
        ++p.next;
        if (!enter(*x, *y)) return false;
    }
    return true;
}

}  // namespace

bool Value::equals(const Value& other) const {
    const Value& a = *this;
    const Value& b = other;
    if (both_lists_or_maps(a, b)) {
        // One shared container equals itself without a look at its elements, even if it holds a
        // NaN; two separate lists that each hold a NaN are unequal.
        if (a.object == b.object) return true;
        // Only containers are tested against the depth, so the plain values deep_equals passes
        // back here are still compared below.
        if (t_equality_depth >= kMaxEqualityDepth) return deep_equals(a, b);
    }
    DepthGuard guard;

    if (is_num(a.tag) && is_num(b.tag)) {
        if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) return a.payload.i == b.payload.i;
        // Exact on both sides: Int 9007199254740993 and Decimal 9007199254740992 differ here,
        // though both become the same double.
        if (is_exact(a.tag) && is_exact(b.tag)) return decimal_compare(a, b) == 0;
        // A Real on either side takes both through double, so Int 9007199254740993 rounds to
        // 9007199254740992.0 and equals that Real.
        double x = a.to_real(), y = b.to_real();
        return x == y;  // NaN never equal; 0.0 == -0.0
    }
    // Numbers of different tags were settled above, so 1 equals 1.0 while 1 and "1" end here as
    // unequal.
    if (a.tag != b.tag) return false;
    switch (a.tag) {
        case ValueTag::Nil: return true;
        case ValueTag::Bool: return a.payload.b == b.payload.b;
        case ValueTag::String: {
            if (a.object == b.object) return true;
            return a.as_string() == b.as_string();
        }
        case ValueTag::List: {
            const auto& x = a.as_list();
            const auto& y = b.as_list();
            // Besides being quick, this keeps y[i] in range in the loop below.
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!x[i].equals(y[i])) return false;
            return true;
        }
        case ValueTag::Map: {
            MapObj* x = a.map_obj();
            MapObj* y = b.map_obj();
            if (!x || !y) return false;
            if (x->entries.size() != y->entries.size()) return false;
            for (const auto& e : x->entries) {
                const Value* other_v = y->find(e.key);
                if (!other_v || !e.value.equals(*other_v)) return false;
            }
            return true;
        }
        case ValueTag::Id128:
        case ValueTag::Capability:
        case ValueTag::Frame:
        case ValueTag::Memory:
        case ValueTag::Channel:
        // Identity goes by id, not by object: two separate objects that carry the same id are
        // equal.
        case ValueTag::Entity: return object_id(a) == object_id(b);
        case ValueTag::Bytes: {
            if (a.object == b.object) return true;
            return a.as_bytes() == b.as_bytes();
        }
        case ValueTag::Tensor:
            if (tensor_hooks().equal) return tensor_hooks().equal(a, b);
            return a.object == b.object;
        // Functions, natives, handles and bound methods are equal only as the same object. Two
        // bound methods made separately from one receiver and name are therefore unequal.
        default: return a.object == b.object;
    }
}

// Sets `out` to -1, 0 or 1 and returns true. For kinds with no order between them it returns false
// with `err` set and leaves `out` as it was.
bool compare_values(const Value& l, const Value& r, int& out, std::string& err) {
    auto cmp_real = [](double x, double y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (l.tag == ValueTag::Int && r.tag == ValueTag::Int) {
        // Compared rather than subtracted, since a difference such as INT64_MIN - 1 would
        // overflow.
        out = l.payload.i < r.payload.i ? -1 : (l.payload.i > r.payload.i ? 1 : 0);
        return true;
    }
    bool ld = l.tag == ValueTag::Decimal, rd = r.tag == ValueTag::Decimal;
    // Two Ints have returned already, so at least one side is a Decimal here; a Decimal against a
    // Real falls through to the double comparison.
    if ((ld || rd) && is_exact(l.tag) && is_exact(r.tag)) {
        out = decimal_compare(l, r);
        return true;
    }
    if (is_num(l.tag) && is_num(r.tag)) {
        out = cmp_real(l.to_real(), r.to_real());
        return true;
    }
    if (l.tag == ValueTag::String && r.tag == ValueTag::String) {
        // std::string compares bytes as unsigned, so "Z" comes before "a" and UTF-8 text sorts by
        // code point. The result may have any size, hence the reduction to -1, 0 or 1.
        int c = l.as_string().compare(r.as_string());
        out = c < 0 ? -1 : (c > 0 ? 1 : 0);
        return true;
    }
    if (l.tag == ValueTag::Id128 && r.tag == ValueTag::Id128) {
        Id128Bytes a = l.as_id128(), b = r.as_id128();
        // Each word is stored with its lowest byte first, so comparing the raw bytes would give
        // another order. High word, then low word, is the order of the ids' hex texts.
        uint64_t ah = id128_high(a), bh = id128_high(b), al = id128_low(a), bl = id128_low(b);
        if (ah != bh) out = ah < bh ? -1 : 1;
        else out = al < bl ? -1 : (al > bl ? 1 : 0);
        return true;
    }
    err = std::string("cannot compare ") + type_name(l.tag) + " with " + type_name(r.tag);
    return false;
}

std::string number_text(const Value& v) {
    char buf[64];
    if (v.tag == ValueTag::Int) {
        // write_int_text fills the buffer backwards from `end` and returns where the text starts;
        // nothing is null-terminated, so the string is made from the two pointers.
        char* const end = buf + sizeof buf;
        char* p = write_int_text(v.payload.i, end);
        return std::string(p, end);
    }
    if (v.tag != ValueTag::Real) return "?";
    double x = v.payload.r;
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    // This form is made first because its exponent decides which form is returned.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    size_t e = sci.find('e');
    int exp = std::atoi(sci.c_str() + e + 1);
    // Exponents -4 to 15 are written out: 0.0001 stays "0.0001" and 1e15 becomes
    // "1000000000000000.0", while 0.00001 gives "1e-05" and 1e16 gives "1e+16".
    if (exp < -4 || exp > 15) return sci;
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string fixed(buf, r.ptr);
    // Keeps a whole Real apart from an Int in print: 3.0 gives "3.0", not "3".
    if (fixed.find('.') == std::string::npos) fixed += ".0";
    return fixed;
}

// Tab, newline, quote and backslash are escaped; other bytes, control characters and UTF-8
// sequences included, pass through unchanged.
std::string quote_string(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// The result is at least 1, even past the end or on a malformed byte, so a loop stepping by it
// moves on. For E2 82 AC the lead byte gives n = 3 and both followers match 10xxxxxx, so 3 is
// returned; with AC cut off, the length check returns 1.
size_t utf8_char_len(const std::string& text, size_t pos) {
    if (pos >= text.size()) return 1;
    unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t n;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) n = 2;
    else if ((c & 0xF0) == 0xE0) n = 3;
    else if ((c & 0xF8) == 0xF0) n = 4;
    else return 1;
    if (pos + n > text.size()) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return n;
}

std::string Value::to_text() const {
    if ((tag == ValueTag::List || tag == ValueTag::Map) && object) {
        const Obj* o = object.get();
        const char* cut = tag == ValueTag::List ? "[...]" : "{...}";
        std::vector<const Obj*>& printing = hal::thread_owned<Printing>().objects;
        // Already open further out, so this is a cycle: a list whose one element is itself prints
        // as "[[...]]". A list that merely occurs twice side by side was popped in between and
        // prints in full both times.
        if (std::find(printing.begin(), printing.end(), o) != printing.end()) return cut;
        if (printing.size() >= kMaxPrinting) return cut;
        printing.push_back(o);
        // Pops on an exception too. An entry left behind would make later prints on this thread
        // cut that object short.
        struct Pop {
            std::vector<const Obj*>& printing;
            ~Pop() { printing.pop_back(); }
        } pop{printing};
        return render_text();
    }
    return render_text();
}

// Does the printing for to_text, without its check for cycles. Elements go through repr and so
// back through to_text, which checks each nested container.
std::string Value::render_text() const {
    switch (tag) {
        case ValueTag::Nil: return "nil";
        case ValueTag::Bool: return payload.b ? "true" : "false";
        case ValueTag::Int:
        case ValueTag::Real: return number_text(*this);
        case ValueTag::String: return as_string();
        case ValueTag::List: {
            std::string out = "[";
            const auto& items = as_list();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                // repr rather than to_text, so strings inside a list are quoted and ["1", 1] shows
                // which element is text.
                out += items[i].repr();
            }
            out += "]";
            return out;
        }
        case ValueTag::Map: {
            std::string out = "{";
            if (MapObj* m = map_obj()) {
                bool first = true;
                for (const auto& e : m->entries) {
                    if (!first) out += ", ";
                    first = false;
                    // Keys are written bare while values are quoted, as in {name: "x"}.
                    out += e.key;
                    out += ": ";
                    out += e.value.repr();
                }
            }
            out += "}";
            return out;
        }
        case ValueTag::Fn: {
            // fn_obj() returns null for a closure, so closures are asked for first.
            if (ClosureObj* c = closure_obj())
                return "<fn " + (c->function ? c->function->name : std::string()) + ">";
            if (FnObj* f = fn_obj()) return "<fn " + f->name + ">";
            return "<fn>";
        }
        case ValueTag::Native: {
            NativeObj* n = native_obj();
            return "<native " + (n ? n->name : std::string()) + ">";
        }
        case ValueTag::Handle: {
            ExternObj* e = extern_obj();
            if (!e) return "<>";
            // A handle whose payload pointer is empty prints as closed, with its kind still shown.
            return "<" + e->kind_name + (e->payload ? "" : " closed") + ">";
        }
        case ValueTag::Id128: return id128_hex(as_id128());
        case ValueTag::Capability: {
            if (!object) return "<capability>";
            auto* c = static_cast<CapObj*>(object.get());
            std::string out = "<capability " + id128_short(c->id) + " " + c->resource + " rights=";
            append_uint(out, c->rights);
            return out + ">";
        }
        case ValueTag::Channel: {
            if (!object) return "<channel>";
            auto* c = static_cast<ChannelObj*>(object.get());
            std::string out = "<channel " + c->name + " id=" + id128_short(c->id) + " gen=";
            append_uint(out, c->generation);
            return out + ">";
        }
        case ValueTag::Frame: {
            if (!object) return "<frame>";
            auto* f = static_cast<FrameObj*>(object.get());
            std::string out = "<frame gen=";
            append_uint(out, f->generation);
            // to_text leaves a string payload unquoted, unlike the elements of a list.
            return out + " payload=" + f->payload.to_text() + ">";
        }
        case ValueTag::Memory: {
            if (!object) return "<memory>";
            auto* m = static_cast<MemObj*>(object.get());
            std::string out = "<memory " + id128_short(m->id) + " ";
            append_uint(out, m->size);
            return out + "B (" + m->provider + ")>";
        }
        case ValueTag::Entity: {
            if (!object) return "<entity>";
            auto* e = static_cast<EntityObj*>(object.get());
            return "<entity " + e->name + " id=" + id128_short(e->id) + ">";
        }
        case ValueTag::Method: {
            BoundMethodObj* m = method_obj();
            return "<method " + (m ? m->name : std::string()) + ">";
        }
        case ValueTag::Bytes: {
            const auto& d = as_bytes();
            std::string out = "<bytes ";
            append_uint(out, d.size());
            out += ":";
            static const char hex[] = "0123456789abcdef";
            // The count before the colon is the full size, but at most 32 bytes are listed, then "
            // ..." if more remain. The bytes 0x0a and 0xff give "<bytes 2: 0a ff>".
            for (size_t i = 0; i < d.size() && i < 32; ++i) {
                out += ' ';
                out += hex[d[i] >> 4];
                out += hex[d[i] & 15];
            }
            if (d.size() > 32) out += " ...";
            return out + ">";
        }
        case ValueTag::Decimal: return decimal_to_text(*this);
        case ValueTag::Tensor:
            // The hook is null until a tensor library fills it in, so a plain placeholder stands
            // in.
            if (tensor_hooks().text) return tensor_hooks().text(*this);
            return "<tensor>";
        default: return "?";
    }
}

// The form used inside lists and maps. It differs from to_text for strings, which gain quotes and
// escapes, and for ids, whose 32 hex digits are wrapped as id128("...").
std::string Value::repr() const {
    if (tag == ValueTag::String) return quote_string(as_string());
    if (tag == ValueTag::Id128) return "id128(\"" + id128_hex(as_id128()) + "\")";
    return to_text();
}

}  // namespace ovex::userland::velth
