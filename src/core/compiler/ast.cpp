#include "core/compiler/ast.h"

namespace ovex::userland::velth {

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
