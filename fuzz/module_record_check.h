// What the fuzz target for module records checks, shared with the replay test: any bytes, read as a record
// or as a library image, are refused or read without a fault, and a record that is read holds only what a
// host can use (rows that describe and convert, scale pins inside the table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modframe/module_record_format.h"
#include "tfhost/library_image.h"
#include "tfhost/module_record.h"
#include "tfhost/units.h"

namespace tfrecordcheck {

using FailFunction = void (*)(const char* what);

inline void CheckDecoded(const uint8_t* data, size_t size, FailFunction fail)
{
  tfhost::ModuleRecord record;
  std::string error;
  if (tfhost::ModuleRecord::Decode(data, size, &record, &error)) {
    if (!error.empty()) fail("a record read with a reason to refuse it");
    const auto pins = record.Pins();
    for (size_t i = 0; i < pins.size(); ++i) {
      const modframe::PinMeaning& row = pins[i];
      if (row.label == nullptr) fail("a row without a label");
      if (row.scale_pin >= static_cast<int>(pins.size())) fail("a scale pin outside the table");
      (void)tfhost::DescribeMeaning(row, pins);
      (void)tfhost::ConvertQuantity(row, "1 V");
      (void)tfhost::UnitsThatFit(row);
      (void)tfhost::FromVolts(row, 1.0);
    }
    (void)record.SignalInputs();
    (void)record.ReadBackOutputs();
  } else if (error.empty()) {
    fail("a record refused without a reason");
  }
}

inline void CheckModuleRecord(const uint8_t* data, size_t size, FailFunction fail)
{
  CheckDecoded(data, size, fail);
  // Again with the checksum made right, so that the checks behind it see what a mutation did to the rest.
  namespace r = modframe::record;
  if (size >= r::kHeaderSize) {
    std::vector<uint8_t> sealed(data, data + size);
    uint32_t total = 0;
    for (int i = 3; i >= 0; --i) total = (total << 8) | sealed[r::kAtTotalSize + static_cast<size_t>(i)];
    if (total <= size) {
      const uint32_t checksum = r::Checksum(sealed.data(), total);
      for (int i = 0; i < 4; ++i)
        sealed[r::kAtChecksum + static_cast<size_t>(i)] = static_cast<uint8_t>(checksum >> (8 * i));
      CheckDecoded(sealed.data(), sealed.size(), fail);
    }
  }
  // The same bytes as a library image: a section found lies inside them.
  if (const auto section = tfhost::FindImageSection(data, size, modframe::record::kSectionName))
    if (section->offset > size || section->size > size - section->offset) fail("a section outside the image");
}

}  // namespace tfrecordcheck
