// corvell-export --all-fields read back as its users read it: Python's csv module (UTF-8,
// strict), pandas and LibreOffice, every value compared with the value stored in the table.
//
// The table holds every field kind the format has, written byte by byte by the test-only pxlib
// fixture writer: blanks, text outside ASCII, commas, quotes and line breaks, extreme doubles,
// dates before 1900 and after 2000, times and timestamps with milliseconds, BCD numbers beyond
// 64 bits, bytes with NULs and blobs held in the record. The expected values go to the checking
// script as JSON in their own terms (day numbers, milliseconds, the bits of each double, decimal
// strings, hex of the stored bytes), never as the texts the exporter is meant to write.
#include <gtest/gtest.h>
#include <locale.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/code_page.h"
#include "tests/cli/cli_test_util.h"
#include "tests/export/export_test_util.h"
#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

using cli_test::Result;
using cli_test::RunCli;
using testing_util::ReadFile;
using testing_util::ScratchDir;
using testing_util::WriteFile;

const std::string kScript = std::string(CORVELL_SOURCE_DIR) + "/tests/cli/readback.py";

// --- values in the file's form -------------------------------------------------------------

std::string BigEndian(uint64_t bits, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) {
    out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * (bytes - 1 - i)));
  }
  return out;
}
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
std::string FileDouble(double value) {
  uint64_t bits = Bits(value);
  bits = (bits >> 63) != 0 ? ~bits : (bits | (uint64_t{1} << 63));
  return BigEndian(bits, 8);
}
std::string FileInt(int64_t value, int bytes) {
  const uint64_t sign = uint64_t{1} << (8 * bytes - 1);
  return BigEndian((static_cast<uint64_t>(value) ^ sign) & ((sign << 1) - 1), bytes);
}
// A blob held wholly in the record: the leader, location 0, the length, modification 0.
std::string FileInlineBlob(const std::string& content, int field_size) {
  std::string out = content;
  out.resize(static_cast<size_t>(field_size - 10), '\0');
  const auto length = static_cast<uint32_t>(content.size());
  out += std::string(4, '\0');
  for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i));
  out += std::string(2, '\0');
  return out;
}
std::string Ansi(const std::string& utf8) { return engine::ConvertText(utf8, "UTF-8", "CP1252"); }

// --- expected values as JSON ---------------------------------------------------------------

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

struct Column {
  const char* name;  // UTF-8
  int type;          // Paradox type code
  int size;
  const char* kind;  // how the script compares: text, double, int, bool, date, time, timestamp,
                     // bcd, bytes
};

// One value: its bytes in the record and its expected value as JSON ("null" for blank).
struct Value {
  std::string file;
  std::string json = "null";
};

Value Text(const std::string& utf8) { return {Ansi(utf8), JsonString(utf8)}; }
Value Memo(const std::string& utf8) { return {FileInlineBlob(Ansi(utf8), 110), JsonString(utf8)}; }
Value Double(double value) {
  char bits[24];
  std::snprintf(bits, sizeof bits, "\"%016" PRIx64 "\"", Bits(value));
  return {FileDouble(value), bits};
}
Value Int(int64_t value, int bytes) { return {FileInt(value, bytes), std::to_string(value)}; }
Value Bool(bool value) {
  return {std::string(1, value ? '\x81' : '\x80'), value ? "true" : "false"};
}
Value Day(int32_t day) { return {FileInt(day, 4), std::to_string(day)}; }
Value Ms(int32_t ms) { return {FileInt(ms, 4), std::to_string(ms)}; }
Value Stamp(int32_t day, int32_t ms) {
  const double value = static_cast<double>(day) * 86'400'000.0 + ms;
  return {FileDouble(value), std::to_string(static_cast<int64_t>(value))};
}
Value Bytes(const std::string& bytes) { return {bytes, JsonString(Hex(bytes))}; }
Value Blob(const std::string& bytes) { return {FileInlineBlob(bytes, 30), JsonString(Hex(bytes))}; }
Value Blank() { return {}; }

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Column kColumns[] = {
    {"Name", 0x01, 40, "text"},   {"Größe", 0x06, 8, "double"},    {"Tiny", 0x06, 8, "double"},
    {"Price", 0x05, 8, "double"}, {"Small", 0x03, 2, "int"},       {"Count", 0x04, 4, "int"},
    {"Id", 0x16, 4, "int"},       {"Flag", 0x09, 1, "bool"},       {"Day", 0x02, 4, "date"},
    {"At", 0x14, 4, "time"},      {"Stamp", 0x15, 8, "timestamp"}, {"Raw", 0x18, 8, "bytes"},
    {"Notes", 0x0C, 110, "text"}, {"Bin", 0x0D, 30, "bytes"},      {"Fmt", 0x0E, 30, "bytes"},
    {"Ole", 0x0F, 30, "bytes"},   {"Pic", 0x10, 30, "bytes"},
};

// A bytes field whose bytes are all zero (the engine's blank) reads back as those zero bytes.
std::vector<std::vector<Value>> Records() {
  const std::string raw(
      "\x00\x01\xFF\x00"
      "A\x00\x00\x7F",
      8);
  const std::string bin("\x00\x01\x02\x00\xFF", 5);
  return {
      {Text("San José, \"CA\""), Double(kMax), Double(std::numeric_limits<double>::denorm_min()),
       Double(12.5), Int(-32767, 2), Int(2147483647, 4), Int(1, 4), Bool(true), Day(1), Ms(0),
       Stamp(1, 1), Bytes(raw), Memo("line one\r\nline two, \"quoted\"\nGrüße"), Blob(bin),
       Blob("{\\rtf1 x}"), Blob(std::string("OLE\x00\x01", 5)),
       Blob(std::string("\x89PNG\r\n\x1a\n\x00", 9))},
      {Text("\"leading quote"), Double(-kMax), Double(std::numeric_limits<double>::min()),
       Double(-0.0), Int(32767, 2), Int(-2147483647, 4), Int(2, 4), Bool(false), Day(389270),
       Ms(45296789), Stamp(693594, 45296789), Bytes(std::string(8, '\0')),
       Memo("Größe; ß € — tab\there"), Blank(), Blank(), Blank(), Blank()},
      {Blank(), Double(kInf), Double(0.1 + 0.2), Double(1e22), Int(0, 2), Int(0, 4), Int(3, 4),
       Blank(), Day(693594), Ms(86399999), Stamp(738945, 86399999),
       Bytes(std::string(7, '\0') + "\x01"), Memo("\"all quoted\""), Blank(), Blank(), Blank(),
       Blank()},
      {Text("trailing space "), Double(-kInf), Double(1.0 / 3), Blank(), Blank(), Blank(),
       Int(4, 4), Bool(true), Day(730179), Ms(3601000), Stamp(3652059, 86399999),
       Bytes(std::string(8, '\0')), Memo("a,b"), Blank(), Blank(), Blank(), Blank()},
      {Text("Œuvre ½ ©"), Double(std::nan("")), Double(123456789012345680.0), Double(-1e-300),
       Blank(), Blank(), Int(5, 4), Blank(), Day(3652059), Blank(), Stamp(719163, 0),
       Bytes(std::string(8, '\0')), Blank(), Blank(), Blank(), Blank(), Blank()},
      {Blank(), Blank(), Blank(), Blank(), Blank(), Blank(), Int(6, 4), Blank(), Blank(), Blank(),
       Blank(), Bytes(std::string(8, '\0')), Blank(), Blank(), Blank(), Blank(), Blank()},
  };
}

class ReadBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pxfixture::ExportTableOptions options;
    options.key_fields = 0;
    options.omit_fields = {pxfixture::kClli,     pxfixture::kItem,  pxfixture::kWeight,
                           pxfixture::kTotalInv, pxfixture::kVsInv, pxfixture::kVisInv};
    std::string json = "{\"fields\": [";
    for (const Column& c : kColumns) {
      options.extra_fields.push_back({Ansi(c.name), c.type, c.size});
      if (&c != kColumns) json += ", ";
      json += "{\"name\": " + JsonString(c.name) + ", \"kind\": \"" + c.kind + "\"}";
    }
    json += "], \"records\": [";
    std::vector<pxfixture::ExportRecord> records;
    for (const std::vector<Value>& values : Records()) {
      ASSERT_EQ(values.size(), std::size(kColumns));
      pxfixture::ExportRecord record;
      json += records.empty() ? "[" : ", [";
      for (size_t i = 0; i < values.size(); ++i) {
        record.extra.push_back(values[i].file);
        json += (i > 0 ? ", " : "") + values[i].json;
      }
      json += "]";
      records.push_back(std::move(record));
    }
    json += "]}";
    pxfixture::WriteExportLayoutTable(dir_ / "KINDS.DB", records, options);
    WriteFile(dir_ / "expected.json", json);
  }

  // Runs the checking script; 77 from it is a skip (the reader is not installed).
  void Check(const std::string& reader, const std::string& file, const std::string& extra = "") {
    const std::string command = "cd '" + dir_.Path() + "' && " + Python(reader) + " '" + kScript +
                                "' " + reader + " '" + file + "' expected.json " + extra +
                                " > check.out 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadFile(dir_ / "check.out");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  }

  // The interpreter: for pandas the first of python3 on the PATH and Debian's /usr/bin/python3
  // that has it; python3 otherwise.
  static std::string Python(const std::string& reader) {
    if (reader == "pandas" && std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0 &&
        std::system("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1") == 0) {
      return "/usr/bin/python3";
    }
    return "python3";
  }

  Result Export(std::vector<std::string> args) {
    args.push_back("KINDS.DB");
    return RunCli(dir_.Path(), args);
  }

  ScratchDir dir_;
};

TEST_F(ReadBackTest, StoredValuesAsPxlibReadsThem) {
  // The fixture itself, read by an independent reader: the values are stored as meant.
  const pxfixture::PxlibTable table = pxfixture::ReadWithPxlib(dir_ / "KINDS.DB");
  ASSERT_EQ(table.records.size(), Records().size());
  ASSERT_EQ(table.fields.size(), std::size(kColumns));
  EXPECT_EQ(table.fields[1].name, Ansi("Größe"));
  const auto& first = table.records[0];
  EXPECT_EQ(first[0].text, Ansi("San José, \"CA\""));
  EXPECT_EQ(first[1].number, kMax);
  EXPECT_EQ(first[4].integer, -32767);
  EXPECT_EQ(first[5].integer, 2147483647);
  EXPECT_EQ(first[8].integer, 1);  // day number
  EXPECT_EQ(table.records[1][9].integer, 45296789);
  EXPECT_EQ(table.records[1][10].number, 693594 * 86'400'000.0 + 45296789);
  EXPECT_EQ(table.records[1][1].number, -kMax);
  EXPECT_TRUE(table.records[3][1].number < 0 && std::isinf(table.records[3][1].number));
  EXPECT_TRUE(std::isnan(table.records[4][1].number));
}

TEST_F(ReadBackTest, PythonCsvModuleReadsEveryValueBack) {
  const Result r = Export({"--all-fields"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Check("csv", "KINDS.csv");
  const Result base64 = Export({"--all-fields", "--binary", "base64", "-o", "b64"});
  ASSERT_EQ(base64.exit_code, 0) << base64.err;
  Check("csv", "b64/KINDS.csv", "--base64");
  const Result omit = Export({"--all-fields", "--binary", "omit", "-o", "omit"});
  ASSERT_EQ(omit.exit_code, 0) << omit.err;
  Check("csv", "omit/KINDS.csv", "--omit");
}

TEST_F(ReadBackTest, OtherEncodingsHoldTheSameTexts) {
  // Every character of the table exists in Windows-1252 and in UTF-16.
  for (const char* encoding : {"CP1252", "UTF-16"}) {
    const Result r = Export({"--all-fields", "--encoding", encoding, "-o", encoding});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Check("csv", std::string(encoding) + "/KINDS.csv", std::string("--encoding ") + encoding);
  }
  // Not in ISO-8859-1: '€' (record 2, Notes) and 'Œ' (record 5): the table fails, saying where.
  const Result latin1 = Export({"--all-fields", "--encoding", "ISO-8859-1", "-o", "latin1"});
  EXPECT_EQ(latin1.exit_code, 1);
  EXPECT_EQ(latin1.err,
            "corvell-export: KINDS.DB: The character '€' of record 2, field 'Notes', cannot be "
            "written in ISO-8859-1 (UTF-8 holds every character)\n");
  EXPECT_FALSE(testing_util::DirNames(dir_ / "latin1").size() > 0);
}

TEST_F(ReadBackTest, PandasReadsEveryValueBack) {
  const Result r = Export({"--all-fields"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Check("pandas", "KINDS.csv");
}

TEST_F(ReadBackTest, LibreOfficeReadsEveryCell) {
  const Result r = Export({"--all-fields"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Check("libreoffice", "KINDS.csv");
}

TEST_F(ReadBackTest, LocaleTextsAreTheWindowsTexts) {
  const Result r =
      RunCli(dir_.Path(), {"--all-fields", "--locale-texts", "KINDS.DB"}, {"LC_ALL=C"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string csv = ReadFile(dir_ / "KINDS.csv");
  // The C locale's texts: two-digit years, 15 significant digits.
  EXPECT_NE(csv.find(",1/1/01,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",1.79769313486232E308,"), std::string::npos) << csv;
  // Text and bytes as in the portable form.
  EXPECT_NE(csv.find("Gr\xC3\xBC\xC3\x9F"
                     "e"),
            std::string::npos);
  EXPECT_NE(csv.find(",0001ff004100007f,"), std::string::npos) << csv;
}

TEST_F(ReadBackTest, LocaleTextsKeepWhatUtf8Holds) {
  const locale_t japanese = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
  if (japanese == nullptr) {
    GTEST_SKIP() << "the locale ja_JP.UTF-8 is not installed (scripts/setup.sh generates it)";
  }
  freelocale(japanese);
  const Result r =
      RunCli(dir_.Path(), {"--all-fields", "--locale-texts", "KINDS.DB"}, {"LC_ALL=ja_JP.UTF-8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string csv = ReadFile(dir_ / "KINDS.csv");
  // The locale's literal text survives in a UTF-8 file: 1 January of the year 1 in ja_JP.
  EXPECT_NE(csv.find(",0001\xE5\xB9\xB4"
                     "01\xE6\x9C\x88"
                     "01\xE6\x97\xA5,"),
            std::string::npos)
      << csv;
}

TEST(ReadBackRealTables, OneFieldTablesKeepTheirBlankRecords) {
  // fields/time.db: 01:00:01, blank, 03:00:03; every record must come back, the blank one too.
  ScratchDir dir;
  const Result r = RunCli(
      dir.Path(), {"--all-fields", std::string(CORVELL_TEST_DATA) + "/tables/fields/time.db"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "time.csv"), "Time\r\n01:00:01\r\n\"\"\r\n03:00:03\r\n");
  const std::string command =
      "cd '" + dir.Path() +
      "' && python3 -c 'import csv; print(list(csv.reader(open(\"time.csv\", "
      "encoding=\"utf-8\", newline=\"\"), strict=True)))' > rows.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "rows.out");
  EXPECT_EQ(ReadFile(dir / "rows.out"), "[['Time'], ['01:00:01'], [''], ['03:00:03']]\n");
}

TEST(ReadBackRealTables, BcdNumbersAsTheirExactDecimalText) {
  // fields/bcd.db (A #2, B #0, C #32): C was written from doubles, its digits after the 18th are
  // junk and count as zero.
  ScratchDir dir;
  const Result r = RunCli(
      dir.Path(), {"--all-fields", std::string(CORVELL_TEST_DATA) + "/tables/fields/bcd.db"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "bcd.csv"),
            "A,B,C\r\n"
            "1.23,1,0.12299999999999999800000000000000\r\n"
            "-1.23,-1,-0.12299999999999999800000000000000\r\n"
            "0.00,,0.99990000000000001180000000000000\r\n");
  WriteFile(dir / "expected.json",
            R"({"fields": [{"name": "A", "kind": "bcd"}, {"name": "B", "kind": "bcd"},
                {"name": "C", "kind": "bcd"}],
                "records": [["1.23", "1", "0.12299999999999999800000000000000"],
                            ["-1.23", "-1", "-0.12299999999999999800000000000000"],
                            ["0.00", null, "0.99990000000000001180000000000000"]]})");
  const std::string command = "cd '" + dir.Path() + "' && python3 '" + kScript +
                              "' csv bcd.csv expected.json > check.out 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "check.out");
}

}  // namespace
}  // namespace corvell
