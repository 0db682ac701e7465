// The platform layer's promises that both systems must keep alike: code pages as glibc converts
// them, strict encoding, table locks, file replacement, non-ASCII names, and the Windows date and
// time pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/code_page.h"
#include "export/format_settings.h"
#include "writers/text_encoder.h"
#include "platform/file_access.h"
#include "platform/written_file.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

TEST(PlatformCodePageTest, SingleAndDoubleByteCodePagesDecodeAsGlibcDoes) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP1252", "\x80\xE9", Utf8(u8"€é")},
      {"CP1252", "a\x81z", "a?z"},  // a byte CP1252 leaves undefined
      {"CP437", "\x82\x9B", Utf8(u8"é¢")},
      {"CP850", "\x90\xD1", Utf8(u8"ÉÐ")},
      {"CP866", "\x80\xE0", Utf8(u8"Ар")},
      {"CP1251", "\xC0\xFF", Utf8(u8"Ая")},
      {"HP-ROMAN8", "\xC5\xE9", Utf8(u8"éÕ")},
      {"HP-ROMAN8", "x\xFF", "x?"},
      {"CP932", "\x82\xA0", Utf8(u8"あ")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::ConvertText(c.bytes, c.charset, "UTF-8"), c.utf8) << c.charset;
  }
  // And back, where every character has a byte.
  EXPECT_EQ(engine::ConvertText(Utf8(u8"€é"), "UTF-8", "CP1252"), "\x80\xE9");
  EXPECT_EQ(engine::ConvertText(Utf8(u8"éÕ"), "UTF-8", "HP-ROMAN8"), "\xC5\xE9");
  // A character the target cannot hold is one '?', never a look-alike.
  EXPECT_EQ(engine::ConvertText(Utf8(u8"aąb"), "UTF-8", "CP1252"), "a?b");
}

TEST(PlatformCodePageTest, EncoderStopsAtTheFirstCharacterTheTargetCannotHold) {
  TextEncoder latin("CP1252");
  std::string out;
  size_t failed_at = 0;
  EXPECT_FALSE(latin.Encode(Utf8(u8"Zoë ą"), out, &failed_at));
  EXPECT_EQ(failed_at, 5u);
  EXPECT_EQ(out.substr(0, 4), "Zo\xEB ");

  TextEncoder utf16("UTF-16");
  std::string wide;
  ASSERT_TRUE(utf16.Encode("a", wide));
  ASSERT_TRUE(utf16.Encode("b", wide));
  EXPECT_EQ(wide, std::string("\xFF\xFE" "a\0b\0", 6));  // one byte order mark, first

  EXPECT_FALSE(TextEncoder::Known("NO-SUCH-CHARSET"));
  EXPECT_TRUE(TextEncoder::Known("CP1252"));
}

class PlatformFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvell-platform-" + std::to_string(platform::ProcessNumber()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& utf8_name) const {
    const fs::path p = dir_ / fs::path(std::u8string(utf8_name.begin(), utf8_name.end()));
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  }

  static void Write(const std::string& path, const std::string& content) {
    platform::WrittenFile file;
    platform::RemoveFile(path);
    ASSERT_EQ(file.CreateNew(path, false, 0666), 0) << path;
    ASSERT_EQ(file.Write(content.data(), content.size()), 0);
    ASSERT_EQ(file.Close(), 0);
  }

  static std::string Read(const std::string& path) {
    platform::RandomAccessFile file;
    std::string message;
    if (file.Open(path, false, platform::FileLock::kNone, &message) != platform::OpenProblem::kNone) {
      return "<cannot open: " + message + ">";
    }
    std::string content(static_cast<size_t>(file.Size()), '\0');
    const int64_t got = file.ReadAt(0, content.data(), content.size(), &message);
    content.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return content;
  }

  fs::path dir_;
};

TEST_F(PlatformFileTest, LocksKeepOutOtherOpensAndGoWithTheFile) {
  const std::string table = Path("TABLE.DB");
  Write(table, "0123456789");
  std::string message;
  {
    platform::RandomAccessFile exclusive;
    ASSERT_EQ(exclusive.Open(table, false, platform::FileLock::kExclusive, &message),
              platform::OpenProblem::kNone);
    EXPECT_EQ(exclusive.Size(), 10u);
    platform::RandomAccessFile second;
    EXPECT_EQ(second.Open(table, false, platform::FileLock::kShared, &message),
              platform::OpenProblem::kBusy);
    char bytes[4] = {};
    EXPECT_EQ(exclusive.ReadAt(8, bytes, sizeof bytes, &message), 2);
    EXPECT_EQ(std::string(bytes, 2), "89");
  }
  platform::RandomAccessFile shared1;
  platform::RandomAccessFile shared2;
  EXPECT_EQ(shared1.Open(table, false, platform::FileLock::kShared, &message),
            platform::OpenProblem::kNone);
  EXPECT_EQ(shared2.Open(table, false, platform::FileLock::kShared, &message),
            platform::OpenProblem::kNone);

  platform::RandomAccessFile other;
  EXPECT_EQ(other.Open(Path("MISSING.DB"), false, platform::FileLock::kNone, &message),
            platform::OpenProblem::kMissing);
  EXPECT_EQ(other.Open(dir_.string(), false, platform::FileLock::kNone, &message),
            platform::OpenProblem::kNotRegular);
}

TEST_F(PlatformFileTest, NonAsciiNamesRoundTripAndReplacementReplaces) {
  const std::string name = Utf8(u8"Küche_Ωmega_日本.csv");
  const std::string path = Path(name);
  Write(path, "old");
  EXPECT_EQ(platform::KindOf(path), platform::PathKind::kRegularFile);
  EXPECT_EQ(platform::KindOf(dir_.string()), platform::PathKind::kFolder);
  const auto entries = platform::FolderEntries(dir_.string());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], name);

  const std::string temp = Path(".new.tmp");
  Write(temp, "new content");
  EXPECT_EQ(platform::PutInPlace(temp, path), 0);
  EXPECT_EQ(Read(path), "new content");
  EXPECT_EQ(platform::KindOf(temp), platform::PathKind::kMissing);

  platform::FileIdentity a;
  platform::FileIdentity b;
  ASSERT_TRUE(platform::IdentityOf(path, &a));
  ASSERT_TRUE(platform::IdentityOf(Path(".") + "/" + name, &b));
  EXPECT_EQ(a, b);  // two spellings, one file (Windows: the file index, not st_ino)
  Write(Path("other"), "x");
  ASSERT_TRUE(platform::IdentityOf(Path("other"), &b));
  EXPECT_FALSE(a == b);
}

TEST_F(PlatformFileTest, ANewFileNeverTakesAnExistingName) {
  const std::string path = Path("taken");
  Write(path, "kept");
  platform::WrittenFile file;
  EXPECT_TRUE(platform::IsNameTaken(file.CreateNew(path, false, 0666)));
  EXPECT_EQ(Read(path), "kept");
}

TEST_F(PlatformFileTest, AStaleFileGoesAndAHeldOneStays) {
  const std::string held_path = Path(".held.tmp");
  platform::WrittenFile held;
  ASSERT_EQ(held.CreateNew(held_path, false, 0666), 0);
  Write(Path(".stale.tmp"), "left behind");
  platform::RemoveIfUnheld(held_path);
  platform::RemoveIfUnheld(Path(".stale.tmp"));
  EXPECT_EQ(platform::KindOf(held_path), platform::PathKind::kRegularFile);
  EXPECT_EQ(platform::KindOf(Path(".stale.tmp")), platform::PathKind::kMissing);
}

TEST(PlatformPictureTest, WindowsDateAndTimePicturesBecomeThePatternsOfTheSettings) {
  struct DateCase {
    const char* picture;
    const char* pattern;
    char separator;
  };
  const DateCase dates[] = {
      {"dd.MM.yyyy", "dd/mm/yyyy", '.'},
      {"M/d/yyyy", "m/d/yyyy", '/'},
      {"MM/dd/yy", "mm/dd/yy", '/'},
      {"yyyy-MM-dd", "yyyy/mm/dd", '-'},
      {"d MMM yyyy", "d mmm yyyy", '/'},
      {"dddd, MMMM d, yyyy", "dddd/ mmmm d/ yyyy", ','},  // as "%A, %B %d, %Y" does
      {"yyyy'年'M'月'd'日'", "yyyy\xE5\xB9\xB4m\xE6\x9C\x88" "d\xE6\x97\xA5", '/'},
  };
  for (const DateCase& c : dates) {
    char separator = '/';
    EXPECT_EQ(DatePatternFromPicture(c.picture, &separator), c.pattern) << c.picture;
    EXPECT_EQ(separator, c.separator) << c.picture;
  }
  struct TimeCase {
    const char* picture;
    const char* pattern;
    char separator;
  };
  const TimeCase times[] = {
      {"HH:mm:ss", "hh:mm:ss", ':'},
      {"H:mm:ss", "h:mm:ss", ':'},
      {"h:mm:ss tt", "h:mm:ss AMPM", ':'},
      {"tt hh:mm:ss", "AMPM hh:mm:ss", ':'},
      {"HH.mm.ss", "hh:mm:ss", '.'},
      {"H' h 'mm", "h:mm:ss", ':'},
  };
  for (const TimeCase& c : times) {
    char separator = ':';
    EXPECT_EQ(TimePatternFromPicture(c.picture, &separator), c.pattern) << c.picture;
    EXPECT_EQ(separator, c.separator) << c.picture;
  }
}

}  // namespace
}  // namespace corvell
