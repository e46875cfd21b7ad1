// Where the tests find the source tree, its test data and the built tool.
// The paths are compiled into one generated file, not into every test's
// compile line, so a checkout in another folder still hits the compiler
// cache for every other object.
#pragma once

namespace velth_test {
const char* source_dir();
const char* test_data_dir();
const char* velth_exe();
}  // namespace velth_test
