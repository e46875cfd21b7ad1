// The process-wide pane list, its lookups and the display slot.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/parallel/worker.h"
#include "core/vm/vm.h"
#include "ui/panes/pane.h"

namespace ovex::userland::velth {

namespace {

// The lock guards panes and next_id. The version is atomic so that pane_list_version can read it
// without the lock. Ids start at 1, which leaves 0 free to mean no pane.
struct PaneList {
    std::mutex lock;
    std::vector<PanePtr> panes;
    uint64_t next_id = 1;
    std::atomic<int64_t> version{1};
};

PaneList& pane_list() {
    static PaneList* list = new PaneList;  // outlives every Vm torn down at exit
    return *list;
}

Display* g_display = nullptr;
std::atomic<int64_t> g_wake_count{0};

// Counts visible panes only, as shown_pane_infos skips the hidden ones.
size_t shown_count(Vm& vm) {
    return shown_pane_infos(vm).size();
}

void drop_vm_panes(Vm& vm) {
    vm.drop_panes();
}

// The task pool removes a worker's panes after each call.
[[maybe_unused]] const bool g_hooks_set = [] {
    // Runs during static initialization; the constant exists only to make that happen. The hooks
    // let the worker code reach the pane list through plain function pointers.
    worker_hooks().shown_pane_count = shown_count;
    worker_hooks().drop_panes = drop_vm_panes;
    worker_hooks().pane_list_version = pane_list_version;
    return true;
}();

}  // namespace

// Assigns the id but not the owner. The caller sets the owner to its Vm's id beforehand, otherwise
// find_pane and vm_panes do not match the pane.
void add_pane(const PanePtr& pane) {
    auto& l = pane_list();
    std::lock_guard<std::mutex> g(l.lock);
    pane->id = l.next_id++;
    l.panes.push_back(pane);
    l.version.fetch_add(1);
}

// The owner has to match as well as the id, so a Vm that guesses another Vm's pane id gets null.
// The returned pointer keeps the pane alive even if it is removed from the list afterwards.
PanePtr find_pane(Vm& vm, uint64_t id) {
    if (id == 0) return nullptr;
    uint64_t owner = vm.id();
    auto& l = pane_list();
    std::lock_guard<std::mutex> g(l.lock);
    for (const auto& p : l.panes)
        if (p->id == id && p->owner == owner) return p;
    return nullptr;
}

bool remove_pane(const PanePtr& pane) {
    auto& l = pane_list();
    std::lock_guard<std::mutex> g(l.lock);
    size_t before = l.panes.size();
    std::erase(l.panes, pane);
    // Raised even when nothing was erased, so a changed version means the list may have changed,
    // not that it did.
    l.version.fetch_add(1);
    return l.panes.size() < before;
}

void Vm::drop_panes() {
    uint64_t owner = id();
    std::vector<PanePtr> dropped;  // released outside the lock
    auto& l = pane_list();
    bool room = true;
    {
        std::lock_guard<std::mutex> g(l.lock);
        try {
            // Reserving for the whole list up front means the push_back below never allocates, so
            // it cannot throw halfway through erase_if.
            dropped.reserve(l.panes.size());
        } catch (const std::bad_alloc&) {
            room = false;
        }
        if (room) {
            std::erase_if(l.panes, [&](const PanePtr& p) {
                if (p->owner != owner) return false;
                dropped.push_back(p);
                return true;
            });
        }
        l.version.fetch_add(1);
    }
    // A Vm's end finds no memory for the list: its panes go one at a time.
    while (!room) {
        // Declared outside the locked block so that the pane is released after the unlock. Its
        // destructor can run driver and script value cleanup, and code there that reached the list
        // would block on a mutex this thread already holds.
        PanePtr one;
        {
            std::lock_guard<std::mutex> g(l.lock);
            auto it = std::find_if(l.panes.begin(), l.panes.end(), [&](const PanePtr& p) { return p->owner == owner; });
            // The way out of the loop: no pane of this Vm is left.
            if (it == l.panes.end()) break;
            one = std::move(*it);
            l.panes.erase(it);
            l.version.fetch_add(1);
        }
    }
}

// Returns a copy so that callers can run drivers and callbacks without holding the lock. A pane in
// the copy may already have been removed from the list.
std::vector<PanePtr> vm_panes(Vm& vm) {
    uint64_t owner = vm.id();
    std::vector<PanePtr> out;
    auto& l = pane_list();
    std::lock_guard<std::mutex> g(l.lock);
    for (const auto& p : l.panes)
        if (p->owner == owner) out.push_back(p);
    return out;
}

std::vector<PaneInfo> shown_pane_infos(Vm& vm) {
    std::vector<PaneInfo> out;
    for (const auto& p : vm_panes(vm)) {
        if (!p->visible) continue;
        PaneInfo i;
        i.id = p->id;
        i.title = p->title;
        i.x = p->x, i.y = p->y, i.width = p->width, i.height = p->height;
        i.density = p->density, i.layer = p->layer;
        i.vsync = p->vsync, i.keep_size = p->keep_size, i.fit_screen = p->fit_screen;
        i.has_driver = p->driver != nullptr;
        out.push_back(std::move(i));
    }
    return out;
}

int64_t pane_list_version() {
    return pane_list().version.load();
}

// Reduces each accepted form to an id and looks that id up again, so a handle to a removed pane,
// or to one of another Vm, gives null instead of a stale pane.
PanePtr pane_from_value(Vm& vm, const Value& v) {
    uint64_t id = 0;
    switch (v.tag) {
        case ValueTag::Handle: {
            auto* e = v.extern_obj();
            // The kind is tested before the cast below, since handles of other kinds carry other
            // payloads.
            if (!e || e->kind_name != "velth_pane" || !e->payload) return nullptr;
            id = static_cast<VelthPane*>(e->payload.get())->id;
            break;
        }
        case ValueTag::Int:
            id = static_cast<uint64_t>(v.as_int());
            break;
        case ValueTag::String:
            // Text that does not start with a number parses as 0, which find_pane answers with
            // null.
            id = std::strtoull(v.as_string().c_str(), nullptr, 10);
            break;
        case ValueTag::Map: {
            const Value* f = v.map_obj() ? v.map_obj()->find("id") : nullptr;
            if (!f || f->tag != ValueTag::Int) return nullptr;
            id = static_cast<uint64_t>(f->as_int());
            break;
        }
        default:
            return nullptr;
    }
    return find_pane(vm, id);
}

// Checks the display and the form of the argument, not whether the pane exists; own_pane_id adds
// that lookup. A string id, which pane_from_value accepts, is refused here.
bool pane_id_arg(const Value& v, uint64_t& id, const char* name, std::string& err) {
    if (!current_display()) {
        err = std::string(name) + "(): this velth has no display";
        return false;
    }
    const Value* p = &v;
    if (v.tag == ValueTag::Map) p = v.map_obj() ? v.map_obj()->find("id") : nullptr;
    if (!p || !p->is_number()) {
        err = std::string(name) + "() wants a pane (create_pane's) or its id";
        return false;
    }
    id = static_cast<uint64_t>(p->to_int());
    return true;
}

Value pane_handle(const PanePtr& pane) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("velth_pane", pane));
}

// Numbers, flags and title are copied, so later changes to the pane do not show in the map. The
// handle entry shares ownership, so a script that keeps the map keeps the pane object alive.
std::shared_ptr<MapObj> pane_info_map(const PanePtr& pane) {
    auto m = new_map();
    m->set("id", make_int(static_cast<int64_t>(pane->id)));
    m->set("title", make_string(pane->title));
    m->set("x", make_int(pane->x));
    m->set("y", make_int(pane->y));
    m->set("width", make_int(pane->width));
    m->set("height", make_int(pane->height));
    m->set("visible", make_bool(pane->visible));
    m->set("focused", make_bool(pane->focused));
    m->set("canvas", pane->canvas ? make_canvas_handle(pane->canvas) : make_nil());
    m->set("on_draw", pane->on_draw);
    m->set("on_event", pane->on_event);
    m->set("on_click", pane->on_click);
    m->set("on_key", pane->on_key);
    m->set("data", pane->data);
    m->set("handle", pane_handle(pane));
    return m;
}

std::shared_ptr<PaneDriver> pane_driver_of(Vm& vm, const Value& v) {
    auto p = pane_from_value(vm, v);
    return p ? p->driver : nullptr;
}

std::shared_ptr<VelthCanvas> blank_pane_canvas(int32_t width, int32_t height) {
    auto c = make_canvas();
    c->width = width;
    c->height = height;
    c->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    return c;
}

Display* current_display() {
    return g_display;
}

// Stores the bare pointer without taking ownership, so the display must outlive its time in this
// slot.
void set_display(Display* display) {
    g_display = display;
}

void wake_display() {
    // Signals nothing by itself: a loop notices a wake by comparing display_wake_count() with the
    // value it saw last.
    g_wake_count.fetch_add(1);
}

int64_t display_wake_count() {
    return g_wake_count.load();
}

bool& scripted_run() {
    // One flag per thread, returned by reference so that bi_run_panes can save, set and restore it
    // without affecting a run on another thread.
    thread_local bool flag = false;
    return flag;
}

}  // namespace ovex::userland::velth
