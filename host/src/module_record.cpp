/*
 * Turns the bytes of a module's record into a ModuleRecord, or refuses them with a message saying
 * what is wrong. Decode first settles the header, total size and checksum, then checks that each
 * table lies inside the record, and only then reads rows and unwritten outputs through
 * BlockReader, which does no checking of its own. Texts resolves offsets into a copy of the text
 * area that the finished record keeps, since its pins point into that copy. The lookups above
 * Decode work on the decoded pins alone.
 */
#include "tfhost/module_record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "modframe/module_record_format.h"

namespace tfhost {

namespace {

namespace r = modframe::record;

// A module may describe at most this many pins (the host's probe asks no further).
constexpr uint32_t kMaxRows = 4096;
// Bounds the count before the entries are read, so a damaged record cannot make Decode build a
// huge list.
constexpr uint32_t kMaxUnwritten = 256;

// Reads little-endian numbers byte by byte, so neither the machine's byte order nor the alignment
// of the data matters. The reads check no bounds: a caller has to establish the range first, with
// Has or a size check.
class BlockReader {
 public:
  BlockReader(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
  // Subtracts instead of adding, so a large offset or length cannot wrap around. With a size of
  // 100, offset 90 and length 20 fail because 20 > 10; an empty range at offset 100 passes.
  bool Has(uint64_t at, uint64_t length) const { return at <= m_size && length <= m_size - at; }
  uint8_t U8(uint64_t at) const { return m_data[at]; }
  uint32_t U32(uint64_t at) const
  {
    uint32_t value = 0;
    // From the highest byte down: 01 02 00 00 gives 0x0201, which is 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | m_data[at + static_cast<uint64_t>(i)];
    return value;
  }
  int32_t I32(uint64_t at) const { return static_cast<int32_t>(U32(at)); }
  double F64(uint64_t at) const
  {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | m_data[at + static_cast<uint64_t>(i)];
    // Keeps the bit pattern as it is, so NaN and infinity can come out; Decode tests for them.
    return std::bit_cast<double>(bits);
  }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
};

// Returns false so that a failed check can set the message and leave in one statement. The error
// pointer must not be null, which Decode ensures.
bool Refuse(std::string* error, const std::string& why)
{
  *error = why;
  return false;
}

// A text field: kNoText, or an offset into the text area at which a NUL-terminated text ends inside it.
class Texts {
 public:
  Texts(const std::vector<char>& area) : m_area(area) {}
  bool Read(uint32_t ref, const char** text, std::string* error, const char* what) const
  {
    // No text gives null, which stays distinct from an offset to an empty text. ReadString drops
    // that difference and gives an empty string for both.
    if (ref == r::kNoText) {
      *text = nullptr;
      return true;
    }
    if (ref >= m_area.size())
      return Refuse(error, std::string(what) + ": text offset " + std::to_string(ref) + " outside the text area of " +
                               std::to_string(m_area.size()) + " bytes");
    // Readers of the pointer stop only at a NUL, so one has to exist between the offset and the
    // end of the area.
    if (std::memchr(m_area.data() + ref, '\0', m_area.size() - ref) == nullptr)
      return Refuse(error, std::string(what) + ": a text that does not end inside the text area");
    *text = m_area.data() + ref;
    return true;
  }
  bool ReadString(uint32_t ref, std::string* out, std::string* error, const char* what) const
  {
    const char* text = nullptr;
    if (!Read(ref, &text, error, what)) return false;
    *out = text != nullptr ? text : "";
    return true;
  }

 private:
  // A reference, not a copy: the pointers Read gives out are into this vector, which must outlive
  // them and not be resized.
  const std::vector<char>& m_area;
};

bool FiniteOrRefuse(double value, std::string* error, const std::string& what)
{
  return std::isfinite(value) || Refuse(error, what + " is not a finite number");
}

}  // namespace

// Null for an index outside the rows, negative ones included. The pointer is into the record's own
// list and lasts no longer than that.
const modframe::PinMeaning* ModuleRecord::Pin(int description) const
{
  if (description < 0 || static_cast<size_t>(description) >= m_pins.size()) return nullptr;
  return &m_pins[static_cast<size_t>(description)];
}

std::vector<std::string> ModuleRecord::SignalInputs() const
{
  std::vector<std::string> labels;
  for (size_t i = 0; i < m_pins.size(); ++i)
    if (IsSignalInput(static_cast<int>(i))) labels.emplace_back(m_pins[i].label);
  return labels;
}

std::vector<std::string> ModuleRecord::ReadBackOutputs() const
{
  std::vector<std::string> labels;
  for (size_t i = 0; i < m_pins.size(); ++i)
    if (ReadsBack(static_cast<int>(i))) labels.emplace_back(m_pins[i].label);
  return labels;
}

// Fills a local record and moves it into the caller's at the very end, so a refusal leaves *record
// as it was. The error pointer may be null.
bool ModuleRecord::Decode(const uint8_t* data, size_t size, ModuleRecord* record, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (data == nullptr || size < r::kHeaderSize)
    return Refuse(error, "the record is cut off (" + std::to_string(size) + " bytes, its header alone takes " +
                             std::to_string(r::kHeaderSize) + ")");
  if (std::memcmp(data, r::kMagic, sizeof r::kMagic) != 0) return Refuse(error, "the record does not start with TFMR");
  const BlockReader head(data, r::kHeaderSize);
  const uint32_t version = head.U32(r::kAtVersion);
  if (version != r::kVersion)
    return Refuse(error, "a record of version " + std::to_string(version) + " (this host reads version " +
                             std::to_string(r::kVersion) + ")");
  const uint32_t total = head.U32(r::kAtTotalSize);
  // The data may be longer than the record; bytes after the total are ignored. This has to precede
  // the checksum, which runs over that many bytes.
  if (total < r::kHeaderSize || total > size)
    return Refuse(
        error, "the record says it has " + std::to_string(total) + " bytes, the section holds " + std::to_string(size));
  if (r::Checksum(data, total) != head.U32(r::kAtChecksum))
    return Refuse(error, "the record's checksum does not match");
  const BlockReader in(data, total);

  const uint32_t row_count = in.U32(r::kAtRowCount), row_at = in.U32(r::kAtRowOffset), row_size = in.U32(r::kAtRowSize);
  const uint32_t unwritten_count = in.U32(r::kAtUnwrittenCount), unwritten_at = in.U32(r::kAtUnwrittenOffset),
                 unwritten_size = in.U32(r::kAtUnwrittenSize);
  const uint32_t text_at = in.U32(r::kAtTextOffset), text_size = in.U32(r::kAtTextSize);
  if (row_count > kMaxRows) return Refuse(error, "a record of " + std::to_string(row_count) + " rows");
  if (unwritten_count > kMaxUnwritten)
    return Refuse(error, "a record of " + std::to_string(unwritten_count) + " unwritten outputs");
  // Rows may be larger than the known size: the extra bytes are stepped over, as the stride is the
  // record's own row size. The product is taken in 64 bits, because 2 rows of 0x80000000 bytes
  // would come to 0 in 32 and pass.
  if (row_size < r::kRowSize || !in.Has(row_at, uint64_t{row_count} * row_size))
    return Refuse(error, "the record's rows (" + std::to_string(row_count) + " of " + std::to_string(row_size) +
                             " bytes at " + std::to_string(row_at) + ") do not fit in it");
  if (unwritten_size < r::kUnwrittenSize || !in.Has(unwritten_at, uint64_t{unwritten_count} * unwritten_size))
    return Refuse(error, "the record's unwritten outputs do not fit in it");
  if (!in.Has(text_at, text_size)) return Refuse(error, "the record's text area does not fit in it");

  ModuleRecord out;
  auto area = std::make_shared<std::vector<char>>(text_size);
  if (text_size > 0) std::memcpy(area->data(), data + text_at, text_size);
  const Texts texts(*area);

  if (!texts.ReadString(in.U32(r::kAtModuleId), &out.m_module_id, error, "the module id")) return false;
  out.m_nondeterministic = (in.U32(r::kAtFlags) & r::kModuleNondeterministic) != 0;
  if (!texts.ReadString(in.U32(r::kAtNondeterministic), &out.m_nondeterministic_why, error, "the nondeterminism"))
    return false;
  if (!texts.ReadString(in.U32(r::kAtDeadlineWhy), &out.m_deadline_why, error, "the deadline note")) return false;
  std::string notes;
  if (!texts.ReadString(in.U32(r::kAtNotes), &notes, error, "the notes")) return false;
  // Splits at newlines and drops empty lines: "a\n\nb" gives "a" and "b". Without a last newline,
  // the end is clamped to the length and the next start passes it, ending the loop.
  for (size_t start = 0; start < notes.size();) {
    const size_t end = std::min(notes.find('\n', start), notes.size());
    if (end > start) out.m_notes.push_back(notes.substr(start, end - start));
    start = end + 1;
  }
  out.m_memory_seconds = in.F64(r::kAtMemorySeconds);
  out.m_deadline_up_to_rate = in.F64(r::kAtDeadlineUpToRate);
  out.m_deadline_shortest_block = in.F64(r::kAtDeadlineShortestBlock);
  for (double value : {out.m_memory_seconds, out.m_deadline_up_to_rate, out.m_deadline_shortest_block})
    if (!std::isfinite(value) || value < 0.0)
      return Refuse(error, "a module time or rate that is not a number of 0 or more");

  out.m_pins.reserve(row_count);
  out.m_row_facts.reserve(row_count);
  for (uint32_t i = 0; i < row_count; ++i) {
    const uint64_t at = row_at + uint64_t{i} * row_size;
    const std::string what = "row " + std::to_string(i);
    modframe::PinMeaning row;
    const uint8_t scale = in.U8(at + r::kRowScale);
    // Checked before the cast, with kText as the highest value accepted; a scale numbered after it
    // is refused until this bound changes.
    if (scale > static_cast<uint8_t>(modframe::PinScale::kText))
      return Refuse(error, what + ": scale " + std::to_string(scale) + " is none this host knows");
    row.scale = static_cast<modframe::PinScale>(scale);
    const uint8_t flags = in.U8(at + r::kRowFlags);
    const char* label = nullptr;
    if (!texts.Read(in.U32(at + r::kRowLabel), &label, error, what.c_str()) ||
        !texts.Read(in.U32(at + r::kRowUnit), &row.unit, error, what.c_str()) ||
        !texts.Read(in.U32(at + r::kRowEntries), &row.entries, error, what.c_str()) ||
        !texts.Read(in.U32(at + r::kRowToggles), &row.toggles, error, what.c_str()) ||
        !texts.Read(in.U32(at + r::kRowNote), &row.note, error, what.c_str()))
      return false;
    // A missing label becomes an empty text, while unit, entries, toggles and note stay null when
    // absent.
    row.label = label != nullptr ? label : "";
    row.multiplier = in.F64(at + r::kRowMultiplier);
    row.base = in.F64(at + r::kRowBase);
    row.offset = in.F64(at + r::kRowOffset);
    row.low.value = in.F64(at + r::kRowLow);
    row.high.value = in.F64(at + r::kRowHigh);
    row.scale_multiplier = in.F64(at + r::kRowScaleMultiplier);
    // Applies to low and high even when their flags say they are absent.
    for (double value : {row.multiplier, row.base, row.offset, row.low.value, row.high.value, row.scale_multiplier})
      if (!FiniteOrRefuse(value, error, what + ": a number")) return false;
    row.per_sample_rate = (flags & r::kRowPerSampleRate) != 0;
    row.low.present = (flags & r::kRowHasLow) != 0;
    row.low.per_sample_rate = (flags & r::kRowLowPerRate) != 0;
    row.high.present = (flags & r::kRowHasHigh) != 0;
    row.high.per_sample_rate = (flags & r::kRowHighPerRate) != 0;
    row.scale_pin = in.I32(at + r::kRowScalePin);
    row.scale_value = in.I32(at + r::kRowScaleValue);
    // -1 passes as no pin. The bound is the row count, not the current row, so a row may refer to
    // a later one.
    if (row.scale_pin < -1 || row.scale_pin >= static_cast<int32_t>(row_count))
      return Refuse(error, what + ": scale pin " + std::to_string(row.scale_pin) + " is no pin of the module");
    uint8_t facts = 0;
    if ((flags & r::kRowSignal) != 0) facts |= kSignal;
    if ((flags & r::kRowReadBack) != 0) facts |= kReadBack;
    out.m_pins.push_back(row);
    // Pushed together with the pin, so one index serves both lists.
    out.m_row_facts.push_back(facts);
  }

  for (uint32_t i = 0; i < unwritten_count; ++i) {
    const uint64_t at = unwritten_at + uint64_t{i} * unwritten_size;
    UnwrittenOutput entry;
    if (!texts.ReadString(in.U32(at + r::kUnwrittenOutput), &entry.output, error, "an unwritten output") ||
        !texts.ReadString(in.U32(at + r::kUnwrittenWhenList), &entry.when_list, error, "an unwritten output") ||
        !texts.ReadString(in.U32(at + r::kUnwrittenWhy), &entry.why, error, "an unwritten output"))
      return false;
    entry.written_from = in.I32(at + r::kUnwrittenFrom);
    entry.written_to = in.I32(at + r::kUnwrittenTo);
    out.m_unwritten.push_back(std::move(entry));
  }
  // Moving the shared pointer leaves the characters where they are, so the pins' text pointers
  // stay valid.
  out.m_texts = std::move(area);
  *record = std::move(out);
  return true;
}

}  // namespace tfhost
