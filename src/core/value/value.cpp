#include "core/value/value.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/decimal/decimal.h"
#include "core/value/give_back.h"
#include "core/value/large_growth.h"
#include "core/vm/bytecode.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

std::atomic<int32_t> live_handle_count{0};

alignas(64) unsigned char intern_pool[kInternPoolBytes];

namespace {

const std::string kEmptyString;
const std::vector<Value> kEmptyList;

// Sole-owned nested lists and maps released while another release is under
// way are queued here instead of being destroyed recursively.
thread_local std::vector<std::shared_ptr<Obj>>* t_release_list = nullptr;

void release_element(Value& v) {
    if ((v.tag != ValueTag::List && v.tag != ValueTag::Map) || !v.object) return;
    if (v.object.use_count() != 1) return;
    if (t_release_list) {
        t_release_list->push_back(std::move(v.object));
        return;
    }
    std::vector<std::shared_ptr<Obj>> local;
    local.reserve(16);
    t_release_list = &local;
    local.push_back(std::move(v.object));
    while (!local.empty()) {
        std::shared_ptr<Obj> o = std::move(local.back());
        local.pop_back();
        o.reset();  // may push more onto `local`
    }
    t_release_list = nullptr;
}

// The interned strings live in one fixed block, so whether a string is one
// of them is read from its address alone, with no lock and no look-up.
// Records 0..255 hold the one-byte texts and 256 the empty text; the rest
// are handed out in order and never freed, moved or changed. Each keeps the
// one shared pointer its values copy, under a deleter that does nothing.
struct InternedName {
    StrObj str;
    uint32_t hash;
    std::shared_ptr<Obj> self;
    explicit InternedName(std::string text)
        : str(std::move(text)), hash(map_key_hash(str.text)), self(&str, [](Obj*) {}) {}
};
constexpr size_t kOneByteRecords = 257;
constexpr size_t kInternCapacity = kInternPoolBytes / sizeof(InternedName);

// Texts of two or more bytes by hash (open addressing, at most half full),
// in a table that starts small, since each page of it a program's names
// touch costs a fault at start-up. Written under `g_intern_lock`; read
// without it, since a filled slot never changes and a grown table is
// published whole. Outgrown tables are kept (a reader may still be in one;
// all of them together are less than twice the last).
struct InternSlots {
    size_t mask;
    std::atomic<const InternedName*>* slots;
    InternSlots* outgrown;  // the table before this one
};
InternSlots* new_intern_slots(size_t count, InternSlots* outgrown) {
    return new InternSlots{count - 1, new std::atomic<const InternedName*>[count](), outgrown};
}
std::atomic<InternSlots*> g_intern_slots{nullptr};
size_t g_intern_slot_count = 0;  // names in g_intern_slots, under g_intern_lock
std::mutex g_intern_lock;
size_t g_intern_next = kOneByteRecords;  // under g_intern_lock

static_assert(kInternCapacity >= (size_t{1} << 13), "room for the names of a large program");

inline const InternedName& interned_record(const std::string& s) {
    const size_t at = static_cast<size_t>(reinterpret_cast<const unsigned char*>(&s) - intern_pool);
    return *std::launder(
        reinterpret_cast<const InternedName*>(intern_pool + at / sizeof(InternedName) * sizeof(InternedName)));
}

InternedName* make_record(size_t index, std::string text) {
    return new (intern_pool + index * sizeof(InternedName)) InternedName(std::move(text));
}

struct OneByteTable {
    const InternedName* records[kOneByteRecords];
    Value entries[kOneByteRecords];
    OneByteTable() {
        OutsideGroupsScope process_wide;  // made on first use, by whichever copy runs then
        for (size_t b = 0; b < kOneByteRecords; ++b) {
            records[b] = make_record(b, b < 256 ? std::string(1, static_cast<char>(b)) : std::string());
            entries[b] = make_object_value(ValueTag::String, records[b]->self);
        }
    }
};

const OneByteTable& one_byte_table() {
    static const OneByteTable table;
    return table;
}

uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void store_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

namespace {
// The count block of a value counted apart: its one reference to the
// shared count goes when the last copy of the value does.
struct HoldShared {
    std::shared_ptr<Obj> held;
    void operator()(Obj*) noexcept { held.reset(); }
};
}  // namespace

Value counted_apart(const Value& v) {
    if (!v.object) return v;
    Value out;
    out.tag = v.tag;
    out.payload = v.payload;
    out.object = std::shared_ptr<Obj>(v.object.get(), HoldShared{v.object});
    return out;
}

// Plain values (most small lists hold only numbers) skip the call.
ListObj::~ListObj() {
    for (auto& v : items)
        if (v.object) release_element(v);
}

MapObj::~MapObj() {
    for (auto& e : entries.items_)
        if (e.value.object) release_element(e.value);
}

ExternObj::ExternObj(std::string kind, std::shared_ptr<void> p)
    : Obj(ValueTag::Handle), kind_name(std::move(kind)), payload(std::move(p)) {
    live_handle_count.fetch_add(1);
}

ExternObj::~ExternObj() { live_handle_count.fetch_sub(1); }

// ---- readers -------------------------------------------------------------

const std::string& Value::as_string() const {
    if (tag == ValueTag::String && object) return static_cast<StrObj*>(object.get())->text;
    return kEmptyString;
}

const std::vector<Value>& Value::as_list() const {
    if (tag == ValueTag::List && object) return static_cast<ListObj*>(object.get())->items;
    return kEmptyList;
}

std::vector<uint8_t>& Value::as_bytes() const {
    if (tag == ValueTag::Bytes && object) return static_cast<BytesObj*>(object.get())->data;
    struct NoBytes {};
    std::vector<uint8_t>& empty = hal::thread_owned<std::vector<uint8_t>, NoBytes>();
    empty.clear();
    return empty;
}

Id128Bytes Value::as_id128() const {
    Id128Bytes out{};
    if (tag == ValueTag::Id128 && object) {
        auto* o = static_cast<Id128Obj*>(object.get());
        store_le64(out.data(), o->high);
        store_le64(out.data() + 8, o->low);
    }
    return out;
}

double Value::to_real() const {
    switch (tag) {
        case ValueTag::Int: return static_cast<double>(payload.i);
        case ValueTag::Real: return payload.r;
        case ValueTag::Decimal: return object ? decimal_to_real(*this) : 0.0;
        default: return 0.0;
    }
}

int64_t Value::to_int() const {
    switch (tag) {
        case ValueTag::Int: return payload.i;
        case ValueTag::Real: {
            double r = payload.r;
            // Outside [-2^63, 2^63) and NaN have no int64 form.
            if (std::isnan(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0)
                return INT64_MIN;
            return static_cast<int64_t>(r);
        }
        case ValueTag::Decimal: return object ? decimal_to_int(*this) : 0;
        default: return 0;
    }
}

char* write_int_text(int64_t i, char* end) {
    // Two digits a step from a table: no library call for the usual short number.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    uint64_t u = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    while (u >= 100) {
        const size_t d = static_cast<size_t>(u % 100) * 2;
        u /= 100;
        p -= 2;
        p[0] = kPairs[d];
        p[1] = kPairs[d + 1];
    }
    if (u >= 10) {
        p -= 2;
        p[0] = kPairs[u * 2];
        p[1] = kPairs[u * 2 + 1];
    } else {
        *--p = static_cast<char>('0' + u);
    }
    if (i < 0) *--p = '-';
    return p;
}

const std::string* Value::map_key(std::string& buf) const {
    if (tag == ValueTag::String) return &as_string();
    if (tag == ValueTag::Int) {
        // Ints are the common keys that are not text, written into the
        // buffer's own room when the key fits there.
        char tmp[kIntTextRoom];
        char* const end = tmp + sizeof tmp;
        char* p = write_int_text(payload.i, end);
        buf.assign(p, static_cast<size_t>(end - p));
        return &buf;
    }
    return nullptr;
}

FnObj* Value::fn_obj() const {
    if (tag == ValueTag::Fn && object && !object->is_closure)
        return static_cast<FnObj*>(object.get());
    return nullptr;
}

// ---- makers --------------------------------------------------------------

namespace {

// Each thread hands out the texts of zero or one byte under counts of its
// own: lanes that split text into characters at once would otherwise all
// write the one count of each character.
struct OwnOneByte {
    Value entries[kOneByteRecords];
};

const Value& one_byte_value(size_t b) {
    Value& v = hal::thread_owned<OwnOneByte>().entries[b];
    if (!v.object) [[unlikely]] {
        OutsideGroupsScope thread_wide;  // kept for the thread, not the copy running now
        v = counted_apart(one_byte_table().entries[b]);
    }
    return v;
}

}  // namespace

Value make_string(std::string text) {
    if (text.empty()) return one_byte_value(256);
    if (text.size() == 1) return one_byte_value(static_cast<unsigned char>(text[0]));
    return make_object_value(ValueTag::String, std::make_shared<StrObj>(std::move(text)));
}

Value make_string(const char* data, size_t n) {
    if (n <= 1) return one_byte_value(n ? static_cast<unsigned char>(data[0]) : 256);
    auto o = std::make_shared<StrObj>();
    o->text.assign(data, n);
    return make_object_value(ValueTag::String, std::move(o));
}

Value make_list(std::vector<Value> items) {
    return make_object_value(ValueTag::List, std::make_shared<ListObj>(std::move(items)));
}

Value make_bytes(std::vector<uint8_t> data) {
    return make_object_value(ValueTag::Bytes, std::make_shared<BytesObj>(std::move(data)));
}

Value make_id128(const Id128Bytes& bytes) {
    auto o = std::make_shared<Id128Obj>();
    o->high = load_le64(bytes.data());
    o->low = load_le64(bytes.data() + 8);
    return make_object_value(ValueTag::Id128, std::move(o));
}

std::shared_ptr<MapObj> new_map() { return std::make_shared<MapObj>(); }

Value make_map_value(std::shared_ptr<MapObj> map) {
    if (!map) map = new_map();
    return make_object_value(ValueTag::Map, std::move(map));
}

Value make_bound_method(const Value& receiver, const std::string& name, uint32_t min_args,
                        int32_t max_args, BoundMethodFn fn) {
    auto o = std::make_shared<BoundMethodObj>();
    o->receiver = receiver;
    o->name = name;
    o->min_args = min_args;
    o->max_args = max_args;
    o->fn = fn;
    return make_object_value(ValueTag::Method, std::move(o));
}

Value make_bound_method(const Value& receiver, const char* name, uint32_t min_args,
                        int32_t max_args, BoundMethodFn fn) {
    return make_bound_method(receiver, std::string(name ? name : ""), min_args, max_args, fn);
}

// ---- map -----------------------------------------------------------------

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

uint32_t map_key_hash(const std::string& key) {
    uint32_t h = 0x84222325u;
    for (unsigned char c : key) {
        h ^= c;
        h *= 435u;
    }
    return h;
}

namespace {
// Keys are mostly short field names: compare them without a library call.
inline bool same_key(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        if (n > 16) return std::memcmp(p, q, n) == 0;
        uint64_t x, y, z, w;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        std::memcpy(&z, p + n - 8, 8);
        std::memcpy(&w, q + n - 8, 8);
        return x == y && z == w;
    }
    if (n >= 4) {
        uint32_t x, y, z, w;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        std::memcpy(&z, p + n - 4, 4);
        std::memcpy(&w, q + n - 4, 4);
        return x == y && z == w;
    }
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

// A slot whose entry was erased: probing goes on past it.
constexpr uint32_t kErasedSlot = UINT32_MAX;

// Interned names are unique, so a named entry and an interned key with
// different addresses hold different texts: only entries without a name
// need their text compared against an interned key. A key that is not
// interned never equals a name's address: for it this is the text compare.
template <bool Named>
inline bool entry_matches(const MapEntry& e, const std::string& key) {
    if constexpr (Named) return e.name == &key || (!e.name && same_key(e.key, key));
    else return same_key(e.key, key);
}

template <bool Named>
inline uint32_t key_hash(const std::string& key) {
    if constexpr (Named) return interned_record(key).hash;
    else return map_key_hash(key);
}

// The interned record of a text of two or more bytes with hash `h`, or null.
const InternedName* find_interned(const std::string& text, uint32_t h) {
    const InternSlots* t = g_intern_slots.load(std::memory_order_acquire);
    if (!t) return nullptr;
    for (size_t i = h & t->mask;; i = (i + 1) & t->mask) {
        const InternedName* r = t->slots[i].load(std::memory_order_acquire);
        if (!r) return nullptr;
        if (r->hash == h && same_key(r->str.text, text)) return r;
    }
}

// Under g_intern_lock.
void add_interned_slot(InternSlots& t, const InternedName* r) {
    size_t i = r->hash & t.mask;
    while (t.slots[i].load(std::memory_order_relaxed)) i = (i + 1) & t.mask;
    t.slots[i].store(r, std::memory_order_release);
}

// The interned name of a text that could be a name (see below), or null.
[[gnu::noinline]] const std::string* interned_name_of(const std::string& key) {
    const size_t n = key.size();
    if (n > kMaxInternedLength) return nullptr;
    if (n == 1) return &one_byte_table().records[static_cast<unsigned char>(key[0])]->str.text;
    const InternedName* r = find_interned(key, map_key_hash(key));
    return r ? &r->str.text : nullptr;
}

// The interned name of a key about to get an entry of its own in a small
// map (an object's fields), so that maps built from keys made at run time
// (joined or parsed text) still meet the compiler's constants by pointer.
// Only texts that begin as names do are looked for: numbers used as keys
// never are. Large maps (tables of data) skip this.
template <bool Named>
inline const std::string* name_of_new_key(const std::string& key) {
    if constexpr (Named) return &key;
    const unsigned char c = static_cast<unsigned char>(key[0]);  // '\0' when empty
    if (!(c == '_' || static_cast<unsigned char>((c | 0x20) - 'a') < 26)) return nullptr;
    return interned_name_of(key);
}

}  // namespace

const std::string* find_interned_name(const std::string& text) {
    return text.empty() ? nullptr : interned_name_of(text);
}

namespace {
// A map past eight entries finds keys through its table: every key's hash,
// then the slots.
void hash_every_entry(MapObj& m, const std::vector<MapEntry>& E) {
    m.hashes.clear();
    m.hashes.reserve(E.size());
    for (const auto& e : E) m.hashes.push_back(map_key_hash(e.key));
    m.rebuild_slots(E.size());
}
}  // namespace

void MapObj::adopt_distinct(std::vector<MapEntry>&& items) {
    auto& E = entries.items_;
    E = std::move(items);
    shape = fresh_map_shape();
    if (E.size() > 8) hash_every_entry(*this, E);
}

Value intern_string(const std::string& text) {
    if (text.size() <= 1 || text.size() > kMaxInternedLength) return make_string(text);
    const uint32_t h = map_key_hash(text);
    if (const InternedName* r = find_interned(text, h)) return make_object_value(ValueTag::String, r->self);
    std::lock_guard<std::mutex> hold(g_intern_lock);
    if (const InternedName* r = find_interned(text, h)) return make_object_value(ValueTag::String, r->self);
    if (g_intern_next >= kInternCapacity) return make_string(text);
    const InternedName* r = make_record(g_intern_next++, text);
    InternSlots* t = g_intern_slots.load(std::memory_order_relaxed);
    if (!t || 2 * (g_intern_slot_count + 1) > t->mask + 1) {
        InternSlots* grown = new_intern_slots(t ? 2 * (t->mask + 1) : 1024, t);
        if (t)
            for (size_t i = 0; i <= t->mask; ++i)
                if (const InternedName* old = t->slots[i].load(std::memory_order_relaxed)) add_interned_slot(*grown, old);
        g_intern_slots.store(grown, std::memory_order_release);
        t = grown;
    }
    add_interned_slot(*t, r);
    ++g_intern_slot_count;
    return make_object_value(ValueTag::String, r->self);
}

namespace {
// Shapes are handed to each thread in blocks, so taking one needs no lock.
constexpr uint64_t kShapeBlock = uint64_t{1} << 16;
std::atomic<uint64_t> g_shape_blocks{1};  // block 0 would hand out shape 0
thread_local uint64_t t_shape_next = 0;
thread_local uint64_t t_shape_end = 0;
}  // namespace

uint64_t fresh_map_shape() {
    if (t_shape_next == t_shape_end) {
        t_shape_next = g_shape_blocks.fetch_add(1, std::memory_order_relaxed) * kShapeBlock;
        t_shape_end = t_shape_next + kShapeBlock;
    }
    return t_shape_next++;
}

template <bool Named>
Value* MapObj::find_as(const std::string& key) {
    if (!bindings.empty()) {
        size_t n = std::min(entries.size(), bindings.size());
        for (size_t i = 0; i < n; ++i) {
            if (entry_matches<Named>(entries[i], key)) {
                return bindings[i] ? bindings[i] : &entries[i].value;
            }
        }
    }
    auto& E = entries.items_;
    if (slots.empty()) {
        for (auto& e : E)
            if (entry_matches<Named>(e, key)) return &e.value;
        return nullptr;
    }
    uint32_t h = key_hash<Named>(key);
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        uint32_t s = slots[i];
        if (s == 0) return nullptr;
        if (s != kErasedSlot && hashes[s - 1] == h && entry_matches<Named>(E[s - 1], key)) return &E[s - 1].value;
    }
}

void MapObj::rebuild_slots(size_t count) {
    auto& E = entries.items_;
    const auto& dead = entries.dead_;
    size_t size = 32;
    while (size < 2 * count) size *= 2;
    if (size * sizeof(uint32_t) >= kLargeGrowthBytes / 4 && size > slots.size()) {
        // The old table goes first, then its pages with it.
        std::vector<uint32_t>().swap(slots);
        hal::return_free_heap();
    }
    slots.assign(size, 0);
    size_t mask = size - 1;
    for (size_t i = 0; i < E.size() && i < hashes.size(); ++i) {
        if (i < dead.size() && dead[i]) continue;
        size_t j = hashes[i] & mask;
        while (slots[j] != 0) j = (j + 1) & mask;
        slots[j] = static_cast<uint32_t>(i + 1);
    }
}

void MapObj::close_holes() {
    auto& E = entries.items_;
    auto& dead = entries.dead_;
    if (entries.holes_ == 0) return;
    shape = fresh_map_shape();
    size_t out = 0;
    for (size_t i = 0; i < E.size(); ++i) {
        if (dead[i]) continue;
        if (out != i) {
            E[out] = std::move(E[i]);
            hashes[out] = hashes[i];
        }
        ++out;
    }
    E.resize(out);
    hashes.resize(out);
    dead.clear();
    entries.holes_ = 0;
    rebuild_slots(out);
}

template <bool Named>
void MapObj::set_as(const std::string& key, Value& v) {
    if (!bindings.empty() && !entries.empty()) {
        size_t n = std::min(entries.size(), bindings.size());
        for (size_t i = 0; i < n; ++i) {
            if (entry_matches<Named>(entries[i], key)) {
                if (bindings[i]) {
                    *bindings[i] = v;
                    entries[i].value = std::move(v);
                    return;
                }
                break;
            }
        }
    }
    auto& E = entries.items_;
    if (slots.empty()) {
        for (auto& e : E) {
            if (entry_matches<Named>(e, key)) {
                if constexpr (Named) e.name = &key;
                e.value = std::move(v);
                return;
            }
        }
        E.push_back(MapEntry{key, std::move(v), name_of_new_key<Named>(key)});
        shape = fresh_map_shape();
        if (E.size() > 8) hash_every_entry(*this, E);
        return;
    }
    uint32_t h = key_hash<Named>(key);
    size_t mask = slots.size() - 1;
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
        uint32_t s = slots[i];
        if (s == 0) break;
        if (s != kErasedSlot && hashes[s - 1] == h && entry_matches<Named>(E[s - 1], key)) {
            if constexpr (Named) E[s - 1].name = &key;
            E[s - 1].value = std::move(v);
            return;
        }
    }
    grow_if_large(E);
    grow_if_large(hashes);
    E.push_back(MapEntry{key, std::move(v), Named ? &key : nullptr});
    shape = fresh_map_shape();
    hashes.push_back(h);
    if (entries.holes_) entries.dead_.push_back(0);
    // Erased slots stay taken until the table is rebuilt, so the load counts
    // every item, holes included.
    if (slots.size() < 2 * E.size()) {
        if (entries.holes_) close_holes();
        else rebuild_slots(E.size());
    } else {
        slots[i] = static_cast<uint32_t>(E.size());
    }
}

template Value* MapObj::find_as<true>(const std::string&);
template Value* MapObj::find_as<false>(const std::string&);
template void MapObj::set_as<true>(const std::string&, Value&);
template void MapObj::set_as<false>(const std::string&, Value&);

bool MapObj::erase(const std::string& key) {
    const bool named = is_interned(key);
    auto matches = [&](const MapEntry& e) {
        return named ? entry_matches<true>(e, key) : entry_matches<false>(e, key);
    };
    auto& E = entries.items_;
    if (!slots.empty() && bindings.empty()) {
        uint32_t h = named ? key_hash<true>(key) : key_hash<false>(key);
        size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            uint32_t s = slots[i];
            if (s == 0) return false;
            if (s == kErasedSlot || hashes[s - 1] != h || !matches(E[s - 1])) continue;
            // Leave a hole: nothing moves, and the next walk closes it.
            const size_t idx = s - 1;
            shape = fresh_map_shape();
            slots[i] = kErasedSlot;
            Value dropped = std::move(E[idx].value);
            std::string().swap(E[idx].key);
            E[idx].name = nullptr;
            if (entries.dead_.empty()) entries.dead_.assign(E.size(), 0);
            entries.dead_[idx] = 1;
            ++entries.holes_;
            // Mostly holes: closing them now costs no more than the erases
            // that made them.
            if (entries.holes_ * 2 > E.size()) close_holes();
            return true;
        }
    }
    close_holes();
    size_t idx = E.size();
    for (size_t i = 0; i < E.size(); ++i) {
        if (matches(E[i])) {
            idx = i;
            break;
        }
    }
    if (idx >= E.size()) return false;
    shape = fresh_map_shape();
    Value dropped = std::move(E[idx].value);
    E.erase(E.begin() + static_cast<std::ptrdiff_t>(idx));
    if (idx < bindings.size()) bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(idx));
    if (!slots.empty()) {
        hashes.erase(hashes.begin() + static_cast<std::ptrdiff_t>(idx));
        rebuild_slots(E.size());
    }
    return true;
}

void MapObj::clear() {
    std::vector<MapEntry> old;
    old.swap(entries.items_);
    shape = fresh_map_shape();
    entries.dead_.clear();
    entries.holes_ = 0;
    slots.clear();
    hashes.clear();
    bindings.clear();
    for (auto& e : old) release_element(e.value);
}

// ---- ids -----------------------------------------------------------------

uint64_t id128_high(const Id128Bytes& id) { return load_le64(id.data()); }
uint64_t id128_low(const Id128Bytes& id) { return load_le64(id.data() + 8); }

Id128Bytes id128_from_words(uint64_t high, uint64_t low) {
    Id128Bytes out{};
    store_le64(out.data(), high);
    store_le64(out.data() + 8, low);
    return out;
}

std::string id128_hex(const Id128Bytes& id) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (uint64_t word : {id128_high(id), id128_low(id)}) {
        for (int shift = 60; shift >= 0; shift -= 4) out.push_back(digits[(word >> shift) & 15]);
    }
    return out;
}

std::string id128_short(const Id128Bytes& id) { return id128_hex(id).substr(0, 12); }

bool parse_id128(const std::string& text, Id128Bytes& out) {
    std::string hex;
    hex.reserve(32);
    for (char c : text) {
        if (c == '-') continue;
        hex.push_back(c);
        if (hex.size() > 32) return false;
    }
    if (hex.size() != 32) return false;
    uint64_t words[2] = {0, 0};
    for (size_t i = 0; i < 32; ++i) {
        char c = hex[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        words[i / 16] = (words[i / 16] << 4) | static_cast<uint64_t>(d);
    }
    out = id128_from_words(words[0], words[1]);
    return true;
}

}  // namespace ovex::userland::velth
