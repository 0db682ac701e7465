#include "writers/validity_rules.h"

#include <algorithm>
#include <array>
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
    if (!present || content.empty()) return s;  // an empty memo is blank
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

std::string ErrorText(const std::exception& e) {
  std::string out;
  const std::string_view text = e.what();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += "; ";
      out.append(line);
    }
    start = end + 1;
  }
  return out;
}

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

  // A comma at the top level separates alternatives ("G,PG,R,X" is "{G,PG,R,X}").
  bool ParseAll(Node* root) {
    Node choice;
    choice.kind = Node::kChoice;
    for (;;) {
      Node alternative;
      if (!Sequence(&alternative)) return false;
      choice.children.push_back(std::move(alternative));
      if (pos_ >= text_.size()) break;
      if (text_[pos_++] != ',') return false;  // a ']' or '}' without its opening bracket
    }
    if (choice.children.size() == 1) {
      *root = std::move(choice.children[0]);
    } else {
      root->kind = Node::kSequence;
      root->children.push_back(std::move(choice));
    }
    return true;
  }

 private:
  // Items up to a ',' ']' or '}', or the end of the picture (which a bracket must not reach:
  // its caller checks).
  bool Sequence(Node* out) {
    out->kind = Node::kSequence;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ',' || c == ']' || c == '}') return true;
      Node item;
      if (!Item(&item)) return false;
      out->children.push_back(std::move(item));
    }
    return true;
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
          if (!Sequence(&alternative)) {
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

// Whether the character `c` fits the picture item `node` (a class or a literal).
bool Fits(const Node& node, unsigned char c) {
  if (node.kind == Node::kLiteral) return Upper(c) == Upper(static_cast<unsigned char>(node.symbol));
  switch (node.symbol) {
    case '#':
      return c >= '0' && c <= '9';
    case '@':
    case '!':
      return true;
    default:
      return IsLetter(c);
  }
}

}  // namespace

// The picture as an automaton over the value's characters: the states of a nondeterministic
// one (each tests one character, or leads on without reading any), and the deterministic states
// made of sets of them as values need them. A value is matched in one step per character,
// whatever the picture; each deterministic step is worked out once and kept (up to a limit,
// after which the kept steps are dropped and worked out again).
struct Picture::Automaton {
  struct State {
    const Node* test = nullptr;  // null: reads nothing and leads on to `next`
    std::vector<int> next;       // test: one state; otherwise any number
  };
  static constexpr int kMatch = 0;     // the state reached at the end of the picture
  static constexpr int kUnknown = -1;  // a deterministic step not worked out yet
  static constexpr size_t kMaxStates = 16384;
  static constexpr size_t kMaxKept = 1024;

  std::vector<State> states;
  // Deterministic states: the sets of testing (and the matching) states, and their steps.
  std::map<std::vector<int>, int> ids;
  std::vector<std::vector<int>> sets;
  std::vector<std::array<int, 256>> steps;
  std::vector<char> accepting;
  int start = kUnknown;

  // Builds the states of `node`, which lead on to `next`; returns its first state, or -1 when
  // the picture needs more states than kMaxStates.
  int Build(const Node& node, int next) {
    if (states.size() >= kMaxStates) return -1;
    switch (node.kind) {
      case Node::kClass:
      case Node::kLiteral:
        states.push_back({&node, {next}});
        return static_cast<int>(states.size() - 1);
      case Node::kSequence:
        for (auto item = node.children.rbegin(); item != node.children.rend(); ++item) {
          next = Build(*item, next);
          if (next < 0) return -1;
        }
        return next;
      case Node::kChoice: {
        State fork;
        if (node.optional) fork.next.push_back(next);
        for (const Node& alternative : node.children) {
          const int first = Build(alternative, next);
          if (first < 0) return -1;
          fork.next.push_back(first);
        }
        states.push_back(std::move(fork));
        return static_cast<int>(states.size() - 1);
      }
      case Node::kRepeat: {
        if (node.count >= 0) {
          for (int k = 0; k < node.count; ++k) {
            next = Build(node.children[0], next);
            if (next < 0) return -1;
          }
          return next;
        }
        states.push_back({nullptr, {}});
        const int loop = static_cast<int>(states.size() - 1);
        const int first = Build(node.children[0], loop);
        if (first < 0) return -1;
        states[static_cast<size_t>(loop)].next = {first, next};
        return loop;
      }
    }
    return -1;
  }

  // The testing and matching states reachable from `from` without reading, sorted.
  std::vector<int> Closure(const std::vector<int>& from) {
    std::vector<char>& seen = marks;
    seen.assign(states.size(), 0);
    std::vector<int> pending = from;
    std::vector<int> out;
    while (!pending.empty()) {
      const int at = pending.back();
      pending.pop_back();
      const auto i = static_cast<size_t>(at);
      if (seen[i]) continue;
      seen[i] = 1;
      if (at == kMatch || states[i].test != nullptr) {
        out.push_back(at);
      } else {
        pending.insert(pending.end(), states[i].next.begin(), states[i].next.end());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  int IdOf(std::vector<int> set) {
    const auto found = ids.find(set);
    if (found != ids.end()) return found->second;
    const int id = static_cast<int>(sets.size());
    accepting.push_back(!set.empty() && set.front() == kMatch);
    ids.emplace(set, id);
    sets.push_back(std::move(set));
    std::array<int, 256> none;
    none.fill(kUnknown);
    steps.push_back(none);
    return id;
  }

  void Reset() {
    ids.clear();
    sets.clear();
    steps.clear();
    accepting.clear();
    start = IdOf(Closure({first_state}));
  }

  bool Matches(std::string_view value) {
    if (start == kUnknown) Reset();
    int at = start;
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      int to = steps[static_cast<size_t>(at)][c];
      if (to == kUnknown) {
        std::vector<int> from;
        for (const int s : sets[static_cast<size_t>(at)]) {
          const State& state = states[static_cast<size_t>(s)];
          if (s != kMatch && Fits(*state.test, c)) from.push_back(state.next[0]);
        }
        std::vector<int> set = Closure(from);
        if (sets.size() >= kMaxKept) {
          // Too many kept: the kept steps are dropped, and this one is not kept.
          Reset();
          to = IdOf(std::move(set));
        } else {
          to = IdOf(std::move(set));
          steps[static_cast<size_t>(at)][c] = to;
        }
      }
      at = to;
      if (sets[static_cast<size_t>(at)].empty()) return false;  // nothing can follow
    }
    return accepting[static_cast<size_t>(at)] != 0;
  }

  int first_state = 0;
  std::vector<char> marks;  // Closure's, kept between values
};

namespace {

// The texts a picture of literals alone stands for ("C{ash,heck},Visa" gives Cash, Check and
// Visa), appended to `out`; false when it holds anything else or more than kMaxTexts texts.
constexpr size_t kMaxTexts = 256;
bool LiteralTexts(const Node& node, std::vector<std::string>* out) {
  switch (node.kind) {
    case Node::kLiteral:
      for (std::string& text : *out) text += node.symbol;
      return true;
    case Node::kSequence:
      for (const Node& item : node.children) {
        if (!LiteralTexts(item, out)) return false;
      }
      return true;
    case Node::kChoice: {
      std::vector<std::string> all;
      if (node.optional) all = *out;
      for (const Node& alternative : node.children) {
        std::vector<std::string> texts = *out;
        if (!LiteralTexts(alternative, &texts)) return false;
        all.insert(all.end(), texts.begin(), texts.end());
        if (all.size() > kMaxTexts) return false;
      }
      *out = std::move(all);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Picture::Picture() : root_(std::make_unique<Node>()), automaton_(std::make_unique<Automaton>()) {}
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
Picture::~Picture() = default;

std::optional<Picture> Picture::Parse(std::string_view text) {
  Picture picture;
  PictureParser parser(text);
  if (!parser.ParseAll(picture.root_.get())) return std::nullopt;
  Automaton& automaton = *picture.automaton_;
  automaton.states.push_back({});  // Automaton::kMatch
  automaton.first_state = automaton.Build(*picture.root_, Automaton::kMatch);
  if (automaton.first_state < 0) return std::nullopt;
  return picture;
}

bool Picture::Matches(std::string_view value) const { return automaton_->Matches(value); }

// Letters of literals match without regard to case, as Paradox compares them: an IN list is
// compared with COLLATE NOCASE, a GLOB takes both cases of each letter. (SQLite folds the case
// of ASCII letters only, as Matches does.)
std::string Picture::SqlExpression(const std::string& column) const {
  if (root_->children.empty()) return "";
  std::vector<std::string> texts = {""};
  if (LiteralTexts(*root_, &texts)) {
    std::string list;
    bool letters = false;
    std::set<std::string> listed;
    for (const std::string& text : texts) {
      // An empty value is blank (NULL), which a CHECK lets pass anyway.
      if (text.empty() || !listed.insert(text).second) continue;
      for (const char c : text) letters |= Upper(static_cast<unsigned char>(c)) != c ||
                                           (c >= 'A' && c <= 'Z');
      if (!list.empty()) list += ", ";
      list += SqlString(text);
    }
    if (list.empty()) return "";
    return column + (letters ? " COLLATE NOCASE" : "") + " IN (" + list + ")";
  }
  std::string glob;
  for (const Node& item : root_->children) {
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
      if (c >= 0x80) return "";  // one byte here, several in UTF-8
      if (Upper(c) != c || (c >= 'A' && c <= 'Z')) {
        const char upper = static_cast<char>(Upper(c));
        glob += std::string("[") + upper + static_cast<char>(upper - 'A' + 'a') + "]";
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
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
