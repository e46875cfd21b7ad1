#include "core/compiler/ast.h"
#include "core/value/give_back.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

namespace {

// Freed nodes of one size kept for reuse by the same thread, up to a bound,
// so that memory is not held long after a compile. Trivially destructible,
// so a node freed while the thread ends still finds it; `closed` is set once
// the thread's cleanup has emptied it.
struct FreeNode {
    FreeNode* next;
};

struct NodeCache {
    FreeNode* top;
    uint32_t count;
    bool closed;
};

constexpr uint32_t kCachedNodes = 512;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheNodes = false;  // let the sanitizer see every free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheNodes = false;
#else
constexpr bool kCacheNodes = true;
#endif
#else
constexpr bool kCacheNodes = true;
#endif

thread_local NodeCache t_expr_cache{nullptr, 0, false};
thread_local NodeCache t_stmt_cache{nullptr, 0, false};

struct CacheCleanup {
    ~CacheCleanup() {
        for (NodeCache* c : {&t_expr_cache, &t_stmt_cache}) {
            c->closed = true;
            while (c->top) {
                FreeNode* next = c->top->next;
                ::operator delete(c->top);
                c->top = next;
            }
            c->count = 0;
        }
    }
};

void* take_node(NodeCache& cache, std::size_t size) {
    if (kCacheNodes && cache.top) {
        FreeNode* f = cache.top;
        cache.top = f->next;
        --cache.count;
        return f;
    }
    if (kCacheNodes) {
        // Registers the cleanup on this thread's first allocation.
        (void)hal::thread_owned<CacheCleanup>();
    }
    return ::operator new(size);
}

void give_node(NodeCache& cache, void* p, bool cacheable) {
    // A node of a web visitor's copy goes back to that copy's slabs: kept
    // here it would hold them after the copy ended.
    if (!kCacheNodes || !cacheable || cache.closed || cache.count >= kCachedNodes || in_slab_group(p)) {
        ::operator delete(p);
        return;
    }
    FreeNode* f = static_cast<FreeNode*>(p);
    f->next = cache.top;
    cache.top = f;
    ++cache.count;
}

}  // namespace

void* ExprNode::operator new(std::size_t size) {
    return size == sizeof(ExprNode) ? take_node(t_expr_cache, size) : ::operator new(size);
}

void ExprNode::operator delete(void* p, std::size_t size) noexcept {
    give_node(t_expr_cache, p, size == sizeof(ExprNode));
}

void* StmtNode::operator new(std::size_t size) {
    return size == sizeof(StmtNode) ? take_node(t_stmt_cache, size) : ::operator new(size);
}

void StmtNode::operator delete(void* p, std::size_t size) noexcept {
    give_node(t_stmt_cache, p, size == sizeof(StmtNode));
}

namespace {

StmtList clone_list(const StmtList& list) {
    StmtList out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back(clone_stmt(s.get()));
    return out;
}

}  // namespace

ExprPtr clone_expr(const ExprNode* e) {
    if (!e) return nullptr;
    // The `a` chain is copied in a loop, the way it is freed.
    ExprPtr head;
    ExprNode* tail = nullptr;
    for (const ExprNode* n = e; n; n = n->a.get()) {
        ExprPtr c = new_expr();
        c->kind = n->kind;
        c->line = n->line;
        c->column = n->column;
        c->int_value = n->int_value;
        c->real_value = n->real_value;
        c->text = n->text;
        c->op = n->op;
        c->b = clone_expr(n->b.get());
        c->c = clone_expr(n->c.get());
        for (const auto& item : n->items) c->items.push_back(clone_expr(item.get()));
        c->keys = n->keys;
        c->spread = n->spread;
        for (const MatchArm& arm : n->arms) {
            MatchArm m;
            for (const auto& p : arm.patterns) m.patterns.push_back(clone_expr(p.get()));
            m.value = clone_expr(arm.value.get());
            m.body = clone_list(arm.body);
            m.is_block = arm.is_block;
            m.line = arm.line;
            m.column = arm.column;
            c->arms.push_back(std::move(m));
        }
        c->as_statement = n->as_statement;
        c->params = n->params;
        c->body = clone_list(n->body);
        c->fn_name = n->fn_name;
        ExprNode* raw = c.get();
        if (tail) {
            tail->a = std::move(c);
        } else {
            head = std::move(c);
        }
        tail = raw;
    }
    return head;
}

StmtPtr clone_stmt(const StmtNode* s) {
    if (!s) return nullptr;
    StmtPtr c = new_stmt();
    c->kind = s->kind;
    c->line = s->line;
    c->column = s->column;
    c->expr = clone_expr(s->expr.get());
    c->name = s->name;
    c->names = s->names;
    c->keys = s->keys;
    c->is_map = s->is_map;
    c->body = clone_list(s->body);
    c->else_body = clone_list(s->else_body);
    c->sequence = clone_expr(s->sequence.get());
    if (s->entity) {
        auto d = std::make_unique<EntityDef>();
        d->name = s->entity->name;
        d->line = s->entity->line;
        d->column = s->entity->column;
        for (const EntityField& f : s->entity->fields) d->fields.push_back({f.name, clone_expr(f.default_value.get())});
        for (const auto& h : s->entity->handlers) {
            auto nh = std::make_unique<EntityHandler>();
            nh->event = h->event;
            nh->param_hint = h->param_hint;
            nh->param = h->param;
            nh->body = clone_list(h->body);
            nh->line = h->line;
            nh->column = h->column;
            d->handlers.push_back(std::move(nh));
        }
        c->entity = std::move(d);
    }
    c->tokens = s->tokens;
    return c;
}

}  // namespace ovex::userland::velth
