// The Google Benchmark side of the benchmarks (native only): the per-module benchmarks of bench_module.h
// registered as module/<name>/realistic|worst/<block> and roofline/<name>/<block>.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_module.h"

namespace tfbench {

// Registers every module benchmark of the registry with Google Benchmark.
void RegisterModuleBenchmarks();

// Registers, per deliverable and block, its run through the LV2 bridge plug-in and through the host alone
// (bridge/<name>/lv2 and bridge/<name>/direct).
void RegisterBridgeBenchmarks();

// Bytes held from operator new by the program and the libraries it loaded, now.
long long LiveBytes();

// Sets the ns_per_sample counter of a benchmark that ran `frames` samples per iteration.
void CountSamples(benchmark::State& state, int frames);

}  // namespace tfbench
