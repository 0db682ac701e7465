// Number texts.
//
// The general number text works in the 80-bit extended format: a double is widened exactly to a
// 64-bit significand, scaled by a power of ten with three tables of extended constants (every
// product and quotient rounded to 64 significant bits, ties to even), rounded to an 18-digit
// integer window and cut to 15 digits by the 16th digit alone.
//
// Two implementations produce the window:
//   - ExactWindow models every step with 64-bit integers (a 64x64->128 product or a 128/64
//     quotient, then an explicit rounding to 64 bits). It is portable and always right.
//   - FastWindow (where the compiler has a 128-bit integer type) scales with one 128-bit
//     approximation of the power of ten, y, and trusts it only where the extended steps cannot
//     change the text: their total error is at most four roundings of 2^-64 relative on a
//     scaled value below 2^61, i.e. at most 1/2 in the last place of the window. The text
//     depends on the window only through (window + 500) / 1000 and on whether the window is
//     below 10^17 or at least 10^18, so FastWindow declines within three units of a point
//     where the 16th digit turns from 4 to 5 (about 0.6% of random doubles, then ExactWindow
//     decides); beside 10^17 and 10^18 both outcomes give the digits "1".
#include "export/numtext.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/errors.h"
#include "export/format_settings.h"

namespace corvell {
namespace numtext_internal {
namespace {

// ---------------------------------------------------------------------------------------------
// Extended-format arithmetic on integers.

// A nonzero extended value: m * 2^(exp - 63), with bit 63 of m set.
struct Extended {
  uint64_t m;
  int32_t exp;
};

struct Wide {
  uint64_t hi;
  uint64_t lo;
};

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Uint128;
#define CORVELL_HAVE_INT128 1
#endif

inline Wide Multiply64(uint64_t a, uint64_t b) {
#if defined(CORVELL_HAVE_INT128)
  const Uint128 p = static_cast<Uint128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
  const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xFFFFFFFFu)};
#endif
}

// Quotient and remainder of (hi:lo) / d, where hi < d (so the quotient fits in 64 bits).
inline uint64_t Divide128By64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* remainder) {
#if defined(CORVELL_HAVE_INT128)
  const Uint128 n = (static_cast<Uint128>(hi) << 64) | lo;
  *remainder = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#else
  uint64_t q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool carry = (hi >> 63) != 0;
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    q <<= 1;
    if (carry || hi >= d) {
      hi -= d;
      q |= 1;
    }
  }
  *remainder = hi;
  return q;
#endif
}

// Rounds q + rest/2^64 (rest being the bits below q) to 64 bits, ties to even.
inline Extended RoundSignificand(uint64_t q, uint64_t rest, int32_t exp) {
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  if (rest > kHalf || (rest == kHalf && (q & 1) != 0)) {
    ++q;
    if (q == 0) {
      q = kHalf;
      ++exp;
    }
  }
  return {q, exp};
}

inline Extended Multiply(Extended a, Extended b) {
  const Wide p = Multiply64(a.m, b.m);
  if ((p.hi >> 63) != 0) return RoundSignificand(p.hi, p.lo, a.exp + b.exp + 1);
  return RoundSignificand((p.hi << 1) | (p.lo >> 63), p.lo << 1, a.exp + b.exp);
}

inline Extended Divide(Extended a, Extended b) {
  uint64_t remainder = 0;
  uint64_t q;
  int32_t exp;
  if (a.m >= b.m) {  // quotient of the significands in [1, 2)
    q = Divide128By64(a.m >> 1, a.m << 63, b.m, &remainder);
    exp = a.exp - b.exp;
  } else {  // in (1/2, 1)
    q = Divide128By64(a.m, 0, b.m, &remainder);
    exp = a.exp - b.exp - 1;
  }
  const uint64_t other = b.m - remainder;  // remainder vs. half the divisor without overflow
  if (remainder > other || (remainder == other && (q & 1) != 0)) {
    ++q;
    if (q == 0) {
      q = uint64_t{1} << 63;
      ++exp;
    }
  }
  return {q, exp};
}

inline Extended FromInteger(uint64_t v) {  // v > 0; exact
  const int lead = std::countl_zero(v);
  return {v << lead, 63 - lead};
}

// Rounds to the nearest integer, ties to even. False when the result is 2^64 or more.
inline bool RoundToInteger(Extended a, uint64_t* out) {
  if (a.exp >= 64) return false;
  if (a.exp == 63) {
    *out = a.m;
    return true;
  }
  if (a.exp < -1) {  // below one half
    *out = 0;
    return true;
  }
  if (a.exp == -1) {  // [1/2, 1): a tie goes to 0
    *out = a.m == (uint64_t{1} << 63) ? 0 : 1;
    return true;
  }
  const int shift = 63 - a.exp;  // 1..63
  uint64_t q = a.m >> shift;
  const uint64_t rest = a.m << (64 - shift);
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  if (rest > kHalf || (rest == kHalf && (q & 1) != 0)) ++q;
  *out = q;
  return true;
}

// Rounds the nonzero integer (hi:lo) to an extended value.
inline Extended RoundWide(uint64_t hi, uint64_t lo) {
  if (hi == 0) return FromInteger(lo);
  const int lead = std::countl_zero(hi);
  if (lead == 0) return RoundSignificand(hi, lo, 127);
  return RoundSignificand((hi << lead) | (lo >> (64 - lead)), lo << lead, 127 - lead);
}

// An integer-valued extended value plus a digit, rounded to 64 bits.
inline Extended AddDigit(Extended value, uint64_t digit) {
  const int32_t scale = value.exp - 63;  // value = m * 2^scale
  // From 2^5 up the digit is less than half a unit in the last place: the sum rounds back.
  if (scale >= 5) return value;
  const uint64_t hi = scale > 0 ? value.m >> (64 - scale) : 0;
  const uint64_t lo = scale >= 0 ? value.m << scale : value.m >> -scale;
  const uint64_t sum = lo + digit;
  return RoundWide(hi + (sum < lo ? 1 : 0), sum);
}

// The three power-of-ten tables: the extended value nearest to each power of ten.
constexpr Extended kUnits[32] = {
    {0x8000000000000000ULL, 0},  {0xA000000000000000ULL, 3},   {0xC800000000000000ULL, 6},
    {0xFA00000000000000ULL, 9},  {0x9C40000000000000ULL, 13},  {0xC350000000000000ULL, 16},
    {0xF424000000000000ULL, 19}, {0x9896800000000000ULL, 23},  {0xBEBC200000000000ULL, 26},
    {0xEE6B280000000000ULL, 29}, {0x9502F90000000000ULL, 33},  {0xBA43B74000000000ULL, 36},
    {0xE8D4A51000000000ULL, 39}, {0x9184E72A00000000ULL, 43},  {0xB5E620F480000000ULL, 46},
    {0xE35FA931A0000000ULL, 49}, {0x8E1BC9BF04000000ULL, 53},  {0xB1A2BC2EC5000000ULL, 56},
    {0xDE0B6B3A76400000ULL, 59}, {0x8AC7230489E80000ULL, 63},  {0xAD78EBC5AC620000ULL, 66},
    {0xD8D726B7177A8000ULL, 69}, {0x878678326EAC9000ULL, 73},  {0xA968163F0A57B400ULL, 76},
    {0xD3C21BCECCEDA100ULL, 79}, {0x84595161401484A0ULL, 83},  {0xA56FA5B99019A5C8ULL, 86},
    {0xCECB8F27F4200F3AULL, 89}, {0x813F3978F8940984ULL, 93},  {0xA18F07D736B90BE5ULL, 96},
    {0xC9F2C9CD04674EDFULL, 99}, {0xFC6F7C4045812296ULL, 102},
};
// Index j holds 10^(32 j); index 0 is unused.
constexpr Extended kThirtyTwos[16] = {
    {0, 0},
    {0x9DC5ADA82B70B59EULL, 106},
    {0xC2781F49FFCFA6D5ULL, 212},
    {0xEFB3AB16C59B14A3ULL, 318},
    {0x93BA47C980E98CE0ULL, 425},
    {0xB616A12B7FE617AAULL, 531},
    {0xE070F78D3927556BULL, 637},
    {0x8A5296FFE33CC930ULL, 744},
    {0xAA7EEBFB9DF9DE8EULL, 850},
    {0xD226FC195C6A2F8CULL, 956},
    {0x81842F29F2CCE376ULL, 1063},
    {0x9FA42700DB900AD2ULL, 1169},
    {0xC4C5E310AEF8AA17ULL, 1275},
    {0xF28A9C07E9B09C59ULL, 1381},
    {0x957A4AE1EBF7F3D4ULL, 1488},
    {0xB83ED8DC0795A262ULL, 1594},
};
// Index m holds 10^(512 m); index 0 is unused.
constexpr Extended kFiveHundredTwelves[10] = {
    {0, 0},
    {0xE319A0AEA60E91C7ULL, 1700},
    {0xC976758681750C17ULL, 3401},
    {0xB2B8353B3993A7E4ULL, 5102},
    {0x9E8B3B5DC53D5DE5ULL, 6803},
    {0x8CA554C020A1F0A6ULL, 8504},
    {0xF9895D25D88B5A8BULL, 10204},
    {0xDD5DC8A2BF27F3F8ULL, 11905},
    {0xC46052028A20979BULL, 13606},
    {0xAE3511626ED559F0ULL, 15307},
};

constexpr Extended kTen = {0xA000000000000000ULL, 3};

// s scaled by 10^n with the tables, one rounding per table step. |n| < 5120.
Extended ScaleByPowerOfTen(Extended s, int n) {
  if (n == 0) return s;
  const bool up = n > 0;
  const int m = up ? n : -n;
  const Extended unit = kUnits[m % 32];
  s = up ? Multiply(s, unit) : Divide(s, unit);
  if (const int j = (m / 32) % 16; j != 0) {
    s = up ? Multiply(s, kThirtyTwos[j]) : Divide(s, kThirtyTwos[j]);
  }
  if (const int k = m / 512; k != 0) {
    s = up ? Multiply(s, kFiveHundredTwelves[k]) : Divide(s, kFiveHundredTwelves[k]);
  }
  return s;
}

constexpr uint64_t kWindowLow = 100000000000000000ULL;    // 10^17
constexpr uint64_t kWindowHigh = 1000000000000000000ULL;  // 10^18

inline int EstimateDecimalExponent(int32_t binary_exponent) {
  return ((binary_exponent * 19728) >> 16) + 1;
}

// ---------------------------------------------------------------------------------------------
// The two decimal-form producers. Both take |v| as a 64-bit significand with bit 63 set and the
// base-2 exponent e (|v| = m * 2^(e - 63)) and give the 18-digit window and its exponent.

struct Window {
  uint64_t digits;  // 18 digits: [10^17, 10^18)
  int exponent;     // the value is 0.w1w2...w18 * 10^exponent
};

Window ExactWindow(uint64_t m, int32_t e) {
  const Extended x{m, e};
  int exponent = EstimateDecimalExponent(e);
  uint64_t s = 0;
  for (int pass = 0; pass < 2; ++pass) {
    RoundToInteger(ScaleByPowerOfTen(x, 18 - exponent), &s);
    if (s >= kWindowHigh) {
      RoundToInteger(Divide(FromInteger(s), kTen), &s);
      ++exponent;
    }
    if (s >= kWindowLow || pass == 1) break;
    --exponent;  // the estimate was one too high
  }
  return {s, exponent};
}

#if defined(CORVELL_HAVE_INT128)

// 10^n for kWideMin <= n <= kWideMax as a 128-bit significand (bit 127 set), truncated:
// 10^n ~ (hi:lo) * 2^(exp - 127). Built from a 256-bit running value, so the stored bits are
// within a few units of the last 128-bit place of the true power.
struct WidePower {
  uint64_t hi;
  uint64_t lo;
  int32_t exp;
};
constexpr int kWideMin = -300;
constexpr int kWideMax = 350;

constexpr std::array<WidePower, kWideMax - kWideMin + 1> MakeWidePowers() {
  std::array<WidePower, kWideMax - kWideMin + 1> table{};
  // Upward: multiply by ten and shift right to keep bit 255 set.
  uint64_t v[4] = {0, 0, 0, uint64_t{1} << 63};
  int32_t exp = 0;
  table[static_cast<size_t>(-kWideMin)] = {v[3], v[2], exp};
  for (int n = 1; n <= kWideMax; ++n) {
    uint64_t carry = 0;
    for (auto& limb : v) {
      const Uint128 p = static_cast<Uint128>(limb) * 10 + carry;
      limb = static_cast<uint64_t>(p);
      carry = static_cast<uint64_t>(p >> 64);
    }
    const int shift = 64 - std::countl_zero(carry);
    for (int i = 0; i < 4; ++i) {
      const uint64_t next = i < 3 ? v[i + 1] : carry;
      v[i] = (v[i] >> shift) | (next << (64 - shift));
    }
    exp += shift;
    table[static_cast<size_t>(n - kWideMin)] = {v[3], v[2], exp};
  }
  // Downward: divide (v * 2^64) by ten and shift left to keep bit 255 set.
  uint64_t w[4] = {0, 0, 0, uint64_t{1} << 63};
  exp = 0;
  for (int n = -1; n >= kWideMin; --n) {
    uint64_t q[5] = {};
    uint64_t rem = 0;
    for (int i = 4; i >= 0; --i) {
      const uint64_t limb = i > 0 ? w[i - 1] : 0;
      const Uint128 cur = (static_cast<Uint128>(rem) << 64) | limb;
      q[i] = static_cast<uint64_t>(cur / 10);
      rem = static_cast<uint64_t>(cur % 10);
    }
    const int shift = std::countl_zero(q[4]);
    for (int i = 3; i >= 0; --i) w[i] = (q[i + 1] << shift) | (shift ? q[i] >> (64 - shift) : 0);
    exp -= shift;
    table[static_cast<size_t>(n - kWideMin)] = {w[3], w[2], exp};
  }
  return table;
}

constexpr auto kWidePowers = MakeWidePowers();

// |v| * 10^n as a 64.64 fixed-point number (n within the table and the result below 2^61).
inline Uint128 ScaleFixed(uint64_t m, int32_t e, int n) {
  const WidePower& p = kWidePowers[static_cast<size_t>(n - kWideMin)];
  const Uint128 top =
      static_cast<Uint128>(m) * p.hi + ((static_cast<Uint128>(m) * p.lo) >> 64);  // (m * C) >> 64
  return top >> (62 - e - p.exp);
}

// True when w is within three units of a point where the 16th digit turns from 4 to 5.
inline bool NearCutPoint(uint64_t w) { return w % 1000 - 497 <= 5; }

// A window that gives the same text as ExactWindow, or false when the value lies too close to a
// rounding decision.
inline bool FastWindow(uint64_t m, int32_t e, Window* window) {
  int exponent = EstimateDecimalExponent(e);
  Uint128 y = ScaleFixed(m, e, 18 - exponent);
  uint64_t w = static_cast<uint64_t>(y >> 64) + (static_cast<uint64_t>(y) >> 63);
  if (w < kWindowLow + 3) {  // the estimate was one too high
    if (w >= kWindowLow - 3) {
      // Either side gives the digits "1": 10^17 itself, or after one more scaling a window
      // just below 10^18 that the cut carries into 10^15.
      *window = {kWindowLow, exponent};
      return true;
    }
    --exponent;
    y = ScaleFixed(m, e, 18 - exponent);
    w = static_cast<uint64_t>(y >> 64) + (static_cast<uint64_t>(y) >> 63);
    if (w < kWindowLow + 3) return false;
  }
  if (w >= kWindowHigh - 3) {  // one too low: the window is the scaled value divided by ten
    if (w <= kWindowHigh + 3) {
      // Either side gives the digits "1": a window just below 10^18 that the cut carries over,
      // or 10^18 divided by ten.
      *window = {kWindowLow, exponent + 1};
      return true;
    }
    const uint64_t eighths = static_cast<uint64_t>(y >> 61);  // floor(8 y); y < 2^61
    w = (eighths + 40) / 80;
    ++exponent;
  }
  if (NearCutPoint(w)) return false;
  *window = {w, exponent};
  return true;
}

#endif  // CORVELL_HAVE_INT128

// ---------------------------------------------------------------------------------------------
// Layout.

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void WriteTwo(char* p, uint32_t v) { std::memcpy(p, kDigitPairs + 2 * v, 2); }
inline void WriteFour(char* p, uint32_t v) {
  WriteTwo(p, v / 100);
  WriteTwo(p + 2, v % 100);
}
inline void WriteEight(char* p, uint32_t v) {
  WriteFour(p, v / 10000);
  WriteFour(p + 4, v % 10000);
}

// Writes the decimal digits of v (no leading zeros, "0" for zero); returns the count.
inline size_t WriteUnsigned(uint64_t v, char* out) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  while (v >= 100) {
    p -= 2;
    WriteTwo(p, static_cast<uint32_t>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    WriteTwo(p, static_cast<uint32_t>(v));
  } else {
    *--p = static_cast<char>('0' + v);
  }
  const size_t n = static_cast<size_t>(end - p);
  std::memcpy(out, p, n);
  return n;
}

constexpr int kPrecision = 15;

// The position (1..15) of the last digit that is not '0' in d[1..15]; d[1] is never '0'.
inline int LastSignificantDigit(const char* d) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kZeros = 0x3030303030303030ULL;
    uint64_t high = 0, low = 0;
    std::memcpy(&low, d, 8);
    std::memcpy(&high, d + 8, 8);
    if ((high ^= kZeros) != 0) return 8 + (63 - std::countl_zero(high)) / 8;
    return (63 - std::countl_zero(low ^ kZeros)) / 8;
  } else {
    int last = kPrecision;
    while (d[last] == '0') --last;
    return last;
  }
}

// Cuts the window to 15 digits (by its 16th digit alone) and lays the text out. The copies are
// of fixed size and may write up to kNumberTextCapacity bytes.
inline size_t WindowText(bool negative, Window window, char separator, char* out) {
  uint64_t kept = (window.digits + 500) / 1000;  // 15 digits, rounded half up on w16
  int e = window.exponent;
  if (kept >= 1000000000000000ULL) {  // all fifteen were '9'
    kept /= 10;
    ++e;
  }
  // buffer[0] is a '0' in front, buffer[1..15] the digits, '0' behind them: 16 bytes can be
  // read from any digit on.
  char buffer[32];
  WriteEight(buffer, static_cast<uint32_t>(kept / 100000000));
  WriteEight(buffer + 8, static_cast<uint32_t>(kept % 100000000));
  std::memset(buffer + 16, '0', 16);
  const int count = LastSignificantDigit(buffer);
  const char* digits = buffer + 1;

  char* p = out;
  *p = '-';
  p += negative ? 1 : 0;
  if (e > kPrecision || e < -3) {
    p[0] = digits[0];
    p[1] = separator;
    std::memcpy(p + 2, digits + 1, 16);
    p += count > 1 ? count + 1 : 1;
    *p++ = 'E';
    int x = e - 1;
    if (x < 0) {
      *p++ = '-';
      x = -x;
    }
    if (x >= 100) {
      *p++ = static_cast<char>('0' + x / 100);
      WriteTwo(p, static_cast<uint32_t>(x % 100));
      p += 2;
    } else if (x >= 10) {
      WriteTwo(p, static_cast<uint32_t>(x));
      p += 2;
    } else {
      *p++ = static_cast<char>('0' + x);
    }
  } else if (e <= 0) {
    p[0] = '0';
    p[1] = separator;
    std::memcpy(p + 2, "000", 3);
    std::memcpy(p + 2 - e, digits, 16);
    p += 2 - e + count;
  } else {
    std::memcpy(p, digits, 16);  // the digits, with zeros up to position e
    if (count > e) {
      std::memcpy(p + e + 1, digits + e, 16);
      p[e] = separator;
      p += count + 1;
    } else {
      p += e;
    }
  }
  return static_cast<size_t>(p - out);
}

// Special values and the widening. Returns true with a text for zero, infinities and NaNs.
inline bool SpecialText(uint64_t bits, char* out, size_t* length) {
  const uint64_t exponent_field = (bits >> 52) & 0x7FF;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent_field == 0x7FF) {
    if (fraction == 0) {
      std::memcpy(out, "INF", 3);
    } else {
      if ((fraction >> 51) == 0) throw EInvalidOp();  // signalling NaN
      std::memcpy(out, "NAN", 3);
    }
    *length = 3;
    return true;
  }
  if (exponent_field == 0 && fraction == 0) {
    out[0] = '0';
    *length = 1;
    return true;
  }
  return false;
}

inline void Widen(uint64_t bits, uint64_t* m, int32_t* e) {
  const uint64_t exponent_field = (bits >> 52) & 0x7FF;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponent_field == 0) {  // subnormal: normal in the extended format
    const int lead = std::countl_zero(fraction);
    *m = fraction << lead;
    *e = (63 - lead) - 1074;
  } else {
    *m = (fraction | (uint64_t{1} << 52)) << 11;
    *e = static_cast<int32_t>(exponent_field) - 1023;
  }
}

}  // namespace

size_t GeneralNumberTextExact(double value, char decimal_separator, char* out) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  size_t length = 0;
  if (SpecialText(bits, out, &length)) return length;
  uint64_t m;
  int32_t e;
  Widen(bits, &m, &e);
  return WindowText((bits >> 63) != 0, ExactWindow(m, e), decimal_separator, out);
}

void ScaleExtendedByPowerOfTen(uint64_t* significand, int32_t* exponent, int n) {
  const Extended scaled = ScaleByPowerOfTen({*significand, *exponent}, n);
  *significand = scaled.m;
  *exponent = scaled.exp;
}

}  // namespace numtext_internal

using namespace numtext_internal;

size_t GeneralNumberText(double value, char decimal_separator, char* out) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  size_t length = 0;
  if (SpecialText(bits, out, &length)) return length;
  uint64_t m;
  int32_t e;
  Widen(bits, &m, &e);
  Window window;
#if defined(CORVELL_HAVE_INT128)
  if (!FastWindow(m, e, &window)) window = ExactWindow(m, e);
#else
  window = ExactWindow(m, e);
#endif
  return WindowText((bits >> 63) != 0, window, decimal_separator, out);
}

std::string GeneralNumberText(double value) {
  char buf[kNumberTextCapacity];
  return std::string(buf, GeneralNumberText(value, CurrentFormatSettings().decimal_separator, buf));
}

size_t IntegerText(int32_t value, char* out) {
  if (value < 0) {
    out[0] = '-';
    return 1 + WriteUnsigned(0 - static_cast<uint64_t>(static_cast<int64_t>(value)), out + 1);
  }
  return WriteUnsigned(static_cast<uint64_t>(value), out);
}

std::string IntegerText(int32_t value) {
  char buf[kNumberTextCapacity];
  return std::string(buf, IntegerText(value, buf));
}

size_t CurrencyText(int64_t value, char decimal_separator, char* out) {
  char* p = out;
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  p += WriteUnsigned(magnitude / 10000, p);
  if (uint32_t fraction = static_cast<uint32_t>(magnitude % 10000); fraction != 0) {
    *p++ = decimal_separator;
    char digits[4];
    WriteFour(digits, fraction);
    int count = 4;
    while (digits[count - 1] == '0') --count;
    std::memcpy(p, digits, static_cast<size_t>(count));
    p += count;
  }
  return static_cast<size_t>(p - out);
}

std::string CurrencyText(int64_t value) {
  char buf[kNumberTextCapacity];
  return std::string(buf, CurrencyText(value, CurrentFormatSettings().decimal_separator, buf));
}

std::optional<int64_t> BcdToCurrency(std::string_view digits, bool negative, int decimal_places) {
  if (digits.empty() || decimal_places < 0 || decimal_places > 63) return std::nullopt;
  // The digits are read as a whole number in the extended format: value = value * 10 + digit,
  // the product and the sum each rounded to 64 significant bits, ties to even.
  bool started = false;
  Extended value{0, 0};
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (!started) {
      if (digit == 0) continue;
      value = FromInteger(digit);
      started = true;
      continue;
    }
    value = Multiply(value, kTen);  // an integer stays an integer
    if (digit != 0) value = AddDigit(value, digit);
  }
  if (!started) return 0;
  value = ScaleByPowerOfTen(value, 4 - decimal_places);
  uint64_t magnitude = 0;
  if (!RoundToInteger(value, &magnitude)) return std::nullopt;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kLimit) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude >= kLimit) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace corvell
