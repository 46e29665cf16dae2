/*
 * Decodes a byte string into one rig's setup and then a run of steps against it, so equal bytes
 * give an equal run. Three bytes choose the sample rate, block size and flags; after that each
 * step takes an action byte, a pin byte if the module has inputs, and whatever operands the action
 * needs. The rig carries out the steps while the checker watches the calls. Each value sent is
 * also judged in or out of range here, since the checker excuses non-finite output only around bad
 * inputs.
 */
#include "tfvalidate/actions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tfhost/library.h"
#include "tfvalidate/harness.h"

namespace tfvalidate {

namespace {

constexpr float kRates[] = {8000.0f,   11025.0f,  22050.0f,   44100.0f,   48000.0f,   96000.0f,
                            192000.0f, 768000.0f, 1234.5678f, 12345.678f, 123456.78f, 1.0f};
constexpr int kBlockSizes[] = {1, 10, 17, 64, 256, 1024, 2027, 4096};
// Bounds the time one input can take, however long it is.
constexpr int kMaxActions = 400;

// Borrows the bytes, which must outlive it. Reading past the end yields zeros, so a step cut short
// by the end still completes; a value cut off before its kind byte becomes NaN, for example.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  float RawFloat()
  {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::string Text()
  {
    // The length byte first: what is left is counted after it.
    const size_t wanted = Byte();
    // A length byte of 200 with 5 bytes left gives a text of 5 characters, so m_pos never passes
    // m_size.
    const size_t length = std::min<size_t>(wanted, m_size - std::min(m_pos, m_size));
    std::string text(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += length;
    return text;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

bool InRange(const InputModel& in, double v)
{
  // Zero passes if the range holds it, but a nonzero magnitude below the smallest normal float
  // does not: 1.0e-40 is refused even between -1 and 1.
  return std::isfinite(v) && v >= in.lo && v <= in.hi && (v == 0.0 || std::fabs(v) >= 1.17549435e-38);
}

// A value chosen by one byte: special values, the range's ends, or raw bits.
double PickValue(Reader& r, const InputModel& in)
{
  const uint8_t kind = r.Byte();
  switch (kind % 12) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return 1.0e-40;
    case 4:
      return in.lo;
    case 5:
      return in.hi;
    case 6:
      return in.normal;
    case 7:
      // The top bit picks the sign: byte 7 gives -1e30, byte 139 gives 1e30.
      return (kind & 0x80) ? 1e30 : -1e30;
    case 8:
      return in.lo + (in.hi - in.lo) * (r.Byte() / 255.0);
    default:
      return r.RawFloat();
  }
}

}  // namespace

ActionsOutcome RunActions(const tfhost::Library& library, const uint8_t* data, size_t size, bool abort_on_fault)
{
  ActionsOutcome outcome;
  Reader r(data, size);
  // Declared before the rig, which keeps a reference to it, so that it is destroyed after the rig.
  // The constant seeds here and in the rig keep replays alike.
  Checker checker(RulesFor(library), 0x1234);
  checker.SetChecksumming(false);
  checker.SetAbortOnFault(abort_on_fault);

  RigConfig config;
  const uint8_t rate = r.Byte();
  config.sample_rate = kRates[rate % std::size(kRates)];
  config.block_size = kBlockSizes[r.Byte() % std::size(kBlockSizes)];
  // Example: 0x1D turns shared memory off, leaves the time record on, adds three pins beyond those
  // described and opens a second instance.
  const uint8_t flags = r.Byte();
  config.shared_memory = (flags & 1) == 0;
  config.time_info = (flags & 2) == 0;
  const int described = static_cast<int>(tfhost::PinsFromDescriptions(library.Info()).size());
  const int pin_count = described + ((flags >> 2) & 3);
  const bool two = (flags & 0x10) != 0;

  Rig rig(library, config, checker, 0x5678);
  if (rig.Add(pin_count) == nullptr) return outcome;
  if (two) rig.Add(pin_count);
  rig.Open();
  // A copy, so the pin pointers taken in the loop stay valid when instances are closed and
  // reopened.
  const ModuleModel model = rig.Model();
  tfhost::Host& host = rig.GetHost();
  const int block = config.block_size;

  for (int step = 0; step < kMaxActions && !r.Empty(); ++step) {
    const uint8_t action = r.Byte();
    const InputModel* in = model.inputs.empty() ? nullptr : &model.inputs[r.Byte() % model.inputs.size()];
    switch (action % 12) {
      case 0:
      case 1:
      case 2: {
        const int frames = r.U16() % (block + 1);
        // Keeps offset + frames within the block: 60 frames of 64 leave offsets 0 to 4. A full
        // block has only offset 0 and reads no bytes for it.
        const int offset = frames >= block ? 0 : r.U16() % (block - frames + 1);
        rig.Run(frames, offset);
        ++outcome.calls;
        break;
      }
      case 3:
        rig.RunEmpty(r.U16() % block);
        ++outcome.calls;
        break;
      case 4:
        if (in != nullptr && in->data_type == DT_FSAMPLE) {
          Program p;
          const uint8_t kind = r.Byte();
          p.kind = static_cast<Program::Kind>(kind % 5);
          // Narrowed to float first, so the range check below sees the rounded value.
          p.a = static_cast<float>(PickValue(r, *in));
          p.b = static_cast<float>(PickValue(r, *in));
          p.seed = r.U32();
          switch (p.kind) {
            case Program::kHold:
              p.in_range = InRange(*in, p.a);
              break;
            case Program::kUniform:
            case Program::kAlternate:
              p.in_range = InRange(*in, p.a) && InRange(*in, p.b);
              break;
            case Program::kSilence:
              // Silence is out of range on a pin whose range excludes zero.
              p.in_range = InRange(*in, 0.0);
              break;
            // Denormal programs land here, in line with InRange refusing subnormal values.
            default:
              p.in_range = false;
              break;
          }
          rig.SetProgram(in->pin, p);
        }
        break;
      case 5:
        if (in != nullptr && in->data_type != DT_FSAMPLE && in->data_type != DT_TEXT) {
          // Up to one sample short of two blocks ahead, so a change can fall inside a coming call
          // or after it.
          const uint64_t clock = host.Clock() + r.U16() % (2 * block);
          if (in->data_type == DT_ENUM) {
            const int16_t raw = static_cast<int16_t>(r.U16());
            const bool listed = !in->list.empty() && (raw & 1) == 0;
            // Even numbers pick from the list: 6 with two entries gives index 3 % 2 = 1. Odd ones
            // go through raw and may still hit a listed value, hence the search below. A negative
            // number wraps to a large size_t before the modulo, so the index stays valid.
            const int value = listed ? in->list[static_cast<size_t>(raw >> 1) % in->list.size()] : raw;
            rig.SetValue(in->pin, value, clock, std::find(in->list.begin(), in->list.end(), value) == in->list.end());
          } else {
            const double v = PickValue(r, *in);
            rig.SetValue(in->pin, v, clock, in->data_type != DT_BOOL && !InRange(*in, static_cast<float>(v)));
          }
        }
        break;
      case 6:
        if (in != nullptr && in->data_type == DT_TEXT) {
          const uint64_t clock = host.Clock() + r.U16() % (2 * block);
          // Any text at all: none counts as in range.
          rig.SetText(in->pin, r.Text(), clock, true);
        }
        break;
      case 7:
        if (in != nullptr) rig.SetStatus(in->pin, r.Byte() % 3, host.Clock() + r.U16() % (2 * block));
        break;
      case 8: {
        ModuleEvent event{};
        constexpr int32_t kTypes[] = {EV_PIN_WORD, 1, 3, 7, 99, -1};
        event.event_type = kTypes[r.Byte() % std::size(kTypes)];
        event.int_value = static_cast<int32_t>(r.U32());
        event.int_value2 = static_cast<int32_t>(r.U32());
        // The pointer field carries a pin index as a plain integer, not an address.
        event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(in != nullptr ? in->pin : 0));
        rig.PostEvent(event, host.Clock() + r.U16() % (4 * block));
        break;
      }
      case 9: {
        // The low two bits choose what changes and the top bit gives the on or off state: 0x82
        // starts the transport, 0x03 withdraws the time record.
        const uint8_t what = r.Byte();
        const double v = static_cast<double>(r.RawFloat());
        if (what % 4 == 0) {
          host.SetTempo(v);
          rig.SetHostBad(!(std::isfinite(v) && v >= 1.0 && v <= 999.0), host.Clock());
        } else if (what % 4 == 1) {
          host.SetPosition(v);
          rig.SetHostBad(!(std::isfinite(v) && std::fabs(v) < 1e9), host.Clock());
        } else if (what % 4 == 2) {
          host.SetTransportRunning((what & 0x80) != 0);
        } else {
          host.SetTimeInfoAvailable((what & 0x80) != 0);
        }
        break;
      }
      case 10: {
        // Close the last instance and open a new one in its place.
        if (!rig.Instances().empty()) rig.Close(rig.Instances().back());
        if (rig.Add(pin_count) == nullptr) return outcome;
        rig.Open();
        break;
      }
      default:
        // Several calls in a row, a fifth of them one sample long.
        for (int c = 0; c < 4; ++c) {
          // Lengths and windows come from the rig's own generator, so this action uses no further
          // input bytes.
          rig.RunRandomCall();
          ++outcome.calls;
        }
        break;
    }
  }
  outcome.faults = checker.FaultCount();
  outcome.fault_texts = checker.Faults();
  return outcome;
}

}  // namespace tfvalidate
