// Lane-moving wrappers of the kernel interface on the C model: sequences
// against their closed form, transposes, broadcasts, gathers, scatters and
// the masked select against a numpy model, the bank-conflict choice of the
// batch-broadcast forms on the decoded commands, and the wrappers' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bdc_cmd_fields.h"
#include "conv_mm_test_util.h"
#include "kernel_data_util.h"
#include "kernel_dist_oracle_py.h"

namespace {

using kdata::count;
using kdata::lmem;
using kdata::load;
using kdata::read;

// Tests the lane-moving wrappers in three ways: by the data they produce, by the commands they
// emit and by the checks that stop them. For the data, each entry of a case table draws random
// operands, loads them, calls one wrapper and reads the result back, keeping everything in an Io.
// The operands then go to files, one oracle run computes the expected arrays, and a second loop
// compares them. The command tests capture what a call stores without looking at results, and the
// death tests run bad calls in a child process.
const uint32_t IA = lmem(0, 0x0), DA = lmem(0, 0x10000), PA = lmem(0, 0x20000),
               MA = lmem(0, 0x30000);

using Raw = std::vector<uint64_t>;

Raw rand_raw(size_t n, data_type_t t, std::mt19937& rng) {
  const int bits = 8 * tpu_data_type_size(t);
  Raw v(n);
  // A 32-bit type takes the generator's value directly, since shifting 1u by 32 is undefined.
  // Narrower types are masked to their width, 0xFFFF for two bytes, so the values equal the
  // zero-extended ones that read returns.
  for (auto& x : v) x = bits == 32 ? rng() : rng() & ((1u << bits) - 1);
  return v;
}
Raw rand_below(size_t n, uint32_t bound, std::mt19937& rng) {
  Raw v(n);
  // Values may repeat, which is harmless for a gather. With a bound of at most 255 the result
  // cannot equal the exception index 0xFF, so exceptions appear only where a case plants them. The
  // bound must not be zero.
  for (auto& x : v) x = rng() % bound;
  return v;
}
// k distinct values below bound.
Raw distinct_below(size_t k, uint32_t bound, std::mt19937& rng) {
  // Shuffles 0 to bound - 1 and keeps the first k, so k must not exceed bound. Scatters need
  // distinct targets: with a repeated one the result would depend on the order of the writes.
  std::vector<uint64_t> all(bound);
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), rng);
  return Raw(all.begin(), all.begin() + k);
}

// One case's operands as the model reads them, and what the chip produced.
struct Io {
  // Written to params.txt as one "key value" line per entry. The signed 64-bit values hold a
  // 32-bit fill pattern such as 0xCAFEBABE without turning it negative.
  std::map<std::string, int64_t> p;
  // Flat arrays in N, C, H, W order, the same order the model writes. An operand that a case does
  // not use stays empty.
  Raw P, I, D, got, got_M;
  // Set only by the masked select, which has a second result to compare.
  bool has_M = false;
};
// run does the whole chip side of a case and leaves operands and results in the Io, so the model
// can be run once after all the cases.
struct DistCase {
  const char* name;
  std::function<void(Io&, std::mt19937&)> run;
};

// The shape is the one handed to the wrapper, which describes the destination; for the HW gathers
// the result is instead one row of h * w elements.
void dims(Io& io, int kind, const dim4& s) {
  io.p["kind"] = kind;
  io.p["n"] = s.n, io.p["c"] = s.c, io.p["h"] = s.h, io.p["w"] = s.w;
}

// A per-channel gather or scatter: P one row per channel (pc rows), I per
// (n, c), the destination random before the call.
void per_channel(Io& io, std::mt19937& rng, const dim4& s, int pw, int pc, data_type_t t,
                 data_type_t it, const Raw& index) {
  // The table is loaded with n = 1 even when s has two batches, because the batches share it. The
  // index is only recorded here: the caller loads it, since a scatter's index has pw elements per
  // row and not s.w.
  io.p["pw"] = pw, io.p["pc"] = pc, io.p["isize"] = tpu_data_type_size(it);
  io.P = rand_raw(static_cast<size_t>(pc) * pw, t, rng);
  io.I = index;
  io.D = rand_raw(count(s), t, rng);
  load(PA, dim4{1, pc, 1, pw}, io.P, t);
  load(DA, s, io.D, t);
}

// The cases draw from one generator in turn, so adding or moving an entry changes the random data
// of those after it.
std::vector<DistCase> dist_cases() {
  return {
      {"cw transpose, destination off NPU 0",
       [](Io& io, std::mt19937& rng) {
         // The shape is that of the destination; the source swaps C and W and is loaded as (2, 7,
         // 3, 5).
         const dim4 s{2, 5, 3, 7};
         dims(io, 0, s);
         io.P = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{2, 7, 3, 5}, io.P, DT_INT32);
         tpu_bdc_cw_trans(lmem(3, 0x10000), PA, &s, DT_INT32);
         // The C-to-W form writes every row at the lane-aligned pitch.
         dim4 st;
         // The 3 is the NPU on which the destination starts. The read back must use this same
         // stride, or it would take rows from the wrong offsets.
         tpu_line_aligned_stride(&st, 3, &s, DT_INT32);
         io.got = read(lmem(3, 0x10000), s, DT_INT32, &st);
       }},
      {"wc transpose of INT16 over 70 channels",
       [](Io& io, std::mt19937& rng) {
         // With 64 lanes, 70 channels wrap: channels 64 to 69 go back to the first lanes, in a
         // second slot. The source has only 9 channels and starts on NPU 5.
         const dim4 s{1, 70, 2, 9};
         dims(io, 0, s);
         io.P = rand_raw(count(s), DT_INT16, rng);
         load(lmem(5, 0x20000), dim4{1, 9, 2, 70}, io.P, DT_INT16);
         tpu_bdc_wc_trans(DA, lmem(5, 0x20000), &s, DT_INT16);
         io.got = read(DA, s, DT_INT16);
       }},
      {"lane broadcast from NPU 2 to six lanes from NPU 10",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 6, 3, 4};
         dims(io, 1, s);
         // One channel's worth of data, 2 * 3 * 4 = 24 values, which the six destination lanes,
         // NPU 10 to 15, must all repeat.
         io.P = rand_raw(2 * 3 * 4, DT_FP32, rng);
         load(lmem(2, 0x20000), dim4{2, 1, 3, 4}, io.P, DT_FP32);
         tpu_bdc_npu_bcast(lmem(10, 0x10000), lmem(2, 0x20000), &s, DT_FP32);
         io.got = read(lmem(10, 0x10000), s, DT_FP32);
       }},
      {"W gather, UINT8 indices",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 3, 1, 12};
         dims(io, 2, s);
         io.p["pw"] = 9;
         io.P = rand_raw(2 * 3 * 9, DT_INT32, rng);
         io.I = rand_below(12, 9, rng);
         io.D = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{2, 3, 1, 9}, io.P, DT_INT32);
         // The index vector lies along C, one index per channel, and is not a row along W. All
         // channels of the data use the same 12 indices.
         load(IA, dim4{1, 12, 1, 1}, io.I, DT_UINT8);
         load(DA, s, io.D, DT_INT32);
         tpu_bdc_w_gather(DA, PA, IA, &s, 9, DT_INT32, DT_UINT8);
         io.got = read(DA, s, DT_INT32);
       }},
      {"W gather exception, UINT16 indices, filled",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 4, 1, 10};
         dims(io, 2, s);
         // isize 2 makes the model compare against 0xFFFF, and fv must equal the scalar passed to
         // the wrapper below.
         io.p["pw"] = 7, io.p["isize"] = 2, io.p["limit"] = 1, io.p["fill"] = 1,
         io.p["fv"] = 0x1234;
         io.P = rand_raw(4 * 7, DT_INT16, rng);
         io.I = rand_below(10, 7, rng);
         // Planted after the draw, whose values stay below 7, so positions 2 and 7 are the only
         // exceptions.
         io.I[2] = io.I[7] = 0xFFFF;
         io.D = rand_raw(count(s), DT_INT16, rng);
         load(PA, dim4{1, 4, 1, 7}, io.P, DT_INT16);
         load(IA, dim4{1, 10, 1, 1}, io.I, DT_UINT16);
         load(DA, s, io.D, DT_INT16);
         tpu_bdc_w_gather_exception(DA, PA, IA, scalar32_t{0x1234}, &s, 7, DT_INT16, DT_UINT16,
                                    true);
         io.got = read(DA, s, DT_INT16);
       }},
      {"W gather exception without fill keeps the old values",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 3, 1, 8};
         dims(io, 2, s);
         // fill and isize are left out, so the model keeps D at the exceptions and tests for 0xFF.
         // The scalar 7 passed below must therefore have no effect on the result.
         io.p["pw"] = 5, io.p["limit"] = 1;
         io.P = rand_raw(3 * 5, DT_INT32, rng);
         io.I = rand_below(8, 5, rng);
         io.I[0] = io.I[5] = 0xFF;
         io.D = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{1, 3, 1, 5}, io.P, DT_INT32);
         load(IA, dim4{1, 8, 1, 1}, io.I, DT_UINT8);
         load(DA, s, io.D, DT_INT32);
         tpu_bdc_w_gather_exception(DA, PA, IA, scalar32_t{7}, &s, 5, DT_INT32, DT_UINT8, false);
         io.got = read(DA, s, DT_INT32);
       }},
      {"W scatter",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 3, 1, 10};
         dims(io, 3, s);
         io.p["pw"] = 6;
         io.P = rand_raw(2 * 3 * 6, DT_INT32, rng);
         // Six distinct targets out of ten leave four positions per row unwritten, and the
         // comparison checks that they keep the random values loaded before the call.
         io.I = distinct_below(6, 10, rng);
         io.D = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{2, 3, 1, 6}, io.P, DT_INT32);
         load(IA, dim4{1, 6, 1, 1}, io.I, DT_UINT16);
         load(DA, s, io.D, DT_INT32);
         tpu_bdc_w_scatter(DA, PA, IA, &s, 6, DT_INT32, DT_UINT16);
         io.got = read(DA, s, DT_INT32);
       }},
      {"HW gather, result as one row",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 4, 2, 3};
         dims(io, 4, s);
         io.p["ph"] = 4, io.p["pw"] = 5;
         io.P = rand_raw(4 * 4 * 5, DT_INT32, rng);
         io.I = Raw(6);
         // Packs row and column into one word: row 3, column 2 is 0x00030002. The row stays below
         // ph = 4 and the column below pw = 5.
         for (auto& x : io.I) x = (rng() % 4) << 16 | (rng() % 5);
         io.D = rand_raw(count(s), DT_INT32, rng);
         // The wrapper gets h = 2 and w = 3, but the result lies in one row of 6, so loading and
         // reading the destination use this shape.
         const dim4 r{1, 4, 1, 6};
         load(PA, dim4{1, 4, 4, 5}, io.P, DT_INT32);
         load(IA, dim4{1, 6, 1, 1}, io.I, DT_UINT32);
         load(DA, r, io.D, DT_INT32);
         tpu_bdc_hw_gather(DA, PA, IA, &s, 4, 5, DT_INT32);
         io.got = read(DA, r, DT_INT32);
       }},
      {"HW gather exception, filled",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 2, 3, 2};
         dims(io, 4, s);
         io.p["ph"] = 3, io.p["pw"] = 3, io.p["limit"] = 1, io.p["fill"] = 1,
         io.p["fv"] = 0xCAFEBABE;
         io.P = rand_raw(2 * 9, DT_INT32, rng);
         io.I = Raw(6);
         for (auto& x : io.I) x = (rng() % 3) << 16 | (rng() % 3);
         // One word has only its column half at 0xFFFF and the other only its row half, so each
         // half must trigger the fill by itself.
         io.I[1] = 0x0000FFFF, io.I[4] = 0xFFFF0001;
         io.D = rand_raw(12, DT_INT32, rng);
         const dim4 r{1, 2, 1, 6};
         load(PA, dim4{1, 2, 3, 3}, io.P, DT_INT32);
         load(IA, dim4{1, 6, 1, 1}, io.I, DT_UINT32);
         load(DA, r, io.D, DT_INT32);
         tpu_bdc_hw_gather_exception(DA, PA, IA, scalar32_t{0xCAFEBABE}, &s, 3, 3, DT_INT32, true);
         io.got = read(DA, r, DT_INT32);
       }},
      {"HW scatter of INT16",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 3, 4, 5};
         dims(io, 5, s);
         io.p["ph"] = 2, io.p["pw"] = 3;
         io.P = rand_raw(3 * 6, DT_INT16, rng);
         // Draws flat positions in the 4 * 5 destination plane and then splits them: 13 becomes
         // row 2, column 3, or 0x00020003. Distinct positions give distinct pairs, so no element
         // is written twice.
         io.I = distinct_below(6, 20, rng);
         for (auto& x : io.I) x = (x / 5) << 16 | (x % 5);
         io.D = rand_raw(count(s), DT_INT16, rng);
         load(PA, dim4{1, 3, 1, 6}, io.P, DT_INT16);
         load(IA, dim4{1, 6, 1, 1}, io.I, DT_UINT32);
         load(DA, s, io.D, DT_INT16);
         tpu_bdc_hw_scatter(DA, PA, IA, &s, 2, 3, DT_INT16);
         io.got = read(DA, s, DT_INT16);
       }},
      {"batch-broadcast W gather, own table per channel",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 5, 1, 8};
         dims(io, 6, s);
         // Two batches of five channels need ten index rows but only five table rows: the index
         // differs per batch, the table does not.
         per_channel(io, rng, s, 20, 5, DT_FP32, DT_UINT8, rand_below(count(s), 20, rng));
         load(IA, s, io.I, DT_UINT8);
         tpu_bdc_batch_bcast_w_gather(DA, PA, IA, &s, 20, DT_FP32, DT_UINT8, false);
         io.got = read(DA, s, DT_FP32);
       }},
      {"batch-broadcast W gather, shared table, 70 channels",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 70, 1, 6};
         dims(io, 6, s);
         // A shared table has one row per lane, hence 64 rows for 70 channels: channel 64 reads
         // the row of channel 0, and channel 69 that of channel 5.
         per_channel(io, rng, s, 33, 64, DT_INT32, DT_UINT16, rand_below(count(s), 33, rng));
         load(IA, s, io.I, DT_UINT16);
         tpu_bdc_batch_bcast_w_gather(DA, PA, IA, &s, 33, DT_INT32, DT_UINT16, true);
         io.got = read(DA, s, DT_INT32);
       }},
      {"batch-broadcast W gather exception, filled",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 3, 1, 9};
         dims(io, 6, s);
         io.p["limit"] = 1, io.p["fill"] = 1, io.p["fv"] = 0x5A5A5A5A;
         Raw index = rand_below(count(s), 11, rng);
         // With 9 indices per channel, these are position 3 of channel 0 and position 4 of channel
         // 1. They must be planted before per_channel copies the index into the Io.
         index[3] = index[13] = 0xFF;
         per_channel(io, rng, s, 11, 3, DT_INT32, DT_UINT8, index);
         load(IA, s, io.I, DT_UINT8);
         tpu_bdc_batch_bcast_w_gather_exception(DA, PA, IA, scalar32_t{0x5A5A5A5A}, &s, 11,
                                                DT_INT32, DT_UINT8, false, true);
         io.got = read(DA, s, DT_INT32);
       }},
      {"batch-broadcast W scatter",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 4, 1, 12};
         dims(io, 7, s);
         Raw index;
         // One row for each of the 2 * 4 (n, c) pairs. Targets must be distinct within a row only,
         // since different rows write different channels.
         for (int r = 0; r < 8; ++r) {
           const Raw row = distinct_below(5, 12, rng);
           index.insert(index.end(), row.begin(), row.end());
         }
         per_channel(io, rng, s, 5, 4, DT_INT32, DT_UINT8, index);
         load(IA, dim4{2, 4, 1, 5}, io.I, DT_UINT8);
         tpu_bdc_batch_bcast_w_scatter(DA, PA, IA, &s, 5, DT_INT32, DT_UINT8, false);
         io.got = read(DA, s, DT_INT32);
       }},
      {"batch-broadcast masked select with counts",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 3, 1, 10};
         dims(io, 8, s);
         // The mask holds zeros and ones. The selected elements are packed to the front of each
         // row, and the positions behind them must still hold the old destination values.
         per_channel(io, rng, s, 10, 3, DT_INT32, DT_UINT8, rand_below(count(s), 2, rng));
         load(IA, s, io.I, DT_UINT8);
         tpu_bdc_batch_bcast_w_mask_select(DA, MA, PA, IA, &s, DT_INT32, DT_UINT8, false);
         io.got = read(DA, s, DT_INT32);
         // The counts are compact: one UINT16 per (n, c).
         const dim4 m{2, 3, 1, 1};
         dim4 compact;
         tpu_compact_stride(&compact, 0, &m);
         io.got_M = read(MA, m, DT_UINT16, &compact);
         io.has_M = true;
       }},
      {"batch-broadcast H gather",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{2, 3, 3, 16};
         dims(io, 9, s);
         // op 17 selects the gather half of the model's kind 9; the same kind serves the scatter
         // in the next case.
         io.p["op"] = 17, io.p["ph"] = 5, io.p["pc"] = 3, io.p["isize"] = 2;
         io.P = rand_raw(3 * 5 * 16, DT_INT32, rng);
         // One index per destination row, 2 * 3 * 3 = 18 in all, each moving a whole row of 16
         // elements.
         io.I = rand_below(2 * 3 * 3, 5, rng);
         io.D = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{1, 3, 5, 16}, io.P, DT_INT32);
         load(IA, dim4{2, 3, 3, 1}, io.I, DT_UINT16);
         load(DA, s, io.D, DT_INT32);
         tpu_bdc_batch_bcast_h_gather(DA, PA, IA, &s, 5, DT_INT32, DT_UINT16, false);
         io.got = read(DA, s, DT_INT32);
       }},
      {"batch-broadcast H scatter",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 3, 5, 16};
         dims(io, 9, s);
         io.p["op"] = 18, io.p["ph"] = 3, io.p["pc"] = 3;
         io.P = rand_raw(3 * 3 * 16, DT_INT32, rng);
         // Each channel gets three distinct target rows out of five, so two rows per channel must
         // keep their old contents.
         for (int c = 0; c < 3; ++c) {
           const Raw row = distinct_below(3, 5, rng);
           io.I.insert(io.I.end(), row.begin(), row.end());
         }
         io.D = rand_raw(count(s), DT_INT32, rng);
         load(PA, dim4{1, 3, 3, 16}, io.P, DT_INT32);
         load(IA, dim4{1, 3, 3, 1}, io.I, DT_UINT8);
         load(DA, s, io.D, DT_INT32);
         tpu_bdc_batch_bcast_h_scatter(DA, PA, IA, &s, 3, DT_INT32, DT_UINT8, false);
         io.got = read(DA, s, DT_INT32);
       }},
      {"four-bank W gather",
       [](Io& io, std::mt19937& rng) {
         const dim4 s{1, 4, 1, 10};
         dims(io, 6, s);
         per_channel(io, rng, s, 30, 4, DT_INT32, DT_UINT8, rand_below(count(s), 30, rng));
         // The engine reads four identical copies, 32 KiB apart.
         for (uint32_t k = 1; k < 4; ++k) load(PA + k * 0x8000, dim4{1, 4, 1, 30}, io.P, DT_INT32);
         load(IA, s, io.I, DT_UINT8);
         tpu_bdc_4bank_w_gather(DA, PA, IA, &s, 30, DT_INT32, DT_UINT8, false);
         io.got = read(DA, s, DT_INT32);
       }},
  };
}

template <typename T>
void write_i64(const OracleDir& dir, const std::string& name, const std::vector<T>& v) {
  // Raw values are at most 32 bits wide, so they stay non-negative as int64 and compare equal
  // after the round trip.
  dir.write(name, std::vector<int64_t>(v.begin(), v.end()));
}

using DistData = kdata::OnCmodel;

TEST_F(DistData, TransposesBroadcastsGathersAndScattersMatchNumpy) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed, so a failing case can be repeated with the same data.
  std::mt19937 rng(50116);
  const auto cases = dist_cases();
  std::vector<Io> ios(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    cases[i].run(ios[i], rng);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The directory has to exist before the files below are written into it.
    mkdir(dir.path(cd).c_str(), 0755);
    std::string text;
    for (const auto& kv : ios[i].p) text += kv.first + " " + std::to_string(kv.second) + "\n";
    dir.write_text(cd + "params.txt", text);
    write_i64(dir, cd + "P.bin", ios[i].P);
    write_i64(dir, cd + "I.bin", ios[i].I);
    write_i64(dir, cd + "D.bin", ios[i].D);
  }
  // One oracle run handles all the case directories; the loop below then matches results to cases
  // by the same index.
  ASSERT_TRUE(dir.run(kDistOracle));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    const auto want = dir.read<int64_t>(cd + "expected.bin");
    // Compares whole arrays, including elements the call should have left alone.
    EXPECT_EQ(Raw(want.begin(), want.end()), ios[i].got);
    if (ios[i].has_M) {
      const auto want_m = dir.read<int64_t>(cd + "expected_M.bin");
      EXPECT_EQ(Raw(want_m.begin(), want_m.end()), ios[i].got_M);
    }
  }
}

// Channel c of a sequence tensor: (1, C, 1, num) INT32 read back.
TEST_F(DistData, ArithmeticSequencesFollowTheirClosedForm) {
  {  // Along W in three lanes from NPU 2: 5, 7, ..., 203 in each.
    const dim4 s{1, 3, 1, 100};
    tpu_bdc_arithmetic_sequence_bcast(lmem(2, 0x1000), 3, 5, 2, 100);
    const Raw got = read(lmem(2, 0x1000), s, DT_INT32);
    // i % 100 drops the channel, since every lane must hold the same sequence, ending at 5 + 2 *
    // 99 = 203.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(static_cast<uint32_t>(5 + 2 * (i % 100)), got[i]) << i;
  }
  {  // Over 130 channels, compact at NPU 0: channel 129 is NPU 1, slot 2.
    // The stride of one element in each dimension packs the channels that share a lane: channel
    // 129 is at 129 % 64 = lane 1, 129 / 64 = slot 2.
    const dim4 s{1, 130, 1, 1}, st{1, 1, 1, 1};
    tpu_bdc_arithmetic_sequence_distribute(lmem(0, 0x2000), -7, 3, 130);
    const Raw got = read(lmem(0, 0x2000), s, DT_INT32, &st);
    // Negative values come back as zero-extended patterns, -7 as 0xFFFFFFF9, so the expected value
    // is cast to uint32_t.
    for (int k = 0; k < 130; ++k) ASSERT_EQ(static_cast<uint32_t>(-7 + 3 * k), got[k]) << k;
    // Looks at the lane's memory directly, which confirms the placement without relying on the
    // strided read above: slot 2 must hold -7 + 387 = 380.
    const auto* npu1 = static_cast<const int32_t*>(tpu_local_mem_addr(1, 0x2000));
    EXPECT_EQ(-7 + 3 * 129, npu1[2]);
  }
  // The channel counts cover one slot per lane, a wrap into a second and a wrap into a third; the
  // last entry also counts downwards.
  const struct {
    int C, start, step, num;
  } general[] = {{3, 0, 1, 4}, {70, -3, 7, 5}, {130, 100, -2, 17}};
  for (const auto& g : general) {
    SCOPED_TRACE(g.C);
    const dim4 s{1, g.C, 1, g.num};
    tpu_bdc_arithmetic_sequence_general(lmem(0, 0x8000), lmem(0, 0x20000), g.C, g.start, g.step,
                                        g.num);
    const Raw got = read(lmem(0, 0x8000), s, DT_INT32);
    // The sequence runs along W and continues into the next channel. With start -3, step 7 and 5
    // per channel, channel 2 at w = 1 is element 11, so -3 + 77 = 74.
    for (int c = 0; c < g.C; ++c)
      for (int w = 0; w < g.num; ++w)
        ASSERT_EQ(static_cast<uint32_t>(g.start + (c * g.num + w) * g.step), got[c * g.num + w])
            << c << "," << w;
  }
}

// Commands a call stores, each 12-word gather-scatter command's op code.
uint64_t sg_op(const Words& cmd) {
  // Takes the position and width of the op field from the command table, so no bit offsets are
  // repeated here.
  const auto& f = bdc_hdr::kFields[bdc_hdr::EU_TYPE];
  return get_reg_id_val(cmd.data(), REG_ID_VAL(f.len, f.short_bit));
}

// Each form has two op codes: 5, 6 and 8 when the operands are in separate banks, and 13, 14 and
// 15 when two of them share one. The cases move a single operand at a time to show which pairs
// count.
TEST(DistCommands, BatchFormsTakeTheSafeCodeWhenOperandsShareABank) {
  const dim4 s{1, 4, 1, 16};
  const uint32_t same_bank_param = DA + 0x1000;  // bank 4, beside dst
  const struct {
    const char* name;
    std::function<void()> call;
    uint64_t op;
  } cases[] = {
      {"gather apart",
       [&] { tpu_bdc_batch_bcast_w_gather(DA, PA, IA, &s, 8, DT_INT32, DT_UINT8, false); }, 5},
      {"gather sharing",
       [&] {
         tpu_bdc_batch_bcast_w_gather(DA, same_bank_param, IA, &s, 8, DT_INT32, DT_UINT8, false);
       },
       13},
      {"index beside dst",
       [&] { tpu_bdc_batch_bcast_w_gather(DA, PA, DA + 0x2000, &s, 8, DT_INT32, DT_UINT8, true); },
       13},
      {"scatter apart",
       [&] { tpu_bdc_batch_bcast_w_scatter(DA, PA, IA, &s, 8, DT_INT32, DT_UINT8, false); }, 6},
      {"scatter sharing",
       [&] {
         tpu_bdc_batch_bcast_w_scatter(DA, same_bank_param, IA, &s, 8, DT_INT32, DT_UINT8, false);
       },
       14},
      {"select apart",
       [&] { tpu_bdc_batch_bcast_w_mask_select(DA, MA, PA, IA, &s, DT_INT32, DT_UINT8, false); },
       8},
      {"select counts beside the mask",
       [&] {
         // The counts move to 0x100, in bank 0 with the mask, while the destination and the table
         // stay apart. This shows that the count output takes part in the bank test too.
         tpu_bdc_batch_bcast_w_mask_select(DA, IA + 0x100, PA, IA, &s, DT_INT32, DT_UINT8, false);
       },
       15},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Capture cap;
    tc.call();
    const auto cmds = cap.bdc(12);
    // Must stop the case on failure, because the next line reads cmds[0].
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(tc.op, sg_op(cmds[0]));
  }
}

// One broadcast gives 64 values, so 100 need an add to extend it; a step other than 1 costs a
// multiply and a start other than 0 a final add. For 130 channels, 64 + 64 + 2 takes two extending
// adds, and step 3 with start 0 brings the total to 4.
TEST(DistCommands, SequencesEmitOnlyTheCommandsTheyNeed) {
  const struct {
    const char* name;
    std::function<void()> call;
    uint32_t commands;
  } cases[] = {
      {"100 values, start 5, step 2: broadcast, add, multiply, add",
       [] { tpu_bdc_arithmetic_sequence_bcast(lmem(0, 0), 8, 5, 2, 100); }, 4},
      {"step 1 and start 0: no multiply, no add",
       [] { tpu_bdc_arithmetic_sequence_bcast(lmem(0, 0), 8, 0, 1, 100); }, 2},
      {"64 values, start 0, step 1: the broadcast alone",
       [] { tpu_bdc_arithmetic_sequence_bcast(lmem(0, 0), 8, 0, 1, 64); }, 1},
      {"130 channels: distribute and two adds, then the step",
       [] { tpu_bdc_arithmetic_sequence_distribute(lmem(0, 0), 0, 3, 130); }, 4},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Capture cap;
    tc.call();
    // Uses the command id as a count, which relies on each case numbering its commands from zero
    // under its own Capture.
    EXPECT_EQ(tc.commands, get_bdc_cmd_id_node()->bd_cmd_id);
  }
}

TEST(DistDeathTest, ChecksEndWith233) {
  // h2 and n2 differ from s in one dimension each, so a call using them breaks the rule on rows or
  // on batches alone.
  const dim4 s{1, 4, 1, 8}, h2{1, 4, 2, 8}, n2{2, 4, 1, 8};
  struct Case {
    const char* name;
    std::function<void()> call;
    // A regular expression, not plain text, so the parentheses, bars and asterisks of the asserted
    // condition are escaped.
    const char* text;
  };
  const std::vector<Case> cases = {
      {"empty sequence", [] { tpu_bdc_arithmetic_sequence_bcast(0, 4, 0, 1, 0); },
       "tpu_bdc_arithmetic_sequence_bcast: Assertion \"num > 0\""},
      {"empty distribution", [] { tpu_bdc_arithmetic_sequence_distribute(0, 0, 1, -1); },
       "tpu_bdc_arithmetic_sequence_distribute: Assertion \"num > 0\""},
      {"general sequence off NPU 0",
       [] { tpu_bdc_arithmetic_sequence_general(lmem(1, 0), lmem(0, 0x8000), 3, 0, 1, 4); },
       "Assertion \"tpu_npu_index\\(dst_addr\\) == 0\""},
      {"signed index", [&] { tpu_bdc_w_gather(DA, PA, IA, &s, 8, DT_INT32, DT_INT8); },
       "tpu_bdc_w_gather: Assertion \"index_dtype == DT_UINT8 \\|\\| index_dtype == DT_UINT16\""},
      {"W scatter over two rows",
       [&] { tpu_bdc_w_scatter(DA, PA, IA, &h2, 8, DT_INT32, DT_UINT8); },
       "tpu_bdc_w_scatter: Assertion \"shape->h == 1\""},
      {"32-bit index of a H gather",
       [&] { tpu_bdc_batch_bcast_h_gather(DA, PA, IA, &h2, 3, DT_INT32, DT_UINT32, false); },
       "Assertion \"index_dtype == DT_UINT8 \\|\\| index_dtype == DT_UINT16\""},
      {"signed mask",
       [&] { tpu_bdc_batch_bcast_w_mask_select(DA, MA, PA, IA, &s, DT_INT32, DT_INT8, false); },
       "Assertion \"mask_dtype == DT_UINT8 \\|\\| mask_dtype == DT_UINT16 \\|\\| mask_dtype == "
       "DT_UINT32\""},
      {"four-bank with two batches",
       [&] { tpu_bdc_4bank_w_gather(DA, PA, IA, &n2, 8, DT_INT32, DT_UINT8, false); },
       "Assertion \"shape->n == 1 && shape->h == 1\""},
      {"four-bank dst in bank 3",
       [&] {
         // 0xC000 is in bank 3, just under the lower limit. DA in bank 4 is accepted by the data
         // case, which fits 2 * banks being 4.
         tpu_bdc_4bank_w_gather(lmem(0, 3 * 0x4000), PA, IA, &s, 8, DT_INT32, DT_UINT8, false);
       },
       "tpu_bdc_4bank_w_gather: Assertion \"range.start >= 2 \\* banks && range.end < \\(3 \\+ "
       "1\\) "
       "\\* banks\""},
      {"four-bank index in bank 4",
       [&] {
         tpu_bdc_4bank_w_gather(DA, PA, lmem(0, 0x10000 + 0x8000), &s, 8, DT_INT32, DT_UINT8,
                                false);
       },
       "Assertion \"range.start >= 0 \\* banks && range.end < \\(1 \\+ 1\\) \\* banks\""},
      {"four-bank param in bank 10",
       [&] {
         // 0x28000 starts bank 10, the first one past the allowed 8 and 9. Calling the exception
         // form also checks that the message carries that wrapper's name.
         tpu_bdc_4bank_w_gather_exception(DA, lmem(0, 0x28000), IA, scalar32_t{0}, &s, 8, DT_INT32,
                                          DT_UINT8, false, true);
       },
       "tpu_bdc_4bank_w_gather_exception: Assertion \"range.start >= 4 \\* banks && range.end < "
       "\\(4 \\+ 1\\) \\* banks\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The call must end its child process with status 233 and print the assertion. The source line
    // is matched by [0-9]+, so the test survives edits that move it, and .* allows entries that
    // leave out the function name.
    EXPECT_EXIT(IN_CHILD(tc.call()), testing::ExitedWithCode(233),
                std::string("firmware_core/src/atomic/tpu_kernel:[0-9]+: .*") + tc.text);
  }
}

}  // namespace
