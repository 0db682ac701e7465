// GeneralNumberText against a slow reference that follows every step of the algorithm with
// exact big-integer arithmetic: the double is widened, scaled by the nearest extended values of
// the powers of ten (each product and quotient rounded to 64 significant bits, ties to even),
// rounded to an integer, corrected by one division by ten or one more scaling, written as an
// 18-digit window, cut to 15 digits by the 16th digit and laid out.
//
// The run is short by default; CORVELL_NUMTEXT_CASES=1000000 runs a million values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "export/numtext.h"

// On x86 the reference is also checked against the x87 unit (not needed for the portable run).
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64 && \
    !defined(CORVELL_NUMTEXT_PORTABLE)
#define CORVELL_TEST_X87 1
#else
#define CORVELL_TEST_X87 0
#endif

namespace corvell {
namespace {

// ---------------------------------------------------------------------------------------------
// A small unsigned big integer: 32-bit limbs, least significant first, no leading zero limbs.

class BigUint {
 public:
  BigUint() = default;
  explicit BigUint(uint64_t v) {
    while (v != 0) {
      limbs_.push_back(static_cast<uint32_t>(v));
      v >>= 32;
    }
  }

  int BitLength() const {
    if (limbs_.empty()) return 0;
    return static_cast<int>(32 * (limbs_.size() - 1)) + 32 - std::countl_zero(limbs_.back());
  }
  bool Bit(int i) const {
    const auto limb = static_cast<size_t>(i / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1) != 0;
  }
  uint64_t ToU64() const {
    EXPECT_LE(BitLength(), 64);
    uint64_t v = 0;
    for (size_t i = limbs_.size(); i-- > 0;) v = (v << 32) | limbs_[i];
    return v;
  }

  friend int Compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  friend BigUint operator*(const BigUint& a, const BigUint& b) {
    BigUint p;
    p.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0);
    for (size_t i = 0; i < a.limbs_.size(); ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.limbs_.size(); ++j) {
        const uint64_t t =
            static_cast<uint64_t>(a.limbs_[i]) * b.limbs_[j] + p.limbs_[i + j] + carry;
        p.limbs_[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      p.limbs_[i + b.limbs_.size()] = static_cast<uint32_t>(carry);
    }
    p.Trim();
    return p;
  }

  friend BigUint operator+(const BigUint& a, const BigUint& b) {
    BigUint s = a;
    s.limbs_.resize(std::max(a.limbs_.size(), b.limbs_.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < s.limbs_.size(); ++i) {
      const uint64_t t =
          static_cast<uint64_t>(s.limbs_[i]) + (i < b.limbs_.size() ? b.limbs_[i] : 0) + carry;
      s.limbs_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    s.Trim();
    return s;
  }

  // a - b, a >= b.
  friend BigUint operator-(const BigUint& a, const BigUint& b) {
    BigUint d = a;
    d.SubtractInPlace(b);
    return d;
  }

  BigUint operator<<(int bits) const {
    if (limbs_.empty()) return *this;
    BigUint r;
    const auto whole = static_cast<size_t>(bits / 32);
    const int part = bits % 32;
    r.limbs_.assign(whole, 0);
    uint32_t carry = 0;
    for (const uint32_t limb : limbs_) {
      r.limbs_.push_back(part == 0 ? limb : (limb << part) | carry);
      carry = part == 0 ? 0 : limb >> (32 - part);
    }
    r.limbs_.push_back(carry);
    r.Trim();
    return r;
  }

  BigUint operator>>(int bits) const {
    BigUint r;
    const auto whole = static_cast<size_t>(bits / 32);
    const int part = bits % 32;
    for (size_t i = whole; i < limbs_.size(); ++i) {
      uint32_t limb = limbs_[i] >> part;
      if (part != 0 && i + 1 < limbs_.size()) limb |= limbs_[i + 1] << (32 - part);
      r.limbs_.push_back(limb);
    }
    r.Trim();
    return r;
  }

  // Schoolbook long division, one bit at a time.
  static void DivMod(const BigUint& n, const BigUint& d, BigUint* q, BigUint* r) {
    EXPECT_FALSE(d.limbs_.empty());
    *q = BigUint();
    *r = BigUint();
    q->limbs_.assign(n.limbs_.size(), 0);
    for (int i = n.BitLength() - 1; i >= 0; --i) {
      r->ShiftLeftOneInPlace(n.Bit(i));
      if (Compare(*r, d) >= 0) {
        r->SubtractInPlace(d);
        q->limbs_[static_cast<size_t>(i / 32)] |= uint32_t{1} << (i % 32);
      }
    }
    q->Trim();
  }

  void MultiplySmallInPlace(uint32_t factor) {
    uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const uint64_t t = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  void ShiftLeftOneInPlace(bool low_bit) {
    uint32_t carry = low_bit ? 1 : 0;
    for (auto& limb : limbs_) {
      const uint32_t next = limb >> 31;
      limb = (limb << 1) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }
  void SubtractInPlace(const BigUint& b) {
    int64_t borrow = 0;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      int64_t t = static_cast<int64_t>(limbs_[i]) - borrow -
                  (i < b.limbs_.size() ? static_cast<int64_t>(b.limbs_[i]) : 0);
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += int64_t{1} << 32;
      limbs_[i] = static_cast<uint32_t>(t);
    }
    EXPECT_EQ(borrow, 0);
    Trim();
  }

  std::vector<uint32_t> limbs_;
};

BigUint PowerOfTen(int n) {
  BigUint p(1);
  for (int i = 0; i < n; ++i) p.MultiplySmallInPlace(10);
  return p;
}

// ---------------------------------------------------------------------------------------------
// The reference model of the working format: m * 2^k with 2^63 <= m < 2^64.

struct RefExtended {
  uint64_t m;
  int k;
};

// n * 2^k (n > 0) rounded to 64 significant bits, ties to even.
RefExtended RoundToExtended(const BigUint& n, int k) {
  const int length = n.BitLength();
  if (length <= 64) return {(n << (64 - length)).ToU64(), k - (64 - length)};
  const int drop = length - 64;
  const BigUint q = n >> drop;
  const BigUint rest = n - (q << drop);
  const int c = Compare(rest, BigUint(1) << (drop - 1));
  uint64_t m = q.ToU64();
  int exponent = k + drop;
  if (c > 0 || (c == 0 && (m & 1) != 0)) {
    ++m;
    if (m == 0) {
      m = uint64_t{1} << 63;
      ++exponent;
    }
  }
  return {m, exponent};
}

// (n / d) * 2^k rounded to 64 significant bits, ties to even.
RefExtended RoundQuotientToExtended(const BigUint& n, const BigUint& d, int k) {
  int t = 63 - (n.BitLength() - d.BitLength());
  BigUint q, r, divisor;
  auto divide = [&](int shift) {
    divisor = shift >= 0 ? d : d << -shift;
    BigUint::DivMod(shift >= 0 ? n << shift : n, divisor, &q, &r);
  };
  divide(t);
  if (q.BitLength() < 64) divide(++t);
  EXPECT_EQ(q.BitLength(), 64);
  uint64_t m = q.ToU64();
  int exponent = k - t;
  const int c = Compare(r + r, divisor);
  if (c > 0 || (c == 0 && (m & 1) != 0)) {
    ++m;
    if (m == 0) {
      m = uint64_t{1} << 63;
      ++exponent;
    }
  }
  return {m, exponent};
}

RefExtended Product(RefExtended a, RefExtended b) {
  return RoundToExtended(BigUint(a.m) * BigUint(b.m), a.k + b.k);
}
RefExtended Quotient(RefExtended a, RefExtended b) {
  return RoundQuotientToExtended(BigUint(a.m), BigUint(b.m), a.k - b.k);
}

// Nearest integer, ties to even.
BigUint RoundToInteger(RefExtended a) {
  if (a.k >= 0) return BigUint(a.m) << a.k;
  const BigUint n(a.m);
  BigUint q = n >> -a.k;
  const BigUint rest = n - (q << -a.k);
  const int c = Compare(rest, BigUint(1) << (-a.k - 1));
  if (c > 0 || (c == 0 && q.Bit(0))) q = q + BigUint(1);
  return q;
}

struct RefTables {
  std::vector<RefExtended> units, thirty_twos, five_hundred_twelves;
  RefTables() {
    for (int k = 0; k < 32; ++k) units.push_back(RoundToExtended(PowerOfTen(k), 0));
    for (int j = 0; j < 16; ++j) thirty_twos.push_back(RoundToExtended(PowerOfTen(32 * j), 0));
    for (int m = 0; m < 10; ++m) {
      five_hundred_twelves.push_back(RoundToExtended(PowerOfTen(512 * m), 0));
    }
  }
};

const RefTables& Tables() {
  static const RefTables tables;
  return tables;
}

RefExtended RefScale(RefExtended s, int n) {
  if (n == 0) return s;
  const RefTables& t = Tables();
  const int m = std::abs(n);
  auto apply = [&](RefExtended factor) { s = n > 0 ? Product(s, factor) : Quotient(s, factor); };
  apply(t.units[static_cast<size_t>(m % 32)]);
  if ((m / 32) % 16 != 0) apply(t.thirty_twos[static_cast<size_t>((m / 32) % 16)]);
  if (m / 512 != 0) apply(t.five_hundred_twelves[static_cast<size_t>(m / 512)]);
  return s;
}

int FloorDiv(int a, int b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

struct RefResult {
  std::string text;
  bool beside_cut = false;  // the window ends in 499 or 500: the x87 rounding decided the text
  std::string digits;       // the kept digits and the exponent E, for statistics
  int exponent = 0;
};

// The exact value of v rounded straight to 15 digits: not the algorithm, only for statistics.
bool SameAsExactRounding(double v, const RefResult& r) {
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(v));
  std::string digits = std::string(1, text[0]) + std::string(text + 2, 14);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits == r.digits && std::atoi(text + 17) + 1 == r.exponent;
}

RefResult ReferenceText(double v, char separator) {
  RefResult result;
  if (v == 0) {
    result.text = "0";
    return result;
  }
  if (std::isinf(v)) {
    result.text = "INF";
    return result;
  }
  if (std::isnan(v)) {
    result.text = "NAN";
    return result;
  }
  int binary_exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &binary_exponent);  // [0.5, 1)
  const RefExtended x{static_cast<uint64_t>(std::ldexp(fraction, 64)), binary_exponent - 64};
  const int e = binary_exponent - 1;
  int exponent = FloorDiv(e * 19728, 65536) + 1;
  const BigUint low = PowerOfTen(17), high = PowerOfTen(18);
  BigUint s;
  for (int pass = 0; pass < 2; ++pass) {
    s = RoundToInteger(RefScale(x, 18 - exponent));
    if (Compare(s, high) >= 0) {
      s = RoundToInteger(RoundQuotientToExtended(s, BigUint(10), 0));
      ++exponent;
    }
    if (Compare(s, low) >= 0) break;
    EXPECT_EQ(pass, 0) << "a second correction";
    --exponent;
  }
  std::string window = std::to_string(s.ToU64());
  EXPECT_EQ(window.size(), 18u);
  const std::string tail = window.substr(15);
  result.beside_cut = tail == "499" || tail == "500";

  // Cut to 15 digits by the 16th.
  std::string digits = window.substr(0, 15);
  if (window[15] >= '5') {
    int i = 14;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') {
      digits.pop_back();
      --i;
    }
    if (i < 0) {
      digits = "1";
      ++exponent;
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();

  result.digits = digits;
  result.exponent = exponent;

  // Layout.
  std::string& text = result.text;
  if (v < 0) text += '-';
  const int count = static_cast<int>(digits.size());
  if (exponent > 15 || exponent < -3) {
    text += digits[0];
    if (count > 1) text += separator + digits.substr(1);
    text += 'E' + std::to_string(exponent - 1);
  } else if (exponent <= 0) {
    text += "0";
    text += separator;
    text += std::string(static_cast<size_t>(-exponent), '0') + digits;
  } else if (count <= exponent) {
    text += digits + std::string(static_cast<size_t>(exponent - count), '0');
  } else {
    text += digits.substr(0, static_cast<size_t>(exponent));
    text += separator;
    text += digits.substr(static_cast<size_t>(exponent));
  }
  return result;
}

#if CORVELL_TEST_X87
// A second, hardware model of the window: the x87 unit at 64-bit precision, round to nearest.
// Only the 15 kept digits and the exponent are compared; the layout is the product's.
std::string X87Digits(double v) {
  static const long double units[32] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,
                                        1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L,
                                        1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L,
                                        1e24L, 1e25L, 1e26L, 1e27L, 1e28L, 1e29L, 1e30L, 1e31L};
  static const long double thirty_twos[16] = {1,      1e32L,  1e64L,  1e96L,  1e128L, 1e160L,
                                              1e192L, 1e224L, 1e256L, 1e288L, 1e320L, 1e352L,
                                              1e384L, 1e416L, 1e448L, 1e480L};
  const long double x = std::fabs(static_cast<long double>(v));
  int e = 0;
  std::frexp(x, &e);
  int exponent = FloorDiv((e - 1) * 19728, 65536) + 1;
  long double s = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int n = 18 - exponent;
    const int m = std::abs(n);
    volatile long double t = x;
    t = n >= 0 ? t * units[m % 32] : t / units[m % 32];
    if ((m / 32) % 16 != 0)
      t = n >= 0 ? t * thirty_twos[(m / 32) % 16] : t / thirty_twos[(m / 32) % 16];
    s = std::nearbyint(static_cast<long double>(t));
    if (s >= 1e18L) {
      volatile long double q = s / 10;
      s = std::nearbyint(static_cast<long double>(q));
      ++exponent;
    }
    if (s >= 1e17L) break;
    --exponent;
  }
  const auto window = static_cast<uint64_t>(s);
  return std::to_string((window + 500) / 1000) + "E" + std::to_string(exponent);
}

std::string ReferenceDigits(double v) {
  // The same summary taken from the reference text's window is not kept; recompute it from the
  // reference model directly.
  int binary_exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &binary_exponent);
  const RefExtended x{static_cast<uint64_t>(std::ldexp(fraction, 64)), binary_exponent - 64};
  int exponent = FloorDiv((binary_exponent - 1) * 19728, 65536) + 1;
  BigUint s;
  for (int pass = 0; pass < 2; ++pass) {
    s = RoundToInteger(RefScale(x, 18 - exponent));
    if (Compare(s, PowerOfTen(18)) >= 0) {
      s = RoundToInteger(RoundQuotientToExtended(s, BigUint(10), 0));
      ++exponent;
    }
    if (Compare(s, PowerOfTen(17)) >= 0) break;
    --exponent;
  }
  return std::to_string((s.ToU64() + 500) / 1000) + "E" + std::to_string(exponent);
}
#endif

// ---------------------------------------------------------------------------------------------
// The values.

double FromDecimal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

double Neighbour(double v, int steps) {
  for (int i = 0; i < std::abs(steps); ++i) {
    v = std::nextafter(v, steps > 0 ? HUGE_VAL : -HUGE_VAL);
  }
  return v;
}

std::string RandomDigits(std::mt19937_64& rng, int count) {
  std::string digits(1, static_cast<char>('1' + rng() % 9));
  while (static_cast<int>(digits.size()) < count) digits += static_cast<char>('0' + rng() % 10);
  return digits;
}

struct Case {
  double value;
  const char* kind;
};

// Appends up to `wanted` doubles (of one random binary exponent) whose scaled value |x| * 10^n
// lies within a quarter unit of ...499.5 (an 18-digit window) or, where the estimate of E is one
// too low and the scaled value has 19 digits, of ...4994.5 (its tenth then rounds to ...499 or
// ...500). The scaled values of consecutive doubles differ by a constant, so a running
// remainder finds them; long double keeps that remainder to a few hundredths of a unit, which
// is enough for a search (the reference decides every text).
// False when there is no extended type for the search.
bool SearchBesideTheCut(std::mt19937_64& rng, size_t wanted, std::vector<Case>& cases) {
#if LDBL_MANT_DIG >= 64
  const int e = static_cast<int>(rng() % 2045) - 1022;  // normal doubles
  int exponent = FloorDiv(e * 19728, 65536) + 1;
  const uint64_t start = (uint64_t{1} << 52) | (rng() >> 12);
  auto spacing = [&] {  // the scaled value of one unit in the last place
    const std::string power = "1e" + std::to_string(18 - exponent);
    return std::ldexp(std::strtold(power.c_str(), nullptr), e - 52);
  };
  if (spacing() * static_cast<long double>(start) < 1e17L) --exponent;  // estimate too high
  const long double step = spacing();
  const long double first = step * static_cast<long double>(start);
  const long double period = first >= 1e18L ? 10000.0L : 1000.0L;
  const long double point = first >= 1e18L ? 4994.5L : 499.5L;
  long double rest = std::fmod(first, period);
  const bool negative = (rng() & 1) != 0;
  wanted = std::min<size_t>(wanted, 50);  // spread the values over many exponents
  const uint64_t end = std::min(uint64_t{1} << 53, start + 4000000);
  size_t found = 0;
  for (uint64_t m = start; m < end && found < wanted;) {
    if (std::fabs(rest - point) < 0.25L) {
      const double v = std::ldexp(static_cast<double>(m), e - 52);
      cases.push_back({negative ? -v : v, "beside the cut (walk)"});
      ++found;
    }
    // Jump to the next double whose remainder reaches the quarter unit below the point.
    long double gap = point - 0.25L - rest;
    while (gap <= 0) gap += period;
    const auto k = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(gap / step)));
    m += k;
    rest += static_cast<long double>(k) * step;
    while (rest >= period) rest -= period;
  }
  return true;
#else
  (void)rng;
  (void)wanted;
  (void)cases;
  return false;
#endif
}

std::vector<Case> MakeCases(size_t total) {
  std::mt19937_64 rng(0x5EED2026);
  std::vector<Case> cases;
  cases.reserve(total + 8000);
  auto add = [&](double v, const char* kind) {
    if (std::isfinite(v)) cases.push_back({v, kind});
  };
  auto bits_between = [&](double lo, double hi) {
    const uint64_t a = std::bit_cast<uint64_t>(lo), b = std::bit_cast<uint64_t>(hi);
    return std::bit_cast<double>(a + rng() % (b - a));
  };

  // Around every power of ten of the double range, and the values just below each.
  for (int k = -324; k <= 308; ++k) {
    const double p = FromDecimal("1e" + std::to_string(k));
    for (int step = -4; step <= 4; ++step) add(Neighbour(p, step), "near a power of ten");
    const double below =
        FromDecimal("9.99999999999999" + std::to_string(rng() % 10) + "e" + std::to_string(k - 1));
    for (int step = -2; step <= 2; ++step) add(Neighbour(below, step), "near a power of ten");
  }

  const size_t random_count = total * 3 / 10;
  const size_t subnormal_count = total / 20;
  const size_t tie_count = total / 20;
  const size_t band_count = total / 20;
  const size_t decimal_count = total / 20;
  for (size_t i = 0; i < random_count; ++i) add(std::bit_cast<double>(rng()), "random bits");
  for (size_t i = 0; i < subnormal_count; ++i) {
    const uint64_t fraction = (rng() >> 12) >> (rng() % 52);
    add(std::bit_cast<double>((rng() & (uint64_t{1} << 63)) | std::max<uint64_t>(fraction, 1)),
        "subnormal");
  }
  // Exact ties at the 16th digit: N * 2^-j with N odd and N * 5^j of 16 digits ending in 5.
  for (size_t i = 0; i < tie_count; ++i) {
    const int j = 1 + static_cast<int>(rng() % 22);
    uint64_t five = 1;
    for (int t = 0; t < j; ++t) five *= 5;
    const uint64_t lo = (1000000000000000ULL + five - 1) / five;
    const uint64_t hi = 9999999999999999ULL / five;
    if (hi < lo) continue;
    const uint64_t n = (lo + rng() % (hi - lo + 1)) | 1;
    if (n * five > 9999999999999999ULL) continue;
    const double v = std::ldexp(static_cast<double>(n), -j);
    add((rng() & 1) ? -v : v, "16th-digit tie");
  }
  // Integer ties: 16-digit integers ending in 5 below 2^53.
  for (size_t i = 0; i < tie_count / 4; ++i) {
    const uint64_t n = 1000000000000000ULL + rng() % 8000000000000000ULL;
    add(static_cast<double>(n - n % 10 + 5), "16th-digit tie");
  }
  // The magnitudes where the estimate of the decimal exponent is one too high.
  for (size_t i = 0; i < band_count; ++i) {
    if (i % 2 == 0) {
      add(bits_between(std::ldexp(1.0, -877), 1e-264), "estimate one too high");
    } else {
      add(bits_between(std::ldexp(1.0, -681), 1e-205), "estimate one too high");
    }
  }
  // Decimals of up to 17 digits with random exponents.
  for (size_t i = 0; i < decimal_count; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int exponent = static_cast<int>(rng() % 640) - 325;
    add(FromDecimal(RandomDigits(rng, digits) + "e" + std::to_string(exponent)), "decimal");
  }
  // The search: values whose scaled value lies beside the point where the window turns from
  // ...499 to ...500. Targets are 15 random digits followed by 499, 4995 (the point itself) or
  // 500, scaled to a random decimal exponent; each target's nearest double and its neighbours.
  // With the estimate one too low the scaled value has 19 digits and the window is a tenth of
  // it, so the same targets also put the 19-digit value beside ...4995.
  static const char* const kTails[] = {"499", "4995", "500", "4994", "4996"};
  const size_t target_end = cases.size() + (total - std::min(total, cases.size())) / 2;
  while (cases.size() < target_end) {
    const int exponent = static_cast<int>(rng() % 632) - 323;  // decimal exponent E
    const char* tail = kTails[rng() % 5];
    const std::string digits = RandomDigits(rng, 15) + tail;
    const int scale = exponent - static_cast<int>(digits.size());
    const double target = FromDecimal(digits + "e" + std::to_string(scale));
    for (int step = -2; step <= 2; ++step) add(Neighbour(target, step), "beside the cut");
  }
  // A finer search walks through consecutive doubles of one binary exponent, whose scaled
  // values are evenly spaced, and keeps those within a quarter unit of the point.
  while (cases.size() < total && SearchBesideTheCut(rng, total - cases.size(), cases)) {
  }
  while (cases.size() < total) add(std::bit_cast<double>(rng()), "random bits");
  return cases;
}

size_t CaseCount() {
  const char* text = std::getenv("CORVELL_NUMTEXT_CASES");
  if (text != nullptr && *text != '\0')
    return static_cast<size_t>(std::strtoull(text, nullptr, 10));
#ifdef CORVELL_NUMTEXT_DEFAULT_CASES
  return CORVELL_NUMTEXT_DEFAULT_CASES;
#else
  return 1000000;
#endif
}

// The values, made once for the tests that share them.
const std::vector<Case>& AllCases() {
  static const std::vector<Case> cases = MakeCases(CaseCount());
  return cases;
}

// ---------------------------------------------------------------------------------------------

// The same tests also run against the portable arithmetic alone, under their own name.
#ifdef CORVELL_NUMTEXT_PORTABLE
#define NUMTEXT_SUITE NumtextPortableTest
#else
#define NUMTEXT_SUITE NumtextDifferentialTest
#endif

#ifndef CORVELL_NUMTEXT_PORTABLE  // checks of the reference itself
TEST(NUMTEXT_SUITE, ReferenceTablesAreTheNearestExtendedPowersOfTen) {
  // Spot checks of the reference's own tables against known extended constants.
  const RefTables& t = Tables();
  EXPECT_EQ(t.units[28].m, 0x813F3978F8940984ULL);
  EXPECT_EQ(t.thirty_twos[1].m, 0x9DC5ADA82B70B59EULL);
  EXPECT_EQ(t.thirty_twos[10].m, 0x81842F29F2CCE376ULL);
  EXPECT_EQ(t.five_hundred_twelves[8].m, 0xC46052028A20979BULL);
}
#endif

TEST(NUMTEXT_SUITE, ScalingMatchesTheReferenceForEveryTableEntry) {
  std::mt19937_64 rng(42);
  for (int n = -5119; n <= 5119; n += (std::abs(n) < 700 ? 1 : 7)) {
    for (int i = 0; i < 3; ++i) {
      const uint64_t m = rng() | (uint64_t{1} << 63);
      const int32_t exponent = static_cast<int32_t>(rng() % 64);
      uint64_t significand = m;
      int32_t result_exponent = exponent;
      numtext_internal::ScaleExtendedByPowerOfTen(&significand, &result_exponent, n);
      const RefExtended expected = RefScale({m, exponent - 63}, n);
      ASSERT_EQ(significand, expected.m) << "n=" << n << " m=" << m;
      ASSERT_EQ(result_exponent - 63, expected.k) << "n=" << n;
    }
  }
}

TEST(NUMTEXT_SUITE, GeneralNumberTextMatchesTheReference) {
  const std::vector<Case>& cases = AllCases();
  size_t beside_cut = 0;
  size_t unlike_exact_rounding = 0;
  size_t failures = 0;
  char buf[kNumberTextCapacity];
  for (const Case& c : cases) {
    const RefResult expected = ReferenceText(c.value, '.');
    beside_cut += expected.beside_cut ? 1 : 0;
    // How often the text differs from the exact value rounded straight to 15 digits.
    if (c.value != 0 && std::isfinite(c.value) && !SameAsExactRounding(c.value, expected)) {
      ++unlike_exact_rounding;
    }
    const std::string fast(buf, GeneralNumberText(c.value, '.', buf));
    const std::string exact(buf, numtext_internal::GeneralNumberTextExact(c.value, '.', buf));
    if (fast != expected.text || exact != expected.text) {
      ADD_FAILURE() << c.kind << " " << std::hexfloat << c.value << std::defaultfloat
                    << ": expected " << expected.text << ", GeneralNumberText " << fast
                    << ", exact path " << exact;
      if (++failures >= 20) break;
    }
  }
  std::cout << "[ numtext ] " << cases.size() << " values, " << beside_cut
            << " of them with the window ending in 499 or 500, " << unlike_exact_rounding
            << " unlike the exact value rounded to 15 digits\n";
}

#if CORVELL_TEST_X87
TEST(NUMTEXT_SUITE, ReferenceAgreesWithTheX87Unit) {
  // The reference model checked once against the hardware it describes.
  const std::vector<Case>& cases = AllCases();
  size_t failures = 0;
  for (const Case& c : cases) {
    const std::string reference = ReferenceDigits(c.value);
    const std::string x87 = X87Digits(c.value);
    if (reference != x87) {
      ADD_FAILURE() << c.kind << " " << std::hexfloat << c.value << std::defaultfloat
                    << ": reference " << reference << ", x87 " << x87;
      if (++failures >= 20) break;
    }
  }
}
#endif

TEST(NUMTEXT_SUITE, BcdToCurrencyMatchesTheReference) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int count = 1 + static_cast<int>(rng() % 40);
    std::string digits;
    for (int d = 0; d < count; ++d) digits += static_cast<char>('0' + rng() % 10);
    const int places = static_cast<int>(rng() % 64);
    const bool negative = (rng() & 1) != 0;

    // Reference: accumulate with each product and sum rounded, scale, round, range check.
    std::optional<int64_t> expected = 0;
    bool started = false;
    RefExtended value{0, 0};
    for (const char ch : digits) {
      const uint64_t digit = static_cast<uint64_t>(ch - '0');
      if (!started) {
        if (digit == 0) continue;
        value = RoundToExtended(BigUint(digit), 0);
        started = true;
        continue;
      }
      value = RoundToExtended(BigUint(value.m) * BigUint(10), value.k);
      // value + digit, with value an integer (k >= -63).
      BigUint sum = value.k >= 0 ? (BigUint(value.m) << value.k) + BigUint(digit)
                                 : (BigUint(value.m) >> -value.k) + BigUint(digit);
      value = RoundToExtended(sum, 0);
    }
    if (started) {
      const BigUint magnitude = RoundToInteger(RefScale(value, 4 - places));
      const BigUint limit = BigUint(1) << 63;
      const int c = Compare(magnitude, limit);
      if (negative ? c > 0 : c >= 0) {
        expected = std::nullopt;
      } else {
        const uint64_t u = magnitude.ToU64();
        expected = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
      }
    }
    const std::optional<int64_t> actual = BcdToCurrency(digits, negative, places);
    ASSERT_EQ(actual, expected) << (negative ? "-" : "") << digits << " places " << places;
  }
}

}  // namespace
}  // namespace corvell
