// One LV2 plug-in instance: a module library hosted through the host stand-in (tfhost::Host, the loader, pins,
// events, sleep and shared blocks that tfhost uses), its pins mapped onto LV2 ports by LayoutPorts.
//
// Threads, as LV2 defines them: Create, Activate, Deactivate, Restore and the destructor are the host's
// instantiation calls; Run is the audio thread's and is real-time safe (no allocation, lock, file access or
// logging of the bridge's own; see docs/lv2.md for the one exception); Save may run beside Run and reads the
// text values through a sequence counter that Run bumps around each change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/atom/forge.h"
#include "lv2/core/lv2.h"
#include "lv2/log/logger.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"
#include "port_layout.h"
#include "tfhost/host.h"

namespace tflv2 {

class Bridge {
 public:
  // Loads <bundle>/<deliverable>.so and creates the module object. Null, with the reason logged through the
  // host's log (or on standard error without one), when the library is missing, is no module, or refuses.
  static std::unique_ptr<Bridge> Create(const std::string& deliverable, double sample_rate, const std::string& bundle,
                                        const LV2_Feature* const* features);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void Connect(uint32_t port, void* data);
  void Activate();
  void Deactivate() {}
  void Run(uint32_t frames);

  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

  // The block size the module was told: the host's largest block, or the bridge's own when it announces none.
  int BlockSize() const { return m_block_size; }

 private:
  Bridge() = default;

  // A text pin's value as the plug-in holds it for Save.
  struct TextSlot {
    std::vector<char> chars;  // capacity fixed outside Restore: Run only copies into it
    std::atomic<size_t> length{0};
    std::atomic<uint32_t> sequence{0};  // odd while Run writes
  };

  struct Urids {
    LV2_URID atom_blank = 0, atom_object = 0, atom_float = 0, atom_double = 0, atom_int = 0, atom_long = 0,
             atom_string = 0, atom_sequence = 0, time_position = 0, time_bpm = 0, time_speed = 0, time_beat = 0,
             time_bar = 0, time_bar_beat = 0, time_beats_per_bar = 0, patch_set = 0, patch_property = 0,
             patch_value = 0, atom_urid = 0, max_block = 0, nominal_block = 0, int_type = 0, patch_get = 0;
    std::vector<LV2_URID> texts;  // one per text parameter
  };

  bool Build(std::string* error);
  float Sanitized(const Port& port, float value) const;
  void ApplyControl(size_t port, float value, bool initial);
  // The pin value for a control's value: through the module's units table where the control shows a unit.
  std::optional<double> PinValueOf(size_t port, float value) const;
  void ApplyText(size_t text, const char* chars, size_t length, bool initial);
  void ReadControls();
  void ReadTexts(const LV2_Atom_Sequence* sequence);
  void ApplyPosition(const LV2_Atom_Object* object);
  void RunSpan(uint32_t from, uint32_t frames);
  void FeedInputs(uint32_t from, uint32_t frames);
  void PointOutputs(uint32_t from);
  void CopyOutputs(uint32_t from, uint32_t frames);
  // Which audio ports may work on the host's buffers (after the module object is made), and which buffers the
  // host gave to two ports at once in this run.
  void FindPointablePorts();
  void FindSharedBuffers(uint32_t frames);
  void PointPin(size_t port, float* samples);
  void StoreSlot(TextSlot& slot, const char* chars, size_t length);
  // The notify port: patch:Set of every text a patch:Get asked for, a patch:Set brought or a Restore changed.
  void AskNotification(size_t text);
  void WriteNotifications();
  void LogError(const std::string& message) const;

  std::string m_deliverable;
  double m_sample_rate = 44100.0;
  int m_block_size = 0;
  LV2_URID_Map* m_map = nullptr;
  LV2_Log_Logger m_logger{};
  Urids m_urids;
  std::unique_ptr<tfhost::Library> m_library;
  PortLayout m_layout;
  std::unique_ptr<tfhost::Host> m_host;
  tfhost::Instance* m_instance = nullptr;
  bool m_opened = false;            // the module is open and running blocks
  bool m_fresh = true;              // the module has not been opened since it was created
  std::vector<void*> m_buffers;     // per port: the host's buffer, or null
  std::vector<float> m_delivered;   // per port: the control value the module has, or the audio input's state
  std::vector<int> m_input_status;  // per port: the status last announced for a signal input
  std::vector<std::unique_ptr<TextSlot>> m_texts;  // per text parameter

  // How an audio port's samples reach the module: in the pin's own buffer, copied in or out around each
  // block, or in the host's buffer itself, which the pin is pointed at (Instance::UseBuffer).
  struct AudioRoute {
    float* own = nullptr;      // the pin's own buffer, which stays where it is for the module object's life
    bool pointable = false;    // the module may work on the host's buffer (FindPointablePorts)
    bool shared = false;       // the buffer overlaps another port's in a way that needs the copy
    float* pointed = nullptr;  // the host's samples the pin works on now; null: its own buffer
  };
  std::vector<AudioRoute> m_routes;               // per port
  std::vector<size_t> m_audio_ports;              // the audio inputs and outputs, in port order
  std::vector<size_t> m_pointable;                // those of them that may work on the host's buffers
  std::vector<size_t> m_control_ports;            // the controls, in port order
  std::vector<float> m_taken;                     // per control: its value last read and taken as it stands; NaN: none
  bool m_buffers_moved = true;                    // a port was connected anew since the shared buffers were looked for
  uint32_t m_shared_frames = 0;                   // the run length they were looked for over
  LV2_Atom_Forge m_forge{};                       // initialised with the map in Create: Run only writes
  std::unique_ptr<std::atomic<bool>[]> m_notify;  // per text parameter: its value is to be told
};

}  // namespace tflv2
