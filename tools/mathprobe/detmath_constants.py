#!/usr/bin/env python3
"""Writes modframe/detmath_tables.h, the constant tables of modframe/detmath.h (pi/2 pieces, bits of 2/pi,
2^(j/128), log table, tan(j/32), sin(j/32), cos(j/32)), whole.

Computed with exact integers and Python's decimal module (pi from Machin's formula, sine and cosine from
their series), so the tables can be regenerated and checked without anything beyond Python itself.

  detmath_constants.py                  the header on standard output
  detmath_constants.py --output FILE    the header into FILE
  detmath_constants.py --check FILE     exit status 1, and the first differing line, unless FILE is the header
"""
import argparse
import contextlib
import io
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

HEADER_TOP = """\
// The constant tables of the deterministic maths (modframe/detmath.h). Generated, whole, by
// tools/mathprobe/detmath_constants.py: change the script and run it with --output, never this file. A test
// checks that this file is what the script writes.
#pragma once

#include <cstdint>

namespace modframe::dm::detail {

// clang-format off
"""

HEADER_BOTTOM = """\
// clang-format on

}  // namespace modframe::dm::detail
"""

getcontext().prec = 420


def arctan_inv(n, digits):
    """atan(1/n) scaled by 10**digits, as an integer (Taylor series, exact integer steps)."""
    scale = 10 ** (digits + 10)
    x = scale // n
    total = x
    n2 = n * n
    k = 1
    while x:
        x //= n2
        term = x // (2 * k + 1)
        total += -term if k % 2 else term
        k += 1
    return total // 10**10


def pi_decimal(digits=400):
    v = 4 * (4 * arctan_inv(5, digits) - arctan_inv(239, digits))  # Machin
    return Decimal(v) / Decimal(10) ** digits


PI = pi_decimal()


def fixed(d, bits):
    """floor(d * 2**bits) as an integer."""
    return int((d * (Decimal(2) ** bits)).to_integral_value(rounding="ROUND_FLOOR"))


def dd(d):
    hi = float(d)
    lo = float(d - Decimal(hi))
    return hi, lo


def hexf(x):
    return float(x).hex() if x != 0 else "0x0p+0"


def pieces_of(value_fixed, scale_bits, sizes):
    """Splits value_fixed / 2**scale_bits into leading pieces of the given significant-bit sizes (truncated),
    the last one rounded to nearest."""
    out = []
    rem = Fraction(value_fixed, 2**scale_bits)
    for i, size in enumerate(sizes):
        # exponent of the leading bit of rem
        e = rem.numerator.bit_length() - rem.denominator.bit_length()
        while Fraction(2) ** e > rem:
            e -= 1
        while Fraction(2) ** (e + 1) <= rem:
            e += 1
        unit = Fraction(2) ** (e - size + 1)
        if i == len(sizes) - 1:
            piece = float(rem)  # correctly rounded
            piece = Fraction(piece)
        else:
            piece = (rem // unit) * unit
        out.append(piece)
        rem -= piece
    return out


def print_tables():
    pio2 = PI / 2
    p = pieces_of(fixed(pio2, 1200), 1200, [33, 33, 33, 53])
    for i, v in enumerate(p):
        print(f"inline constexpr double kPio2Part{i + 1} = {hexf(float(v))};")
    h, l = dd(pio2)
    print(f"inline constexpr double kPio2Hi = {hexf(h)};\ninline constexpr double kPio2Lo = {hexf(l)};")
    print(f"inline constexpr double kTwoOverPi = {hexf(float(2 / PI))};")
    # 2/pi = 0.b1 b2 b3 ... ; limbs of 32 bits, limb 0 = bits 1..32
    nlimbs = 40
    bits = fixed(2 / PI, 32 * nlimbs)
    limbs = [(bits >> (32 * (nlimbs - 1 - i))) & 0xFFFFFFFF for i in range(nlimbs)]
    print("inline constexpr uint32_t kTwoOverPiBits[%d] = {" % nlimbs)
    for i in range(0, nlimbs, 8):
        print("    " + ", ".join("0x%08X" % v for v in limbs[i:i + 8]) + ",")
    print("};")

    ln2 = Decimal(2).ln()
    ln10 = Decimal(10).ln()
    for name, v in [("kLn2", ln2), ("kLn10", ln10), ("kInvLn2", 1 / ln2), ("kInvLn10", 1 / ln10),
                    ("kLog10Of2", ln2 / ln10)]:
        h, l = dd(v)
        print(f"inline constexpr double {name}Hi = {hexf(h)};\ninline constexpr double {name}Lo = {hexf(l)};")
    # ln2 with 42 significant bits (so e * hi is exact for |e| < 2048) and the rest
    p = pieces_of(fixed(ln2, 1200), 1200, [42, 53])
    print(f"inline constexpr double kLn2Part1 = {hexf(float(p[0]))};\ninline constexpr double kLn2Part2 = {hexf(float(p[1]))};")
    # ln2/128 with 34 significant bits (k * part1 exact for |k| < 2^19) and the rest
    p = pieces_of(fixed(ln2 / 128, 1200), 1200, [34, 53])
    print(f"inline constexpr double kLn2By128Part1 = {hexf(float(p[0]))};\ninline constexpr double kLn2By128Part2 = {hexf(float(p[1]))};")
    print(f"inline constexpr double k128ByLn2 = {hexf(float(128 / ln2))};")

    print("// 2^(j/128), j = 0..127, as pairs hi, lo")
    print("inline constexpr double kExp2Table[256] = {")
    for j in range(128):
        v = (Decimal(j) / 128 * ln2).exp()
        h, l = dd(v)
        print(f"    {hexf(h)}, {hexf(l)},")
    print("};")

    # log table over m in [1/sqrt2, sqrt2): j = round((m - 1) * 256), c = 1 + j/256, r = 1/c rounded to 9
    # significant bits (so that (m - c) r and c r - 1 are exact), then -ln(r) as hi, lo.
    jlo, jhi = -76, 107
    print(f"inline constexpr int kLogTableMin = {jlo};")
    print(f"// j = {jlo}..{jhi}: r_j (1/(1 + j/256) to 9 significant bits), then -ln(r_j) as hi, lo")
    print(f"inline constexpr double kLogTable[{3 * (jhi - jlo + 1)}] = {{")
    for j in range(jlo, jhi + 1):
        inv = Fraction(256, 256 + j)
        e = 0
        while Fraction(2) ** e > inv:
            e -= 1
        while Fraction(2) ** (e + 1) <= inv:
            e += 1
        unit = Fraction(2) ** (e - 8)
        q = inv / unit
        n = q.numerator // q.denominator
        if q - n > Fraction(1, 2) or (q - n == Fraction(1, 2) and n % 2):
            n += 1
        r = float(n * unit)
        v = -Decimal(r).ln() if j != 0 else Decimal(0)
        h, l = dd(v)
        print(f"    {hexf(r)}, {hexf(h)}, {hexf(l)},")
    print("};")

    # Sine and cosine from their Taylor series in Decimal (|x| < 1, so the terms fall fast); the tangent is
    # their quotient.
    def sin_cos(x):
        term, k, s, c = Decimal(1), 0, Decimal(0), Decimal(0)
        eps = Decimal(10) ** -(getcontext().prec - 5)
        while abs(term) > eps or k < 2:
            if k % 2 == 0:
                c += term if k % 4 == 0 else -term
            else:
                s += term if k % 4 == 1 else -term
            k += 1
            term = term * x / k
        return s, c

    print("// tan(j/32), j = 0..26, as pairs hi, lo")
    print("inline constexpr double kTanTable[54] = {")
    for j in range(27):
        sn, cs = sin_cos(Decimal(j) / 32)
        h, lo = dd(sn / cs)
        print(f"    {hexf(h)}, {hexf(lo)},")
    print("};")
    print("// sin(j/32), cos(j/32), j = 0..26, as hi, lo, hi, lo")
    print("inline constexpr double kSinCosTable[108] = {")
    for j in range(27):
        sn, cs = sin_cos(Decimal(j) / 32)
        a, b = dd(sn)
        c, d = dd(cs)
        print(f"    {hexf(a)}, {hexf(b)}, {hexf(c)}, {hexf(d)},")
    print("};")


def header_text():
    tables = io.StringIO()
    with contextlib.redirect_stdout(tables):
        print_tables()
    return HEADER_TOP + tables.getvalue() + HEADER_BOTTOM


def main():
    parser = argparse.ArgumentParser(description="Writes modframe/detmath_tables.h whole.")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--output", help="write the header into this file")
    group.add_argument("--check", help="compare this file with the header")
    args = parser.parse_args()
    text = header_text()
    if args.output:
        with open(args.output, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        return 0
    if args.check:
        with open(args.check, encoding="ascii", newline="") as f:
            committed = f.read()
        if committed == text:
            return 0
        want, have = text.splitlines(), committed.splitlines()
        for n in range(max(len(want), len(have))):
            w = want[n] if n < len(want) else "(end of file)"
            h = have[n] if n < len(have) else "(end of file)"
            if w != h:
                print(f"{args.check}:{n + 1}: is {h!r}, the script writes {w!r}", file=sys.stderr)
                break
        else:
            print(f"{args.check}: differs from what the script writes (line ends)", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
