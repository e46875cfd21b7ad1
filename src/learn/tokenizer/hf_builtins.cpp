// The hf_tok_* builtins: tokenizer.json files named by path, loaded once per
// process through the Vm's file storage.
#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/thread.h"
#include "learn/tokenizer/hf_tokenizer.h"
#include "learn/tokenizer/tokenizer_builtins.h"

namespace ovex::userland::velth {

namespace {

struct Registry {
    hal::Mutex lock;
    // Nothing here removes or refreshes an entry, so a file that changes after its first load
    // keeps its old tokenizer until the process ends.
    std::map<std::string, std::shared_ptr<const BpeTokenizer>> loaded;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The tokenizer of the path argument. The file is read through the Vm's
// own storage, so a confined program reaches only its own files, and the
// registry is keyed by the storage's absolute form of the path.
std::shared_ptr<const BpeTokenizer> hf_tokenizer_for_path(Vm& vm, const Value& arg, const char* name,
                                                          std::string& err) {
    // Checks the argument, then the storage, and resolves the path before the registry is
    // consulted, so a remembered tokenizer is also handed out only to a Vm whose storage accepts
    // the path.
    if (arg.tag != ValueTag::String) {
        err = std::string(name) + "(): the first argument is the path of a tokenizer.json";
        return nullptr;
    }
    if (!want_path_arg(arg, err, name)) return nullptr;
    const std::string& path = arg.as_string();
    Files* files = vm.need_files(name, err);
    if (!files) return nullptr;
    std::string key, reason;
    if (!files->absolute(path, key, reason)) {
        err = std::string(name) + "(): cannot open " + path;
        return nullptr;
    }
    Registry& r = registry();
    // Held across the read and the parse, so threads asking for the same file load it once. The
    // cost is that requests for other files wait as well.
    std::lock_guard<hal::Mutex> hold(r.lock);
    if (auto it = r.loaded.find(key); it != r.loaded.end()) return it->second;
    std::string text;
    if (!files->read(path, text, reason)) {
        err = std::string(name) + "(): cannot open " + path;
        return nullptr;
    }
    // A file that cannot be read or parsed is not remembered, so the next call tries it again.
    Result<BpeTokenizer> t = BpeTokenizer::from_json(text);
    if (!t.ok) {
        err = std::string(name) + "(): " + path + ": " + t.error.message;
        return nullptr;
    }
    // Shared as const between threads, so callers use it after the lock is released.
    auto shared = std::make_shared<const BpeTokenizer>(std::move(t).value());
    r.loaded.emplace(key, shared);
    return shared;
}

}  // namespace

Value bi_hf_tok_encode(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto t = hf_tokenizer_for_path(vm, args[0], "hf_tok_encode", err);
    if (!t) return make_nil();
    if (args[1].tag != ValueTag::String) {
        err = "hf_tok_encode(): the text is a string";
        return make_nil();
    }
    std::vector<Value> out;
    // The encoder reports through this string that it stopped; a non-empty text turns the call
    // into an error, and the ids collected so far are dropped instead of being returned as a
    // partial result.
    std::string gave_up;
    for (std::int64_t id : t->encode(args[1].as_string(), &gave_up)) out.push_back(make_int(id));
    if (!gave_up.empty()) {
        err = "hf_tok_encode(): " + args[0].as_string() + ": " + gave_up;
        return make_nil();
    }
    return make_list(std::move(out));
}

Value bi_hf_tok_decode(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto t = hf_tokenizer_for_path(vm, args[0], "hf_tok_decode", err);
    if (!t) return make_nil();
    std::vector<std::int64_t> ids;
    for (const Value& v : args[1].as_list()) {
        // The sign is tested first, so the comparison with the unsigned size sees only values from
        // 0 up. With 100 entries, 99 is the last id accepted.
        if (v.tag != ValueTag::Int || v.as_int() < 0 || v.as_int() >= t->id_texts.size()) {
            err = "hf_tok_decode(): " + v.to_text() + " is not a token id of this tokenizer";
            return make_nil();
        }
        // Ids are gathered and checked in full before decoding, so decode is handed only ids
        // within the table.
        ids.push_back(v.as_int());
    }
    return make_string(t->decode(ids));
}

Value bi_hf_tok_id(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto t = hf_tokenizer_for_path(vm, args[0], "hf_tok_id", err);
    if (!t) return make_nil();
    if (args[1].tag != ValueTag::String) {
        err = "hf_tok_id(): the token is a string";
        return make_nil();
    }
    return make_int(t->token_id(args[1].as_string()));
}

Value bi_hf_tok_size(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto t = hf_tokenizer_for_path(vm, args[0], "hf_tok_size", err);
    if (!t) return make_nil();
    // The number of id_texts entries, the same bound that hf_tok_decode checks ids against.
    return make_int(t->id_texts.size());
}

}  // namespace ovex::userland::velth
