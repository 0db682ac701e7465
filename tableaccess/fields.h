// Field definitions from the engine's field list, and the field objects of an open table.
//
// Field kinds by engine type (subtype):
//   string          ftString      TStringField     size: characters (0: left out)  data: size + 1
//   int16           ftSmallint    TSmallintField   data 2 (left out unless stored in 2 bytes)
//   int32           ftInteger     TIntegerField    data 4  (auto-increment: ftAutoInc)
//   uint16          ftWord        TWordField       data 2 (left out unless stored in 2 bytes)
//   uint32          ftInteger     TIntegerField    data 4  (read as signed)
//   bool            ftBoolean     TBooleanField    data 2
//   float           ftFloat       TFloatField      data 8  (money: ftCurrency, TCurrencyField)
//   bcd             ftBCD         TBCDField        size: decimal places             data 34
//   date, time      ftDate/ftTime TDateField/...   data 4
//   timestamp       ftDateTime    TDateTimeField   data 8
//   bytes           ftBytes       TBytesField      size: bytes                      data: size
//   varbytes        ftVarBytes    TVarBytesField   size: bytes                      data: size + 2
//   blob            ftMemo (memo), ftFmtMemo, ftParadoxOle, ftGraphic, ftDBaseOle, ftTypedBinary,
//                   else ftBlob; TMemoField, TGraphicField or TBlobField; data 0
//   IEEE float, lock info, cursor, unknown and any other type: left out.
#pragma once

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "tableaccess/ttable.h"

namespace corvell {

// One definition per field that has a field kind, in the table's order; a name equal (as by
// SameTextAnsi) to an earlier one becomes "<name>_1", "<name>_2", ... until it is unique.
std::vector<TFieldDef> FieldDefsFromEngine(const std::vector<engine::FieldDesc>& fields);

// Bytes that a raw read of a field of this definition delivers (0 for blobs).
int FieldDataSize(const TFieldDef& def);

// "TStringField", "TIntegerField", ...
const char* FieldClassName(TFieldType type);

// The field object of a definition, reading the table's engine cursor.
std::unique_ptr<TField> CreateField(const TTable& table, const TFieldDef& def);

}  // namespace corvell
