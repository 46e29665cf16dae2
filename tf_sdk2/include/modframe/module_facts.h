// What a host, a plug-in bridge and the validator need to know about a module beyond its pins and what they
// mean: which inputs carry a signal, which outputs it reads back, whether its output follows from its inputs.
// One record per module, beside its meaning table, written into the library by TF_MODULE_RECORD
// (modframe/module_record.h); every field names pins by their labels, checked against the pin table when the
// module compiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modframe {

// An output the module leaves unwritten on purpose (its buffer keeps what it held).
struct UnwrittenOutput {
  const char* output = nullptr;  // label of the output, or "*" for every output; null: no entry
  const char* when_list = "";    // label of a list pin whose value decides; empty: the output may always stay
  int32_t written_from = 0;      // the output is written only while that pin's value lies in [from, to]
  int32_t written_to = 0;
  const char* why = "";
};

inline constexpr std::size_t kMaxFactLabels = 8;

struct ModuleFacts {
  // The inputs that carry a signal (a bridge gives them audio ports); every other input is a setting a
  // musician turns, whatever its default. Null entries pad the list.
  const char* signal_inputs[kMaxFactLabels] = {};
  // Outputs whose buffers the module reads back: a host must not fill them between calls.
  const char* read_back[kMaxFactLabels] = {};
  UnwrittenOutput unwritten[4] = {};
  // Why the output does not follow from the inputs alone; null when it does.
  const char* nondeterministic = nullptr;
  // How long, in seconds, a value may stay inside the module before it shows at the output; 0: a tenth of
  // a second, the usual.
  double memory_seconds = 0.0;
  // Calls are not held to the block's deadline above this rate (0: at every rate) or in blocks shorter than
  // this many seconds (0: no limit), where a documented algorithm costs more than such a block leaves.
  double deadline_up_to_rate = 0.0;
  double deadline_shortest_block = 0.0;
  const char* deadline_why = nullptr;
  // What a musician should know that no pin's meaning says: behaviour that surprises, one fact a line
  // ("\n" between them). tfhost info and docs/modules.md show it beside the pins.
  const char* notes = nullptr;
};

}  // namespace modframe
