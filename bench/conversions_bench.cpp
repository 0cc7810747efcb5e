// Nanoseconds per call of the two conversions every pass makes: reading a number from an entry
// line, and the decimal form of a number for the node label.
#include <benchmark/benchmark.h>

#include <string_view>

#include "textio/conversions.h"
#include "textio/field_entry.h"
#include "textio/text.h"

namespace {

void scanNumberOf(benchmark::State& state, std::string_view line) {
  for (auto _ : state) {
    size_t position = 0;
    benchmark::DoNotOptimize(textio::scanNumber(line, position));
    benchmark::DoNotOptimize(position);
  }
}
BENCHMARK_CAPTURE(scanNumberOf, net, std::string_view("13"));
BENCHMARK_CAPTURE(scanNumberOf, largest_node, std::string_view("65535"));
BENCHMARK_CAPTURE(scanNumberOf, fraction, std::string_view("12.5"));
BENCHMARK_CAPTURE(scanNumberOf, blanks_inside, std::string_view(" 1 3 "));
BENCHMARK_CAPTURE(scanNumberOf, hexadecimal, std::string_view("&H1F"));
BENCHMARK_CAPTURE(scanNumberOf, exponent, std::string_view("3E+09"));
BENCHMARK_CAPTURE(scanNumberOf, eighteen_digits, std::string_view("123456789012345678"));

void decimalTextOf(benchmark::State& state, float value) {
  textio::TextPool pool;
  for (auto _ : state) {
    benchmark::DoNotOptimize(textio::decimalText(pool, value).bytes().size());
  }
}
BENCHMARK_CAPTURE(decimalTextOf, net, 13.0f);
BENCHMARK_CAPTURE(decimalTextOf, largest_node, 65535.0f);
BENCHMARK_CAPTURE(decimalTextOf, fraction, 12.5f);
BENCHMARK_CAPTURE(decimalTextOf, seven_digits, 3.141593f);
BENCHMARK_CAPTURE(decimalTextOf, exponent, 3e9f);

}  // namespace

BENCHMARK_MAIN();
