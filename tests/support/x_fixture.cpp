#include "tests/support/x_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvell::pxfixture {
namespace {

uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("table header too short");
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
void Put16(std::vector<uint8_t>& b, size_t at, size_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, size_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

size_t Width(uint8_t type, uint8_t size) {
  switch (type) {
    case 0x02:
    case 0x04:
    case 0x14:
    case 0x16:
      return 4;
    case 0x03:
      return 2;
    case 0x05:
    case 0x06:
    case 0x15:
      return 8;
    case 0x09:
      return 1;
    case 0x17:
      return 17;
    default:
      return size;  // alpha, bytes, blobs
  }
}

struct Field {
  uint8_t type = 0;
  uint8_t size = 0;
  size_t width = 0;
  size_t offset = 0;
  std::string name;
};

std::string CString(const std::vector<uint8_t>& b, size_t* at) {
  std::string out;
  while (*at < b.size() && b[*at] != 0) out += static_cast<char>(b[(*at)++]);
  if (*at >= b.size()) throw std::runtime_error("unterminated name in the table header");
  ++*at;
  return out;
}

}  // namespace

size_t WriteSecondaryIndex(const std::string& table_path, const std::string& index_path,
                           const SecondaryIndexOptions& options) {
  std::ifstream in(table_path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + table_path);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (file.size() < 0x78) throw std::runtime_error(table_path + " is too short");
  const size_t record_size = U16(file, 0);
  const size_t header_size = U16(file, 2);
  const size_t block_code = file[5];
  const size_t block_size = block_code * 1024;
  const size_t first_block = U16(file, 0x0E);
  const size_t n = U16(file, 0x21);
  const size_t k = U16(file, 0x23);
  const uint8_t version = file[0x39];
  if (version < 5 || U16(file, 0x5C) != 0 || U16(file, 0x5E) != 0) {
    throw std::runtime_error(table_path + ": only unencrypted tables of 4.x and later");
  }
  std::vector<Field> fields(n);
  size_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    fields[i].type = file[0x78 + 2 * i];
    fields[i].size = file[0x78 + 2 * i + 1];
    fields[i].width = Width(fields[i].type, fields[i].size);
    fields[i].offset = offset;
    offset += fields[i].width;
  }
  const size_t area = version == 12 ? 261 : 79;
  size_t at = 0x78 + 6 * n + 4 + area;
  for (size_t i = 0; i < n; ++i) fields[i].name = CString(file, &at);
  at += 2 * n;
  const std::string sort_order = CString(file, &at);

  // The X file's fields.
  std::vector<Field> x;
  for (int number : options.fields) {
    if (number < 1 || static_cast<size_t>(number) > n) throw std::runtime_error("no such field");
    x.push_back(fields[static_cast<size_t>(number) - 1]);
  }
  const size_t m = x.size();
  if (k > 0) {
    for (size_t i = 0; i < k; ++i) x.push_back(fields[i]);
    x.push_back({0x03, 2, 2, 0, "Blk Num"});
  } else {
    x.push_back({0x04, 4, 4, 0, "Tup No"});
    x.push_back({0x03, 2, 2, 0, "Blk Num"});
    x.push_back({0x03, 2, 2, 0, "Tup Offset"});
  }
  size_t x_record = 0;
  for (Field& f : x) {
    f.offset = x_record;
    x_record += f.width;
  }
  const size_t key_fields = x.size() - 1;  // every field but the last
  const size_t key_width = x_record - 2;

  // The table's records along its chain.
  std::vector<size_t> chain;
  for (size_t b = first_block; b != 0;) {
    if (std::find(chain.begin(), chain.end(), b) != chain.end()) {
      throw std::runtime_error("block chain loops");
    }
    chain.push_back(b);
    const size_t start = header_size + (b - 1) * block_size;
    if (start + 6 > file.size()) throw std::runtime_error("block beyond the file");
    b = U16(file, start);
  }
  std::vector<std::vector<uint8_t>> entries;
  size_t ordinal = 0;
  for (size_t c = 0; c < chain.size(); ++c) {
    const size_t start = header_size + (chain[c] - 1) * block_size;
    const auto last = static_cast<int16_t>(U16(file, start + 4));
    const size_t count = last < 0 ? 0 : static_cast<size_t>(last) / record_size + 1;
    for (size_t r = 0; r < count; ++r, ++ordinal) {
      const uint8_t* record = file.data() + start + 6 + r * record_size;
      std::vector<uint8_t> e(x_record, 0);
      for (size_t i = 0; i < m; ++i) {
        const Field& source = fields[static_cast<size_t>(options.fields[i]) - 1];
        std::memcpy(&e[x[i].offset], record + source.offset, source.width);
      }
      size_t hint = chain[c];
      if (options.hints == HintKind::kWrong)
        hint = chain.size() > 1 ? chain[(c + 1) % chain.size()] : 0;
      if (k > 0) {
        for (size_t i = 0; i < k; ++i) {
          std::memcpy(&e[x[m + i].offset], record + fields[i].offset, fields[i].width);
        }
        const size_t h = hint ^ 0x8000u;
        e[x[m + k].offset] = static_cast<uint8_t>(h >> 8);
        e[x[m + k].offset + 1] = static_cast<uint8_t>(h);
      } else {
        const size_t tup = (ordinal + 1) ^ 0x80000000u;
        for (size_t i = 0; i < 4; ++i)
          e[x[m].offset + i] = static_cast<uint8_t>(tup >> (24 - 8 * i));
        const size_t h = hint ^ 0x8000u;
        e[x[m + 1].offset] = static_cast<uint8_t>(h >> 8);
        e[x[m + 1].offset + 1] = static_cast<uint8_t>(h);
        const size_t o = (r * record_size) ^ 0x8000u;
        e[x[m + 2].offset] = static_cast<uint8_t>(o >> 8);
        e[x[m + 2].offset + 1] = static_cast<uint8_t>(o);
      }
      entries.push_back(std::move(e));
    }
  }
  auto sort_bytes = [&](const std::vector<uint8_t>& e) {
    std::vector<uint8_t> s(e.begin(), e.begin() + static_cast<long>(key_width));
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < x[i].width; ++j) {
        uint8_t& c = s[x[i].offset + j];
        if (options.case_insensitive && x[i].type == 0x01 && c >= 'a' && c <= 'z') {
          c = static_cast<uint8_t>(c - 32);
        }
        if (options.descending) c = static_cast<uint8_t>(~c);
      }
    }
    return s;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return sort_bytes(a) < sort_bytes(b); });

  // Header.
  const bool named = !options.name.empty();
  std::vector<uint8_t> h(0x78 + 6 * x.size() + 4 + area, 0);
  for (const Field& f : x) {
    h.insert(h.end(), f.name.begin(), f.name.end());
    h.push_back(0);
  }
  for (size_t i = 0; i < x.size(); ++i) {
    const size_t number =
        i < m ? static_cast<size_t>(options.fields[i]) | (options.descending ? 0x8000u : 0u)
              : i + 1;
    h.push_back(static_cast<uint8_t>(number));
    h.push_back(static_cast<uint8_t>(number >> 8));
  }
  h.insert(h.end(), sort_order.begin(), sort_order.end());
  h.push_back(0);
  h.insert(h.end(), options.name.begin(), options.name.end());
  h.push_back(0);
  const size_t x_header = (h.size() + 0x7FF) / 0x800 * 0x800;
  h.resize(x_header, 0);
  const size_t per_block = (block_size - 6) / x_record;
  const size_t blocks = (entries.size() + per_block - 1) / per_block;
  Put16(h, 0x00, x_record);
  Put16(h, 0x02, x_header);
  h[0x04] =
      static_cast<uint8_t>(named ? (options.maintained ? 8 : 6) : (options.maintained ? 5 : 3));
  h[0x05] = static_cast<uint8_t>(block_code);
  Put32(h, 0x06, entries.size());
  Put16(h, 0x0A, blocks);
  Put16(h, 0x0C, blocks);
  Put16(h, 0x0E, blocks > 0 ? 1 : 0);
  Put16(h, 0x10, blocks);
  h[0x15] = static_cast<uint8_t>(options.fields.front());
  Put16(h, 0x21, x.size());
  Put16(h, 0x23, key_fields);
  h[0x29] = file[0x29];
  h[0x39] = version;
  h[0x55] = static_cast<uint8_t>((options.case_insensitive ? 0x01 : 0x00) |
                                 (options.descending ? 0x10 : 0x00));
  Put16(h, 0x6A, U16(file, 0x6A));
  for (size_t i = 0; i < x.size(); ++i) {
    h[0x78 + 2 * i] = x[i].type;
    h[0x78 + 2 * i + 1] = x[i].size;
  }

  std::ofstream out(index_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + index_path);
  out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  std::vector<uint8_t> block(block_size);
  for (size_t b = 1, e = 0; b <= blocks; ++b) {
    std::fill(block.begin(), block.end(), uint8_t{0});
    const size_t in_block = std::min(per_block, entries.size() - e);
    Put16(block, 0, b < blocks ? b + 1 : 0);
    Put16(block, 2, b - 1);
    Put16(block, 4, (in_block - 1) * x_record);
    for (size_t r = 0; r < in_block; ++r, ++e) {
      std::memcpy(&block[6 + r * x_record], entries[e].data(), x_record);
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + index_path);
  return entries.size();
}

}  // namespace corvell::pxfixture
