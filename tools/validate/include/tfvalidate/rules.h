// What the validator needs to know about a module beyond its pin descriptions: the few places where a
// module's documented behaviour is to leave an output unwritten, to read its own output buffer, to draw
// from something other than its inputs, or to remember a value for long. The module states them in its own
// record (modframe/module_facts.h), which travels inside its library.
#pragma once

#include <string>
#include <vector>

#include "tfhost/library.h"

namespace tfvalidate {

struct Unwritten {
  std::string output;     // label of the output, or "*" for every output
  std::string when_list;  // label of a list pin whose value decides; empty: the output may always stay
  int written_from = 0;   // the output is written only while that pin's value lies in [from, to]
  int written_to = 0;
  std::string why;
};

struct Rules {
  std::vector<Unwritten> unwritten;
  // Outputs whose buffers the module reads back; pre-filling them on every call would change what it does.
  std::vector<std::string> read_back;
  // The output does not follow from the inputs alone (it is seeded from the clock of the machine): no
  // determinism check, no checksum.
  bool nondeterministic = false;
  std::string nondeterministic_why;
  // How long, in seconds, a value may stay inside the module before it shows at the output.
  double memory_seconds = 0.1;
  // Calls are timed but not judged against the deadline above this sample rate (0: at every rate) or in
  // blocks shorter than this many seconds (0: the validator's own shortest), where a documented algorithm
  // costs more than a short block or a high rate leaves.
  double deadline_up_to_rate = 0.0;
  double deadline_shortest_block = 0.0;
  std::string deadline_why;
};

// The rules from the library's record, whatever the file is called; defaults for a module without a record.
Rules RulesFor(const tfhost::Library& library);

}  // namespace tfvalidate
