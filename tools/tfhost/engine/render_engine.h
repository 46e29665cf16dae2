// Runs a loaded patch on the host stand-in, block by block, and hands out the recorded outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patch.h"
#include "tfhost/host.h"

namespace tfcli {

// Peak, RMS and non-finite count of one recorded output.
struct ChannelStats {
  double peak = 0.0;
  double sum_squares = 0.0;
  uint64_t frames = 0;
  uint64_t non_finite = 0;

  void Add(float sample);
  double Rms() const;
};

// Signals the engine does not make itself (MIDI voltages, JACK input ports): asked to fill the own buffers
// of their pins for each block, before it runs.
class BlockInputs {
 public:
  // How many of the coming `frames` the next block may run: fewer where an input needs a block to start
  // (a MIDI retrigger's one-sample dip is a block of its own, so that a module reading an input once per
  // block reads the dip for that sample only, as one reading every sample does).
  virtual int FramesToRun(uint64_t /*clock*/, int frames) { return frames; }
  virtual void Fill(uint64_t clock, int frames) = 0;

 protected:
  ~BlockInputs() = default;
};

class RenderEngine {
 public:
  // Builds the host: instances, connections, initial values and sources, then opens it. Throws a Failure
  // naming the instance when a module refuses.
  explicit RenderEngine(const Patch& patch);
  ~RenderEngine();

  uint64_t TotalFrames() const { return m_total; }
  uint64_t Done() const { return m_host->Clock(); }
  bool Finished() const { return Done() >= m_total; }
  int Channels() const { return static_cast<int>(m_patch.outputs.size()); }

  // Runs the next block (at most the block size, cut at host-side events) and appends its interleaved
  // output frames to *out; returns the number of frames.
  int Step(std::vector<float>* out);
  // The same without allocating, for a real-time callback: at most max_frames (and the block size), each
  // output into its own buffer outputs[c].
  int StepInto(int max_frames, float* const* outputs);
  void SetBlockInputs(BlockInputs* inputs) { m_inputs = inputs; }
  // Step runs blocks of these sizes in turn, over and over (each at most the block size); empty: the block
  // size every time.
  void SetBlockSchedule(std::vector<int> sizes) { m_schedule = std::move(sizes); }

  tfhost::Host& Host() { return *m_host; }
  tfhost::Instance* InstanceAt(int index) const { return m_instances[static_cast<size_t>(index)]; }

  const std::vector<ChannelStats>& Stats() const { return m_stats; }
  // Modules that wrote outside their buffers ("instance.pin"), and what the panel drags wrote.
  std::vector<std::string> GuardViolations() const { return m_host->GuardViolations(); }
  const std::vector<std::string>& Notes() const { return m_notes; }

 private:
  struct Feed;  // an audio input fed from a source or held at a level
  struct Ramp;  // an audio input's level moving linearly to a new one
  struct PanelState;

  int Advance(int max_frames);
  void ApplyHostEvent(const PatchEvent& event);
  void FillFeeds(int frames);
  void StartRamp(const PatchEvent& event);
  void FillRamps(int frames);
  void Drag(const PatchEvent& event);

  const Patch& m_patch;
  std::unique_ptr<tfhost::Host> m_host;
  std::vector<tfhost::Instance*> m_instances;
  std::vector<Feed> m_feeds;
  std::vector<Ramp> m_ramps;
  std::vector<std::unique_ptr<PanelState>> m_panels;
  size_t m_next_event = 0;
  uint64_t m_total = 0;
  std::vector<ChannelStats> m_stats;
  std::vector<std::string> m_notes;
  BlockInputs* m_inputs = nullptr;
  std::vector<int> m_schedule;
  size_t m_next_size = 0;
  uint64_t m_cut_block_end = 0;  // where the block that an input cut short was to end
};

}  // namespace tfcli
