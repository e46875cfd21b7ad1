// Capabilities, state channels, frames, entities and memory objects.
#include "core/lang/objects.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "core/vm/vm.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

// One process-wide counter per kind of minted id; the first number is 1.
std::atomic<uint64_t> g_cap_ids{0}, g_channel_ids{0}, g_frame_ids{0},
    g_published_ids{0}, g_memory_ids{0}, g_entity_ids{0};

// Builds an id from a fixed high word and the next number of the counter. fetch_add returns the
// value before the increment, hence the + 1, and it is atomic, so two threads minting at once
// still get different low words.
Id128Bytes mint(uint64_t high, std::atomic<uint64_t>& counter) {
    return id128_from_words(high, counter.fetch_add(1) + 1);
}

// High words for the ids, one per kind. The counters all start at the same number, so the first
// capability and the first memory object share the low word 1 and differ by this half alone. Two
// kinds given the same constant here would produce equal ids.
constexpr uint64_t kCapHigh = 0xca9ab11177000001ull;
constexpr uint64_t kChannelHigh = 0xc4a44e1000000001ull;
constexpr uint64_t kFrameHigh = 0xf4a3e00000000001ull;
constexpr uint64_t kMemoryHigh = 0x3e30410000000001ull;
constexpr uint64_t kEntityHigh = 0xfeedfacecafe0001ull;

// Numbers given to these builtins: ints as they are, reals truncated,
// decimals made whole, anything else 0.
int64_t number_of(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return v.as_int();
        case ValueTag::Real: return v.to_int();
        case ValueTag::Decimal: return decimal_to_int(v);
        default: return 0;
    }
}

// The script side has signed 64-bit ints only, so an unsigned value at or above 2^63 comes out
// negative: a word with all bits set reads as -1.
Value int_of(uint64_t v) { return make_int(static_cast<int64_t>(v)); }

// An all-zero id stands for "no id given". mint() cannot produce one from the constants above,
// since their high words are nonzero.
bool is_zero(const Id128Bytes& id) {
    for (uint8_t b : id) {
        if (b) return false;
    }
    return true;
}

// Checks the tag before the cast, because static_cast itself verifies nothing, and gives null for
// another kind or an empty object. The methods below use the result unchecked: get_member binds
// them only to a receiver for which this same lookup has succeeded.
template <class T>
T* obj_of(const Value& v, ValueTag tag) {
    return v.tag == tag && v.object ? static_cast<T*>(v.object.get()) : nullptr;
}

// Shared by published frames and hand-made ones. The two callers differ in where the id and
// generation come from, and a hand-made frame has the timestamp 0.
Value new_frame(const Id128Bytes& id, uint64_t generation, const Id128Bytes& publisher,
                Value payload, uint64_t timestamp) {
    auto f = std::make_shared<FrameObj>();
    f->id = id;
    f->generation = generation;
    f->publisher = publisher;
    f->payload = std::move(payload);
    f->timestamp = timestamp;
    return make_object_value(ValueTag::Frame, f);
}

// ---- capabilities ----

Value bi_capability(Vm&, std::vector<Value>& args, std::string&) {
    // Takes either one map of named settings or positional resource, rights and expiry. Whatever
    // is not given keeps the default of CapObj, and no argument at all still yields a capability
    // with an id of its own.
    auto c = std::make_shared<CapObj>();
    if (!args.empty() && args[0].tag == ValueTag::Map) {
        const MapObj* m = args[0].map_obj();
        if (const Value* v = m->find("resource")) c->resource = v->to_text();
        // The map form goes through number_of, so a real 3.7 gives rights 3 and a string gives 0.
        // The positional form below is stricter: a value that is not an int is ignored and the
        // default stays.
        if (const Value* v = m->find("rights")) c->rights = static_cast<uint16_t>(number_of(*v));
        if (const Value* v = m->find("expires")) c->expiry = static_cast<uint64_t>(number_of(*v));
        // Both spellings are accepted. This one is read second, so it wins when a map holds
        // "expires" as well.
        if (const Value* v = m->find("expiry")) c->expiry = static_cast<uint64_t>(number_of(*v));
        if (const Value* v = m->find("holder")) c->holder = v->to_text();
    } else if (!args.empty()) {
        c->resource = args[0].to_text();
        if (args.size() > 1 && args[1].tag == ValueTag::Int)
            c->rights = static_cast<uint16_t>(args[1].as_int());
        if (args.size() > 2 && args[2].tag == ValueTag::Int)
            c->expiry = static_cast<uint64_t>(args[2].as_int());
    }
    c->id = mint(kCapHigh, g_cap_ids);
    return make_object_value(ValueTag::Capability, c);
}

Value m_attenuate(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    // Derives a new capability and leaves the receiver untouched. Resource, expiry and holder are
    // carried over, so the rights are the one thing a caller can change. Reading args[0] without a
    // size check relies on the minimum of one argument set in get_member.
    CapObj* c = obj_of<CapObj>(self.receiver, ValueTag::Capability);
    if (args[0].tag != ValueTag::Int) {
        err = "attenuate() expects integer rights";
        return Value{};
    }
    uint16_t want = static_cast<uint16_t>(args[0].as_int());
    // Any wanted bit that the receiver lacks survives the mask. With rights 0b0111, asking for
    // 0b0101 leaves 0 and passes, while 0b1001 leaves 0b1000 and is refused. Equal rights pass,
    // and so does 0.
    if ((want & ~c->rights) != 0) {
        err = "capability attenuation error: cannot escalate rights";
        return Value{};
    }
    auto n = std::make_shared<CapObj>();
    // Minted and attenuated capabilities share one counter: with a counter
    // of its own, the first attenuation took the first capability's id.
    n->id = mint(id128_high(c->id), g_cap_ids);
    n->resource = c->resource;
    n->rights = want;
    n->expiry = c->expiry;
    // Links the new capability to the one it was derived from. Attenuating twice gives a chain in
    // which each step names its direct parent, not the first capability.
    n->parent = c->id;
    n->holder = c->holder;
    return make_object_value(ValueTag::Capability, n);
}

Value m_can(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    CapObj* c = obj_of<CapObj>(self.receiver, ValueTag::Capability);
    if (args[0].tag != ValueTag::Int) {
        err = "can() expects integer rights bitmask";
        return Value{};
    }
    uint16_t want = static_cast<uint16_t>(args[0].as_int());
    // Every wanted bit must be held, not just one of them: rights 0b0011 answer true for 0b0010
    // and false for 0b0110. Asking for 0 is true for any capability.
    return make_bool((want & c->rights) == want);
}

Value m_has_expired(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    CapObj* c = obj_of<CapObj>(self.receiver, ValueTag::Capability);
    // The caller supplies the current time in the same unit as the expiry; no clock is read here.
    // Without an argument the time counts as 0, and the answer is then false whatever the expiry.
    uint64_t now = args.empty() ? 0 : static_cast<uint64_t>(number_of(args[0]));
    // An expiry of 0 means the capability does not expire. The limit itself counts as expired:
    // with expiry 100, a time of 99 gives false and 100 gives true.
    return make_bool(c->expiry != 0 && now >= c->expiry);
}

// ---- channels and frames ----

Value bi_channel(Vm&, std::vector<Value>& args, std::string&) {
    auto ch = std::make_shared<ChannelObj>();
    if (!args.empty() && args[0].tag == ValueTag::Map) {
        const MapObj* m = args[0].map_obj();
        // In the map form a name that is not a string becomes empty, whereas the positional form
        // turns any value into text.
        if (const Value* v = m->find("name"))
            ch->name = v->tag == ValueTag::String ? v->as_string() : std::string();
        if (const Value* v = m->find("capacity"))
            ch->capacity = static_cast<uint32_t>(number_of(*v));
        // The provider is not stored separately but becomes part of the channel's name: name "a"
        // with provider "b" gives "a:b". It has to come after the name is set, or that assignment
        // would wipe it out.
        if (const Value* v = m->find("provider")) {
            std::string provider = v->to_text();
            ch->name.push_back(':');
            ch->name.append(provider);
        }
    } else if (!args.empty()) {
        ch->name = args[0].to_text();
        if (args.size() > 1 && args[1].tag == ValueTag::Int)
            ch->capacity = static_cast<uint32_t>(args[1].as_int());
    }
    ch->id = mint(kChannelHigh, g_channel_ids);
    return make_object_value(ValueTag::Channel, ch);
}

Value m_publish(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    // Wraps the payload in a frame and queues it, pushing out the oldest frame when the channel is
    // full. head counts frames published and tail counts frames that have left, consumed or
    // dropped, so head - tail equals the queue length after each call. Publishing three frames to
    // a fresh channel of capacity 2 raises head by 3, tail by 1 and dropped by 1.
    ChannelObj* ch = obj_of<ChannelObj>(self.receiver, ValueTag::Channel);
    if (args.empty()) {
        err = "publish() expects a payload";
        return Value{};
    }
    Id128Bytes publisher{};
    // A second argument of another type is ignored without an error, and the frame then carries an
    // all-zero publisher.
    if (args.size() > 1 && args[1].tag == ValueTag::Id128) publisher = args[1].as_id128();
    // The high word comes from the channel, the low word from one counter that all channels share,
    // so the ids of one channel's frames rise but need not be consecutive.
    Id128Bytes id = mint(id128_high(ch->id), g_published_ids);
    // The steady clock does not jump when the system time is changed, but its starting point is
    // arbitrary. Timestamps, in microseconds after the division below, are therefore good for
    // comparing frames with each other and not as a date.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Raised before the frame is made, so the frame carries the new number and the channel's
    // generation equals that of its latest frame, even one that was dropped.
    ch->generation += 1;
    Value frame = new_frame(id, ch->generation, publisher, args[0], static_cast<uint64_t>(ns) / 1000);
    // A channel of capacity 0 keeps nothing: the frame is counted and
    // dropped at once, so the queue never outgrows its capacity.
    if (ch->capacity == 0) {
        ch->head += 1;
        ch->tail += 1;
        ch->dropped += 1;
        return make_bool(true);
    }
    // Removing one frame is enough, since each call adds at most one and the capacity is not
    // changed after creation. The capacity of 0 must be dealt with before this point, because
    // erasing from an empty vector is undefined.
    if (ch->queue.size() >= ch->capacity) {
        ch->queue.erase(ch->queue.begin());
        ch->dropped += 1;
        ch->tail += 1;
    }
    ch->queue.push_back(std::static_pointer_cast<FrameObj>(frame.object));
    ch->head += 1;
    return make_bool(true);
}

Value m_consume(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    ChannelObj* ch = obj_of<ChannelObj>(self.receiver, ValueTag::Channel);
    // An empty channel is not an error: the caller gets an empty value and the counters stay as
    // they are.
    if (ch->queue.empty()) return Value{};
    std::shared_ptr<FrameObj> f = std::move(ch->queue.front());
    ch->queue.erase(ch->queue.begin());
    // A consumed frame moves tail but not dropped, which is how the two ways of leaving the queue
    // can be told apart.
    ch->tail += 1;
    return make_object_value(ValueTag::Frame, std::move(f));
}

Value m_stats(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    ChannelObj* ch = obj_of<ChannelObj>(self.receiver, ValueTag::Channel);
    // A fresh map on each call: it is a snapshot, and later publishing or consuming does not show
    // in it.
    auto m = new_map();
    m->set("name", make_string(ch->name));
    m->set("id", make_id128(ch->id));
    m->set("capacity", int_of(ch->capacity));
    m->set("generation", int_of(ch->generation));
    m->set("head", int_of(ch->head));
    m->set("tail", int_of(ch->tail));
    m->set("dropped", int_of(ch->dropped));
    return make_map_value(std::move(m));
}

Value bi_state_frame(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "StateFrame expects payload";
        return Value{};
    }
    // Outside a channel nobody counts generations, so the caller may state one; a missing or
    // non-int argument gives 1.
    uint64_t generation = args.size() > 1 && args[1].tag == ValueTag::Int
                              ? static_cast<uint64_t>(args[1].as_int())
                              : 1;
    Id128Bytes publisher{};
    if (args.size() > 2 && args[2].tag == ValueTag::Id128) publisher = args[2].as_id128();
    return new_frame(mint(kFrameHigh, g_frame_ids), generation, publisher, args[0], 0);
}

// ---- memory objects ----

Value bi_memory_allocate(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Int) {
        err = "memory_allocate expects (size, [provider])";
        return Value{};
    }
    // Must come before the cast to size_t, which would turn -1 into an enormous size.
    if (args[0].as_int() < 0) {
        err = "memory_allocate(): a size cannot be negative";
        return Value{};
    }
    auto m = std::make_shared<MemObj>();
    m->data.assign(static_cast<size_t>(args[0].as_int()), 0);
    // size repeats the length of data, and the bounds checks in m_read and m_write go by it. Code
    // that resizes data has to update it as well.
    m->size = m->data.size();
    if (args.size() > 1 && args[1].tag == ValueTag::String) m->provider = args[1].as_string();
    m->id = mint(kMemoryHigh, g_memory_ids);
    return make_object_value(ValueTag::Memory, m);
}

Value m_read(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    MemObj* m = obj_of<MemObj>(self.receiver, ValueTag::Memory);
    if (args[0].tag != ValueTag::Int || args[1].tag != ValueTag::Int) {
        err = "read() expects (offset, length)";
        return Value{};
    }
    // A negative length would become huge once unsigned and then be cut to the remaining bytes, so
    // it would silently read to the end instead of failing.
    if (args[1].as_int() < 0) {
        err = "read(): a length cannot be negative";
        return Value{};
    }
    // A negative offset needs no check of its own: as an unsigned number it lies far past the end,
    // and the next line answers with an empty string.
    uint64_t off = static_cast<uint64_t>(args[0].as_int());
    if (off >= m->size) return make_string(std::string());
    // The subtraction cannot wrap because off is below size here. A read across the end is
    // shortened: with size 10, offset 8 and length 5 give 2 bytes.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(args[1].as_int()), m->size - off);
    return make_string(std::string(reinterpret_cast<const char*>(m->data.data() + off), n));
}

Value m_write(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    MemObj* m = obj_of<MemObj>(self.receiver, ValueTag::Memory);
    if (args[0].tag != ValueTag::Int || args[1].tag != ValueTag::String) {
        err = "write() expects (offset, string)";
        return Value{};
    }
    // Unlike a read, a write past the end enlarges the object, so a negative offset has to be
    // refused before it turns into a huge unsigned one.
    if (args[0].as_int() < 0) {
        err = "write(): an offset cannot be negative";
        return Value{};
    }
    const std::string& text = args[1].as_string();
    uint64_t off = static_cast<uint64_t>(args[0].as_int());
    uint64_t end = off + text.size();
    // Growth fills any gap with zeros. Writing "ab" at offset 6 of a 4-byte object makes end 8, so
    // bytes 4 and 5 become 0. An empty string still grows the object up to its offset.
    if (end > m->size) {
        m->data.resize(static_cast<size_t>(end), 0);
        m->size = end;
    }
    // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (!text.empty()) std::memcpy(m->data.data() + off, text.data(), text.size());
    m->generation += 1;
    return make_bool(true);
}

Value m_migrate(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    MemObj* m = obj_of<MemObj>(self.receiver, ValueTag::Memory);
    if (args[0].tag != ValueTag::String) {
        err = "migrate() expects target provider string";
        return Value{};
    }
    // Changes the provider's name and the generation; the bytes, the size and the id stay the
    // same, so existing references to the object remain valid.
    m->provider = args[0].as_string();
    m->generation += 1;
    return make_bool(true);
}

// ---- entities ----

Value bi_entity_assemble(Vm& vm, std::vector<Value>& args, std::string& err) {
    // All three arguments are read without looking at the count, which relies on the exact count
    // of 3 given at registration.
    if (args[0].tag != ValueTag::String || args[1].tag != ValueTag::Map ||
        args[2].tag != ValueTag::Map) {
        err = "__entity_assemble expects (name, fields, handlers)";
        return Value{};
    }
    const MapObj* fields = args[1].map_obj();
    const MapObj* handlers = args[2].map_obj();
    auto e = std::make_shared<EntityObj>();
    e->name = args[0].as_string();
    // The identity may be an id or its text form. Text that does not parse is no error: the id
    // stays zero and a new one is minted below.
    if (const Value* ident = fields->find("identity")) {
        if (ident->tag == ValueTag::Id128) {
            e->id = ident->as_id128();
        } else if (ident->tag == ValueTag::String) {
            Id128Bytes parsed{};
            if (parse_id128(ident->as_string(), parsed)) e->id = parsed;
        }
    }
    if (is_zero(e->id)) e->id = mint(kEntityHigh, g_entity_ids);
    // The entries go into the entity's own tables, so keys added later to the maps passed in do
    // not appear on the entity. "identity" is stored here too, but get_member answers that name
    // from the id.
    for (const auto& entry : fields->entries) e->fields[entry.key] = entry.value;
    for (const auto& entry : handlers->entries) e->handlers[entry.key] = entry.value;
    Value out = make_object_value(ValueTag::Entity, e);
    // Fields and handlers hold arbitrary values, so an entity can come to refer to itself, for
    // example through a list in one of its fields. Reference counts alone never free such a cycle,
    // so the vm is told about the object.
    vm.track_object(out.object);
    return out;
}

Value call_handler(Vm& vm, const Value& entity, const std::string& event, const Value& payload,
                   std::string& err) {
    EntityObj* e = obj_of<EntityObj>(entity, ValueTag::Entity);
    auto it = e->handlers.find(event);
    // An event without a handler is silently ignored: the result is an empty value and err is not
    // set.
    if (it == e->handlers.end()) return Value{};
    Value handler = it->second;  // the handler may replace itself
    // The handler gets the entity as its first argument and the payload as its second; its result
    // and any error go straight back to whoever raised the event.
    return vm.call(handler, {entity, payload}, err);
}

Value m_dispatch(Vm& vm, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "dispatch() expects event name string";
        return Value{};
    }
    Value payload = args.size() > 1 ? args[1] : Value{};
    // A copy, so that the entity stays alive through the call even if the handler's script lets go
    // of the bound method that self refers to.
    Value entity = self.receiver;
    return call_handler(vm, entity, args[0].as_string(), payload, err);
}

Value m_handler(Vm& vm, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    Value payload = args.empty() ? Value{} : args[0];
    Value entity = self.receiver;
    // The event is the name under which get_member bound this method, so calling e.tick(5) does
    // the same as e.dispatch("tick", 5).
    std::string event = self.name;
    return call_handler(vm, entity, event, payload, err);
}

// mn and mx are the smallest and largest number of arguments. The methods index args up to mn
// without checking, so lowering a minimum in get_member needs a size check in the method.
Value method(const Value& v, const char* name, uint32_t mn, int32_t mx, BoundMethodFn fn) {
    return make_bound_method(v, name, mn, mx, fn);
}

}  // namespace

bool get_member(const Value& v, const std::string& name, Value& out) {
    switch (v.tag) {
        case ValueTag::Map: {
            const MapObj* m = v.map_obj();
            // A missing key is not an error for a map. The script receives an empty value and
            // cannot tell it from a key that holds one.
            const Value* found = m ? m->find(name) : nullptr;
            out = found ? *found : Value{};
            return true;
        }
        case ValueTag::Id128: {
            if (!v.object) return false;
            Id128Bytes id = v.as_id128();
            // The two halves are shown as signed ints, so either can be negative; "hex" and "str"
            // give the same full text.
            if (name == "hi") out = int_of(id128_high(id));
            else if (name == "lo") out = int_of(id128_low(id));
            else if (name == "str" || name == "hex") out = make_string(id128_hex(id));
            else if (name == "short") out = make_string(id128_short(id));
            else return false;
            return true;
        }
        case ValueTag::Capability: {
            CapObj* c = obj_of<CapObj>(v, ValueTag::Capability);
            if (!c) return false;
            if (name == "id") out = make_id128(c->id);
            else if (name == "parent") out = make_id128(c->parent);
            else if (name == "resource") out = make_string(c->resource);
            else if (name == "holder") out = make_string(c->holder);
            else if (name == "rights") out = int_of(c->rights);
            else if (name == "expiry" || name == "expires") out = int_of(c->expiry);
            else if (name == "attenuate") out = method(v, "attenuate", 1, 1, m_attenuate);
            else if (name == "can") out = method(v, "can", 1, 1, m_can);
            else if (name == "has_expired") out = method(v, "has_expired", 0, 1, m_has_expired);
            else return false;
            return true;
        }
        case ValueTag::Channel: {
            ChannelObj* ch = obj_of<ChannelObj>(v, ValueTag::Channel);
            if (!ch) return false;
            if (name == "id") out = make_id128(ch->id);
            else if (name == "name") out = make_string(ch->name);
            else if (name == "capacity") out = int_of(ch->capacity);
            else if (name == "generation") out = int_of(ch->generation);
            else if (name == "head") out = int_of(ch->head);
            else if (name == "tail") out = int_of(ch->tail);
            else if (name == "dropped") out = int_of(ch->dropped);
            else if (name == "publish") out = method(v, "publish", 1, 2, m_publish);
            else if (name == "consume") out = method(v, "consume", 0, 0, m_consume);
            else if (name == "stats") out = method(v, "stats", 0, 0, m_stats);
            else return false;
            return true;
        }
        case ValueTag::Frame: {
            FrameObj* f = obj_of<FrameObj>(v, ValueTag::Frame);
            if (!f) return false;
            if (name == "id") out = make_id128(f->id);
            else if (name == "publisher") out = make_id128(f->publisher);
            else if (name == "generation") out = int_of(f->generation);
            else if (name == "timestamp") out = int_of(f->timestamp);
            else if (name == "payload") out = f->payload;
            else return false;
            return true;
        }
        case ValueTag::Memory: {
            MemObj* m = obj_of<MemObj>(v, ValueTag::Memory);
            if (!m) return false;
            if (name == "id") out = make_id128(m->id);
            else if (name == "size") out = int_of(m->size);
            else if (name == "generation") out = int_of(m->generation);
            else if (name == "provider") out = make_string(m->provider);
            else if (name == "write") out = method(v, "write", 2, 2, m_write);
            else if (name == "read") out = method(v, "read", 2, 2, m_read);
            else if (name == "migrate") out = method(v, "migrate", 1, 1, m_migrate);
            else return false;
            return true;
        }
        case ValueTag::Entity: {
            EntityObj* e = obj_of<EntityObj>(v, ValueTag::Entity);
            if (!e) return false;
            // Order decides when names clash: the built-in names come first, then handlers, then
            // fields. A field called "name" is therefore hidden by the entity's own name, and a
            // field sharing its name with a handler yields the handler.
            if (name == "id" || name == "identity") out = make_id128(e->id);
            else if (name == "name") out = make_string(e->name);
            else if (name == "dispatch") out = method(v, "dispatch", 1, 2, m_dispatch);
            else if (e->handlers.count(name)) out = method(v, name.c_str(), 0, 1, m_handler);
            else {
                // As with maps, an unknown name gives an empty value and still counts as answered,
                // so a misspelt field raises no error here.
                auto it = e->fields.find(name);
                out = it == e->fields.end() ? Value{} : it->second;
            }
            return true;
        }
        default: return false;
    }
}

// Several names lead to the same function, and aliases must keep the same argument bounds, since
// bi_memory_allocate reads args[0] and bi_entity_assemble reads args[2] on the strength of the
// minimum given here.
void register_object_builtins(Vm& vm) {
    vm.register_native("Capability", 0, 4, bi_capability);
    vm.register_native("capability", 0, 4, bi_capability);
    vm.register_native("cap_mint", 0, 4, bi_capability);
    vm.register_native("StateChannel", 0, 2, bi_channel);
    vm.register_native("channel_create", 0, 2, bi_channel);
    vm.register_native("StateFrame", 1, 3, bi_state_frame);
    vm.register_native("state_frame", 1, 3, bi_state_frame);
    vm.register_native("memory_allocate", 1, 2, bi_memory_allocate);
    vm.register_native("MemoryObject", 1, 2, bi_memory_allocate);
    vm.register_native("__entity_assemble", 3, 3, bi_entity_assemble);
}

}  // namespace ovex::userland::velth
