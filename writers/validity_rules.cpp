#include "writers/validity_rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "base/bytes.h"
#include "base/paths.h"
#include "engine/field_value.h"
#include "platform/file_access.h"
#include "writers/portable_text.h"

namespace corvell {
namespace {

using engine::LogicalType;

constexpr size_t kRawCapacity = 300;  // the largest raw form: alpha 255 + 1, BCD 34, bytes 255

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}
unsigned char Upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

RuleScalar ScalarFromRaw(const engine::FieldDesc& field, std::span<const uint8_t> raw,
                         bool present) {
  RuleScalar s;
  if (!present) return s;
  s.blank = false;
  const uint8_t* p = raw.data();
  const auto need = [&raw](size_t n) { return raw.size() >= n; };
  switch (field.logical_type) {
    case LogicalType::kString: {
      const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, raw.size()));
      s.is_text = true;
      s.text.assign(reinterpret_cast<const char*>(p),
                    nul ? static_cast<size_t>(nul - p) : raw.size());
      return s;
    }
    case LogicalType::kInt16:
      if (!need(2)) break;
      s.number = ReadS16LE(p);
      s.text = std::to_string(ReadS16LE(p));
      return s;
    case LogicalType::kBool:
      if (!need(2)) break;
      s.number = ReadU16LE(p) != 0 ? 1 : 0;
      s.text = ReadU16LE(p) != 0 ? "True" : "False";
      return s;
    case LogicalType::kInt32:
    case LogicalType::kUInt32:
      if (!need(4)) break;
      s.number = ReadS32LE(p);
      s.text = std::to_string(ReadS32LE(p));
      return s;
    case LogicalType::kDate:
      if (!need(4)) break;
      s.number = ReadS32LE(p);
      AppendPortableDate(ReadS32LE(p), s.text);
      return s;
    case LogicalType::kTime:
      if (!need(4)) break;
      s.number = ReadS32LE(p);
      if (!AppendPortableTime(ReadS32LE(p), s.text)) s.text = std::to_string(ReadS32LE(p));
      return s;
    case LogicalType::kFloat:
      if (!need(8)) break;
      s.number = DoubleFromBits(ReadU64LE(p));
      AppendPortableDouble(DoubleFromBits(ReadU64LE(p)), s.text);
      return s;
    case LogicalType::kTimestamp:
      if (!need(8)) break;
      s.number = DoubleFromBits(ReadU64LE(p));
      if (!AppendPortableTimestamp(DoubleFromBits(ReadU64LE(p)), s.text)) {
        AppendPortableDouble(DoubleFromBits(ReadU64LE(p)), s.text);
      }
      return s;
    case LogicalType::kBcd:
      if (!need(kPortableBcdSize)) break;
      if (AppendPortableBcd(std::span<const uint8_t, kPortableBcdSize>(p, kPortableBcdSize),
                            s.text)) {
        s.number = std::strtold(s.text.c_str(), nullptr);
        return s;
      }
      break;
    default:
      // Bytes and blobs: compared and shown as hexadecimal.
      s.is_text = true;
      AppendHex(raw, s.text);
      return s;
  }
  s.is_text = true;
  AppendHex(raw, s.text);
  return s;
}

RuleScalar ScalarFromRule(const engine::FieldDesc& field, const engine::FieldRules& rules,
                          const engine::RuleValue& value) {
  if (!value.present || value.bytes.size() < rules.descriptor.width) return {};
  uint8_t raw[kRawCapacity] = {};
  size_t delivered = 0;
  if (rules.descriptor.IsBlob()) return {};
  const engine::RawResult result =
      engine::ReadRawValue(rules.descriptor, value.bytes.data(), raw, &delivered);
  if (result != engine::RawResult::kValue) return {};
  return ScalarFromRaw(field, std::span<const uint8_t>(raw, delivered), true);
}

RuleScalar ScalarFromCursor(const engine::Cursor& cursor, size_t index) {
  const engine::FieldDesc& field = cursor.Info().fields[index];
  if (field.logical_type == LogicalType::kBlob) {
    std::vector<uint8_t> content;
    const bool present = cursor.ReadBlob(index, content);
    RuleScalar s;
    if (!present) return s;
    s.blank = false;
    s.is_text = true;
    if (field.subtype == engine::kSubMemo || field.subtype == engine::kSubFmtMemo) {
      s.text.assign(content.begin(), content.end());
    } else {
      AppendHex(content, s.text);
    }
    return s;
  }
  uint8_t raw[kRawCapacity];
  size_t delivered = 0;
  const bool present = cursor.ReadField(index, raw, &delivered);
  return ScalarFromRaw(field, std::span<const uint8_t>(raw, delivered), present);
}

int CompareScalars(const RuleScalar& a, const RuleScalar& b) {
  if (a.is_text || b.is_text) return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

std::string ScalarText(const engine::FieldDesc&, const RuleScalar& value) {
  return value.blank ? std::string() : value.text;
}

// ---- Pictures ----

struct Picture::Node {
  enum Kind { kClass, kLiteral, kSequence, kChoice, kRepeat } kind = kSequence;
  char symbol = 0;             // kClass: # ? & ~ @ !; kLiteral: the character
  bool optional = false;       // kChoice: [...]
  int count = -1;              // kRepeat: -1 any number
  std::vector<Node> children;  // kSequence: items; kChoice: sequences; kRepeat: one item
};

// `text` as an SQL string literal: in single quotes, inner single quotes doubled.
std::string SqlString(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

namespace {

using Node = Picture::Node;

class PictureParser {
 public:
  explicit PictureParser(std::string_view text) : text_(text) {}

  bool ParseAll(Node* root) {
    if (!Sequence(root, false)) return false;
    return pos_ == text_.size();
  }

 private:
  // Items up to the end, or (inside brackets) up to a ',' ']' or '}'.
  bool Sequence(Node* out, bool nested) {
    out->kind = Node::kSequence;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (nested && (c == ',' || c == ']' || c == '}')) return true;
      if (!nested && (c == ']' || c == '}')) return false;
      Node item;
      if (!Item(&item)) return false;
      out->children.push_back(std::move(item));
    }
    return !nested;
  }

  bool Item(Node* out) {
    if (++depth_ > kMaxDepth) return false;
    const char c = text_[pos_++];
    bool ok = true;
    switch (c) {
      case '#':
      case '?':
      case '&':
      case '~':
      case '@':
      case '!':
        out->kind = Node::kClass;
        out->symbol = c;
        break;
      case ';':
        if (pos_ >= text_.size()) {
          ok = false;
          break;
        }
        out->kind = Node::kLiteral;
        out->symbol = text_[pos_++];
        break;
      case '*': {
        out->kind = Node::kRepeat;
        int count = -1;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
          count = (count < 0 ? 0 : count) * 10 + (text_[pos_++] - '0');
          if (count > 255) {
            ok = false;
            break;
          }
        }
        out->count = count;
        // Counted repeats inside counted repeats multiply the matching work: a picture whose
        // counts multiply beyond any field's length is refused.
        const long outer = repeat_product_;
        repeat_product_ *= count > 1 ? count : 1;
        Node item;
        if (!ok || repeat_product_ > kMaxRepeatProduct || pos_ >= text_.size() || !Item(&item)) {
          repeat_product_ = outer;
          ok = false;
          break;
        }
        repeat_product_ = outer;
        out->children.push_back(std::move(item));
        break;
      }
      case '[':
      case '{': {
        const char close = c == '[' ? ']' : '}';
        out->kind = Node::kChoice;
        out->optional = c == '[';
        for (;;) {
          Node alternative;
          if (!Sequence(&alternative, true)) {
            ok = false;
            break;
          }
          out->children.push_back(std::move(alternative));
          if (pos_ >= text_.size()) {
            ok = false;
            break;
          }
          const char next = text_[pos_++];
          if (next == close) break;
          if (next != ',') {
            ok = false;
            break;
          }
        }
        break;
      }
      default:
        out->kind = Node::kLiteral;
        out->symbol = c;
        break;
    }
    --depth_;
    return ok;
  }

  static constexpr int kMaxDepth = 64;
  static constexpr long kMaxRepeatProduct = 1024;
  long repeat_product_ = 1;
  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Which positions of `value` a node can end at, from each position it may start at. Each
// (node, start) is worked out once, so nested repeats ("*[*[*{#}]]") cost a polynomial of the
// value's length, not a power of it.
class Matcher {
 public:
  explicit Matcher(std::string_view value) : value_(value) {}

  // The end positions (one flag per position 0..size) of `node` started at `start`.
  const std::vector<char>& Reach(const Node& node, size_t start) {
    const auto key = std::make_pair(&node, start);
    const auto found = memo_.find(key);
    if (found != memo_.end()) return found->second;
    std::vector<char> ends = Compute(node, start);
    return memo_.emplace(key, std::move(ends)).first->second;
  }

 private:
  // The end positions of `node` from every position flagged in `from`.
  std::vector<char> Step(const Node& node, const std::vector<char>& from) {
    std::vector<char> to(value_.size() + 1, 0);
    for (size_t i = 0; i <= value_.size(); ++i) {
      if (!from[i]) continue;
      const std::vector<char>& ends = Reach(node, i);
      for (size_t k = 0; k <= value_.size(); ++k) to[k] |= ends[k];
    }
    return to;
  }

  std::vector<char> Compute(const Node& node, size_t start) {
    const size_t n = value_.size();
    std::vector<char> only(n + 1, 0);
    only[start] = 1;
    switch (node.kind) {
      case Node::kClass:
      case Node::kLiteral: {
        std::vector<char> to(n + 1, 0);
        if (start >= n) return to;
        const auto c = static_cast<unsigned char>(value_[start]);
        bool ok = false;
        if (node.kind == Node::kLiteral) {
          ok = Upper(c) == Upper(static_cast<unsigned char>(node.symbol));
        } else if (node.symbol == '#') {
          ok = c >= '0' && c <= '9';
        } else if (node.symbol == '@' || node.symbol == '!') {
          ok = true;
        } else {
          ok = IsLetter(c);
        }
        if (ok) to[start + 1] = 1;
        return to;
      }
      case Node::kSequence: {
        std::vector<char> states = only;
        for (const Node& child : node.children) states = Step(child, states);
        return states;
      }
      case Node::kChoice: {
        std::vector<char> to(n + 1, 0);
        if (node.optional) to[start] = 1;
        for (const Node& alternative : node.children) {
          const std::vector<char>& ends = Reach(alternative, start);
          for (size_t i = 0; i <= n; ++i) to[i] |= ends[i];
        }
        return to;
      }
      case Node::kRepeat: {
        if (node.count >= 0) {
          std::vector<char> states = only;
          for (int k = 0; k < node.count; ++k) states = Step(node.children[0], states);
          return states;
        }
        // Any number of times: every position reachable in zero or more steps.
        std::vector<char> to = only;
        std::vector<size_t> pending = {start};
        while (!pending.empty()) {
          const size_t at = pending.back();
          pending.pop_back();
          const std::vector<char> ends = Reach(node.children[0], at);
          for (size_t i = 0; i <= n; ++i) {
            if (ends[i] && !to[i]) {
              to[i] = 1;
              pending.push_back(i);
            }
          }
        }
        return to;
      }
    }
    return only;
  }

  std::string_view value_;
  std::map<std::pair<const Node*, size_t>, std::vector<char>> memo_;
};

// A literal alternative's text; false when it holds anything but literals.
bool LiteralText(const Node& sequence, std::string* out) {
  for (const Node& item : sequence.children) {
    if (item.kind != Node::kLiteral) return false;
    *out += item.symbol;
  }
  return true;
}

}  // namespace

Picture::Picture() : root_(std::make_unique<Node>()) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

std::optional<Picture> Picture::Parse(std::string_view text) {
  Picture picture;
  PictureParser parser(text);
  if (!parser.ParseAll(picture.root_.get())) return std::nullopt;
  return picture;
}

bool Picture::Matches(std::string_view value) const {
  Matcher matcher(value);
  return matcher.Reach(*root_, 0)[value.size()] != 0;
}

std::string Picture::SqlExpression(const std::string& column) const {
  const std::vector<Node>& items = root_->children;
  if (items.empty()) return "";
  // A list of fixed texts. Literals match without regard to case in Paradox, so only texts
  // without letters are exact in SQL.
  if (items.size() == 1 && items[0].kind == Node::kChoice && !items[0].optional) {
    std::string list;
    for (const Node& alternative : items[0].children) {
      std::string text;
      if (!LiteralText(alternative, &text) || text.empty()) return "";
      for (const char c : text) {
        if (IsLetter(static_cast<unsigned char>(c)) && Upper(static_cast<unsigned char>(c)) != c) {
          // A lower-case letter would also match its capital in Paradox.
          return "";
        }
      }
      if (!list.empty()) list += ", ";
      list += SqlString(text);
    }
    return column + " IN (" + list + ")";
  }
  std::string glob;
  for (const Node& item : items) {
    if (item.kind == Node::kClass) {
      switch (item.symbol) {
        case '#':
          glob += "[0-9]";
          break;
        case '@':
        case '!':
          glob += "?";
          break;
        default:
          return "";  // letters: Paradox's include the code page's; GLOB's ranges not
      }
    } else if (item.kind == Node::kLiteral) {
      const auto c = static_cast<unsigned char>(item.symbol);
      if (IsLetter(c)) return "";  // matched without regard to case
      if (c == '*' || c == '?' || c == '[' || c == ']') {
        glob += std::string("[") + item.symbol + "]";
      } else {
        glob += item.symbol;
      }
    } else {
      return "";
    }
  }
  return column + " GLOB " + SqlString(glob);
}

// ---- Related tables and keys ----

bool KeyOf(const std::vector<RuleScalar>& values, const std::vector<const engine::FieldDesc*>&,
           std::string* key) {
  key->clear();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].blank) return false;
    if (i > 0) *key += '\x01';
    *key += values[i].text;
  }
  return true;
}

std::string FindRelatedTable(const std::string& stored_name, const std::string& child_path,
                             const std::vector<std::string>& given) {
  // The stored name may carry a Windows path: only its file name counts.
  const size_t cut = stored_name.find_last_of("\\/:");
  const std::string file = cut == std::string::npos ? stored_name : stored_name.substr(cut + 1);
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  for (const std::string& path : given) {
    if (same(FileNamePart(path), file)) return path;
  }
  const std::string beside = std::string(DirectoryPart(child_path)) + file;
  if (platform::KindOf(beside) == platform::PathKind::kRegularFile) return beside;
  // Tables come from case-insensitive file systems: the engine finds "A.db" as "A.DB".
  return file.empty() ? std::string() : beside;
}

}  // namespace corvell
