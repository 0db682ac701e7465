// ns per number text: GeneralNumberText against snprintf("%.15g") and std::to_chars(general, 15)
// on the same values, in two mixes:
//   RandomBits     uniform random finite bit patterns
//   ShortDecimals  up to 6 significant digits between 1e-3 and 1e6 (inventory-like data)
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "export/numtext.h"

namespace {

constexpr size_t kValues = 1 << 16;

std::vector<double> RandomBits() {
  std::mt19937_64 rng(20261215);
  std::vector<double> values;
  values.reserve(kValues);
  while (values.size() < kValues) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) values.push_back(v);
  }
  return values;
}

std::vector<double> ShortDecimals() {
  std::mt19937_64 rng(6);
  std::uniform_int_distribution<int> digits(1, 6);
  std::uniform_int_distribution<int> exponent(-3, 6);
  std::vector<double> values;
  values.reserve(kValues);
  while (values.size() < kValues) {
    const int n = digits(rng);
    int64_t limit = 1;
    for (int i = 0; i < n; ++i) limit *= 10;
    const int64_t mantissa = std::uniform_int_distribution<int64_t>(1, limit - 1)(rng);
    // mantissa * 10^(x - n): a value of at most n significant digits
    char text[40];
    std::snprintf(text, sizeof text, "%llde%d", static_cast<long long>(mantissa),
                  exponent(rng) - n);
    const double v = std::strtod(text, nullptr);
    if (v >= 1e-3 && v < 1e6) values.push_back(v);
  }
  return values;
}

const std::vector<double>& Mix(int which) {
  static const std::vector<double> random_bits = RandomBits();
  static const std::vector<double> short_decimals = ShortDecimals();
  return which == 0 ? random_bits : short_decimals;
}

void BM_GeneralNumberText(benchmark::State& state) {
  const auto& values = Mix(static_cast<int>(state.range(0)));
  char buf[corvell::kNumberTextCapacity];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvell::GeneralNumberText(values[i], '.', buf));
    benchmark::DoNotOptimize(buf);
    i = (i + 1) & (kValues - 1);
  }
}

void BM_GeneralNumberTextExactOnly(benchmark::State& state) {
  const auto& values = Mix(static_cast<int>(state.range(0)));
  char buf[corvell::kNumberTextCapacity];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        corvell::numtext_internal::GeneralNumberTextExact(values[i], '.', buf));
    benchmark::DoNotOptimize(buf);
    i = (i + 1) & (kValues - 1);
  }
}

void BM_Snprintf15g(benchmark::State& state) {
  const auto& values = Mix(static_cast<int>(state.range(0)));
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.15g", values[i]));
    benchmark::DoNotOptimize(buf);
    i = (i + 1) & (kValues - 1);
  }
}

void BM_ToCharsGeneral15(benchmark::State& state) {
  const auto& values = Mix(static_cast<int>(state.range(0)));
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(buf, buf + sizeof buf, values[i], std::chars_format::general, 15);
    benchmark::DoNotOptimize(result.ptr);
    benchmark::DoNotOptimize(buf);
    i = (i + 1) & (kValues - 1);
  }
}

void Mixes(benchmark::internal::Benchmark* b) {
  b->ArgName("mix")->Arg(0)->Arg(1);  // 0: random bits, 1: short decimals
}

BENCHMARK(BM_GeneralNumberText)->Apply(Mixes);
BENCHMARK(BM_GeneralNumberTextExactOnly)->Apply(Mixes);
BENCHMARK(BM_ToCharsGeneral15)->Apply(Mixes);
BENCHMARK(BM_Snprintf15g)->Apply(Mixes);

}  // namespace

BENCHMARK_MAIN();
