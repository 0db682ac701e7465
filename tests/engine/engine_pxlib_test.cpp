// The engine's values against pxlib, an independent Paradox reader (test-only), on the real
// tables and on tables that pxlib writes (bigger, encrypted with a known password).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "tests/engine/engine_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell::engine {
namespace {

using testing::TablesDir;
using testing::TempDir;

// Compares every field of every record that pxlib can read, within pxlib's known limits.
void CompareWithPxlib(const std::string& directory, const std::string& table,
                      const PasswordList& passwords) {
  const pxfixture::PxlibTable expected = pxfixture::ReadWithPxlib(directory + "/" + table);
  Database db(directory);
  CursorOptions options;
  options.table_name = table;
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, passwords);
  const TableInfo& info = cursor->Info();
  ASSERT_EQ(info.fields.size(), expected.fields.size());
  ASSERT_EQ(static_cast<size_t>(cursor->RecordCount()), expected.records.size());
  size_t row = 0;
  cursor->SetToBegin();
  std::vector<uint8_t> blob;
  while (cursor->Next()) {
    ASSERT_LT(row, expected.records.size());
    for (size_t f = 0; f < info.fields.size(); ++f) {
      SCOPED_TRACE("record " + std::to_string(row + 1) + " field " + info.fields[f].name);
      const pxfixture::PxlibValue& want = expected.records[row][f];
      const FieldDesc& field = info.fields[f];
      uint8_t buffer[300] = {};
      size_t delivered = 0;
      if (field.logical_type == LogicalType::kBlob) {
        const bool has = cursor->ReadBlob(f, blob);
        if (!want.blank && !want.text.empty()) {
          EXPECT_TRUE(has);
          EXPECT_EQ(std::string(blob.begin(), blob.end()), want.text);
        }
        continue;
      }
      const bool has = cursor->ReadField(f, buffer, &delivered);
      switch (field.logical_type) {
        case LogicalType::kString:
          EXPECT_EQ(has, !want.blank);
          if (has) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), want.text);
          }
          break;
        case LogicalType::kInt16:
        case LogicalType::kBool: {
          EXPECT_EQ(has, !want.blank);
          int16_t v;
          std::memcpy(&v, buffer, 2);
          if (has) {
            EXPECT_EQ(v, want.integer);
          }
          break;
        }
        case LogicalType::kInt32:
        case LogicalType::kDate:
        case LogicalType::kTime: {
          EXPECT_EQ(has, !want.blank);
          int32_t v;
          std::memcpy(&v, buffer, 4);
          if (has) {
            EXPECT_EQ(v, want.integer);
          }
          break;
        }
        case LogicalType::kFloat:
        case LogicalType::kTimestamp: {
          // pxlib reads a blank double as a value 0.
          EXPECT_TRUE(has ? !want.blank : (want.blank || want.number == 0.0));
          double v;
          std::memcpy(&v, buffer, 8);
          if (has && !std::isnan(v)) {
            EXPECT_EQ(v, want.number);
          }
          break;
        }
        case LogicalType::kBytes:
          ASSERT_EQ(delivered, field.units1);
          if (buffer[0] != 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), delivered), want.text);
          }
          break;
        case LogicalType::kBcd:
          if (has && !want.blank) {
            // Compare the value: digits up to the first one above 9, scaled by the places.
            double value = 0;
            for (size_t i = 0; i < 32; ++i) {
              const int digit = (buffer[2 + i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
              if (digit > 9) break;
              value += digit * std::pow(10.0, 31 - static_cast<int>(i) - (buffer[1] & 0x3F));
            }
            if (buffer[1] & 0x80) value = -value;
            EXPECT_NEAR(value, std::strtod(want.text.c_str(), nullptr), 1e-9);
          }
          break;
        default:
          break;
      }
    }
    ++row;
  }
  EXPECT_EQ(row, expected.records.size());
}

TEST(EnginePxlib, RealTablesAgree) {
  for (const auto& dir : std::filesystem::directory_iterator(TablesDir())) {
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
      std::string ext = file.path().extension().string();
      if (ext != ".db" && ext != ".DB") continue;
      SCOPED_TRACE(file.path().string());
      CompareWithPxlib(dir.path().string(), file.path().filename().string(), {"123"});
    }
  }
}

TEST(EnginePxlib, WrittenTablesAgree) {
  TempDir dir;
  struct Case {
    std::string name;
    pxfixture::ExportTableOptions options;
    size_t records;
  };
  pxfixture::ExportTableOptions v5;
  v5.version = pxfixture::FileVersion::k5x;
  v5.weight_kind = pxfixture::WeightKind::kNumber;
  pxfixture::ExportTableOptions unkeyed;
  unkeyed.key_fields = 0;
  pxfixture::ExportTableOptions encrypted;
  encrypted.password = "secret";
  const Case cases[] = {
      {"V7.DB", {}, 3000},
      {"V5.DB", v5, 1500},
      {"UNKEYED.DB", unkeyed, 700},
      {"SECRET.DB", encrypted, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<pxfixture::ExportRecord> records;
    for (size_t i = 0; i < c.records; ++i) {
      records.push_back(pxfixture::MakeSampleRecord(i, c.records, 7));
    }
    pxfixture::WriteExportLayoutTable(dir.Path() + "/" + c.name, records, c.options);
    CompareWithPxlib(dir.Path(), c.name, {c.options.password.empty() ? "x" : c.options.password});
  }

  // The encrypted table opens with its password only.
  Database db(dir.Path());
  for (const PasswordList& wrong : {PasswordList{}, PasswordList{"Secret", "secret ", "123"}}) {
    try {
      db.ReadTableInfo("SECRET.DB", "PARADOX", wrong);
      ADD_FAILURE() << "opened without the password";
    } catch (const EDBEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), kErrInsufficientRights);
    }
  }
  EXPECT_TRUE(db.ReadTableInfo("SECRET.DB", "PARADOX", {"secret"}).encrypted);
}

}  // namespace
}  // namespace corvell::engine

namespace corvell::engine {
namespace {

size_t PeakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST(EngineMemory, WalkDoesNotGrowWithTheRecords) {
  // 300,000 records of the export layout (about 130 MB): the walk keeps one window mapped
  // or buffered, so the peak resident size grows by far less than the table.
  const std::filesystem::path table(pxfixture::EnsureBigExportTable(300'000));
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // resets the peak resident size
  }
  const size_t before = PeakResidentKilobytes();
  if (before == 0) GTEST_SKIP() << "no /proc/self/status";
  Database db(table.parent_path().string());
  CursorOptions options;
  options.table_name = table.filename().string();
  options.open_mode = OpenMode::kReadOnly;
  auto cursor = db.OpenCursor(options, {});
  uint8_t buffer[128];
  size_t records = 0;
  while (cursor->Next()) {
    for (size_t f = 0; f < cursor->Info().fields.size(); ++f) cursor->ReadField(f, buffer, nullptr);
    ++records;
  }
  EXPECT_EQ(records, 300'000u);
  EXPECT_LT(PeakResidentKilobytes() - before, 32u * 1024u);
}

}  // namespace
}  // namespace corvell::engine
