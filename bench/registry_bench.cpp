// Placeholder until the registry benchmarks land.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
