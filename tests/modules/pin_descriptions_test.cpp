// Every deliverable's pin descriptions, asked through its library's own entries: a description writes the
// seven fields it needs and never the record's reserved word, which belongs to the host. The host here
// leaves a mark in the reserved word (and only there) before every question and finds it again afterwards,
// for every description the module answers and for the first index it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "deliverable_checks.h"
#include "deliverables.h"

namespace {

constexpr tf_word kReservedMark = static_cast<tf_word>(0x5A5AA5A5);
// More than any deliverable describes: a module that never says false is a fault of its own.
constexpr int kMostDescriptions = 64;

tf_word SilentHost(void*, int32_t, tf_word, tf_word, void*, float)
{
  return 0;
}

// Asks description `index` with the mark in the reserved word; returns the module's answer.
template <class Ask>
bool AskMarked(Ask ask, int index, PlugDescription* d)
{
  std::memset(d, 0, sizeof *d);
  d->reserved = kReservedMark;
  return ask(index, d);
}

class PinDescriptions : public ::testing::TestWithParam<const char*> {};

TEST_P(PinDescriptions, LeaveTheReservedWordAlone)
{
  const tfhost::Library& library = tftest::Deliverable(GetParam());
  int answered = 0;
  auto check_all = [&](auto ask) {
    PlugDescription d;
    for (int index = 0; index < kMostDescriptions; ++index) {
      const bool described = AskMarked(ask, index, &d);
      EXPECT_EQ(d.reserved, kReservedMark) << "description " << index << (described ? "" : " (refused)");
      if (!described) return;
      EXPECT_NE(d.label, nullptr) << "description " << index;
      ++answered;
    }
    ADD_FAILURE() << "more than " << kMostDescriptions << " descriptions";
  };

  if (library.Kind() == tfhost::Interface::kCurrent) {
    ModuleDescriptor* object = library.MakeEntry()(0, PT_PROCESSING, &SilentHost, nullptr);
    ASSERT_NE(object, nullptr);
    check_all([object](int index, PlugDescription* d) {
      return object->dispatch(object, MO_GET_PIN_DESCRIPTION, index, 0, d, 0.0f) != 0;
    });
    object->dispatch(object, MO_CLOSE, 0, 0, nullptr, 0.0f);
  } else {
    LegacyDescriptor* object = library.MainEntry()(&SilentHost);
    ASSERT_NE(object, nullptr);
    check_all([object](int index, PlugDescription* d) {
      return object->dispatch(object, MO_GET_PIN_DESCRIPTION, index, 0, d, 0.0f) != 0;
    });
    object->dispatch(object, MO_CLOSE, 0, 0, nullptr, 0.0f);
  }
  EXPECT_EQ(static_cast<size_t>(answered), library.Info().descriptions.size());
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, PinDescriptions,
                         ::testing::ValuesIn(std::begin(tftest::kDeliverables), std::end(tftest::kDeliverables)),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
