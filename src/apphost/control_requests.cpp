// The control requests: one JSON object naming an operation, one JSON
// answer that starts with "ok" and "machine".
#include <map>

#include "apphost/app_host.h"
#include "apphost/control.h"
#include "crypto/base64.h"

namespace ovex::apps {

namespace {

using hal::JsonValue;

const char* const kAppOps[] = {"rollback", "start", "stop", "restart", "remove", "logs",
                               "versions", "set", "secret", "settings", "secrets"};

bool names_an_app(const std::string& op) {
    for (const char* o : kAppOps)
        if (op == o) return true;
    return false;
}

std::string finish(JsonValue& answer, const Error& e) {
    return e.kind ? control_error_answer(answer, e.message) : answer.write();
}

JsonValue status_apps(AppHost& host) {
    JsonValue apps;
    apps.kind = JsonValue::kArray;
    const std::int64_t now = host.platform().wall_clock_ns();
    for (const AppHost::AppStatus& s : host.status()) {
        JsonValue a = JsonValue::object();
        a.set("name", JsonValue::from_string(s.name));
        a.set("state", JsonValue::from_string(s.state));
        a.set("version", JsonValue::from_string(s.version));
        a.set("kind", JsonValue::from_string(s.kind));
        a.set("port", JsonValue::from_int(static_cast<std::int32_t>(s.port)));
        a.set("since", JsonValue::from_string(s.since ? format_log_time(s.since) : std::string()));
        const std::int64_t up =
            s.since && now > static_cast<std::int64_t>(s.since) ? (now - static_cast<std::int64_t>(s.since)) / 1000000000 : 0;
        a.set("uptime_s", JsonValue::from_int(up));
        a.set("restarts", JsonValue::from_int(static_cast<std::int64_t>(s.restarts)));
        a.set("requests", JsonValue::from_int(static_cast<std::int64_t>(s.requests)));
        a.set("failures", JsonValue::from_int(static_cast<std::int64_t>(s.failures)));
        a.set("error", JsonValue::from_string(s.note));
        apps.push(std::move(a));
    }
    return apps;
}

std::string deploy_answer(AppHost& host, const JsonValue& request, JsonValue& answer) {
    auto bytes = crypto::base64_decode(request.get("bundle").as_string());
    if (!bytes.ok) return control_error_answer(answer, "the bundle is not base64");
    auto bundle = read_bundle(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!bundle.ok) return control_error_answer(answer, bundle.error.message);
    std::vector<std::string> report;
    auto version = host.deploy(*bundle, report);
    answer.set("report", json_string_array(report));
    if (!version.ok) return control_error_answer(answer, version.error.message);
    answer.set("version", JsonValue::from_string(*version));
    return answer.write();
}

std::string set_answer(AppHost& host, const std::string& app, const JsonValue& request, bool secrets,
                       JsonValue& answer) {
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : request.get("values").members) values[name] = value.as_string();
    std::vector<std::string> unset;
    for (const JsonValue& name : request.get("unset").elements) unset.push_back(name.as_string());
    return finish(answer, host.set_values(app, values, secrets, unset));
}

}  // namespace

std::string AppHost::handle_control(const std::string& request) {
    auto parsed = hal::parse_json(request, kMaxControlRequest);
    if (!parsed.ok) {
        JsonValue answer = JsonValue::object();
        return control_error_answer(answer, "not JSON: " + parsed.error.message);
    }
    const JsonValue& req = *parsed;
    const std::string op = req.get("op").as_string();
    const std::string app = req.get("app").as_string();
    JsonValue answer = JsonValue::object();
    answer.set("ok", JsonValue::from_bool(true));
    answer.set("machine", JsonValue::from_string(options_.machine));
    if (names_an_app(op) && !valid_app_name(app)) return control_error_answer(answer, "not an app name: " + app);

    if (op == "status") {
        answer.set("apps", status_apps(*this));
        answer.set("capabilities", json_string_array(options_.capabilities));
        return answer.write();
    }
    if (op == "deploy") return deploy_answer(*this, req, answer);
    if (op == "start") return finish(answer, start(app));
    if (op == "stop") return finish(answer, stop(app));
    if (op == "restart") return finish(answer, restart(app));
    if (op == "remove") return finish(answer, remove(app));
    if (op == "rollback") {
        std::vector<std::string> report;
        auto back = rollback(app, report);
        answer.set("report", json_string_array(report));
        return back.ok ? answer.write() : control_error_answer(answer, back.error.message);
    }
    if (op == "logs") {
        const JsonValue& n = req.get("n");
        std::int64_t lines = n.kind == JsonValue::kNumber ? n.as_int(100) : 100;
        if (lines < 2) lines = 1;
        answer.set("lines", json_string_array(log_tail(app, static_cast<std::size_t>(lines))));
        return answer.write();
    }
    if (op == "versions") {
        auto opened = store_.open_record(app);
        if (!opened.ok) return control_error_answer(answer, record_trouble(app, opened.error));
        const AppRecord& record = opened.value();
        answer.set("current", JsonValue::from_string(record.current));
        JsonValue history;
        history.kind = JsonValue::kArray;
        for (const HistoryEntry& h : record.history) {
            JsonValue e = JsonValue::object();
            e.set("version", JsonValue::from_string(h.version));
            e.set("at", JsonValue::from_string(format_log_time(static_cast<std::uint64_t>(h.at))));
            history.push(std::move(e));
        }
        answer.set("history", std::move(history));
        return answer.write();
    }
    if (op == "set" || op == "secret") return set_answer(*this, app, req, op == "secret", answer);
    if (op == "settings" || op == "secrets") {
        // A map that does not open is not shown as an empty one.
        if (auto opened = store_.open_values(app, op == "secrets"); !opened.ok)
            return control_error_answer(answer, opened.error.message);
        answer.set("names", json_string_array(value_names(app, op == "secrets")));
        return answer.write();
    }
    return control_error_answer(answer, "unknown request \"" + op +
                                             "\" (status, deploy, start, stop, restart, rollback, remove, logs, "
                                             "versions, set, secret, settings, secrets)");
}

}  // namespace ovex::apps
