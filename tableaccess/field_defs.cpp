#include <cstdlib>

#include "tableaccess/ansi_text.h"
#include "tableaccess/bcd_value.h"
#include "tableaccess/fields.h"

namespace corvell {
namespace {

using engine::LogicalType;

TFieldType BlobKind(uint16_t subtype) {
  switch (subtype) {
    case engine::kSubMemo:
      return TFieldType::ftMemo;
    case engine::kSubFmtMemo:
      return TFieldType::ftFmtMemo;
    case engine::kSubOle:
      return TFieldType::ftParadoxOle;
    case engine::kSubGraphic:
      return TFieldType::ftGraphic;
    case engine::kSubDBaseOle:
      return TFieldType::ftDBaseOle;
    case engine::kSubTypedBinary:
      return TFieldType::ftTypedBinary;
    default:
      return TFieldType::ftBlob;
  }
}

// The kind and size of an engine field; ftUnknown when the field is left out.
TFieldType KindOf(const engine::FieldDesc& field, int* size) {
  *size = 0;
  switch (field.logical_type) {
    case LogicalType::kString:
      *size = field.units1;
      return field.units1 > 0 ? TFieldType::ftString : TFieldType::ftUnknown;
    case LogicalType::kInt16:
      return field.stored_length == 2 ? TFieldType::ftSmallint : TFieldType::ftUnknown;
    case LogicalType::kInt32:
      return field.subtype == engine::kSubAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case LogicalType::kUInt16:
      return field.stored_length == 2 ? TFieldType::ftWord : TFieldType::ftUnknown;
    case LogicalType::kUInt32:
      return TFieldType::ftInteger;
    case LogicalType::kBool:
      return TFieldType::ftBoolean;
    case LogicalType::kFloat:
      return field.subtype == engine::kSubMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case LogicalType::kBcd:
      *size = std::abs(field.units2);
      return TFieldType::ftBCD;
    case LogicalType::kDate:
      return TFieldType::ftDate;
    case LogicalType::kTime:
      return TFieldType::ftTime;
    case LogicalType::kTimestamp:
      return TFieldType::ftDateTime;
    case LogicalType::kBytes:
      *size = field.units1;
      return TFieldType::ftBytes;
    case LogicalType::kVarBytes:
      *size = field.units1;
      return TFieldType::ftVarBytes;
    case LogicalType::kBlob:
      *size = field.units1;
      return BlobKind(field.subtype);
    default:
      return TFieldType::ftUnknown;
  }
}

bool NameTaken(const std::vector<TFieldDef>& defs, const std::string& name) {
  for (const TFieldDef& def : defs) {
    if (SameTextAnsi(def.name, name)) return true;
  }
  return false;
}

}  // namespace

std::vector<TFieldDef> FieldDefsFromEngine(const std::vector<engine::FieldDesc>& fields) {
  std::vector<TFieldDef> defs;
  defs.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const engine::FieldDesc& field = fields[i];
    TFieldDef def;
    def.data_type = KindOf(field, &def.size);
    if (def.data_type == TFieldType::ftUnknown) continue;
    def.field_no = static_cast<int>(i + 1);
    def.name = field.name;
    for (int n = 1; NameTaken(defs, def.name); ++n) {
      def.name = field.name + "_" + std::to_string(n);
    }
    def.required = field.required && !field.has_default;
    defs.push_back(std::move(def));
  }
  return defs;
}

int FieldDataSize(const TFieldDef& def) {
  switch (def.data_type) {
    case TFieldType::ftString:
      return def.size + 1;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
      return 4;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime:
      return 8;
    case TFieldType::ftBCD:
      return static_cast<int>(kBcdDataSize);
    case TFieldType::ftBytes:
      return def.size;
    case TFieldType::ftVarBytes:
      return def.size + 2;
    default:
      return 0;
  }
}

const char* FieldClassName(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
      return "TStringField";
    case TFieldType::ftSmallint:
      return "TSmallintField";
    case TFieldType::ftInteger:
      return "TIntegerField";
    case TFieldType::ftWord:
      return "TWordField";
    case TFieldType::ftAutoInc:
      return "TAutoIncField";
    case TFieldType::ftBoolean:
      return "TBooleanField";
    case TFieldType::ftFloat:
      return "TFloatField";
    case TFieldType::ftCurrency:
      return "TCurrencyField";
    case TFieldType::ftBCD:
      return "TBCDField";
    case TFieldType::ftDate:
      return "TDateField";
    case TFieldType::ftTime:
      return "TTimeField";
    case TFieldType::ftDateTime:
      return "TDateTimeField";
    case TFieldType::ftBytes:
      return "TBytesField";
    case TFieldType::ftVarBytes:
      return "TVarBytesField";
    case TFieldType::ftMemo:
      return "TMemoField";
    case TFieldType::ftGraphic:
      return "TGraphicField";
    case TFieldType::ftBlob:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
      return "TBlobField";
    default:
      return "TField";
  }
}

}  // namespace corvell
