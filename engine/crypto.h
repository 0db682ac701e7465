// Paradox encryption: the 256-byte transform, block and blob-file decryption, password checksum.
//
// A table's key (header 0x25 for 3.x, 0x5C from 4.x on) is the checksum of its password; 0 means
// not encrypted. Only the key's low 16 bits drive the cipher, so decryption needs no password;
// the password check is a separate gate that the engine applies before it returns any record.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace corvell::engine {

inline constexpr size_t kCryptChunkSize = 256;

// Decrypts block `block_number` (from 1) of a table, index or X file in place.
// block.size() must be a multiple of kCryptChunkSize; a short tail (a block cut short at the end
// of the file) is decrypted chunk by chunk as far as whole chunks reach, and the rest is left.
void DecryptTableBlock(std::span<uint8_t> block, uint32_t key, uint32_t block_number);

// Decrypts bytes of a .MB file in place; every whole 256-byte chunk uses the same parameters.
// `bytes` must start on a chunk boundary of the file.
void DecryptBlobBytes(std::span<uint8_t> bytes, uint32_t key);

// The encrypt direction of one block (for test writers of encrypted files).
void EncryptTableBlock(std::span<uint8_t> block, uint32_t key, uint32_t block_number);

// The checksum of a password (its bytes as stored); 0 for an empty password and for one longer
// than 255 bytes (neither can be a table's password).
uint32_t PasswordChecksum(std::string_view password);

// Whether `password` opens a table whose key is `key`.
inline bool PasswordMatches(std::string_view password, uint32_t key) {
  return key != 0 && !password.empty() && password.size() <= 255 &&
         PasswordChecksum(password) == key;
}

}  // namespace corvell::engine
