// Record check, one record per iteration, in one record buffer that stays hot
// as the run's own buffer does. Arguments:
//   len     record length in bytes, deletion flag included
//   damage  0: clean records; 1: one record in 1000 damaged; 2: every record
//           (a damaged record has one control byte in a judged field byte)
//   high    check_high
//   skips   the plan's skipped ranges: 0 none; 1 a lock field; 2 the lock field
//           and binary fields
// Time per iteration is time per record; bytes_per_second is in binary units.
#include "scrub/scrub.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// The rule read literally: a branch per byte, last byte first.
[[gnu::noinline]] int reference_scrub_planned(uint8_t* buffer, const ScrubPlan& plan,
                                              bool check_high, bool* eof_flag) {
  *eof_flag = false;
  int count = 0;
  if (buffer[0] != ' ' && buffer[0] != '*') {
    count = 1;
    *eof_flag = buffer[0] == 0x1A;
    buffer[0] = ' ';
  }
  for (std::size_t p = plan.record_length - 1u; p >= 1; --p) {
    if (plan.judged[p] == 0) continue;
    if (buffer[p] < 0x20 || (check_high && buffer[p] >= 0x7F)) {
      buffer[p] = ' ';
      ++count;
    }
  }
  return count;
}

enum class Skips { none = 0, lock = 1, plan = 2 };

constexpr uint16_t kLockBegin = 1;
constexpr uint16_t kLockLength = 8;

// The lock field first, as tables carry it, then an integer field, and on
// longer records a double field and a memo pointer every 100 bytes.
std::vector<SkipRange> skip_ranges(uint16_t length, Skips skips) {
  std::vector<SkipRange> ranges;
  if (skips == Skips::none) return ranges;
  ranges.push_back({kLockBegin, kLockBegin + kLockLength});
  if (skips == Skips::lock) return ranges;
  ranges.push_back({9, 13});
  if (length < 60) return ranges;
  ranges.push_back({13, 21});
  for (uint16_t at = 50; at + 4 < length; at = static_cast<uint16_t>(at + 100))
    ranges.push_back({at, static_cast<uint16_t>(at + 4)});
  return ranges;
}

// One record buffer and the bad bytes that are put into it on schedule, from
// a ring of kDamageSlots random places and values.
constexpr std::size_t kDamageSlots = 1024;

struct Workload {
  std::vector<uint8_t> record;
  ScrubPlan plan;
  std::vector<std::size_t> damage_at;
  std::vector<uint8_t> damage_value;
};

Workload make_workload(uint16_t length, Skips skips) {
  std::mt19937 rng(length * 3u + static_cast<unsigned>(skips));
  std::uniform_int_distribution<int> printable(0x20, 0x7E);
  std::uniform_int_distribution<int> any(0x00, 0xFF);
  std::uniform_int_distribution<int> control(0x00, 0x1F);
  Workload w;
  w.plan = scrub_plan(length, skip_ranges(length, skips));
  w.record.resize(length);
  w.record[0] = ' ';
  std::vector<std::size_t> judged;
  for (std::size_t p = 1; p < length; ++p) {
    const bool skipped = w.plan.judged[p] == 0;
    w.record[p] = static_cast<uint8_t>(skipped ? any(rng) : printable(rng));
    if (!skipped) judged.push_back(p);
  }
  if (judged.empty()) return w;
  std::uniform_int_distribution<std::size_t> pick(0, judged.size() - 1);
  for (std::size_t i = 0; i < kDamageSlots; ++i) {
    w.damage_at.push_back(judged[pick(rng)]);
    w.damage_value.push_back(static_cast<uint8_t>(control(rng)));
  }
  return w;
}

uint64_t damage_period(int64_t damage) {
  if (damage == 0) return std::numeric_limits<uint64_t>::max();
  return damage == 1 ? 1000 : 1;
}

const char* label(int64_t damage, Skips skips) {
  static const char* const kLabels[3][3] = {{"clean", "clean lock", "clean plan"},
                                            {"0.1%", "0.1% lock", "0.1% plan"},
                                            {"all", "all lock", "all plan"}};
  return kLabels[damage][static_cast<int>(skips)];
}

// The check the clean run makes, with the plan built once for the table.
struct Fast {
  static int planned(uint8_t* b, const ScrubPlan& plan, bool high, bool* eof) {
    return scrub_record_planned(b, plan, high, eof);
  }
};

struct Reference {
  static int planned(uint8_t* b, const ScrubPlan& plan, bool high, bool* eof) {
    return reference_scrub_planned(b, plan, high, eof);
  }
};

template <typename Impl>
void check_records(benchmark::State& state) {
  const auto length = static_cast<uint16_t>(state.range(0));
  const int64_t damage = state.range(1);
  const bool check_high = state.range(2) != 0;
  const auto skips = static_cast<Skips>(state.range(3));
  Workload w = make_workload(length, skips);
  if (w.damage_at.empty()) {
    state.SkipWithError("no judged byte to damage");
    return;
  }
  uint8_t* buffer = w.record.data();

  const uint64_t period = damage_period(damage);
  uint64_t countdown = period;
  std::size_t next_damage = 0;
  int64_t repairs = 0;
  bool eof = false;
  for (auto _ : state) {
    if (--countdown == 0) {
      countdown = period;
      buffer[w.damage_at[next_damage]] = w.damage_value[next_damage];
      next_damage = (next_damage + 1) % kDamageSlots;
    }
    const int count = Impl::planned(buffer, w.plan, check_high, &eof);
    repairs += count;
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
  state.counters["repairs_per_record"] =
      benchmark::Counter(static_cast<double>(repairs), benchmark::Counter::kAvgIterations);
  state.SetLabel(label(damage, skips));
}

void record_shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"len", "damage", "high", "skips"});
  b->ArgsProduct({{20, 150, 2000}, {0, 1, 2}, {0, 1}, {0, 1, 2}});
}

BENCHMARK_TEMPLATE(check_records, Reference)->Apply(record_shapes);
BENCHMARK_TEMPLATE(check_records, Fast)->Apply(record_shapes);

}  // namespace
