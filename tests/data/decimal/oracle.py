#!/usr/bin/python3
# Reference results for the decimal tests, computed with Python's exact
# integers, fractions.Fraction and decimal.Decimal.
#
# Each input line is one case, fields separated by '|':
#   bin|<op>|<a>|<b>      arithmetic
#   cmp|<a>|<b>           three-way comparison
#   neg|<a>               negation
#   round|<a>|<places>|<mode>
#   parse|<hex of the text bytes>
#   real|<a>              the bits of the nearest double
#   text|<c>|<p>          fixed-point text
# Values: "I n" (int), "D c p" (fixed point c / 10^p), "F n d p" (fraction
# n / d showing p places), "R repr" (a real). Each output line is the
# expected result in the same notation, or "E message".
import struct
import sys
from fractions import Fraction
from math import gcd
from decimal import (Decimal, Context, ROUND_HALF_UP, ROUND_HALF_EVEN, ROUND_HALF_DOWN,
                     ROUND_UP, ROUND_DOWN, ROUND_FLOOR, ROUND_CEILING)

MAX = 2**127 - 1
MIN = -2**127
OVF = "decimal overflow (more than 38 digits)"
CTX = Context(prec=500, Emax=10**6, Emin=-10**6)
MODES = [ROUND_HALF_UP, ROUND_HALF_EVEN, ROUND_HALF_DOWN, ROUND_UP, ROUND_DOWN, ROUND_FLOOR,
         ROUND_CEILING]


class Fail(Exception):
    pass


def fits(x):
    return MIN <= x <= MAX


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def exact_decimal(fr):
    return CTX.divide(Decimal(fr.numerator), Decimal(fr.denominator))


def round_to(value, places, mode):
    """Coefficient of `value` (Decimal) rounded to `places` (may be < 0),
    expressed at max(places, 0) places."""
    q = value.quantize(Decimal(1).scaleb(-places), rounding=MODES[mode], context=CTX)
    return int(q.scaleb(max(places, 0), context=CTX))


def parse_value(tok):
    f = tok.split(' ')
    if f[0] == 'I':
        return ('I', int(f[1]))
    if f[0] == 'D':
        return ('D', int(f[1]), int(f[2]))
    if f[0] == 'F':
        return ('F', int(f[1]), int(f[2]), int(f[3]))
    if f[0] == 'R':
        return ('R', float(f[1]))
    raise ValueError(tok)


def show(v):
    return ' '.join(str(x) for x in v)


def value_of(v):
    if v[0] == 'I':
        return Fraction(v[1])
    if v[0] == 'D':
        return Fraction(v[1], 10**v[2])
    return Fraction(v[1], v[2])


def fraction_to_fixed(num, den):
    if den < 0:
        num, den = -num, -den
    while den > 10**37:
        num = trunc_div(num, 10)
        den //= 10
    n = 30
    while n >= 0:
        c = round_to(exact_decimal(Fraction(num, den)), n, 0)
        if abs(c) <= MAX:
            break
        n -= 1
    if n < 0:
        c, n = trunc_div(num, den), 0
    while n > 0 and c % 10 == 0:
        c //= 10
        n -= 1
    return ('D', c, n)


def make_fraction(num, den, places):
    if den < 0:
        num, den = -num, -den
    g = gcd(num, den)
    if g > 1:
        num //= g
        den //= g
    rest, k2, k5 = den, 0, 0
    while rest % 2 == 0:
        rest //= 2
        k2 += 1
    while rest % 5 == 0:
        rest //= 5
        k5 += 1
    if rest == 1:
        m = max(k2, k5)
        if m <= 30 and fits(num * (10**m // den)):
            return ('D', num * (10**m // den), m)
        return fraction_to_fixed(num, den)
    if den <= 10**36:
        return ('F', num, den, min(max(places, 12), 30))
    return fraction_to_fixed(num, den)


def frac_parts(v):
    if v[0] == 'I':
        return v[1], 1
    if v[0] == 'D':
        return v[1], 10**v[2]
    return v[1], v[2]


def exact_parts(v):
    if v[0] == 'I':
        return v[1], 0
    if v[0] == 'D':
        return v[1], v[2]
    d = fraction_to_fixed(v[1], v[2])
    return d[1], d[2]


def places_of(v):
    return 0 if v[0] == 'I' else v[-1]


def fixed_binop(op, a, b):
    A, pa = exact_parts(a)
    B, pb = exact_parts(b)
    if op in '+-':
        P = max(pa, pb)
        As, Bs = A * 10**(P - pa), B * 10**(P - pb)
        if not fits(As) or not fits(Bs):
            raise Fail(OVF)
        r = As + Bs if op == '+' else As - Bs
        if not fits(r):
            raise Fail(OVF)
        return ('D', r, P)
    if op == '*':
        r = A * B
        if not fits(r):
            raise Fail(OVF)
        P = pa + pb
        if P > 30:
            # Python's own rounding of the exact product.
            r = round_to(Decimal(r).scaleb(-P, context=CTX), 30, 0)
            P = 30
        return ('D', r, P)
    if op == '/':
        if B == 0:
            raise Fail("division by zero")
        pmax = max(pa, pb)
        t = max(12, pmax)
        e = t + pb - pa
        if e <= 38:
            s = A * 10**e
            if fits(s) and s % B == 0 and fits(s // B):
                q = s // B
                while t > pmax and q % 10 == 0:
                    q //= 10
                    t -= 1
                return ('D', q, t)
        return fraction_binop('/', a, b)
    if op == '%':
        if B == 0:
            raise Fail("modulo by zero")
        P = max(pa, pb)
        As, Bs = A * 10**(P - pa), B * 10**(P - pb)
        if not fits(As) or not fits(Bs):
            raise Fail(OVF)
        r = 0 if Bs == -1 else As - Bs * trunc_div(As, Bs)
        return ('D', r, P)
    raise Fail("unknown decimal operator")


def fraction_fallback(op, na, da, nb, db):
    fa = fraction_to_fixed(na, da)
    if op == '/':
        return fixed_binop('*', fa, fraction_to_fixed(db, nb))
    return fixed_binop(op, fa, fraction_to_fixed(nb, db))


def fraction_binop(op, a, b):
    na, da = frac_parts(a)
    nb, db = frac_parts(b)
    P = max(places_of(a) if a[0] != 'I' else 0, places_of(b) if b[0] != 'I' else 0)
    if op in '+-':
        g = gcd(da, db)
        den = (da // g) * db
        t1, t2 = na * (db // g), nb * (da // g)
        num = t1 + t2 if op == '+' else t1 - t2
        parts = [den, t1, t2, num]
    elif op == '*':
        g1, g2 = gcd(na, db), gcd(nb, da)
        num = (na // g1) * (nb // g2)
        den = (da // g2) * (db // g1)
        parts = [num, den]
    elif op == '/':
        if nb == 0:
            raise Fail("division by zero")
        g1, g2 = gcd(na, nb), gcd(da, db)
        num = (na // g1) * (db // g2)
        den = (da // g2) * (nb // g1)
        parts = [num, den]
    elif op == '%':
        if nb == 0:
            raise Fail("modulo by zero")
        q = fraction_binop('/', a, b)
        if q[0] == 'F':
            t = trunc_div(q[1], q[2])
        else:
            t = trunc_div(q[1], 10**q[2])
        prod = fraction_binop('*', ('D', t, 0), b)
        return fraction_binop('-', a, prod)
    else:
        raise Fail("unknown decimal operator")
    if not all(fits(x) for x in parts) or den == MIN:
        return fraction_fallback(op, na, da, nb, db)
    return make_fraction(num, den, P)


def decimal_binop(op, a, b):
    if a[0] == 'F' or b[0] == 'F':
        return fraction_binop(op, a, b)
    return fixed_binop(op, a, b)


def real_parts(x):
    d = Decimal(repr(abs(x)))
    sign, digits, exp = d.as_tuple()
    c = int(''.join(map(str, digits)))
    places = -exp
    if places < 0:
        if -places > 38 or not fits(c * 10**-places):
            raise Fail("too large for a decimal (38 digits)")
        c, places = c * 10**-places, 0
    return Decimal(-c if x < 0 else c).scaleb(-places, context=CTX), c, places


def do_round(v, places, mode):
    if places > 30:
        raise Fail("rounds to at most 30 places")
    if places < -38:
        raise Fail("rounds to at most 38 places left of the point")
    f = max(places, 0)
    if v[0] == 'F':
        c = round_to(exact_decimal(Fraction(v[1], v[2])), places, mode)
        if abs(c) > MAX:
            raise Fail(OVF)
        return ('D', c, f)
    if v[0] == 'R':
        value, c, p = real_parts(v[1])
        if len(str(c)) >= 16:
            # Reals are taken at 15 significant digits, rounded half up.
            value = Context(prec=15, rounding=ROUND_HALF_UP).create_decimal(value)
            if p - len(str(c)) + 15 < 0 and not fits(int(value)):
                raise Fail(OVF)
    else:
        value = exact_decimal(value_of(v))
    c = round_to(value, places, mode)
    if not fits(c):
        raise Fail(OVF)
    return ('D', c, f)


def do_parse(text):
    invalid = Fail("'" + text + "' is not a decimal number")
    s = text.strip(' \t')
    i, n = 0, len(s)
    negative = False
    if i < n and s[i] in '+-':
        negative = s[i] == '-'
        i += 1
    digits, any_digit, point, fd = 0, False, False, 0
    while i < n:
        ch = s[i]
        if '0' <= ch <= '9':
            digits = digits * 10 + int(ch)
            if digits > MAX:
                raise Fail(OVF)
            any_digit = True
            if point:
                fd += 1
        elif ch == '.':
            if point:
                raise invalid
            point = True
        elif ch in 'eE':
            break
        else:
            raise invalid
        i += 1
    if not any_digit:
        raise invalid
    exponent = 0
    if i < n:
        i += 1
        eneg = False
        if i < n and s[i] in '+-':
            eneg = s[i] == '-'
            i += 1
        if i == n:
            raise invalid
        while i < n:
            if not ('0' <= s[i] <= '9') or exponent > 1000:
                raise invalid
            exponent = exponent * 10 + int(s[i])
            i += 1
        if eneg:
            exponent = -exponent
    # The value itself comes from Python's decimal reader.
    value = Decimal(s)
    places = fd - exponent
    if places < 0:
        if -places > 38 or not fits(digits * 10**-places):
            raise Fail(OVF)
        places = 0
    if places > 30:
        c = round_to(value, 30, 0)
        places = 30
    else:
        c = int(value.scaleb(places, context=CTX))
    if negative:
        c = -abs(c)
    return ('D', c, places)


def handle(line):
    f = line.split('|')
    kind = f[0]
    try:
        if kind == 'bin':
            return show(decimal_binop(f[1], parse_value(f[2]), parse_value(f[3])))
        if kind == 'cmp':
            a, b = value_of(parse_value(f[1])), value_of(parse_value(f[2]))
            return str((a > b) - (a < b))
        if kind == 'neg':
            v = parse_value(f[1])
            if v[0] == 'I':
                return show(('D', -v[1], 0))
            if v[0] == 'D':
                if v[1] == MIN:
                    raise Fail(OVF)
                return show(('D', -v[1], v[2]))
            return show(('F', -v[1], v[2], v[3]))
        if kind == 'round':
            return show(do_round(parse_value(f[1]), int(f[2]), int(f[3])))
        if kind == 'parse':
            return show(do_parse(bytes.fromhex(f[1]).decode('latin-1')))
        if kind == 'real':
            # The double nearest the exact value (Fraction converts exactly).
            return str(struct.unpack('<Q', struct.pack('<d', float(value_of(parse_value(f[1])))))[0])
        if kind == 'text':
            # The text Python writes for a fixed-point value.
            c, p = int(f[1]), int(f[2])
            return format(Decimal(c).scaleb(-p, context=CTX), 'f')
    except Fail as e:
        return 'E ' + str(e)
    return 'E unknown case'


def main():
    out = []
    for line in sys.stdin.read().splitlines():
        if line:
            out.append(handle(line))
    sys.stdout.write('\n'.join(out) + '\n')


main()
