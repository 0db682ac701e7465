// fuzz_val: a validity-check file (.VAL) decoded against a table's field list, both made from the
// fuzz input; every rule, link and dependent read is looked at.
//
// Input: a u8 field count N (at most 64 is used), N descriptors of two bytes (type, size), then
// the bytes of the .VAL file. A descriptor the engine does not know is an alpha field of its size
// (at least 1), so that the field list is always one a table could have.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/val_file.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvell::engine::StartEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvell::engine;
  if (size < 1) return 0;
  const size_t count = data[0] % 65;
  if (size < 1 + 2 * count) return 0;
  std::vector<ValTableField> fields(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t type = data[1 + 2 * i];
    const uint8_t field_size = data[2 + 2 * i];
    if (!DecodeFieldDescriptor(type, field_size, &fields[i].descriptor)) {
      DecodeFieldDescriptor(0x01, field_size == 0 ? 1 : field_size, &fields[i].descriptor);
    }
  }
  const std::span<const uint8_t> file(data + 1 + 2 * count, size - 1 - 2 * count);
  try {
    const ValidityChecks checks = DecodeValidityChecks(file, "FUZZ.VAL", fields);
    for (const FieldRules& rules : checks.fields) {
      if (rules.field_number == 0 || rules.field_number > count) std::abort();
      const size_t width = fields[rules.field_number - 1].descriptor.width;
      for (const RuleValue* value : {&rules.minimum, &rules.maximum, &rules.default_value}) {
        if (value->present && value->bytes.size() != width) std::abort();
      }
    }
    for (const IntegrityLink& link : checks.links) {
      if (link.fields.size() != link.parent_fields.size()) std::abort();
      for (const uint16_t n : link.fields) {
        if (n == 0 || n > count) std::abort();
      }
    }
  } catch (const corvell::Error& e) {
    corvell::fuzz::Report(e);
  }
  return 0;
}
