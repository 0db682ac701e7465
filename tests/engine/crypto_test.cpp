#include "engine/crypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "tests/support/px_fixture.h"

namespace corvell::engine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Slice(const Bytes& file, size_t offset, size_t size) {
  EXPECT_LE(offset + size, file.size());
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes ReadFixture(const std::string& name) {
  return ReadFile(std::string(CORVELL_TEST_DATA) + "/tables/encrypt/" + name);
}

std::string Text(const Bytes& b, size_t offset, size_t size) {
  return std::string(reinterpret_cast<const char*>(b.data() + offset), size);
}

constexpr uint32_t kKey123 = 0x0A25E09A;  // the key of every real encrypted table ("123")
constexpr size_t kHeaderSize = 2048;
constexpr size_t kBlockSize = 2048;

TEST(CryptoTest, DecryptsFirstBlockOfRealTable) {
  const Bytes file = ReadFixture("encrypted.db");
  ASSERT_EQ(ReadU32LE(file.data() + 0x5C), kKey123);
  Bytes block = Slice(file, kHeaderSize, kBlockSize);
  const Bytes cipher_start(block.begin(), block.begin() + 16);
  EXPECT_EQ(cipher_start, (Bytes{0x48, 0x0D, 0x53, 0x72, 0x2B, 0x89, 0x7C, 0xDA, 0x2B, 0xE2, 0xE7,
                                 0x74, 0x00, 0x2A, 0xF3, 0xF4}));
  DecryptTableBlock(block, kKey123, 1);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 16),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x66, 0x00, 0x80, 0x00, 0x00, 0x01, 0x56, 0x61, 0x6C,
                   0x75, 0x65, 0x20}));
  // Four records of 34 bytes (autoincrement, A30): every chunk of the block decrypted right.
  const char* const kValues[] = {"Value 1", "Value 2", "Value 3", "Last one"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const size_t rec = 6 + i * 34;
    EXPECT_EQ(ReadU32BE(block.data() + rec), 0x80000000u + i + 1);
    EXPECT_EQ(Text(block, rec + 4, 9),
              std::string(kValues[i]) + std::string(9 - strlen(kValues[i]), '\0'));
  }
}

TEST(CryptoTest, DecryptsVersion35TableWithKeyInOldPlace) {
  const Bytes file = ReadFixture("encrypted35.db");
  ASSERT_EQ(ReadU32LE(file.data() + 0x25), kKey123);
  Bytes block = Slice(file, kHeaderSize, kBlockSize);
  DecryptTableBlock(block, kKey123, 1);
  EXPECT_EQ(ReadU16LE(block.data() + 0), 0);
  EXPECT_EQ(ReadU16LE(block.data() + 2), 0);
  EXPECT_EQ(ReadS16LE(block.data() + 4), 38);                   // two records of N + A30
  EXPECT_EQ(ReadU64BE(block.data() + 6), 0xBFF0000000000000u);  // 1.0 in data order
  EXPECT_EQ(Text(block, 14, 7), std::string("Test 1\0", 7));
  EXPECT_EQ(ReadU64BE(block.data() + 44), 0xC000000000000000u);  // 2.0
  EXPECT_EQ(Text(block, 52, 6), std::string("Test2\0", 6));
}

TEST(CryptoTest, DecryptsBlobFileFromItsFirstByte) {
  const Bytes table = ReadFixture("encryptedmemo.db");
  const uint32_t key = ReadU32LE(table.data() + 0x5C);
  ASSERT_EQ(key, kKey123);
  Bytes records = Slice(table, kHeaderSize, kBlockSize);
  DecryptTableBlock(records, key, 1);

  Bytes mb = ReadFixture("encryptedmemo.mb");
  ASSERT_EQ(mb.size() % 4096, 0u);
  DecryptBlobBytes(mb, key);
  EXPECT_EQ(Slice(mb, 0, 7), (Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73}));

  // Each record's blob descriptor (the last 10 bytes of the M250 field) leads to a single-blob
  // block whose own header agrees with it, and whose text matches the record's leader.
  const uint32_t kLengths[] = {55855, 494832};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* field = records.data() + 6 + i * 250;
    const uint32_t location = ReadU32LE(field + 240);
    ASSERT_EQ(location & 0xFF, 0xFFu);
    ASSERT_EQ(ReadU32LE(field + 244), kLengths[i]);
    const size_t block = location & 0xFFFFFF00u;
    ASSERT_LT(block + 9, mb.size());
    EXPECT_EQ(mb[block], 2);
    EXPECT_EQ(ReadU32LE(mb.data() + block + 3), kLengths[i]);
    EXPECT_EQ(Text(mb, block + 9, 240), Text(records, 6 + i * 250, 240));
  }
  // The parameters do not depend on the position: a later block decrypts on its own.
  Bytes alone = Slice(ReadFixture("encryptedmemo.mb"), 4096, 4096);
  DecryptBlobBytes(alone, key);
  EXPECT_EQ(alone, Slice(mb, 4096, 4096));
}

TEST(CryptoTest, PasswordChecksums) {
  const struct {
    const char* password;
    uint32_t checksum;
  } kCases[] = {
      {"123", 0x0A25E09A},     {"a", 0x35FFEEAB},
      {"x", 0x3C81B221},       {"test", 0x20E26198},
      {"secret", 0x6E25449A},  {"password", 0x73BC0DF9},
      {"Paradox", 0x06D1CC58}, {"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(PasswordChecksum(c.password), c.checksum);
  }
  EXPECT_TRUE(PasswordMatches("123", kKey123));
  EXPECT_FALSE(PasswordMatches("1234", kKey123));
  EXPECT_FALSE(PasswordMatches("", 0));
  // Passwords of every allowed length have a non-zero checksum; longer ones have none.
  std::string long_password;
  for (size_t n = 1; n <= 255; ++n) {
    long_password.push_back(static_cast<char>('A' + n % 26));
    EXPECT_NE(PasswordChecksum(long_password), 0u) << n;
  }
  long_password.push_back('!');
  EXPECT_EQ(PasswordChecksum(long_password), 0u);
  EXPECT_FALSE(PasswordMatches(long_password, PasswordChecksum(long_password)));
}

// pxlib encrypts as the original software does; a table written once with and once without a
// password must decrypt block by block to the same bytes, past block 256 where the block
// number wraps.
TEST(CryptoTest, DecryptsTablesThatPxlibEncrypted) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("crypto-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  pxfixture::ExportTableOptions options{.key_fields = 0};
  for (int i = 0; i < 32; ++i)
    options.extra_fields.push_back({"Pad" + std::to_string(i), 0x01, 250});
  std::vector<pxfixture::ExportRecord> records;
  for (size_t i = 0; i < 258; ++i) {  // one record of 8,432 bytes per 16 KiB block
    records.push_back(pxfixture::MakeSampleRecord(i, 258, 3));
    records.back().extra.assign(32, "padding " + std::to_string(i));
  }
  pxfixture::WriteExportLayoutTable((dir / "PLAIN.DB").string(), records, options);
  options.password = "Paradox";
  pxfixture::WriteExportLayoutTable((dir / "SECRET.DB").string(), records, options);
  const Bytes plain = ReadFile((dir / "PLAIN.DB").string());
  const Bytes secret = ReadFile((dir / "SECRET.DB").string());
  fs::remove_all(dir);

  const uint32_t key = ReadU32LE(secret.data() + 0x5C);
  EXPECT_EQ(key, PasswordChecksum("Paradox"));
  const size_t header_size = ReadU16LE(plain.data() + 2);
  const size_t block_size = size_t{plain[5]} * 1024;
  ASSERT_EQ(plain.size(), secret.size());
  const size_t blocks = (plain.size() - header_size) / block_size;
  ASSERT_GT(blocks, 256u);
  for (size_t n = 1; n <= blocks; ++n) {
    SCOPED_TRACE(n);
    Bytes block = Slice(secret, header_size + (n - 1) * block_size, block_size);
    DecryptTableBlock(block, key, static_cast<uint32_t>(n));
    ASSERT_EQ(block, Slice(plain, header_size + (n - 1) * block_size, block_size));
  }
}

TEST(CryptoTest, EncryptThenDecryptGivesTheBlockBack) {
  const struct {
    size_t size;
    uint32_t key;
    uint32_t encrypt_number;
    uint32_t decrypt_number;  // block numbers 256 apart use the same parameters
  } kCases[] = {
      {2048, kKey123, 1, 1},        {4096, 0x20E26198, 2, 2},   {16384, 0x06D1CC58, 255, 255},
      {32768, 0xFFFFFFFF, 300, 44}, {2048, 0x00010000, 1, 257},
  };
  std::mt19937 rng(7);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.encrypt_number);
    Bytes plain(c.size);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    Bytes block = plain;
    EncryptTableBlock(block, c.key, c.encrypt_number);
    EXPECT_NE(block, plain);
    // Every chunk is changed, not just the first.
    for (size_t j = 0; j < c.size; j += kCryptChunkSize) {
      EXPECT_NE(Slice(block, j, kCryptChunkSize), Slice(plain, j, kCryptChunkSize)) << j;
    }
    DecryptTableBlock(block, c.key, c.decrypt_number);
    EXPECT_EQ(block, plain);
  }
}

TEST(CryptoTest, LeavesAPartialChunkAtTheEndAlone) {
  Bytes plain(kBlockSize + 100, 0x5A);
  Bytes block = plain;
  DecryptTableBlock(block, kKey123, 3);
  EXPECT_NE(Slice(block, 0, kBlockSize), Slice(plain, 0, kBlockSize));
  EXPECT_EQ(Slice(block, kBlockSize, 100), Slice(plain, kBlockSize, 100));
  Bytes mb(kCryptChunkSize - 1, 0x5A);
  DecryptBlobBytes(mb, kKey123);
  EXPECT_EQ(mb, Bytes(kCryptChunkSize - 1, 0x5A));
}

}  // namespace
}  // namespace corvell::engine
