// envelograph: four control values from the drawn shape. Realistic: awake and writing (no change has reached
// it; after a change it writes one block size and sleeps, and asleep it costs the host nothing). A new
// shape costs a parse and a table build once per change: no worst case of streaming controls.
#include <algorithm>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

enum : int { kAttack = 2 };

// The bare arithmetic: four buffer fills of one constant each.
class EnvelographKernel final : public Kernel {
 public:
  explicit EnvelographKernel(int block)
  {
    // The four values as the module computes them from its shape, taken from one block of the module.
    tfhost::Host host({.sample_rate = kSampleRate, .block_size = 64, .initial_status_reports = false});
    tfhost::Instance* instance = host.Add(LoadDeliverable("envelograph"));
    host.Open();
    host.RunBlock();
    for (int o = 0; o < 4; ++o) {
      m_value[o] = instance->Buffer(kAttack + o)[0];
      m_out[o].resize(static_cast<size_t>(block));
    }
  }
  void Block(int frames, uint64_t) override
  {
    for (int o = 0; o < 4; ++o) {
      float* __restrict out = m_out[o].data();
      std::fill_n(out, frames, m_value[o]);
      Escape(out);
    }
  }
  const float* Output() const override { return m_out[0].data(); }

 private:
  float m_value[4];
  std::vector<float> m_out[4];
};

const bool registered = RegisterModuleBench({
    .deliverable = "envelograph",
    .prepare = nullptr,
    .feed = nullptr,
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<EnvelographKernel>(block); },
    .checked_pin = kAttack,
    .initial_reports = false,
    .note = "four buffer fills of one constant each, about 0.4 ns per sample; the module's process routine takes 352 "
            "instructions per block of 64 under callgrind, the roofline's fills 359. What is above the roofline is "
            "the host's block, 76 instructions (Host::RunBlock; the frame's process entry is one jump into the "
            "routine), a fixed cost that a module doing this little cannot hide at block 64; it falls below 1.1 from "
            "block 256 on. What those 76 guarantee, in the order they run: 12 are the call's frame (four registers "
            "saved, the stack aligned, restored, the return); 9 take the block's window (4 test that it is the whole "
            "block from index 0, so that nothing is clamped, 4 that the last block was not shorter, whose outputs "
            "would otherwise be held first, 1 stores the length that callbacks read); 12 set what a module may ask "
            "during its call (the test that the active list is up to date, the clock a callback is stamped with, the "
            "running flag by which an instance woken during the block joins in its place, the index into the active "
            "list and the test that the list is not empty, and the calling instance saved so that it is back after "
            "the block); 15 per instance run it (its address from the active list, the calling instance set so that "
            "a callback knows whose it is, the tests that nothing watched, held or queued cuts its block, the window "
            "and the length, the object read from its descriptor with the test of which interface it speaks, the "
            "process-call count, the indirect call through the binary interface and the padding the call returns "
            "to); 11 follow the call (whether it asked to sleep, the loop's index and the list's bounds read again, "
            "since an instance woken during the call joins the list); 17 close the block (the calling instance "
            "restored, the running flag cleared, the list of delayed loop connections, empty here, the clock and the "
            "context clock moved on, the window reset, the transport test before the beat position moves on, and 4 "
            "that carry the length between registers). Asleep, its state one block after a change, the host skips "
            "it. A fill of a constant is a vectorised store stream: nothing gives these bits faster.",
});

}  // namespace
