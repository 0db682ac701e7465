// Walks in secondary-index order on a table of the export layout (keyed on CLLI;ITEM, 73,490
// records by default: the size of the biggest real table seen), index on Weight, every field of
// every record read:
//
//   BM_RightHints   every entry's block hint names the block that holds its record
//   BM_WrongHints   every hint names another block of the table (a table in long use)
//   BM_InMemory     the index out of date: its order built in memory from the records
//   BM_StaleRatio   wrong hints / right hints, best of three each ("ratio", wall clock; the
//                   walk should cost at most three times the walk with right hints)
//
//   index_bench                      (CORVELL_BENCH_RECORDS to change the size)
//
// The fixtures are written once into the fixture cache ($CORVELL_FIXTURE_CACHE, else
// /tmp/corvell-fixtures) and reused.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/engine.h"
#include "tests/support/px_fixture.h"
#include "tests/support/x_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace px = corvell::pxfixture;
using corvell::engine::CursorOptions;
using corvell::engine::Database;
using corvell::engine::OpenMode;

constexpr size_t kDefaultRecords = 73'490;
constexpr int kWeightField = 3;

size_t Records() {
  const char* text = std::getenv("CORVELL_BENCH_RECORDS");
  return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : kDefaultRecords;
}

fs::path CacheDir() {
  const char* env = std::getenv("CORVELL_FIXTURE_CACHE");
  return (env && *env ? fs::path(env) : fs::path("/tmp/corvell-fixtures")) /
         ("index-" + std::to_string(Records()) + "-g1");
}

// A directory holding INVENT.DB and its index INVENT.X03 on Weight, made on first use.
std::string Fixture(const std::string& name, px::HintKind hints, bool out_of_date) {
  const fs::path dir = CacheDir() / name;
  const fs::path index = dir / "INVENT.X03";
  if (fs::exists(index)) return dir.string();
  fs::create_directories(dir);
  const size_t count = Records();
  px::WriteBigExportLayoutTable((dir / "INVENT.DB").string(), count,
                                [count](size_t i) { return px::MakeSampleRecord(i, count, 1); });
  const std::string temp = (dir / "X03.tmp").string();
  px::WriteSecondaryIndex((dir / "INVENT.DB").string(), temp,
                          {.fields = {kWeightField}, .name = {}, .hints = hints});
  if (out_of_date) {
    // One entry less in the header than records in the table.
    std::fstream file(temp, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(6);
    const auto entries = static_cast<uint32_t>(count - 1);
    for (int i = 0; i < 4; ++i) file.put(static_cast<char>(entries >> (8 * i)));
  }
  fs::rename(temp, index);
  return dir.string();
}

const std::string& RightDir() {
  static const std::string dir = Fixture("right", px::HintKind::kRight, false);
  return dir;
}
const std::string& WrongDir() {
  static const std::string dir = Fixture("wrong", px::HintKind::kWrong, false);
  return dir;
}
const std::string& StaleDir() {
  static const std::string dir = Fixture("stale", px::HintKind::kRight, true);
  return dir;
}

size_t WalkByWeight(const std::string& dir) {
  Database db(dir);
  CursorOptions options;
  options.table_name = "INVENT.DB";
  options.index_name = "Weight";
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, {});
  return corvell::bench::WalkEveryField(*cursor, [](uint8_t* buffer) {
    benchmark::DoNotOptimize(buffer);
  });
}

void Walk(benchmark::State& state, const std::string& dir) {
  size_t records = 0;
  for (auto _ : state) {
    records = WalkByWeight(dir);
    benchmark::DoNotOptimize(records);
  }
  if (records != Records()) state.SkipWithError("the walk did not see every record");
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_RightHints(benchmark::State& state) { Walk(state, RightDir()); }
void BM_WrongHints(benchmark::State& state) { Walk(state, WrongDir()); }
void BM_InMemory(benchmark::State& state) { Walk(state, StaleDir()); }

void BM_StaleRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double ratio = 0;
  for (auto _ : state) {
    double best_right = 1e30;
    double best_wrong = 1e30;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(WalkByWeight(RightDir()));
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(WalkByWeight(WrongDir()));
      const auto t2 = Clock::now();
      best_right = std::min(best_right, std::chrono::duration<double>(t1 - t0).count());
      best_wrong = std::min(best_wrong, std::chrono::duration<double>(t2 - t1).count());
    }
    ratio = best_wrong / best_right;
  }
  state.counters["ratio"] = ratio;
}

// The fixtures are made before timing starts.
const bool kFixturesReady = [] {
  RightDir();
  WrongDir();
  StaleDir();
  return true;
}();

}  // namespace

BENCHMARK(BM_RightHints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrongHints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StaleRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
