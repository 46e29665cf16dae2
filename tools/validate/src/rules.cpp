/*
 * Gathers what a library's module record declares about its own behaviour into one Rules value.
 */
#include "tfvalidate/rules.h"

namespace tfvalidate {

Rules RulesFor(const tfhost::Library& library)
{
  Rules rules;
  const tfhost::ModuleRecord* record = library.Record();
  // No record is not an error: the caller gets the default-constructed Rules.
  if (record == nullptr) return rules;
  for (const tfhost::UnwrittenOutput& entry : record->Unwritten())
    rules.unwritten.push_back({entry.output, entry.when_list, entry.written_from, entry.written_to, entry.why});
  rules.read_back = record->ReadBackOutputs();
  rules.nondeterministic = record->Nondeterministic();
  rules.nondeterministic_why = record->NondeterministicWhy();
  // Only a positive length replaces the default; 0.0, a negative value or NaN leaves it.
  if (record->MemorySeconds() > 0.0) rules.memory_seconds = record->MemorySeconds();
  rules.deadline_up_to_rate = record->DeadlineUpToRate();
  rules.deadline_shortest_block = record->DeadlineShortestBlock();
  rules.deadline_why = record->DeadlineWhy();
  return rules;
}

}  // namespace tfvalidate
