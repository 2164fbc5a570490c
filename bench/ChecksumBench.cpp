// The two error checks over a frame of the largest RTU size.
#include "ModbusBuffer.h"

#include <benchmark/benchmark.h>

namespace {

using Brevio::Byte;
using Brevio::Integer;
using Brevio::TModbusBuffer;

constexpr Integer FrameSize = 256;

// Fills the buffer once; the cursor ends at the last byte, so each check covers all of them.
void FillFrame(TModbusBuffer& buffer)
{
    for (Integer i = 0; i < FrameSize; ++i)
        buffer.PutByte(static_cast<Byte>(i * 37 + 11));
}

void BM_CRC16(benchmark::State& state)
{
    TModbusBuffer buffer(FrameSize);
    FillFrame(buffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.CRC16());
    state.SetBytesProcessed(state.iterations() * FrameSize);
}
BENCHMARK(BM_CRC16);

void BM_LRC8(benchmark::State& state)
{
    TModbusBuffer buffer(FrameSize);
    FillFrame(buffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.LRC8());
    state.SetBytesProcessed(state.iterations() * FrameSize);
}
BENCHMARK(BM_LRC8);

} // namespace
