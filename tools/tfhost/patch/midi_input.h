// A patch's MIDI inputs: named keyboards whose voltages feed audio inputs ({"midi": "keys", "signal": "pitch"})
// and whose control and program changes set pins. In tfhost play each is a JACK MIDI port; in tfhost render
// it reads a Standard MIDI File.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "midi_map.h"
#include "tfhost/library.h"

namespace tfcli {

// Control change `controller` moves a pin through [from, to] as the value goes from 0 to 127.
struct MidiControlMapping {
  int controller = 0;
  int instance = 0;
  int pin = 0;
  double from = 0.0, to = 1.0;
  bool audio = false;  // an audio input, held at the volts; else a control pin
  std::string where;
};

// Program change `program` sets the stored values.
struct MidiProgramValue {
  int program = 0;  // as keyboards show it, 1 to 128
  int instance = 0;
  int pin = 0;
  double value = 0.0;
  bool audio = false;
};

struct MidiInput {
  std::string name;
  MidiMapSettings settings;
  std::vector<MidiControlMapping> controls;
  std::vector<MidiProgramValue> programs;
  std::string file;  // a Standard MIDI File for renders; empty: none
};

// What reading the "midi" object needs from the patch loader.
struct MidiPatchContext {
  std::function<std::pair<int, int>(const std::string& pin, const std::string& context)> pin_reference;
  std::function<const tfhost::PinDescription&(int instance, int pin)> pin;
  // The number a JSON value gives the pin (volts for audio inputs, list values for lists).
  std::function<double(int instance, int pin, const nlohmann::ordered_json& value, const std::string& context)> value;
  std::function<void(const std::string& message)> fail;  // throws
  std::string folder;                                    // the patch's folder, for relative file names
};

std::vector<MidiInput> ReadMidiInputs(const nlohmann::ordered_json& midi, const MidiPatchContext& context);

}  // namespace tfcli
