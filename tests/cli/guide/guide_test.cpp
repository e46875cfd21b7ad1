// The guide and the example programs as a reader runs them: every code
// block of the pages in docs/ prints exactly what is written beside it,
// every program in examples/ prints what is recorded beside it, the pane
// example shows on screen and in a browser what its page says, and the
// builtin index is the one the runtime's registrations make.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtins_index.h"
#include "support/own_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

const std::string kExe = VELTH_EXE;
const fs::path kRoot = VELTH_SOURCE_DIR;

struct Block {
    std::string language, text;
    int line = 0;  // of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    Block* open = nullptr;
    int line_number = 0;
    size_t pos = 0;
    while (pos < markdown.size()) {
        size_t end = markdown.find('\n', pos);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
            } else {
                blocks.push_back({line.substr(3), "", line_number});
                open = &blocks.back();
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

std::vector<fs::path> guide_pages() {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

bool wait_for(const std::function<bool()>& done, int tenths = 200) {
    for (int i = 0; i < tenths; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One command of a shell session ("$ " and the command) and the lines it
// prints, as the page shows them.
struct Command {
    std::string line, expected;
    int at = 0;  // line in the page
};

std::vector<Command> session_commands(const Block& b) {
    std::vector<Command> out;
    int line = b.line;
    size_t pos = 0;
    while (pos < b.text.size()) {
        size_t end = b.text.find('\n', pos);
        std::string l = b.text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        if (l.rfind("$ ", 0) == 0) out.push_back({l.substr(2), "", line});
        else if (!out.empty()) out.back().expected += l + "\n";
    }
    return out;
}

// An output line of the page against the line printed: "<...>" in the page
// stands for text that differs from run to run.
bool line_matches(const std::string& expected, const std::string& got) {
    static const std::regex placeholder("<[a-z][a-z ]*>");
    std::string pattern;
    auto literal = [&pattern](const std::string& text) {
        for (char ch : text) {
            if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) pattern += '\\';
            pattern += ch;
        }
    };
    size_t last = 0;
    for (std::sregex_iterator it(expected.begin(), expected.end(), placeholder), end; it != end; ++it) {
        literal(expected.substr(last, static_cast<size_t>(it->position()) - last));
        pattern += ".*";
        last = static_cast<size_t>(it->position() + it->length());
    }
    literal(expected.substr(last));
    return std::regex_match(got, std::regex(pattern));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool output_matches(const std::string& expected, const std::string& got) {
    const std::vector<std::string> want = lines_of(expected), have = lines_of(got);
    if (want.size() != have.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (!line_matches(want[i], have[i])) return false;
    return true;
}

// A copy of the parts of the tree the pages' commands use, in a folder of
// its own, with a home of its own: the commands run from its top as from a
// checkout, and nothing they make lands in the real tree or settings.
class Checkout {
  public:
    Checkout() : dir(velth_test::temp_path("velth-guide")) {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "build/release");
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tests");
        fs::create_directories(dir / ".session");
        // apps is copied: pack.sh finds the executable relative to itself.
        fs::copy(kRoot / "apps", dir / "apps", fs::copy_options::recursive);
        fs::create_directory_symlink(kRoot / "examples", dir / "examples");
        fs::create_directory_symlink(kRoot / "tests/netbed", dir / "tests/netbed");
        fs::create_symlink(kExe, dir / "build/release/velth");
        fs::create_symlink(kExe, dir / "bin/velth");
    }
    ~Checkout() { fs::remove_all(dir); }

    // Runs the commands in order in one bash, so that variables, functions
    // and files carry from one to the next; each one's output and status.
    std::vector<velth_test::ProcessResult> run(const std::vector<Command>& commands) {
        std::string script = "cd " + sh_quote(dir.string()) + "\n" + environment();
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string out = (dir / ".session" / std::to_string(i)).string();
            script += "{ " + commands[i].line + "\n} >" + sh_quote(out) + " 2>&1; echo $? >" + sh_quote(out + ".rc") + "\n";
        }
        std::ofstream(dir / ".session/script.sh", std::ios::binary) << script;
        // A session that hangs (a host never reachable) ends in time.
        run_shell("timeout 300 bash " + sh_quote((dir / ".session/script.sh").string()));
        std::vector<velth_test::ProcessResult> results;
        for (size_t i = 0; i < commands.size(); ++i) {
            const std::string out = (dir / ".session" / std::to_string(i)).string();
            velth_test::ProcessResult r;
            r.out = slurp(out);
            const std::string rc = slurp(out + ".rc");
            r.status = rc.empty() ? -1 : std::atoi(rc.c_str());
            results.push_back(r);
        }
        return results;
    }
    std::string environment() const {
        const std::string home = (dir / "home").string();
        return "export PATH=" + sh_quote((dir / "bin").string()) + ":\"$PATH\" HOME=" + sh_quote(home) +
               " XDG_CONFIG_HOME=" + sh_quote(home + "/.config") + " XDG_DATA_HOME=" + sh_quote(home + "/.local/share") +
               " VELTH_VIDEO=dummy\nunset VISTARUNE_DIR VELTH_PORT VELTH_HOST\n";
    }
    fs::path dir;
};

// `velth serve` started as a session's first command shows, on a port the
// system picks (the page shows the default, 8080).
struct Served {
    Checkout& checkout;
    std::string announced, port;
    velth_test::OwnProcess server;
    Served(Checkout& c, const std::string& command) : checkout(c) {
        const std::string d = sh_quote(c.dir.string());
        // The last block's announcement goes first: the new server's
        // redirection happens in the background, after this returns.
        run_shell("cd " + d + " && rm -f .session/serve.out && " + c.environment() + "(" + command +
                  " --port 0 >.session/serve.out 2>&1 & echo $! >.session/serve.pid)");
        server = velth_test::OwnProcess::from_pid_file((c.dir / ".session/serve.pid").string());
        wait_for([&] { return slurp((c.dir / ".session/serve.out").string()).find('\n') != std::string::npos; });
        announced = slurp((c.dir / ".session/serve.out").string());
        std::smatch m;
        if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
    }
    ~Served() { server.end(); }
    std::string local(const std::string& text) const { return replace_all(text, "127.0.0.1:8080", "127.0.0.1:" + port); }
};

void expect_session(Checkout& c, const std::vector<Command>& commands, const std::string& page) {
    const auto results = c.run(commands);
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& cmd = commands[i];
        EXPECT_EQ(results[i].status, 0) << page << ":" << cmd.at << ": $ " << cmd.line << "\n" << results[i].out;
        EXPECT_TRUE(output_matches(cmd.expected, results[i].out))
            << page << ":" << cmd.at << ": $ " << cmd.line << "\nthe page shows:\n" << cmd.expected << "it printed:\n"
            << results[i].out;
    }
}

// Runs one page: programs with their output, files shown whole, shell
// sessions; sessions that need the network bed only when `bed` names its
// prefix, and those against an openssl server only with `openssl`.
// Anything else would go unchecked, so it fails.
void run_page(const fs::path& path, const std::string& bed = "", bool openssl = false) {
    const std::string page = "docs/" + path.filename().string();
    const std::vector<Block> blocks = fenced_blocks(slurp(path.string()));
    Checkout c;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        SCOPED_TRACE(page + ":" + std::to_string(b.line));
        if (b.language == "velth") {
            ASSERT_LT(i + 1, blocks.size()) << page << ":" << b.line << " has no output block";
            const Block& out = blocks[++i];
            ASSERT_EQ(out.language, "output") << page << ":" << out.line;
            std::ofstream(c.dir / "block.vl", std::ios::binary) << b.text;
            auto r = run_shell(c.environment() + sh_quote(kExe) + " run block.vl", {}, c.dir.string());
            EXPECT_EQ(r.status, 0) << page << ":" << b.line << "\n" << r.err;
            EXPECT_EQ(r.err, "") << page << ":" << b.line;
            EXPECT_EQ(r.out, out.text) << page << ":" << b.line;
            // Laid out as velth fmt lays out the repository's programs.
            auto fmt = run_shell(sh_quote(kExe) + " fmt --check block.vl", {}, c.dir.string());
            EXPECT_EQ(fmt.status, 0) << page << ":" << b.line << " is not laid out by velth fmt";
        } else if (b.language.rfind("velth ", 0) == 0) {
            // A program of the tree shown whole; its own test runs it.
            const std::string file = b.language.substr(6);
            EXPECT_EQ(b.text, slurp((kRoot / file).string())) << page << ":" << b.line << " differs from " << file;
        } else if (b.language == "sh") {
            expect_session(c, session_commands(b), page);
        } else if (b.language == "sh serve") {
            std::vector<Command> commands = session_commands(b);
            ASSERT_FALSE(commands.empty());
            Served served(c, commands[0].line);
            ASSERT_FALSE(served.port.empty()) << served.announced;
            EXPECT_EQ(served.announced, served.local(commands[0].expected)) << page << ":" << commands[0].at;
            commands.erase(commands.begin());
            for (Command& cmd : commands) {
                cmd.line = served.local(cmd.line);
                cmd.expected = served.local(cmd.expected);
            }
            expect_session(c, commands, page);
        } else if (b.language == "sh openssl") {
            if (openssl) expect_session(c, session_commands(b), page);
        } else if (b.language == "sh bed") {
            if (bed.empty()) continue;
            std::vector<Command> commands = session_commands(b);
            for (Command& cmd : commands) {
                // The page's prefix gives way to the one this run was given.
                if (cmd.line.rfind("export NETBED_PREFIX=", 0) == 0) {
                    const std::string theirs = cmd.line.substr(21);
                    for (Command& other : commands) {
                        other.expected = replace_all(other.expected, "bed " + theirs + " is up", "bed " + bed + " is up");
                    }
                    cmd.line = "export NETBED_PREFIX=" + bed;
                }
            }
            expect_session(c, commands, page);
        } else {
            ADD_FAILURE() << page << ":" << b.line << " is a \"" << b.language << "\" block, which no test runs";
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

TEST(GuideProcess, EveryBlockOfEveryPagePrintsWhatItShows) {
    const auto pages = guide_pages();
    ASSERT_FALSE(pages.empty());
    for (const fs::path& page : pages) run_page(page);
}

// Run from another folder: an example finds its data beside itself. The
// examples in folders of their own (a pane) have tests of their own.
TEST(GuideProcess, EveryExamplePrintsItsRecordedOutput) {
    const std::string dir = velth_test::temp_path("velth-examples");
    fs::create_directories(dir);
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kRoot / "examples")) {
        if (entry.path().extension() != ".vl") continue;
        ++seen;
        fs::path expected = entry.path();
        expected.replace_extension(".out");
        ASSERT_TRUE(fs::exists(expected)) << expected << " records what " << entry.path() << " prints";
        auto r = run_shell(sh_quote(kExe) + " run " + sh_quote(entry.path().string()), {}, dir);
        EXPECT_EQ(r.status, 0) << entry.path() << "\n" << r.err;
        EXPECT_EQ(r.out, slurp(expected.string())) << entry.path();
    }
    fs::remove_all(dir);
    EXPECT_GT(seen, 0);
}

// The counter of docs/ui.md in its window, driven from outside: the heading
// and buttons the page describes, two clicks on "Add one", then "Reset".
TEST(GuideProcess, TheCounterExampleInItsWindow) {
    Checkout c;
    const fs::path drive = c.dir / "drive";
    fs::create_directory(drive);
    fs::permissions(drive, fs::perms::owner_all, fs::perm_options::replace);
    run_shell("cd " + sh_quote(c.dir.string()) + " && " + c.environment() + "export VELTH_FACE_DRIVE=" +
              sh_quote(drive.string()) + "\n(velth run examples/pane/counter.vl >.session/run.out 2>&1 & echo $! >.session/run.pid)");
    velth_test::OwnProcess window = velth_test::OwnProcess::from_pid_file((c.dir / ".session/run.pid").string());
    const std::string layout = (drive / "layout.json").string();
    // A minute each: the sanitizer build of the window starts slowly on a loaded machine.
    auto shows = [&](const std::string& text) {
        return wait_for([&] { return slurp(layout).find(text) != std::string::npos; }, 600);
    };
    // Written beside the folder's file and renamed into place, so the pane
    // never reads it half-written (and drops the clicks as a bad file).
    auto send = [&](const std::string& events) {
        std::ofstream(drive / "cmd.tmp") << events;
        fs::rename(drive / "cmd.tmp", drive / "cmd.json");
    };
    const bool drawn = shows("\"text\":\"Clicked 0 times\"");
    std::string first = slurp(layout);
    auto centre_of = [&](const std::string& label) {
        std::smatch m;
        const std::regex box("\\{\"widget\":\"button\",\"text\":\"" + label +
                             "\",\"x\":([0-9]+),\"y\":([0-9]+),\"width\":([0-9]+),\"height\":([0-9]+)");
        if (!std::regex_search(first, m, box)) return std::string();
        return "\"x\":" + std::to_string(std::stoi(m[1]) + std::stoi(m[3]) / 2) +
               ",\"y\":" + std::to_string(std::stoi(m[2]) + std::stoi(m[4]) / 2);
    };
    const std::string add = centre_of("Add one"), reset = centre_of("Reset");
    bool counted = false, reset_done = false;
    if (drawn && !add.empty() && !reset.empty()) {
        send("[{\"type\":\"click\"," + add + "},{\"type\":\"click\"," + add + "}]");
        counted = shows("\"text\":\"Clicked 2 times\"");
        send("[{\"type\":\"click\"," + reset + "}]");
        reset_done = shows("\"text\":\"Clicked 0 times\"");
    }
    window.end();
    ASSERT_TRUE(drawn) << slurp((c.dir / ".session/run.out").string());
    EXPECT_NE(add, "") << first;
    EXPECT_NE(reset, "") << first;
    EXPECT_TRUE(counted) << slurp(layout);
    EXPECT_TRUE(reset_done) << slurp(layout);
}

// The same counter under `velth serve`: a click sent as the page's own
// script sends it changes the count of that browser's copy only.
TEST(GuideProcess, TheCounterExampleInABrowser) {
    VELTH_REQUIRE_ORACLE("curl --version");
    Checkout c;
    Served served(c, "velth serve examples/pane/counter.vl");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    const std::string url = "http://127.0.0.1:" + served.port;
    auto heading = [](const std::string& html) {
        std::smatch m;
        return std::regex_search(html, m, std::regex("<div class=\"w-heading\">([^<]*)<")) ? m[1].str() : html;
    };
    auto curl = [&](const std::string& words) { return run_shell("curl -s " + words, {}, c.dir.string()).out; };
    const std::string page = curl("-c jar " + url + "/");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("data-act=\"([0-9a-z]+)\">Add one<"))) << page;
    const std::string event = "-b jar -H 'X-Velth-UI: 1' -H 'Origin: " + url + "' --data action=" + m[1].str() + " " +
                              url + "/_ui/event";
    curl(event);
    curl(event);
    EXPECT_EQ(heading(curl("-b jar " + url + "/")), "Clicked 2 times");
    EXPECT_EQ(heading(curl(url + "/")), "Clicked 0 times");
}

// The prices API of docs/ui.md keeps every price it answered 201 for when
// clients without a cookie post at the same time, each in a copy of the
// program of its own: 8 clients posting 25 prices each, then one GET.
TEST(GuideProcess, ThePricesExampleKeepsEveryPostOfClientsAtOnce) {
    VELTH_REQUIRE_ORACLE("curl --version");
    Checkout c;
    Served served(c, "velth serve examples/pane/prices.vl");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    const std::string url = "http://127.0.0.1:" + served.port + "/prices";
    std::string clients = "cd " + sh_quote(c.dir.string()) + "\n";
    for (int client = 0; client < 8; ++client) {
        clients += "(for i in $(seq 25); do curl -s -o /dev/null -w '%{http_code}\\n' -d "
                   "\"{\\\"item\\\": \\\"c" + std::to_string(client) + "-$i\\\", \\\"price\\\": 1}\" " + url +
                   "; done >.session/client" + std::to_string(client) + ") &\n";
    }
    run_shell(clients + "wait");
    int created = 0, other = 0;
    for (int client = 0; client < 8; ++client) {
        std::istringstream codes(slurp((c.dir / (".session/client" + std::to_string(client))).string()));
        for (std::string code; std::getline(codes, code);) (code == "201" ? created : other) += 1;
    }
    EXPECT_EQ(created, 200);
    EXPECT_EQ(other, 0);
    const std::string listed = run_shell("curl -s " + url, {}, c.dir.string()).out;
    std::istringstream lines(listed);
    std::set<std::string> items;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("total ", 0) != 0) items.insert(line);
    EXPECT_EQ(items.size(), 200u) << listed;
    EXPECT_NE(listed.find("\ntotal 200\n"), std::string::npos) << listed;
}

// The event stream of docs/ui.md as a browser reads it: the page's
// EventSource takes the route's stream (it refuses any other content type)
// and shows each tick, and the page closes it after the last.
TEST(GuideProcess, TheTicksExampleInABrowsersEventSource) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    if (!velth_test::have_oracle("chromium-headless-shell --version") && !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";
    Checkout c;
    Served served(c, "velth serve examples/pane/ticks.vl");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    const auto r = run_shell("timeout 180 python3 " + sh_quote((kRoot / "tests/cli/guide/event_source.py").string()) +
                             " " + served.port);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ticks 1 2 3\nstate 2\n");
}

// The chat of docs/ui.md as a browser uses it: the page posts through its
// form while its EventSource keeps reopening the short answers of /said,
// and both messages show (a stream that looped would have held the copy
// the posts need).
TEST(GuideProcess, TheChatExampleInABrowser) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    if (!velth_test::have_oracle("chromium-headless-shell --version") && !velth_test::have_oracle("chromium --version"))
        VELTH_PEER_MISSING("chromium-headless-shell") << "needs chromium";
    Checkout c;
    Served served(c, "velth serve examples/pane/chat.vl");
    ASSERT_FALSE(served.port.empty()) << served.announced;
    const auto r = run_shell("timeout 180 python3 " + sh_quote((kRoot / "tests/cli/guide/chat_page.py").string()) +
                             " " + served.port);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "said hello there\n");
}

// The https page's sessions: a server with a certificate made there is
// refused, then trusted through the bundle in the session's own TLS home
// (its home's data folder), and a client certificate beside that bundle is
// the one the server sees.
TEST(GuideProcess, TheHttpsPageAgainstAnOpensslServer) {
    VELTH_REQUIRE_ORACLE("openssl version");
    run_page(kRoot / "docs/https.md", "", true);
}

TEST(BuiltinIndex, IsTheRuntimesOwn) {
    std::string text, error;
    std::vector<std::string> problems;
    ASSERT_TRUE(velth_guide::builtins_index(text, error, problems)) << error;
    // Every builtin, those of velth test too, has its one line of summary.
    std::string listed;
    for (const std::string& p : problems) listed += "\n" + p;
    EXPECT_TRUE(problems.empty()) << "docs/builtins/:" << listed;
    const std::string committed = slurp((kRoot / "docs/builtins.md").string());
    EXPECT_TRUE(committed == text) << "docs/builtins.md is stale: run tools/gen-builtins-index";
    // Each name once, in a row of its own.
    std::set<std::string> names;
    int rows = 0;
    const std::regex row("^\\| `([^`]+)` \\|");
    size_t pos = 0;
    while (pos < committed.size()) {
        size_t end = committed.find('\n', pos);
        if (end == std::string::npos) end = committed.size();
        const std::string line = committed.substr(pos, end - pos);
        pos = end + 1;
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        ++rows;
        EXPECT_TRUE(names.insert(m[1].str()).second) << m[1].str() << " is listed twice";
    }
    EXPECT_GT(rows, 0);
}

// Each way a summary file can go wrong is named, with the builtins and
// lines at fault; the lines that are right are read all the same.
TEST(BuiltinIndex, SummaryFilesAreChecked) {
    const velth_test::TempDir dir("velth-summaries");
    dir.write("text-tools.txt",
              "# comment lines and empty ones are not read\n"
              "\n"
              "split\t`split(text, sep)`: a list of the parts.\n"
              "gone_long_ago\tNo such builtin.\n"
              "len\t`len(x)`: how long.\n"
              "split\tA second line.\n"
              "no tab here\n"
              "trim\ta | b\n"
              "upper\t`a \\| b` is fine.\r\n");
    dir.write("not-a-family.txt", "lower\tLower case.\n");
    dir.write("notes.md", "anything\n");
    const std::map<std::string, std::string> family_of = {
        {"split", "text tools"}, {"trim", "text tools"},  {"upper", "text tools"},
        {"lower", "text tools"}, {"len", "language"},    {"regex_split", "regular expressions"}};
    const velth_guide::Summaries s = velth_guide::read_summaries(dir.path, family_of);
    EXPECT_EQ(s.of.size(), 2u);
    EXPECT_EQ(s.of.count("split") ? s.of.at("split") : "", "`split(text, sep)`: a list of the parts.");
    EXPECT_EQ(s.of.count("upper") ? s.of.at("upper") : "", "`a \\| b` is fine.");
    const std::vector<std::string> want = {
        "docs/builtins/not-a-family.txt:1: `lower` is of the family \"text tools\": its line belongs in "
        "docs/builtins/text-tools.txt",
        "docs/builtins/text-tools.txt:4: `gone_long_ago` is no builtin a program gets",
        "docs/builtins/text-tools.txt:5: `len` is of the family \"language\": its line belongs in "
        "docs/builtins/language.txt",
        "docs/builtins/text-tools.txt:6: `split` has a summary already, at docs/builtins/text-tools.txt:3",
        "docs/builtins/text-tools.txt:7: not a name, a TAB and a summary",
        "docs/builtins/text-tools.txt:8: `trim`'s summary holds a bare | (write \\|)",
        "docs/builtins/language.txt has no summary for: len",
        "docs/builtins/regular-expressions.txt has no summary for: regex_split",
        "docs/builtins/text-tools.txt has no summary for: lower trim",
    };
    EXPECT_EQ(s.problems, want);
}

// Summary lines that once promised more than the builtin does, held to
// what they say now: each program prints what its line says it gives.
TEST(BuiltinIndex, SummariesSayWhatTheBuiltinsGive) {
    struct Case {
        const char* builtin;
        std::string program, printed;
    };
    const std::vector<Case> cases = {
        // ASCII, Latin-1 and Latin Extended-A change; other scripts and ß do not.
        {"upper", "print(upper(\"az àþ ÿ āž ı ſ\"), upper(\"αβγ привет ß\"))\n",
         "AZ ÀÞ Ÿ ĀŽ I S αβγ привет ß\n"},
        {"lower", "print(lower(\"AZ ÀÞ Ÿ ĀŽ İ\"), lower(\"ΑΒΓ ПРИВЕТ\"))\n", "az àþ ÿ āž i ΑΒΓ ПРИВЕТ\n"},
        // A field with a point is a real; {types: false} and decimal() keep it exact.
        {"csv_parse",
         "let t = \"p\\n19.99\\n0.81\\n\"\nlet r = csv_parse(t)\nlet s = csv_parse(t, {types: false})\n"
         "print(type(r[0].p), r[0].p + r[1].p, s[0].p, decimal(s[0].p) + decimal(s[1].p))\n",
         "real 20.799999999999997 19.99 20.80\n"},
        // Quotes do not keep a field a string, and leading zeros go.
        {"csv_parse",
         "let t = \"code,p\\n007,\\\"3.10\\\"\\n\"\nlet r = csv_parse(t)[0]\n"
         "print(r.code, type(r.p), r.p, csv_parse(t, {types: false})[0].code)\n",
         "7 real 3.1 007\n"},
        // What fn returns does not stop a stream; events_close does.
        {"events",
         "let id = events(\"http://127.0.0.1:9/\", fn(d) { return false })\n"
         "print(type(id), events_close(id), events_close(id))\n",
         "int true false\n"},
        // Landscape letter without opts; letters beyond the fonts' set are "?".
        {"doc.pdf",
         "let p = doc.pdf(\"<p>Łódź αβγ é€—™</p>\")\nprint(pdf_text(p).paragraphs[0].text)\n"
         "print(bytes_find(p, \"/MediaBox [0 0 792 612]\") > 0,\n"
         "      bytes_find(pdf_render(\"<p>x</p>\", \"\", {orientation: \"portrait\"}), \"/MediaBox [0 0 612 792]\") > 0)\n",
         "?ód? ??? é€—™\ntrue true\n"},
        // rights is an int of bits; a list is passed over apart, 0 in the map.
        {"Capability",
         "let c = Capability(\"files\", read_write)\n"
         "print(c.rights, c.can(write_only), c.can(grant), Capability(\"files\").rights)\n"
         "print(Capability(\"files\", [\"read\"]).rights, Capability({rights: [\"read\"]}).rights)\n",
         "3 true false 1\n1 0\n"},
        // rights keep 16 bits; no `now` is never expired.
        {"Capability",
         "let c = Capability(\"f\", -1, 5)\n"
         "print(c.rights, Capability({rights: -1}).rights, c.has_expired(), c.has_expired(5))\n",
         "65535 65535 false true\n"},
        {"hrr_bind", "print(try_call(hrr_bind, [[1, 2, 3], [1, 2, 3]]).error, len(hrr_bind([1, 0], [0, 1])))\n",
         "hrr_bind(): two lists of the same length, a power of two 2\n"},
        {"hdc_random", "print(try_call(hdc_random, [12, 1]).error, len(hdc_random(16, 1)))\n",
         "hdc_random(): bits a multiple of 8, up to 2^24 2\n"},
        {"r3d_model_drop", "let t = r3d_target(8, 8)\nprint(try_call(r3d_model_drop, [t, \"a\"]).error, r3d_model_drop(t, 3))\n",
         "r3d_model_drop() wants a number, got a string false\n"},
        {"sql_tokenize",
         "let out = []\nfor t in sql_tokenize(\"a>='x''y'\") { push(out, t.type + \" \" + t.text) }\nprint(join(out, \", \"))\n",
         "identifier a, operator >, operator =, string 'x', string 'y'\n"},
        // A handle of the wrong kind names the builtin that makes viewers.
        {"remote_connect", "print(try_call(remote_remember, [\"x\"]).error)\n",
         "remote_remember() wants what remote_connect() gave\n"},
        // The first colour is the one given, made again through HSL.
        {"palette_triadic", "print(color_to_hex(palette_triadic(0x123456)[0]))\n", "#113456\n"},
        // A shape without a fill takes `color`, by default the canvas's white.
        {"canvas_draw_svg",
         "let icon = \"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10'/></svg>\"\n"
         "let a = canvas_draw_svg(canvas_new(10, 10, 0xFFFFFFFF), icon, 0, 0, 10, 10)\n"
         "let b = canvas_draw_svg(canvas_new(10, 10, 0xFFFFFFFF), icon, 0, 0, 10, 10, 0xFF000000)\n"
         "print(color_to_hex(canvas_get_pixel(a, 5, 5)), color_to_hex(canvas_get_pixel(b, 5, 5)))\n",
         "#ffffff #000000\n"},
        // A light square of 0.37 to 0.64 of the side is a target; others are not.
        {"image_find_marker",
         "for inner in [70, 76, 100, 128, 134] {\n"
         "  let c = canvas_new(400, 400, 0xFFFFFFFF)\n"
         "  canvas_fill_rect(c, 100, 100, 200, 200, 0xFF000000)\n"
         "  canvas_fill_rect(c, 200 - inner / 2, 200 - inner / 2, inner, inner, 0xFFFFFFFF)\n"
         "  print(inner, image_find_marker(c) != nil)\n"
         "}\n",
         "70 false\n76 true\n100 true\n128 true\n134 false\n"},
        // The rectangle's corners in the fixed order, the origin last.
        {"camera_pose_rect",
         "let pic = fn(p) { return [320 + p[0] * 2, 240 - p[1] * 2] }\n"
         "let plane = [[0, 0], [100, 0], [100, 100], [0, 100]]\n"
         "let picture = [pic([0, 0]), pic([100, 0]), pic([100, 100]), pic([0, 100])]\n"
         "let corners = [pic([10, 40]), pic([50, 40]), pic([50, 20]), pic([10, 20])]\n"
         "let r = camera_pose_rect(plane, picture, corners, 640, 480).rect\n"
         "print(round(r.x), round(r.y), round(r.angle), round(r.width), round(r.height))\n",
         "10 20 0 40 20\n"},
        // Exact decimals up to 38 significant digits; longer numbers are reals.
        {"json_parse",
         R"vl(print(type(json_parse(repeat("9", 38))), type(json_parse("1.5")), json_parse("1" + repeat("0", 40)), json_parse(repeat("9", 400)))
)vl",
         "decimal decimal 1e+40 inf\n"},
        // The Exif orientation (6: turn clockwise) is not applied; the
        // builtins the line names turn the picture.
        {"image_decode",
         R"vl(let j = canvas_to_jpeg(canvas_new(4, 2, 0xFFFF0000))
let exif = hex_decode("ffe10022457869660000" + "4d4d002a00000008" + "0001011200030000000100060000" + "00000000")
let p = image_decode(slice(j, 0, 2) + exif + slice(j, 2))
print(canvas_width(p), canvas_height(p))
let src = canvas_new(3, 2, 0xFF000000)
canvas_set_pixel(src, 0, 0, 0xFFFF0000)
let w = 3
let h = 2
let q = image_decode(canvas_to_png(src))
let t = canvas_new(h, w)
canvas_translate(t, h, 0)
canvas_rotate(t, PI / 2)
canvas_blit(t, q, 0, 0)
print(canvas_width(t), canvas_height(t), color_to_hex(canvas_get_pixel(t, 1, 0)), color_to_hex(canvas_get_pixel(t, 0, 0)))
)vl",
         "4 2\n2 3 #ff0000 #000000\n"},
        // A numbered list shows no numbers; its marker is drawn.
        {"doc.pdf",
         R"vl(for para in pdf_text(doc.pdf("<ol><li>one</li><li>two</li></ol>")).paragraphs { print(para.text) }
)vl",
         "one two\n"},
        // An image is a "!" and a link, on the page as in the plain text.
        {"ui.markdown",
         R"vl(let pane = ui.pane({"title": "m", "view": fn() { return ui.markdown("![logo](logo.png)") }})
let h = ui.html(pane)
print(slice(h, find(h, "<p>"), find(h, "</p>") + 4), ui.markdown_text("![logo](logo.png)"))
)vl",
         "<p>!<a href=\"logo.png\">logo</a></p> !logo\n"},
        // Text between children is joined before them.
        {"xml_parse", R"vl(print(xml_stringify(xml_parse("<p>Hello <b>world</b>, bye</p>")))
)vl", "<p>Hello , bye<b>world</b></p>\n"},
        // A number as unit or delta draws nothing; a string does.
        {"draw_metric_tile",
         R"vl(let tile = fn(unit, delta) {
  let c = canvas_new(200, 100, 0xFF000000)
  draw_metric_tile(c, 0, 0, 200, 100, "Sales", 42, unit, delta)
  return canvas_to_png(c)
}
let none = tile(nil, nil)
print(tile(nil, 5) == none, tile(nil, "+5") == none, tile(7, nil) == none, tile("kg", nil) == none, tile(str(7), nil) == none)
)vl",
         "true false true false false\n"},
        // Widths count bytes; pad_left counts characters.
        {"format", R"vl(print(format("{:>6}|", "é") == "    é|", pad_left("é", 6) + "|")
)vl", "true      é|\n"},
        // Only 16-bit PCM; the rest is refused, naming its format and bits.
        {"audio.decode",
         R"vl(let wav = fn(tag, bits) {
  // RIFF, WAVE, a 16-byte fmt chunk (tag, 1 channel, 8000 Hz, byte rate,
  // block align, bits), then 4 bytes of data.
  return hex_decode("524946462800000057415645" + "666d742010000000" + tag + "0100401f0000803e00000200" + bits + "6461746104000000" + "00000000")
}
for f in [["0100", "1000"], ["0100", "0800"], ["0100", "1800"], ["0300", "2000"], ["feff", "1800"]] {
  let r = try_call(audio.decode, wav(f[0], f[1]))
  print(r.ok, r.error)
}
)vl",
         "true nil\n"
         "false WAVE is format 1 at 8 bits; this boundary carries 16-bit PCM\n"
         "false WAVE is format 1 at 24 bits; this boundary carries 16-bit PCM\n"
         "false WAVE is format 3 at 32 bits; this boundary carries 16-bit PCM\n"
         "false WAVE is format 65534 at 24 bits; this boundary carries 16-bit PCM\n"},
        // A part with a root or a drive drops the folder before it.
        {"path_join",
         "print(path_join(\"data\", \"/etc/passwd\"), path_join(\"data\", \"C:x\"), path_join(\"data\", \"\\\\\\\\s\\\\f\"))\n",
         "/etc/passwd C:x \\\\s\\f\n"},
        // Nothing to start elsewhere than on Windows.
        {"remote_elevate", "print(try_call(remote_elevate, [\"always\"]).error)\n", "Windows was not given permission\n"},
    };
    const velth_test::TempDir dir("velth-summary-claims");
    for (const Case& c : cases) {
        // On Windows it asks for elevation and starts a copy: not for a test.
        if (c.builtin == std::string("remote_elevate") && velth_test::windows_programs()) continue;
        dir.write("claim.vl", c.program);
        auto r = run_shell(sh_quote(kExe) + " run claim.vl", {}, dir.str());
        EXPECT_EQ(r.status, 0) << c.builtin << "\n" << r.err;
        EXPECT_EQ(r.out, c.printed) << c.builtin;
    }
}

// The pages' sessions that cross the network bed (root; tools/test-all
// runs this with VELTH_GUIDE_BED naming a prefix of its own).
TEST(GuideBedProcess, TheVistarunePageAcrossTheBed) {
    const char* prefix = std::getenv("VELTH_GUIDE_BED");
    if (!prefix || !*prefix) GTEST_SKIP() << "VELTH_GUIDE_BED names the network bed's prefix (needs root)";
    const std::string bed = prefix;
    // 77: this machine cannot make namespaces (no root, no kernel support, a chroot).
    const auto possible = run_shell("bash " + sh_quote((kRoot / "tests/netbed/namespaces_possible.sh").string()));
    if (possible.status == 77) GTEST_SKIP() << possible.err;
    run_page(kRoot / "docs/vistarune.md", bed);
    // Whatever the session left running in the bed, and the bed itself.
    for (const char* h : {"pub", "relay", "nata", "natb", "hosta", "viewb"})
        run_shell("ip netns pids " + sh_quote(bed + "-" + h) + " 2>/dev/null | xargs -r kill");
    run_shell(sh_quote((kRoot / "tests/netbed/netbed.sh").string()) + " down " + sh_quote(bed));
}
