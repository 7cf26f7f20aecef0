// Frames decoded per second, fed in reads of 64 KiB as a session delivers them.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/TestFrameTypes.h"
#include "TlvProtocolParser.h"

namespace {

void DecodeFrames(benchmark::State& state) {
    const uint32_t payload = static_cast<uint32_t>(state.range(0));
    std::vector<char> body(payload, 'p');
    std::vector<char> stream;
    const size_t frames = std::max<size_t>(1, (8u << 20) / (payload + 6));
    for (size_t i = 0; i < frames; ++i) {
        auto f = TlvFrame::BuildData(FRAME_DATA_D, body.data(), payload);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    TlvProtocolParser parser;
    TlvRecordList list;
    size_t decoded = 0;
    for (auto _ : state) {
        for (size_t off = 0; off < stream.size(); off += 65536) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, stream.size() - off));
            if (!parser.Decode(stream.data() + off, n, &list))
                state.SkipWithError("decode failed");
            decoded += list.count;
            benchmark::DoNotOptimize(list.records.get());
        }
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

} // namespace

BENCHMARK(DecodeFrames)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);
