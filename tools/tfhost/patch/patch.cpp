/*
 * Reads a patch, the JSON description of a render, into a checked Patch. A Loader serves one load
 * and fills m_patch in an order that later steps depend on: settings first, then instances,
 * connections and MIDI inputs, then pin values, --set values, events and outputs. A mistake in the
 * patch throws a Failure that names its path, a mistake on the command line a UsageError; input
 * that is doubtful but can be rendered only adds a warning. ParseDragPath and Patch::TotalFrames
 * work without a Loader but serve it too.
 */
#include "patch.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "failure.h"
#include "input_file.h"
#include "pin_kind_names.h"
#include "pixel_size.h"
#include "plugins.h"
#include "resample.h"
#include "text.h"
#include "tfhost/pin_text.h"
#include "tfhost/pin_value.h"
#include "tfhost/units.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

using Json = nlohmann::ordered_json;

// A new top-level key needs an entry here as well as code that reads it, since Load refuses
// unlisted keys before reading the rest. "description" and "layout" are accepted, but the Loader
// does not read them.
const std::vector<std::string> kTopKeys = {"description", "sample_rate", "block_size", "seconds",     "tempo",
                                           "transport",   "position",    "instances",  "connections", "events",
                                           "outputs",     "midi",        "layout"};
const std::vector<std::string> kInstanceKeys = {"module", "values", "description"};
// The most tfhost holds of one WAV source, as 32-bit floats at the file's and at the patch's rate.
constexpr uint64_t kSourceMemoryLimit = uint64_t{4} << 30;

// The longest render, in seconds: a year.
constexpr double kLongestRender = 86400.0 * 365;

const std::vector<std::string> kEventKeys = {"at",        "at_sample", "set",  "value", "tempo",       "position",
                                             "transport", "drag",      "path", "size",  "description", "ramp"};

using tfhost::NumberText;

// Line and column (from 1) of a byte offset in a text.
std::pair<size_t, size_t> LineColumn(const std::string& text, size_t offset)
{
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// The words carry their article because messages put them straight after "not", as in "must be a
// number, not a list".
std::string JsonTypeName(const Json& value)
{
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "true/false";
  if (value.is_number()) return "a number";
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  return "null";
}

// Holds the state of one load. The overrides and the optional text are borrowed from the caller
// and must outlive the Loader. Load can run only once for an object, as it moves m_patch and
// m_notes out at the end.
class Loader {
 public:
  Loader(const std::string& path, const PatchOverrides& overrides, const std::string* text = nullptr)
      : m_overrides(overrides), m_text(text)
  {
    m_patch.path = path;
    // A bare file name has no parent folder; m_folder is then empty, and relative sound files
    // count from the working folder.
    m_folder = fs::path(path).parent_path().string();
  }

  Patch Load()
  {
    const Json root = ReadJson();
    if (!root.is_object()) Fail("the patch must be a JSON object, not " + JsonTypeName(root));
    CheckKeys(root, kTopKeys, "the patch");
    ReadSettings(root);
    if (!root.contains("instances")) Fail("the patch has no \"instances\"");
    ReadInstances(root.at("instances"));
    if (root.contains("connections")) ReadConnections(root.at("connections"));
    // Comes after the instances, because controls and programs name pins, and before the values,
    // because a {"midi": ...} source looks its name up in m_patch.midi.
    if (root.contains("midi")) ReadMidi(root.at("midi"));
    // Needs the final sample rate and length from ReadSettings: WAV sources are read and resampled
    // here for just the part that the render plays.
    ReadValues(root.at("instances"));
    // A --set that names no pin, or a value the pin does not take, is a mistake on the command line.
    try {
      // Runs after the patch's own values so that Store replaces them: with 2 in the patch and
      // --set osc.Freq=3, the pin ends up with 3.
      ApplyCommandLineSets();
    } catch (const UsageError&) {
      // Caught ahead of the Failure handler so that it leaves unchanged; that handler turns what
      // the shared lookups throw into a usage error.
      throw;
    } catch (const Failure& failure) {
      throw UsageError(failure.what());
    }
    // Waits for the --set values, since a level from the command line clashes with a connection
    // just as one from the patch does.
    CheckSourcesAgainstConnections();
    WarnAboutSoundFiles();
    // Reads against the final settings and connections: a level event is refused on a pin that a
    // source or a connection feeds.
    if (root.contains("events")) ReadEvents(root.at("events"));
    if (!root.contains("outputs")) Fail("the patch has no \"outputs\": name the pins to record, like \"a.Out\"");
    ReadOutputs(root.at("outputs"));
    // The notes are gathered outside m_patch because ReadSource is const, and they join it only
    // here.
    m_patch.notes = std::move(m_notes);
    return std::move(m_patch);
  }

 private:
  // Marked noreturn so that functions such as FindInstance and ValueFromJson may end in a call to
  // it without returning a value.
  [[noreturn]] void Fail(const std::string& message) const { throw Failure(m_patch.path + ": " + message); }

  // Checks the nesting first, then parses with a callback that watches for repeated keys. A
  // duplicate is only noted during the parse and thrown after it, so a syntax error further on is
  // reported in its place.
  Json ReadJson()
  {
    const std::string text = m_text != nullptr ? *m_text : ReadInputFile(m_patch.path, kPatchSizeLimit, "the patch");
    CheckNesting(text);
    // A key given twice in one object is an error: JSON readers differ in which one they keep.
    std::vector<std::set<std::string>> keys_by_depth;
    std::vector<std::string> path;  // the key each open object was found under
    std::string last_key;
    std::string duplicate;
    // keys_by_depth holds one set of keys for each object that is open at the moment. The same key
    // in two different objects is therefore fine, and only a repeat within one object counts.
    const auto check = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      if (event == Event::object_start) {
        keys_by_depth.emplace_back();
        // The root object is opened before any key was seen and pushes an empty name. That is why
        // the message names a parent only when path holds more than one entry.
        path.push_back(last_key);
      } else if (event == Event::object_end) {
        if (!keys_by_depth.empty()) keys_by_depth.pop_back();
        if (!path.empty()) path.pop_back();
      } else if (event == Event::key && !keys_by_depth.empty()) {
        last_key = parsed.get<std::string>();
        // insert reports false for a key that this object already has; only the first duplicate is
        // kept for the message.
        if (!keys_by_depth.back().insert(last_key).second && duplicate.empty()) {
          duplicate = Quoted(last_key);
          if (path.size() > 1) duplicate += " in " + Quoted(path.back());
        }
      }
      // True keeps the parsed value: the callback watches and filters nothing out.
      return true;
    };
    try {
      Json root = Json::parse(text, check);
      if (!duplicate.empty()) throw Failure(m_patch.path + ": the key " + duplicate + " is given twice");
      return root;
    } catch (const nlohmann::json::out_of_range& error) {
      // A number beyond what a double holds (1e309): its place is where its text first stands.
      std::string why = error.what();
      // The number is taken from the library's message, between its first and last single quote:
      // '1e309' gives 1e309. Without quotes it stays empty and the place falls back to the start
      // of the text.
      const size_t quote = why.find('\'');
      const std::string number = quote == std::string::npos ? "" : why.substr(quote + 1, why.rfind('\'') - quote - 1);
      // find gives npos when the number is not in the text; the min turns that into the end of the
      // text.
      const auto [line, column] = LineColumn(text, number.empty() ? 0 : std::min(text.find(number), text.size()));
      throw Failure(m_patch.path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": the number " +
                    number + " is beyond what a number may be (about 1.8e308)");
    } catch (const nlohmann::json::parse_error& error) {
      // The parser counts bytes from 1 and LineColumn takes an offset from 0; a count of 0 stays 0
      // instead of wrapping.
      const size_t offset = error.byte > 0 ? error.byte - 1 : 0;
      const auto [line, column] = LineColumn(text, offset);
      std::string why = error.what();
      const size_t colon = why.find(": ", why.find("parse error"));
      if (colon != std::string::npos) why = why.substr(colon + 2);
      throw Failure(m_patch.path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                    ": malformed JSON: " + why);
    }
  }

  // Arrays and objects nested deeper than any patch needs are refused before parsing, with their place:
  // the reader and the messages about values walk them recursively.
  void CheckNesting(const std::string& text) const
  {
    constexpr int kDeepest = 64;
    // Follows just strings and brackets, in one pass without recursion. Brackets inside a string
    // do not count, and a backslash shields the next character, so an escaped quote does not end
    // the string. Unbalanced brackets are left for the parser to report.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // Raised first and then compared: the 64th open bracket still passes, the 65th fails.
        if (++depth > kDeepest) {
          const auto [line, column] = LineColumn(text, i);
          throw Failure(m_patch.path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                        ": arrays and objects nest more than " + std::to_string(kDeepest) + " deep here");
        }
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
  }

  void CheckKeys(const Json& object, const std::vector<std::string>& known, const std::string& what) const
  {
    for (const auto& [key, value] : object.items()) {
      if (std::find(known.begin(), known.end(), key) == known.end())
        Fail(what + ": unknown key " + Quoted(key) + " (known: " + Join(known) + ")");
    }
  }

  // A missing key gives the fallback without a range test; a value that is present must lie in
  // lowest .. highest, both ends included. ReadSettings passes the whole patch as `root`,
  // ReadEvents a single event.
  double Number(const Json& root, const char* key, double fallback, double lowest, double highest) const
  {
    if (!root.contains(key)) return fallback;
    const Json& value = root.at(key);
    if (!value.is_number()) Fail(Quoted(key) + " must be a number, not " + JsonTypeName(value));
    const double number = value.get<double>();
    if (!(number >= lowest && number <= highest))
      Fail(Quoted(key) + " is " + NumberText(number) + ", outside " + NumberText(lowest) + " .. " +
           NumberText(highest));
    return number;
  }

  void ReadSettings(const Json& root)
  {
    // The argument of value_or is worked out in either case, so a bad "sample_rate" in the patch
    // fails even when --sample-rate replaces it. The same holds for the other overrides below.
    m_patch.sample_rate = m_overrides.sample_rate.value_or(Number(root, "sample_rate", 44100.0, 1000.0, 768000.0));
    // Read as a double so that 256.5 can be refused; reading it as an int would cut it to 256
    // without a word.
    const double block_size = Number(root, "block_size", 256, 1, 65536);
    if (block_size != std::trunc(block_size))
      Fail("\"block_size\" is " + NumberText(block_size) + ": a block is a whole number of samples, 1 .. 65536");
    m_patch.block_size = m_overrides.block_size.value_or(static_cast<int>(block_size));
    m_patch.seconds = m_overrides.seconds.value_or(Number(root, "seconds", 2.0, 0.0, kLongestRender));
    m_patch.tempo = m_overrides.tempo.value_or(Number(root, "tempo", 120.0, 1.0, 1000.0));
    m_patch.position = Number(root, "position", 0.0, -1e9, 1e9);
    if (root.contains("transport")) {
      if (!root.at("transport").is_boolean()) Fail("\"transport\" must be true or false");
      m_patch.transport = root.at("transport").get<bool>();
    }
    // Each message names the value given and the rule it breaks ("--seconds nan" is no number, not negative).
    if (m_overrides.sample_rate && !(*m_overrides.sample_rate >= 1000.0 && *m_overrides.sample_rate <= 768000.0))
      throw UsageError("--sample-rate " + NumberText(*m_overrides.sample_rate) +
                       ": the sample rate must be a number of Hz in 1000 .. 768000");
    // The overrides already stand in m_patch at this point. Throwing here ends the load before
    // later steps compute with them.
    if (m_overrides.block_size && (*m_overrides.block_size < 1 || *m_overrides.block_size > 65536))
      throw UsageError("--block-size " + std::to_string(*m_overrides.block_size) +
                       ": the block size must be a whole number of samples in 1 .. 65536");
    if (m_overrides.seconds && !(*m_overrides.seconds >= 0.0 && *m_overrides.seconds <= 86400.0 * 365))
      throw UsageError("--seconds " + NumberText(*m_overrides.seconds) +
                       ": the length must be a number of seconds in 0 .. 31536000 (a year)");
    if (m_overrides.tempo && !(*m_overrides.tempo >= 1.0 && *m_overrides.tempo <= 1000.0))
      throw UsageError("--tempo " + NumberText(*m_overrides.tempo) +
                       ": the tempo must be a number of beats per minute in 1 .. 1000");
  }

  void ReadInstances(const Json& instances)
  {
    if (!instances.is_object() || instances.empty())
      Fail("\"instances\" must be an object of named instances, like {\"osc\": {\"module\": \"blipsaw\"}}");
    for (const auto& [name, body] : instances.items()) {
      const std::string where = "instance " + Quoted(name);
      // PinReference cuts at the first dot and ReadConnections at "->", so an instance name with
      // either could not be referred to. Pin labels are not limited in this way.
      if (name.empty() || name.find_first_of(". \t") != std::string::npos || name.find("->") != std::string::npos)
        Fail(where + ": an instance name must not be empty or hold dots, blanks or \"->\"");
      if (!body.is_object()) Fail(where + " must be an object with a \"module\"");
      CheckKeys(body, kInstanceKeys, where);
      if (!body.contains("module") || !body.at("module").is_string())
        Fail(where + ": \"module\" must name a module (a deliverable such as \"tapweave\", or a library path)");
      PatchInstance instance;
      instance.name = name;
      instance.module = body.at("module").get<std::string>();
      try {
        instance.library = LoadLibrary(instance.module, m_overrides.plugin_folder, m_folder);
      } catch (const Failure& failure) {
        // LoadLibrary knows nothing of the instance, so its message is thrown again with the
        // instance's name in front.
        Fail(where + ": " + failure.what());
      }
      // A pin's place in this vector is the pin index that connections, settings, events and
      // outputs store, so the order must not change afterwards.
      instance.pins = tfhost::PinsFromDescriptions(instance.library->Info());
      // The place in this list is the instance index. ReadValues walks the same JSON object later
      // and counts on the same order.
      m_patch.instances.push_back(std::move(instance));
    }
  }

  // Returns the place of the instance in m_patch.instances. The names are collected for the
  // message only when the search has failed.
  int FindInstance(const std::string& name, const std::string& context) const
  {
    for (size_t i = 0; i < m_patch.instances.size(); ++i)
      if (m_patch.instances[i].name == name) return static_cast<int>(i);
    std::vector<std::string> names;
    for (const PatchInstance& instance : m_patch.instances) names.push_back(instance.name);
    Fail(context + "unknown instance " + Quoted(name) + " (the patch has: " + Join(names) + ")");
  }

  // Labels must match exactly, upper and lower case included, and the first pin with the label is
  // taken. `instance` must already be a valid index.
  int FindPin(int instance, const std::string& label, const std::string& context) const
  {
    const PatchInstance& owner = m_patch.instances[static_cast<size_t>(instance)];
    for (size_t i = 0; i < owner.pins.size(); ++i)
      if (owner.pins[i].label == label) return static_cast<int>(i);
    std::vector<std::string> labels;
    for (const tfhost::PinDescription& pin : owner.pins) labels.push_back(Quoted(pin.label));
    Fail(context + owner.name + " (" + owner.module + ") has no pin " + Quoted(label) + "; its pins are " +
         Join(labels));
  }

  // "instance.pin" → (instance, pin)
  std::pair<int, int> PinReference(const std::string& text, const std::string& context) const
  {
    const std::string trimmed = Trim(text);
    // The first dot separates the two parts, so a label may hold dots itself: "osc.Freq.Fine" is
    // the pin "Freq.Fine" of "osc".
    const size_t dot = trimmed.find('.');
    // A dot at the very start or end would leave an empty instance name or label; both get the
    // message about the form instead of a failed lookup.
    if (dot == std::string::npos || dot == 0 || dot + 1 == trimmed.size())
      Fail(context + Quoted(trimmed) + " is not a pin: write instance.label, like \"osc.Output\"");
    const int instance = FindInstance(trimmed.substr(0, dot), context);
    return {instance, FindPin(instance, trimmed.substr(dot + 1), context)};
  }

  std::string PinName(int instance, int pin) const
  {
    const PatchInstance& owner = m_patch.instances[static_cast<size_t>(instance)];
    return owner.name + "." + owner.pins[static_cast<size_t>(pin)].label;
  }

  // The indices are not checked: they must come from FindInstance and FindPin or from a record
  // that stored them.
  const tfhost::PinDescription& Pin(int instance, int pin) const
  {
    return m_patch.instances[static_cast<size_t>(instance)].pins[static_cast<size_t>(pin)];
  }

  void ReadConnections(const Json& connections)
  {
    if (!connections.is_array()) Fail("\"connections\" must be a list of texts like \"a.Out -> b.In\"");
    for (const Json& item : connections) {
      if (!item.is_string()) Fail("connection " + item.dump() + ": must be a text like \"a.Out -> b.In\"");
      const std::string text = item.get<std::string>();
      const std::string context = "connection " + Quoted(text) + ": ";
      const size_t arrow = text.find("->");
      // A second arrow is refused, so "a.Out -> b.In -> c.In" is not taken for a chain.
      if (arrow == std::string::npos || text.find("->", arrow + 2) != std::string::npos)
        Fail(context + "write it as \"from.Output -> to.Input\"");
      const std::string left = Trim(text.substr(0, arrow));
      const std::string right = Trim(text.substr(arrow + 2));
      // Both sides must end in ".*" and have a name before it. A wildcard on one side only goes on
      // to PinReference, which looks for a pin labelled "*"; a bare ".*" fails there because its
      // dot comes first.
      if (left.size() > 2 && left.ends_with(".*") && right.size() > 2 && right.ends_with(".*")) {
        ConnectAll(left.substr(0, left.size() - 2), right.substr(0, right.size() - 2), context);
        continue;
      }
      const auto [from, from_pin] = PinReference(left, context);
      const auto [to, to_pin] = PinReference(right, context);
      Connect(from, from_pin, to, to_pin, context);
    }
  }

  // "a.* -> b.*": every output of a to the input of b with the same label.
  void ConnectAll(const std::string& from_name, const std::string& to_name, const std::string& context)
  {
    const int from = FindInstance(from_name, context);
    const int to = FindInstance(to_name, context);
    const PatchInstance& source = m_patch.instances[static_cast<size_t>(from)];
    int made = 0;
    for (size_t pin = 0; pin < source.pins.size(); ++pin) {
      if (source.pins[pin].direction != DR_OUT) continue;
      const auto& targets = m_patch.instances[static_cast<size_t>(to)].pins;
      for (size_t target = 0; target < targets.size(); ++target) {
        // An output of the target with the same label is passed over, so a label that the target
        // uses in both directions still finds the input.
        if (targets[target].label == source.pins[pin].label && targets[target].direction != DR_OUT) {
          // Connect applies its full checks, so a matching pair that is not audio, or an input
          // already taken, fails the whole line instead of being left out.
          Connect(from, static_cast<int>(pin), to, static_cast<int>(target), context);
          ++made;
          // Ends the search at the first match: an output gets at most one connection per target
          // here.
          break;
        }
      }
    }
    if (made == 0) Fail(context + "no output of " + from_name + " has the label of an input of " + to_name);
  }

  // Checks the directions, then the data types, then that the input is free, and appends only when
  // all of this holds. A connection written backwards gets a message of its own.
  void Connect(int from, int from_pin, int to, int to_pin, const std::string& context)
  {
    const tfhost::PinDescription& out = Pin(from, from_pin);
    const tfhost::PinDescription& in = Pin(to, to_pin);
    if (out.direction != DR_OUT) {
      if (in.direction == DR_OUT)
        Fail(context + PinName(from, from_pin) + " is an input and " + PinName(to, to_pin) +
             " an output: write the output first");
      Fail(context + PinName(from, from_pin) + " is an input: a connection starts at an output");
    }
    if (in.direction == DR_OUT)
      Fail(context + PinName(to, to_pin) + " is an output: an output cannot be connected to an output");
    if (out.data_type != DT_FSAMPLE || in.data_type != DT_FSAMPLE)
      Fail(context + "only audio pins connect; " + PinName(to, to_pin) + " is " + TypeName(in.data_type) + " and " +
           PinName(from, from_pin) + " is " + TypeName(out.data_type));
    // Only the receiving end is compared: one output may feed many inputs, but an input takes one
    // connection.
    for (const PatchConnection& existing : m_patch.connections) {
      if (existing.to == to && existing.to_pin == to_pin)
        Fail(context + PinName(to, to_pin) + " is already connected from " + PinName(existing.from, existing.from_pin));
    }
    m_patch.connections.push_back({from, from_pin, to, to_pin});
  }

  // Looks at the receiving end only, so an output that feeds others does not count as connected.
  bool IsConnected(int instance, int pin) const
  {
    return std::any_of(m_patch.connections.begin(), m_patch.connections.end(),
                       [&](const PatchConnection& c) { return c.to == instance && c.to_pin == pin; });
  }

  std::string ListEntries(const tfhost::PinDescription& pin) const { return tfhost::ListEntriesText(pin.range_text); }

  void CheckRange(const tfhost::PinDescription& pin, double number, const std::string& context) const
  {
    std::string why;
    if (!tfhost::WithinPinRange(pin, number, &why)) Fail(context + why);
  }

  // A value from its text, as typed on the command line or given as a JSON text.
  PinValue ValueFromText(const tfhost::PinDescription& pin, const std::string& text, const std::string& context) const
  {
    PinValue value;
    switch (pin.data_type) {
      case DT_TEXT:
        // A text pin takes the characters as they are: "12" stays a text and is not read as a
        // number.
        value.kind = PinValue::Kind::kText;
        value.text = text;
        return value;
      default: {
        std::string why;
        const auto number = tfhost::PinNumberFromText(pin, text, &why);
        // The added hint is for an audio input whose text is no number at all; a number refused
        // for another reason shows `why` alone.
        if (!number)
          Fail(context + why +
               (pin.data_type == DT_FSAMPLE && !tfhost::ParseNumber(text)
                    ? " (an audio input takes a level in volts or a source)"
                    : ""));
        value.kind = pin.data_type == DT_FSAMPLE ? PinValue::Kind::kLevel : PinValue::Kind::kNumber;
        value.number = *number;
        return value;
      }
    }
  }

  PinValue ValueFromJson(const tfhost::PinDescription& pin, const Json& json, const std::string& context,
                         bool allow_source) const
  {
    // A text goes to ValueFromText whatever the pin is; the other JSON types must suit the pin's
    // data type, which the branches below check one by one.
    if (json.is_string()) return ValueFromText(pin, json.get<std::string>(), context);
    if (pin.data_type == DT_TEXT) Fail(context + "needs a text, not " + JsonTypeName(json));
    if (json.is_number()) {
      const double number = json.get<double>();
      if (pin.data_type == DT_ENUM) {
        // Looked up among the list's entries rather than tested against a range, so a whole number
        // that belongs to no entry is refused.
        if (number != std::trunc(number) || !tfhost::ListValueFromText(pin.range_text, NumberText(number)))
          Fail(context + NumberText(number) + " is not a value of the list (" + ListEntries(pin) + ")");
      } else if (pin.data_type == DT_BOOL) {
        if (number != 0.0 && number != 1.0) Fail(context + "needs true or false, not " + NumberText(number));
      } else {
        CheckRange(pin, number, context);
      }
      PinValue value;
      value.kind = pin.data_type == DT_FSAMPLE ? PinValue::Kind::kLevel : PinValue::Kind::kNumber;
      value.number = number;
      return value;
    }
    if (json.is_boolean()) {
      if (pin.data_type != DT_BOOL) Fail(context + "needs " + ExpectedText(pin) + ", not true/false");
      PinValue value;
      value.number = json.get<bool>() ? 1.0 : 0.0;
      return value;
    }
    if (json.is_object() && pin.data_type == DT_FSAMPLE) {
      // Events and MIDI controls and programs pass false here, since they need one plain value.
      if (!allow_source) Fail(context + "a source is given as the pin's value, not in an event");
      PinValue value;
      value.kind = PinValue::Kind::kSource;
      value.source = ReadSource(json, context);
      return value;
    }
    Fail(context + "needs " + ExpectedText(pin) + ", not " + JsonTypeName(json));
  }

  // Worded to follow "needs " in the messages of ValueFromJson. A data type without a case of its
  // own is described as a number.
  std::string ExpectedText(const tfhost::PinDescription& pin) const
  {
    switch (pin.data_type) {
      case DT_FSAMPLE:
        return "a level in volts or a source object ({\"wav\": ...}, {\"sine\": ...}, {\"noise\": ...}, {\"midi\": "
               "...}, "
               "{\"jack\": ...})";
      case DT_ENUM:
        return "a list entry's name or value (" + ListEntries(pin) + ")";
      case DT_BOOL:
        return "true or false";
      case DT_TEXT:
        return "a text";
      default:
        return "a number";
    }
  }

  void ReadMidi(const Json& midi)
  {
    MidiPatchContext context;
    // The callbacks capture this Loader, which holds because context lives only as long as this
    // call.
    context.pin_reference = [this](const std::string& text, const std::string& where) {
      return PinReference(text, where);
    };
    // The written return type matters: without it the lambda would return a copy, and the
    // reference that std::function hands on would dangle.
    context.pin = [this](int instance, int pin) -> const tfhost::PinDescription& { return Pin(instance, pin); };
    context.value = [this](int instance, int pin, const Json& json, const std::string& where) {
      // Reads without the unit conversion that Setting does, and false refuses a source object: a
      // limit of a control or a program's value is one number.
      return ValueFromJson(Pin(instance, pin), json, where, false).number;
    };
    context.fail = [this](const std::string& message) { Fail(message); };
    context.folder = m_folder;
    m_patch.midi = ReadMidiInputs(midi, context);
  }

  // Checks the type but no range; a limit such as that of the sine's frequency is tested by the
  // caller.
  double SourceNumber(const Json& json, const char* key, double fallback, const std::string& context) const
  {
    if (!json.contains(key)) return fallback;
    if (!json.at(key).is_number()) Fail(context + Quoted(key) + " must be a number");
    return json.at(key).get<double>();
  }

  // The first key found in the order wav, sine, noise, midi, jack decides the kind. Its branch
  // names the keys that go with it, and CheckKeys at the end refuses the rest: {"sine": 440,
  // "wav": "a.wav"} is read as a WAV source and then fails on "sine".
  SignalSource ReadSource(const Json& json, const std::string& context) const
  {
    SignalSource source;
    std::vector<std::string> allowed;
    if (json.contains("wav")) {
      allowed = {"wav", "channel", "gain", "loop"};
      source.kind = SignalSource::Kind::kWav;
      if (!json.at("wav").is_string()) Fail(context + "\"wav\" must name a file");
      source.file = json.at("wav").get<std::string>();
      fs::path file(source.file);
      if (file.is_relative() && !m_folder.empty()) file = fs::path(m_folder) / file;
      source.file = file.string();
      if (!fs::exists(file)) Fail(context + source.file + ": no such file");
      if (json.contains("loop")) {
        if (!json.at("loop").is_boolean()) Fail(context + "\"loop\" must be true or false");
        source.loop = json.at("loop").get<bool>();
      }
      // Only what the render plays is held (a loop holds the whole file), read and resampled in pieces the
      // file really has; a source that would take more than kSourceMemoryLimit is refused.
      const uint64_t render_frames = m_patch.TotalFrames();
      std::shared_ptr<Audio> audio;
      try {
        const bool loop = source.loop;
        const double patch_rate = m_patch.sample_rate;
        // Answers how many frames to read once the file's rate is known. A render of 2 s at 44100
        // Hz is 88200 frames; from a file at 48000 Hz that takes 96000 frames plus a margin of
        // 65536 + 48000, so 209536 in all.
        auto frames_to_read = [loop, patch_rate, render_frames](int file_rate) -> uint64_t {
          if (loop) return kNoAudioLimit;
          const double at_file_rate = std::ceil(static_cast<double>(render_frames) * file_rate / patch_rate);
          // The resampler's filter looks ahead: a margin well past its length keeps the played part exact.
          const double margin = file_rate == static_cast<int>(patch_rate) ? 0.0 : 65536.0 + file_rate;
          // 1.8e19 lies just below 2^64, about 1.845e19, so the conversion to uint64_t stays
          // defined.
          return static_cast<uint64_t>(std::min(at_file_rate + margin, 1.8e19));
        };
        audio = std::make_shared<Audio>(ReadAudio(source.file, frames_to_read, kSourceMemoryLimit));
      } catch (const Failure& failure) {
        Fail(context + failure.what());
      }
      const double channel = SourceNumber(json, "channel", 1, context);
      if (channel != std::trunc(channel) || channel < 1 || channel > audio->channels)
        Fail(context + source.file + " has " + std::to_string(audio->channels) + " channel(s); \"channel\" " +
             NumberText(channel) + " does not exist (channels count from 1)");
      // Stored from 0 while the patch counts from 1: "channel": 2 becomes 1. WarnAboutSoundFiles
      // adds the one back for its message.
      source.channel = static_cast<int>(channel) - 1;
      // The file's rate is whole while the patch's need not be: with 44100 and 44100.5 the first
      // test sees no difference, and the second one does.
      const bool other_rate = audio->sample_rate != static_cast<int>(m_patch.sample_rate) ||
                              static_cast<double>(audio->sample_rate) != m_patch.sample_rate;
      if (other_rate && !m_overrides.no_resample) {
        // Saved before `audio` is replaced, since the note below reports the rate of the file and
        // not that of the resampled data.
        const int file_rate = audio->sample_rate;
        try {
          audio = std::make_shared<Audio>(ResampleAudio(*audio, m_patch.sample_rate,
                                                        source.loop ? kNoAudioLimit : render_frames, kSourceMemoryLimit,
                                                        source.file));
        } catch (const Failure& failure) {
          Fail(context + failure.what());
        }
        m_notes.push_back(source.file + " resampled from " + std::to_string(file_rate) + " Hz to " +
                          NumberText(m_patch.sample_rate) + " Hz (" + ResamplerName() + ")");
      } else if (other_rate)
        Fail(context + source.file + " is at " + std::to_string(audio->sample_rate) + " Hz but the patch renders at " +
             NumberText(m_patch.sample_rate) + " Hz; --no-resample keeps it as it is: convert the file, or render at " +
             std::to_string(audio->sample_rate) + " Hz (\"sample_rate\" or --sample-rate)");
      source.gain = SourceNumber(json, "gain", 1.0, context);
      source.audio = std::move(audio);
    } else if (json.contains("sine")) {
      allowed = {"sine", "volts"};
      source.kind = SignalSource::Kind::kSine;
      source.frequency = SourceNumber(json, "sine", 440.0, context);
      source.volts = SourceNumber(json, "volts", 5.0, context);
      // Half the sample rate itself is excluded: at 44100 Hz a sine of 22050 Hz is refused, while
      // 0 is accepted.
      if (!(source.frequency >= 0.0 && source.frequency < m_patch.sample_rate / 2))
        Fail(context + "the sine's frequency must lie in 0 .. half the sample rate");
    } else if (json.contains("noise")) {
      allowed = {"noise", "volts", "seed"};
      source.kind = SignalSource::Kind::kNoise;
      if (json.at("noise") != "white") Fail(context + "\"noise\" must be \"white\"");
      source.volts = SourceNumber(json, "volts", 5.0, context);
      const double seed = SourceNumber(json, "seed", 1.0, context);
      // The upper bound is 2^32 - 1, the largest uint32_t, so the cast below keeps the value; 0 is
      // refused.
      if (seed != std::trunc(seed) || seed < 1 || seed > 4294967295.0)
        Fail(context + "\"seed\" must be a whole number from 1");
      source.seed = static_cast<uint32_t>(seed);
    } else if (json.contains("midi")) {
      allowed = {"midi", "signal"};
      ReadMidiSource(json, context, &source);
    } else if (json.contains("jack")) {
      allowed = {"jack"};
      source.kind = SignalSource::Kind::kJack;
      // The type test has to stand first: on a value that is not a text, get would throw the
      // library's own exception instead of a message with the patch's path.
      if (!json.at("jack").is_string() || json.at("jack").get<std::string>().empty() ||
          json.at("jack").get<std::string>().find(':') != std::string::npos)
        Fail(context + "\"jack\" must name the input port, like \"guitar\" (without a colon)");
      source.port = json.at("jack").get<std::string>();
    } else {
      Fail(context + "a source needs \"wav\", \"sine\" or \"noise\" (or \"midi\" or \"jack\")");
    }
    // Cuts the ": " at the end of context, so that the message reads "pin osc.In source: unknown
    // key ...". The callers must therefore pass a context that ends in these two characters.
    CheckKeys(json, allowed, context.substr(0, context.size() - 2) + " source");
    return source;
  }

  void ReadMidiSource(const Json& json, const std::string& context, SignalSource* source) const
  {
    source->kind = SignalSource::Kind::kMidi;
    if (!json.at("midi").is_string()) Fail(context + "\"midi\" must name one of the patch's MIDI inputs");
    source->port = json.at("midi").get<std::string>();
    bool known = false;
    std::vector<std::string> names;
    // Collects the names while it searches, so that the message can list the inputs the patch has.
    // ReadMidi must have filled m_patch.midi by now.
    for (const MidiInput& input : m_patch.midi) {
      known = known || input.name == source->port;
      names.push_back(input.name);
    }
    if (!known)
      Fail(context + "no MIDI input " + Quoted(source->port) +
           (names.empty() ? std::string(" (the patch has no \"midi\" object)")
                          : " (the patch has: " + Join(names) + ")"));
    // A missing "signal" and one that is not a text both end in the same message as an unknown
    // word.
    const std::string signal =
        json.contains("signal") && json.at("signal").is_string() ? json.at("signal").get<std::string>() : "";
    if (signal == "pitch")
      source->signal = SignalSource::MidiSignal::kPitch;
    else if (signal == "gate")
      source->signal = SignalSource::MidiSignal::kGate;
    else if (signal == "velocity")
      source->signal = SignalSource::MidiSignal::kVelocity;
    else
      Fail(context + "a MIDI source needs \"signal\": \"pitch\", \"gate\" or \"velocity\"");
  }

  // Reads one value for an input or parameter and returns it without storing it: ReadValues passes
  // it to Store, ReadEvents keeps it in the event. `prefix` puts the event's number in front of
  // the messages.
  PinSetting Setting(int instance, int pin, const Json& json, bool allow_source, const std::string& prefix = "")
  {
    const std::string name = PinName(instance, pin);
    const std::string context = prefix + "pin " + name + ": ";
    const tfhost::PinDescription& description = Pin(instance, pin);
    if (description.direction == DR_OUT) Fail(context + "is an output; only inputs and parameters take values");
    PinSetting setting;
    setting.instance = instance;
    setting.pin = pin;
    setting.where = name;
    if (json.is_string()) {
      // "880 Hz" is converted and returned here. A plain "2.5" gives nothing and takes the usual
      // way below, where HoldNumber applies the module's limits.
      if (std::optional<PinValue> value = ValueInUnits(instance, pin, json.get<std::string>(), context)) {
        setting.value = *value;
        return setting;
      }
    }
    setting.value = ValueFromJson(description, json, context, allow_source);
    HoldNumber(instance, pin, json.is_string() ? json.get<std::string>() : json.dump(), context, &setting.value);
    return setting;
  }

  // What a pin's units row reads with: the patch's sample rate and the value of the row's scale pin.
  tfhost::MeaningContext MeaningContextOf(int instance, const modframe::PinMeaning& row) const
  {
    tfhost::MeaningContext meaning_context;
    meaning_context.sample_rate = m_patch.sample_rate;
    // Takes the value that the scale pin has at this moment, which is why ReadValues stores scale
    // pins before the pins that depend on them.
    if (row.scale_pin >= 0) meaning_context.scale_pin_value = CurrentListValue(instance, row.scale_pin);
    return meaning_context;
  }

  // A number given as the pin value itself, beyond what the module can hold (its units row says where), is
  // held at the limit with a warning, as a value in units is.
  void HoldNumber(int instance, int pin, const std::string& written, const std::string& context, PinValue* value)
  {
    // Texts and sources carry no single number that could be held at a limit.
    if (value->kind != PinValue::Kind::kLevel && value->kind != PinValue::Kind::kNumber) return;
    const tfhost::PinDescription& d = Pin(instance, pin);
    if (d.data_type != DT_FSAMPLE && d.data_type != DT_FLOAT) return;
    // The pin's own default is what its module starts with: never a value to warn about (tf_quintiq5's
    // bandwidths start at 3 V, which the module holds at half an octave).
    if (d.has_default && tfhost::ParseNumber(d.default_text) == value->number) return;
    const modframe::PinMeaning* row = MeaningOf(instance, pin);
    if (row == nullptr) return;
    const tfhost::UnitConversion held =
        tfhost::HoldWithinLimits(*row, value->number, written, MeaningContextOf(instance, *row));
    // No warning means the number lies within the limits and stays as written. With a warning,
    // volts must hold a value, since it is read without a test.
    if (held.warning.empty()) return;
    value->number = *held.volts;
    m_patch.warnings.push_back(m_patch.path + ": " + context + held.warning);
  }

  // The units table row of a pin, or null for a module without one.
  const modframe::PinMeaning* MeaningOf(int instance, int pin) const
  {
    const PatchInstance& owner = m_patch.instances[static_cast<size_t>(instance)];
    return owner.library->MeaningOf(Pin(instance, pin).description_index);
  }

  // The value the patch gives a pin so far (a list pin's value), else its default.
  int CurrentListValue(int instance, int pin) const
  {
    // A stored setting comes first, then the pin's default, then 0. Changes by an event are not
    // seen, because ReadEvents keeps them in m_patch.events and not in the settings.
    for (const PinSetting& setting : m_patch.settings)
      if (setting.instance == instance && setting.pin == pin) return static_cast<int>(setting.value.number);
    const tfhost::PinDescription& d = Pin(instance, pin);
    const auto number = d.has_default ? tfhost::ParseNumber(d.default_text) : std::nullopt;
    return number ? static_cast<int>(*number) : 0;
  }

  // A number with a unit ("880 Hz", "+6 dB", "250 ms") for a number pin, converted to the pin value through
  // the module's units table. Nothing when the text is a plain number or no number and unit at all, so that
  // the usual reading (and its messages) applies.
  std::optional<PinValue> ValueInUnits(int instance, int pin, const std::string& text, const std::string& context)
  {
    const tfhost::PinDescription& d = Pin(instance, pin);
    if (d.data_type != DT_FSAMPLE && d.data_type != DT_FLOAT) return std::nullopt;
    if (tfhost::ParseNumber(text)) return std::nullopt;
    const modframe::PinMeaning* row = MeaningOf(instance, pin);
    // A number row reads every other text itself (units, note names, "off"), and says which units fit when
    // it cannot; without one, only a number and a unit means a value in units.
    const bool number_row =
        row != nullptr && (row->scale == modframe::PinScale::kNumber || row->scale == modframe::PinScale::kDecibel);
    // Texts turned away here, such as a word without a number, go back to the caller and get the
    // messages of ValueFromText.
    if (!number_row && !tfhost::ParseQuantity(text)) return std::nullopt;
    // Without a row number_row is false, so only a number with a unit comes this far: a unit that
    // the module gives no way to convert.
    if (row == nullptr)
      Fail(context + Quoted(text) + ": " + m_patch.instances[static_cast<size_t>(instance)].module +
           " has no units table; give the value in volts");
    const tfhost::MeaningContext meaning_context = MeaningContextOf(instance, *row);
    const tfhost::UnitConversion conversion = tfhost::ConvertQuantity(*row, text, meaning_context);
    // Must come before the lines below, which read volts without a further test.
    if (!conversion.volts) Fail(context + conversion.error);
    if (!conversion.warning.empty()) m_patch.warnings.push_back(m_patch.path + ": " + context + conversion.warning);
    // The converted number still has to fit the pin's range; the message puts the text as written
    // before the reason, as in "880 Hz" = ...
    CheckRange(d, *conversion.volts, context + Quoted(text) + " = ");
    PinValue value;
    value.kind = d.data_type == DT_FSAMPLE ? PinValue::Kind::kLevel : PinValue::Kind::kNumber;
    value.number = *conversion.volts;
    // Kept as a pointer and not copied, so the row must live as long as the value that refers to
    // it.
    value.unit_row = row;
    value.unit_context = meaning_context;
    return value;
  }

  // Keeps at most one setting for a pin. A later value replaces the earlier one in its place, so
  // the list stays in the order in which the pins were first given.
  void Store(PinSetting setting)
  {
    for (PinSetting& existing : m_patch.settings) {
      if (existing.instance == setting.instance && existing.pin == setting.pin) {
        existing = std::move(setting);
        return;
      }
    }
    m_patch.settings.push_back(std::move(setting));
  }

  // A scale pin carries no mark of its own: it is recognised by a row of the module's units table
  // that names it.
  bool IsScalePin(int instance, int pin) const
  {
    const PatchInstance& owner = m_patch.instances[static_cast<size_t>(instance)];
    for (const modframe::PinMeaning& row : owner.library->Meaning())
      if (row.scale_pin == Pin(instance, pin).description_index) return true;
    return false;
  }

  void ReadValues(const Json& instances)
  {
    // Runs alongside the JSON object in the order in which ReadInstances filled m_patch.instances;
    // ordered_json keeps both walks alike. It must also advance for an instance without "values".
    int index = 0;
    for (const auto& [name, body] : instances.items()) {
      if (body.contains("values")) {
        const Json& values = body.at("values");
        if (!values.is_object())
          Fail("instance " + Quoted(name) + ": \"values\" must be an object of pin labels and values");
        // Pins that choose the unit of others (tapweave's Scale) first, so "L1": "10 ms" reads in the
        // Scale the patch gives, wherever it stands in the object.
        for (const bool scale_pins : {true, false}) {
          for (const auto& [label, json] : values.items()) {
            const int pin = FindPin(index, label, "instance " + Quoted(name) + ": ");
            // Both passes look up every label, but each value is stored in just one of them: scale
            // pins in the first, the others in the second. An unknown label thus fails in the
            // first pass.
            if (IsScalePin(index, pin) == scale_pins) Store(Setting(index, pin, json, true));
          }
        }
      }
      ++index;
    }
  }

  void ApplyCommandLineSets()
  {
    for (const std::string& text : m_overrides.sets) {
      // Cut at the first equals sign, so the value may hold further ones: a.Name=x=y gives the
      // text "x=y".
      const size_t equals = text.find('=');
      if (equals == std::string::npos) throw UsageError("--set " + text + ": write instance.pin=value");
      const auto [instance, pin] = PinReference(text.substr(0, equals), "--set " + text + ": ");
      const std::string value = text.substr(equals + 1);
      PinSetting setting;
      setting.instance = instance;
      setting.pin = pin;
      setting.where = PinName(instance, pin);
      if (Pin(instance, pin).direction == DR_OUT)
        Fail("--set " + text + ": " + setting.where + " is an output; only inputs and parameters take values");
      // The same two steps as in Setting, but the value is plain text from the command line: it is
      // not parsed as JSON, so a source object cannot be given here.
      if (std::optional<PinValue> in_units = ValueInUnits(instance, pin, value, "--set " + text + ": ")) {
        setting.value = *in_units;
      } else {
        setting.value = ValueFromText(Pin(instance, pin), value, "--set " + text + ": ");
        HoldNumber(instance, pin, value, "--set " + text + ": ", &setting.value);
      }
      // Replaces what the patch gave the pin, a source included. When --set names a pin twice, the
      // last one holds.
      Store(std::move(setting));
    }
  }

  // A sound file without frames gives silence, and channels no pin reads are likely a mistake: both load,
  // with a warning.
  void WarnAboutSoundFiles()
  {
    // Grouped by file name, so that a file used by several pins is judged once, with the channels
    // of all of them. Sources that a --set has replaced are no longer in the settings and do not
    // count.
    std::map<std::string, std::pair<const Audio*, std::set<int>>> files;
    for (const PinSetting& setting : m_patch.settings) {
      if (setting.value.kind != PinValue::Kind::kSource || setting.value.source.kind != SignalSource::Kind::kWav)
        continue;
      auto& [audio, channels] = files[setting.value.source.file];
      // A plain pointer is enough: the settings own the audio and do not change while this runs.
      audio = setting.value.source.audio.get();
      channels.insert(setting.value.source.channel);
    }
    for (const auto& [file, use] : files) {
      const auto& [audio, channels] = use;
      if (audio->frames == 0)
        m_patch.warnings.push_back(m_patch.path + ": " + file + " has no frames: its inputs get silence");
      // For a stereo file of which just the second channel is used, the set holds 1; its size 1 is
      // below 2, and the warning says "only 2".
      if (static_cast<int>(channels.size()) < audio->channels) {
        std::string used;
        for (int c : channels) used += (used.empty() ? "" : ", ") + std::to_string(c + 1);
        m_patch.warnings.push_back(m_patch.path + ": " + file + " has " + std::to_string(audio->channels) +
                                   " channels, of which the patch uses " + (channels.size() == 1 ? "only " : "") +
                                   used + " (\"channel\" chooses one per input)");
      }
    }
  }

  void CheckSourcesAgainstConnections() const
  {
    for (const PinSetting& setting : m_patch.settings) {
      // The other kinds cannot clash: Connect accepts audio inputs only, and those hold a level or
      // a source.
      if (setting.value.kind != PinValue::Kind::kLevel && setting.value.kind != PinValue::Kind::kSource) continue;
      for (const PatchConnection& c : m_patch.connections) {
        if (c.to == setting.instance && c.to_pin == setting.pin)
          Fail("pin " + setting.where + ": is connected from " + PinName(c.from, c.from_pin) +
               " and cannot also take a " + (setting.value.kind == PinValue::Kind::kSource ? "source" : "level"));
      }
    }
  }

  uint64_t EventSample(const Json& event, const std::string& context) const
  {
    const bool seconds = event.contains("at"), samples = event.contains("at_sample");
    // Equal flags mean that both times were given or neither.
    if (seconds == samples) Fail(context + "give its time as \"at\" (seconds) or \"at_sample\" (samples), once");
    const Json& time = event.at(seconds ? "at" : "at_sample");
    if (!time.is_number() || time.get<double>() < 0.0) Fail(context + "the time must be a number not below 0");
    const double value = time.get<double>();
    if (samples && value != std::trunc(value)) Fail(context + "\"at_sample\" must be a whole number");
    // No render is longer than a year: a later time is a mistake, and past 2^64 it would not convert.
    const double latest = kLongestRender * (samples ? m_patch.sample_rate : 1.0);
    if (!(value <= latest))
      Fail(context + "\"" + (samples ? "at_sample" : "at") + "\" is " + NumberText(value) + ", later than a year (" +
           NumberText(latest) + (samples ? " samples at this rate)" : " s)"));
    // Seconds are rounded to the nearest sample: 1.5 s at 44100 Hz is sample 66150. A value in
    // samples is already whole and only changes its type.
    return samples ? static_cast<uint64_t>(value) : static_cast<uint64_t>(std::llround(value * m_patch.sample_rate));
  }

  // "ramp": seconds over which a level moves from the value in force to the new one (0: a step).
  uint64_t RampFrames(const Json& event, const PinSetting& setting, const std::string& context) const
  {
    if (!event.contains("ramp")) return 0;
    const Json& ramp = event.at("ramp");
    if (!ramp.is_number() || !(ramp.get<double>() >= 0.0 && ramp.get<double>() <= 86400.0))
      Fail(context + "\"ramp\" must be a number of seconds in 0 .. 86400");
    // Decided by the kind of the value and not by the ramp's length, so "ramp": 0 on a parameter
    // is refused as well.
    if (setting.value.kind != PinValue::Kind::kLevel)
      Fail(context + "\"ramp\" moves the level of an audio input; " + setting.where + " takes its values as steps");
    // 0.01 s at 44100 Hz gives 441 frames.
    return static_cast<uint64_t>(std::llround(ramp.get<double>() * m_patch.sample_rate));
  }

  void ReadEvents(const Json& events)
  {
    if (!events.is_array()) Fail("\"events\" must be a list of objects");
    const uint64_t total = m_patch.TotalFrames();
    int number = 0;
    for (const Json& event : events) {
      // Counts from 1 in the order of the patch, so the messages fit what the user wrote, although
      // the list is sorted at the end.
      ++number;
      const std::string context = "event " + std::to_string(number) + ": ";
      if (!event.is_object()) Fail(context + "must be an object like {\"at\": 1.5, \"set\": \"a.Pin\", \"value\": 2}");
      CheckKeys(event, kEventKeys, "event " + std::to_string(number));
      PatchEvent out;
      out.sample = EventSample(event, context);
      // Adds one for each kind present: "set" together with "tempo" makes 2, an event with just a
      // time makes 0, and both are refused. The branches below can therefore test the kinds in any
      // order.
      const int kinds = static_cast<int>(event.contains("set")) + event.contains("tempo") +
                        event.contains("transport") + event.contains("position") + event.contains("drag");
      if (kinds != 1)
        Fail(context +
             "needs exactly one of \"set\" (with \"value\"), \"tempo\", \"transport\", \"position\", "
             "\"drag\" (with \"path\")");
      if (event.contains("ramp") && !event.contains("set")) Fail(context + "\"ramp\" goes with \"set\" only");
      if (event.contains("set")) {
        out.kind = PatchEvent::Kind::kSet;
        if (!event.at("set").is_string()) Fail(context + "\"set\" must name a pin, like \"osc.Mode\"");
        if (!event.contains("value")) Fail(context + "\"set\" needs a \"value\"");
        const auto [instance, pin] = PinReference(event.at("set").get<std::string>(), context);
        // False refuses a source object, and context goes in as the prefix, so that a message
        // starts like "event 3: pin osc.Freq: ".
        out.setting = Setting(instance, pin, event.at("value"), false, context);
        if (out.setting.value.kind == PinValue::Kind::kLevel && IsConnected(instance, pin))
          Fail(context + out.setting.where + " is connected and cannot take a level");
        // Only audio inputs can have a source as their setting, so a match here means that the
        // event brings a level.
        for (const PinSetting& setting : m_patch.settings)
          if (setting.instance == instance && setting.pin == pin && setting.value.kind == PinValue::Kind::kSource)
            Fail(context + out.setting.where + " is fed by a source and cannot take a level");
        out.ramp_frames = RampFrames(event, out.setting, context);
      } else if (event.contains("tempo")) {
        out.kind = PatchEvent::Kind::kTempo;
        // The key is known to be present, so the fallback is not used; the call serves for the
        // type and range checks.
        out.number = Number(event, "tempo", 120.0, 1.0, 1000.0);
      } else if (event.contains("position")) {
        out.kind = PatchEvent::Kind::kPosition;
        out.number = Number(event, "position", 0.0, -1e9, 1e9);
      } else if (event.contains("transport")) {
        out.kind = PatchEvent::Kind::kTransport;
        if (!event.at("transport").is_boolean()) Fail(context + "\"transport\" must be true (running) or false");
        out.running = event.at("transport").get<bool>();
      } else {
        out.kind = PatchEvent::Kind::kDrag;
        if (!event.at("drag").is_string()) Fail(context + "\"drag\" must name an instance with a panel");
        out.instance = FindInstance(event.at("drag").get<std::string>(), context);
        const PatchInstance& owner = m_patch.instances[static_cast<size_t>(out.instance)];
        if (!owner.library->Info().has_panel) Fail(context + owner.name + " (" + owner.module + ") has no panel");
        if (!event.contains("path") || !event.at("path").is_string())
          Fail(context + "\"drag\" needs a \"path\" like \"50,50:60,40\" (panel pixels of a 100x100 panel)");
        try {
          // ParseDragPath knows neither the patch nor the event, so the handler below throws its
          // message again with both in front.
          out.drag_path = ParseDragPath(event.at("path").get<std::string>());
        } catch (const Failure& failure) {
          Fail(context + failure.what());
        }
        // The path's pixels are those of a panel of "size" (default 100x100); `tfhost panel --size` takes
        // the same text, so a drag tried there with the same size does the same here.
        if (event.contains("size")) {
          if (!event.at("size").is_string()) Fail(context + "\"size\" must be a text like \"200x200\"");
          try {
            // ParseSize throws a UsageError, fit for the command line; catching it as a Failure
            // and passing it to Fail makes it a mistake in the patch.
            std::tie(out.drag_width, out.drag_height) = ParseSize(event.at("size").get<std::string>());
          } catch (const Failure& failure) {
            Fail(context + failure.what());
          }
        }
      }
      // Samples count from 0, so an event at `total` already lies after the last one. Such an
      // event is kept and only warned about. A render of length 0 gives no warning, as every event
      // would be late there.
      if (out.sample >= total && total > 0)
        m_patch.warnings.push_back(m_patch.path + ": " + context + "at sample " + std::to_string(out.sample) +
                                   ", after the end of the render (" + std::to_string(total) + " samples)");
      m_patch.events.push_back(std::move(out));
    }
    // Stable, so events on the same sample keep the order of the patch; otherwise two values for
    // one pin at the same time could change places.
    std::stable_sort(m_patch.events.begin(), m_patch.events.end(),
                     [](const PatchEvent& a, const PatchEvent& b) { return a.sample < b.sample; });
  }

  void ReadOutputs(const Json& outputs)
  {
    if (!outputs.is_array() || outputs.empty())
      Fail("\"outputs\" must be a list of output pins, like [\"room.Output\"]");
    for (const Json& item : outputs) {
      if (!item.is_string()) Fail("output " + item.dump() + ": must be a text like \"room.Output\"");
      const auto [instance, pin] =
          PinReference(item.get<std::string>(), "output " + Quoted(item.get<std::string>()) + ": ");
      const tfhost::PinDescription& d = Pin(instance, pin);
      if (d.direction != DR_OUT) Fail("output " + PinName(instance, pin) + ": is an input, not an output");
      if (d.data_type != DT_FSAMPLE) Fail("output " + PinName(instance, pin) + ": is not an audio output");
      // Repeats are not refused: a pin listed twice gives two outputs, in the order of the list.
      m_patch.outputs.push_back({instance, pin, PinName(instance, pin)});
    }
  }

  const PatchOverrides& m_overrides;
  const std::string* m_text = nullptr;  // the patch's text when it comes from elsewhere than its file
  Patch m_patch;
  mutable std::vector<std::string> m_notes;  // what sources read: filled while values are read
  std::string m_folder;
};

}  // namespace

uint64_t Patch::TotalFrames() const
{
  // Rounds to the nearest frame: 2 s at 44100 Hz is 88200, and 0.5 s at 11025 Hz is 5513, from
  // 5512.5. For a loaded patch the limits in ReadSettings keep the product within what llround can
  // return.
  return static_cast<uint64_t>(std::llround(seconds * sample_rate));
}

Patch LoadPatch(const std::string& path, const PatchOverrides& overrides)
{
  return Loader(path, overrides).Load();
}

// Parses `text` instead of the file at `path`; the path then serves for the messages and gives the
// folder that relative file names count from.
Patch LoadPatchText(const std::string& text, const std::string& path, const PatchOverrides& overrides)
{
  return Loader(path, overrides, &text).Load();
}

// Cuts the text at colons and each piece at its first comma: "50,50:60,40" gives the points (50,
// 50) and (60, 40). Its errors name just the drag path, so callers add where it stood.
std::vector<std::pair<int, int>> ParseDragPath(const std::string& text)
{
  std::vector<std::pair<int, int>> path;
  std::stringstream points(text);
  std::string point;
  while (std::getline(points, point, ':')) {
    const size_t comma = point.find(',');
    const auto x = comma == std::string::npos ? std::nullopt : tfhost::ParseNumber(point.substr(0, comma));
    const auto y = comma == std::string::npos ? std::nullopt : tfhost::ParseNumber(point.substr(comma + 1));
    // The bound of a million either way keeps the casts to int in range. Negative coordinates are
    // accepted, and a piece without a comma fails here because x and y are then empty.
    if (!x || !y || *x != std::trunc(*x) || *y != std::trunc(*y) || std::fabs(*x) > 1e6 || std::fabs(*y) > 1e6)
      throw Failure("drag path " + Quoted(text) + ": " + Quoted(point) + " is not a point X,Y in whole pixels");
    path.emplace_back(static_cast<int>(*x), static_cast<int>(*y));
  }
  // A single point such as "50,50" ends here, and so does an empty text, for which the loop above
  // does not run.
  if (path.size() < 2)
    throw Failure("drag path " + Quoted(text) + ": needs at least two points, X,Y:X,Y (press, ..., release)");
  return path;
}

}  // namespace tfcli
