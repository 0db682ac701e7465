// Walks in an index's order against the walk in table order of the same table, every field of
// every record read, on tables of the export layout (73,490 records by default: the size of the
// biggest real table seen):
//
//   BM_TableOrder    the keyed table along its chain (its primary key's order)
//   BM_RightHints    --index Weight, every entry's block hint naming its record's block
//   BM_WrongHints    every hint naming another block (a table in long use)
//   BM_InMemory      the Weight index out of date: its order built in memory
//   BM_Unkeyed       an unkeyed table through its CLLI;ITEM index (the default export's order)
//   BM_Encrypted     an encrypted keyed table in its Weight order built in memory (its index
//                    file damaged)
//   BM_Ratios        each walk above as a ratio to the table-order walk of its own table, the
//                    two measured in turn in one run, best of three each, by wall clock and by
//                    processor time ("wall_NAME", "cpu_NAME"): the machine may be shared, so only
//                    ratios measured side by side tell anything
//
//   index_bench      (CORVELL_BENCH_RECORDS to change the size; CORVELL_BENCH_ENCRYPTED_RECORDS
//                    for the encrypted table, 20,000 by default: it is written through pxlib)
//
// The fixtures are written once into the fixture cache ($CORVELL_FIXTURE_CACHE, else
// /tmp/corvell-fixtures) and reused.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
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
constexpr size_t kDefaultEncryptedRecords = 20'000;
constexpr int kWeightField = 3;
constexpr const char* kPassword = "bench";

size_t Records() { return corvell::bench::EnvSize("CORVELL_BENCH_RECORDS", kDefaultRecords); }
size_t EncryptedRecords() {
  return corvell::bench::EnvSize("CORVELL_BENCH_ENCRYPTED_RECORDS", kDefaultEncryptedRecords);
}

fs::path CacheDir() {
  const char* env = std::getenv("CORVELL_FIXTURE_CACHE");
  return (env && *env ? fs::path(env) : fs::path("/tmp/corvell-fixtures")) /
         ("index-" + std::to_string(Records()) + "-g2");
}

// Writes the index `file` of `dir`/INVENT.DB through `write` (to a temporary name, then renamed).
template <typename Write>
void PlaceIndex(const fs::path& dir, const std::string& file, Write write) {
  const std::string temp = (dir / "index.tmp").string();
  write((dir / "INVENT.DB").string(), temp);
  fs::rename(temp, dir / file);
}

// One entry less in the header of `path` than records in its table.
void MakeOutOfDate(const std::string& path, size_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(6);
  const auto entries = static_cast<uint32_t>(count - 1);
  for (int i = 0; i < 4; ++i) file.put(static_cast<char>(entries >> (8 * i)));
}

// A directory holding INVENT.DB (keyed on CLLI;ITEM, or unkeyed) and one index, made on first use.
std::string Fixture(const std::string& name, bool keyed, px::HintKind hints, bool out_of_date) {
  const fs::path dir = CacheDir() / name;
  const std::string index_file = keyed ? "INVENT.X03" : "INVENT.XG0";
  if (fs::exists(dir / index_file)) return dir.string();
  fs::create_directories(dir);
  const size_t count = Records();
  px::ExportTableOptions options;
  options.key_fields = keyed ? 2 : 0;
  px::WriteBigExportLayoutTable((dir / "INVENT.DB").string(), count,
                                [count](size_t i) { return px::MakeSampleRecord(i, count, 1); },
                                options);
  PlaceIndex(dir, index_file, [&](const std::string& table, const std::string& temp) {
    if (keyed) {
      px::WriteSecondaryIndex(table, temp, {.fields = {kWeightField}, .name = {}, .hints = hints});
    } else {
      px::WriteSecondaryIndex(table, temp, {.fields = {1, 2}, .name = "byclli"});
    }
    if (out_of_date) MakeOutOfDate(temp, count);
  });
  return dir.string();
}

// An encrypted keyed table whose Weight index file is damaged (zero bytes): its order is built
// in memory. The table is written through pxlib under a temporary name, then renamed.
std::string EncryptedFixture() {
  const fs::path dir = CacheDir() / ("encrypted-" + std::to_string(EncryptedRecords()));
  if (fs::exists(dir / "INVENT.X03")) return dir.string();
  fs::create_directories(dir);
  if (!fs::exists(dir / "INVENT.DB")) {
    std::vector<px::ExportRecord> records;
    const size_t count = EncryptedRecords();
    for (size_t i = 0; i < count; ++i) records.push_back(px::MakeSampleRecord(i, count, 1));
    px::ExportTableOptions options;
    options.password = kPassword;
    options.primary_index = false;
    px::WriteExportLayoutTable((dir / "TEMP.DB").string(), std::move(records), options);
    fs::rename(dir / "TEMP.DB", dir / "INVENT.DB");
  }
  std::ofstream(dir / "INVENT.X03", std::ios::binary).flush();
  return dir.string();
}

const std::string& RightDir() {
  static const std::string dir = Fixture("right", true, px::HintKind::kRight, false);
  return dir;
}
const std::string& WrongDir() {
  static const std::string dir = Fixture("wrong", true, px::HintKind::kWrong, false);
  return dir;
}
const std::string& StaleDir() {
  static const std::string dir = Fixture("stale", true, px::HintKind::kRight, true);
  return dir;
}
const std::string& UnkeyedDir() {
  static const std::string dir = Fixture("unkeyed", false, px::HintKind::kRight, false);
  return dir;
}
const std::string& EncryptedDir() {
  static const std::string dir = EncryptedFixture();
  return dir;
}

// Walks INVENT.DB of `dir` in the order of `index` ("" : table order), every field read.
size_t WalkInOrder(const std::string& dir, const std::string& index) {
  Database db(dir);
  CursorOptions options;
  options.table_name = "INVENT.DB";
  options.index_name = index;
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, {kPassword});
  return corvell::bench::WalkEveryField(*cursor, [](uint8_t* buffer) {
    benchmark::DoNotOptimize(buffer);
  });
}

void Walk(benchmark::State& state, const std::string& dir, const std::string& index,
          size_t expected) {
  size_t records = 0;
  for (auto _ : state) {
    records = WalkInOrder(dir, index);
    benchmark::DoNotOptimize(records);
  }
  if (records != expected) state.SkipWithError("the walk did not see every record");
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_TableOrder(benchmark::State& state) { Walk(state, RightDir(), "", Records()); }
void BM_RightHints(benchmark::State& state) { Walk(state, RightDir(), "Weight", Records()); }
void BM_WrongHints(benchmark::State& state) { Walk(state, WrongDir(), "Weight", Records()); }
void BM_InMemory(benchmark::State& state) { Walk(state, StaleDir(), "Weight", Records()); }
void BM_Unkeyed(benchmark::State& state) { Walk(state, UnkeyedDir(), "byclli", Records()); }
void BM_Encrypted(benchmark::State& state) {
  Walk(state, EncryptedDir(), "Weight", EncryptedRecords());
}

// Wall-clock and processor seconds of one walk.
struct Cost {
  double wall = 1e30;
  double cpu = 1e30;
};
void Measure(const std::string& dir, const std::string& index, Cost& best) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  benchmark::DoNotOptimize(WalkInOrder(dir, index));
  const std::clock_t c1 = std::clock();
  const auto t1 = std::chrono::steady_clock::now();
  best.wall = std::min(best.wall, std::chrono::duration<double>(t1 - t0).count());
  best.cpu = std::min(best.cpu, static_cast<double>(c1 - c0) / CLOCKS_PER_SEC);
}

void BM_Ratios(benchmark::State& state) {
  struct Case {
    const char* name;
    const std::string& dir;
    std::string index;
  };
  const Case cases[] = {{"right", RightDir(), "Weight"},
                        {"wrong", WrongDir(), "Weight"},
                        {"memory", StaleDir(), "Weight"},
                        {"unkeyed", UnkeyedDir(), "byclli"},
                        {"encrypted", EncryptedDir(), "Weight"}};
  for (auto _ : state) {
    for (const Case& c : cases) {
      Cost ordered;
      Cost table;
      for (int i = 0; i < 3; ++i) {
        Measure(c.dir, "", table);
        Measure(c.dir, c.index, ordered);
      }
      state.counters[std::string("wall_") + c.name] = ordered.wall / table.wall;
      state.counters[std::string("cpu_") + c.name] = ordered.cpu / table.cpu;
    }
  }
}

// The fixtures are made before timing starts.
const bool kFixturesReady = [] {
  RightDir();
  WrongDir();
  StaleDir();
  UnkeyedDir();
  EncryptedDir();
  return true;
}();

}  // namespace

BENCHMARK(BM_TableOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RightHints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrongHints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unkeyed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encrypted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
