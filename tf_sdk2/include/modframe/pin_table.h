// A module's pin table as rows, and the description the host asks for filled from one of them.
//
// Stored patches address pins by index, so a table is append only.
#pragma once

#include <cstdint>

#include "modframe/abi.h"

namespace modframe {

struct PinRow {
  const char* label;
  int32_t direction;
  int32_t data_type;
  const char* default_text;  // null: none
  const char* range_text;    // null: none
  int32_t flags = 0;
};

// Fills *d from row `index` of `table` (`count` rows), with the member the pin is bound to; false for an
// index outside the table. Writes value_ptr, direction, data_type, label, default_text, range_text and
// flags, nothing else: the record's reserved word is the host's, and a whole-record write would clear it.
inline bool DescribePin(const PinRow* table, int count, int index, void* value_ptr, PlugDescription* d)
{
  if (index < 0 || index >= count) return false;
  const PinRow& row = table[index];
  d->value_ptr = value_ptr;
  d->direction = row.direction;
  d->data_type = row.data_type;
  d->label = row.label;
  d->default_text = row.default_text;
  d->range_text = row.range_text;
  d->flags = row.flags;
  return true;
}

}  // namespace modframe
