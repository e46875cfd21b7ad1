// Things: modules under things/ that may use only the pure builtins, the
// Thing functions, import and what their own modules define. The check
// also compiles every velth file of the bundle.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apphost/bundle.h"
#include "hal/result.h"

namespace ovex::userland::velth {
struct FnObj;
}

namespace ovex::apps {

Error check_things(const Bundle& bundle);
std::string check_thing(const Bundle& bundle, const std::string& path,
                        const std::shared_ptr<userland::velth::FnObj>& fn);

const std::vector<std::string>& thing_function_names();
const std::set<std::string>& thing_allowed_names();

// Names a function reads (with the line of the first read) and writes,
// its nested functions included.
void collect_globals(const userland::velth::FnObj& fn, std::map<std::string, int>& reads,
                     std::set<std::string>& defined);
std::vector<std::string> scan_imports(const std::string& text);
std::string resolve_import_path(const std::string& importer, const std::string& import);
void push_path_segments(std::vector<std::string>& segments, const std::string& path);
std::optional<std::string> bundle_file(const Bundle& bundle, const std::string& path);

}  // namespace ovex::apps
