#include "tests/support/px_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string_view>

extern "C" {
#include <paradox.h>
}

namespace corvell::pxfixture {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Field list and record bytes

enum class Source { kClli, kItem, kWeight, kTotalInv, kVsInv, kVisInv, kExtra };

struct FieldSpec {
  std::string name;
  int type = 0;
  int size = 0;   // the descriptor's size byte
  int width = 0;  // bytes in the record
  Source source = Source::kExtra;
  size_t extra_index = 0;
};

int FieldWidth(int type, int size) {
  switch (type) {
    case pxfAlpha:
    case pxfBytes:
      if (size < 1 || size > 255) throw std::invalid_argument("field size must be 1..255");
      return size;
    case pxfShort:
      return 2;
    case pxfDate:
    case pxfLong:
    case pxfTime:
    case pxfAutoInc:
      return 4;
    case pxfCurrency:
    case pxfNumber:
    case pxfTimestamp:
      return 8;
    case pxfLogical:
      return 1;
    case pxfBCD:
      return 17;
    case pxfMemoBLOb:
    case pxfBLOb:
    case pxfFmtMemoBLOb:
    case pxfOLE:
    case pxfGraphic:
      if (size < 10 || size > 255) throw std::invalid_argument("blob field size must be 10..255");
      return size;
    default:
      throw std::invalid_argument("unknown Paradox field type " + std::to_string(type));
  }
}

std::vector<FieldSpec> BuildFields(const ExportTableOptions& options) {
  const FieldSpec layout[] = {
      {kClli, pxfAlpha, options.clli_width, 0, Source::kClli, 0},
      {kItem, pxfAlpha, options.item_width, 0, Source::kItem, 0},
      options.weight_kind == WeightKind::kAlpha
          ? FieldSpec{kWeight, pxfAlpha, options.weight_width, 0, Source::kWeight, 0}
          : FieldSpec{kWeight, pxfNumber, 8, 0, Source::kWeight, 0},
      {kTotalInv, pxfBytes, static_cast<int>(kArrayBytes), 0, Source::kTotalInv, 0},
      {kVsInv, pxfBytes, static_cast<int>(kArrayBytes), 0, Source::kVsInv, 0},
      {kVisInv, pxfBytes, static_cast<int>(kArrayBytes), 0, Source::kVisInv, 0},
  };
  for (const std::string& omitted : options.omit_fields) {
    if (std::none_of(std::begin(layout), std::end(layout),
                     [&](const FieldSpec& f) { return f.name == omitted; })) {
      throw std::invalid_argument("no layout field named '" + omitted + "' to omit");
    }
  }
  std::vector<FieldSpec> fields;
  for (const FieldSpec& f : layout) {
    if (std::find(options.omit_fields.begin(), options.omit_fields.end(), f.name) ==
        options.omit_fields.end()) {
      fields.push_back(f);
    }
  }
  for (size_t i = 0; i < options.extra_fields.size(); ++i) {
    const ExtraField& e = options.extra_fields[i];
    fields.push_back({e.name, e.type, e.size, 0, Source::kExtra, i});
  }
  if (fields.empty()) throw std::invalid_argument("a table needs at least one field");
  if (options.key_fields < 0 || static_cast<size_t>(options.key_fields) > fields.size()) {
    throw std::invalid_argument("more key fields than fields");
  }
  for (FieldSpec& f : fields) f.width = FieldWidth(f.type, f.size);
  return fields;
}

size_t RecordSize(const std::vector<FieldSpec>& fields) {
  size_t size = 0;
  for (const FieldSpec& f : fields) size += static_cast<size_t>(f.width);
  return size;
}

size_t KeySize(const std::vector<FieldSpec>& fields, int key_fields) {
  size_t size = 0;
  for (int i = 0; i < key_fields; ++i)
    size += static_cast<size_t>(fields[static_cast<size_t>(i)].width);
  return size;
}

void PutText(uint8_t* out, const FieldSpec& f, std::string_view text, bool may_cut) {
  if (text.size() > static_cast<size_t>(f.width)) {
    if (!may_cut) {
      throw std::invalid_argument("value '" + std::string(text) + "' is longer than field " +
                                  f.name + " (" + std::to_string(f.width) + ")");
    }
    text = text.substr(0, static_cast<size_t>(f.width));
  }
  std::memcpy(out, text.data(), text.size());
}

// A double in the file's order: big-endian, sign bit set for non-negative values, all bits
// inverted for negative ones. Every bit pattern keeps its identity (-0, NaN payloads and signs).
void PutNumber(uint8_t* out, std::optional<double> value) {
  if (!value) return;  // blank: all zero
  uint64_t bits = 0;
  std::memcpy(&bits, &*value, sizeof bits);
  bits = (bits >> 63) ? ~bits : (bits | (uint64_t{1} << 63));
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

void EncodeRecord(const ExportRecord& r, const std::vector<FieldSpec>& fields, uint8_t* out) {
  for (const FieldSpec& f : fields) {
    switch (f.source) {
      case Source::kClli:
        PutText(out, f, r.clli, false);
        break;
      case Source::kItem:
        PutText(out, f, r.item, false);
        break;
      case Source::kWeight:
        if (f.type == pxfAlpha) {
          PutText(out, f, r.weight, false);
        } else {
          PutNumber(out, r.weight_number);
        }
        break;
      case Source::kTotalInv:
        std::memcpy(out, r.total_inv.data(), kArrayBytes);
        break;
      case Source::kVsInv:
        std::memcpy(out, r.vs_inv.data(), kArrayBytes);
        break;
      case Source::kVisInv:
        std::memcpy(out, r.vis_inv.data(), kArrayBytes);
        break;
      case Source::kExtra:
        if (f.extra_index < r.extra.size()) PutText(out, f, r.extra[f.extra_index], true);
        break;
    }
    out += f.width;
  }
}

std::string KeyText(const uint8_t* key, size_t size) {
  std::string s;
  for (size_t i = 0; i < size; ++i) s += key[i] >= 0x20 && key[i] < 0x7F ? char(key[i]) : '.';
  return s;
}

// ---------------------------------------------------------------------------------------------
// pxlib documents

struct PxErrors {
  std::string last;
};

void OnPxError(pxdoc_t*, int level, const char* msg, void* data) {
  if (level == PX_Warning) return;
  static_cast<PxErrors*>(data)->last = msg ? msg : "";
}
void* PxAlloc(pxdoc_t*, size_t size, const char*) { return std::calloc(1, size); }
void* PxRealloc(pxdoc_t*, void* mem, size_t size, const char*) { return std::realloc(mem, size); }
void PxFree(pxdoc_t*, void* mem) { std::free(mem); }

class PxDoc {
 public:
  PxDoc() : errors_(std::make_unique<PxErrors>()) {
    static const bool booted = [] {
      PX_boot();
      return true;
    }();
    (void)booted;
    doc_ = PX_new3(OnPxError, PxAlloc, PxRealloc, PxFree, errors_.get());
    if (!doc_) throw std::runtime_error("pxlib: cannot create a document");
  }
  ~PxDoc() {
    if (open_) PX_close(doc_);
    PX_delete(doc_);
  }
  PxDoc(const PxDoc&) = delete;
  PxDoc& operator=(const PxDoc&) = delete;

  pxdoc_t* get() const { return doc_; }
  void MarkOpen() { open_ = true; }
  void Close() {
    if (open_) PX_close(doc_);
    open_ = false;
  }
  [[noreturn]] void Fail(const std::string& what, const std::string& path) const {
    throw std::runtime_error("pxlib: " + what + " " + path +
                             (errors_->last.empty() ? "" : ": " + errors_->last));
  }

 private:
  std::unique_ptr<PxErrors> errors_;
  pxdoc_t* doc_ = nullptr;
  bool open_ = false;
};

// pxlib takes ownership of the field array and its names (freed with PxFree).
pxfield_t* MakePxFields(const std::vector<FieldSpec>& fields, size_t count) {
  auto* px = static_cast<pxfield_t*>(std::calloc(count, sizeof(pxfield_t)));
  if (!px) throw std::bad_alloc();
  for (size_t i = 0; i < count; ++i) {
    px[i].px_fname = strdup(fields[i].name.c_str());
    px[i].px_ftype = static_cast<char>(fields[i].type);
    px[i].px_flen = fields[i].size;
    px[i].px_fdc = 0;
  }
  return px;
}

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

std::string PrimaryIndexPath(const std::string& path) {
  fs::path p(path);
  const std::string ext = p.extension().string();
  const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
  return p.replace_extension(lower ? ".px" : ".PX").string();
}

void RemoveIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("cannot remove " + path + ": " + std::strerror(errno));
  }
}

// Creates the table file through pxlib with every setting applied; records follow.
void CreateTable(PxDoc& doc, const std::string& path, const std::string& table_name,
                 const std::vector<FieldSpec>& fields, const ExportTableOptions& options) {
  const int type = options.key_fields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB;
  if (PX_create_file(doc.get(), MakePxFields(fields, fields.size()),
                     static_cast<int>(fields.size()), path.c_str(), type) < 0) {
    doc.Fail("cannot create", path);
  }
  doc.MarkOpen();
  if (options.key_fields > 0 &&
      PX_set_value(doc.get(), "numprimkeys", static_cast<float>(options.key_fields)) < 0) {
    doc.Fail("cannot set the key field count of", path);
  }
  doc.get()->px_head->px_fileversion = options.version == FileVersion::k5x ? 50 : 70;
  if (PX_set_parameter(doc.get(), "tablename", table_name.c_str()) < 0) {
    doc.Fail("cannot set the table name of", path);
  }
  if (!options.password.empty() &&
      PX_set_parameter(doc.get(), "password", options.password.c_str()) < 0) {
    doc.Fail("cannot set the password of", path);
  }
}

// ---------------------------------------------------------------------------------------------
// File helpers for the direct writer

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutU16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, size_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
size_t GetU16(const uint8_t* p) { return static_cast<size_t>(p[0] | (p[1] << 8)); }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// ---------------------------------------------------------------------------------------------
// Sample data

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// City and state parts of CLLI codes.
constexpr const char* kCities[] = {
    "ALBQNM", "ATLNGA", "BLTMMD", "BRHMAL", "BSTNMA", "CHCGIL", "CHRLNC", "CLEVOH",
    "CLMBOH", "DLLSTX", "DNVRCO", "DTRTMI", "ELPSTX", "FTWOTX", "HSTNTX", "IPLSIN",
    "JCVLFL", "KSCYMO", "LSANCA", "LSVLKY", "LSVGNV", "MIAMFL", "MLWKWI", "MNPLMN",
    "MMPHTN", "NSVLTN", "NWORLA", "NYCMNY", "OKCYOK", "OMAHNE", "PHLAPA", "PHNXAZ",
    "PTLDOR", "RCMDVA", "SCRMCA", "SLKCUT", "SNANTX", "SNDGCA", "SNFCCA", "STTLWA",
};
constexpr size_t kCityCount = std::size(kCities);

// A catalogue of stocked items.
constexpr const char* kItems[] = {
    "BATT-48V-100A", "BATT-48V-200A", "CBL-CAT6-100", "CBL-COAX-735", "CBL-FBR-SM-3M",
    "CRD-DS1-04",    "CRD-DS1-28",    "CRD-DS3-03",   "CRD-DS3-12",   "CRD-OC12-IR1",
    "CRD-OC192-LR2", "CRD-OC3-IR1",   "CRD-OC48-LR2", "DSX-1-56P",    "DSX-3-24P",
    "FAN-TRAY-02",   "FDP-144F",      "FUSE-GMT-10A", "FUSE-GMT-5A",  "LIU-DS3-8",
    "MUX-M13-01",    "NIU-DS1-SMRT",  "ONT-GPON-4P",  "PNL-BDFB-600", "PWR-RECT-50A",
    "RCK-23IN-7FT",  "RPTR-T1-HDSL",  "SCM-SYSCTL-2", "SFP-1G-LX",    "SFP-10G-LR",
    "SPLT-1X32",     "TCU-TIMING-1",  "XCVR-OC48-SR", "XFP-10G-ER",   "XFP-10G-ZR",
    "ACO-ALRM-16",   "BDFB-FUSE-48",  "EDFA-C-17DB",  "GPS-ANT-01",   "HVAC-FLT-24",
};
constexpr size_t kItemCount = std::size(kItems);
constexpr size_t kBuildingsPerCity = 36 * 36;
// Building codes of small tables, in byte order.
constexpr const char* kBuildings[] = {"01", "02", "CG", "DS", "MA", "XC", "XD", "ZP"};

template <size_t N>
std::vector<std::string> Sorted(const char* const (&names)[N]) {
  std::vector<std::string> v(std::begin(names), std::end(names));
  std::sort(v.begin(), v.end());
  return v;
}
const std::string& City(size_t i) {
  static const std::vector<std::string> cities = Sorted(kCities);
  return cities[i];
}
const std::string& Item(size_t i) {
  static const std::vector<std::string> items = Sorted(kItems);
  return items[i];
}

double Draw(uint64_t& state, double low, double high) {
  return low + (high - low) * static_cast<double>(SplitMix(state) >> 11) * 0x1.0p-53;
}

}  // namespace

ArrayBytes ArrayFromDoubles(std::span<const double, kArrayValues> values) {
  std::array<uint64_t, kArrayValues> bits{};
  std::memcpy(bits.data(), values.data(), sizeof(double) * kArrayValues);
  return ArrayFromBits(bits);
}

ArrayBytes ArrayFromBits(std::span<const uint64_t, kArrayValues> bits) {
  ArrayBytes out{};
  for (size_t i = 0; i < kArrayValues; ++i) {
    for (size_t b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(bits[i] >> (8 * b));
  }
  return out;
}

WrittenTable WriteExportLayoutTable(const std::string& path, std::vector<ExportRecord> records,
                                    const ExportTableOptions& options) {
  const std::vector<FieldSpec> fields = BuildFields(options);
  const size_t record_size = RecordSize(fields);
  const size_t key_size = KeySize(fields, options.key_fields);

  std::vector<uint8_t> data(records.size() * record_size, 0);
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeRecord(records[i], fields, data.data() + i * record_size);
  }
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (key_size > 0) {
    auto key = [&](size_t i) { return data.data() + i * record_size; };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return std::memcmp(key(a), key(b), key_size) < 0; });
    for (size_t i = 1; i < order.size(); ++i) {
      if (std::memcmp(key(order[i - 1]), key(order[i]), key_size) == 0) {
        throw std::invalid_argument("two records with the key '" +
                                    KeyText(key(order[i]), key_size) + "'");
      }
    }
  }

  const std::string px_path = PrimaryIndexPath(path);
  RemoveIfPresent(path);
  RemoveIfPresent(px_path);

  WrittenTable written{path, "", records.size()};
  PxDoc doc;
  CreateTable(doc, path, BaseName(path), fields, options);
  std::vector<char> record(record_size);
  for (size_t i : order) {
    std::memcpy(record.data(), data.data() + i * record_size, record_size);
    if (PX_put_record(doc.get(), record.data()) < 0) doc.Fail("cannot write a record to", path);
  }
  if (options.key_fields > 0 && options.primary_index && !records.empty() &&
      records.size() <= kMaxPrimaryIndexRecords) {
    PxDoc index;
    if (PX_create_file(index.get(), MakePxFields(fields, static_cast<size_t>(options.key_fields)),
                       options.key_fields, px_path.c_str(), pxfFileTypPrimIndex) < 0) {
      index.Fail("cannot create", px_path);
    }
    index.MarkOpen();
    if (PX_write_primary_index(doc.get(), index.get()) < 0) {
      index.Fail("cannot write the primary index", px_path);
    }
    index.Close();
    written.primary_index = px_path;
  }
  doc.Close();
  return written;
}

WrittenTable WriteBigExportLayoutTable(const std::string& path, size_t count,
                                       const std::function<ExportRecord(size_t)>& record_at,
                                       const ExportTableOptions& options) {
  if (!options.password.empty()) {
    throw std::invalid_argument("the direct writer does not encrypt; use WriteExportLayoutTable");
  }
  const std::vector<FieldSpec> fields = BuildFields(options);
  const size_t record_size = RecordSize(fields);
  const size_t key_size = KeySize(fields, options.key_fields);

  // pxlib writes the header of the empty table; the blocks are added here.
  const std::string header_path = path + ".header";
  {
    PxDoc doc;
    CreateTable(doc, header_path, BaseName(path), fields, options);
    doc.Close();
  }
  std::vector<uint8_t> header = ReadWholeFile(header_path);
  RemoveIfPresent(header_path);
  if (header.size() < 0x78 || GetU16(&header[0]) != record_size) {
    throw std::runtime_error("unexpected header from pxlib for " + path);
  }
  const size_t header_size = GetU16(&header[2]);
  const size_t block_size = size_t{header[5]} * 1024;
  if (header.size() < header_size || block_size <= 6 + record_size) {
    throw std::runtime_error("unexpected header sizes from pxlib for " + path);
  }
  header.resize(header_size);
  const size_t per_block = (block_size - 6) / record_size;
  const size_t blocks = (count + per_block - 1) / per_block;
  if (blocks > 0xFFFF || count > UINT32_MAX) {
    throw std::invalid_argument("too many records for one table: " + std::to_string(count));
  }
  PutU32(&header[0x06], count);
  PutU16(&header[0x0A], blocks);
  PutU16(&header[0x0C], blocks);
  PutU16(&header[0x0E], blocks > 0 ? 1 : 0);
  PutU16(&header[0x10], blocks);
  PutU16(&header[0x3A], blocks);

  RemoveIfPresent(path);
  RemoveIfPresent(PrimaryIndexPath(path));
  std::unique_ptr<FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> block(block_size);
  std::vector<uint8_t> previous_key(key_size);
  bool ok = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
  size_t index = 0;
  for (size_t b = 1; b <= blocks && ok; ++b) {
    std::fill(block.begin(), block.end(), uint8_t{0});
    const size_t in_block = std::min(per_block, count - index);
    PutU16(&block[0], b < blocks ? b + 1 : 0);
    PutU16(&block[2], b - 1);
    PutU16(&block[4], (in_block - 1) * record_size);
    for (size_t r = 0; r < in_block; ++r, ++index) {
      uint8_t* rec = &block[6 + r * record_size];
      EncodeRecord(record_at(index), fields, rec);
      if (key_size > 0) {
        if (index > 0 && std::memcmp(previous_key.data(), rec, key_size) >= 0) {
          throw std::invalid_argument("record " + std::to_string(index) +
                                      " is not in key order: '" + KeyText(rec, key_size) + "'");
        }
        std::memcpy(previous_key.data(), rec, key_size);
      }
    }
    ok = std::fwrite(block.data(), 1, block.size(), out.get()) == block.size();
  }
  if (!ok || std::fclose(out.release()) != 0) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  return WrittenTable{path, "", count};
}

ExportRecord MakeSampleRecord(size_t index, size_t count, uint64_t seed) {
  const size_t groups = (count + kItemCount - 1) / kItemCount;
  const size_t per_city = std::max<size_t>(1, (groups + kCityCount - 1) / kCityCount);
  if (per_city > kBuildingsPerCity || index >= count) {
    throw std::invalid_argument("sample record " + std::to_string(index) + " of " +
                                std::to_string(count) + " is out of range");
  }
  const size_t group = index / kItemCount;
  const size_t building = group % per_city;
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

  ExportRecord r;
  r.clli = City(group / per_city);
  if (per_city <= std::size(kBuildings)) {
    r.clli += kBuildings[building * std::size(kBuildings) / per_city];
  } else {
    r.clli += kDigits[building / 36];
    r.clli += kDigits[building % 36];
  }
  r.item = Item(index % kItemCount);

  uint64_t state = seed * 0xD1B54A32D192ED03u + index;
  const double pounds = std::round(Draw(state, 0.2, 95.0) * 10) / 10;
  if (SplitMix(state) % 20 != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", pounds);
    r.weight = text;
    r.weight_number = pounds;
  }
  std::array<double, kArrayValues> total{};
  std::array<double, kArrayValues> vs{};
  std::array<double, kArrayValues> vis{};
  const bool stocked = SplitMix(state) % 8 != 0;
  for (size_t k = 0; k < kArrayValues; ++k) {
    if (!stocked || SplitMix(state) % 3 == 0) continue;  // zeros: nothing in stock that period
    total[k] = static_cast<double>(1 + SplitMix(state) % 240);
    vs[k] = std::floor(total[k] * Draw(state, 0.0, 1.0));
    vis[k] = std::floor(vs[k] * Draw(state, 0.0, 1.0));
  }
  r.total_inv = ArrayFromDoubles(total);
  r.vs_inv = ArrayFromDoubles(vs);
  r.vis_inv = ArrayFromDoubles(vis);
  return r;
}

std::string EnsureBigExportTable(size_t records) {
  const char* env = std::getenv("CORVELL_FIXTURE_CACHE");
  const fs::path cache = env && *env ? fs::path(env) : fs::path("/tmp/corvell-fixtures");
  // The directory name carries every parameter; bump the trailing generation when the
  // generator's output changes.
  const fs::path dir = cache / ("invent-" + std::to_string(records) + "-g1");
  const fs::path table = dir / "INVENT.DB";
  const ExportTableOptions options{.primary_index = false};

  const size_t record_size = RecordSize(BuildFields(options));
  const size_t per_block = (16384 - 6) / record_size;
  const size_t expected = 2048 + (records + per_block - 1) / per_block * 16384;
  std::error_code ec;
  if (fs::file_size(table, ec) == expected && !ec) return table.string();

  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  const std::string temp = table.string() + ".tmp" + std::to_string(::getpid());
  WriteBigExportLayoutTable(
      temp, records, [records](size_t i) { return MakeSampleRecord(i, records, 1); }, options);
  fs::rename(temp, table, ec);
  if (ec) {
    fs::remove(temp);
    throw std::runtime_error("cannot rename " + temp + ": " + ec.message());
  }
  return table.string();
}

PxlibTable ReadWithPxlib(const std::string& path) {
  PxDoc doc;
  if (PX_open_file(doc.get(), path.c_str()) < 0) doc.Fail("cannot open", path);
  doc.MarkOpen();
  const pxhead_t* head = doc.get()->px_head;

  PxlibTable table;
  table.file_version = head->px_fileversion;
  table.key_fields = head->px_primarykeyfields;
  const int field_count = PX_get_num_fields(doc.get());
  std::vector<size_t> offsets;
  size_t offset = 0;
  for (int i = 0; i < field_count; ++i) {
    const pxfield_t* f = PX_get_field(doc.get(), i);
    if (!f) doc.Fail("cannot read the fields of", path);
    table.fields.push_back({f->px_fname ? f->px_fname : "", f->px_ftype, f->px_flen});
    offsets.push_back(offset);
    offset += static_cast<size_t>(f->px_flen);
  }
  const size_t record_size = static_cast<size_t>(PX_get_recordsize(doc.get()));
  if (record_size != offset) doc.Fail("unexpected record size in", path);

  std::vector<char> raw(record_size);
  const int count = PX_get_num_records(doc.get());
  for (int r = 0; r < count; ++r) {
    if (!PX_get_record(doc.get(), r, raw.data())) {
      doc.Fail("cannot read record " + std::to_string(r) + " of", path);
    }
    pxval_t** values = PX_retrieve_record(doc.get(), r);
    if (!values) doc.Fail("cannot read record " + std::to_string(r) + " of", path);
    std::vector<PxlibValue> row(static_cast<size_t>(field_count));
    for (int i = 0; i < field_count; ++i) {
      const size_t fi = static_cast<size_t>(i);
      pxval_t* v = values[i];
      PxlibValue& out = row[fi];
      out.raw.assign(raw.data() + offsets[fi], static_cast<size_t>(table.fields[fi].size));
      out.blank = v->isnull != 0;
      switch (table.fields[fi].type) {
        case pxfShort:
        case pxfLong:
        case pxfDate:
        case pxfTime:
        case pxfLogical:
        case pxfAutoInc:
          out.integer = v->value.lval;
          if (v->value.lval == INT32_MIN) out.blank = true;
          break;
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp:
          out.number = v->value.dval;
          break;
        default:
          if (!out.blank && v->value.str.val) {
            out.text.assign(v->value.str.val, static_cast<size_t>(v->value.str.len));
          }
          std::free(v->value.str.val);
          break;
      }
      std::free(v);
    }
    std::free(values);
    table.records.push_back(std::move(row));
  }
  return table;
}

}  // namespace corvell::pxfixture
