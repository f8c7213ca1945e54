// Coverage for libFuzzer in a g++ build (for code clang 14 cannot compile,
// such as std::expected with libstdc++ 12): every instrumented call site is
// hashed into a table of 8-bit counters that libFuzzer reads. Built with
// -finstrument-functions; comparisons come from -fsanitize-coverage=trace-cmp.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {

constexpr std::size_t kCounters = 1 << 16;
alignas(64) std::uint8_t counters[kCounters];
std::uintptr_t pcs[2 * kCounters];  // one (pc, flags) pair per counter

struct Register {
  Register() {
    for (std::size_t i = 0; i < kCounters; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
  }
} registered;

}  // namespace

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* call_site) {
  const auto hash = reinterpret_cast<std::uintptr_t>(function) * 31 ^ reinterpret_cast<std::uintptr_t>(call_site);
  ++counters[(hash ^ (hash >> 16)) % kCounters];
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

// g++ reports comparisons of floating-point values too; libFuzzer has no use
// for them.
extern "C" __attribute__((no_instrument_function)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_instrument_function)) void __sanitizer_cov_trace_cmpd(double, double) {}
