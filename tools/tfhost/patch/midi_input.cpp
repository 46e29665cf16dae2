/*
 * Turns the patch's "midi" object into MidiInput records and checks the keys and values on the
 * way. ReadMidiInputs walks the named inputs and hands each entry of "controls" to ReadControl;
 * pins, values and errors go through the callbacks of MidiPatchContext, which tie this code to the
 * patch loader. The checks count on context.fail to throw, because the code after them goes on as
 * if they had held. Inputs, controls and programs keep the order of the JSON text.
 */
#include "midi_input.h"

#include <cmath>
#include <filesystem>

#include "text.h"
#include "tfhost/pin_text.h"

namespace tfcli {

namespace {

using Json = nlohmann::ordered_json;

// Tests for a whole value within the limits before the cast, so a number that int cannot hold does
// not reach it. With 0 to 127, 12.5 fails the trunc test and 128 the upper bound. The quoted text
// follows `what` directly, so `what` has to end in a blank.
int WholeNumber(const std::string& text, int lowest, int highest, const std::string& what,
                const MidiPatchContext& context)
{
  const auto number = tfhost::ParseNumber(text);
  if (!number || *number != std::trunc(*number) || *number < lowest || *number > highest)
    context.fail(what + Quoted(text) + " must be a whole number from " + std::to_string(lowest) + " to " +
                 std::to_string(highest));
  return static_cast<int>(*number);
}

void CheckKeys(const Json& object, const std::vector<std::string>& known, const std::string& what,
               const MidiPatchContext& context)
{
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const std::string& name : known) found = found || name == key;
    if (!found) {
      std::string list;
      for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
      context.fail(what + ": unknown key " + Quoted(key) + " (known: " + list + ")");
    }
  }
}

// Reads one entry of "controls": `number` is its JSON key, `body` either the pin's text or an
// object with the pin and a range. The pin is looked up before the range, since its type decides
// whether a control may move it and its own range serves when none is given.
MidiControlMapping ReadControl(const std::string& number, const Json& body, const std::string& where,
                               const MidiPatchContext& context)
{
  MidiControlMapping mapping;
  mapping.controller = WholeNumber(number, 0, 127, where + ": control ", context);
  const std::string what = where + ": control " + number;
  std::string pin_text;
  if (body.is_string()) {
    pin_text = body.get<std::string>();
  } else if (body.is_object()) {
    CheckKeys(body, {"pin", "from", "to"}, what, context);
    if (!body.contains("pin") || !body.at("pin").is_string()) context.fail(what + ": \"pin\" must name a pin");
    pin_text = body.at("pin").get<std::string>();
  } else {
    context.fail(what + ": give a pin, like \"osc.Freq\", or {\"pin\": ..., \"from\": ..., \"to\": ...}");
  }
  const auto [instance, pin] = context.pin_reference(pin_text, what + ": ");
  // Used until the end of the function, so the callback must return a reference to an object that
  // lasts, not to a temporary.
  const tfhost::PinDescription& d = context.pin(instance, pin);
  mapping.instance = instance;
  mapping.pin = pin;
  mapping.where = pin_text;
  if (d.direction == DR_OUT) context.fail(what + ": " + pin_text + " is an output");
  if (d.data_type != DT_FSAMPLE && d.data_type != DT_FLOAT)
    context.fail(what + ": " + pin_text + " is not a number or audio pin; a control change moves through a range");
  mapping.audio = d.data_type == DT_FSAMPLE;
  // Without "from" and "to" the control sweeps the pin's whole range.
  const auto range = d.has_range ? tfhost::ParseRangeText(d.range_text) : std::nullopt;
  const bool given = body.is_object() && body.contains("from") && body.contains("to");
  // One limit alone is refused rather than completed from the pin's range: {"pin": "osc.Freq",
  // "from": 2} fails here.
  if (body.is_object() && (body.contains("from") != body.contains("to")))
    context.fail(what + ": give both \"from\" and \"to\", or neither for the pin's range");
  if (given) {
    // The order of the two is not compared here: "from": 5 with "to": 1 is stored as given.
    mapping.from = context.value(instance, pin, body.at("from"), what + ": \"from\": ");
    mapping.to = context.value(instance, pin, body.at("to"), what + ": \"to\": ");
  } else if (range) {
    mapping.from = range->lower;
    mapping.to = range->upper;
  } else {
    context.fail(what + ": " + pin_text + " has no range; give \"from\" and \"to\"");
  }
  return mapping;
}

}  // namespace

// Settings that a body leaves out keep their defaults, so {"keys": {}} is a valid input: legato, 2
// semitones of bend, listening to every channel.
std::vector<MidiInput> ReadMidiInputs(const Json& midi, const MidiPatchContext& context)
{
  std::vector<MidiInput> inputs;
  if (!midi.is_object() || midi.empty())
    context.fail("\"midi\" must be an object of named MIDI inputs, like {\"keys\": {\"gate\": \"legato\"}}");
  for (const auto& [name, body] : midi.items()) {
    const std::string where = "MIDI input " + Quoted(name);
    if (name.empty() || name.find_first_of(". \t:") != std::string::npos)
      context.fail(where + ": a MIDI input's name must not be empty or hold dots, colons or blanks");
    if (!body.is_object()) context.fail(where + " must be an object");
    CheckKeys(body, {"gate", "bend_range", "channel", "controls", "programs", "file", "description"}, where, context);
    MidiInput input;
    input.name = name;
    if (body.contains("gate")) {
      const Json& gate = body.at("gate");
      // A JSON value that is not a text differs from both words, so this also catches a wrong
      // type.
      if (gate != "legato" && gate != "retrigger")
        context.fail(where + ": \"gate\" must be \"legato\" or \"retrigger\"");
      input.settings.retrigger = gate == "retrigger";
    }
    if (body.contains("bend_range")) {
      const Json& bend = body.at("bend_range");
      if (!bend.is_number() || !(bend.get<double>() >= 0.0 && bend.get<double>() <= 48.0))
        context.fail(where + ": \"bend_range\" must be a number of semitones, 0 to 48");
      input.settings.bend_range = bend.get<double>();
    }
    if (body.contains("channel")) {
      const Json& channel = body.at("channel");
      // Compared as the number it is: 4294967297 is no channel, not 1 after a cut to 32 bits.
      if (!channel.is_number_integer() || channel.get<double>() < 0 || channel.get<double>() > 16)
        context.fail(where + ": \"channel\" must be 1 to 16, or 0 for every channel");
      input.settings.channel = channel.get<int>();
    }
    if (body.contains("file")) {
      if (!body.at("file").is_string()) context.fail(where + ": \"file\" must name a MIDI file");
      std::filesystem::path file(body.at("file").get<std::string>());
      // "song.mid" in a patch from the folder "sets" becomes "sets/song.mid"; an absolute name
      // stays as it is. The file is not opened here.
      if (file.is_relative() && !context.folder.empty()) file = std::filesystem::path(context.folder) / file;
      input.file = file.string();
    }
    if (body.contains("controls")) {
      const Json& controls = body.at("controls");
      if (!controls.is_object())
        context.fail(where +
                     ": \"controls\" must be an object of control numbers and pins, like {\"1\": \"osc.Freq\"}");
      for (const auto& [number, mapping] : controls.items())
        input.controls.push_back(ReadControl(number, mapping, where, context));
    }
    if (body.contains("programs")) {
      const Json& programs = body.at("programs");
      if (!programs.is_object())
        context.fail(where + ": \"programs\" must be an object of program numbers (1 to 128) and pin values");
      // The result is flat, one entry for each pin of a program: a program that sets three pins
      // adds three entries with the same number, and an empty object adds none.
      for (const auto& [number, values] : programs.items()) {
        const std::string what = where + ": program " + number;
        // Kept in the count from 1 to 128, whereas MidiControlSink::OnProgramChange reports 0 to
        // 127; code that compares the two must allow for the difference of one.
        const int program = WholeNumber(number, 1, 128, where + ": program ", context);
        if (!values.is_object()) context.fail(what + ": must be an object of pins and values");
        for (const auto& [pin_text, value] : values.items()) {
          const auto [instance, pin] = context.pin_reference(pin_text, what + ": ");
          const tfhost::PinDescription& d = context.pin(instance, pin);
          if (d.direction == DR_OUT) context.fail(what + ": " + pin_text + " is an output");
          // The stored value is a double, which cannot hold a text. Lists and switches are
          // accepted here, although ReadControl refuses them.
          if (d.data_type == DT_TEXT) context.fail(what + ": " + pin_text + " is a text pin; programs set numbers");
          MidiProgramValue stored;
          stored.program = program;
          stored.instance = instance;
          stored.pin = pin;
          stored.audio = d.data_type == DT_FSAMPLE;
          stored.value = context.value(instance, pin, value, what + ": " + pin_text + ": ");
          input.programs.push_back(stored);
        }
      }
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

}  // namespace tfcli
