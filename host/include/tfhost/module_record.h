// A module's record as the host reads it from the library file (modframe/module_record_format.h): what each
// pin means, which inputs carry a signal, and the module-level facts a bridge and the validator need.
//
// The record is untrusted input: a block that is cut off, of another version, with a wrong checksum, or with
// a text or a part outside its bounds is refused with the reason, and the module is then one without a
// record (its pins read in volts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "modframe/pin_meaning.h"

namespace tfhost {

struct UnwrittenOutput {
  std::string output;     // label of the output, or "*" for every output
  std::string when_list;  // label of a list pin whose value decides; empty: the output may always stay
  int written_from = 0;   // the output is written only while that pin's value lies in [from, to]
  int written_to = 0;
  std::string why;
};

class ModuleRecord {
 public:
  const std::string& ModuleId() const { return m_module_id; }
  // One row per pin description, in description order; the texts live as long as the record (or a copy).
  std::span<const modframe::PinMeaning> Pins() const { return m_pins; }
  // The row of one description; null outside the table.
  const modframe::PinMeaning* Pin(int description) const;
  bool IsSignalInput(int description) const { return HasFlag(description, kSignal); }
  bool ReadsBack(int description) const { return HasFlag(description, kReadBack); }
  // The labels of the signal inputs and read-back outputs, in description order.
  std::vector<std::string> SignalInputs() const;
  std::vector<std::string> ReadBackOutputs() const;

  const std::vector<UnwrittenOutput>& Unwritten() const { return m_unwritten; }
  bool Nondeterministic() const { return m_nondeterministic; }
  const std::string& NondeterministicWhy() const { return m_nondeterministic_why; }
  double MemorySeconds() const { return m_memory_seconds; }  // 0: nothing stated
  double DeadlineUpToRate() const { return m_deadline_up_to_rate; }
  double DeadlineShortestBlock() const { return m_deadline_shortest_block; }
  const std::string& DeadlineWhy() const { return m_deadline_why; }
  // What a musician should know about the module that no pin's meaning says, one fact each.
  const std::vector<std::string>& Notes() const { return m_notes; }

  // Reads a record block; false, with the reason in *error, for anything but a whole, sound record.
  static bool Decode(const uint8_t* data, size_t size, ModuleRecord* record, std::string* error);

 private:
  enum : uint8_t { kSignal = 1, kReadBack = 2 };
  bool HasFlag(int description, uint8_t flag) const
  {
    return description >= 0 && static_cast<size_t>(description) < m_row_facts.size() &&
           (m_row_facts[static_cast<size_t>(description)] & flag) != 0;
  }

  std::shared_ptr<const std::vector<char>> m_texts;  // the rows' texts point into this copy of the text area
  std::string m_module_id;
  std::vector<modframe::PinMeaning> m_pins;
  std::vector<uint8_t> m_row_facts;
  std::vector<UnwrittenOutput> m_unwritten;
  bool m_nondeterministic = false;
  std::string m_nondeterministic_why;
  double m_memory_seconds = 0.0;
  double m_deadline_up_to_rate = 0.0;
  double m_deadline_shortest_block = 0.0;
  std::string m_deadline_why;
  std::vector<std::string> m_notes;
};

}  // namespace tfhost
