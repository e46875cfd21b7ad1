// Speed of decimal arithmetic and text conversion: nanoseconds per
// operation over fixed operand sets (the same sets run.sh gives the peer).
// Usage: bench_decimal                 our figures
//        bench_decimal --raw             our five figures on one line
//        bench_decimal --peer A M D P T  rows with the peer's ns/op and ratios
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/decimal/decimal.h"

using namespace ovex::userland::velth;

namespace {

// Operand texts; run.sh holds the same lists.
const char* kAdd[][2] = {{"12345.67", "0.05"},
                         {"123456789012345678.123456789", "987654321.987654321012"},
                         {"-0.000123", "42"},
                         {"99999999999999999999.99", "0.01"}};
const char* kMul[][2] = {{"12345.67", "1.0825"},
                         {"12345678901234567.89", "98765432109876.54321"},
                         {"-3.5", "2"},
                         {"0.000001", "0.000001"}};
// Quotients that never end (1/3, 100/7) sit beside exact ones (12345.67/4 = 3086.4175, 1.21/1.1 =
// 1.1). Like the other lists, this one needs four entries, because the loops pick operands with i
// & 3.
const char* kDiv[][2] = {{"1", "3"}, {"12345.67", "4"}, {"100", "7"}, {"1.21", "1.1"}};
const char* kText[] = {"12345.67", "-0.000123456789", "123456789012345678901234567890.12", "42"};

Value parse(const char* t) {
    Value v;
    std::string err;
    if (!parse_decimal(t, v, err)) {
        std::fprintf(stderr, "bad operand %s: %s\n", t, err.c_str());
        std::exit(1);
    }
    return v;
}

// Keeps the fastest of five rounds, since interruptions can only lengthen a round. A round of
// 2000000 calls taking 0.1 s gives 50 ns. The cost of the loop and of the sink update is part of
// the figure.
template <class F>
double ns_per_op(long n, F&& f) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i) f(i);
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
        if (ns < best) best = ns;
    }
    return best;
}

volatile size_t g_sink;

// Operands are parsed before the clock starts, so only the arithmetic is timed. The pointer
// parameter carries no array length, hence the fixed count of 4.
double bench_binop(char op, const char* (*pairs)[2]) {
    std::vector<Value> a, b;
    for (int i = 0; i < 4; ++i) {
        a.push_back(parse(pairs[i][0]));
        b.push_back(parse(pairs[i][1]));
    }
    std::string err;
    return ns_per_op(2000000, [&](long i) {
        // A fresh result for each call, so creating and destroying it is timed too.
        Value out;
        if (!decimal_binop(op, a[i & 3], b[i & 3], out, err)) std::abort();
        g_sink = g_sink + static_cast<size_t>(out.tag);
    });
}

}  // namespace

int main(int argc, char** argv) {
    double ours[5];
    ours[0] = bench_binop('+', kAdd);
    ours[1] = bench_binop('*', kMul);
    ours[2] = bench_binop('/', kDiv);
    {
        std::string err;
        ours[3] = ns_per_op(2000000, [&](long i) {
            Value v;
            if (!parse_decimal(kText[i & 3], v, err)) std::abort();
            g_sink = g_sink + static_cast<size_t>(v.tag);
        });
        // Parsed ahead, unlike in the loop above where parsing is the work measured; here only the
        // conversion to text is timed.
        std::vector<Value> vals;
        for (const char* t : kText) vals.push_back(parse(t));
        ours[4] = ns_per_op(2000000, [&](long i) { g_sink = g_sink + decimal_to_text(vals[i & 3]).size(); });
    }
    // The order printed here is the order of names below and the one in which --peer expects its
    // five figures.
    if (argc == 2 && std::strcmp(argv[1], "--raw") == 0) {
        std::printf("%.1f %.1f %.1f %.1f %.1f\n", ours[0], ours[1], ours[2], ours[3], ours[4]);
        return 0;
    }
    const char* names[] = {"add", "multiply", "divide", "text to decimal", "decimal to text"};
    // Seven arguments are the program, the flag and five figures; with another count the table
    // prints without the peer columns.
    bool peer = argc == 7 && std::strcmp(argv[1], "--peer") == 0;
    std::printf("%-16s %12s", "operation", "ours ns/op");
    if (peer) std::printf(" %12s %18s", "peer ns/op", "ratio (peer/ours)");
    std::printf("\n");
    for (int i = 0; i < 5; ++i) {
        std::printf("%-16s %12.1f", names[i], ours[i]);
        if (peer) {
            // Row i reads argument 2 + i, so "add" takes argv[2] and "decimal to text" argv[6]. A
            // ratio above 1 means ours is faster: peer 120 ns against our 40 ns prints 3.00.
            double p = std::atof(argv[2 + i]);
            std::printf(" %12.1f %18.2f", p, p / ours[i]);
        }
        std::printf("\n");
    }
    return 0;
}
