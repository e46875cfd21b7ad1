#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hal/ffi_call.h"
#include "support/oracle.h"
#include "support/script.h"
#include "sys/ffi.h"
#include "oracle.h"

namespace {

namespace velth = ovex::userland::velth;
using velth::FfiFrame;
using velth::FfiKind;
using velth::FfiSignature;

const std::string kRefusal = "(): the FFI is not available on this platform yet (x86-64 and AArch64 Linux and macOS only)";

velth::Value test_bytes(velth::Vm&, std::vector<velth::Value>& args, std::string&) {
    const std::string& s = args[0].as_string();
    return velth::make_bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
}

velth_test::ScriptRun run(const std::string& src) {
    velth_test::ScriptVm s;
    velth::install_ffi_builtins(*s.vm);
    s.vm->register_native("test_bytes", 1, 1, test_bytes);
    return s.run(src);
}

std::string printed(const std::string& src) {
    auto r = run(src);
    EXPECT_TRUE(r.ok) << src << ": " << r.error;
    return r.out();
}

TEST(Ffi, NativeCallsAreRefusedBeforeArgumentsAreRead) {
    if (ovex::hal::ffi_calls_available()) GTEST_SKIP() << "this build makes native calls";
    for (const char* call : {"ffi_open()", "ffi_open(\"libc.so.6\")", "ffi_close(1)", "ffi_sym(1, \"puts\")",
                             "ffi_fn(1, \"puts\", \"i32(cstr)\")", "ffi_ptr(0, 5)", "ffi_ptr(1234, \"i32(i64)\")"}) {
        auto r = run(std::string(call) + "\n");
        const std::string name = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_EQ(r.error, name + kRefusal) << call;
    }
    std::string reason;
    EXPECT_EQ(ovex::hal::ffi_open_library("", reason), nullptr);
}

TEST(FfiCalls, LibraryFunctions) {
    if (!ovex::hal::ffi_calls_available()) GTEST_SKIP() << "no native calls in this build";
    EXPECT_EQ(printed("let me = ffi_open()\n"
                      "let strlen = ffi_fn(me, \"strlen\", \"size(cstr)\")\n"
                      "print(strlen(\"hello\"), strlen(test_bytes(\"ab\\u0000c\")))\n"
                      "let labs = ffi_ptr(ffi_sym(me, \"labs\"), \"long(long)\")\n"
                      "print(labs(-7), labs(true))\n"
                      "let buf = mem_alloc(64)\n"
                      "let snprintf = ffi_fn(me, \"snprintf\", \"int(ptr, size, cstr, ...)\")\n"
                      "print(snprintf(buf, 64, \"%d|%s|%.2f|%p\", 42, \"x\", 1.5e0, nil))\n"
                      "print(cstr_at(buf))\n"
                      "mem_free(buf)\n"
                      "ffi_close(me)\n"),
              "5 2\n7 1\n"
              "15\n42|x|1.50|(nil)\n");
}

TEST(FfiCalls, ErrorsOfCallsAndLibraries) {
    if (!ovex::hal::ffi_calls_available()) GTEST_SKIP() << "no native calls in this build";
    struct Case {
        const char* src;
        const char* error;
    } cases[] = {
        {"ffi_ptr(0, \"i32()\")", "ffi_ptr(address, signature) wants an address"},
        {"ffi_ptr(5, 5)", "ffi_ptr(address, signature) wants a signature"},
        {"ffi_ptr(5, \"i32\")", "ffi_ptr(): a signature looks like \"i32(cstr, i64)\", got \"i32\""},
        {"ffi_open(3)", "ffi_open() wants a library path, or nothing for this program"},
        {"ffi_close(3)", "ffi_close() wants an open library from ffi_open()"},
        {"let me = ffi_open()\nffi_close(me)\nffi_close(me)", "ffi_close() wants an open library from ffi_open()"},
        {"ffi_sym(ffi_open(), \"velth_no_such_symbol\")", "ffi_sym(): no symbol \"velth_no_such_symbol\" in the library"},
        {"ffi_fn(ffi_open(), \"strlen\", \"size(cstr, i9)\")", "strlen(): unknown argument type \"i9\""},
        {"ffi_fn(ffi_open(), \"strlen\", \"size(cstr)\")(5)", "strlen(): argument 1 is a int, wanted a string, nil or bytes"},
        {"ffi_fn(ffi_open(), \"abs\", \"int(int)\")(2147483648)", "abs(): argument 1 (2147483648) does not fit its type"},
    };
    for (const auto& c : cases) {
        auto r = run(std::string(c.src) + "\n");
        EXPECT_FALSE(r.ok) << c.src;
        EXPECT_EQ(r.error, c.error) << c.src;
    }
    auto r = run("ffi_open(\"/no/such/velth.so\")\n");
    EXPECT_EQ(r.error.rfind("ffi_open(\"/no/such/velth.so\"): cannot open the library: ", 0), 0u) << r.error;
    // The Vm checks the count against the signature.
    EXPECT_FALSE(run("ffi_fn(ffi_open(), \"strlen\", \"size(cstr)\")()\n").ok);
    EXPECT_FALSE(run("ffi_fn(ffi_open(), \"strlen\", \"size(cstr)\")(\"a\", \"b\")\n").ok);
}

TEST(FfiCallsOracle, ArgumentPlacementAndResults) {
    if (!ovex::hal::ffi_calls_available()) GTEST_SKIP() << "no native calls in this build";
    const std::string lib = velth_test::temp_path("velth-ffi") + ".so";
    if (!velth_test::run_oracle("cc -shared -fPIC -O1 -o '" + lib + "' '" + std::string(VELTH_TEST_DATA) +
                                "/sys/ffi_fixture.c'")) {
        VELTH_PEER_MISSING("gcc") << "no C compiler for the fixture";
    }
    const std::string open = "let lib = ffi_open(\"" + lib + "\")\n";
    EXPECT_EQ(printed(open +
                      "print(ffi_fn(lib, \"sum9\", \"f64(f64, f64, f64, f64, f64, f64, f64, f64, f64)\")(1, 1, 1, 1, 1, 1, 1, 1, 1))\n"
                      "print(ffi_fn(lib, \"weigh8\", \"i64(i64, i64, i64, i64, i64, i64, i64, i64)\")(1, 2, 3, 4, 5, 6, 7, 8))\n"
                      "print(ffi_fn(lib, \"half\", \"float(float)\")(3))\n"
                      "print(ffi_fn(lib, \"neg8\", \"i8(i8)\")(-128), ffi_fn(lib, \"big_u32\", \"u32()\")())\n"
                      "print(ffi_fn(lib, \"greet\", \"cstr()\")(), ffi_fn(lib, \"no_text\", \"cstr()\")())\n"
                      "print(ffi_fn(lib, \"greet\", \"void()\")())\n"),
              "45.0\n87654321\n1.5\n-128 4000000000\nhello nil\nnil\n");
    // Eight integers and stacked doubles together cannot be ordered here.
    auto r = run(open + "ffi_fn(lib, \"weigh8\", \"i64(i64, i64, i64, i64, i64, i64, i64, i64, f64, f64, f64, f64, "
                        "f64, f64, f64, f64, f64)\")(1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1)\n");
    EXPECT_EQ(r.error.rfind("weigh8(): more than six integer arguments", 0), 0u) << r.error;
    std::remove(lib.c_str());
}

TEST(Ffi, RawMemoryRoundTrip) {
    EXPECT_EQ(printed("let p = mem_alloc(8)\n"
                      "print(p != 0, mem_read(p, 3) == test_bytes(\"\\u0000\\u0000\\u0000\"))\n"
                      "print(mem_write(p, test_bytes(\"hi\\u0000zz\")))\n"
                      "print(cstr_at(p), cstr_at(p, 1), cstr_at(p, 0) == \"\", cstr_at(p, -5) == \"\", cstr_at(p, \"x\"))\n"
                      "print(len(mem_read(p, 0)), mem_read(p, 5) == test_bytes(\"hi\\u0000zz\"))\n"
                      "let b = test_bytes(\"abc\")\n"
                      "print(cstr_at(bytes_ptr(b), 3))\n"
                      "print(mem_free(p))\n"
                      "let z = mem_alloc(0)\nprint(z != 0, mem_free(z), mem_free(0))\n"),
              "true true\n5\nhi h true true hi\n0 true\nabc\nnil\ntrue nil nil\n");
    // The bound keeps the scan inside memory with no NUL in it.
    EXPECT_EQ(printed("let p = mem_alloc(4)\nmem_write(p, test_bytes(\"wxyz\"))\nprint(cstr_at(p, 4))\nmem_free(p)\n"),
              "wxyz\n");
}

TEST(Ffi, RawMemoryErrors) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"mem_alloc(-1)", "mem_alloc() wants a size from 0 to 2147483648"},
        {"mem_alloc(2147483649)", "mem_alloc() wants a size from 0 to 2147483648"},
        {"mem_alloc(1e1)", "mem_alloc() wants a size from 0 to 2147483648"},
        {"mem_alloc(\"8\")", "mem_alloc() wants a size from 0 to 2147483648"},
        {"mem_free(\"p\")", "mem_free() wants an address from mem_alloc()"},
        {"mem_read(0, 1)", "mem_read(address, count) wants a non-null address and a count"},
        {"mem_read(1, -1)", "mem_read(address, count) wants a non-null address and a count"},
        {"mem_read(1, 2147483649)", "mem_read(address, count) wants a non-null address and a count"},
        {"mem_write(0, test_bytes(\"a\"))", "mem_write(address, bytes) wants a non-null address and bytes"},
        {"mem_write(1, \"a\")", "mem_write(address, bytes) wants a non-null address and bytes"},
        {"cstr_at(0)", "cstr_at() wants a non-null address"},
        {"cstr_at(nil, 3)", "cstr_at() wants a non-null address"},
        {"bytes_ptr(\"abc\")", "bytes_ptr() wants bytes"},
        // Freeing twice, or what mem_alloc never gave, is refused instead of
        // corrupting the heap.
        {"let p = mem_alloc(4)\nmem_free(p)\nmem_free(p)", "mem_free() wants an address from mem_alloc()"},
        {"mem_free(4096)", "mem_free() wants an address from mem_alloc()"},
    };
    for (const auto& c : cases) {
        auto r = run(std::string(c.call) + "\n");
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_EQ(r.error, c.error) << c.call;
    }
}

TEST(Ffi, LargestBlockIsAccepted) {
    // 2^31 is inside the range: a block or the out-of-memory message.
    auto r = run("let p = mem_alloc(2147483648)\nmem_free(p)\n");
    if (!r.ok) {
        EXPECT_EQ(r.error, "mem_alloc(): out of memory");
    }
}

TEST(Ffi, ErrnoIsAnInt) { EXPECT_EQ(printed("print(type(ffi_errno()))\n"), "int\n"); }

TEST(FfiSignatureText, Parses) {
    struct Case {
        const char* text;
        FfiKind ret;
        std::vector<FfiKind> args;
        bool variadic;
    } cases[] = {
        {"i32(cstr, i64)", FfiKind::I32, {FfiKind::Cstr, FfiKind::I64}, false},
        {"void()", FfiKind::Void, {}, false},
        {"i32(void)", FfiKind::I32, {}, false},
        {"i32(i64, ...)", FfiKind::I32, {FfiKind::I64}, true},
        {"i32(...)", FfiKind::I32, {}, true},
        {"i32(..., nonsense)", FfiKind::I32, {}, true},
        {"f64(double,float)", FfiKind::F64, {FfiKind::F64, FfiKind::F32}, false},
        {"  size ( long , ulong,uint,int, char,bool, ptr,bytes ) trailing", FfiKind::U64,
         {FfiKind::I64, FfiKind::U64, FfiKind::U32, FfiKind::I32, FfiKind::I8, FfiKind::U8, FfiKind::Ptr, FfiKind::Bytes},
         false},
        {"u8(i8, u16, i16, u32, u64, f32, f64)", FfiKind::U8,
         {FfiKind::I8, FfiKind::U16, FfiKind::I16, FfiKind::U32, FfiKind::U64, FfiKind::F32, FfiKind::F64}, false},
    };
    for (const auto& c : cases) {
        FfiSignature sig;
        std::string err;
        ASSERT_TRUE(velth::parse_ffi_signature(c.text, sig, err, "ffi_ptr")) << c.text << ": " << err;
        EXPECT_EQ(sig.return_kind, c.ret) << c.text;
        EXPECT_EQ(sig.arg_kinds, c.args) << c.text;
        EXPECT_EQ(sig.variadic, c.variadic) << c.text;
    }
}

TEST(FfiSignatureText, Errors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"i32(void, i64)", "ffi_fn(): unknown argument type \"void\""},
        {"I32(i64)", "ffi_fn(): unknown return type \"I32\""},
        {" int32 (i64)", "ffi_fn(): unknown return type \" int32 \""},
        {"i32", "ffi_fn(): a signature looks like \"i32(cstr, i64)\", got \"i32\""},
        {"i32)i64(", "ffi_fn(): a signature looks like \"i32(cstr, i64)\", got \"i32)i64(\""},
        {"i32( )", "ffi_fn(): unknown argument type \"\""},
        {"i32(i64, )", "ffi_fn(): unknown argument type \"\""},
        {"i32(i64, Int)", "ffi_fn(): unknown argument type \"Int\""},
        {"i32(i64\t)", "ffi_fn(): unknown argument type \"i64\t\""},
    };
    for (const auto& c : cases) {
        FfiSignature sig;
        std::string err;
        EXPECT_FALSE(velth::parse_ffi_signature(c.text, sig, err, "ffi_fn")) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
    }
}

TEST(FfiMarshal, ValuesAndSlots) {
    FfiFrame frame;
    velth::FfiKeepAlive keep;
    std::string err;
    auto put = [&](FfiKind kind, const velth::Value& v, int n) {
        return velth::ffi_marshal_argument(frame, kind, v, keep, err, n, "f");
    };
    ASSERT_TRUE(put(FfiKind::I32, velth::make_bool(true), 1));
    ASSERT_TRUE(put(FfiKind::Cstr, velth::make_nil(), 2));
    ASSERT_TRUE(put(FfiKind::Cstr, velth::make_string("text"), 3));
    ASSERT_TRUE(put(FfiKind::I64, velth::make_int(-1), 4));
    ASSERT_TRUE(put(FfiKind::F32, velth::make_real(1.5), 5));
    ASSERT_TRUE(put(FfiKind::F64, velth::make_int(2), 6));
    auto b = velth::make_bytes({1, 2, 3});
    ASSERT_TRUE(put(FfiKind::Bytes, b, 7));
    ASSERT_TRUE(put(FfiKind::Ptr, velth::make_nil(), 8));
    EXPECT_EQ(frame.int_count, 6);
    EXPECT_EQ(frame.float_count, 2);
    EXPECT_EQ(frame.int_slots[0], 1u);
    EXPECT_EQ(frame.int_slots[1], 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(frame.int_slots[2]), "text");
    EXPECT_EQ(frame.int_slots[3], ~0ull);
    EXPECT_EQ(frame.int_slots[4], reinterpret_cast<std::uintptr_t>(b.as_bytes().data()));
    float f = 0;
    std::memcpy(&f, &frame.float_slots[0], sizeof f);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(frame.float_slots[0] >> 32, 0u);  // the high half stays zero
    double d = 0;
    std::memcpy(&d, &frame.float_slots[1], sizeof d);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(frame.stack_bytes, 0u);
}

TEST(FfiMarshal, Refusals) {
    struct Case {
        FfiKind kind;
        velth::Value value;
        const char* error;
    } cases[] = {
        {FfiKind::I8, velth::make_int(300), "f(): argument 2 (300) does not fit its type"},
        {FfiKind::I8, velth::make_int(-129), "f(): argument 2 (-129) does not fit its type"},
        {FfiKind::U8, velth::make_int(256), "f(): argument 2 (256) does not fit its type"},
        {FfiKind::U16, velth::make_int(-1), "f(): argument 2 (-1) does not fit its type"},
        {FfiKind::I16, velth::make_int(32768), "f(): argument 2 (32768) does not fit its type"},
        {FfiKind::U32, velth::make_int(-1), "f(): argument 2 (-1) does not fit its type"},
        {FfiKind::U32, velth::make_int(4294967296LL), "f(): argument 2 (4294967296) does not fit its type"},
        {FfiKind::I32, velth::make_int(2147483648LL), "f(): argument 2 (2147483648) does not fit its type"},
        {FfiKind::I32, velth::make_real(1.0), "f(): argument 2 is a real, wanted a whole number"},
        {FfiKind::F64, velth::make_string("1"), "f(): argument 2 is a string, wanted a number"},
        {FfiKind::Ptr, velth::make_string("x"), "f(): argument 2 is a string, wanted a whole number, nil or bytes"},
        {FfiKind::Cstr, velth::make_int(5), "f(): argument 2 is a int, wanted a string, nil or bytes"},
        {FfiKind::Bytes, velth::make_string("x"), "f(): argument 2 is a string, wanted bytes"},
        {FfiKind::Void, velth::make_nil(), "f(): argument 2 is a nil, wanted nothing"},
    };
    for (const auto& c : cases) {
        FfiFrame frame;
        velth::FfiKeepAlive keep;
        std::string err;
        EXPECT_FALSE(velth::ffi_marshal_argument(frame, c.kind, c.value, keep, err, 2, "f"));
        EXPECT_EQ(err, c.error);
    }
    // i64 and u64 take any int.
    FfiFrame frame;
    velth::FfiKeepAlive keep;
    std::string err;
    EXPECT_TRUE(velth::ffi_marshal_argument(frame, FfiKind::U64, velth::make_int(-5), keep, err, 1, "f"));
    EXPECT_TRUE(velth::ffi_marshal_argument(frame, FfiKind::U8, velth::make_int(255), keep, err, 1, "f"));
}

TEST(FfiMarshal, StackOverflowOfArguments) {
    FfiFrame frame;
    velth::FfiKeepAlive keep;
    std::string err;
    // The ninth double goes to the stack.
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(velth::ffi_marshal_argument(frame, FfiKind::F64, velth::make_real(i), keep, err, i, "f")) << err;
    }
    EXPECT_EQ(frame.float_count, 8);
    EXPECT_EQ(frame.stack_bytes, 8u);
    double ninth = 0;
    std::memcpy(&ninth, &frame.stack_area[0], sizeof ninth);
    EXPECT_EQ(ninth, 9.0);
    // Fill the integer slots, then the rest of the 16 stack slots.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(velth::ffi_marshal_argument(frame, FfiKind::I64, velth::make_int(i), keep, err, 10 + i, "f"));
    }
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(velth::ffi_marshal_argument(frame, FfiKind::I32, velth::make_int(i), keep, err, 18 + i, "f"));
    }
    EXPECT_EQ(frame.stack_bytes, 128u);
    EXPECT_FALSE(velth::ffi_marshal_argument(frame, FfiKind::I32, velth::make_int(1), keep, err, 33, "f"));
    EXPECT_EQ(err, "ffi: too many arguments for the stack (at most 16 8-byte slots)");
}

TEST(FfiMarshal, KeptStringsStayPut) {
    // Many short strings: each address must still hold its text at the end.
    velth::FfiKeepAlive keep;
    std::string err;
    std::vector<std::uint64_t> addresses;
    std::vector<std::string> texts;
    for (int i = 0; i < 24; ++i) texts.push_back(std::string(1, static_cast<char>('a' + i)) + "s");
    for (const auto& t : texts) {
        FfiFrame one;
        ASSERT_TRUE(velth::ffi_marshal_argument(one, FfiKind::Cstr, velth::make_string(t), keep, err, 1, "f"));
        addresses.push_back(one.int_slots[0]);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(addresses[i]), texts[i].c_str());
    }
}

}  // namespace
