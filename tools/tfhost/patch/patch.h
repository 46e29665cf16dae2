// Patches: JSON files that name module instances, their pin values, connections, signal sources, timed
// events and the outputs to record. Loading checks everything against the modules' own pin tables, so that
// a patch that loads can be rendered; every error names the file and the instance or pin concerned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "midi_input.h"
#include "tfhost/library.h"
#include "tfhost/units.h"
#include "wav.h"

namespace tfcli {

// A signal fed into an unconnected audio input, sample by sample.
struct SignalSource {
  // kMidi: a voltage of one of the patch's MIDI inputs; kJack: a JACK audio input port (tfhost play).
  enum class Kind { kWav, kSine, kNoise, kMidi, kJack };
  enum class MidiSignal { kPitch, kGate, kVelocity };
  Kind kind = Kind::kSine;
  std::string port;  // kMidi: the MIDI input's name; kJack: the name of the input port
  MidiSignal signal = MidiSignal::kPitch;
  // wav
  std::string file;
  std::shared_ptr<const Audio> audio;
  int channel = 0;  // 0-based
  bool loop = false;
  double gain = 1.0;
  // sine and noise: peak level in volts (a stream value of 1.0 is 10 V)
  double frequency = 440.0;
  double volts = 5.0;
  uint32_t seed = 1;
};

// A value for an input or parameter pin.
struct PinValue {
  enum class Kind { kNumber, kText, kLevel, kSource };
  Kind kind = Kind::kNumber;
  double number = 0.0;  // kNumber: the control value (a list value for lists); kLevel: volts
  std::string text;     // kText
  SignalSource source;  // kSource
  // A value given in a unit ("880 Hz"): its units table row and what its reading depends on, so that a
  // ramp to it runs linearly in that unit. Null for a value given in volts.
  const modframe::PinMeaning* unit_row = nullptr;
  tfhost::MeaningContext unit_context;
};

struct PinSetting {
  int instance = 0;
  int pin = 0;
  PinValue value;
  std::string where;  // "instance.pin", for messages
};

struct PatchInstance {
  std::string name;
  std::string module;
  std::unique_ptr<tfhost::Library> library;
  std::vector<tfhost::PinDescription> pins;  // in the host's pin order
};

struct PatchConnection {
  int from = 0, from_pin = 0, to = 0, to_pin = 0;
};

struct PatchEvent {
  enum class Kind { kSet, kTempo, kTransport, kPosition, kDrag };
  Kind kind = Kind::kSet;
  uint64_t sample = 0;
  PinSetting setting;                          // kSet
  double number = 0.0;                         // kTempo (bpm), kPosition (beats)
  bool running = true;                         // kTransport
  int instance = 0;                            // kDrag
  std::vector<std::pair<int, int>> drag_path;  // kDrag: panel pixels
  int drag_width = 100, drag_height = 100;     // kDrag: the panel area the path's pixels belong to
  uint64_t ramp_frames = 0;                    // kSet of a level: 0 steps, else a linear ramp this long
};

struct PatchOutput {
  int instance = 0;
  int pin = 0;
  std::string name;  // "instance.pin"
};

// What the command line may change in a patch.
struct PatchOverrides {
  std::optional<double> sample_rate;
  std::optional<int> block_size;
  std::optional<double> seconds;
  std::optional<double> tempo;
  std::vector<std::string> sets;  // "instance.pin=value"
  std::string plugin_folder;
  bool no_resample = false;  // a WAV source at another rate is refused instead of resampled
};

struct Patch {
  std::string path;
  double sample_rate = 44100.0;
  int block_size = 256;
  double seconds = 2.0;
  double tempo = 120.0;
  bool transport = true;
  double position = 0.0;
  std::vector<PatchInstance> instances;
  std::vector<PinSetting> settings;  // initial values, one per pin at most
  std::vector<PatchConnection> connections;
  std::vector<PatchEvent> events;  // in time order
  std::vector<PatchOutput> outputs;
  std::vector<MidiInput> midi;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // for the summary, such as the sources that were resampled

  uint64_t TotalFrames() const;
};

// Loads and checks a patch; throws a Failure on the first problem.
Patch LoadPatch(const std::string& path, const PatchOverrides& overrides);
// The same reader for a patch's text that comes from elsewhere (tfhost serve's page): `path` names it in
// messages, and its folder is where relative names in it are found.
Patch LoadPatchText(const std::string& text, const std::string& path, const PatchOverrides& overrides);

// The panel drag path "X,Y:X,Y:..." (at least two points); throws a Failure saying what is wrong.
std::vector<std::pair<int, int>> ParseDragPath(const std::string& text);

}  // namespace tfcli
