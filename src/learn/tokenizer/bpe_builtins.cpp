// bpe_train and the builtins that use the tokenizers it makes.
#include <memory>
#include <mutex>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/thread.h"
#include "learn/tokenizer/bpe2.h"
#include "learn/tokenizer/tokenizer_builtins.h"

namespace ovex::userland::velth {

namespace {

// The most recently parsed tokenizer, shared by every thread and Vm: a
// script passes the same bytes call after call.
struct ParsedCache {
    hal::Mutex lock;
    // The exact bytes that tokenizer was parsed from; the two are replaced together under the
    // lock.
    std::string bytes;
    std::shared_ptr<const Bpe2Tokenizer> tokenizer;
};

ParsedCache& parsed_cache() {
    static ParsedCache cache;
    return cache;
}

// A hit needs all bytes to be equal, so a different tokenizer cannot be mistaken for the cached
// one. The lock is held during parsing too, which makes threads that arrive with the same new
// bytes wait and then share one result. Callers hold a shared_ptr, so theirs survives when another
// tokenizer takes the slot.
std::shared_ptr<const Bpe2Tokenizer> bpe_tokenizer_cached(std::string_view bytes) {
    ParsedCache& c = parsed_cache();
    std::lock_guard<hal::Mutex> hold(c.lock);
    if (c.tokenizer && c.bytes == bytes) return c.tokenizer;
    auto fresh = std::make_shared<Bpe2Tokenizer>();
    // Bytes that do not parse leave the cached tokenizer in place.
    if (!bpe2_read(bytes, *fresh)) return nullptr;
    c.bytes.assign(bytes);
    c.tokenizer = fresh;
    return fresh;
}

// The tokenizer argument: its bytes, from a bytes or a string value.
bool bpe_tokenizer_arg(const Value& v, const char* name, std::string_view& bytes, std::string& err) {
    // The view points into the value's own storage, so it is usable only while that value lives
    // unchanged.
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        bytes = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
        return true;
    }
    if (v.tag == ValueTag::String) {
        bytes = v.as_string();
        return true;
    }
    err = std::string(name) + "() wants the tokenizer (bytes from bpe_train), got a " + type_name(v.tag);
    return false;
}

std::shared_ptr<const Bpe2Tokenizer> bpe_tokenizer_from_value(const Value& v, const char* name, std::string& err) {
    std::string_view bytes;
    if (!bpe_tokenizer_arg(v, name, bytes, err)) return nullptr;
    auto t = bpe_tokenizer_cached(bytes);
    if (!t) err = std::string(name) + "(): not a tokenizer from bpe_train";
    return t;
}

using WordCache = std::unordered_map<std::string_view, std::vector<std::uint32_t>>;

// Each distinct word is encoded once and its ids are copied for later occurrences. The cache keys
// are views into text, so the text must outlive the cache, and one cache must serve a single
// tokenizer because the ids depend on its merges.
std::vector<std::uint32_t> encode_text(const Bpe2Tokenizer& t, std::string_view text, WordCache& cache) {
    std::vector<std::uint32_t> ids;
    for (std::string_view word : bpe_split_words(text)) {
        auto it = cache.find(word);
        if (it == cache.end()) it = cache.emplace(word, bpe_encode_word(t, word)).first;
        ids.insert(ids.end(), it->second.begin(), it->second.end());
    }
    return ids;
}

Value id_list(const std::vector<std::uint32_t>& ids) {
    std::vector<Value> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids) out.push_back(make_int(id));
    return make_list(std::move(out));
}

// The id argument of bpe_decode and bpe_token: an int below the vocabulary.
bool token_id_of(const Value& v, std::size_t vocab, std::uint32_t& id) {
    // The negative test comes before the unsigned cast, which would turn -1 into a huge number.
    if (v.tag != ValueTag::Int || v.as_int() < 0 || static_cast<std::uint64_t>(v.as_int()) >= vocab) return false;
    id = static_cast<std::uint32_t>(v.as_int());
    return true;
}

}  // namespace

Value bi_bpe_train(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "bpe_train() wants the text as a string";
        return make_nil();
    }
    // The lower bound is the 256 single-byte tokens that every tokenizer has; asking for exactly
    // 256 gives one without merges.
    if (args[1].tag != ValueTag::Int || args[1].as_int() < 256 || args[1].as_int() > 65536) {
        err = "bpe_train(): the vocabulary is 256 to 65536 tokens";
        return make_nil();
    }
    const std::string out = bpe_train_text(args[0].as_string(), static_cast<std::uint32_t>(args[1].as_int()));
    return make_bytes(std::vector<std::uint8_t>(out.begin(), out.end()));
}

Value bi_bpe_encode(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[1].tag != ValueTag::String) {
        err = "bpe_encode() wants the text as a string";
        return make_nil();
    }
    auto t = bpe_tokenizer_from_value(args[0], "bpe_encode", err);
    if (!t) return make_nil();
    WordCache cache;
    return id_list(encode_text(*t, args[1].as_string(), cache));
}

// Deals the texts out in strides, one stride per processor: with 4 processors, worker 1 takes
// texts 1, 5, 9 and so on, and the calling thread takes stride 0. Results come back in the order
// of the texts, however the threads run.
Value bi_bpe_encode_many(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[1].tag != ValueTag::List) {
        err = "bpe_encode_many() wants a list of texts";
        return make_nil();
    }
    auto t = bpe_tokenizer_from_value(args[0], "bpe_encode_many", err);
    if (!t) return make_nil();
    std::vector<std::string_view> texts;
    // Every text is checked before any thread starts, so the workers have no errors to report.
    for (const Value& v : args[1].as_list()) {
        if (v.tag != ValueTag::String) {
            err = "bpe_encode_many(): every text must be a string";
            return make_nil();
        }
        texts.push_back(v.as_string());
    }
    // Sized up front so that each worker writes just its own slots; the vector is never resized
    // while they run, and no lock is needed.
    std::vector<std::vector<std::uint32_t>> results(texts.size());
    // At least 1, because m is also the loop step and a step of 0 would never advance.
    const std::size_t m = std::max<std::uint32_t>(hal::processor_count(), 1);
    const auto work = [&](std::size_t j) {
        // Each stride has its own cache, as an unordered_map cannot be changed by several threads
        // without locking.
        WordCache cache;
        for (std::size_t i = j; i < texts.size(); i += m) results[i] = encode_text(*t, texts[i], cache);
    };
    std::vector<hal::Thread> workers;
    std::vector<std::size_t> unstarted;
    workers.reserve(m);
    for (std::size_t j = 1; j < m; ++j) {
        workers.emplace_back([&work, j] { work(j); });
        // A worker the system refuses leaves its share to this thread.
        if (!workers.back().joinable()) {
            workers.pop_back();
            unstarted.push_back(j);
        }
    }
    work(0);
    // The workers refer to texts, results and the tokenizer through this stack frame, so they must
    // all finish before the results are read or the function returns.
    for (hal::Thread& w : workers) w.join();
    // Runs the strides that got no thread, so every slot is filled even if no worker could be
    // started.
    for (std::size_t j : unstarted) work(j);
    std::vector<Value> out;
    out.reserve(results.size());
    // Script values are built on the calling thread, after the workers have left plain id vectors.
    for (const auto& ids : results) out.push_back(id_list(ids));
    return make_list(std::move(out));
}

// Joins the bytes of the tokens in order. A token may hold part of a UTF-8 character, which
// becomes whole again only next to its neighbours. One bad id fails the whole call and discards
// the text gathered so far.
Value bi_bpe_decode(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[1].tag != ValueTag::List) {
        err = "bpe_decode() wants a list of token ids";
        return make_nil();
    }
    auto t = bpe_tokenizer_from_value(args[0], "bpe_decode", err);
    if (!t) return make_nil();
    std::string out;
    for (const Value& v : args[1].as_list()) {
        std::uint32_t id;
        if (!token_id_of(v, t->tokens.size(), id)) {
            err = "bpe_decode(): " + v.to_text() + " is not a token id of this tokenizer";
            return make_nil();
        }
        out += t->tokens[id];
    }
    return make_string(std::move(out));
}

Value bi_bpe_vocab(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = bpe_tokenizer_from_value(args[0], "bpe_vocab", err);
    if (!t) return make_nil();
    // The 256 single bytes plus one token per merge, so this can be less than the size asked of
    // bpe_train.
    return make_int(static_cast<std::int64_t>(t->tokens.size()));
}

Value bi_bpe_token(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = bpe_tokenizer_from_value(args[0], "bpe_token", err);
    if (!t) return make_nil();
    std::uint32_t id;
    if (!token_id_of(args[1], t->tokens.size(), id)) {
        err = "bpe_token(): no such token";
        return make_nil();
    }
    return make_string(t->tokens[id]);
}

}  // namespace ovex::userland::velth
