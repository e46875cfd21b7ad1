// The eleven tokenizer builtins as scripts call them.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "learn/tokenizer/tokenizer_builtins.h"
#include "oracle.h"
#include "run_process.h"
#include "script.h"

using namespace ovex::userland::velth;

namespace {

// An aggregate whose flag defaults to false, so a row of two strings expects success and a third
// value, true, marks an expected error.
struct Row {
    std::string code;  // the last line's value is printed
    std::string want;  // printed text, or the error text when fail is set
    bool fail = false;
};

void run_rows(const std::string& prelude, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        // Each row gets a new machine and runs the prelude again, so no variable carries over from
        // one row to the next.
        velth_test::ScriptVm vm;
        // The row's code is wrapped in print, so it must be a single expression, and the prelude
        // must print nothing or the check for one line fails.
        auto run = vm.run(prelude + "print(" + r.code + ")\n");
        if (r.fail) {
            EXPECT_FALSE(run.ok) << r.code;
            // A substring match, so a row may give only the telling part of a message.
            EXPECT_NE(run.error.find(r.want), std::string::npos) << r.code << "\n  got: " << run.error;
        } else {
            // A failing ASSERT returns from this function only: the remaining rows are skipped,
            // but the calling test goes on and can still remove its files.
            ASSERT_TRUE(run.ok) << r.code << ": " << run.error;
            ASSERT_EQ(run.lines.size(), 1u) << r.code;
            EXPECT_EQ(run.lines[0], r.want) << r.code;
        }
    }
}

// The stream is a temporary and closes within its statement, so the file is complete when the path
// is handed back. Removing it is up to the caller.
std::string write_temp(const std::string& text) {
    const std::string path = velth_test::temp_path("velth-tok") + ".json";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Calls a builtin directly, without a script. The arguments are taken by value because builtins
// want a modifiable vector, which a braced list at the call could not bind to.
Value call(Value (*fn)(Vm&, std::vector<Value>&, std::string&), Vm& vm, std::vector<Value> args) {
    std::string err;
    Value v = fn(vm, args, err);
    EXPECT_EQ(err, "");
    return v;
}

}  // namespace

TEST(TokenCount, CountsAndRefuses) {
    // The rows with two bad arguments fix the order of the checks: the type of the text first,
    // then the encoding name, then whether the text is valid UTF-8. Bytes are refused even when
    // they spell valid text, and the encoding name is case-sensitive.
    run_rows("", {
        {"token_count(\"\")", "0"},
        {"token_count(\"hello world\")", "2"},
        {"token_count(\"Hello, world!\", \"o200k_base\")", "4"},
        {"token_count(\"12345\")", "2"},
        {"token_count(\"x\", \"O200K_BASE\")", "token_count(): encoding must be o200k_base", true},
        {"token_count(\"x\", 5)", "token_count(): encoding must be o200k_base", true},
        {"token_count(bytes_from_hex(\"6869\"))", "token_count() wants UTF-8 text", true},
        {"token_count(5, 5)", "token_count() wants UTF-8 text", true},
        {"token_count(bytes_str(bytes_from_hex(\"c080\")))", "token_count(): text is not valid UTF-8", true},
        {"token_count(bytes_str(bytes_from_hex(\"eda080\")))", "token_count(): text is not valid UTF-8", true},
        {"token_count(bytes_str(bytes_from_hex(\"eda080\")), 1)", "token_count(): encoding must be o200k_base", true},
    });
}

TEST(BpeBuiltins, WorkedExamples) {
    // A vocabulary of 257 leaves room for one merge beyond the 256 single bytes: "aa" becomes 256,
    // so "aaa" is [256, 97]. A tokenizer takes 8 bytes plus 8 for each merge. Training may stop
    // short of the size asked for: the "hello" text asks for 270 but yields 88 bytes, which is 10
    // merges and a last id of 265. Float ids are refused even when whole, and where both arguments
    // are wrong, bpe_encode and bpe_decode report the second one.
    run_rows("let t = bpe_train(\"aaa aaa\", 257)\n", {
        {"bytes_hex(t)", "42504532010000006100000061000000"},
        {"bpe_encode(t, \"aaa\")", "[256, 97]"},
        {"bpe_encode(t, \"aaaa\")", "[256, 256]"},
        {"bpe_encode(t, \"\")", "[]"},
        {"bpe_vocab(t)", "257"},
        {"bpe_token(t, 256)", "aa"},
        {"bpe_decode(t, [256, 97])", "aaa"},
        {"bpe_decode(t, [])", ""},
        {"bpe_encode(bytes_str(t), \"aaa\")", "[256, 97]"},
        {"bpe_encode_many(t, [\"aaa\", \"\", \"aaaa a\"])", "[[256, 97], [], [256, 256, 32, 97]]"},
        {"bpe_encode_many(t, [])", "[]"},
        {"bytes_hex(bpe_train(\"\", 300))", "4250453200000000"},
        {"bytes_hex(bpe_train(\"ab ab cd cd\", 300))",
         "4250453203000000" "6100000062000000" "2000000063000000" "0101000064000000"},
        {"len(bpe_train(\"hello hello hello world world\", 270))", "88"},
        {"bpe_token(bpe_train(\"hello hello hello world world\", 270), 265)", " world"},
        {"bpe_decode(t, [257])", "bpe_decode(): 257 is not a token id of this tokenizer", true},
        {"bpe_decode(t, [-1])", "bpe_decode(): -1 is not a token id of this tokenizer", true},
        {"bpe_decode(t, [1.0])", "bpe_decode(): 1.0 is not a token id of this tokenizer", true},
        {"bpe_decode(t, 5)", "bpe_decode() wants a list of token ids", true},
        {"bpe_decode(5, 5)", "bpe_decode() wants a list of token ids", true},
        {"bpe_token(t, 999)", "bpe_token(): no such token", true},
        {"bpe_token(t, \"a\")", "bpe_token(): no such token", true},
        {"bpe_token(5, \"a\")", "bpe_token() wants the tokenizer (bytes from bpe_train), got a int", true},
        {"bpe_vocab(5)", "bpe_vocab() wants the tokenizer (bytes from bpe_train), got a int", true},
        {"bpe_vocab(bytes_from_hex(\"4250453101000000\"))", "bpe_vocab(): not a tokenizer from bpe_train", true},
        {"bpe_encode(t, 5)", "bpe_encode() wants the text as a string", true},
        {"bpe_encode(5, 5)", "bpe_encode() wants the text as a string", true},
        {"bpe_encode(\"BPE2\", \"x\")", "bpe_encode(): not a tokenizer from bpe_train", true},
        {"bpe_encode_many(t, \"aaa\")", "bpe_encode_many() wants a list of texts", true},
        {"bpe_encode_many(t, [\"aaa\", 5])", "bpe_encode_many(): every text must be a string", true},
        {"bpe_encode_many(nil, [5])", "bpe_encode_many() wants the tokenizer (bytes from bpe_train), got a nil", true},
        {"bpe_train(\"x\", 255)", "bpe_train(): the vocabulary is 256 to 65536 tokens", true},
        {"bpe_train(\"x\", 65537)", "bpe_train(): the vocabulary is 256 to 65536 tokens", true},
        {"bpe_train(\"x\", 300.0)", "bpe_train(): the vocabulary is 256 to 65536 tokens", true},
        {"bpe_train(5, 300)", "bpe_train() wants the text as a string", true},
    });
}

// A tokenizer that fails to parse leaves the cached one in place.
TEST(BpeBuiltins, FailedParseKeepsTheCache) {
    // The elements run in order: t is used, a one-byte tokenizer fails to parse, then t, u and t
    // again. Id 256 means "aa" in t and "ab" in u, so answering from the wrong tokenizer would
    // show at once: "ab" is [256] under u but [97, 98] under t.
    run_rows("let t = bpe_train(\"aaa aaa\", 257)\nlet u = bpe_train(\"ab ab\", 257)\n", {
        {"[bpe_vocab(t), try_call(bpe_vocab, bytes_from_hex(\"00\")).error != nil, bpe_encode(t, \"aaa\"), bpe_encode(u, \"ab\"), bpe_encode(t, \"ab\")]",
         "[257, true, [256, 97], [256], [97, 98]]"},
    });
}

// Round trips under a tokenizer trained on the README, and bpe_encode_many
// giving per-text bpe_encode on every thread count the machine offers.
TEST(BpeBuiltins, RoundTripsAndManyEqualsOne) {
    std::ifstream f(std::string(VELTH_SOURCE_DIR) + "/README.md", std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function.
    const std::string corpus((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    velth_test::ScriptVm svm;
    Vm& vm = *svm.vm;
    // 2000 tokens are the 256 single bytes and at most 1744 merges.
    const Value t = call(bi_bpe_train, vm, {make_string(corpus), make_int(2000)});
    std::mt19937_64 rng(1234);
    std::vector<Value> texts;
    for (int i = 0; i < 1000; ++i) {
        // Lengths run from 0 to 79, so empty texts occur too.
        std::string s(rng() % 80, '\0');
        // About one byte in three is drawn from all 256 values, so most texts are not valid UTF-8
        // and the round trip has to hold byte for byte. The literal has exactly 16 characters, so
        // the index never reaches its terminator.
        for (char& c : s) c = static_cast<char>(rng() % 3 == 0 ? rng() % 256 : "the build tests\n"[rng() % 16]);
        texts.push_back(make_string(s));
        const Value ids = call(bi_bpe_encode, vm, {t, texts.back()});
        const Value back = call(bi_bpe_decode, vm, {t, ids});
        ASSERT_EQ(back.as_string(), s);
    }
    // All the texts go in one call, and result i must belong to text i whatever order the work was
    // done in.
    const Value many = call(bi_bpe_encode_many, vm, {t, make_list(texts)});
    ASSERT_EQ(many.as_list().size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(many.as_list()[i].to_text(), call(bi_bpe_encode, vm, {t, texts[i]}).to_text()) << i;
}

TEST(HfTokBuiltins, LoadEncodeDecodeAndRefuse) {
    const std::string path = write_temp(
        R"({"model":{"vocab":{"x":0,"y":1,"<a>":2,"<ab>":3,"\u0120":4}},"added_tokens":[{"id":2,"content":"<a>"},{"id":3,"content":"<ab>"}]})");
    // Parses as JSON but has no vocabulary, so the refusal comes from the tokenizer loader and not
    // from the parser.
    const std::string bad = write_temp(R"({"model":{}})");
    // Only the name is made; no file is written there, so opening it has to fail.
    const std::string missing = velth_test::temp_path("velth-tok-missing") + ".json";
    const std::string prelude = "let p = \"" + path + "\"\nlet bad = \"" + bad + "\"\nlet missing = \"" + missing + "\"\n";
    run_rows(prelude, {
        {"hf_tok_encode(p, \"x<ab>y\")", "[0, 3, 1]"},
        {"hf_tok_encode(p, \"\")", "[]"},
        {"hf_tok_decode(p, [0, 3, 1, 4])", "x<ab>y "},
        {"hf_tok_decode(p, [])", ""},
        {"hf_tok_decode(p, 5)", ""},
        {"hf_tok_id(p, \"<ab>\")", "3"},
        {"hf_tok_id(p, \"\\u0120\")", "4"},
        {"hf_tok_id(p, \"zz\")", "-1"},
        {"hf_tok_size(p)", "5"},
        {"hf_tok_size(42)", "hf_tok_size(): the first argument is the path of a tokenizer.json", true},
        {"hf_tok_encode(missing, \"x\")", "hf_tok_encode(): cannot open " + missing, true},
        {"hf_tok_encode(bad, \"x\")", "hf_tok_encode(): " + bad + ": tokenizer.json holds no tokens", true},
        {"hf_tok_encode(p, 5)", "hf_tok_encode(): the text is a string", true},
        {"hf_tok_encode(5, 5)", "hf_tok_encode(): the first argument is the path", true},
        {"hf_tok_decode(p, [5])", "hf_tok_decode(): 5 is not a token id of this tokenizer", true},
        {"hf_tok_decode(p, [\"x\"])", "hf_tok_decode(): x is not a token id of this tokenizer", true},
        {"hf_tok_id(p, 5)", "hf_tok_id(): the token is a string", true},
    });
    std::remove(path.c_str());
    std::remove(bad.c_str());
}

// Only BPE merges are applied: a WordLevel or WordPiece file (the BERT kind)
// encoded every text to [] while its size and ids read fine, so every builtin
// that reads the file refuses it by its model type.
TEST(HfTokBuiltins, ModelTypesNotReadAreRefusedByName) {
    const std::string word_piece = write_temp(
        R"({"model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","vocab":{"[UNK]":0,"hello":1,"##s":2}}})");
    const std::string word_level =
        write_temp(R"({"model":{"type":"WordLevel","unk_token":"[UNK]","vocab":{"[UNK]":0,"hello":1}}})");
    // The accepted counterpart: the merge "x y" must turn "xy" into the single id 2. Other tests
    // here load files without any type, so a missing type is accepted as well.
    const std::string bpe = write_temp(R"({"model":{"type":"BPE","vocab":{"x":0,"y":1,"xy":2},"merges":["x y"]}})");
    const std::string prelude = "let wp = \"" + word_piece + "\"\nlet wl = \"" + word_level + "\"\nlet b = \"" + bpe + "\"\n";
    // Three builtins meet the same WordPiece file, and each message must carry the caller's own
    // name, the path and the model type.
    run_rows(prelude, {
        {"hf_tok_encode(wp, \"hello\")", "hf_tok_encode(): " + word_piece + ": tokenizer.json: the model type WordPiece is not read; only BPE", true},
        {"hf_tok_size(wp)", "hf_tok_size(): " + word_piece + ": tokenizer.json: the model type WordPiece is not read; only BPE", true},
        {"hf_tok_id(wp, \"hello\")", "hf_tok_id(): " + word_piece + ": tokenizer.json: the model type WordPiece is not read; only BPE", true},
        {"hf_tok_encode(wl, \"hello\")", "hf_tok_encode(): " + word_level + ": tokenizer.json: the model type WordLevel is not read; only BPE", true},
        {"hf_tok_encode(b, \"xy\")", "[2]"},
        {"hf_tok_size(b)", "3"},
    });
    std::remove(word_piece.c_str());
    std::remove(word_level.c_str());
    std::remove(bpe.c_str());
}

// Loaded once per file: a changed file is not read again.
TEST(HfTokBuiltins, LoadsAFileOnce) {
    const std::string path = write_temp(R"({"model":{"vocab":{"x":0}}})");
    // Both scripts run on this one machine, so the second call can find what the first one loaded.
    velth_test::ScriptVm vm;
    auto first = vm.run("print(hf_tok_size(\"" + path + "\"))\n");
    ASSERT_TRUE(first.ok) << first.error;
    // The size is the highest id plus one, so reading the file again would give 8. The answer has
    // to stay 1.
    std::ofstream(path, std::ios::binary) << R"({"model":{"vocab":{"x":7}}})";
    auto second = vm.run("print(hf_tok_size(\"" + path + "\"))\n");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(first.out(), "1\n");
    EXPECT_EQ(second.out(), "1\n");
    std::remove(path.c_str());
}

// Files are read through the Vm's storage: a Vm without one reaches none.
TEST(HfTokBuiltins, ReadsThroughTheVmsFiles) {
    const std::string path = write_temp(R"({"model":{"vocab":{"x":0}}})");
    velth_test::ScriptVm vm;
    // Taken away before the script runs. The file itself exists, so the refusal can only come from
    // the missing storage.
    vm.vm->files = nullptr;
    auto run = vm.run("print(hf_tok_size(\"" + path + "\"))\n");
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.error.find("hf_tok_size(): this machine has no file storage attached"), std::string::npos)
        << run.error;
    std::remove(path.c_str());
}

// GCC names the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TOKENIZER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an inner #if because a compiler without __has_feature could not parse
// it in the same condition as the defined() check.
#define TOKENIZER_TEST_ASAN 1
#endif
#endif

// One id of 2000000000 in a file asks for memory in proportion to the
// tokens, not to the id: the file loads in a process held to 1 GiB.
TEST(HfTokBuiltins, HugeIdLoadsUnderOneGibibyte) {
#if defined(TOKENIZER_TEST_ASAN)
    GTEST_SKIP() << "a virtual-memory limit cannot hold the sanitizer's shadow memory";
#endif
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    if (!velth_test::have_oracle("prlimit --version")) VELTH_PEER_MISSING("util-linux");
    // Two tokens with nearly two billion unused ids between them. Even one byte per id would need
    // 2000000000 bytes, well over the limit of 1073741824.
    const std::string path = write_temp(R"({"model":{"vocab":{"a":0,"b":2000000000}}})");
    const std::string script = velth_test::temp_path("velth-huge-id") + ".vl";
    // The script goes to a file because the limit must hold a separate process and not this test
    // program. Its second line also asks for an id in the gap.
    std::ofstream(script, std::ios::binary) << "print(hf_tok_size(\"" << path << "\"))\n"
                                            << "print(hf_tok_decode(\"" << path << "\", [2000000000, 1999999999, 0]))\n";
    // prlimit caps the address space, so memory that is reserved but never touched counts too.
    const auto r = velth_test::run_shell("prlimit --as=1073741824 " + velth_test::sh_quote(VELTH_EXE) + " run " +
                                         velth_test::sh_quote(script));
    EXPECT_EQ(r.status, 0) << r.err;
    // The size follows the highest id, not the number of tokens. The unused id 1999999999 lies
    // below that size and decodes to nothing without an error, which leaves "b" and "a".
    EXPECT_EQ(r.out, "2000000001\nba\n");
    std::remove(path.c_str());
    std::remove(script.c_str());
}
