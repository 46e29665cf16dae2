/*
 * Reads a module's behaviour as points in volts by running its own processing object.
 * MeasureThroughModule runs one block, then picks the kind of curve from the pin names it finds,
 * with the signal pins tried first. Buffer values are scaled by 10 to give volts.
 */
#include "measured_curve.h"

#include <algorithm>

#include "tfhost/host.h"

namespace tflv2ui {

namespace {

MeasuredCurve TransferCurve(tfhost::Host& host, tfhost::Instance* instance, int in, int out)
{
  const int n = host.Config().block_size;
  host.SetInputStatus(instance, in, PS_STREAMING);
  float* input = instance->OwnBuffer(in);
  // With 512 samples the ramp goes from -0.5 at i = 0 to exactly 0.5 at i = 511, which is -5 V to
  // 5 V. The block needs at least two samples, as n - 1 divides.
  for (int i = 0; i < n; ++i) input[i] = static_cast<float>(-0.5 + static_cast<double>(i) / (n - 1));
  host.RunBlock(n);
  const float* output = instance->Buffer(out);
  MeasuredCurve curve{"transfer curve, measured through the module", "Signal In (V)", "Signal Out (V)", {}};
  for (int i = 0; i < n; ++i) curve.points.emplace_back(10.0 * input[i], 10.0 * output[i]);
  return curve;
}

MeasuredCurve Envelope(tfhost::Instance* instance, int attack, int decay, int sustain, int release)
{
  auto volts = [&](int pin) { return 10.0 * instance->Buffer(pin)[0]; };
  // Stages of 2, 3 and 1 V with a sustain of 6 V give a hold of 3 and the points (0, 0), (2, 10),
  // (5, 6), (8, 6), (9, 0).
  const double a = volts(attack), d = volts(decay), s = volts(sustain), r = volts(release);
  // The sustain lasts as long as the note is held: drawn as long as the longest stage, so it is seen.
  const double hold = std::max({a, d, r, 1.0});
  return {"envelope of the module's stage values",
          "stage value (V): attack, decay, sustain held, release",
          "level (V)",
          {{0.0, 0.0}, {a, 10.0}, {a + d, s}, {a + d + hold, s}, {a + d + hold + r, 0.0}}};
}

}  // namespace

MeasuredCurve MeasureThroughModule(tfhost::Host& host, tfhost::Instance* instance)
{
  host.RunBlock();  // the processing object takes the panel's text
  const int in = instance->FindPin("Signal In"), out = instance->FindPin("Signal Out");
  if (in >= 0 && out >= 0) return TransferCurve(host, instance, in, out);
  const int attack = instance->FindPin("Attack"), decay = instance->FindPin("Decay");
  const int sustain = instance->FindPin("Sustain"), release = instance->FindPin("Release");
  if (attack >= 0 && decay >= 0 && sustain >= 0 && release >= 0)
    return Envelope(instance, attack, decay, sustain, release);
  // No points: DrawCurvePlot then leaves blank paper.
  return {};
}

}  // namespace tflv2ui
