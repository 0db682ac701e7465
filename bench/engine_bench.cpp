// Walk speed of the engine on a table of the export layout (CLLI, ITEM, Weight and three
// 128-byte bytes fields), every field of every record read, beside plain read() of the same
// file in the same run.
//
//   engine_bench                     1,000,000 records (CORVELL_BENCH_RECORDS to change)
//
// Counters: records/s and MB/s (of the table file). The walk should cost at most twice the
// plain read; BM_Ratio reports walk time / read time as "ratio" (wall clock) and "cpu_ratio"
// (processor time, steadier on a busy machine).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/engine.h"
#include "tests/support/px_fixture.h"

namespace {

using corvell::engine::CursorOptions;
using corvell::engine::Database;
using corvell::engine::OpenMode;
using corvell::engine::ShareMode;

constexpr size_t kDefaultRecords = 1'000'000;
constexpr size_t kReadBuffer = 256 * 1024;

size_t Records() {
  const char* text = std::getenv("CORVELL_BENCH_RECORDS");
  return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : kDefaultRecords;
}

const std::string& TablePath() {
  static const std::string path = corvell::pxfixture::EnsureBigExportTable(Records());
  return path;
}

double FileMegabytes() {
  return static_cast<double>(std::filesystem::file_size(TablePath())) / 1e6;
}

// Reads the whole file with read() into one reused buffer; returns a checksum byte.
uint8_t PlainRead() {
  const int fd = ::open(TablePath().c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::vector<uint8_t> buffer(kReadBuffer);
  uint8_t sum = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    sum = static_cast<uint8_t>(sum + buffer[static_cast<size_t>(got) - 1]);
  }
  ::close(fd);
  return sum;
}

// Opens the table exclusively and reads every field of every record; returns the count.
size_t EngineWalk() {
  const std::filesystem::path path(TablePath());
  Database db(path.parent_path().string());
  CursorOptions options;
  options.table_name = path.filename().string();
  options.open_mode = OpenMode::kReadOnly;
  options.share_mode = ShareMode::kExclusive;
  auto cursor = db.OpenCursor(options, {});
  return corvell::bench::WalkEveryField(*cursor, [](uint8_t* buffer) {
    benchmark::DoNotOptimize(buffer);
  });
}

void SetCounters(benchmark::State& state, size_t records) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * iterations, benchmark::Counter::kIsRate);
  state.counters["MB/s"] =
      benchmark::Counter(FileMegabytes() * iterations, benchmark::Counter::kIsRate);
}

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PlainRead());
  SetCounters(state, Records());
}

void BM_EngineWalk(benchmark::State& state) {
  size_t records = 0;
  for (auto _ : state) {
    records = EngineWalk();
    benchmark::DoNotOptimize(records);
  }
  if (records != Records()) state.SkipWithError("the walk did not see every record");
  SetCounters(state, records);
}

// Alternates the two, best of five each, and reports walk time / read time.
void BM_Ratio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  double ratio = 0;
  double cpu_ratio = 0;
  for (auto _ : state) {
    double best_read = 1e30;
    double best_walk = 1e30;
    double best_read_cpu = 1e30;
    double best_walk_cpu = 1e30;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      const double c0 = cpu_seconds();
      benchmark::DoNotOptimize(PlainRead());
      const auto t1 = Clock::now();
      const double c1 = cpu_seconds();
      benchmark::DoNotOptimize(EngineWalk());
      const auto t2 = Clock::now();
      const double c2 = cpu_seconds();
      best_read = std::min(best_read, std::chrono::duration<double>(t1 - t0).count());
      best_walk = std::min(best_walk, std::chrono::duration<double>(t2 - t1).count());
      best_read_cpu = std::min(best_read_cpu, c1 - c0);
      best_walk_cpu = std::min(best_walk_cpu, c2 - c1);
    }
    ratio = best_walk / best_read;
    cpu_ratio = best_walk_cpu / best_read_cpu;
  }
  state.counters["ratio"] = ratio;          // wall-clock time, best of five each
  state.counters["cpu_ratio"] = cpu_ratio;  // processor time, best of five each
}

// The fixture is made before timing starts.
const bool kFixtureReady = [] {
  TablePath();
  return true;
}();

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
