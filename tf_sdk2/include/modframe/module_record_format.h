// The layout of a module's record: the bytes TF_MODULE_RECORD writes into the library's section ".tfmeta"
// and a host reads from the library file without running any of the module's code.
//
// One flat block, all numbers little-endian (the byte order of both targets):
//   header   kHeaderSize bytes, the fields below
//   rows     row_count rows of row_size bytes, one per pin description in description order
//   unwritten entries of unwritten_size bytes
//   texts    NUL-terminated texts; a text field is an offset into this area, kNoText for none
// A reader takes version kVersion only, checks that every part lies inside total_size and total_size inside
// the section, that the checksum matches, and that every text ends inside the text area. Rows and entries
// may grow in a later version of the same number by appending fields: a reader uses the sizes given.
#pragma once

#include <cstdint>

namespace modframe::record {

inline constexpr char kSectionName[] = ".tfmeta";  // at most 8 characters: a PE section name

inline constexpr uint8_t kMagic[4] = {'T', 'F', 'M', 'R'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kNoText = 0xffffffffu;

// Header fields, by byte offset.
enum HeaderField : uint32_t {
  kAtMagic = 0,
  kAtVersion = 4,
  kAtTotalSize = 8,
  kAtChecksum = 12,  // FNV-1a of the whole block, these four bytes counted as zeros
  kAtModuleId = 16,  // text: the id of the module's properties
  kAtRowCount = 20,
  kAtRowOffset = 24,
  kAtRowSize = 28,
  kAtUnwrittenCount = 32,
  kAtUnwrittenOffset = 36,
  kAtUnwrittenSize = 40,
  kAtTextOffset = 44,
  kAtTextSize = 48,
  kAtFlags = 52,                  // kModuleNondeterministic
  kAtNondeterministic = 56,       // text
  kAtDeadlineWhy = 60,            // text
  kAtMemorySeconds = 64,          // double
  kAtDeadlineUpToRate = 72,       // double
  kAtDeadlineShortestBlock = 80,  // double
  kAtNotes = 88,                  // text: what a musician should know, one fact a line
  kHeaderSize = 92,
};

inline constexpr uint32_t kModuleNondeterministic = 1u << 0;

// Row fields, by byte offset within a row.
enum RowField : uint32_t {
  kRowLabel = 0,        // text
  kRowScale = 4,        // one byte: PinScale
  kRowFlags = 5,        // one byte: kRow... bits
  kRowUnit = 8,         // text
  kRowEntries = 12,     // text
  kRowToggles = 16,     // text
  kRowNote = 20,        // text
  kRowMultiplier = 24,  // double
  kRowBase = 32,
  kRowOffset = 40,
  kRowLow = 48,
  kRowHigh = 56,
  kRowScaleMultiplier = 64,
  kRowScalePin = 72,    // int32
  kRowScaleValue = 76,  // int32
  kRowSize = 80,
};

enum RowFlag : uint8_t {
  kRowSignal = 1u << 0,    // an input that carries a signal
  kRowReadBack = 1u << 1,  // an output whose buffer the module reads back
  kRowPerSampleRate = 1u << 2,
  kRowHasLow = 1u << 3,
  kRowLowPerRate = 1u << 4,
  kRowHasHigh = 1u << 5,
  kRowHighPerRate = 1u << 6,
};

// Unwritten-output entries, by byte offset within an entry.
enum UnwrittenField : uint32_t {
  kUnwrittenOutput = 0,    // text
  kUnwrittenWhenList = 4,  // text
  kUnwrittenFrom = 8,      // int32
  kUnwrittenTo = 12,       // int32
  kUnwrittenWhy = 16,      // text
  kUnwrittenSize = 20,
};

// FNV-1a, 32 bits, the checksum field counted as zeros.
constexpr uint32_t Checksum(const uint8_t* data, uint32_t size)
{
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) {
    const bool checksum_field = i >= kAtChecksum && i < kAtChecksum + 4;
    hash = (hash ^ (checksum_field ? 0u : data[i])) * 16777619u;
  }
  return hash;
}

}  // namespace modframe::record
