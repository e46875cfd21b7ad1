#include "net/db/db_builtins.h"

#include <cmath>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "net/db/sql_values.h"
#include "stdlib/timers.h"

namespace ovex::userland::velth {

namespace {

constexpr const char* kKind = "velth_db";
constexpr int64_t kMaxReadTimeout = 86400000;

// Reals and decimals truncated toward zero; anything out of range saturates.
int64_t number_as_int(const Value& v) {
    if (v.tag == ValueTag::Int) return v.as_int();
    if (v.tag == ValueTag::Real) {
        const double r = v.as_real();
        if (std::isnan(r)) return 0;
        if (r >= 9.2e18) return INT64_MAX;
        if (r <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(r);
    }
    if (v.tag == ValueTag::Decimal) return decimal_to_int(v);
    return 0;
}

// Leading blanks and a sign, then digits up to the first other byte.
int64_t leading_integer(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > 100000000) v = 100000000;  // far outside any port already
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

Value make_handle(std::shared_ptr<Session> s) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kKind, std::static_pointer_cast<void>(s)));
}

void set(MapObj& m, const char* key, Value v) { m.set(key, std::move(v)); }

// A broken exchange leaves nothing to trust on the stream.
bool run_or_drop(Session& s, const std::string& sql, QueryResult& r, std::string& error, const QueryOptions& o) {
    if (run_query(s, sql, r, error, o)) return true;
    s.drop();
    return false;
}

Value bi_db_connect(Vm&, std::vector<Value>& args, std::string& err) {
    const bool map_form = args.size() == 1 && args[0].tag == ValueTag::Map;
    if (map_form && !normalize_connect_options(args, err)) return make_nil();
    if (!map_form && args.size() < 4) {
        err = "db_connect() wants host, port, user and password, or one options map";
        return make_nil();
    }
    if (!want_string_arg(args[0], err, "db_connect") || !want_number_arg(args[1], err, "db_connect"))
        return make_nil();
    auto session = std::make_shared<Session>();
    if (args.size() >= 7 && args[6].is_number()) {
        const int64_t t = number_as_int(args[6]);
        if (t > 0) session->read_timeout_ms = static_cast<uint32_t>(std::min(t, kMaxReadTimeout));
    }
    const int64_t port = number_as_int(args[1]);
    if (port < 1 || port > 65535) {
        err = "db_connect(): a port from 1 to 65535";
        return make_nil();
    }
    // A nil user is no name at all, as in the map form.
    const std::string user = args[2].is_nil() ? std::string() : args[2].to_text();
    const std::string password = args[3].is_nil() ? std::string() : args[3].to_text();
    const std::string database = args.size() > 4 && !args[4].is_nil() ? args[4].to_text() : std::string();
    const std::string ssh = args.size() > 5 && args[5].tag == ValueTag::String ? args[5].as_string() : std::string();
    std::string why;
    auto m = new_map();
    if (!session->connect(args[0].as_string(), static_cast<uint16_t>(port), user, password, database, 10000, why, ssh)) {
        session->drop();
        set(*m, "ok", make_bool(false));
        set(*m, "error", make_string(why));
        return make_map_value(m);
    }
    set(*m, "ok", make_bool(true));
    set(*m, "error", make_string(""));
    set(*m, "server_version", make_string(session->server_version));
    set(*m, "conn", make_handle(session));
    return make_map_value(m);
}

bool flag_options(const Value& options, QueryOptions& o, std::string& err) {
    for (const auto& e : options.map_obj()->entries) {
        const bool on = truthy(e.value);
        if (e.key == "rows") o.rows = on;
        else if (e.key == "records") o.records = on;
        else if (e.key == "decimals") o.decimals = on;
        else if (e.key == "typed") o.typed = on;
        else {
            err = "db_query(): unknown option \"" + e.key + "\" (rows, records, decimals, typed)";
            return false;
        }
    }
    return true;
}

Value bi_db_query(Vm&, std::vector<Value>& args, std::string& err) {
    auto s = session_from_value(args[0]);
    if (!s || !s->conn) {
        err = "db_query() wants a connection from db_connect() that is still open";
        return make_nil();
    }
    if (!want_string_arg(args[1], err, "db_query")) return make_nil();
    QueryOptions o;
    const Value* params = nullptr;
    const Value* options = args.size() > 3 ? &args[3] : nullptr;
    if (args.size() > 2) {
        const Value& third = args[2];
        if (third.tag == ValueTag::Map && args.size() == 3) options = &third;
        else if (third.tag == ValueTag::List) params = &third;
        else if (!third.is_nil()) {
            err = std::string("db_query() wants its parameters as a list, got a ") + type_name(third.tag);
            return make_nil();
        }
    }
    if (options && !options->is_nil()) {
        if (options->tag != ValueTag::Map) {
            err = std::string("db_query() wants its options as a map, got a ") + type_name(options->tag);
            return make_nil();
        }
        if (!flag_options(*options, o, err)) return make_nil();
    }
    std::string filled;
    const std::string* sql = &args[1].as_string();
    if (params) {
        std::string why;
        if (!fill_parameters(*sql, params->as_list(), filled, why)) {
            err = "db_query(): " + why;
            return make_nil();
        }
        sql = &filled;
    }
    QueryResult r;
    std::string why;
    if (!run_or_drop(*s, *sql, r, why, o)) {
        err = "db_query(): " + why;
        return make_nil();
    }
    return query_result_map(r);
}

Value bi_db_escape(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "db_escape")) return make_nil();
    return make_string(sql_escape(args[0].as_string()));
}

Value bi_db_quote(Vm&, std::vector<Value>& args, std::string& err) {
    std::string out, why;
    if (!append_sql_literal(args[0], out, why, 0)) {
        err = "db_quote(): " + why;
        return make_nil();
    }
    return make_string(std::move(out));
}

Value bi_db_close(Vm&, std::vector<Value>& args, std::string&) {
    if (auto s = session_from_value(args[0])) s->close();
    return make_nil();
}

Value bi_db_tables(Vm&, std::vector<Value>& args, std::string& err) {
    auto s = session_from_value(args[0]);
    if (!s || !s->conn) {
        err = "db_tables() wants a connection from db_connect() that is still open";
        return make_nil();
    }
    std::string sql = "SHOW TABLES";
    if (args.size() > 1 && !args[1].is_nil()) {
        if (!want_string_arg(args[1], err, "db_tables")) return make_nil();
        sql += " FROM `";
        for (char c : args[1].as_string()) sql += c == '`' ? std::string("``") : std::string(1, c);
        sql += '`';
    }
    QueryResult r;
    std::string why;
    QueryOptions o;
    o.records = false;
    if (!run_or_drop(*s, sql, r, why, o)) {
        err = "db_tables(): " + why;
        return make_nil();
    }
    if (!r.done) {
        err = "db_tables(): " + r.error;
        return make_nil();
    }
    std::vector<Value> names;
    for (const Value& row : r.rows)
        if (!row.as_list().empty()) names.push_back(row.as_list()[0]);
    return make_list(std::move(names));
}

// Runs one transaction statement; the text of its failure, empty when it finished.
std::string transaction_step(Session& s, const std::string& sql) {
    QueryResult r;
    std::string why;
    if (!run_or_drop(s, sql, r, why, QueryOptions{})) return why.empty() ? std::string("the database connection closed") : why;
    if (!r.done) return r.error.empty() ? std::string("the server refused") : r.error;
    return {};
}

Value bi_db_transaction(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto s = session_from_value(args[0]);
    if (!s || !s->conn) {
        err = "db_transaction() wants a connection from db_connect() that is still open";
        return make_nil();
    }
    if (args[1].tag != ValueTag::Fn) {
        err = "db_transaction() wants a function as its second argument";
        return make_nil();
    }
    const int32_t d = s->transaction_depth;
    const std::string sp = "velth_sp_" + std::to_string(d);
    const std::string begin = d == 0 ? "START TRANSACTION" : "SAVEPOINT " + sp;
    const std::string commit = d == 0 ? "COMMIT" : "RELEASE SAVEPOINT " + sp;
    const std::string rollback = d == 0 ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT " + sp;
    if (std::string why = transaction_step(*s, begin); !why.empty()) {
        err = "db_transaction() failed to begin: " + why;
        return make_nil();
    }
    s->transaction_depth = d + 1;
    std::vector<Value> call_args;
    if (fn_param_count(args[1]) >= 1) call_args.push_back(args[0]);
    std::string fn_err;
    Value result = vm.call(args[1], call_args, fn_err);
    if (!s->conn) {
        s->transaction_depth = 0;
        err = fn_err.empty() ? "db_transaction(): connection was closed during transaction" : fn_err;
        return make_nil();
    }
    s->transaction_depth = d;
    if (!fn_err.empty()) {
        if (s->conn) transaction_step(*s, rollback);
        err = fn_err;
        return make_nil();
    }
    if (std::string why = transaction_step(*s, commit); !why.empty()) {
        if (s->conn) transaction_step(*s, rollback);
        err = "db_transaction() failed to commit: " + why;
        return make_nil();
    }
    return result;
}

// ---- live results ----

int64_t count_of(const Value* v) {
    if (!v) return 0;
    if (v->tag == ValueTag::Int) return v->as_int();
    if (v->tag == ValueTag::Real || v->tag == ValueTag::Decimal) return number_as_int(*v);
    return 0;
}

Value field(MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v ? *v : Value{};
}

Value live_refresh(Vm&, BoundMethodObj& self, std::vector<Value>&, std::string&) {
    MapObj* ctx = self.receiver.map_obj();
    if (!ctx) return make_nil();
    MapObj* box = field(*ctx, "box").map_obj();
    if (!box) return make_nil();
    auto s = session_from_value(field(*ctx, "db"));
    if (!s || !s->conn) {
        box->set("error", make_string("the connection is closed"));
        return make_nil();
    }
    const Value probe = field(*ctx, "probe");
    if (probe.tag == ValueTag::String && !probe.as_string().empty()) {
        QueryResult r;
        std::string why;
        QueryOptions o;
        o.records = false;
        const bool ran = run_or_drop(*s, probe.as_string(), r, why, o);
        bool keep_probe = false;
        if (ran && r.done && r.error.empty() && !r.rows.empty() && !r.rows[0].as_list().empty()) {
            const std::string answer = r.rows[0].as_list()[0].to_text();
            const Value marker = field(*ctx, "marker");
            if (marker.tag == ValueTag::String && marker.as_string() == answer) return make_nil();
            ctx->set("marker", make_string(answer));
            keep_probe = true;
        }
        if (!keep_probe) {
            ctx->set("probe", make_string(""));
            box->set("watching", make_string("polling"));
        }
    }
    box->set("runs", make_int(count_of(box->find("runs")) + 1));
    QueryResult r;
    std::string why;
    if (!s->conn || !run_or_drop(*s, field(*ctx, "sql").as_string(), r, why, QueryOptions{})) {
        box->set("error", make_string(why.empty() ? std::string("the database connection closed") : why));
        return make_nil();
    }
    Value fresh = query_result_map(r);
    MapObj& nm = *fresh.map_obj();
    if (field(*box, "rows").equals(field(nm, "rows")) && field(*box, "columns").equals(field(nm, "columns")) &&
        field(*box, "error").equals(field(nm, "error")))
        return make_nil();
    for (const char* key : {"ok", "error", "columns", "rows", "records"}) box->set(key, field(nm, key));
    box->set("changes", make_int(count_of(box->find("changes")) + 1));
    box->set("changed_at", make_real(steady_ms()));
    return make_nil();
}

Value bi_live(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (vm.is_worker) {
        err = "live(): a worker (parallel_map, spawn) has no loop to keep a result current; use db_query, or live() "
              "in the program itself";
        return make_nil();
    }
    if (!session_from_value(args[0])) {
        err = "live() wants a connection from db_connect()";
        return make_nil();
    }
    if (!want_string_arg(args[1], err, "live")) return make_nil();
    std::vector<std::string> tables = tables_of_query(args[1].as_string());
    double every = 1;
    if (args.size() > 2 && args[2].tag == ValueTag::Map) {
        const Value e = option_value(args[2], "every");
        if (e.tag == ValueTag::Int || e.tag == ValueTag::Real) every = std::max(e.to_real(), 0.05);
        else if (e.tag == ValueTag::Decimal) every = std::max(decimal_to_real(e), 0.05);
        const Value t = option_value(args[2], "tables");
        if (t.tag == ValueTag::List) {
            tables.clear();
            for (const Value& name : t.as_list()) tables.push_back(name.to_text());
        }
    }
    auto box = new_map();
    set(*box, "columns", make_list({}));
    set(*box, "rows", make_list({}));
    set(*box, "records", make_list({}));
    set(*box, "ok", make_bool(false));
    set(*box, "error", make_string(""));
    set(*box, "changes", make_int(0));
    set(*box, "runs", make_int(0));
    set(*box, "changed_at", make_real(0));
    set(*box, "watching", make_string(tables.empty() ? "polling" : "zsql changes"));
    set(*box, "timer", make_int(0));
    std::string probe;
    if (!tables.empty()) {
        probe = "SELECT ZSQL_CHANGES(";
        for (size_t i = 0; i < tables.size(); ++i) probe += (i ? ", " : "") + quote_sql_text(tables[i]);
        probe += ")";
    }
    auto ctx = new_map();
    const Value box_value = make_map_value(box);
    set(*ctx, "box", box_value);
    set(*ctx, "db", args[0]);
    set(*ctx, "sql", args[1]);
    set(*ctx, "probe", make_string(probe));
    set(*ctx, "marker", make_nil());
    Value method = make_bound_method(make_map_value(ctx), "live", 0, 0, live_refresh);
    std::vector<Value> none;
    std::string ignored;
    live_refresh(vm, *method.method_obj(), none, ignored);
    Timer t;
    t.id = vm.next_timer_id++;
    t.period_ms = every * 1000.0;
    t.due_ms = steady_ms() + t.period_ms;
    t.fn = method;
    vm.timers.push_back(std::move(t));
    box->set("timer", make_int(static_cast<int64_t>(vm.timers.back().id)));
    return box_value;
}

bool word_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::shared_ptr<Session> session_from_value(const Value& v) {
    Value h = v;
    if (MapObj* m = v.map_obj()) {
        const Value* c = m->find("conn");
        if (!c) return nullptr;
        h = *c;
    }
    ExternObj* e = h.extern_obj();
    if (!e || e->kind_name != kKind || !e->payload) return nullptr;
    return std::static_pointer_cast<Session>(e->payload);
}

Value query_result_map(QueryResult& r) {
    auto m = new_map();
    set(*m, "ok", make_bool(r.done && r.error.empty()));
    set(*m, "error", make_string(r.error));
    std::vector<Value> names;
    names.reserve(r.columns.size());
    for (const auto& c : r.columns) names.push_back(make_string(c.name));
    set(*m, "columns", make_list(std::move(names)));
    set(*m, "rows", make_list(std::move(r.rows)));
    set(*m, "records", make_list(std::move(r.records)));
    set(*m, "affected_rows", make_int(static_cast<int64_t>(r.affected_rows)));
    set(*m, "last_insert_id", make_int(static_cast<int64_t>(r.last_insert_id)));
    r.rows.clear();
    r.records.clear();
    return make_map_value(m);
}

Value option_value(const Value& options, const std::string& key) {
    MapObj* m = options.map_obj();
    if (!m) return Value{};
    const Value* v = m->find(key);
    return v ? *v : Value{};
}

bool normalize_connect_options(std::vector<Value>& args, std::string& err) {
    if (args.size() != 1 || args[0].tag != ValueTag::Map) return true;
    const Value opts = args[0];
    static const char* const known[] = {"host", "port", "user", "password", "db", "database", "ssh", "read_timeout_ms"};
    for (const auto& e : opts.map_obj()->entries) {
        bool ok = false;
        for (const char* k : known) ok = ok || e.key == k;
        if (!ok) {
            err = "db_connect(): no option \"" + e.key + "\" (host, port, user, password, db, ssh, read_timeout_ms)";
            return false;
        }
    }
    const Value host = option_value(opts, "host");
    if (host.tag != ValueTag::String || host.as_string().empty()) {
        err = "db_connect(): the map has no \"host\"";
        return false;
    }
    Value port = option_value(opts, "port");
    if (port.tag == ValueTag::String) port = make_int(leading_integer(port.as_string()));
    else if (port.is_nil()) port = make_int(3306);
    if (!port.is_number()) {
        err = "db_connect(): \"port\" is a number";
        return false;
    }
    const Value ssh = option_value(opts, "ssh");
    if (!ssh.is_nil() && ssh.tag != ValueTag::String) {
        err = "db_connect(): \"ssh\" is a destination string";
        return false;
    }
    const Value timeout = option_value(opts, "read_timeout_ms");
    if (!timeout.is_nil() && !timeout.is_number()) {
        err = "db_connect(): \"read_timeout_ms\" is a number";
        return false;
    }
    const Value user = option_value(opts, "user"), password = option_value(opts, "password");
    Value db = option_value(opts, "db");
    if (db.is_nil()) db = option_value(opts, "database");
    args = {host,
            port,
            user.is_nil() ? make_string("") : user,
            password.is_nil() ? make_string("") : password,
            db,
            ssh.tag == ValueTag::String && !ssh.as_string().empty() ? ssh : Value{},
            timeout};
    return true;
}

std::vector<std::string> tables_of_query(const std::string& sql) {
    std::string up = sql;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::vector<std::string> out;
    for (const std::string kw : {"FROM", "JOIN"}) {
        for (size_t at = up.find(kw); at != std::string::npos; at = up.find(kw, at + 1)) {
            const size_t end = at + kw.size();
            if ((at > 0 && word_byte(static_cast<unsigned char>(up[at - 1]))) ||
                (end < up.size() && word_byte(static_cast<unsigned char>(up[end]))))
                continue;
            size_t p = end;
            while (p < sql.size() && (sql[p] == ' ' || sql[p] == '\t' || sql[p] == '\n' || sql[p] == '\v' ||
                                      sql[p] == '\f' || sql[p] == '\r'))
                ++p;
            if (p < sql.size() && sql[p] == '(') continue;
            std::string name;
            for (; p < sql.size(); ++p) {
                const unsigned char c = static_cast<unsigned char>(sql[p]);
                if (!(word_byte(c) || c == '_' || c == '.' || c == '`')) break;
                if (c != '`') name += static_cast<char>(c);
            }
            if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    }
    return out;
}

std::string quote_sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "'";
}

void register_db_builtins(Vm& vm) {
    static const BuiltinRow rows[] = {
        {"db_connect", 1, 5, bi_db_connect},   {"db_query", 2, 4, bi_db_query},
        {"db_escape", 1, 1, bi_db_escape},     {"db_quote", 1, 1, bi_db_quote},
        {"db_close", 1, 1, bi_db_close},       {"db_tables", 1, 2, bi_db_tables},
        {"db_transaction", 2, 2, bi_db_transaction}, {"live", 2, 3, bi_live},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
