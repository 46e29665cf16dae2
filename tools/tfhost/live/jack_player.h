// A patch as a JACK client: its outputs become output ports named after them, its JACK sources input ports,
// its MIDI inputs MIDI ports; the patch runs in JACK's process callback, which neither allocates, locks,
// blocks nor touches a file.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "midi_feed.h"
#include "patch.h"
#include "pin_change_queue.h"
#include "realtime_tally.h"
#include "render_engine.h"

namespace tfcli {

class JackPlayer : private BlockInputs {
 public:
  // Opens the client on the running server (never starts one); throws a Failure saying how to start one.
  static jack_client_t* Open(const std::string& name);

  // Takes the client; registers the ports. The patch must have been loaded at the server's rate and block.
  // `midi_files` (one per MIDI input of the patch, empty for none) are played into their inputs in place of
  // a port, each message at its sample of the run: in time with the server's clock, as a render plays it.
  JackPlayer(jack_client_t* client, const Patch& patch, RenderEngine& engine,
             const std::vector<std::string>& midi_files = {});
  ~JackPlayer();
  JackPlayer(const JackPlayer&) = delete;
  JackPlayer& operator=(const JackPlayer&) = delete;

  void Start();  // activates; the callback runs from now on
  void Stop();   // deactivates, unless the server has gone
  // Connects the outputs to the system playback ports, in turn, and the system's MIDI capture ports (the
  // keyboards) to every MIDI input; answers how many connections of each were made.
  struct Connections {
    int playback = 0;
    int keyboards = 0;
  };
  Connections ConnectSystem();

  PinChangeQueue& Changes() { return m_changes; }
  std::string ClientName() const;
  jack_client_t* Client() const { return m_client; }

  // Read by the controlling thread while the callback runs.
  bool Started() const { return m_started.load(); }
  uint64_t FirstFrame() const { return m_first_frame.load(); }
  bool Finished() const { return m_finished.load(); }
  bool ServerGone() const { return m_gone.load(); }
  std::string GoneReason() const { return m_gone_reason; }
  uint64_t Xruns() const { return m_xruns.load(); }
  // When the first xruns came, as frames of the server's clock, so that the summary can say when; later
  // ones are only counted.
  static constexpr size_t kXrunFramesKept = 64;
  uint64_t XrunFrame(size_t index) const { return m_xrun_frames[index].load(); }
  // The longest processor time the patch took in one callback after the first, with that cycle's first
  // frame and length.
  uint64_t LongestCallbackNs() const { return m_longest_ns.load(); }
  uint64_t LongestCallbackFrame() const { return m_longest_frame.load(); }
  uint32_t LongestCallbackPeriod() const { return m_longest_period.load(); }
  int BlockSize() const { return m_block_size.load(); }
  bool TimebaseMaster() const { return m_timebase.load(); }
  double TakePeak(size_t output);  // the highest |sample| since the last call
  uint64_t MidiMessages() const { return m_midi_messages.load(); }
  // Frames the server's clock moved on without a process call (after an xrun or a change of block size):
  // run unheard to keep the patch on the clock, or, for a gap too long for one cycle, left out, so that
  // what plays from then on is that much later than the clock.
  uint64_t CaughtUpFrames() const { return m_caught_up.load(); }
  uint64_t SkippedFrames() const { return m_skipped.load(); }
  // Frames the clock went back by (seen under heavy load): what plays from then on is that much earlier.
  uint64_t RewoundFrames() const { return m_went_back.load(); }
  // Input ports (MIDI and audio) and how many connections each has.
  struct InputPort {
    std::string name;
    jack_port_t* port = nullptr;
    bool midi = false;
  };
  const std::vector<InputPort>& Inputs() const { return m_input_ports; }
  const RealtimeTally& Tally() const { return m_tally; }
  const RealtimeTally& FirstCycleTally() const { return m_first_tally; }

 private:
  struct JackFeed {
    jack_port_t* port = nullptr;
    float* buffer = nullptr;  // the pin's own buffer
  };
  struct MidiPort {
    jack_port_t* port = nullptr;  // null: the input plays its file
    std::unique_ptr<MidiFeed> feed;
    void* buffer = nullptr;  // this cycle's
    MidiFileMessages file;
  };

  static int OnProcess(jack_nframes_t frames, void* self);
  static int OnBufferSize(jack_nframes_t frames, void* self);
  static int OnXrun(void* self);
  static void OnShutdown(jack_status_t code, const char* reason, void* self);
  int Process(jack_nframes_t frames);
  int FramesToRun(uint64_t clock, int frames) override;
  void Fill(uint64_t clock, int frames) override;
  void ApplyChanges();
  void CatchUp(jack_nframes_t frames);
  void FollowTransport();

  jack_client_t* m_client;
  const Patch& m_patch;
  RenderEngine& m_engine;
  std::vector<jack_port_t*> m_outputs;
  std::vector<float*> m_output_buffers;  // this cycle's, moved on by each engine block
  std::vector<JackFeed> m_jack_feeds;
  std::vector<MidiPort> m_midi;
  std::vector<InputPort> m_input_ports;
  std::unique_ptr<std::atomic<float>[]> m_peaks;
  PinChangeQueue m_changes;
  RealtimeTally m_tally;
  RealtimeTally m_first_tally;
  std::vector<std::vector<float>> m_scratch;  // the outputs of frames run unheard
  std::vector<float*> m_scratch_pointers;
  bool m_catching_up = false;

  uint64_t m_cycle_clock = 0;  // engine clock of this cycle's first frame
  bool m_active = false;
  std::atomic<bool> m_started{false};
  std::atomic<uint64_t> m_first_frame{0};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_gone{false};
  std::string m_gone_reason;
  std::atomic<uint64_t> m_xruns{0};
  std::array<std::atomic<uint64_t>, kXrunFramesKept> m_xrun_frames{};
  std::atomic<uint64_t> m_longest_ns{0};
  std::atomic<uint64_t> m_longest_frame{0};
  std::atomic<uint32_t> m_longest_period{0};
  std::atomic<int> m_block_size{0};
  std::atomic<bool> m_timebase{false};
  std::atomic<uint64_t> m_midi_messages{0};
  jack_nframes_t m_next_cycle = 0;
  std::atomic<uint64_t> m_skipped{0};
  std::atomic<uint64_t> m_caught_up{0};
  std::atomic<uint64_t> m_went_back{0};
};

}  // namespace tfcli
