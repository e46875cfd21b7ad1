// `velth app` as a new user meets it: check and pack of app folders, the
// refusals they print, and the named hosts list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "apphost/bundle.h"
#include "cli/app_command.h"
#include "hal/env.h"
#include "support/run_process.h"

using velth_test::run_shell;
using velth_test::sh_quote;
namespace fs = std::filesystem;

namespace {

class AppCommandProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("velth-app-" + std::to_string(rd()));
        fs::create_directories(root / "home");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void put(const std::string& rel, const std::string& content) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << content;
    }
    velth_test::ProcessResult app(const std::string& args) {
        return run_shell("VELTH_HOME=" + sh_quote((root / "home").string()) + " " + sh_quote(VELTH_EXE) + " app " +
                             args,
                         {}, root.string());
    }
    std::string version_of(const std::string& folder) {
        auto r = app("check " + folder);
        const auto at = r.out.find("version ");
        return at == std::string::npos ? "" : r.out.substr(at + 8, 16);
    }
    fs::path root;
};

const std::string kWorker = "let app = {\"name\": \"shop\", \"description\": \"a worker\"}\n";

}  // namespace

TEST_F(AppCommandProcess, UsageAndUnknownHosts) {
    auto none = app("");
    EXPECT_EQ(none.status, 64);
    EXPECT_EQ(none.err.substr(0, 22), "velth app check <dir> ");
    auto help = app("help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, none.err);
    EXPECT_NE(help.out.find("HOST is `local` (default), a name from hosts.json, or ADDRESS:PORT with key=<key|@file>.\n"),
              std::string::npos);
    auto status = app("status at box");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.err, "velth app: no host called box in " + (root / "home").string() +
                              "/hosts.json, and no key=<key|@file> for it\n");
}

TEST_F(AppCommandProcess, CheckAndPackSummarise) {
    put("shop/app.vl", kWorker);
    put("shop/main.vl", "print(1)");
    put("shop/.git/HEAD", "ref");
    put("shop/.velth/apps/x", "store");
    auto check = app("check shop");
    ASSERT_EQ(check.status, 0) << check.err;
    const std::string version = version_of("shop");
    EXPECT_EQ(check.out, "shop: 2 file(s), version " + version + ", worker; everything compiles\n");

    put("web/app.vl", "let app = {\"name\": \"site\", \"port\": 8080}\n");
    put("web/main.vl", "");
    EXPECT_EQ(app("check web").out.substr(app("check web").out.find(", web")),
              ", web on port 8080; everything compiles\n");

    auto pack = app("pack shop");
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.out, "shop: 2 file(s), version " + version + ", worker; everything compiles\nwrote shop-" + version +
                            ".app\n");
    auto bundle = ovex::apps::read_bundle(velth_test::slurp((root / ("shop-" + version + ".app")).string()));
    ASSERT_TRUE(bundle.ok);
    EXPECT_EQ(bundle->name, "shop");
    EXPECT_EQ(bundle->version, version);
    EXPECT_EQ(bundle->files.size(), 2u);
}

TEST_F(AppCommandProcess, RefusalsNameWhatToMove) {
    const std::string pem = "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIB\\n";
    struct Row {
        const char* what;
        std::map<std::string, std::string> files;
        std::string err;
    } rows[] = {
        {"no app.vl", {{"a/src/app.vl", kWorker}}, "velth app: a has no app.vl: it is what makes a directory an app"},
        {"a pfx by name",
         {{"a/app.vl", kWorker}, {"a/main.vl", ""}, {"a/keys/Server.PFX", ""}},
         "velth app: a holds a key file (keys/Server.PFX): an app is sent whole to every machine it runs on. Move keys "
         "outside the app's folder; an app reads its secrets with `velth app secret`"},
        {"a client secret by name",
         {{"a/app.vl", kWorker}, {"a/main.vl", ""}, {"a/client_secret_1.apps.json", "{}"}},
         "velth app: a holds a key file (client_secret_1.apps.json): an app is sent whole to every machine it runs "
         "on. Move keys outside the app's folder; an app reads its secrets with `velth app secret`"},
        {"a PEM key inside JSON",
         {{"a/app.vl", kWorker}, {"a/main.vl", ""}, {"a/svc.json", "{\"private_key\": \"" + pem + "\"}"}},
         "velth app: a: the app holds a key file (svc.json): an app is sent whole to every machine it runs on. Keep "
         "keys outside the app's folder; an app reads its secrets with `velth app secret`"},
        {"a bad name", {{"a/app.vl", "let app = {\"name\": \"my shop\"}"}, {"a/main.vl", ""}},
         "velth app: app.vl: \"name\" is letters, digits, - and _ (got \"my shop\")"},
        {"a missing main", {{"a/app.vl", "let app = {\"name\": \"s\", \"main\": \"srv.vl\"}"}},
         "velth app: app.vl names \"srv.vl\" as its main, and the app has no such file"},
        {"a Thing reading files",
         {{"a/app.vl", kWorker}, {"a/main.vl", ""}, {"a/things/t.vl", "let x = 1\nprint(read_file(\"y\"))"}},
         "velth app: things/t.vl:2: 'read_file' is not available in a Thing (pure builtins only: docs/things.md)"},
        {"a file that does not compile",
         {{"a/app.vl", kWorker}, {"a/main.vl", "let = 1"}},
         "velth app: main.vl:1: "},
    };
    for (const auto& r : rows) {
        fs::remove_all(root / "a");
        for (const auto& [path, content] : r.files) put(path, content);
        auto got = app("check a");
        EXPECT_EQ(got.status, 1) << r.what;
        EXPECT_EQ(got.err.substr(0, r.err.size()), r.err) << r.what;
        EXPECT_EQ(got.err.back(), '\n') << r.what;
        EXPECT_EQ(got.out, "") << r.what;
    }
}

TEST_F(AppCommandProcess, SizeRefusals) {
    put("many/app.vl", kWorker);
    put("many/main.vl", "");
    fs::create_directories(root / "many" / "node_modules");
    for (int i = 0; i < 5990; ++i) std::ofstream(root / "many" / "node_modules" / std::to_string(i));
    for (int i = 0; i < 8; ++i) put("many/src/" + std::to_string(i) + ".vl", "");
    auto many = app("check many");
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.err.find(" in 6000 files; an app is at most 64.0 MB in 5000 files, since it is held and sent "
                            "whole. Largest: node_modules 5990 files, src 8 files, main.vl 1 files. Build output "
                            "and downloads belong outside the app's folder\n"),
              std::string::npos)
        << many.err;

    put("big/app.vl", kWorker);
    put("big/build/out.bin", "");
    fs::resize_file(root / "big/build/out.bin", 70ull << 20);
    auto big = app("check big");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.err.substr(0, 28), "velth app: big is 70.0 MB in");
    EXPECT_NE(big.err.find("Largest: build 70.0 MB, app.vl 1 KB."), std::string::npos) << big.err;
}

TEST_F(AppCommandProcess, NamedHosts) {
    EXPECT_EQ(app("hosts").out, "local  127.0.0.1:7480\n");
    put("home/host.port", "9001\n");
    EXPECT_EQ(app("add-host box 10.0.0.5 key=abc").out, "host box is 10.0.0.5:7480\n");
    EXPECT_EQ(app("add-host other 10.0.0.9:7100 key=k").status, 0);
    auto second = app("add-host box 10.0.0.6:7000 key=@/keys/box");
    EXPECT_EQ(second.out, "host box is 10.0.0.6:7000\n");
    EXPECT_EQ(velth_test::slurp((root / "home/hosts.json").string()),
              R"({"box":{"address":"10.0.0.6","port":7000,"key_file":"/keys/box"},)"
              R"("other":{"address":"10.0.0.9","port":7100,"key":"k"}})");
    EXPECT_EQ(app("hosts").out, "local  127.0.0.1:9001\nbox  10.0.0.6:7000\nother  10.0.0.9:7100\n");
    auto no_key = app("add-host box 10.0.0.5");
    EXPECT_EQ(no_key.status, 64);
    EXPECT_EQ(no_key.err, "velth app add-host NAME ADDRESS[:PORT] key=<key|@file>\n");

    put("home/hosts.json", "{\"box\": {\"address\": ");
    auto broken = app("add-host new 10.0.0.7 key=x");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find((root / "home/hosts.json").string()), std::string::npos) << broken.err;
    EXPECT_EQ(velth_test::slurp((root / "home/hosts.json").string()), "{\"box\": {\"address\": ");
}

TEST(AppHome, DefaultHomeFollowsTheEnvironment) {
    auto& host = ovex::hal::platform_host();
    struct Row {
        const char *velth_home, *local, *home, *want;
    } rows[] = {
        {"/v", "C:\\Users\\a\\AppData\\Local", "/h", "/v"},
        {"", "C:\\Users\\a\\AppData\\Local", "/h", "C:\\Users\\a\\AppData\\Local\\velth"},
        {"", "", "/home/a", "/home/a/.velth"},
        {"", "", "", "./.velth"},
    };
    const std::string saved_home = host.get_env("HOME");
    for (const auto& r : rows) {
        ovex::hal::set_env("VELTH_HOME", r.velth_home);
        ovex::hal::set_env("LOCALAPPDATA", r.local);
        ovex::hal::set_env("HOME", r.home);
        EXPECT_EQ(velth_cli::default_home(host), r.want) << r.want;
    }
    ovex::hal::unset_env("VELTH_HOME");
    ovex::hal::unset_env("LOCALAPPDATA");
    ovex::hal::set_env("HOME", saved_home);
}
