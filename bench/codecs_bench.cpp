// Speed of the codecs on one core: the FSE block coder on 64 KiB blocks (next to zstd's FSE
// when the bench is linked with it), and the FSE channel codec on 16-bit strategy rows.
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codecs/codec_interface.h"
#include "codecs/fse_block.h"
#include "codecs/fse_codec.h"
#if CORVANE_BENCH_ZSTD
#include "zstd_fse_reference.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 65536;

// A channel-like block: small bytes far more often than large ones.
Bytes TypicalBlock(double skew) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Bytes block(kBlock);
  for (auto& b : block) {
    int s = 0;
    while (s < 255 && u(rng) > skew) ++s;
    b = static_cast<uint8_t>(s);
  }
  return block;
}

template <typename Code>
void TimeBlocks(benchmark::State& state, Code code) {
  for (auto _ : state) benchmark::DoNotOptimize(code());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BM_FseCompress(benchmark::State& state) {
  const Bytes src = TypicalBlock(state.range(0) / 100.0);
  Bytes dst(FSE_compressBound(kBlock));
  TimeBlocks(state, [&] { return FSE_compress(dst.data(), dst.size(), src.data(), src.size()); });
}

void BM_FseDecompress(benchmark::State& state) {
  const Bytes src = TypicalBlock(state.range(0) / 100.0);
  Bytes block(FSE_compressBound(kBlock)), out(kBlock);
  block.resize(FSE_compress(block.data(), block.size(), src.data(), src.size()));
  TimeBlocks(state, [&] { return FSE_decompress(out.data(), out.size(), block.data(), block.size()); });
}

#if CORVANE_BENCH_ZSTD
void BM_ZstdFseCompress(benchmark::State& state) {
  const Bytes src = TypicalBlock(state.range(0) / 100.0);
  Bytes dst(FSE_compressBound(kBlock));
  TimeBlocks(state, [&] { return zstd_ref::Compress(dst.data(), dst.size(), src.data(), src.size()); });
}

void BM_ZstdFseDecompress(benchmark::State& state) {
  const Bytes src = TypicalBlock(state.range(0) / 100.0);
  Bytes block(FSE_compressBound(kBlock)), out(kBlock);
  block.resize(zstd_ref::Compress(block.data(), block.size(), src.data(), src.size()));
  TimeBlocks(state, [&] { return zstd_ref::Decompress(out.data(), out.size(), block.data(), block.size()); });
}
BENCHMARK(BM_ZstdFseCompress)->Arg(10)->Arg(30)->Arg(70);
BENCHMARK(BM_ZstdFseDecompress)->Arg(10)->Arg(30)->Arg(70);
#endif
BENCHMARK(BM_FseCompress)->Arg(10)->Arg(30)->Arg(70);
BENCHMARK(BM_FseDecompress)->Arg(10)->Arg(30)->Arg(70);

// Most channel blocks of a river group are short (a median near 512 bytes) and hold an escape
// byte 255, which keeps the table at 512 states: building the tables costs as much as coding.
void BM_FseShortBlocks(benchmark::State& state) {
  const Bytes long_block = TypicalBlock(0.3);
  Bytes src(long_block.begin(), long_block.begin() + 512);
  src[100] = 255;
  Bytes block(FSE_compressBound(src.size())), out(src.size());
  block.resize(FSE_compress(block.data(), block.size(), src.data(), src.size()));
  for (auto _ : state) {
    Bytes coded(FSE_compressBound(src.size()));
    benchmark::DoNotOptimize(FSE_compress(coded.data(), coded.size(), src.data(), src.size()));
    benchmark::DoNotOptimize(FSE_decompress(out.data(), out.size(), block.data(), block.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_FseShortBlocks);

// The channel blocks of a max-level solve, as many at each size: sizes spread around a median
// of 150 bytes (a tenth above 1250), skewed bytes below 40, and in half of them an escape byte
// 255, which sets the table to 512 states. Each block is coded and decoded: most of the time
// goes to the tables.
struct RiverBlocks {
  std::vector<Bytes> blocks;
  std::vector<Bytes> coded;  // empty for blocks not coded
  size_t total = 0;
};

RiverBlocks MakeRiverBlocks() {
  std::mt19937 rng(13);
  std::lognormal_distribution<double> size(std::log(150.0), 1.65);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  RiverBlocks r;
  r.blocks.resize(400);
  for (size_t b = 0; b < r.blocks.size(); ++b) {
    Bytes& block = r.blocks[b];
    block.resize(std::clamp<size_t>(static_cast<size_t>(size(rng)), 8, kBlock));
    const double skew = 0.2 + 0.5 * u(rng);
    for (auto& x : block) {
      int s = 0;
      while (s < 40 && u(rng) > skew) ++s;
      x = static_cast<uint8_t>(s);
    }
    if (b % 2 == 0) block[rng() % block.size()] = 255;
    r.total += block.size();
  }
  r.coded.resize(r.blocks.size());
  for (size_t b = 0; b < r.blocks.size(); ++b) {
    r.coded[b].resize(FSE_compressBound(r.blocks[b].size()));
    const size_t c =
        FSE_compress(r.coded[b].data(), r.coded[b].size(), r.blocks[b].data(), r.blocks[b].size());
    r.coded[b].resize(FSE_isError(c) || c <= 1 ? 0 : c);
  }
  return r;
}

void BM_FseRiverBlocks(benchmark::State& state) {
  const RiverBlocks r = MakeRiverBlocks();
  Bytes dst(FSE_compressBound(kBlock)), out(kBlock);
  for (auto _ : state) {
    for (size_t b = 0; b < r.blocks.size(); ++b) {
      benchmark::DoNotOptimize(FSE_compress(dst.data(), dst.size(), r.blocks[b].data(), r.blocks[b].size()));
      if (!r.coded[b].empty()) {
        benchmark::DoNotOptimize(
            FSE_decompress(out.data(), r.blocks[b].size(), r.coded[b].data(), r.coded[b].size()));
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.total));
}
BENCHMARK(BM_FseRiverBlocks);

// The coded blocks of BM_FseRiverBlocks decoded one at a time, or in two lanes largest first, as
// a stream's first blocks are.
template <bool kLanes>
void BM_FseRiverBlocksDecode(benchmark::State& state) {
  const RiverBlocks r = MakeRiverBlocks();
  std::vector<size_t> order;
  for (size_t b = 0; b < r.blocks.size(); ++b) {
    if (!r.coded[b].empty()) order.push_back(b);
  }
  std::sort(order.begin(), order.end(),
            [&](size_t x, size_t y) { return r.blocks[x].size() > r.blocks[y].size(); });
  size_t decoded = 0;
  for (size_t b : order) decoded += r.blocks[b].size();
  struct Source : FseBlockSource {
    const RiverBlocks* r;
    const std::vector<size_t>* order;
    size_t next = 0;
    Bytes out[2] = {Bytes(kBlock), Bytes(kBlock)};
    bool Next(int lane, FseBlockToDecode* block) override {
      if (next == order->size()) return false;
      const size_t x = (*order)[next++];
      *block = {out[lane].data(), r->blocks[x].size(), r->coded[x].data(), r->coded[x].size()};
      return true;
    }
    void Done(int, size_t result) override { benchmark::DoNotOptimize(result); }
  } source;
  source.r = &r;
  source.order = &order;
  for (auto _ : state) {
    if (kLanes) {
      source.next = 0;
      FSE_decompressBlocks(source);
    } else {
      for (const size_t x : order) {
        benchmark::DoNotOptimize(
            FSE_decompress(source.out[0].data(), r.blocks[x].size(), r.coded[x].data(), r.coded[x].size()));
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
}
BENCHMARK(BM_FseRiverBlocksDecode<false>)->Name("BM_FseRiverBlocksDecodeAlone");
BENCHMARK(BM_FseRiverBlocksDecode<true>)->Name("BM_FseRiverBlocksDecodeInTwoLanes");

// Solved strategy rows of one river block: many hands pure (0 or 65535), the rest mixed.
std::vector<std::vector<uint16_t>> StrategyRows() {
  std::mt19937 rng(3);
  std::vector<std::vector<uint16_t>> rows(256, std::vector<uint16_t>(1081));
  for (auto& row : rows) {
    for (auto& v : row) {
      const uint32_t kind = rng() % 10;
      v = kind < 4 ? 0 : (kind < 6 ? 65535 : static_cast<uint16_t>(rng()));
    }
  }
  return rows;
}

// Regret-like rows of one river group: neighbouring hands differ by small steps (a third of
// them none), and each row is close to the row before it, which it is coded against.
std::vector<std::vector<uint16_t>> SmoothRows() {
  std::mt19937 rng(5);
  std::geometric_distribution<int> step(0.08);
  std::vector<std::vector<uint16_t>> rows(256, std::vector<uint16_t>(1081));
  for (auto& row : rows) {
    uint16_t v = static_cast<uint16_t>(rng());
    for (auto& x : row) {
      if (rng() % 3 != 0) v = static_cast<uint16_t>(v + (rng() % 2 ? step(rng) : -step(rng)));
      x = v;
    }
  }
  return rows;
}

// Regret rows as a max-level solve stores them: about one residual in eighteen is non-zero,
// and one in twenty-five of those needs an escape.
std::vector<std::vector<uint16_t>> SparseRows() {
  std::mt19937 rng(9);
  std::geometric_distribution<int> step(0.15);
  std::vector<std::vector<uint16_t>> rows(256, std::vector<uint16_t>(1081));
  for (auto& row : rows) {
    uint16_t v = static_cast<uint16_t>(rng());
    for (auto& x : row) {
      if (rng() % 18 == 0) {
        const int size = rng() % 25 == 0 ? 200 + static_cast<int>(rng() % 3000) : 1 + step(rng);
        v = static_cast<uint16_t>(v + (rng() % 2 ? size : -size));
      }
      x = v;
    }
  }
  return rows;
}

// Regret rows of a max-level river group as a solve of flop-3bet stores them: about 430 hands,
// no step at all in two of five stretches of 64 hands, about six steps in each of the others;
// half the stored bytes are 15 or more, and one in twenty-two is an escape.
std::vector<std::vector<uint16_t>> RiverRegretRows() {
  std::mt19937 rng(13);
  std::geometric_distribution<int> step(0.09);
  std::vector<std::vector<uint16_t>> rows(512, std::vector<uint16_t>(430));
  for (auto& row : rows) {
    uint16_t v = static_cast<uint16_t>(rng());
    bool quiet = false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i % 64 == 0) quiet = rng() % 5 < 2;
      if (!quiet && rng() % 11 == 0) {
        const int size = rng() % 22 == 0 ? 128 + static_cast<int>(rng() % 3000) : 1 + step(rng);
        v = static_cast<uint16_t>(v + (rng() % 2 ? size : -size));
      }
      row[i] = v;
    }
  }
  return rows;
}

// River regret rows after the first hundred iterations of a max solve: about a third of the
// steps are non-zero and a third of those need an escape.
std::vector<std::vector<uint16_t>> LateRiverRegretRows() {
  std::mt19937 rng(17);
  std::geometric_distribution<int> step(0.09);
  std::vector<std::vector<uint16_t>> rows(512, std::vector<uint16_t>(425));
  for (auto& row : rows) {
    uint16_t v = static_cast<uint16_t>(rng());
    for (size_t i = 0; i < row.size(); ++i) {
      if (rng() % 100 < 32) {
        const int size = rng() % 100 < 34 ? 128 + static_cast<int>(rng() % 3000) : 1 + step(rng);
        v = static_cast<uint16_t>(v + (rng() % 2 ? size : -size));
      }
      row[i] = v;
    }
  }
  return rows;
}

struct ByteSink {
  std::vector<Bytes> streams = std::vector<Bytes>(kCodecStreamCount);
  std::vector<size_t> positions = std::vector<size_t>(kCodecStreamCount, 0);
  static void Write(void* user, int stream, const uint8_t* bytes, int length) {
    auto& s = static_cast<ByteSink*>(user)->streams[stream];
    s.insert(s.end(), bytes, bytes + length);
  }
  static void Read(void* user, int stream, uint8_t* buffer, int length) {
    auto* self = static_cast<ByteSink*>(user);
    std::copy_n(self->streams[stream].begin() + static_cast<long>(self->positions[stream]), length, buffer);
    self->positions[stream] += static_cast<size_t>(length);
  }
  static uint64_t Available(void* user, int stream) {
    auto* self = static_cast<ByteSink*>(user);
    return self->streams[stream].size() - self->positions[stream];
  }
};

// Rows of `Make` (all of one length) coded each against the row before it when `predicted` is set.
template <auto Make, bool predicted>
void BM_ChannelEncode(benchmark::State& state) {
  const auto rows = Make();
  const int n = static_cast<int>(rows[0].size());
  ByteSink sink;  // keeps its capacity from one pass to the next
  for (auto _ : state) {
    for (auto& stream : sink.streams) stream.clear();
    CompressorInterface* encoder = CreateCompressor(kFseCodec, nullptr, nullptr, &ByteSink::Write, &sink);
    for (size_t r = 0; r < rows.size(); ++r) {
      CompressUint16Row(encoder, rows[r].data(), predicted && r > 0 ? rows[r - 1].data() : nullptr, n);
    }
    DeleteCompressor(encoder);
    benchmark::DoNotOptimize(sink.streams.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size() * n * 2));
}

template <auto Make, bool predicted>
void BM_ChannelDecode(benchmark::State& state) {
  const auto rows = Make();
  const size_t n = rows[0].size();
  ByteSink sink;
  CompressorInterface* encoder = CreateCompressor(kFseCodec, nullptr, nullptr, &ByteSink::Write, &sink);
  for (size_t r = 0; r < rows.size(); ++r) {
    CompressUint16Row(encoder, rows[r].data(), predicted && r > 0 ? rows[r - 1].data() : nullptr,
                      static_cast<int>(n));
  }
  DeleteCompressor(encoder);
  std::vector<uint16_t> out(rows.size() * n);
  for (auto _ : state) {
    std::fill(sink.positions.begin(), sink.positions.end(), 0);
    DecompressorInterface* decoder = CreateDecompressor(&ByteSink::Read, &sink, &ByteSink::Available);
    for (size_t r = 0; r < rows.size(); ++r) {
      const uint16_t* reference = predicted && r > 0 ? &out[(r - 1) * n] : nullptr;
      DecompressUint16Row(decoder, &out[r * n], reference, static_cast<int>(n));
    }
    DeleteDecompressor(decoder);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size() * n * 2));
}
// Two streams of the rows of `Make`, read one after the other or side by side.
template <auto Make, bool side_by_side>
void BM_ChannelDecodeTwoStreams(benchmark::State& state) {
  const auto rows = Make();
  const size_t n = rows[0].size();
  ByteSink sinks[2];
  for (ByteSink& sink : sinks) {
    CompressorInterface* encoder = CreateCompressor(kFseCodec, nullptr, nullptr, &ByteSink::Write, &sink);
    for (const auto& row : rows) CompressUint16Row(encoder, row.data(), nullptr, static_cast<int>(n));
    DeleteCompressor(encoder);
  }
  std::vector<uint16_t> out(2 * rows.size() * n);
  std::vector<FseUint16RowRead> reads[2];
  for (int k = 0; k < 2; ++k) {
    for (size_t r = 0; r < rows.size(); ++r)
      reads[k].push_back({&out[(k * rows.size() + r) * n], nullptr, static_cast<int>(n)});
  }
  for (auto _ : state) {
    DecompressorInterface* decoders[2];
    for (int k = 0; k < 2; ++k) {
      std::fill(sinks[k].positions.begin(), sinks[k].positions.end(), 0);
      decoders[k] = CreateDecompressor(&ByteSink::Read, &sinks[k], &ByteSink::Available);
    }
    if (side_by_side) {
      FseDecodeUint16RowsSideBySide(decoders[0], reads[0].data(), reads[0].size(), decoders[1],
                                    reads[1].data(), reads[1].size());
    } else {
      for (int k = 0; k < 2; ++k) {
        for (const FseUint16RowRead& read : reads[k])
          DecompressUint16Row(decoders[k], read.out, read.reference, read.count);
      }
    }
    for (DecompressorInterface* decoder : decoders) DeleteDecompressor(decoder);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 2));
}
BENCHMARK(BM_ChannelDecodeTwoStreams<LateRiverRegretRows, false>)->Name("BM_ChannelDecodeTwoStreamsInTurn");
BENCHMARK(BM_ChannelDecodeTwoStreams<LateRiverRegretRows, true>)
    ->Name("BM_ChannelDecodeTwoStreamsSideBySide");
BENCHMARK(BM_ChannelDecodeTwoStreams<RiverRegretRows, false>)->Name("BM_ChannelDecodeTwoSparseStreamsInTurn");
BENCHMARK(BM_ChannelDecodeTwoStreams<RiverRegretRows, true>)
    ->Name("BM_ChannelDecodeTwoSparseStreamsSideBySide");

BENCHMARK(BM_ChannelEncode<StrategyRows, false>)->Name("BM_ChannelEncodeStrategyRows");
BENCHMARK(BM_ChannelDecode<StrategyRows, false>)->Name("BM_ChannelDecodeStrategyRows");
BENCHMARK(BM_ChannelEncode<SmoothRows, true>)->Name("BM_ChannelEncodeSmoothRows");
BENCHMARK(BM_ChannelDecode<SmoothRows, true>)->Name("BM_ChannelDecodeSmoothRows");
BENCHMARK(BM_ChannelEncode<SparseRows, false>)->Name("BM_ChannelEncodeSparseRows");
BENCHMARK(BM_ChannelDecode<SparseRows, false>)->Name("BM_ChannelDecodeSparseRows");
BENCHMARK(BM_ChannelEncode<RiverRegretRows, false>)->Name("BM_ChannelEncodeRiverRegretRows");
BENCHMARK(BM_ChannelDecode<RiverRegretRows, false>)->Name("BM_ChannelDecodeRiverRegretRows");
BENCHMARK(BM_ChannelEncode<LateRiverRegretRows, false>)->Name("BM_ChannelEncodeLateRiverRegretRows");
BENCHMARK(BM_ChannelDecode<LateRiverRegretRows, false>)->Name("BM_ChannelDecodeLateRiverRegretRows");

}  // namespace

BENCHMARK_MAIN();
#else
int main() { return 0; }
#endif
