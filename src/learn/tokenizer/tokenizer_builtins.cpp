/*
 * Exposes the tokenizer operations to scripts through one table of names, argument counts and
 * handlers, and implements token_count, which checks its arguments, passes the text to the o200k
 * counter and reports failure through err with a nil result.
 */
#include "learn/tokenizer/tokenizer_builtins.h"

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "learn/tokenizer/o200k.h"

namespace ovex::userland::velth {

Value bi_token_count(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "token_count() wants UTF-8 text";
        return make_nil();
    }
    // The encoding is optional, so the size test must come first: with one argument there is no
    // args[1] to read.
    if (args.size() > 1 && (args[1].tag != ValueTag::String || args[1].as_string() != "o200k_base")) {
        err = "token_count(): encoding must be o200k_base";
        return make_nil();
    }
    const std::int64_t n = o200k_token_count(args[0].as_string());
    // Only a negative count means failure; zero is returned as an ordinary count.
    if (n < 0) {
        err = "token_count(): text is not valid UTF-8";
        return make_nil();
    }
    return make_int(n);
}

VELTH_STARTUP_CODE void register_tokenizer_builtins(Vm& vm) {
    // The 1, 2 for token_count matches its handler, which reads args[0] without checking the size.
    static const BuiltinRow rows[] = {
        {"token_count", 1, 2, bi_token_count},     {"bpe_train", 2, 2, bi_bpe_train},
        {"bpe_encode", 2, 2, bi_bpe_encode},       {"bpe_encode_many", 2, 2, bi_bpe_encode_many},
        {"bpe_decode", 2, 2, bi_bpe_decode},       {"bpe_vocab", 1, 1, bi_bpe_vocab},
        {"bpe_token", 2, 2, bi_bpe_token},         {"hf_tok_encode", 2, 2, bi_hf_tok_encode},
        {"hf_tok_decode", 2, 2, bi_hf_tok_decode}, {"hf_tok_id", 2, 2, bi_hf_tok_id},
        {"hf_tok_size", 1, 1, bi_hf_tok_size},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
