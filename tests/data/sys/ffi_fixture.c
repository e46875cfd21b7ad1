/* Native functions for the FFI call tests. */
#include <stdint.h>

double sum9(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i;
}

/* Eight integers: the last two travel on the stack on some systems. */
int64_t weigh8(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g, int64_t h) {
    return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h;
}

float half(float x) { return x / 2; }

int8_t neg8(int8_t x) { return (int8_t)-x; }

uint32_t big_u32(void) { return 4000000000u; }

const char* greet(void) { return "hello"; }

const char* no_text(void) { return 0; }
