#include "tests/support/px_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace corvell::pxfixture {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pxfixture-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Number field's bytes for `value`: big-endian, sign bit set for non-negative values, all
// bits inverted for negative ones.
std::string DataOrder(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

std::string Raw(const ArrayBytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

double Bits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Records given out of key order, with the doubles pxlib itself would store wrongly.
std::vector<ExportRecord> SpecialRecords() {
  const double kInf = std::numeric_limits<double>::infinity();
  const double weights[] = {
      -0.0, Bits(0x7FF8000000000001), Bits(0xFFF8000000000000), Bits(0x7FF0000000000001), 4.9e-324,
      -kInf};
  const char* const cllis[] = {"SNFCCA01", "DNVRCOMA", "DNVRCOMA", "ATLNGA02", "ZZZZZZZZ", "A"};
  const char* const items[] = {"X", "SFP-10G-LR", "CRD-DS1-04", "Q", "", "B"};
  std::vector<ExportRecord> records;
  for (size_t i = 0; i < std::size(weights); ++i) {
    ExportRecord r;
    r.clli = cllis[i];
    r.item = items[i];
    r.weight = std::to_string(i);
    r.weight_number = weights[i];
    std::array<uint64_t, kArrayValues> bits{};
    bits[0] = std::bit_cast<uint64_t>(weights[i]);
    bits[1] = 0x7FF4000000000000;   // signalling NaN
    bits[2] = 0x8000000000000000;   // -0
    bits[15] = 0x0000000000000001;  // smallest subnormal
    r.total_inv = ArrayFromBits(bits);
    r.vs_inv[0] = static_cast<uint8_t>(i);  // first byte zero for record 0: pxlib says blank
    r.vis_inv.fill(0xFF);
    records.push_back(r);
  }
  return records;
}

TEST(PxFixtureTest, WritesExactBytesInKeyOrderThroughPxlib) {
  const struct {
    const char* name;
    ExportTableOptions options;
    int file_version;
    bool primary_index;
  } kCases[] = {
      {"7.x alpha Weight", {}, 70, true},
      {"5.x number Weight",
       {.version = FileVersion::k5x, .weight_kind = WeightKind::kNumber},
       50,
       true},
      {"unkeyed", {.weight_kind = WeightKind::kNumber, .key_fields = 0}, 70, false},
      {"encrypted", {.weight_kind = WeightKind::kNumber, .password = "secret"}, 70, true},
      {"no index", {.primary_index = false}, 70, false},
  };
  TempDir dir;
  const std::vector<ExportRecord> records = SpecialRecords();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "INVENT.DB";
    const WrittenTable written = WriteExportLayoutTable(path, records, c.options);
    EXPECT_EQ(written.primary_index.empty(), !c.primary_index);
    EXPECT_EQ(fs::exists(dir / "INVENT.PX"), c.primary_index);

    const PxlibTable table = ReadWithPxlib(path);
    EXPECT_EQ(table.file_version, c.file_version);
    EXPECT_EQ(table.key_fields, c.options.key_fields);
    ASSERT_EQ(table.fields.size(), 6u);
    EXPECT_EQ(table.fields[3].name, "Total Inv");
    EXPECT_EQ(table.fields[2].type, c.options.weight_kind == WeightKind::kNumber ? 0x06 : 0x01);
    ASSERT_EQ(table.records.size(), records.size());

    // Keyed: sorted by CLLI, then ITEM; unkeyed: as given.
    const size_t keyed_order[] = {5, 3, 2, 1, 0, 4};
    for (size_t row = 0; row < records.size(); ++row) {
      SCOPED_TRACE(row);
      const ExportRecord& want = records[c.options.key_fields ? keyed_order[row] : row];
      const auto& got = table.records[row];
      EXPECT_EQ(got[0].text, want.clli);
      EXPECT_EQ(got[1].text, want.item);
      EXPECT_EQ(got[1].blank, want.item.empty());
      if (c.options.weight_kind == WeightKind::kNumber) {
        EXPECT_EQ(got[2].raw, DataOrder(*want.weight_number));
      } else {
        EXPECT_EQ(got[2].text, want.weight);
      }
      EXPECT_EQ(got[3].raw, Raw(want.total_inv));
      EXPECT_EQ(got[4].raw, Raw(want.vs_inv));
      EXPECT_EQ(got[4].blank, want.vs_inv[0] == 0);
      EXPECT_EQ(got[5].text, Raw(want.vis_inv));
    }
  }
}

TEST(PxFixtureTest, OmitsAndAddsFields) {
  TempDir dir;
  ExportRecord r = SpecialRecords()[1];
  r.extra = {"note", std::string("\x80\x00\x00\x07", 4)};
  const ExportTableOptions options{
      .key_fields = 1,
      .omit_fields = {"Weight", "VS Inv"},
      .extra_fields = {{"Note", 0x01, 8}, {"Count", 0x04, 4}},
  };
  WriteExportLayoutTable(dir / "t.db", {r}, options);
  EXPECT_TRUE(fs::exists(dir / "t.px"));
  const PxlibTable table = ReadWithPxlib(dir / "t.db");
  std::vector<std::string> names;
  for (const auto& f : table.fields) names.push_back(f.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"CLLI", "ITEM", "Total Inv", "VIS Inv", "Note", "Count"}));
  EXPECT_EQ(table.key_fields, 1);
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.records[0][4].text, "note");
  EXPECT_EQ(table.records[0][5].integer, 7);
}

TEST(PxFixtureTest, RefusesWhatItCannotWrite) {
  TempDir dir;
  std::vector<ExportRecord> twins(2);
  twins[0].clli = twins[1].clli = "DNVRCOMA";
  EXPECT_THROW(WriteExportLayoutTable(dir / "T.DB", twins), std::invalid_argument);
  twins[1].item = std::string(21, 'I');  // wider than ITEM
  EXPECT_THROW(WriteExportLayoutTable(dir / "T.DB", twins), std::invalid_argument);
  EXPECT_THROW(WriteExportLayoutTable(dir / "T.DB", {}, {.omit_fields = {"Height"}}),
               std::invalid_argument);
  EXPECT_THROW(WriteBigExportLayoutTable(dir / "T.DB", 2,
                                         [](size_t i) {
                                           return MakeSampleRecord(1 - i, 2, 1);  // descending keys
                                         }),
               std::invalid_argument);
}

// The direct writer must give the bytes pxlib gives, apart from the in-memory pointers and the
// update time that pxlib leaves in every header.
TEST(PxFixtureTest, DirectWriterMatchesPxlib) {
  constexpr size_t kCount = 1000;
  TempDir a_dir;
  TempDir b_dir;
  for (FileVersion version : {FileVersion::k7x, FileVersion::k5x}) {
    SCOPED_TRACE(version == FileVersion::k7x ? "7.x" : "5.x");
    std::vector<ExportRecord> records;
    for (size_t i = 0; i < kCount; ++i) records.push_back(MakeSampleRecord(i, kCount, 9));
    const ExportTableOptions options{.version = version, .primary_index = false};
    WriteExportLayoutTable(a_dir / "INVENT.DB", records, options);
    WriteBigExportLayoutTable(
        b_dir / "INVENT.DB", kCount, [&](size_t i) { return records[i]; }, options);
    const std::vector<uint8_t> a = ReadFile(a_dir / "INVENT.DB");
    const std::vector<uint8_t> b = ReadFile(b_dir / "INVENT.DB");
    ASSERT_EQ(a.size(), b.size());
    const size_t header_size = ReadU16LE(a.data() + 2);
    const size_t fields = ReadU16LE(a.data() + 0x21);
    const size_t pointers = 0x78 + 2 * fields;  // one pointer, then one per field
    for (size_t i = 0; i < a.size(); ++i) {
      const bool volatile_byte = (i >= 0x16 && i < 0x1E) || (i >= 0x30 && i < 0x38) ||
                                 (i >= 0x60 && i < 0x64) ||
                                 (i >= pointers && i < pointers + 4 + 4 * fields);
      if (i < header_size && volatile_byte) continue;
      ASSERT_EQ(a[i], b[i]) << "at offset " << i;
    }
  }
}

TEST(PxFixtureTest, SampleRecordsAreRealisticAndInKeyOrder) {
  for (size_t count : {1u, 3000u, 1'000'000u}) {
    SCOPED_TRACE(count);
    std::string previous;
    for (size_t i : {size_t{0}, count / 3, count / 2, count - 1}) {
      const ExportRecord r = MakeSampleRecord(i, count, 1);
      EXPECT_EQ(r.clli.size(), 8u);
      const std::string key = r.clli + '\0' + r.item;
      if (i > 0) {
        EXPECT_LT(previous, key);
      }
      previous = key;
    }
  }
}

TEST(PxFixtureTest, CachesBigTables) {
  TempDir cache;
  ASSERT_EQ(setenv("CORVELL_FIXTURE_CACHE", (cache / "").c_str(), 1), 0);
  const std::string path = EnsureBigExportTable(5000);
  const auto written = fs::last_write_time(path);
  EXPECT_EQ(EnsureBigExportTable(5000), path);
  EXPECT_EQ(fs::last_write_time(path), written);
  unsetenv("CORVELL_FIXTURE_CACHE");

  const PxlibTable table = ReadWithPxlib(path);
  ASSERT_EQ(table.records.size(), 5000u);
  EXPECT_EQ(table.key_fields, 2);
  for (size_t i : {size_t{0}, size_t{4321}, size_t{4999}}) {
    SCOPED_TRACE(i);
    const ExportRecord want = MakeSampleRecord(i, 5000, 1);
    EXPECT_EQ(table.records[i][0].text, want.clli);
    EXPECT_EQ(table.records[i][1].text, want.item);
    EXPECT_EQ(table.records[i][3].raw, Raw(want.total_inv));
  }
}

}  // namespace
}  // namespace corvell::pxfixture
