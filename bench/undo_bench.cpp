// The undo file's costs on the hot path of a repair in place: the rest hash
// over every byte of the table, and the writer's feed of it with regions
// marked. Arguments:
//   BM_Hash64        bytes per call
//   BM_RestFeed      bytes between regions of 150 bytes (0: none)
// bytes_per_second is in binary units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "undo/undo_hash.h"
#include "undo/undo_writer.h"

namespace {

std::vector<unsigned char> bytes_of(std::size_t n) {
  std::vector<unsigned char> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
  return b;
}

void BM_Hash64(benchmark::State& state) {
  const auto data = bytes_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hash64(data.data(), data.size(), 1));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash64)->Arg(150)->Arg(4096)->Arg(1 << 20);

// One 64 MiB table's pass in blocks of 1 MiB, as the run's scan makes it:
// each block's regions handed over, then the block fed to the rest hash.
void BM_RestFeed(benchmark::State& state) {
  constexpr std::size_t kBlock = 1 << 20;
  constexpr std::size_t kTable = 64 * kBlock;
  constexpr std::size_t kRegion = 150;
  const auto gap = static_cast<std::size_t>(state.range(0));
  const auto block = bytes_of(kBlock);
  std::error_code ignored;
  const auto dir = std::filesystem::temp_directory_path() / "hdrmedic-undo-bench";
  std::filesystem::create_directories(dir, ignored);
  const std::string table = (dir / "t.dbf").string();
  for (auto _ : state) {
    UndoWriter writer;
    if (!writer.begin(table, 0).ok()) state.SkipWithError("cannot begin an entry");
    const int f = writer.add_file(table, true, kTable);
    for (std::size_t at = 0; at < kTable; at += kBlock) {
      if (gap > 0) {
        for (std::size_t r = 0; r + kRegion <= kBlock; r += gap + kRegion) {
          writer.add_region(f, static_cast<int64_t>(at + r), block.data() + r, kRegion,
                            block.data() + r, kRegion);
        }
      }
      writer.feed_rest(f, static_cast<int64_t>(at), block.data(), kBlock);
    }
    writer.abandon();
  }
  std::filesystem::remove_all(dir, ignored);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTable));
}
BENCHMARK(BM_RestFeed)->Arg(0)->Arg(15000)->Arg(1350)->Unit(benchmark::kMillisecond);

}  // namespace
