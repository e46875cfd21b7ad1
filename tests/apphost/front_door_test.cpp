// `velth app run` as a new user meets it: its report, settings and secrets
// given with --dir, and its front door to python3's raw sockets and to
// headless chromium (tests/apphost/front_door/front_door.py).
#include <gtest/gtest.h>

#include <string>

#include "support/oracle.h"

TEST(FrontDoor, AppRunAnswersRawSocketsAndABrowser) {
    VELTH_REQUIRE_ORACLE("sh -c 'command -v chromium-headless-shell || command -v chromium'");
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/apphost/front_door/front_door.py";
    auto got = velth_test::run_oracle("python3 '" + script + "' '" + std::string(VELTH_EXE) + "' 2>&1; echo rc=$?");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "ok\nrc=0\n");
}
