// A test fixture for the panel modules: the library loaded from its file, a recording host with one
// instance of it, the curve table block the instance asks for, and the panel object beside the instance.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"
#include "tfhost/panel.h"

namespace tftest {

class PanelModuleHost : public ::testing::Test {
 protected:
  explicit PanelModuleHost(std::string deliverable) : m_deliverable(std::move(deliverable)) {}

  void SetUp() override
  {
    library = LoadDeliverable(m_deliverable);
    ASSERT_NE(nullptr, library);
  }

  // A new host (the previous one closed) with one opened instance; the host's first status reports come
  // with the first block.
  void Start(int block_size = 64, bool shared_memory = true)
  {
    panel.reset();
    host = std::make_unique<tfhost::Host>(
        tfhost::HostConfig{.sample_rate = 44100.0f, .block_size = block_size, .record_calls = true});
    host->SetSharedMemoryAvailable(shared_memory);
    std::string error;
    instance = host->Add(*library, {}, &error);
    ASSERT_NE(nullptr, instance) << error;
    host->Open();
  }

  // Start, then the panel object of the instance, opened on an area of the given size.
  void OpenPanel(int width, int height, int block_size = 64)
  {
    Start(block_size);
    std::string error;
    panel = tfhost::Panel::Create(*instance, &error);
    ASSERT_NE(nullptr, panel) << error;
    panel->SetArea(width, height);
    panel->Open();
  }

  std::string BlockName() const
  {
    char name[40];
    std::snprintf(name, sizeof name, "TF wave shaper curve %x", static_cast<unsigned>(instance->Handle()));
    return name;
  }
  // The curve table block as the host holds it; null when the host gave none.
  float* Table() const { return host->SharedBlock(BlockName()); }

  // (pin, status) of every HO_SET_PIN_STATUS the module sent so far.
  std::vector<std::pair<int, int>> Statuses() const
  {
    std::vector<std::pair<int, int>> sent;
    for (const tfhost::CallRecord& c : host->CallsOf(instance, HO_SET_PIN_STATUS))
      sent.push_back({static_cast<int>(c.index), static_cast<int>(c.value)});
    return sent;
  }

  uint64_t FramesProcessed() const
  {
    uint64_t frames = 0;
    for (const tfhost::ProcessCall& c : instance->ProcessCalls()) frames += static_cast<uint64_t>(c.sample_frames);
    return frames;
  }

  // The host's callbacks from this instance, in order, as opcodes.
  std::vector<int32_t> Opcodes() const
  {
    std::vector<int32_t> opcodes;
    for (const tfhost::CallRecord& c : host->Calls())
      if (c.instance_id == instance->Id()) opcodes.push_back(c.opcode);
    return opcodes;
  }

  // Destroyed in this order: the panel, the host (which closes the instance), the library.
  std::unique_ptr<tfhost::Library> library;
  std::unique_ptr<tfhost::Host> host;
  tfhost::Instance* instance = nullptr;
  std::unique_ptr<tfhost::Panel> panel;

 private:
  std::string m_deliverable;
};

}  // namespace tftest
