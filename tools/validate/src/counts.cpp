/*
 * Adds one Counts to another, field by field through ForEachCount.
 */
#include "tfvalidate/counts.h"

namespace tfvalidate {

void Counts::Add(const Counts& o)
{
  ForEachCount([&](const char*, auto field) { field(*this) += field(o); });
}

}  // namespace tfvalidate
