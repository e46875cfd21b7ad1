// The eleven tokenizer builtins: token_count, the bpe_* family over
// tokenizers that scripts train, and the hf_tok_* family over tokenizer.json
// files.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

void register_tokenizer_builtins(Vm& vm);

Value bi_token_count(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_train(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_encode(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_encode_many(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_decode(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_vocab(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bpe_token(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_hf_tok_encode(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_hf_tok_decode(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_hf_tok_id(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_hf_tok_size(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
