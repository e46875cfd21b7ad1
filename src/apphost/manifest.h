// app.vl is a velth script that sets the global `app` to a map; the host
// runs it in a small sandbox and reads that map into a Manifest.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apphost/bundle.h"
#include "core/value/value.h"
#include "hal/result.h"

namespace ovex::apps {

struct Manifest {
    std::string name;
    std::string main = "main.vl";
    std::string kind = "web";
    std::string listen = "local";
    std::string restart = "always";
    std::string check;
    std::string deployed;
    std::string description;
    std::int32_t port = 0;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> secrets;
    std::vector<std::string> requires_;  // `requires` is a C++20 keyword
    std::string health_path = "/";
    std::vector<std::int32_t> health_ok;
    std::int32_t health_timeout = 30;
    std::int64_t max_steps = 200000000;
    std::int64_t max_body = 16777216;
};

inline constexpr std::uint64_t kManifestSteps = 2000000;

Result<Manifest> read_manifest(const Bundle& bundle);

std::int64_t manifest_number(const userland::velth::Value& map, const std::string& key, std::int64_t def);
const userland::velth::Value* map_value_at(const userland::velth::Value& value, const std::string& key);
bool bundle_file_reader(const Bundle& bundle, const std::string& path, std::string& out);

}  // namespace ovex::apps
