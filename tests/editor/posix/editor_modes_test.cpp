#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../editor_files_fixture.h"

using editor_test::FileFixture;

namespace {

// A save replaces the file, and the new one must not widen who may read
// it nor drop a script's execute bit.
TEST(EditorSaveModes, PermissionBitsAreKept) {
    for (mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}}) {
        FileFixture f;
        f.put("m", "secret\n");
        ASSERT_EQ(::chmod(f.path("m").c_str(), mode), 0);
        ASSERT_TRUE(f.ed->open_file(f.path("m")));
        f.ed->insert_text("more ");
        ASSERT_TRUE(f.ed->save("", false)) << f.ed->status;
        struct stat st {};
        ASSERT_EQ(::stat(f.path("m").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(f.get("m"), "more secret\n");
    }
}

}  // namespace
