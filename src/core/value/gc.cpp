// Allocation accounting and the generational cycle collector.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "core/value/give_back.h"
#include "core/vm/vm.h"
#include "hal/memory_hint.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

namespace {

thread_local uint64_t t_alloc_calls = 0;
thread_local uint64_t t_alloc_bytes = 0;

// Calls `visit` with the object of every child the collector follows. For a
// closure each distinct closed upvalue is visited once.
template <class Visit>
void for_each_child(Obj* o, std::vector<Upvalue*>& seen, Visit&& visit) {
    switch (static_cast<ValueTag>(o->kind)) {
        case ValueTag::List:
            for (const auto& v : static_cast<ListObj*>(o)->items)
                if (v.object) visit(v.object.get());
            break;
        case ValueTag::Map:
            for (const auto& e : static_cast<MapObj*>(o)->entries)
                if (e.value.object) visit(e.value.object.get());
            break;
        case ValueTag::Entity: {
            auto* e = static_cast<EntityObj*>(o);
            for (const auto& [k, v] : e->fields)
                if (v.object) visit(v.object.get());
            for (const auto& [k, v] : e->handlers)
                if (v.object) visit(v.object.get());
            break;
        }
        case ValueTag::Fn: {
            if (!o->is_closure) break;
            seen.clear();
            for (const auto& up : static_cast<ClosureObj*>(o)->upvalues) {
                if (!up || !up->is_closed || !up->closed_value.object) continue;
                bool dup = false;
                for (Upvalue* s : seen) dup = dup || s == up.get();
                if (dup) continue;
                seen.push_back(up.get());
                visit(up->closed_value.object.get());
            }
            break;
        }
        default: break;
    }
}

// Empties a garbage object, so the cycle through it lets go.
void break_apart(Obj* o) noexcept {
    switch (static_cast<ValueTag>(o->kind)) {
        case ValueTag::Map: static_cast<MapObj*>(o)->clear(); break;
        case ValueTag::List: {
            std::vector<Value> items;
            items.swap(static_cast<ListObj*>(o)->items);
            break;
        }
        case ValueTag::Fn: {
            std::vector<std::shared_ptr<Upvalue>> ups;
            ups.swap(static_cast<ClosureObj*>(o)->upvalues);
            break;
        }
        case ValueTag::Entity: {
            auto* e = static_cast<EntityObj*>(o);
            std::unordered_map<std::string, Value> f, h;
            f.swap(e->fields);
            h.swap(e->handlers);
            break;
        }
        default: break;
    }
}

// Registrations taken out for a pass go back where they came from.
void put_back(std::vector<std::weak_ptr<Obj>>& list, std::vector<std::weak_ptr<Obj>>& taken) noexcept {
    if (taken.empty()) return;
    if (list.empty()) {
        list.swap(taken);
        return;
    }
    try {
        list.insert(list.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    } catch (...) {
        // No room to join them: the objects live on, only never collected.
    }
    taken.clear();
}

// A pass with no memory of its own works through the registrations in
// windows of this many candidates, in room set aside at start-up; a cycle
// that lies within one window goes, one spread wider stays. One Vm at a
// time uses the room.
constexpr size_t kSpareWindow = 8192;
struct SpareRoom {
    std::mutex lock;
    std::shared_ptr<Obj> cand[kSpareWindow];
    int32_t refs[kSpareWindow];
    uint32_t work[kSpareWindow];
    uint8_t reached[kSpareWindow];
};

SpareRoom& spare_room() {
    // Never destroyed: a Vm may end after the static destructors ran.
    alignas(SpareRoom) static unsigned char bytes[sizeof(SpareRoom)];
    static SpareRoom* room = ::new (bytes) SpareRoom();
    return *room;
}

// Calls `visit(child, internal)` for every child object; `internal` says the
// reference is the parent's own (a closure's upvalue shared with another
// closure is not, since that holder may be outside the window).
template <class Visit>
void each_child_plain(Obj* o, Visit&& visit) {
    switch (static_cast<ValueTag>(o->kind)) {
        case ValueTag::List:
            for (const auto& v : static_cast<ListObj*>(o)->items)
                if (v.object) visit(v.object.get(), true);
            break;
        case ValueTag::Map:
            for (const auto& e : static_cast<MapObj*>(o)->entries)
                if (e.value.object) visit(e.value.object.get(), true);
            break;
        case ValueTag::Entity: {
            auto* e = static_cast<EntityObj*>(o);
            for (const auto& [k, v] : e->fields)
                if (v.object) visit(v.object.get(), true);
            for (const auto& [k, v] : e->handlers)
                if (v.object) visit(v.object.get(), true);
            break;
        }
        case ValueTag::Fn:
            if (!o->is_closure) break;
            for (const auto& up : static_cast<ClosureObj*>(o)->upvalues)
                if (up && up->is_closed && up->closed_value.object)
                    visit(up->closed_value.object.get(), up.use_count() == 1);
            break;
        default: break;
    }
}

// Trial deletion over the room's first `n` candidates; returns how many
// were garbage. References from outside the window count as outside ones,
// so nothing reachable is ever taken.
uint64_t collect_window(SpareRoom& R, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i)
        __atomic_store_n(&R.cand[i]->gc_slot, static_cast<uint32_t>(i), __ATOMIC_RELAXED);
    auto lookup = [&](const Obj* o) -> int64_t {
        const uint32_t k = __atomic_load_n(&o->gc_slot, __ATOMIC_RELAXED);
        return k < n && R.cand[k].get() == o ? static_cast<int64_t>(k) : -1;
    };
    for (size_t i = 0; i < n; ++i) {
        R.refs[i] = static_cast<int32_t>(R.cand[i].use_count() - 1);
        R.reached[i] = 0;
    }
    for (size_t i = 0; i < n; ++i)
        each_child_plain(R.cand[i].get(), [&](Obj* child, bool internal) {
            const int64_t k = lookup(child);
            if (k >= 0 && internal) --R.refs[static_cast<size_t>(k)];
        });
    size_t w = 0;
    for (size_t i = 0; i < n; ++i)
        if (R.refs[i] > 0) {
            R.reached[i] = 1;
            R.work[w++] = static_cast<uint32_t>(i);
        }
    while (w > 0) {
        const uint32_t i = R.work[--w];
        each_child_plain(R.cand[i].get(), [&](Obj* child, bool) {
            const int64_t k = lookup(child);
            if (k >= 0 && !R.reached[static_cast<size_t>(k)]) {
                R.reached[static_cast<size_t>(k)] = 1;
                R.work[w++] = static_cast<uint32_t>(k);
            }
        });
    }
    uint64_t garbage = 0;
    for (size_t i = 0; i < n; ++i)
        if (!R.reached[i]) {
            ++garbage;
            break_apart(R.cand[i].get());
        }
    for (size_t i = 0; i < n; ++i) R.cand[i].reset();
    return garbage;
}

// Small blocks. Scripts make and drop small objects (a two-element list is a
// control block and an item buffer) at a rate where the C heap's general
// paths showed as a quarter of the time. Requests up to 256 bytes are served
// from per-thread free lists, one per 16-byte size class, carved from 64 KiB
// 64 KiB slabs. A 16-byte header before
// every block (small or not) names its class, 0 for a block from the C heap.
// A block freed on another thread joins that thread's list; a list that grows
// past its cap moves whole to a shared stack of batches, where any thread
// that runs dry picks it up. A slab whose every block lies free on the shared
// stack can be handed back to the C heap (`give_back_free_memory`): a server
// that ran many programs and dropped them keeps only what it still uses.
// A program copy that comes and goes (a web visitor's) takes its blocks from
// a group of slabs of its own instead (`SlabGroupScope`), so its end frees
// them whole rather than leaving each shared slab held by a few blocks of
// whoever else ran beside it. Under the address sanitizer everything goes
// to the C heap, so use-after-free stays visible.
namespace small_blocks {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kHeader = 16;
constexpr size_t kStep = 16;
constexpr size_t kClasses = 16;  // user sizes 16 .. 256
constexpr size_t kSlabBytes = 64 * 1024;
constexpr uint32_t kCap = 1024;  // blocks a thread keeps per class

struct Header {
    uint32_t cls;    // 0: C heap or a group's block
    uint32_t count;  // first block of a shared batch: blocks in the batch; a group's block: its class
    void* slab;      // a group's block: its GroupSlab; null for the C heap's
};
static_assert(sizeof(Header) == kHeader);

struct Block {
    Block* next;        // next block of the same list or batch
    Block* next_batch;  // shared stack: the batch below this one
};

inline Header* header_of(void* user) { return reinterpret_cast<Header*>(static_cast<char*>(user) - kHeader); }

struct Group;

// Per-thread state: plain data, so reaching it costs no guard.
struct Local {
    Block* head[kClasses + 1];
    uint32_t count[kClasses + 1];
    char* bump;
    char* bump_end;
    uint8_t state;  // 0 fresh, 1 registered for thread exit, 2 gone, 3 a group is current
    uint32_t slab;  // the bump slab's place in the slab table, plus one
    // While a group is current its blocks are handed out: the lists above
    // are kept here, empty there with counts at the cap, so both fast paths
    // fall through to the slow ones and stay as they are for everyone else.
    Group* group;
    Block* kept_head[kClasses + 1];
    uint32_t kept_count[kClasses + 1];
};
thread_local Local t_local;

struct Shared {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    // Written under the lock; read without it only to see that a stack is
    // empty, so a thread that carves blocks from its slab (every block of a
    // start-up) takes no lock.
    std::atomic<Block*> batches[kClasses + 1] = {};
    void lock() {
        while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { busy.clear(std::memory_order_release); }
};
Shared g_shared;

// Every slab carved so far, under g_shared's lock. A slab is retired once
// its thread moved on to another (or ended): only then is its carved length
// final. The table lives in the C heap, as operator new comes back here.
struct Slab {
    char* base;  // null: a free place in the table
    uint32_t carved;
    uint32_t retired;
    // Bytes of free blocks whose pages went back to the system while the
    // slab still held live blocks; they are not handed out again.
    uint32_t discarded;
};
struct SlabTable {
    Slab* items = nullptr;
    size_t count = 0;
    size_t room = 0;
    size_t free_hint = 0;  // no free place below it
};
SlabTable g_slabs;

// Under the lock. Returns the slab's place plus one; 0 when the table could
// not grow (the slab then simply is never given back).
uint32_t note_slab(char* base) {
    SlabTable& T = g_slabs;
    for (size_t i = T.free_hint; i < T.count; ++i) {
        if (!T.items[i].base) {
            T.items[i] = {base, 0, 0, 0};
            T.free_hint = i + 1;
            return static_cast<uint32_t>(i + 1);
        }
    }
    T.free_hint = T.count;
    if (T.count == T.room) {
        const size_t room = T.room ? T.room * 2 : 256;
        auto* grown = static_cast<Slab*>(std::realloc(T.items, room * sizeof(Slab)));
        if (!grown) return 0;
        T.items = grown;
        T.room = room;
    }
    T.items[T.count] = {base, 0, 0, 0};
    return static_cast<uint32_t>(++T.count);
}

// This thread is done carving its bump slab.
void retire_slab(Local& L) {
    if (!L.slab) return;
    Slab& s = g_slabs.items[L.slab - 1];
    s.carved = static_cast<uint32_t>(L.bump - s.base);
    s.retired = 1;
    L.slab = 0;
}

void* heap_alloc(size_t n) {
    for (;;) {
        if (void* p = std::malloc(n)) return p;
        std::new_handler h = std::get_new_handler();
        if (!h) throw std::bad_alloc();
        h();
    }
}

void push_batch(size_t cls, Block* head, uint32_t count) {
    header_of(head)->count = count;
    g_shared.lock();
    head->next_batch = g_shared.batches[cls].load(std::memory_order_relaxed);
    g_shared.batches[cls].store(head, std::memory_order_relaxed);
    g_shared.unlock();
}

Block* pop_batch(size_t cls, uint32_t& count) {
    if (!g_shared.batches[cls].load(std::memory_order_relaxed)) return nullptr;
    g_shared.lock();
    Block* b = g_shared.batches[cls].load(std::memory_order_relaxed);
    if (b) g_shared.batches[cls].store(b->next_batch, std::memory_order_relaxed);
    g_shared.unlock();
    if (b) count = header_of(b)->count;
    return b;
}

// Hands this thread's lists to the shared stack when the thread ends.
void flush_thread_lists(void*) {
    Local& L = t_local;
    for (size_t c = 1; c <= kClasses; ++c) {
        if (L.head[c]) push_batch(c, L.head[c], L.count[c]);
        L.head[c] = nullptr;
        L.count[c] = kCap;
    }
    g_shared.lock();
    retire_slab(L);
    g_shared.unlock();
    L.state = 2;
}

// A group's slabs: blocks come from its own free lists, else from its bump
// slab. Every block's header names its slab; a slab counts its live blocks,
// so once the group is closed each slab goes as its last block does, and
// the group with its last slab. One lock per group: a group serves one
// program copy, which runs on one thread at a time.
struct GroupSlab {
    Group* group;
    GroupSlab* prev;
    GroupSlab* next;
    uint32_t live;    // blocks handed out and not yet back
    uint32_t carved;  // bytes from the slab's start, once it is not the bump slab
};
constexpr size_t kGroupSlabHead = 32;
static_assert(sizeof(GroupSlab) <= kGroupSlabHead);

// A group also serves the blocks above the small classes, up to 16 KiB, in
// classes a quarter of a doubling apart, so a copy's vectors and strings
// leave no holes in the C heap either; larger ones get pages of their own.
constexpr uint32_t kMediumBytes[] = {320,  384,  448,  512,  640,  768,   896,   1024,  1280,  1536,  1792,  2048,
                                     2560, 3072, 3584, 4096, 5120, 6144, 7168, 8192, 10240, 12288, 14336, 16384};
constexpr size_t kGroupClasses = kClasses + sizeof(kMediumBytes) / sizeof(kMediumBytes[0]);
constexpr size_t kGroupMost = 16384;
// The slab field of a block on pages of its own; its count field holds the
// pages.
inline void* const kOwnPages = reinterpret_cast<void*>(std::uintptr_t{1});

inline size_t class_bytes(size_t cls) { return cls <= kClasses ? cls * kStep : kMediumBytes[cls - kClasses - 1]; }

inline size_t medium_class(size_t bytes) {
    size_t c = 0;
    while (kMediumBytes[c] < bytes) ++c;
    return kClasses + 1 + c;
}

struct Group {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    Block* head[kGroupClasses + 1] = {};
    char* bump = nullptr;
    char* bump_end = nullptr;
    GroupSlab* current = nullptr;
    GroupSlab* slabs = nullptr;  // every slab still held
    bool closed = false;
    void lock() {
        while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { busy.clear(std::memory_order_release); }
};

std::atomic<size_t> g_group_slabs{0};  // slabs held by groups, open or closed

void unlink_slab(Group& g, GroupSlab* s) {
    if (s->prev) s->prev->next = s->next;
    else g.slabs = s->next;
    if (s->next) s->next->prev = s->prev;
}

void free_group_slab(GroupSlab* s) {
    ovex::hal::release_pages(s, kSlabBytes);
    g_group_slabs.fetch_sub(1, std::memory_order_relaxed);
}

// Null when the system has no slab to give.
void* group_alloc(Group& g, size_t cls) {
    g.lock();
    Header* h;
    if (Block* b = g.head[cls]) {
        g.head[cls] = b->next;
        h = header_of(b);
    } else {
        const size_t size = kHeader + class_bytes(cls);
        if (static_cast<size_t>(g.bump_end - g.bump) < size) {
            // Pages of its own, not the C heap's: a slab that goes leaves
            // no hole there between blocks that stay.
            auto* fresh = static_cast<GroupSlab*>(ovex::hal::map_pages(kSlabBytes));
            if (!fresh) {
                g.unlock();
                return nullptr;
            }
            g_group_slabs.fetch_add(1, std::memory_order_relaxed);
            if (g.current) g.current->carved = static_cast<uint32_t>(g.bump - reinterpret_cast<char*>(g.current));
            *fresh = {&g, nullptr, g.slabs, 0, 0};
            if (g.slabs) g.slabs->prev = fresh;
            g.slabs = fresh;
            g.current = fresh;
            g.bump = reinterpret_cast<char*>(fresh) + kGroupSlabHead;
            g.bump_end = reinterpret_cast<char*>(fresh) + kSlabBytes;
        }
        h = reinterpret_cast<Header*>(g.bump);
        g.bump += size;
        h->cls = 0;
        h->count = static_cast<uint32_t>(cls);
        h->slab = g.current;
    }
    ++static_cast<GroupSlab*>(h->slab)->live;
    g.unlock();
    return reinterpret_cast<char*>(h) + kHeader;
}

void group_release(Header* h) noexcept {
    auto* s = static_cast<GroupSlab*>(h->slab);
    Group& g = *s->group;
    g.lock();
    --s->live;
    if (!g.closed) {
        auto* b = reinterpret_cast<Block*>(reinterpret_cast<char*>(h) + kHeader);
        const uint32_t cls = h->count;
        b->next = g.head[cls];
        g.head[cls] = b;
        g.unlock();
        return;
    }
    const bool slab_goes = s->live == 0;
    if (slab_goes) unlink_slab(g, s);
    const bool group_goes = !g.slabs;
    g.unlock();
    if (slab_goes) free_group_slab(s);
    if (group_goes) {
        g.~Group();
        std::free(&g);
    }
}

// A closed group's slab that still holds live blocks hands back the whole
// pages that only its free blocks (and its uncarved end) cover; nothing is
// carved from it again, and a block freed later touches only its header.
void discard_closed_slab(GroupSlab* s, Block** blocks, size_t count) {
    static const std::uintptr_t page = ovex::hal::page_bytes();
    const auto base = reinterpret_cast<std::uintptr_t>(s);
    auto discard = [&](std::uintptr_t from, std::uintptr_t to) {
        from = (from + page - 1) & ~(page - 1);
        to &= ~(page - 1);
        if (to > from) (void)ovex::hal::discard_pages(reinterpret_cast<void*>(from), to - from);
    };
    std::uintptr_t run_from = 0, run_to = 0;  // the free run being gathered
    auto add = [&](std::uintptr_t start, std::uintptr_t end) {
        if (start != run_to) {
            discard(run_from, run_to);
            run_from = start;
        }
        run_to = end;
    };
    for (size_t i = 0; i < count; ++i) {
        const auto start = reinterpret_cast<std::uintptr_t>(header_of(blocks[i]));
        add(start, start + kHeader + class_bytes(header_of(blocks[i])->count));
    }
    add(base + s->carved, base + kSlabBytes);
    discard(run_from, run_to);
}

void* group_large(size_t bytes);

void* large(size_t bytes) {
    if (bytes > SIZE_MAX - kHeader) throw std::bad_alloc();
    if (t_local.state == 3) [[unlikely]]
        if (void* p = group_large(bytes)) return p;
    auto* h = static_cast<Header*>(heap_alloc(bytes + kHeader));
    h->cls = 0;
    h->slab = nullptr;
    return reinterpret_cast<char*>(h) + kHeader;
}

// Null when the system had no pages: the C heap serves then.
void* group_large(size_t bytes) {
    if (bytes <= kGroupMost) return group_alloc(*t_local.group, medium_class(bytes));
    static const size_t page = ovex::hal::page_bytes();
    const size_t pages = (bytes + kHeader + page - 1) / page;
    if (pages > UINT32_MAX) return nullptr;
    auto* h = static_cast<Header*>(ovex::hal::map_pages(pages * page));
    if (!h) return nullptr;
    h->cls = 0;
    h->count = static_cast<uint32_t>(pages);
    h->slab = kOwnPages;
    return reinterpret_cast<char*>(h) + kHeader;
}

// The thread's lists are handed back as it ends. Through the library's
// own exit callbacks, not a thread_local's destructor: the C library may
// end the process when it has no memory to note one of those, where this
// tells, and the thread's blocks come from the C heap until it can.
bool register_exit(Local& L) {
    try {
        ovex::hal::at_thread_exit(flush_thread_lists, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    L.state = 1;
    return true;
}

// The local list of `cls` is empty: refill it from a shared batch, else
// carve a block from this thread's slab.
__attribute__((noinline)) void* refill(size_t cls, size_t bytes) {
    // Where the system cannot keep a thread's lists readable through its
    // exit, every block comes from the C heap (the lists stay empty).
    static const bool pooled_here = ovex::hal::thread_storage_outlives_destructors();
    if (!pooled_here) return large(bytes);
    Local& L = t_local;
    if (L.state != 1) [[unlikely]] {
        if (L.state == 2) return large(bytes);  // thread-exit destructors
        if (L.state == 3) {
            if (void* p = group_alloc(*L.group, cls)) return p;
            return large(bytes);
        }
        if (!register_exit(L)) return large(bytes);
    }
    uint32_t count = 0;
    if (Block* b = pop_batch(cls, count)) {
        L.head[cls] = b->next;
        L.count[cls] = count - 1;
        return b;
    }
    const size_t size = kHeader + cls * kStep;
    if (static_cast<size_t>(L.bump_end - L.bump) < size) {
        char* fresh = static_cast<char*>(heap_alloc(kSlabBytes));
        g_shared.lock();
        retire_slab(L);
        L.slab = note_slab(fresh);
        g_shared.unlock();
        L.bump = fresh;
        L.bump_end = fresh + kSlabBytes;
    }
    auto* h = reinterpret_cast<Header*>(L.bump);
    L.bump += size;
    h->cls = static_cast<uint32_t>(cls);
    return reinterpret_cast<char*>(h) + kHeader;
}

inline void* allocate(size_t bytes) {
    if (!kPooled) return heap_alloc(bytes ? bytes : 1);
    if (bytes > kClasses * kStep) return large(bytes);
    const size_t cls = bytes ? (bytes + kStep - 1) / kStep : 1;
    Local& L = t_local;
    if (Block* b = L.head[cls]) {
        // Freed blocks come back in whatever order they were let go: ask for
        // the next one now, so the allocation after this one (which reads its
        // link, and whose object is then written) does not wait on memory.
        __builtin_prefetch(b->next, 1);
        L.head[cls] = b->next;
        --L.count[cls];
        return b;
    }
    return refill(cls, bytes);
}

// A full list, or a thread whose lists are gone (their counts are left at
// the cap, so the fast path needs no second test).
__attribute__((noinline)) void release_slow(Block* b, uint32_t cls) noexcept {
    Local& L = t_local;
    if (L.state == 3) {  // kept for when the group stops being current
        if (L.kept_count[cls] >= kCap) {
            push_batch(cls, L.kept_head[cls], L.kept_count[cls]);
            L.kept_head[cls] = nullptr;
            L.kept_count[cls] = 0;
        }
        b->next = L.kept_head[cls];
        L.kept_head[cls] = b;
        ++L.kept_count[cls];
        return;
    }
    if (L.state == 2) {  // a batch of one
        b->next = nullptr;
        push_batch(cls, b, 1);
        return;
    }
    push_batch(cls, L.head[cls], L.count[cls]);
    b->next = nullptr;
    L.head[cls] = b;
    L.count[cls] = 1;
}

// Out of line, so the common path saves no registers for it.
__attribute__((noinline)) void release_outside(Header* h) noexcept {
    if (!h->slab) std::free(h);
    else if (h->slab == kOwnPages) ovex::hal::release_pages(h, size_t{h->count} * ovex::hal::page_bytes());
    else group_release(h);
}

inline void release(void* p) noexcept {
    if (!p) return;
    if (!kPooled) {
        std::free(p);
        return;
    }
    Header* h = header_of(p);
    const uint32_t cls = h->cls;
    if (cls == 0) return release_outside(h);  // the C heap's or a group's
    auto* b = static_cast<Block*>(p);
    Local& L = t_local;
    if (L.count[cls] >= kCap) [[unlikely]]
        return release_slow(b, cls);
    b->next = L.head[cls];
    L.head[cls] = b;
    ++L.count[cls];
}


// This thread's lists go to the shared stack, where others (and the
// give-back) find them.
void hand_back_lists() {
    if (!kPooled) return;
    Local& L = t_local;
    if (L.state != 1) return;
    for (size_t c = 1; c <= kClasses; ++c) {
        if (!L.head[c]) continue;
        push_batch(c, L.head[c], L.count[c]);
        L.head[c] = nullptr;
        L.count[c] = 0;
    }
}

// A growing array in the C heap, for the give-back's own lists.
template <class T>
struct RawList {
    T* items = nullptr;
    size_t count = 0;
    size_t room = 0;
    RawList() = default;
    RawList(const RawList&) = delete;
    RawList& operator=(const RawList&) = delete;
    ~RawList() { std::free(items); }
    bool push(const T& v) {
        if (count == room) {
            const size_t grown_room = room ? room * 2 : 1024;
            auto* grown = static_cast<T*>(std::realloc(items, grown_room * sizeof(T)));
            if (!grown) return false;
            items = grown;
            room = grown_room;
        }
        items[count++] = v;
        return true;
    }
};

// A retired slab as the give-back sees it.
struct SlabView {
    std::uintptr_t begin;
    size_t carved;     // less what was discarded
    size_t place;      // in the slab table
    size_t discarded;  // by this give-back
    bool goes;
    bool held;  // mostly free: its free blocks wait for the next give-back
};

// The free blocks of retired slabs that were mostly free at the last
// give-back, kept out of circulation until the next: handed out again, a
// few would sit in some thread's list at each give-back and keep the slab
// for good. Under g_shared's lock; never destroyed, as a thread may give
// back while the process ends.
RawList<Block*>& held_blocks() {
    static auto* held = new RawList<Block*>();
    return *held;
}

inline std::uintptr_t block_start(Block* b) { return reinterpret_cast<std::uintptr_t>(header_of(b)); }

int compare_blocks(const void* a, const void* b) {
    const auto x = block_start(*static_cast<Block* const*>(a));
    const auto y = block_start(*static_cast<Block* const*>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

int compare_slabs(const void* a, const void* b) {
    const auto x = static_cast<const SlabView*>(a)->begin;
    const auto y = static_cast<const SlabView*>(b)->begin;
    return x < y ? -1 : x > y ? 1 : 0;
}

bool take_chain(Block* b, RawList<Block*>& into) {
    bool whole = true;
    for (; b; b = b->next) whole = into.push(b) && whole;
    return whole;
}

inline size_t block_size(Block* b) { return kHeader + header_of(b)->cls * kStep; }

// Within the slab's free blocks [first, end), the whole pages that only
// free blocks cover go back to the system. The blocks touching them leave
// the free lists (their links are on those pages), marked in `dropped`.
size_t discard_free_pages(Block** blocks, size_t first, size_t end, bool* dropped) {
    static const std::uintptr_t page = ovex::hal::page_bytes();
    size_t given = 0;
    for (size_t j = first; j < end;) {
        // A run of blocks that follow each other without a live one between.
        size_t last = j;
        while (last + 1 < end && block_start(blocks[last]) + block_size(blocks[last]) == block_start(blocks[last + 1]))
            ++last;
        const std::uintptr_t from = (block_start(blocks[j]) + page - 1) & ~(page - 1);
        const std::uintptr_t to = (block_start(blocks[last]) + block_size(blocks[last])) & ~(page - 1);
        if (to > from) {
            // Sizes are read before the pages (and the headers on them) go.
            size_t run_given = 0;
            for (size_t k = j; k <= last; ++k) {
                const std::uintptr_t start = block_start(blocks[k]);
                const size_t size = block_size(blocks[k]);
                dropped[k] = start + size > from && start < to;
                if (dropped[k]) run_given += size;
            }
            if (ovex::hal::discard_pages(reinterpret_cast<void*>(from), to - from))
                given += run_given;
            else
                for (size_t k = j; k <= last; ++k) dropped[k] = false;
        }
        j = last + 1;
    }
    return given;
}


// The group's owner is done with it: the slabs with no live block go now,
// the others give back the pages only free blocks cover and go with their
// last block. Under the group's lock, so no slab is freed under the discard.
void close_group(Group* g) noexcept {
    RawList<Block*> blocks;
    bool whole = true;
    g->lock();
    g->closed = true;
    if (g->current) g->current->carved = static_cast<uint32_t>(g->bump - reinterpret_cast<char*>(g->current));
    g->current = nullptr;
    g->bump = g->bump_end = nullptr;
    for (size_t c = 1; c <= kGroupClasses; ++c) {
        whole = take_chain(g->head[c], blocks) && whole;
        g->head[c] = nullptr;
    }
    GroupSlab* going = nullptr;
    for (GroupSlab* s = g->slabs; s;) {
        GroupSlab* next = s->next;
        if (s->live == 0) {
            unlink_slab(*g, s);
            s->next = going;
            going = s;
        }
        s = next;
    }
    if (whole && g->slabs) {
        std::qsort(blocks.items, blocks.count, sizeof(Block*), compare_blocks);
        Block** all = blocks.items;
        for (GroupSlab* s = g->slabs; s; s = s->next) {
            const auto base = reinterpret_cast<std::uintptr_t>(s);
            Block** from = std::lower_bound(all, all + blocks.count, base,
                                            [](Block* b, std::uintptr_t at) { return block_start(b) < at; });
            Block** to = std::lower_bound(from, all + blocks.count, base + kSlabBytes,
                                          [](Block* b, std::uintptr_t at) { return block_start(b) < at; });
            discard_closed_slab(s, from, static_cast<size_t>(to - from));
        }
    }
    const bool group_goes = !g->slabs;
    g->unlock();
    while (going) {
        GroupSlab* next = going->next;
        free_group_slab(going);
        going = next;
    }
    if (group_goes) {
        g->~Group();
        std::free(g);
    }
}

// Makes `g` the thread's current group (null: none); returns the one before.
Group* make_current(Group* g) noexcept {
    static const bool pooled_here = ovex::hal::thread_storage_outlives_destructors();
    Local& L = t_local;
    if (!kPooled || !pooled_here || L.state == 2) return nullptr;
    if (L.state == 0 && !register_exit(L)) return nullptr;
    Group* before = L.group;
    if (!before && g) {
        L.state = 3;
        for (size_t c = 1; c <= kClasses; ++c) {
            L.kept_head[c] = L.head[c];
            L.kept_count[c] = L.count[c];
            L.head[c] = nullptr;
            L.count[c] = kCap;
        }
    } else if (before && !g) {
        L.state = 1;
        for (size_t c = 1; c <= kClasses; ++c) {
            L.head[c] = L.kept_head[c];
            L.count[c] = L.kept_count[c];
            L.kept_head[c] = nullptr;
            L.kept_count[c] = 0;
        }
    }
    L.group = g;
    return before;
}

// Frees the retired slabs whose every block is on the shared stack or in
// this thread's lists, and hands back the pages that only free blocks cover
// in the others; the remaining free blocks go back on the shared stack.
// Blocks in other threads' lists are theirs, so their slabs stay.
size_t give_back_slabs() {
    if (!kPooled) return 0;
    Local& L = t_local;
    RawList<Block*> blocks;
    RawList<SlabView> slabs;
    bool whole = true;  // every free block and retired slab made it in
    if (L.state == 1) {
        for (size_t c = 1; c <= kClasses; ++c) {
            whole = take_chain(L.head[c], blocks) && whole;
            L.head[c] = nullptr;
            L.count[c] = 0;
        }
    }
    Block* stacks[kClasses + 1] = {};
    Block** held_before = nullptr;
    size_t held_count = 0;
    RawList<Block*>& aside = held_blocks();
    g_shared.lock();
    std::swap(held_before, aside.items);
    std::swap(held_count, aside.count);
    aside.room = 0;
    for (size_t c = 1; c <= kClasses; ++c) stacks[c] = g_shared.batches[c].exchange(nullptr, std::memory_order_relaxed);
    for (size_t i = 0; i < g_slabs.count; ++i) {
        const Slab& s = g_slabs.items[i];
        if (s.base && s.retired)
            whole = slabs.push({reinterpret_cast<std::uintptr_t>(s.base), size_t{s.carved} - s.discarded, i, 0, false, false}) &&
                    whole;
    }
    g_shared.unlock();
    for (size_t c = 1; c <= kClasses; ++c) {
        for (Block* batch = stacks[c]; batch;) {
            Block* below = batch->next_batch;
            whole = take_chain(batch, blocks) && whole;
            batch = below;
        }
    }
    for (size_t i = 0; i < held_count; ++i) whole = blocks.push(held_before[i]) && whole;
    std::free(held_before);
    std::qsort(blocks.items, blocks.count, sizeof(Block*), compare_blocks);
    std::qsort(slabs.items, slabs.count, sizeof(SlabView), compare_slabs);
    // A slab goes when its free blocks add up to all it carved and still
    // holds; in one that does not, the pages only free blocks cover go.
    // Without the whole list a block could be missed, so nothing goes then.
    auto* dropped = static_cast<bool*>(std::calloc(blocks.count ? blocks.count : 1, sizeof(bool)));
    if (!dropped) whole = false;
    size_t at = 0, going = 0, given = 0;
    for (size_t i = 0; whole && i < slabs.count; ++i) {
        SlabView& v = slabs.items[i];
        while (at < blocks.count && block_start(blocks.items[at]) < v.begin) ++at;
        size_t free_bytes = 0, end = at;
        for (; end < blocks.count && block_start(blocks.items[end]) < v.begin + kSlabBytes; ++end)
            free_bytes += block_size(blocks.items[end]);
        v.goes = v.carved > 0 && free_bytes == v.carved;
        v.held = !v.goes && free_bytes * 4 >= v.carved * 3;
        going += v.goes;
        if (!v.goes && free_bytes >= 2 * ovex::hal::page_bytes()) {
            v.discarded = discard_free_pages(blocks.items, at, end, dropped);
            given += v.discarded;
        }
    }
    // Every other block is chained again by class and goes back in batches,
    // the lowest addresses on top: what is allocated next packs into few
    // slabs, and the others stay free to go at a later give-back.
    Block* head[kClasses + 1] = {};
    uint32_t count[kClasses + 1] = {};
    size_t slab_at = slabs.count;
    RawList<Block*> held;
    for (size_t j = blocks.count; j-- > 0;) {
        if (dropped && dropped[j]) continue;
        Block* b = blocks.items[j];
        const std::uintptr_t start = block_start(b);
        while (slab_at > 0 && slabs.items[slab_at - 1].begin > start) --slab_at;
        const SlabView* in = slab_at > 0 && start < slabs.items[slab_at - 1].begin + kSlabBytes ? &slabs.items[slab_at - 1] : nullptr;
        if (in && in->goes) continue;
        if (whole && in && in->held && held.push(b)) continue;
        const uint32_t cls = header_of(b)->cls;
        b->next = head[cls];
        head[cls] = b;
        if (++count[cls] == kCap) {
            push_batch(cls, head[cls], count[cls]);
            head[cls] = nullptr;
            count[cls] = 0;
        }
    }
    std::free(dropped);
    for (size_t c = 1; c <= kClasses; ++c)
        if (head[c]) push_batch(c, head[c], count[c]);
    if (held.count) {
        // Another give-back may have held some meanwhile: both are kept.
        size_t kept = 0;
        g_shared.lock();
        while (kept < held.count && held_blocks().push(held.items[kept])) ++kept;
        g_shared.unlock();
        // No room to keep the rest aside: back into circulation, one by one.
        for (size_t i = kept; i < held.count; ++i) {
            Block* b = held.items[i];
            b->next = nullptr;
            push_batch(header_of(b)->cls, b, 1);
        }
    }
    if (!going && !given) return 0;
    g_shared.lock();
    for (size_t i = 0; i < slabs.count; ++i) {
        const SlabView& v = slabs.items[i];
        Slab& record = g_slabs.items[v.place];
        if (v.goes) {
            record.base = nullptr;
            if (v.place < g_slabs.free_hint) g_slabs.free_hint = v.place;
        } else {
            record.discarded += static_cast<uint32_t>(v.discarded);
        }
    }
    g_shared.unlock();
    for (size_t i = 0; i < slabs.count; ++i)
        if (slabs.items[i].goes) std::free(reinterpret_cast<void*>(slabs.items[i].begin));
    return given + going * kSlabBytes;
}

}  // namespace small_blocks

}  // namespace

void* counted_alloc(size_t bytes) {
    ++t_alloc_calls;
    t_alloc_bytes += bytes;
    return small_blocks::allocate(bytes);
}

void counted_free(void* p) noexcept { small_blocks::release(p); }

void hand_back_thread_blocks() { small_blocks::hand_back_lists(); }

bool object_blocks_pooled() { return small_blocks::kPooled && ovex::hal::thread_storage_outlives_destructors(); }

size_t give_back_free_memory() {
    const size_t given = small_blocks::give_back_slabs();
    hal::return_free_heap();
    return given;
}

SlabGroup::SlabGroup() {
    if (!object_blocks_pooled()) return;
    if (void* room = std::malloc(sizeof(small_blocks::Group))) group_ = new (room) small_blocks::Group();
}

SlabGroup::~SlabGroup() {
    if (group_) small_blocks::close_group(static_cast<small_blocks::Group*>(group_));
}

SlabGroupScope::SlabGroupScope(SlabGroup& group) {
    if (!group.group_) return;
    entered_ = true;
    previous_ = small_blocks::make_current(static_cast<small_blocks::Group*>(group.group_));
}

SlabGroupScope::~SlabGroupScope() {
    if (entered_) small_blocks::make_current(static_cast<small_blocks::Group*>(previous_));
}

OutsideGroupsScope::OutsideGroupsScope() { previous_ = small_blocks::make_current(nullptr); }

OutsideGroupsScope::~OutsideGroupsScope() {
    if (previous_) small_blocks::make_current(static_cast<small_blocks::Group*>(previous_));
}

bool in_slab_group(const void* block) {
    if (!small_blocks::kPooled || !block) return false;
    const auto* h = reinterpret_cast<const small_blocks::Header*>(static_cast<const char*>(block) - small_blocks::kHeader);
    return h->cls == 0 && h->slab && h->slab != small_blocks::kOwnPages;
}

size_t slab_group_bytes() { return small_blocks::g_group_slabs.load(std::memory_order_relaxed) * small_blocks::kSlabBytes; }

std::pair<uint64_t, uint64_t> thread_alloc_counts() { return {t_alloc_calls, t_alloc_bytes}; }

void Vm::track_object(const std::shared_ptr<Obj>& obj) {
    if (!obj || obj->tracked) return;
    switch (static_cast<ValueTag>(obj->kind)) {
        case ValueTag::List:
        case ValueTag::Map:
        case ValueTag::Entity: break;
        case ValueTag::Fn:
            if (obj->is_closure) break;
            return;
        default: return;
    }
    obj->tracked = 1;
    VmState& S = *state;
    S.young.push_back(obj);
    if (S.young.size() >= S.young_threshold) {
        collect_cycles(false);
        if (S.old.size() >= S.full_threshold) collect_cycles(true);
    }
}

uint64_t Vm::collect_cycles(bool full) {
    VmState& S = *state;
    if (S.collecting) return 0;
    S.collecting = 1;
    struct Clear {
        uint8_t& flag;
        ~Clear() { flag = 0; }
    } clear_flag{S.collecting};
    auto started = std::chrono::steady_clock::now();

    // The registrations are taken out of `young` (and `old`) so that a
    // survivor's weak entry can move on into `old` as it is, without two
    // more count changes; registrations made meanwhile go to a new `young`.
    std::vector<std::weak_ptr<Obj>> from_young, from_old;
    from_young.swap(S.young);
    // A pass that runs out of memory leaves the registrations where they
    // were, so a later pass (or one that needs no memory) still sees them.
    try {
        return collect_taken(full, from_young, from_old, started);
    } catch (...) {
        S.candidates.clear();
        put_back(S.young, from_young);
        put_back(S.old, from_old);
        throw;
    }
}

uint64_t Vm::collect_taken(bool full, std::vector<std::weak_ptr<Obj>>& from_young,
                           std::vector<std::weak_ptr<Obj>>& from_old,
                           std::chrono::steady_clock::time_point started) {
    VmState& S = *state;
    if (full) {
        from_old.swap(S.old);
        S.old.reserve(from_old.size());
        S.prune_cursor = 0;
    }
    constexpr uint64_t kFromOld = uint64_t{1} << 63;
    std::vector<uint64_t> source;  // per candidate: where its weak entry is
    source.reserve(from_young.size() + from_old.size());
    auto& cand = S.candidates;
    cand.clear();
    for (size_t j = 0; j < from_young.size(); ++j)
        if (auto p = from_young[j].lock()) {
            cand.push_back(std::move(p));
            source.push_back(j);
        }
    for (size_t j = 0; j < from_old.size(); ++j)
        if (auto p = from_old[j].lock()) {
            cand.push_back(std::move(p));
            source.push_back(j | kFromOld);
        }

    // Each candidate carries its number, so finding a child among them is
    // one read of the child and one of the list, where an address table
    // cost a scattered probe per child. A number is trusted only where the
    // list agrees: a child that is no candidate here (never one, or one of
    // another Vm's pass, which may be writing its own numbers meanwhile)
    // never matches, and only this pass writes its candidates' numbers.
    const size_t n = cand.size();
    for (size_t i = 0; i < n; ++i)
        __atomic_store_n(&cand[i]->gc_slot, static_cast<uint32_t>(i), __ATOMIC_RELAXED);
    auto lookup = [&](const Obj* o) -> int64_t {
        const uint32_t k = __atomic_load_n(&o->gc_slot, __ATOMIC_RELAXED);
        return k < n && cand[k].get() == o ? static_cast<int64_t>(k) : -1;
    };

    S.outside_refs.resize(n);
    for (size_t i = 0; i < n; ++i)
        S.outside_refs[i] = static_cast<int32_t>(cand[i].use_count() - 1);

    // Internal references. A closed upvalue holds one reference to its
    // value however many closures share it, and it is internal only when
    // every holder of the upvalue is a candidate; so upvalues are counted
    // across the whole candidate set rather than per closure.
    for (size_t i = 0; i < n; ++i) {
        Obj* o = cand[i].get();
        if (static_cast<ValueTag>(o->kind) == ValueTag::Fn) continue;
        for_each_child(o, S.seen_upvalues, [&](Obj* child) {
            int64_t k = lookup(child);
            if (k >= 0) --S.outside_refs[static_cast<size_t>(k)];
        });
    }
    std::unordered_map<Upvalue*, long> upvalue_holders;
    for (size_t i = 0; i < n; ++i) {
        Obj* o = cand[i].get();
        if (static_cast<ValueTag>(o->kind) != ValueTag::Fn || !o->is_closure) continue;
        for (const auto& up : static_cast<ClosureObj*>(o)->upvalues) {
            if (!up || !up->is_closed || !up->closed_value.object) continue;
            long& seen = upvalue_holders[up.get()];
            if (seen < 0) continue;  // already settled
            ++seen;
            if (seen == up.use_count()) {
                int64_t k = lookup(up->closed_value.object.get());
                if (k >= 0) --S.outside_refs[static_cast<size_t>(k)];
                seen = -1;
            }
        }
    }

    S.reached.assign(n, 0);
    S.work.clear();
    for (size_t i = 0; i < n; ++i) {
        if (S.outside_refs[i] > 0) {
            S.reached[i] = 1;
            S.work.push_back(i);
        }
    }
    while (!S.work.empty()) {
        uint64_t i = S.work.back();
        S.work.pop_back();
        for_each_child(cand[i].get(), S.seen_upvalues, [&](Obj* child) {
            int64_t k = lookup(child);
            if (k >= 0 && !S.reached[static_cast<size_t>(k)]) {
                S.reached[static_cast<size_t>(k)] = 1;
                S.work.push_back(static_cast<uint64_t>(k));
            }
        });
    }

    uint64_t garbage = 0;
    for (size_t i = 0; i < n; ++i) {
        if (S.reached[i]) {
            const uint64_t at = source[i];
            S.old.push_back(std::move(at & kFromOld ? from_old[at & ~kFromOld] : from_young[at]));
            continue;
        }
        ++garbage;
        break_apart(cand[i].get());
    }
    cand.clear();
    // Keep the lists' room for the next registrations.
    from_young.clear();
    if (S.young.empty()) S.young.swap(from_young);

    if (full) {
        S.full_threshold = std::max<uint64_t>(16384, 2 * S.old.size());
    } else {
        for (int steps = 0; steps < 4096; ++steps) {
            if (S.old.empty()) break;
            if (S.prune_cursor >= S.old.size()) S.prune_cursor = 0;
            if (!S.old[S.prune_cursor].expired()) {
                ++S.prune_cursor;
            } else {
                S.old[S.prune_cursor] = std::move(S.old.back());
                S.old.pop_back();
            }
        }
    }

    double ms = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started)
                    .count() /
                1000000.0;
    if (full) {
        ++S.stats.full_runs;
        S.stats.full_last_ms = ms;
        if (ms > S.stats.full_max_ms) S.stats.full_max_ms = ms;
    } else {
        ++S.stats.young_runs;
        S.stats.young_last_ms = ms;
        if (ms > S.stats.young_max_ms) S.stats.young_max_ms = ms;
    }
    S.stats.collected += garbage;
    return garbage;
}

uint64_t Vm::collect_without_memory() noexcept {
    VmState& S = *state;
    if (S.collecting) return 0;
    S.collecting = 1;
    SpareRoom& R = spare_room();
    uint64_t garbage = 0;
    {
        std::lock_guard<std::mutex> hold(R.lock);
        // Each round packs the windows anew from what is left, so a cycle
        // cut by a window's edge may fall within one the next time.
        for (int round = 0; round < 4; ++round) {
            uint64_t found = 0;
            for (auto* list : {&S.young, &S.old}) {
                size_t at = 0;
                while (at < list->size()) {
                    size_t n = 0;
                    for (; at < list->size() && n < kSpareWindow; ++at)
                        if (std::shared_ptr<Obj> p = (*list)[at].lock()) R.cand[n++] = std::move(p);
                    found += collect_window(R, n);
                }
            }
            garbage += found;
            if (!found) break;
        }
    }
    S.collecting = 0;
    S.stats.collected += garbage;
    return garbage;
}

GcStats Vm::gc_stats() {
    state->stats.tracked_young = state->young.size();
    state->stats.tracked_old = state->old.size();
    return state->stats;
}

}  // namespace ovex::userland::velth
