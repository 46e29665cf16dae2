// How a module's pins become LV2 ports. The bundle writer (tfhost lv2) and the bridge plug-in both compute the
// layout from the module's own pin descriptions with this one function, so the port indexes in the Turtle and
// the ports the bridge serves always agree.
//
// Port order: the module's pins in pin order (text pins excepted), then one atom input for the host's
// messages (time:Position, patch:Set of the text pins), which a host may leave unconnected, and for a module
// with text pins one atom output on which the plug-in tells their values (patch:Set).
#pragma once

#include <string>
#include <vector>

#include "modframe/pin_meaning.h"
#include "tfhost/library.h"
#include "tfhost/pin_text.h"

namespace tflv2 {

enum class PortKind {
  kAudioIn,   // a signal input: the host's samples enter the module as they are
  kAudioOut,  // a signal output
  kLevel,     // a DT_FSAMPLE input a musician turns as a knob: the control's value, in volts, held on the input
  kList,      // DT_ENUM: lv2:enumeration with one scale point per entry
  kToggle,    // DT_BOOL: lv2:toggled
  kNumber,    // DT_FLOAT
  kMessages,  // the atom input for time:Position and patch:Set
  kNotify,    // modules with text pins: the atom output that tells a UI and the host the texts (patch:Set)
};

struct Port {
  PortKind kind = PortKind::kAudioIn;
  int pin = -1;        // the module pin it stands for; -1 for the message port
  std::string symbol;  // unique within the plug-in, [A-Za-z_][A-Za-z0-9_]*
  std::string name;    // the pin's label
  // Controls only: range and default as the control shows them: in the unit of `meaning` when it has one, else
  // volts for levels and the list's values. The bridge keeps every value inside it.
  float minimum = 0.0f;
  float maximum = 1.0f;
  float default_value = 0.0f;
  bool limited = false;      // the module's description gives the range or the list, so the bridge keeps values in it
  float pin_minimum = 0.0f;  // limited levels and numbers: the range in the module's own terms
  float pin_maximum = 0.0f;
  std::vector<tfhost::ListEntry> entries;
  // The pin's row of the module's units table when the control shows its unit (Hz, dB, ms, BPM...); the
  // bridge turns the shown value into the volts the module reads with it. Null: the control shows volts.
  const modframe::PinMeaning* meaning = nullptr;
  std::string unit;  // the row's unit, for the Turtle
  bool IsControl() const
  {
    return kind == PortKind::kLevel || kind == PortKind::kList || kind == PortKind::kToggle ||
           kind == PortKind::kNumber;
  }
};

// A text pin (a curve shape): an LV2 string parameter, set with patch:Set and kept in the plug-in's state.
struct TextParameter {
  int pin = -1;
  std::string key;  // the last part of the parameter's URI, unique within the plug-in
  std::string name;
  std::string default_text;
};

struct PortLayout {
  std::vector<Port> ports;  // in LV2 port index order
  std::vector<TextParameter> texts;
  int message_port = -1;  // index of the atom input
  int notify_port = -1;   // index of the atom output, -1 for a module without text pins
};

// The layout from what a library says about itself, its record included; the file's name plays no part, so a
// renamed copy bridges to the same ports.
PortLayout LayoutPorts(const tfhost::ModuleInfo& info);

// Whether a DT_FSAMPLE input carries a signal (an audio port) rather than a setting (a control): what the
// module's record says; for a module without one, an input without a default text carries a signal.
bool IsSignalInput(const tfhost::ModuleInfo& info, const tfhost::PinDescription& pin);

// Whether a control shows this row's unit: a number or decibel row with a unit other than volts that does not
// follow the sample rate (which the Turtle, written once, cannot know).
bool ShowsUnit(const modframe::PinMeaning& row);

// A label as an LV2 symbol: letters, digits and underscores, not starting with a digit.
std::string SymbolFromLabel(const std::string& label);

}  // namespace tflv2
