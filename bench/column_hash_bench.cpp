// C-model time of one full block of the column hash per kernel form: 64
// lanes times the form's largest block width of random rows below r, one
// launch by name each. After each run the rows and hashes go to a file that
// the Python model of plain Poseidon beside the kernel checks row by row
// (column_hash_check.py); mode 4 also hashes 64 maxW + 1 rows, a full block
// and a block of one lane. The short cases hash a few rows per form: their
// C-model commands are nearly those of a full block, on narrower operands,
// so they show the cost per command.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "cmodel_memory.h"
#include "column_hash_kernels.h"
#include "firmware_api_records.h"
#include "lookup_tables.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t kCols = 0x100100000ull, kColStep = 0x80000;
constexpr uint64_t kOut = 0x100700000ull, kBlock = 0x100900000ull;
const char* const kKernels[] = {"tpu_column_hash",    "tpu_column_hash_v2", "tpu_column_hash_v3",
                                "tpu_column_hash_v4", "tpu_column_hash_v5", "tpu_column_hash_v6",
                                "tpu_column_hash_v7"};
// r - 1, most significant 16-bit limb first, for the draw below r.
constexpr uint16_t kRTop = 0x73ed;

uint8_t* gmem(uint64_t a) { return static_cast<uint8_t*>(tpu_global_mem_addr(a)); }

void random_columns(uint32_t len, std::mt19937& rng) {
  for (int k = 0; k < 11; ++k)
    for (uint32_t e = 0; e < len; ++e) {
      uint16_t limbs[16];
      for (auto& l : limbs) l = static_cast<uint16_t>(rng());
      limbs[15] = static_cast<uint16_t>(limbs[15] % kRTop);  // below r
      std::memcpy(gmem(kCols + k * kColStep + 32ull * e), limbs, 32);
    }
}

// Writes the rows and hashes and runs the Python check; "" when all agree.
std::string check_with_python(uint32_t len, int mode) {
  const std::string path = "column_hash_bench_rows_" + std::to_string(mode) + ".txt";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "cannot write " + path;
  for (uint32_t e = 0; e < len; ++e) {
    for (int k = 0; k <= 11; ++k) {
      const uint8_t* p = k < 11 ? gmem(kCols + k * kColStep + 32ull * e) : gmem(kOut + 32ull * e);
      for (int i = 0; i < 32; ++i) std::fprintf(f, "%02x", p[i]);
      std::fputc(k < 11 ? ' ' : '\n', f);
    }
  }
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 '" QY_BENCH_SOURCE_DIR "/column_hash_check.py' " + path;
  const int status = std::system(cmd.c_str());
  std::remove(path.c_str());
  return status == 0 ? "" : "hashes differ from the Python model";
}

void hash_rows(benchmark::State& state, int mode, uint32_t len) {
  if (!get_nodechip_status(0)) {
    cmodel_init(0, 1ull << 24);
    set_cur_nodechip_idx(0);
    load_lookup_tables();
  }
  std::mt19937 rng(static_cast<unsigned>(mode));
  random_columns(len, rng);
  wq_api_column_hash_t rec;
  std::memset(&rec, 0, sizeof(rec));
  for (int k = 0; k < 11; ++k) rec.descriptor[k] = kCols + k * kColStep;
  rec.output = kOut;
  rec.extra = kBlock;
  rec.len = static_cast<int32_t>(len);
  rec.init = 1;
  rec.mode = mode;
  tpu_kernel_func_t f = tpu_get_kernel_func_by_name(kKernels[mode]);
  for (auto _ : state) f(&rec);
  const std::string failure = check_with_python(len, mode);
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["rows"] = len;
}

void full_block(benchmark::State& state, int mode, bool plus_one) {
  hash_rows(state, mode,
            64u * static_cast<uint32_t>(column_hash_max_w(mode + 1)) + (plus_one ? 1 : 0));
}

void short_rows(benchmark::State& state, int mode) { hash_rows(state, mode, 64); }

}  // namespace

BENCHMARK_CAPTURE(short_rows, form1, 0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(short_rows, form4, 3)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(short_rows, form5, 4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form1, 0, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form2, 1, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form3, 2, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form4, 3, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form5, 4, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form6, 5, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form7, 6, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(full_block, form5_plus_one_row, 4, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
