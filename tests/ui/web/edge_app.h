// The pane the tests of heads at the edges of HTTP/1.1 and of proxies in
// front serve (tests/ui/web/edge_pane.vl), by the serve command and by an
// app's front door alike.
#pragma once

#include <string>

#include "support/run_process.h"

namespace velth_test {

inline std::string edge_pane() { return slurp(std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/edge_pane.vl"); }

}  // namespace velth_test
