// A module's record inside its own library: what its pins mean and the facts of modframe/module_facts.h,
// built at compile time into one flat block (modframe/module_record_format.h) in the library's section
// ".tfmeta". A host reads it from the file, without running the module's code; the exports stay exactly the
// interface's.
//
// A module's source uses it once, after its definition line (TF_DEFINE_MODULE, TF_DEFINE_PANEL_MODULE or
// TF_DEFINE_LEGACY_MODULE):
//
//   TF_MODULE_RECORD(kPins, kOnepoleMeaning, kOnepoleFacts)
//
// The compiler checks that the meaning table has one row per pin with the pin's label and list text, and that
// every label the facts name is a pin of the right kind; the block is a constant, so no code runs to make it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "modframe/abi.h"
#include "modframe/module_facts.h"
#include "modframe/module_record_format.h"
#include "modframe/pin_meaning.h"

namespace modframe {

namespace record_detail {

constexpr uint32_t TextLength(const char* text)
{
  if (text == nullptr) return 0;
  uint32_t n = 0;
  while (text[n] != '\0') ++n;
  return n + 1;
}

template <class PinRowType, std::size_t kPins>
constexpr int FindPin(const PinRowType (&pins)[kPins], const char* label)
{
  for (std::size_t i = 0; i < kPins; ++i)
    if (SameText(pins[i].label, label)) return static_cast<int>(i);
  return -1;
}

template <std::size_t kLabels>
constexpr bool Lists(const char* const (&labels)[kLabels], const char* label)
{
  for (const char* listed : labels)
    if (listed != nullptr && SameText(listed, label)) return true;
  return false;
}

constexpr std::size_t UnwrittenCount(const ModuleFacts& facts)
{
  std::size_t n = 0;
  for (const UnwrittenOutput& entry : facts.unwritten)
    if (entry.output != nullptr) ++n;
  return n;
}

template <std::size_t kSize>
class Writer {
 public:
  constexpr Writer(uint32_t text_offset) : m_text_at(text_offset), m_text_offset(text_offset) {}

  constexpr void U8(uint32_t at, uint8_t value) { m_bytes[at] = value; }
  constexpr void U32(uint32_t at, uint32_t value)
  {
    for (uint32_t i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  constexpr void I32(uint32_t at, int32_t value) { U32(at, static_cast<uint32_t>(value)); }
  constexpr void F64(uint32_t at, double value)
  {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    for (uint32_t i = 0; i < 8; ++i) m_bytes[at + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  // Appends a text to the text area and writes its offset at `at`.
  constexpr void Text(uint32_t at, const char* text)
  {
    if (text == nullptr) {
      U32(at, record::kNoText);
      return;
    }
    U32(at, m_text_at - m_text_offset);
    for (uint32_t i = 0; text[i] != '\0'; ++i) m_bytes[m_text_at++] = static_cast<uint8_t>(text[i]);
    m_bytes[m_text_at++] = 0;
  }
  constexpr std::array<uint8_t, kSize>& Bytes() { return m_bytes; }

 private:
  std::array<uint8_t, kSize> m_bytes{};
  uint32_t m_text_at;
  uint32_t m_text_offset;
};

}  // namespace record_detail

// True when every label the facts name is a pin of the right kind: signal inputs are audio inputs, read-back
// and unwritten outputs are outputs ("*": every output), and the pin that decides an unwritten output is a list.
template <class PinRowType, std::size_t kPins>
constexpr bool FactsMatchPins(const PinRowType (&pins)[kPins], const ModuleFacts& facts)
{
  using record_detail::FindPin;
  for (const char* label : facts.signal_inputs) {
    if (label == nullptr) continue;
    const int pin = FindPin(pins, label);
    if (pin < 0 || pins[pin].direction != DR_IN || pins[pin].data_type != DT_FSAMPLE) return false;
  }
  for (const char* label : facts.read_back) {
    if (label == nullptr) continue;
    const int pin = FindPin(pins, label);
    if (pin < 0 || pins[pin].direction != DR_OUT) return false;
  }
  for (const UnwrittenOutput& entry : facts.unwritten) {
    if (entry.output == nullptr) continue;
    if (!SameText(entry.output, "*")) {
      const int pin = FindPin(pins, entry.output);
      if (pin < 0 || pins[pin].direction != DR_OUT) return false;
    }
    if (entry.when_list != nullptr && entry.when_list[0] != '\0') {
      const int pin = FindPin(pins, entry.when_list);
      if (pin < 0 || pins[pin].data_type != DT_ENUM) return false;
    }
  }
  return true;
}

template <std::size_t kRows>
constexpr std::size_t ModuleRecordSize(const PinMeaning (&meaning)[kRows], const ModuleFacts& facts,
                                       const char* module_id)
{
  using record_detail::TextLength;
  std::size_t size =
      record::kHeaderSize + kRows * record::kRowSize + record_detail::UnwrittenCount(facts) * record::kUnwrittenSize;
  size += TextLength(module_id) + TextLength(facts.nondeterministic) + TextLength(facts.deadline_why) +
          TextLength(facts.notes);
  for (const PinMeaning& row : meaning)
    size += TextLength(row.label) + TextLength(row.unit) + TextLength(row.entries) + TextLength(row.toggles) +
            TextLength(row.note);
  for (const UnwrittenOutput& entry : facts.unwritten)
    if (entry.output != nullptr) size += TextLength(entry.output) + TextLength(entry.when_list) + TextLength(entry.why);
  return size;
}

template <std::size_t kSize, std::size_t kRows>
constexpr std::array<uint8_t, kSize> BuildModuleRecord(const PinMeaning (&meaning)[kRows], const ModuleFacts& facts,
                                                       const char* module_id)
{
  namespace r = record;
  const uint32_t rows_at = r::kHeaderSize;
  const uint32_t unwritten_at = rows_at + static_cast<uint32_t>(kRows) * r::kRowSize;
  const uint32_t unwritten_count = static_cast<uint32_t>(record_detail::UnwrittenCount(facts));
  const uint32_t texts_at = unwritten_at + unwritten_count * r::kUnwrittenSize;
  record_detail::Writer<kSize> w(texts_at);
  for (uint32_t i = 0; i < 4; ++i) w.U8(r::kAtMagic + i, r::kMagic[i]);
  w.U32(r::kAtVersion, r::kVersion);
  w.U32(r::kAtTotalSize, static_cast<uint32_t>(kSize));
  w.Text(r::kAtModuleId, module_id);
  w.U32(r::kAtRowCount, static_cast<uint32_t>(kRows));
  w.U32(r::kAtRowOffset, rows_at);
  w.U32(r::kAtRowSize, r::kRowSize);
  w.U32(r::kAtUnwrittenCount, unwritten_count);
  w.U32(r::kAtUnwrittenOffset, unwritten_at);
  w.U32(r::kAtUnwrittenSize, r::kUnwrittenSize);
  w.U32(r::kAtTextOffset, texts_at);
  w.U32(r::kAtTextSize, static_cast<uint32_t>(kSize) - texts_at);
  w.U32(r::kAtFlags, facts.nondeterministic != nullptr ? r::kModuleNondeterministic : 0u);
  w.Text(r::kAtNondeterministic, facts.nondeterministic);
  w.Text(r::kAtDeadlineWhy, facts.deadline_why);
  w.Text(r::kAtNotes, facts.notes);
  w.F64(r::kAtMemorySeconds, facts.memory_seconds);
  w.F64(r::kAtDeadlineUpToRate, facts.deadline_up_to_rate);
  w.F64(r::kAtDeadlineShortestBlock, facts.deadline_shortest_block);
  for (uint32_t i = 0; i < kRows; ++i) {
    const PinMeaning& row = meaning[i];
    const uint32_t at = rows_at + i * r::kRowSize;
    uint8_t flags = 0;
    if (record_detail::Lists(facts.signal_inputs, row.label)) flags |= r::kRowSignal;
    if (record_detail::Lists(facts.read_back, row.label)) flags |= r::kRowReadBack;
    if (row.per_sample_rate) flags |= r::kRowPerSampleRate;
    if (row.low.present) flags |= r::kRowHasLow;
    if (row.low.per_sample_rate) flags |= r::kRowLowPerRate;
    if (row.high.present) flags |= r::kRowHasHigh;
    if (row.high.per_sample_rate) flags |= r::kRowHighPerRate;
    w.Text(at + r::kRowLabel, row.label);
    w.U8(at + r::kRowScale, static_cast<uint8_t>(row.scale));
    w.U8(at + r::kRowFlags, flags);
    w.Text(at + r::kRowUnit, row.unit);
    w.Text(at + r::kRowEntries, row.entries);
    w.Text(at + r::kRowToggles, row.toggles);
    w.Text(at + r::kRowNote, row.note);
    w.F64(at + r::kRowMultiplier, row.multiplier);
    w.F64(at + r::kRowBase, row.base);
    w.F64(at + r::kRowOffset, row.offset);
    w.F64(at + r::kRowLow, row.low.value);
    w.F64(at + r::kRowHigh, row.high.value);
    w.F64(at + r::kRowScaleMultiplier, row.scale_multiplier);
    w.I32(at + r::kRowScalePin, row.scale_pin);
    w.I32(at + r::kRowScaleValue, row.scale_value);
  }
  uint32_t entry_at = unwritten_at;
  for (const UnwrittenOutput& entry : facts.unwritten) {
    if (entry.output == nullptr) continue;
    w.Text(entry_at + r::kUnwrittenOutput, entry.output);
    w.Text(entry_at + r::kUnwrittenWhenList, entry.when_list);
    w.I32(entry_at + r::kUnwrittenFrom, entry.written_from);
    w.I32(entry_at + r::kUnwrittenTo, entry.written_to);
    w.Text(entry_at + r::kUnwrittenWhy, entry.why);
    entry_at += r::kUnwrittenSize;
  }
  std::array<uint8_t, kSize>& bytes = w.Bytes();
  w.U32(r::kAtChecksum, r::Checksum(bytes.data(), static_cast<uint32_t>(kSize)));
  return bytes;
}

}  // namespace modframe

// The record's place in the image: a section of its own that the linker keeps although no code refers to it.
#if defined(__ELF__)
#define TF_MODULE_RECORD_SECTION __attribute__((section(".tfmeta"), used, retain))
#else
#define TF_MODULE_RECORD_SECTION __attribute__((section(".tfmeta"), used))
#endif

#define TF_MODULE_RECORD(pins, meaning, facts)                                                                         \
  static_assert(::modframe::MeaningMatchesPins(pins, meaning),                                                         \
                "the meaning table has one row per pin, with the pin's label and list text");                          \
  static_assert(::modframe::FactsMatchPins(pins, facts), "the module's facts name pins of the right kind");            \
  TF_MODULE_RECORD_SECTION constexpr ::std::array<uint8_t,                                                             \
                                                  ::modframe::ModuleRecordSize(meaning, facts, tf_module_identity.id)> \
      tf_module_record =                                                                                               \
          ::modframe::BuildModuleRecord<::modframe::ModuleRecordSize(meaning, facts, tf_module_identity.id)>(          \
              meaning, facts, tf_module_identity.id);
