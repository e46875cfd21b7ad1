// JSON web tokens in compact form, signed with HMAC-SHA256 (HS256) only.
// The payload is a script map carried as JSON; verification checks the
// signature before decoding anything, then the "exp" and "nbf" claims.
#include "stdlib/jwt_builtins.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "crypto/base64.h"
#include "crypto/crypto_builtins.h"
#include "crypto/hmac.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "stdlib/json.h"

namespace ovex::userland::velth {

namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string signature_text(std::string_view secret, std::string_view signing_input) {
    return crypto::base64url_encode(crypto::hmac_sha256(bytes_of(secret), bytes_of(signing_input)));
}

std::int64_t now_seconds() { return hal::platform_host().wall_clock_ns() / 1000000000; }

Value jwt_failure(const std::shared_ptr<MapObj>& map, const char* message) {
    map->set("ok", make_bool(false));
    map->set("error", make_string(message));
    return make_map_value(map);
}

bool is_json_number(const Value& v) { return v.is_number(); }

// now > claim, with ints compared exactly and other numbers as reals.
bool after(std::int64_t now, const Value& claim) {
    if (claim.tag == ValueTag::Int) return now > claim.as_int();
    return static_cast<double>(now) > claim.to_real();
}

bool before(std::int64_t now, const Value& claim) {
    if (claim.tag == ValueTag::Int) return now < claim.as_int();
    return static_cast<double>(now) < claim.to_real();
}

Value bi_jwt_sign(Vm&, std::vector<Value>& args, std::string& err) {
    MapObj* payload = args[0].map_obj();
    if (args[0].tag != ValueTag::Map || !payload) {
        err = "jwt_sign: payload must be a map";
        return make_nil();
    }
    if (!want_string_arg(args[1], err, "jwt_sign")) return make_nil();
    const std::string& secret = args[1].as_string();
    if (secret.empty()) {
        err = "jwt_sign: the secret must not be empty";
        return make_nil();
    }
    Value claims = args[0];
    if (args.size() > 2) {
        if (!want_number_arg(args[2], err, "jwt_sign")) return make_nil();
        const std::int64_t expires_in = args[2].to_int();
        if (expires_in <= 0) {
            err = "jwt_sign: expires_in must be a positive number of seconds";
            return make_nil();
        }
        const std::int64_t now = now_seconds();
        // A huge lifetime saturates instead of wrapping into the past.
        const std::int64_t exp =
            expires_in > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                          : now + expires_in;
        // A copy, so the script's own map keeps its entries untouched.
        auto copy = new_map();
        for (const MapEntry& e : payload->entries) copy->set(e.key, e.value);
        copy->set("iat", make_int(now));
        copy->set("exp", make_int(exp));
        claims = make_map_value(copy);
    }
    std::string token = crypto::base64url_encode(bytes_of(kHeader));
    token += '.';
    token += crypto::base64url_encode(bytes_of(value_to_json(claims)));
    const std::string signature = signature_text(secret, token);
    token += '.';
    token += signature;
    return make_string(std::move(token));
}

Value bi_jwt_verify(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "jwt_verify")) return make_nil();
    if (!want_string_arg(args[1], err, "jwt_verify")) return make_nil();
    if (args[1].as_string().empty()) {
        err = "jwt_verify: the secret must not be empty";
        return make_nil();
    }
    return jwt_verify_at(args[0].as_string(), args[1].as_string(), now_seconds());
}

}  // namespace

Value jwt_verify_at(std::string_view token, std::string_view secret, std::int64_t now) {
    auto result = new_map();
    const std::size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return jwt_failure(result, "malformed token: missing dot");
    const std::size_t dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return jwt_failure(result, "malformed token: expected exactly three parts");

    // The signature first, compared as text in constant time: only the
    // canonical encoding of the right tag passes, and nothing is decoded
    // from a token that was not signed with this secret.
    const std::string expected = signature_text(secret, token.substr(0, dot2));
    const std::string_view given = token.substr(dot2 + 1);
    if (given.size() != expected.size()) return jwt_failure(result, "invalid signature");
    unsigned diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
    if (diff != 0) return jwt_failure(result, "invalid signature");

    bool ok = false;
    const std::string header_json = crypto::base64url_decode(token.substr(0, dot1), ok);
    if (!ok) return jwt_failure(result, "invalid header base64");
    std::string parse_err;
    const Value header = json_to_value(header_json, parse_err);
    const Value* alg = parse_err.empty() && header.tag == ValueTag::Map && header.map_obj()
                           ? header.map_obj()->find("alg")
                           : nullptr;
    if (!alg || alg->tag != ValueTag::String || alg->as_string() != "HS256")
        return jwt_failure(result, "unsupported or missing algorithm in header");

    const std::string payload_json = crypto::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1), ok);
    if (!ok) return jwt_failure(result, "invalid payload base64");
    parse_err.clear();
    Value payload = json_to_value(payload_json, parse_err);
    if (!parse_err.empty() || payload.tag != ValueTag::Map || !payload.map_obj())
        return jwt_failure(result, "invalid payload JSON");

    if (const Value* exp = payload.map_obj()->find("exp")) {
        if (!is_json_number(*exp)) return jwt_failure(result, "exp is not a number");
        if (after(now, *exp)) return jwt_failure(result, "token has expired");
    }
    if (const Value* nbf = payload.map_obj()->find("nbf")) {
        if (!is_json_number(*nbf)) return jwt_failure(result, "nbf is not a number");
        if (before(now, *nbf)) return jwt_failure(result, "token not yet valid");
    }
    result->set("ok", make_bool(true));
    result->set("payload", std::move(payload));
    return make_map_value(result);
}

VELTH_STARTUP_CODE void register_jwt_builtins(Vm& vm) {
    vm.register_native("jwt_sign", 2, 3, bi_jwt_sign);
    vm.register_native("jwt_verify", 2, 2, bi_jwt_verify);
}

}  // namespace ovex::userland::velth
