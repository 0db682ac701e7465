// The export run end to end: tables of the export layout written by pxlib, read through TTable
// and the engine, exported and compared byte for byte with lines written out here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/engine_errors.h"
#include "export/export_run.h"
#include "export/format_settings.h"
#include "tableaccess/ttable.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using pxfixture::ArrayBytes;
using pxfixture::ExportRecord;
using pxfixture::ExportTableOptions;
using testing_util::DirNames;
using testing_util::ReadFile;
using testing_util::RecordingView;
using testing_util::RunInChild;
using testing_util::ScratchDir;
using testing_util::WriteFile;

constexpr double kInf = std::numeric_limits<double>::infinity();

ArrayBytes Array(std::vector<double> values) {
  values.resize(pxfixture::kArrayValues, 0.0);
  return pxfixture::ArrayFromDoubles(std::span<const double, 16>(values.data(), 16));
}

ArrayBytes ArrayBits(std::vector<uint64_t> bits) {
  bits.resize(pxfixture::kArrayValues, 0);
  return pxfixture::ArrayFromBits(std::span<const uint64_t, 16>(bits.data(), 16));
}

ExportRecord Record(std::string clli, std::string item, std::string weight) {
  ExportRecord r;
  r.clli = std::move(clli);
  r.item = std::move(item);
  r.weight = std::move(weight);
  return r;
}

std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text;
}

class ExportTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormatSettings(FormatSettings{});
    mkdir((dir_ / "tables").c_str(), 0777);
    chmod((dir_ / "tables").c_str(), 0777);
  }
  void TearDown() override { table_.SetActive(false); }

  std::string TablePath(const std::string& name = "INVENT.DB") { return dir_ / "tables/" + name; }
  void Write(std::vector<ExportRecord> records, const ExportTableOptions& options = {},
             const std::string& name = "INVENT.DB") {
    pxfixture::WriteExportLayoutTable(TablePath(name), std::move(records), options);
  }
  // Runs the export into the scratch directory and returns the export file's bytes.
  std::string Export(const std::string& name = "INVENT.DB") {
    ExportTable(table_, TablePath(name), view_, ExportOptions{dir_.Path()});
    return ReadFile(dir_ / ExportFileName(name));
  }
  // The class and message of the run's failure.
  std::string Failure(const std::string& name = "INVENT.DB") {
    try {
      ExportTable(table_, TablePath(name), view_, ExportOptions{dir_.Path()});
    } catch (const Error& e) {
      return e.ClassName() + ": " + e.Message();
    }
    return "none";
  }

  ScratchDir dir_;
  TTable table_{"Table1"};
  RecordingView view_;
};

TEST_F(ExportTableTest, WritesRecordsInKeyOrderWithEveryKindOfValue) {
  const double subnormal = 4.9406564584124654e-324;
  std::vector<ExportRecord> records;
  ExportRecord b20 = Record("B2", "20", "1.5");
  b20.total_inv = Array({0.5, -0.0, subnormal, kInf, -kInf, 1e15, 0.0001, 1.0 / 3, -2.5e-7});
  b20.vs_inv = ArrayBits({0x7FF8000000000000ull, 0xFFF8000000000001ull});  // quiet NaNs
  b20.vis_inv = Array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 123456789012345.0});
  records.push_back(b20);
  records.push_back(Record("A1", "10", ""));
  ExportRecord b03 = Record("B2", "03", "x");
  b03.vs_inv = Array({7});
  records.push_back(b03);

  struct Case {
    const char* name;
    pxfixture::FileVersion version;
  };
  for (const Case& c :
       {Case{"7.x", pxfixture::FileVersion::k7x}, Case{"5.x", pxfixture::FileVersion::k5x}}) {
    SCOPED_TRACE(c.name);
    ExportTableOptions options;
    options.version = c.version;
    Write(records, options);
    EXPECT_EQ(Export(),
              "A1,10,," + Zeros(48) + "\r\n" +                                    //
                  "B2,03,x," + Zeros(16) + ",7," + Zeros(31) + "\r\n" +           //
                  "B2,20,1.5,0.5,0,4.94065645841247E-324,INF,INF,1E15,0.0001," +  //
                  "0.333333333333333,-2.5E-7," + Zeros(7) + ",NAN,NAN," + Zeros(14) + "," +
                  Zeros(15) + ",123456789012345\r\n");
    EXPECT_EQ(view_.events.back(), "label hidden");
    EXPECT_FALSE(table_.Active());
  }
}

TEST_F(ExportTableTest, WeightAsANumberField) {
  ExportTableOptions options;
  options.weight_kind = pxfixture::WeightKind::kNumber;
  std::vector<ExportRecord> records = {Record("A", "1", ""), Record("A", "2", ""),
                                       Record("A", "3", "")};
  records[0].weight_number = 2.25;
  records[1].weight_number = 1e-5;
  // records[2]: blank
  Write(records, options);
  EXPECT_EQ(Export(), "A,1,2.25," + Zeros(48) + "\r\n" + "A,2,1E-5," + Zeros(48) + "\r\n" +
                          "A,3,," + Zeros(48) + "\r\n");
}

TEST_F(ExportTableTest, EmptyTableAndRepeatedRunReplaceTheFile) {
  Write({Record("A", "1", "w")});
  EXPECT_EQ(Export(), "A,1,w," + Zeros(48) + "\r\n");
  Write({});
  WriteFile(dir_ / "INVENT.TXT", "earlier");
  EXPECT_EQ(Export(), "");
  EXPECT_EQ(DirNames(dir_.Path()), (std::vector<std::string>{"INVENT.TXT", "tables"}));
}

TEST_F(ExportTableTest, WritesIntoTheCurrentDirectoryByDefault) {
  Write({Record("A", "1", "w")}, {}, "inv.db");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  ExportTable(table_, "tables/inv.db", view_);
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(ReadFile(dir_ / "inv.TXT"), "A,1,w," + Zeros(48) + "\r\n");
}

TEST_F(ExportTableTest, FailuresReportTheirMessageAndLoseNothing) {
  struct Case {
    const char* name;
    int key_fields;
    std::vector<std::string> omit;
    bool signalling_nan;
    bool write_table;
    const char* failure;
    bool table_left_open;
  };
  const Case cases[] = {
      {"no index",
       0,
       {},
       false,
       true,
       "EDatabaseError: 'Table1' has no index for fields 'CLLI;ITEM'",
       false},
      {"index on CLLI only",
       1,
       {},
       false,
       true,
       "EDatabaseError: 'Table1' has no index for fields 'CLLI;ITEM'",
       false},
      {"missing Weight",
       2,
       {"Weight"},
       false,
       true,
       "EDatabaseError: Table1: Field 'Weight' not found",
       true},
      {"missing array field",
       2,
       {"VS Inv"},
       false,
       true,
       "EDatabaseError: Table1: Field 'VS Inv' not found",
       true},
      {"signalling NaN", 2, {}, true, true, "EInvalidOp: Invalid floating point operation", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportTableOptions options;
    options.key_fields = c.key_fields;
    options.omit_fields = c.omit;
    std::vector<ExportRecord> records;
    for (int i = 0; i < 2000; ++i) {
      char key[16];
      std::snprintf(key, sizeof(key), "%05d", i);
      records.push_back(Record(key, key, "w"));
    }
    if (c.signalling_nan) records[1500].vis_inv = ArrayBits({0, 0, 0x7FF0000000000001ull});
    Write(records, options);
    WriteFile(dir_ / "INVENT.TXT", "earlier");
    EXPECT_EQ(Failure(), c.failure);
    EXPECT_EQ(table_.Active(), c.table_left_open);
    EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), "earlier");
    EXPECT_EQ(DirNames(dir_.Path()), (std::vector<std::string>{"INVENT.TXT", "tables"}));
  }
  // The next run closes what a failed one left open.
  Write({Record("A", "1", "w")});
  EXPECT_EQ(Export(), "A,1,w," + Zeros(48) + "\r\n");
}

TEST_F(ExportTableTest, MissingTableFailsInTheEngine) {
  WriteFile(dir_ / "INVENT.TXT", "earlier");
  try {
    Export();
    ADD_FAILURE() << "no failure";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), engine::kErrNoSuchTable);
    EXPECT_NE(e.Message().find(TablePath()), std::string::npos) << e.Message();
  }
  EXPECT_EQ(view_.events, std::vector<std::string>{"progress 0"});
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), "earlier");
}

TEST_F(ExportTableTest, UnwritableExportFileStopsBeforeTheWalk) {
  Write({Record("A", "1", "w")});
  chmod(TablePath().c_str(), 0666);
  struct Case {
    const char* name;
    mode_t dir_mode;
    bool existing;
  };
  for (const Case& c :
       {Case{"read-only export file", 0777, true}, Case{"unwritable directory", 0555, false}}) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ / c.name;
    mkdir(out.c_str(), 0777);
    if (c.existing) {
      WriteFile(out + "/INVENT.TXT", "earlier");
      chmod((out + "/INVENT.TXT").c_str(), 0444);
    }
    chmod(out.c_str(), c.dir_mode);
    const int status = RunInChild(
        [&] {
          if (geteuid() == 0) return 97;
          TTable table("Table1");
          RecordingView view;
          try {
            ExportTable(table, TablePath(), view, ExportOptions{out});
          } catch (const EInOutError& e) {
            const std::string expected =
                c.existing ? "File access denied: the earlier file " + out +
                                 "/INVENT.TXT is read-only; it is kept"
                           : "File access denied";
            if (e.Message() != expected || e.ErrorCode() != 5) return 1;
            // Failed at file creation: the table stays open, the gauge was never shown.
            if (!table.Active()) return 2;
            return view.events == std::vector<std::string>{"progress 0"} ? 0 : 3;
          }
          return 4;
        },
        /*unprivileged=*/true);
    if (status == 97) GTEST_SKIP() << "cannot run a child without root's rights";
    EXPECT_EQ(status, 0);
    chmod(out.c_str(), 0777);
    EXPECT_EQ(DirNames(out),
              c.existing ? std::vector<std::string>{"INVENT.TXT"} : std::vector<std::string>{});
    if (c.existing) {
      EXPECT_EQ(ReadFile(out + "/INVENT.TXT"), "earlier");
    }
  }
}

}  // namespace
}  // namespace corvell
