// Each module's meaning table, as its library carries it in its record, against the pins the library describes
// (labels, lists and types), and the conversions between pin values and units, both ways, for every pin of
// every deliverable.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "deliverables.h"
#include "plugin_path.h"
#include "tfhost/library.h"
#include "tfhost/units.h"

namespace {

using modframe::PinMeaning;
using modframe::PinScale;

// Every deliverable, loaded once, by the id of its properties.
const std::map<std::string, std::unique_ptr<tfhost::Library>>& LibrariesById()
{
  static const auto* libraries = [] {
    auto* all = new std::map<std::string, std::unique_ptr<tfhost::Library>>();
    for (const char* deliverable : tftest::kDeliverables) {
      std::string error;
      auto library = tfhost::Library::Load(tftest::PluginPath(deliverable), &error);
      EXPECT_NE(library, nullptr) << error;
      if (library != nullptr) (*all)[library->Info().id] = std::move(library);
    }
    return all;
  }();
  return *libraries;
}

const PinMeaning* FindPinMeaning(const std::string& module_id, int pin)
{
  const auto& libraries = LibrariesById();
  const auto found = libraries.find(module_id);
  return found == libraries.end() ? nullptr : found->second->MeaningOf(pin);
}

TEST(UnitsTable, EveryRowMatchesThePinTheLibraryDescribes)
{
  ASSERT_EQ(LibrariesById().size(), std::size(tftest::kDeliverables));
  for (const auto& [id, library] : LibrariesById()) {
    SCOPED_TRACE(id);
    ASSERT_NE(library->Record(), nullptr) << library->RecordNote();
    EXPECT_EQ(library->Record()->ModuleId(), id);
    const auto& descriptions = library->Info().descriptions;
    ASSERT_EQ(descriptions.size(), library->Meaning().size());
    for (size_t i = 0; i < descriptions.size(); ++i) {
      const PinMeaning& row = library->Meaning()[i];
      const tfhost::PinDescription& pin = descriptions[i];
      SCOPED_TRACE(pin.label);
      EXPECT_EQ(pin.label, row.label);
      switch (pin.data_type) {
        case DT_ENUM:
          EXPECT_EQ(row.scale, PinScale::kList);
          ASSERT_NE(row.entries, nullptr);
          EXPECT_EQ(pin.range_text, row.entries);
          break;
        case DT_TEXT:
          EXPECT_EQ(row.scale, PinScale::kText);
          break;
        case DT_BOOL:
          EXPECT_EQ(row.scale, PinScale::kToggle);
          break;
        default:
          EXPECT_TRUE(row.scale == PinScale::kNumber || row.scale == PinScale::kDecibel);
          break;
      }
      if (row.scale_pin >= 0) {
        ASSERT_LT(static_cast<size_t>(row.scale_pin), descriptions.size());
        EXPECT_EQ(descriptions[static_cast<size_t>(row.scale_pin)].data_type, DT_ENUM);
      }
    }
  }
}

TEST(UnitsTable, ARowOutsideTheTableIsNone)
{
  EXPECT_NE(FindPinMeaning("OKT Blipsaw v4.1", 0), nullptr);
  EXPECT_EQ(FindPinMeaning("OKT Blipsaw v4.1", 21), nullptr);
  EXPECT_EQ(FindPinMeaning("OKT Blipsaw v4.1", -1), nullptr);
}

// Every number row converts both ways: volts -> unit -> volts gives the volts back, and a unit value ->
// volts -> unit gives the value back, at two sample rates and both values of a scale pin.
TEST(UnitsTable, EveryNumberPinConvertsBothWays)
{
  const double kVolts[] = {-4.0, -0.5, 0.0, 0.3, 1.0, 2.5, 5.0, 6.0, 9.75};
  for (const auto& [id, library] : LibrariesById())
    for (const PinMeaning& row : library->Meaning()) {
      if (row.scale != PinScale::kNumber && row.scale != PinScale::kDecibel) continue;
      SCOPED_TRACE(id + " " + row.label);
      for (double rate : {44100.0, 96000.0})
        for (int scale_value : {0, 1}) {
          const tfhost::MeaningContext context{rate, scale_value};
          int converted = 0;
          for (double volts : kVolts) {
            const std::optional<double> shown = tfhost::FromVolts(row, volts, context);
            if (!shown) {
              // Only a level of 0 or less has no decibel value.
              EXPECT_EQ(row.scale, PinScale::kDecibel);
              EXPECT_LE(volts * tfhost::MultiplierOf(row, context), 0.0);
              continue;
            }
            ++converted;
            const std::optional<double> back = tfhost::ToVolts(row, *shown, context);
            ASSERT_TRUE(back.has_value()) << volts;
            EXPECT_NEAR(*back, volts, 1e-12 * (1.0 + std::fabs(volts))) << "shown " << *shown;
            const std::optional<double> again = tfhost::FromVolts(row, *back, context);
            ASSERT_TRUE(again.has_value());
            EXPECT_NEAR(*again, *shown, 1e-12 * (1.0 + std::fabs(*shown)));
          }
          EXPECT_GE(converted, 5);
        }
    }
}

// Values taken from each module's own formula: a pin value and what it means.
struct KnownValue {
  const char* module_id;
  int pin;
  double volts;
  double shown;
  double sample_rate;
  // Matters to rows with a scale pin: Tapweave's pin 1 reads 61.6 V as 10 ms at 0, and 250 V as
  // 250 ms at 1.
  int scale_pin_value;
};

TEST(UnitsTable, ModuleFormulasGiveTheKnownValues)
{
  const KnownValue kCases[] = {
      {"OKT Blipsaw v4.1", 0, 6.0, 880.0, 44100.0, 0},               // 13.75 * 2^6
      {"OKT Blipsaw v4.1", 0, 4.0, 220.0, 44100.0, 0},               // 3520 steps per second / 16
      {"OKT Blipsaw v4.1", 17, 10.0, 1.05 * 11025.0, 44100.0, 0},    // cutoff (1 + 0.05) * rate / 4
      {"OKT Blipsaw v4.1", 17, 0.0, 551.25, 44100.0, 0},             // 0.05 * 11025
      {"OKT Blipsaw v4.1", 18, 1.0, 0.9, 44100.0, 0},                // damping 1 - 0.1
      {"OKT Oscimix", 0, 5.0, 440.0, 44100.0, 0},                    // 440 * 2^(10 * 0.5 - 5)
      {"OKT Oscimix", 0, 1.0, 27.5, 44100.0, 0},                     // the default
      {"Valdrenok Quintiq 5", 1, 5.0, 440.0, 44100.0, 0},            // frequency pin at 0.5
      {"Valdrenok Quintiq 5", 9, 3.0, 3.0, 44100.0, 0},              // gain 0.3 is +3 dB
      {"Valdrenok Quintiq 5", 8, 2.5, 0.5, 44100.0, 0},              // B = 1: half an octave
      {"Valdrenok Quintiq 5", 2, 3.0, 0.3, 44100.0, 0},              // shelf slope 0.3
      {"QRV Tapweave", 1, 61.6, 10.0, 44100.0, 0},                   // 61.6 inches there and back
      {"QRV Tapweave", 1, 250.0, 250.0, 44100.0, 1},                 // Scale millisec
      {"QRV Tapweave", 4, 5.0, 20.0 * std::log10(0.5), 44100.0, 0},  // half the input
      {"QRV Tapweave", 4, 10.0, 0.0, 44100.0, 0},                    // unity
      {"QRV Tapweave", 8, 10.0, 100.0, 44100.0, 0},                  // the whole ring
      {"OKT Tonalift", 1, 5.0, 0.0, 44100.0, 0},                     // unshifted
      {"OKT Tonalift", 1, 6.0, 1.0, 44100.0, 0},                     // double speed
      {"OKT Roomtail-12", 1, 5.0, 0.9, 44100.0, 0},                  // g with the default
      {"OKT Roomtail-12", 2, 5.0, 3675.0, 44100.0, 0},               // a twelfth of the rate
      {"Tonfield Tempulse V2", 2, 120.0, 120.0, 44100.0, 0},         // tempo times 0.1 is volts / 10
      {"XJ Beatspan Time", 0, 128.0, 128.0, 44100.0, 0},
      {"XJ Beatspan Time", 3, 0.5, 0.5, 44100.0, 0},   // 120 BPM, 1/4 note
      {"QRV Resynthon", 2, 1.0, 1.0, 44100.0, 0},      // 0.1 is an octave
      {"QRV Resynthon", 7, 10.0, 1000.0, 44100.0, 0},  // 1.0 is 1 kHz
      {"QRV Resynthon", 5, 2.0, 2.0, 44100.0, 0},      // "PM Ratio" 0.2 is ratio 2
  };
  for (const KnownValue& c : kCases) {
    const PinMeaning* row = FindPinMeaning(c.module_id, c.pin);
    ASSERT_NE(row, nullptr) << c.module_id << " " << c.pin;
    SCOPED_TRACE(std::string(c.module_id) + " " + row->label);
    const tfhost::MeaningContext context{c.sample_rate, c.scale_pin_value};
    const std::optional<double> shown = tfhost::FromVolts(*row, c.volts, context);
    ASSERT_TRUE(shown.has_value());
    EXPECT_NEAR(*shown, c.shown, 1e-9 * (1.0 + std::fabs(c.shown)));
    const std::optional<double> volts = tfhost::ToVolts(*row, c.shown, context);
    ASSERT_TRUE(volts.has_value());
    EXPECT_NEAR(*volts, c.volts, 1e-9 * (1.0 + std::fabs(c.volts)));
  }
}

// One text typed for one pin. An accepted case holds the expected voltage; a refused one holds NaN
// and a part of the message that must come back.
struct TextCase {
  const char* module_id;
  int pin;
  const char* text;
  int scale_pin_value;
  double volts;  // NaN: the text is refused
  const char* message_part;
};

TEST(UnitsTable, TextsInUnitsConvertOrAreRefusedNamingTheUnitsThatFit)
{
  const double kRefused = std::nan("");
  const TextCase kCases[] = {
      {"OKT Blipsaw v4.1", 0, "880 Hz", 0, 6.0, ""},
      {"OKT Blipsaw v4.1", 0, "0.88 kHz", 0, 6.0, ""},
      {"OKT Blipsaw v4.1", 0, "880hz", 0, 6.0, ""},
      {"OKT Blipsaw v4.1", 0, "6 V", 0, 6.0, ""},
      {"Valdrenok Quintiq 5", 3, "+6 dB", 0, 6.0, ""},
      {"Valdrenok Quintiq 5", 3, "-6.5 dB", 0, -6.5, ""},
      {"QRV Tapweave", 1, "250 ms", 1, 250.0, ""},
      {"QRV Tapweave", 1, "0.25 s", 1, 250.0, ""},
      {"QRV Tapweave", 1, "10 ms", 0, 61.6, ""},
      {"QRV Tapweave", 4, "-6.0206 dB", 0, 5.0, ""},
      {"XJ Beatspan Time", 0, "128 bpm", 0, 128.0, ""},
      {"OKT Tonalift", 1, "12 st", 0, 6.0, ""},
      {"OKT Tonalift", 1, "-1200 cents", 0, 4.0, ""},
      {"OKT Tonalift", 1, ".5 oct", 0, 5.5, ""},
      {"Valdrenok Quintiq 5", 3, "880 Hz", 0, kRefused, "\"dB\""},
      {"OKT Blipsaw v4.1", 0, "6 dB", 0, kRefused, "\"Hz\", \"kHz\" or \"V\""},
      {"OKT Blipsaw v4.1", 0, "0 Hz", 0, kRefused, "no pin value"},
      {"OKT Blipsaw v4.1", 0, "-10 Hz", 0, kRefused, "no pin value"},
      {"OKT Blipsaw v4.1", 0, "880 furlongs", 0, kRefused, "\"furlongs\""},
      {"OKT Blipsaw v4.1", 19, "3 Hz", 0, kRefused, "takes no unit"},
      {"XJ Beatspan Time", 0, "fast", 0, kRefused, "not a number and a unit"},
      // Note names on the shared pitch scale (A4 = 440 Hz, 13.75 * 2^5) wherever a pin takes hertz.
      {"OKT Blipsaw v4.1", 0, "A4", 0, 5.0, ""},
      {"OKT Blipsaw v4.1", 0, "a5", 0, 6.0, ""},
      {"OKT Blipsaw v4.1", 0, "C#3", 0, 3.0 + 4.0 / 12.0, ""},
      {"OKT Blipsaw v4.1", 0, "Db3", 0, 3.0 + 4.0 / 12.0, ""},
      {"OKT Oscimix", 0, "Eb2", 0, 2.0 + 6.0 / 12.0, ""},
      {"OKT Oscimix", 0, "C-1", 0, 5.0 - 69.0 / 12.0, ""},
      {"Valdrenok Quintiq 5", 1, "A2", 0, 3.0, ""},
      {"OKT Blipsaw v4.1", 0, "H4", 0, kRefused, "a note name such as \"A4\""},
      {"OKT Blipsaw v4.1", 0, "A", 0, kRefused, "\"Hz\", \"kHz\" or \"V\""},
      {"OKT Tonalift", 1, "A4", 0, kRefused, "\"oct\", \"st\", \"cents\" or \"V\""},
      // Levels that 0 V turns off.
      {"QRV Tapweave", 4, "off", 0, 0.0, ""},
      {"QRV Tapweave", 5, "-inf dB", 0, 0.0, ""},
      {"QRV Tapweave", 6, "-INF", 0, 0.0, ""},
      {"QRV Tapweave", 4, "loud", 0, kRefused, "\"dB\" or \"V\", or \"off\""},
      {"XJ Beatspan Time", 0, "off", 0, kRefused, "\"BPM\" or \"V\""},
  };
  for (const TextCase& c : kCases) {
    const PinMeaning* row = FindPinMeaning(c.module_id, c.pin);
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(std::string(c.module_id) + " " + row->label + " \"" + c.text + "\"");
    const tfhost::UnitConversion conversion = tfhost::ConvertQuantity(*row, c.text, {44100.0, c.scale_pin_value});
    if (std::isnan(c.volts)) {
      EXPECT_FALSE(conversion.volts.has_value());
      EXPECT_NE(conversion.error.find(c.message_part), std::string::npos) << conversion.error;
      EXPECT_NE(conversion.error.find(c.text), std::string::npos) << conversion.error;
    } else {
      ASSERT_TRUE(conversion.volts.has_value()) << conversion.error;
      EXPECT_NEAR(*conversion.volts, c.volts, 1e-4);
      EXPECT_TRUE(conversion.error.empty());
    }
  }
}

TEST(UnitsTable, ValuesWhereTheModuleHoldsThemWarn)
{
  struct HoldCase {
    const char* module_id;
    int pin;
    const char* text;
    bool warns;
  };
  const HoldCase kCases[] = {
      {"Valdrenok Quintiq 5", 8, "1 oct", true},  // the peaking band stops at half an octave
      {"Valdrenok Quintiq 5", 8, "0.4 oct", false}, {"Valdrenok Quintiq 5", 3, "+30 dB", true},
      {"Valdrenok Quintiq 5", 3, "+24 dB", false},  {"Valdrenok Quintiq 5", 1, "10 Hz", true},  // at least 20 Hz
      {"Valdrenok Quintiq 5", 1, "30 kHz", true},                                               // at most half the rate
      {"Valdrenok Quintiq 5", 1, "20 kHz", false},  {"OKT Roomtail-12", 2, "50 Hz", true},
      {"OKT Blipsaw v4.1", 0, "20 kHz", true},  // pitch held at 10 V
  };
  for (const HoldCase& c : kCases) {
    const PinMeaning* row = FindPinMeaning(c.module_id, c.pin);
    ASSERT_NE(row, nullptr);
    const tfhost::UnitConversion conversion = tfhost::ConvertQuantity(*row, c.text, {44100.0, 0});
    ASSERT_TRUE(conversion.volts.has_value()) << conversion.error;
    EXPECT_EQ(!conversion.warning.empty(), c.warns) << c.text << ": " << conversion.warning;
  }
}

// A value beyond what a module can hold is held at the limit, whether written in units, in volts or as the
// bare pin value, and the warning names the limit. tapweave's lines hold 1.1 s: 1500 ms would wrap round
// to a 400 ms echo; oscimix folds a pitch above half the rate back; blipsaw steps once per sample at most.
TEST(UnitsTable, ValuesBeyondWhatTheModuleHoldsAreHeldAtTheLimit)
{
  struct LimitCase {
    const char* module_id;
    int pin;
    const char* text;  // in units, or a bare pin value when `bare`
    bool bare;
    int scale_pin_value;
    double sample_rate;
    double volts;         // the pin value the host gives
    const char* warning;  // part of the warning; "" for none
  };
  const double kHalfRate44k = std::log2(22050.0 / 13.75);
  const LimitCase kCases[] = {
      {"QRV Tapweave", 1, "1500 ms", false, 1, 44100.0, 1099.9, "holds it at 1099.9 ms (the most"},
      {"QRV Tapweave", 2, "1.5 s", false, 1, 44100.0, 1099.9, "1099.9 ms"},
      {"QRV Tapweave", 3, "6000 V", false, 1, 44100.0, 1099.9, "1099.9 ms"},
      {"QRV Tapweave", 1, "1500", true, 1, 44100.0, 1099.9, "1099.9 ms"},
      {"QRV Tapweave", 1, "1099 ms", false, 1, 44100.0, 1099.0, ""},
      {"QRV Tapweave", 1, "6160", true, 0, 44100.0, 6160.0, ""},  // inches: 1000 ms, inside the line
      {"QRV Tapweave", 1, "-5 ms", false, 1, 44100.0, 0.0, "holds it at 0 ms (the least"},
      {"OKT Oscimix", 0, "30 kHz", false, 0, 44100.0, kHalfRate44k, "22050 Hz"},
      {"OKT Oscimix", 0, "30 kHz", false, 0, 96000.0, std::log2(30000.0 / 13.75), ""},
      {"OKT Blipsaw v4.1", 0, "3 kHz", false, 0, 44100.0, std::log2(2756.25 / 13.75), "2756.25 Hz"},
      {"OKT Blipsaw v4.1", 0, "2 kHz", false, 0, 44100.0, std::log2(2000.0 / 13.75), ""},
  };
  for (const LimitCase& c : kCases) {
    const PinMeaning* row = FindPinMeaning(c.module_id, c.pin);
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(std::string(c.module_id) + " " + row->label + " " + c.text);
    const tfhost::MeaningContext context{c.sample_rate, c.scale_pin_value};
    const tfhost::UnitConversion conversion = c.bare
                                                  ? tfhost::HoldWithinLimits(*row, std::stod(c.text), c.text, context)
                                                  : tfhost::ConvertQuantity(*row, c.text, context);
    ASSERT_TRUE(conversion.volts.has_value()) << conversion.error;
    EXPECT_NEAR(*conversion.volts, c.volts, 1e-9 * (1.0 + std::fabs(c.volts)));
    if (c.warning[0] == '\0') {
      EXPECT_TRUE(conversion.warning.empty()) << conversion.warning;
    } else {
      EXPECT_NE(conversion.warning.find(c.warning), std::string::npos) << conversion.warning;
      EXPECT_NE(conversion.warning.find(c.text), std::string::npos) << conversion.warning;
    }
  }
}

}  // namespace
