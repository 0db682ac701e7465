#include "tableaccess/index_choice.h"

#include "base/errors.h"
#include "base/paths.h"
#include "tableaccess/ansi_text.h"

namespace corvell {
namespace {

std::string_view Extension(std::string_view table_name) {
  const std::string_view file = FileNamePart(table_name);
  const size_t dot = file.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : file.substr(dot);
}

bool IsExtension(std::string_view table_name, std::string_view extension) {
  const std::string_view ext = Extension(table_name);
  return ext.size() == extension.size() && EndsWithAsciiNoCase(ext, extension);
}

bool Selectable(const TIndexDef& def) {
  return !def.Has(TIndexOption::ixDescending) && !def.Has(TIndexOption::ixExpression);
}

}  // namespace

bool TIndexDef::Has(TIndexOption option) const {
  for (const TIndexOption o : options) {
    if (o == option) return true;
  }
  return false;
}

std::string DriverForTable(TTableType type, std::string_view table_name) {
  switch (type) {
    case TTableType::ttParadox:
      return "PARADOX";
    case TTableType::ttDBase:
      return "DBASE";
    case TTableType::ttASCII:
      return "ASCIIDRV";
    case TTableType::ttDefault:
      break;
  }
  if (IsExtension(table_name, ".DBF")) return "DBASE";
  if (IsExtension(table_name, ".TXT")) return "ASCIIDRV";
  return "PARADOX";
}

bool IsDBaseTable(TTableType type, std::string_view table_name) {
  return type == TTableType::ttDBase ||
         (type == TTableType::ttDefault && IsExtension(table_name, ".DBF"));
}

std::vector<TIndexDef> IndexDefsFromEngine(const std::vector<engine::IndexDesc>& indexes) {
  std::vector<TIndexDef> defs;
  defs.reserve(indexes.size());
  for (const engine::IndexDesc& index : indexes) {
    TIndexDef def;
    if (!index.tag.empty()) {
      def.name = std::string(FileNamePart(index.tag));
      def.source = std::string(FileNamePart(index.file_name));
    } else {
      def.name = std::string(FileNamePart(index.name));
      if (!index.primary) def.file = std::string(FileNamePart(index.file_name));
    }
    def.fields = index.fields;
    if (index.primary) def.options.push_back(TIndexOption::ixPrimary);
    if (index.unique) def.options.push_back(TIndexOption::ixUnique);
    if (index.descending) def.options.push_back(TIndexOption::ixDescending);
    if (index.case_insensitive) def.options.push_back(TIndexOption::ixCaseInsensitive);
    if (index.expression) def.options.push_back(TIndexOption::ixExpression);
    def.damaged = !index.damage.empty();
    defs.push_back(std::move(def));
  }
  return defs;
}

namespace {

// The first index that `fits` among the sound ones, else among the damaged ones.
template <typename Fits>
std::optional<size_t> FirstFitting(const std::vector<TIndexDef>& defs, Fits&& fits) {
  for (const bool damaged : {false, true}) {
    for (size_t i = 0; i < defs.size(); ++i) {
      if (Selectable(defs[i]) && defs[i].damaged == damaged && fits(defs[i].fields)) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> FindIndexForFields(const std::vector<TIndexDef>& defs,
                                         std::string_view fields) {
  // A damaged index on exactly these fields still wins over a sound one on more fields: it is
  // the order asked for (the engine builds it from the records), the other is another order.
  if (std::optional<size_t> exact = FirstFitting(
          defs, [fields](std::string_view candidate) { return SameTextAnsi(candidate, fields); })) {
    return exact;
  }
  return FirstFitting(defs, [fields](std::string_view candidate) {
    return candidate.size() > fields.size() && candidate[fields.size()] == ';' &&
           SameTextAnsi(candidate.substr(0, fields.size()), fields);
  });
}

IndexSelection ChooseIndex(std::string_view selector, bool selector_is_fields,
                           const std::vector<TIndexDef>& defs, bool dbase_table,
                           std::string_view component_name) {
  IndexSelection selection;
  if (selector.empty()) return selection;
  if (selector_is_fields) {
    const std::optional<size_t> found = FindIndexForFields(defs, selector);
    if (!found) {
      throw EDatabaseError("'" + std::string(component_name) + "' has no index for fields '" +
                           std::string(selector) + "'");
    }
    const TIndexDef& chosen = defs[*found];
    selection.name = chosen.name;
    // An index stored without a name, or under a name another index has too, is opened by its
    // file (an empty name would open the table's own order).
    for (size_t i = 0; i < defs.size(); ++i) {
      if (!chosen.file.empty() &&
          (chosen.name.empty() || (i != *found && SameTextAnsi(defs[i].name, chosen.name)))) {
        selection.name = chosen.file;
      }
    }
  } else {
    selection.name = std::string(selector);
  }
  if (dbase_table && !EndsWithAsciiNoCase(selection.name, ".NDX")) {
    const TIndexDef* def = nullptr;
    for (const TIndexDef& candidate : defs) {
      if (SameTextAnsi(candidate.name, selection.name)) {
        def = &candidate;
        break;
      }
    }
    if (def == nullptr) {
      throw EDatabaseError("Index does not exist. Index: " + std::string(selector));
    }
    selection.tag = def->name;
    selection.name = def->source;
  }
  return selection;
}

}  // namespace corvell
