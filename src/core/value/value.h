// Script values and the heap objects they refer to.
//
// A Value is 32 bytes: the tag byte at +0, the 8-byte payload at +8 and the
// shared object pointer at +16 (its control block at +24). Machine code reads
// these offsets directly, so the layout must not change.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovex::userland::velth {

class Vm;
struct Obj;
struct FnObj;          // core/vm/bytecode.h
struct DecimalObj;     // core/decimal/decimal.h
struct TensorObj;      // the tensor library

enum class ValueTag : uint8_t {
    Nil = 0,
    Bool = 1,
    Int = 2,
    Real = 3,
    String = 4,
    List = 5,
    Map = 6,
    Fn = 7,
    Native = 8,
    Handle = 9,
    Id128 = 10,
    Capability = 11,
    Channel = 12,
    Frame = 13,
    Memory = 14,
    Entity = 15,
    Method = 16,
    Bytes = 17,
    Decimal = 18,
    Tensor = 19,
};

// Number of distinct tags (0..19).
inline constexpr int kTagCount = 20;

// 16-byte form of a 128-bit id: high word then low word, each little-endian.
using Id128Bytes = std::array<uint8_t, 16>;

struct StrObj;
struct ListObj;
struct MapObj;
struct ClosureObj;
struct NativeObj;
struct ExternObj;
struct Id128Obj;
struct BoundMethodObj;
struct BytesObj;
struct CapObj;
struct ChannelObj;
struct FrameObj;
struct MemObj;
struct EntityObj;

union ValuePayload {
    int64_t i;
    double r;
    uint64_t u;
    uint8_t b;  // bool: 0 or 1
};

struct Value {
    ValueTag tag = ValueTag::Nil;
    ValuePayload payload{.u = 0};
    std::shared_ptr<Obj> object;

    // Readers: never fail; a Value of another kind yields the default.
    const std::string& as_string() const;
    const std::vector<Value>& as_list() const;
    // The byte list of a bytes value. For any other value it is a per-thread
    // scratch vector that is emptied on every call, so a caller that writes
    // into it cannot disturb another thread or a later caller.
    std::vector<uint8_t>& as_bytes() const;
    Id128Bytes as_id128() const;

    bool is_number() const {
        return tag == ValueTag::Int || tag == ValueTag::Real || tag == ValueTag::Decimal;
    }
    double to_real() const;
    int64_t to_int() const;

    // Key text of a value used as a map key: a string's text or an int's
    // decimal digits (written into `buf`). Null for every other kind.
    const std::string* map_key(std::string& buf) const;

    // List, map, entity or closure: the kinds the cycle collector tracks.
    bool is_container() const;

    // Inline accessors (no tag check).
    bool as_bool() const { return payload.b != 0; }
    int64_t as_int() const { return payload.i; }
    double as_real() const { return payload.r; }

    // Typed object access: null when the tag differs or there is no object.
    StrObj* str_obj() const;
    ListObj* list_obj() const;
    MapObj* map_obj() const;
    BytesObj* bytes_obj() const;
    NativeObj* native_obj() const;
    ExternObj* extern_obj() const;
    Id128Obj* id128_obj() const;
    BoundMethodObj* method_obj() const;
    EntityObj* entity_obj() const;
    // Tag 7: the closure, or the plain function, or null.
    ClosureObj* closure_obj() const;
    FnObj* fn_obj() const;
    // The closure to run for a fn value: the closure itself, or for a plain
    // function a new closure without upvalues owned through `keep`; null
    // for any other value.
    ClosureObj* as_closure(std::shared_ptr<ClosureObj>& keep) const;

    bool is_nil() const { return tag == ValueTag::Nil; }

    // Equality and text forms (value/text.cpp).
    bool equals(const Value& other) const;
    std::string to_text() const;
    std::string render_text() const;
    std::string repr() const;
};

static_assert(sizeof(ValuePayload) == 8);

struct Obj {
    uint8_t kind;
    uint8_t is_closure = 0;
    uint8_t tracked = 0;
    // The collector's number for this object while a pass runs; meaningful
    // only where that pass's own candidate list holds this object there.
    uint32_t gc_slot = 0;

    explicit Obj(ValueTag k) : kind(static_cast<uint8_t>(k)) {}
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    virtual ~Obj() = default;
};

// Signature of every builtin. Fill `err` and return nil to fail.
using NativeFn = Value (*)(Vm& vm, std::vector<Value>& args, std::string& err);
using BoundMethodFn = Value (*)(Vm& vm, BoundMethodObj& self, std::vector<Value>& args,
                                std::string& err);
// The same for a builtin that runs no script code and leaves the Vm's stack
// alone: its n arguments where they lie, which it may move from, so a call
// from bytecode needs no argument list.
using NativeInPlaceFn = Value (*)(Vm& vm, Value* args, size_t n, std::string& err);

struct StrObj final : Obj {
    std::string text;
    StrObj() : Obj(ValueTag::String) {}
    explicit StrObj(std::string t) : Obj(ValueTag::String), text(std::move(t)) {}
};

struct ListObj final : Obj {
    std::vector<Value> items;
    ListObj() : Obj(ValueTag::List) {}
    explicit ListObj(std::vector<Value> v) : Obj(ValueTag::List), items(std::move(v)) {}
    ~ListObj() override;
};

// Process-wide interned strings: one immortal string per text, never
// changed, so two interned texts are equal exactly when their addresses are.
// The compiler makes its short string constants (field names, keys) this
// way, and map lookups through them compare pointers first; any other
// string with the same text still finds the same entry by its text.
// Safe from any thread. Texts longer than kMaxInternedLength, and any text
// once the table is full, get an ordinary string.
inline constexpr size_t kMaxInternedLength = 40;
Value intern_string(const std::string& text);
// The interned text equal to `text`, or null; nothing is added.
const std::string* find_interned_name(const std::string& text);
// The block every interned string lives in (value.cpp).
inline constexpr size_t kInternPoolBytes = size_t{72} << 14;
extern unsigned char intern_pool[kInternPoolBytes];
// True when `s` is the text of an interned string: read from its address
// alone, with no lock.
inline bool is_interned(const std::string& s) {
    return reinterpret_cast<uintptr_t>(&s) - reinterpret_cast<uintptr_t>(intern_pool) < kInternPoolBytes;
}

struct MapEntry {
    std::string key;
    Value value;
    // The interned name the entry was set through, or null: a lookup through
    // that same name matches on the pointer without reading the text.
    const std::string* name = nullptr;
};

struct MapObj;

// A number no map has had before, for MapObj::shape. Never zero.
uint64_t fresh_map_shape();

// A map's entries in insertion order. Erasing from a large map leaves a hole
// that the next walk over the entries closes in one pass, so deleting keys
// one after another costs constant time each; a walk never sees a hole and
// `size` counts only the entries there are.
class MapEntries {
public:
    using iterator = std::vector<MapEntry>::iterator;
    using const_iterator = std::vector<MapEntry>::const_iterator;

    explicit MapEntries(MapObj* owner) : owner_(owner) {}
    MapEntries(const MapEntries&) = delete;
    MapEntries& operator=(const MapEntries&) = delete;

    size_t size() const { return items_.size() - holes_; }
    bool empty() const { return size() == 0; }
    void reserve(size_t n);
    MapEntry& operator[](size_t i) { return closed()[i]; }
    const MapEntry& operator[](size_t i) const { return closed()[i]; }
    iterator begin() { return closed().begin(); }
    iterator end() { return closed().end(); }
    const_iterator begin() const { return closed().begin(); }
    const_iterator end() const { return closed().end(); }

private:
    friend struct MapObj;
    std::vector<MapEntry>& closed() const;

    MapObj* owner_;
    std::vector<MapEntry> items_;  // holes included
    std::vector<uint8_t> dead_;    // per item, once there is a hole
    size_t holes_ = 0;
};

// Insertion-ordered map with string keys. Small maps are scanned; from the
// ninth entry on an open-addressing table of entry numbers is kept.
struct MapObj final : Obj {
    MapEntries entries{this};
    std::vector<uint32_t> slots;
    std::vector<uint32_t> hashes;
    // For module maps: binding i points at the global that entry i mirrors.
    std::vector<Value*> bindings;
    // Takes a new number whenever an entry comes, goes or moves, and a map
    // starts with one of its own: machine code that found a field keeps
    // where it was beside this number and goes there again while they match.
    uint64_t shape = fresh_map_shape();

    MapObj() : Obj(ValueTag::Map) {}
    ~MapObj() override;

    // Inlined where it is called: the interpreter's field reads depend on it.
    [[gnu::always_inline]] Value* find(const std::string& key) {
        // A field read through an interned name on a small map: entries set
        // through the same name match on the pointer, with no call.
        if (slots.empty() && bindings.empty())
            for (auto& e : entries.items_)
                if (e.name == &key) return &e.value;
        return is_interned(key) ? find_as<true>(key) : find_as<false>(key);
    }
    const Value* find(const std::string& key) const { return const_cast<MapObj*>(this)->find(key); }
    void set(const std::string& key, Value v) {
        if (is_interned(key)) set_as<true>(key, v);
        else set_as<false>(key, v);
    }
    bool erase(const std::string& key);
    // Fills an empty map with entries whose keys all differ (a reader that
    // checked them), in their order, with no search per entry. An entry's
    // name is null or the interned text of its key (find_interned_name).
    void adopt_distinct(std::vector<MapEntry>&& items);
    void rebuild_slots(size_t count);
    // Empties the map completely (entries, slots, hashes, bindings).
    void clear();
    size_t size() const { return entries.size(); }
    // Removes the holes erasing left and renumbers the table.
    void close_holes();

private:
    // Look-up and store for an interned key (Named) or any other string.
    template <bool Named>
    Value* find_as(const std::string& key);
    template <bool Named>
    void set_as(const std::string& key, Value& v);  // moves from v
};

inline std::vector<MapEntry>& MapEntries::closed() const {
    if (holes_) owner_->close_holes();
    return owner_->entries.items_;
}

inline void MapEntries::reserve(size_t n) {
    if (n <= items_.capacity()) return;
    items_.reserve(n);
    owner_->shape = fresh_map_shape();
}

// Writes the decimal digits of i (with its sign) just before `end` and
// returns where they start; kIntTextRoom bytes always suffice.
inline constexpr size_t kIntTextRoom = 24;
char* write_int_text(int64_t i, char* end);

// Key hash: low 32 bits of FNV-1a 64 over the key bytes.
uint32_t map_key_hash(const std::string& key);

// 64-bit FNV-1a over bytes (module cache keys, program fingerprints).
uint64_t fnv1a64(std::string_view bytes);

// A captured variable: open while it points into a Vm's stack, closed once
// it holds its own copy.
struct Upvalue {
    uint64_t slot = 0;
    Value closed_value;
    uint8_t is_closed = 0;
};

struct ClosureObj final : Obj {
    std::shared_ptr<FnObj> function;
    std::vector<std::shared_ptr<Upvalue>> upvalues;
    ClosureObj() : Obj(ValueTag::Fn) { is_closure = 1; }
};

struct NativeObj final : Obj {
    std::string name;
    int32_t min_args = 0;
    int32_t max_args = -1;
    NativeFn fn = nullptr;
    // Optional second form of `fn`, doing exactly what it does.
    NativeInPlaceFn in_place = nullptr;
    NativeObj(std::string n, int32_t mn, int32_t mx, NativeFn f, NativeInPlaceFn p = nullptr)
        : Obj(ValueTag::Native), name(std::move(n)), min_args(mn), max_args(mx), fn(f), in_place(p) {}
};

// Number of ExternObjs alive in the process.
extern std::atomic<int32_t> live_handle_count;

struct ExternObj final : Obj {
    std::string kind_name;
    std::shared_ptr<void> payload;  // null = closed
    ExternObj(std::string kind, std::shared_ptr<void> p);
    ~ExternObj() override;
};

struct Id128Obj final : Obj {
    uint64_t high = 0;
    uint64_t low = 0;
    Id128Obj() : Obj(ValueTag::Id128) {}
};

struct CapObj final : Obj {
    Id128Bytes id{};
    std::string resource = "default";
    uint16_t rights = 1;
    uint64_t expiry = 0;
    Id128Bytes parent{};
    std::string holder;
    CapObj() : Obj(ValueTag::Capability) {}
};

struct FrameObj final : Obj {
    Id128Bytes id{};
    uint64_t generation = 0;
    Id128Bytes publisher{};
    Value payload;
    uint64_t timestamp = 0;
    FrameObj() : Obj(ValueTag::Frame) {}
};

struct ChannelObj final : Obj {
    std::string name = "channel";
    Id128Bytes id{};
    uint32_t capacity = 256;
    uint64_t generation = 0;
    uint64_t head = 0;
    uint64_t tail = 0;
    uint64_t dropped = 0;
    std::vector<std::shared_ptr<FrameObj>> queue;
    ChannelObj() : Obj(ValueTag::Channel) {}
};

struct MemObj final : Obj {
    Id128Bytes id{};
    uint64_t size = 0;
    std::string provider = "ram";
    std::vector<uint8_t> data;
    uint64_t generation = 0;
    MemObj() : Obj(ValueTag::Memory) {}
};

struct EntityObj final : Obj {
    std::string name;
    Id128Bytes id{};
    std::unordered_map<std::string, Value> fields;
    std::unordered_map<std::string, Value> handlers;
    EntityObj() : Obj(ValueTag::Entity) {}
    void set_field(const std::string& field, Value v) { fields[field] = std::move(v); }
};

struct BoundMethodObj final : Obj {
    Value receiver;
    std::string name;
    uint32_t min_args = 0;
    int32_t max_args = -1;
    BoundMethodFn fn = nullptr;
    BoundMethodObj() : Obj(ValueTag::Method) {}
};

struct BytesObj final : Obj {
    std::vector<uint8_t> data;
    BytesObj() : Obj(ValueTag::Bytes) {}
    explicit BytesObj(std::vector<uint8_t> d) : Obj(ValueTag::Bytes), data(std::move(d)) {}
};

// Typed object access and the container test: inline, since builtins and
// the interpreter ask them on every value they touch.
#define VELTH_TYPED(fnname, Type, Tag)                                                        \
    inline Type* Value::fnname() const {                                                      \
        return (tag == ValueTag::Tag && object) ? static_cast<Type*>(object.get()) : nullptr; \
    }
VELTH_TYPED(str_obj, StrObj, String)
VELTH_TYPED(list_obj, ListObj, List)
VELTH_TYPED(map_obj, MapObj, Map)
VELTH_TYPED(bytes_obj, BytesObj, Bytes)
VELTH_TYPED(native_obj, NativeObj, Native)
VELTH_TYPED(extern_obj, ExternObj, Handle)
VELTH_TYPED(id128_obj, Id128Obj, Id128)
VELTH_TYPED(method_obj, BoundMethodObj, Method)
VELTH_TYPED(entity_obj, EntityObj, Entity)
#undef VELTH_TYPED

inline ClosureObj* Value::closure_obj() const {
    if (tag == ValueTag::Fn && object && object->is_closure)
        return static_cast<ClosureObj*>(object.get());
    return nullptr;
}

inline bool Value::is_container() const {
    if (!object) return false;
    switch (static_cast<ValueTag>(object->kind)) {
        case ValueTag::List:
        case ValueTag::Map:
        case ValueTag::Entity: return true;
        case ValueTag::Fn: return object->is_closure != 0;
        default: return false;
    }
}

// Makers.
inline Value make_nil() { return Value{}; }
inline Value make_bool(bool b) {
    Value v;
    v.tag = ValueTag::Bool;
    v.payload.b = b ? 1 : 0;
    return v;
}
inline Value make_int(int64_t i) {
    Value v;
    v.tag = ValueTag::Int;
    v.payload.i = i;
    return v;
}
inline Value make_real(double r) {
    Value v;
    v.tag = ValueTag::Real;
    v.payload.r = r;
    return v;
}
inline Value make_object_value(ValueTag tag, std::shared_ptr<Obj> obj) {
    Value v;
    v.tag = tag;
    v.object = std::move(obj);
    return v;
}
// The same object as `v` under a reference count of its own, which keeps
// v's object alive for as long as any copy of the result lives. An
// immutable object that several threads copy all the time (a builtin, a
// function's string constant) gets one per thread, so taking and dropping
// references writes only that thread's count, not a cache line all of them
// fight over. A value with no object comes back as it is.
Value counted_apart(const Value& v);
// Texts of zero or one byte share the process-wide one-byte string table.
Value make_string(std::string text);
// The same from n bytes at data, with no string made on the way.
Value make_string(const char* data, size_t n);
Value make_list(std::vector<Value> items);
Value make_bytes(std::vector<uint8_t> data);
Value make_id128(const Id128Bytes& bytes);
std::shared_ptr<MapObj> new_map();
// Convenience: a map value over a new empty map (or the given one).
Value make_map_value(std::shared_ptr<MapObj> map = nullptr);
Value make_bound_method(const Value& receiver, const char* name, uint32_t min_args,
                        int32_t max_args, BoundMethodFn fn);
Value make_bound_method(const Value& receiver, const std::string& name, uint32_t min_args,
                        int32_t max_args, BoundMethodFn fn);

inline bool both_int(const Value& a, const Value& b) {
    return a.tag == ValueTag::Int && b.tag == ValueTag::Int;
}
inline bool both_int_or_real(const Value& a, const Value& b) {
    auto ir = [](ValueTag t) { return t == ValueTag::Int || t == ValueTag::Real; };
    return ir(a.tag) && ir(b.tag);
}
// nil and false are false; everything else is true.
inline bool truthy(const Value& v) {
    return !(v.tag == ValueTag::Nil || (v.tag == ValueTag::Bool && v.payload.b == 0));
}

// 128-bit id text.
std::string id128_hex(const Id128Bytes& id);
std::string id128_short(const Id128Bytes& id);
bool parse_id128(const std::string& text, Id128Bytes& out);
uint64_t id128_high(const Id128Bytes& id);
uint64_t id128_low(const Id128Bytes& id);
Id128Bytes id128_from_words(uint64_t high, uint64_t low);

// Text forms and ordering (value/text.cpp).
const char* type_name(uint8_t tag);
inline const char* type_name(ValueTag tag) { return type_name(static_cast<uint8_t>(tag)); }
std::string quote_string(const std::string& text);
std::string number_text(const Value& v);
size_t utf8_char_len(const std::string& text, size_t pos);
// Ordering: -1, 0 or 1 in `out`; false with `err` set when not comparable.
bool compare_values(const Value& left, const Value& right, int& out, std::string& err);

}  // namespace ovex::userland::velth
