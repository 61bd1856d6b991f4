// Parsing the RIP device list: the time per entry must stay flat as the list grows.
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/device_list.h"

namespace {

// A device list as the RIP application writes it: a header, then one entry per printer with the
// elements the reader uses and a few it does not.
std::string MakeDeviceList(std::int64_t entries)
{
    std::string document = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<DeviceInfoList>\r\n";
    for (std::int64_t i = 0; i < entries; ++i) {
        bool usb = i % 10 == 9;
        document += "  <DeviceInfo id=\"" + std::to_string(i) + "\">\r\n";
        document += "    <strNickName>Printer &amp; " + std::to_string(i) + "</strNickName>\r\n";
        document += "    <strLongModelName>Vantor Nimbleset QX-70</strLongModelName>\r\n";
        document += "    <ePortType>" + std::string(usb ? "1" : "0") + "</ePortType>\r\n";
        document += "    <uchIP>" + std::to_string(167815360 + (i % 200) * 16777216 % 2147483647) + "</uchIP>\r\n";
        document += "    <strUSBPortName>" + std::string(usb ? "USB001" : "") + "</strUSBPortName>\r\n";
        document += "    <nResolution>1200</nResolution>\r\n";
        document += "  </DeviceInfo>\r\n";
    }
    document += "</DeviceInfoList>\r\n";
    return document;
}

void BM_ParseDeviceList(benchmark::State& state)
{
    const std::string document = MakeDeviceList(state.range(0));
    for (auto _ : state) {
        CPortInfoList list;
        benchmark::DoNotOptimize(ParseDeviceList(document, list));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseDeviceList)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

// A hostile list: every entry left open, so each one encloses all that follow.
void BM_ParseNestedDeviceList(benchmark::State& state)
{
    std::string document;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        document += "<DeviceInfo><strNickName>n</strNickName><uchIP>1</uchIP>";
    document += "</DeviceInfo>";
    for (auto _ : state) {
        CPortInfoList list;
        benchmark::DoNotOptimize(ParseDeviceList(document, list));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseNestedDeviceList)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
