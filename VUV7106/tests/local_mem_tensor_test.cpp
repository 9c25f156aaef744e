// Tensors in the 64-NPU local memory, and the result comparisons.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "cmodel_common.h"
#include "tensor_arithmetic_format.h"

namespace {

// Each NPU owns 256 KiB, so the low 18 bits are the offset and the bits above them the NPU:
// laddr(62, 0x100) is 0xF80100. The offset must stay below 0x40000, or the OR would alter the NPU
// number.
uint32_t laddr(uint32_t npu, uint32_t offset) { return (npu << 18) | offset; }

uint32_t bits_of_float(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float float_of_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Reads the C model's storage directly, without the gather code under test, so a scatter and a
// gather that shared the same mistake would still be caught. The copy through memcpy puts no
// alignment demand on the address.
template <class T>
T read_lmem(uint32_t local_address) {
  T v;
  const uint8_t* npu =
      static_cast<const uint8_t*>(get_local_memaddr_by_node(0, local_address >> 18));
  std::memcpy(&v, npu + (local_address & 0x3FFFF), sizeof(T));
  return v;
}

class LocalTensor : public testing::Test {
 protected:
  void SetUp() override {
    // The tests count on the state this leaves: words that were not written read as 0xDEADBEEF,
    // and their first byte as 0xEF.
    ensure_cmodel();
    fill_local_mem(0);
  }
};

TEST_F(LocalTensor, AlignedLayoutAcrossChannelGroups) {
  tensor_info info;
  // Starting at NPU 62, channels 0 and 1 take NPUs 62 and 63 and channel 2 wraps round to NPU 0.
  // Three channels therefore need two groups, although they are far fewer than 64.
  tensor_info_generate(1, 3, 5, 5, laddr(62, 0x100), 0, nullptr, FP16, &info);
  EXPECT_EQ(32u, info.c_stride);  // 25 rounded up to the 32 FP16 lanes
  EXPECT_EQ(64u, info.n_stride);  // two channel groups
  EXPECT_EQ(5u, info.h_stride);
  EXPECT_EQ(1u, info.w_stride);
  // Channel 2 lives on NPU 0, second group: 32 elements = 64 bytes further.
  EXPECT_EQ(laddr(0, 0x140),
            get_local_addr(laddr(62, 0x100), 3, 5, 5, 0, 2, 0, 0, FP16, 0, nullptr));
  EXPECT_EQ(laddr(63, 0x100 + 2 * 7),
            get_local_addr(laddr(62, 0x100), 3, 5, 5, 0, 1, 1, 2, FP16, 0, nullptr));

  tensor_info compact;
  // Layout 1 packs the channels without rounding up to the lanes: 5 x 5 = 25 elements per channel,
  // and two groups make an n stride of 50.
  tensor_info_generate(2, 3, 5, 5, laddr(62, 0), 1, nullptr, INT8, &compact);
  EXPECT_EQ(25u, compact.c_stride);
  EXPECT_EQ(50u, compact.n_stride);
}

// Placement checked element by element against the layout rule.
TEST_F(LocalTensor, ScatterPlacesElementsByTheLayoutRule) {
  std::vector<uint32_t> data(2 * 3 * 2 * 3);
  // The value carries the host index, so a misplaced element shows where it came from, and none of
  // the values can be mistaken for the fill pattern.
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0x1000u + static_cast<uint32_t>(i);
  set_local_mem_tensor_data(data.data(), 0, 2, 3, 2, 3, laddr(63, 0x40), 0, nullptr, INT32, 0,
                            false, false);
  // INT32: 16 lanes, channel stride 16, two groups -> n stride 32.
  // (n1, c2, h1, w2): NPU 1, group 1: 0x40 + 4 x (16 + 32 + 3 + 2).
  EXPECT_EQ(data[35], read_lmem<uint32_t>(laddr(1, 0x40 + 4 * 53)));
  // (n0, c0, h0, w0) at the start; (n1, c0, h0, w0) one n stride later.
  EXPECT_EQ(data[0], read_lmem<uint32_t>(laddr(63, 0x40)));
  EXPECT_EQ(data[18], read_lmem<uint32_t>(laddr(63, 0x40 + 4 * 32)));
  EXPECT_EQ(0xDEADBEEFu, read_lmem<uint32_t>(laddr(63, 0x40 + 4 * 6)))
      << "padding up to the lane width stays";

  // Channel-major host order: c, n, h, w.
  set_local_mem_tensor_data(data.data(), 0, 2, 3, 2, 3, laddr(63, 0x40), 0, nullptr, INT32, 0,
                            false, true);
  // In channel-major order this element has host index 1 x 2 x 6 + 0 x 6 + 1 = 13, as each channel
  // holds two batches of six elements.
  EXPECT_EQ(data[13], read_lmem<uint32_t>(laddr(0, 0x40 + 4 * (16 + 1))));  // (n0, c1, h0, w1)
}

TEST_F(LocalTensor, RoundTripInEveryLayout) {
  // In elements, read by layout 3. Rows of 4 sit 5 apart, so one element is left between them.
  // From NPU 60 the fifth channel wraps to NPU 0, and the n stride of 40 is just enough for two
  // groups of 20.
  const uint32_t strides[4] = {40, 20, 5, 1};
  std::mt19937 rng(11);
  // Layout 2 is left out because it keeps one value per channel and cannot return the full tensor.
  for (int layout : {0, 1, 3}) {
    for (PREC prec : {INT8, FP16, INT16, BFP16, FP32, INT32}) {
      for (bool channel_major : {false, true}) {
        for (uint32_t npu : {0u, 60u}) {
          const int n = 2, c = 5, h = 3, w = 4;
          // Random bytes form NaN patterns in the floating types too, so the round trip is
          // compared as bytes and not as numbers.
          const size_t bytes = static_cast<size_t>(n * c * h * w) * get_bytesize(prec);
          std::vector<uint8_t> in(bytes), out(bytes, 0);
          for (auto& b : in) b = static_cast<uint8_t>(rng());
          const uint32_t addr = laddr(npu, 0x200);
          set_local_mem_tensor_data(in.data(), 0, n, c, h, w, addr, layout, strides, prec, 0, false,
                                    channel_major);
          get_local_mem_tensor_data(out.data(), 0, n, c, h, w, addr, layout, strides, prec,
                                    channel_major);
          EXPECT_EQ(in, out) << "layout " << layout << " prec " << prec << " channel-major "
                             << channel_major << " npu " << npu;
        }
      }
    }
  }
}

// Staging copies whole rows at once; every element must still land where
// get_local_addr puts it, under lane masks, element strides of 1 to 3, rows
// back to back or apart, and both host orders, and the masked lanes keep
// their old bytes.
TEST_F(LocalTensor, StagedElementsSitAtTheirElementAddresses) {
  std::mt19937 rng(23);
  for (int t = 0; t < 60; ++t) {
    const int layout = t % 3 == 2 ? 3 : t % 3;
    const PREC prec = std::vector<PREC>{INT8, FP16, FP32}[rng() % 3];
    const int esz = get_bytesize(prec);
    const int n = 1 + rng() % 2, c = 1 + rng() % 70, h = 1 + rng() % 3, w = 1 + rng() % 9;
    const uint32_t ws = 1 + rng() % 3, gap = rng() % 3;  // gap: elements between rows
    const uint32_t hs = ws * w + gap;
    // The factor 3 covers the worst wrap: 70 channels from NPU 63 end at position 132, which is
    // the third group. With a smaller n stride the second batch could overwrite the first. For w =
    // 4, ws = 2 and a gap of 1, rows start 9 elements apart.
    const uint32_t stride[4] = {hs * h * 3, hs * h, hs, ws};
    // Offsets are multiples of 64 bytes, which is aligned for the three element sizes used here.
    const uint32_t addr = laddr(rng() % 64, (rng() % 16) * 64);
    const uint64_t mask = (static_cast<uint64_t>(rng()) << 32) | rng();
    const bool channel_major = rng() & 1;
    const size_t count = static_cast<size_t>(n) * c * h * w;
    std::vector<uint8_t> data(count * esz);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Element addresses in host order, and the bytes there before staging.
    std::vector<uint32_t> where;
    auto add = [&](int ni, int ci, int hi, int wi) {
      where.push_back(get_local_addr(addr, c, h, w, ni, ci, hi, wi, prec, layout, stride));
    };
    // The order of these loops must match the host order under test, because where[k] is paired
    // with the k-th element of the data.
    for (int a = 0; a < (channel_major ? c : n); ++a)
      for (int b = 0; b < (channel_major ? n : c); ++b)
        for (int hi = 0; hi < h; ++hi)
          for (int wi = 0; wi < w; ++wi) channel_major ? add(b, a, hi, wi) : add(a, b, hi, wi);
    auto at = [](uint32_t a) {
      return static_cast<const uint8_t*>(get_local_memaddr_by_node(0, a >> 18)) + (a & 0x3FFFF);
    };
    // The old bytes must be taken after the fill and before the scatter, as they are what the
    // masked lanes are later expected to hold.
    fill_local_mem(0);
    std::vector<uint8_t> old(data.size());
    for (size_t k = 0; k < count; ++k) std::memcpy(&old[k * esz], at(where[k]), esz);
    set_local_mem_tensor_data(data.data(), 0, n, c, h, w, addr, layout, stride, prec, mask, true,
                              channel_major);
    std::vector<uint8_t> back(data.size(), 0);
    // The gather takes no lane mask, so for a masked NPU it returns the old bytes. That is why the
    // check below compares it with memory and not with the host data.
    get_local_mem_tensor_data(back.data(), 0, n, c, h, w, addr, layout, stride, prec,
                              channel_major);
    for (size_t k = 0; k < count; ++k) {
      // The mask has one bit per physical NPU, not per channel, so the bit is picked by the NPU
      // part of the element's address.
      const bool on = (mask >> (where[k] >> 18)) & 1u;
      for (int b = 0; b < esz; ++b) {
        ASSERT_EQ(on ? data[k * esz + b] : old[k * esz + b], at(where[k])[b])
            << "case " << t << " element " << k;
        ASSERT_EQ(at(where[k])[b], back[k * esz + b]) << "case " << t << " gathered " << k;
      }
    }
  }
}

TEST_F(LocalTensor, ChannelScalarLayoutKeepsOneValuePerChannel) {
  std::vector<uint16_t> in(2 * 3 * 2 * 2), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(100 + i);
  // Layout 2 gives the four h, w positions of a channel, and both batches, the same address. For
  // channel 1 the last element written is in[19] = 119, and the gather repeats it in all eight
  // places of that channel.
  set_local_mem_tensor_data(in.data(), 0, 2, 3, 2, 2, laddr(10, 0x20), 2, nullptr, FP16, 0, false,
                            false);
  get_local_mem_tensor_data(out.data(), 0, 2, 3, 2, 2, laddr(10, 0x20), 2, nullptr, FP16, false);
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(in[(3 + c) * 4 + 3], out[(n * 3 + c) * 4 + k]);  // last write wins
  EXPECT_EQ(in[(3 + 1) * 4 + 3], read_lmem<uint16_t>(laddr(11, 0x20)));
}

TEST_F(LocalTensor, LaneMaskSkipsChannelsAndTheirHostElements) {
  const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Clearing bit 1 drops channel 1, whose host elements are 3 and 4. They are stepped over and not
  // handed to the next channel, so channel 2 starts with 5.
  set_local_mem_tensor_data(in, 0, 1, 4, 1, 2, laddr(0, 0), 1, nullptr, INT8, ~0ull & ~(1ull << 1),
                            true, false);
  EXPECT_EQ(1, read_lmem<uint8_t>(laddr(0, 0)));
  EXPECT_EQ(0xEF, read_lmem<uint8_t>(laddr(1, 0))) << "NPU 1 is masked off";
  EXPECT_EQ(5, read_lmem<uint8_t>(laddr(2, 0))) << "channel 2 still takes its own host elements";
  EXPECT_EQ(8, read_lmem<uint8_t>(laddr(3, 1)));
}

TEST_F(LocalTensor, MatrixViewCopiesOnlyTheValidColumns) {
  tensor_info info;
  int full = -1, rem = -1;
  // Ten columns at four per channel make two full channels and a third with two columns. Rows
  // become batches, so the view spans 3 x 3 x 4 = 36 places for 30 values, and the six left over
  // must be neither read nor written.
  matrix_tensor_info_generate(3, 10, 4, laddr(5, 0x400), FP32, &info, &full, &rem);
  EXPECT_EQ(2, full);
  EXPECT_EQ(2, rem);
  EXPECT_EQ(3u, info.n);
  EXPECT_EQ(3u, info.c);
  EXPECT_EQ(4u, info.w);
  std::vector<float> in(30), out(30, 0.0f);
  for (int i = 0; i < 30; ++i) in[i] = 0.5f * static_cast<float>(i);
  scatter_data_to_lmem(get_local_mem(0), &info, in.data(), 0, false, false);
  gather_data_from_lmem(get_local_mem(0), &info, out.data(), false);
  EXPECT_EQ(in, out);
  // Row 1, column 9 is channel 2, column 1; channel 2 column 2 is not written.
  EXPECT_EQ(in[19], read_lmem<float>(
                        get_local_addr(laddr(5, 0x400), 3, 1, 4, 1, 2, 0, 1, FP32, 0, nullptr)));
  EXPECT_EQ(0xDEADBEEFu, read_lmem<uint32_t>(get_local_addr(laddr(5, 0x400), 3, 1, 4, 0, 2, 0, 2,
                                                            FP32, 0, nullptr)));
}

TEST_F(LocalTensor, OutOfRangeAndMisalignedAccessDie) {
  std::vector<float> buf(64);
  // 32 FP32 columns from offset 0x3FFC0 run past the 256 KiB of the NPU.
  EXPECT_EXIT(IN_CHILD(get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 32, laddr(3, 0x3FFC0), 0,
                                                 nullptr, FP32, false)),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/cmodel_common: gather_data: [0-9]+: dst_offset < \\(1<<18\\)");
  EXPECT_EXIT(IN_CHILD(set_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 32, laddr(63, 0x3FFC0), 0,
                                                 nullptr, FP32, 0, false, false)),
              testing::ExitedWithCode(kAssertStatus),
              "scatter_data: [0-9]+: src_offset < \\(1<<18\\)");
  // Address 1 is odd and cannot hold a 2-byte element. The scatter below fails the same way, with
  // a 4-byte element at address 2.
  EXPECT_EXIT(IN_CHILD(get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 4, laddr(0, 1), 0, nullptr,
                                                 FP16, false)),
              testing::ExitedWithCode(kAssertStatus),
              "gather_data: [0-9]+: laddr % sizeof\\(T\\) == 0");
  EXPECT_EXIT(IN_CHILD(set_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 4, laddr(0, 2), 0, nullptr,
                                                 INT32, 0, false, false)),
              testing::ExitedWithCode(kAssertStatus), "info->address % sizeof\\(T\\) == 0");
  // 5 is not a known layout and is refused while the strides are worked out. Layout 3 is known but
  // takes its strides from the caller, so the null pointer in the call after this one stops it.
  EXPECT_EXIT(
      IN_CHILD(get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 4, 0, 5, nullptr, FP32, false)),
      testing::ExitedWithCode(kAssertStatus), "ASSERT info: unknow short str");
  EXPECT_EXIT(
      IN_CHILD(get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 4, 0, 3, nullptr, FP32, false)),
      testing::ExitedWithCode(kAssertStatus), "stride != __null");

  // From here to the end of the test the range assertions no longer end the process, so the
  // accesses refused above run to completion. The switch must come after those checks, which need
  // the assertions to fire.
  AssertSwitchOff off;
  // Elements past the NPU are skipped, the rest copied; nothing is touched outside.
  std::fill(buf.begin(), buf.end(), -1.0f);
  get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 32, laddr(63, 0x3FFC0), 0, nullptr, FP32,
                            false);
  // 0x3FFC0 leaves 64 bytes, or 16 floats: element 15 is the last one inside the NPU and element
  // 16 keeps its -1.
  EXPECT_EQ(0xDEADBEEFu, *reinterpret_cast<uint32_t*>(&buf[15]));
  EXPECT_EQ(-1.0f, buf[16]);
  // Two compact rows of 8 from 0x3FFE0: the first fits, the second runs past.
  std::fill(buf.begin(), buf.end(), -1.0f);
  get_local_mem_tensor_data(buf.data(), 0, 1, 1, 2, 8, laddr(63, 0x3FFE0), 1, nullptr, FP32, false);
  EXPECT_EQ(0xDEADBEEFu, *reinterpret_cast<uint32_t*>(&buf[7]));
  EXPECT_EQ(-1.0f, buf[8]);
  std::vector<float> row(16, 2.5f);
  set_local_mem_tensor_data(row.data(), 0, 1, 1, 2, 8, laddr(63, 0x3FFE0), 1, nullptr, FP32, 0,
                            false, false);
  // The first row ends exactly at 0x40000, so its eighth element fills the last word of the NPU.
  EXPECT_EQ(2.5f, read_lmem<float>(laddr(63, 0x3FFFC)));
  // A misaligned element that straddles the end of the last NPU is refused.
  EXPECT_EXIT(IN_CHILD(get_local_mem_tensor_data(buf.data(), 0, 1, 1, 1, 1, laddr(63, 0x3FFFE), 0,
                                                 nullptr, INT32, false)),
              testing::ExitedWithCode(kAssertStatus), "runs past the end of its NPU");
}

// The simulators' operand copies are not zero-filled first: the gather
// they use writes the skipped elements as zeros, where the plain one
// leaves the buffer as it was. A tensor arithmetic command over such an
// operand then adds zeros, whatever an earlier command left in the
// thread's reused host blocks.
TEST_F(LocalTensor, ElementsPastTheNpuAreGatheredAsZerosIntoOperandCopies) {
  AssertSwitchOff off;
  tensor_info info;
  tensor_info_generate(1, 1, 1, 32, laddr(63, 0x3FFC0), 0, nullptr, FP32, &info);
  // Both buffers start at -1, bits 0xBF800000, so an element that was left alone can be told from
  // one that was written as zero.
  std::vector<float> plain(32, -1.0f), zeroed(32, -1.0f);
  gather_data_from_lmem(get_local_mem(0), &info, plain.data(), false);
  gather_data_from_lmem_zeroing(get_local_mem(0), &info, zeroed.data());
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(i < 16 ? 0xDEADBEEFu : 0xBF800000u, *reinterpret_cast<uint32_t*>(&plain[i])) << i;
    EXPECT_EQ(i < 16 ? 0xDEADBEEFu : 0u, *reinterpret_cast<uint32_t*>(&zeroed[i])) << i;
  }

  // R = A + B over 2048 FP32 (host copies beyond the inline storage), A
  // first inside the NPU with ones, then reaching 4 KiB past its end.
  constexpr int kW = 2048;
  const uint32_t kB = laddr(0, 0x20000), kR = laddr(0, 0x10000);
  const std::vector<float> ones(kW, 1.0f), twos(kW, 2.0f);
  set_local_mem_tensor_data(ones.data(), 0, 1, 1, 1, kW, laddr(63, 0x30000), 0, nullptr, FP32, 0,
                            false, false);
  set_local_mem_tensor_data(twos.data(), 0, 1, 1, 1, kW, kB, 0, nullptr, FP32, 0, false, false);
  // Runs one addition with A at the given address and returns R as gathered from local memory. B
  // and R stay at fixed places, so successive calls differ in A alone.
  auto add = [&](uint32_t a) {
    static const int kZero4[4] = {0, 0, 0, 0}, kShort[3] = {0, 0, 0}, kSign[2] = {0, 0};
    static const int kPrec[3] = {FP32, FP32, FP32};
    cmd_id_node* node = create_cmd_id_node();
    atomic_tensor_arithmetic_gen_cmd(a, kB, kR, 1, 1, 1, kW, kZero4, kZero4, kZero4, 0, 0, kShort,
                                     kSign, kPrec, AR_ADD, node);
    destroy_cmd_id_node(node);
    std::vector<float> r(kW);
    get_local_mem_tensor_data(r.data(), 0, 1, 1, 1, kW, kR, 0, nullptr, FP32, false);
    return r;
  };
  // This run must come first: it fills the host copy of A with ones. If the next run reused that
  // copy without clearing it, the elements past the NPU would give 1 + 2 = 3 in place of 0 + 2 =
  // 2.
  EXPECT_EQ(std::vector<float>(kW, 3.0f), add(laddr(63, 0x30000)));
  const std::vector<float> past = add(laddr(63, 0x3F000));
  for (int i = 0; i < kW; ++i) {
    // 0x3F000 leaves 4096 bytes, so the first 1024 elements read the fill pattern. As a float that
    // is about -6.3e18, where adding 2 changes nothing. The sums are compared by their bits.
    const float a = i < 1024 ? float_of_bits(0xDEADBEEFu) : 0.0f;
    ASSERT_EQ(bits_of_float(a + 2.0f), bits_of_float(past[i])) << "element " << i;
  }
}

// Returns what fn prints to standard output. GoogleTest allows one such capture at a time, so fn
// must not start another.
std::string captured(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// Counts occurrences of the needle, which equals the number of lines as long as a message holds it
// once.
int count_lines(const std::string& s, const std::string& needle) {
  int n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(ArrayCmp, TolerancesAndWarningLimit) {
  std::vector<float> exp(200, 0.0f), got(200, 0.5f);
  int r = 0;
  std::string out = captured([&] { r = array_cmp(exp.data(), got.data(), 200, "t", 0.1f); });
  EXPECT_EQ(-1, r);
  EXPECT_EQ(129, count_lines(out, "abs warning")) << "stops at the 129th warning";

  // 128 warnings stay within the limit, so the comparison runs to its end, where the 200 elements
  // above were cut off at the 129th.
  out = captured([&] { r = array_cmp(exp.data(), got.data(), 128, "t", 0.1f); });
  EXPECT_EQ(-1, r);
  EXPECT_EQ(128, count_lines(out, "abs warning"));

  // With this tolerance the warning limit does not apply either: the 200 differences are printed
  // and the result is still 0.
  out = captured([&] { r = array_cmp(exp.data(), got.data(), 200, "t", 10000.0f); });
  EXPECT_EQ(0, r) << "a tolerance of 10000 never fails";
  EXPECT_EQ(200, count_lines(out, "abs warning"));

  const float a[2] = {100.0f, 0.25f}, b[2] = {101.0f, 0.25f};
  // The difference of 1 against 100 is a relative error of about 0.01, which fails at 0.001 and
  // passes at 0.02 below. The equal second pair must print nothing.
  out = captured([&] { r = array_cmp(a, b, 2, "rel", 0.001f); });
  EXPECT_EQ(-1, r);
  EXPECT_EQ(
      "c_model/src/cmodel_common:array_cmp(): rel rel warning at index 0 exp "
      "100.00000000000000000000(0x42C80000)"
      " got 101.00000000000000000000(0x42CA0000), diff=-1.00000000000000000000\n",
      out);
  EXPECT_EQ(0, array_cmp(a, b, 2, "rel", 0.02f));

  // An expected zero leaves nothing to scale the difference by, yet 0 against 5 must still fail.
  // It is reported as a relative warning, where 0 against 0.5 above gave an absolute one.
  const float tiny[1] = {0.0f}, big[1] = {5.0f};
  out = captured([&] { r = array_cmp(tiny, big, 1, "z", 0.5f); });
  EXPECT_EQ(-1, r);
  EXPECT_NE(
      std::string::npos,
      out.find("z rel warning at index 0 exp 0.00000000000000000000 got 5.00000000000000000000\n"));
}

TEST(ArrayCmp, NanInResultIsReportedEvenWhenNeverFailing) {
  const float exp[3] = {1.0f, 2.0f, 3.0f};
  // A NaN against a finite reference has its own result, -2, apart from the -1 of a tolerance
  // failure, and the tolerance of 10000 does not excuse it.
  const float got[3] = {1.0f, std::nanf(""), 3.0f};
  int r = 0;
  const std::string out = captured([&] { r = array_cmp(exp, got, 3, "nan", 10000.0f); });
  EXPECT_EQ(-2, r);
  EXPECT_NE(std::string::npos,
            out.find("There are nans in nan idx 1\nfloating form exp 2.0000000000 got nan\n"
                     "hex form exp 40000000 got 7fc00000\n"));
}

// A NaN or an infinity matches only itself, on either side: the tolerance
// tests of finite values say nothing about such a pair.
TEST(ArrayCmp, NonFiniteValuesMatchOnlyThemselves) {
  // A plain difference test would miss some of these pairs: for NaN against 1 the difference is
  // NaN, and NaN > 0.01 is false.
  const float inf = INFINITY, nan = std::nanf("");
  const struct {
    float exp, got;
    int result;
  } cases[] = {{nan, 1.0f, -1}, {inf, -inf, -1}, {-inf, -3.0f, -1}, {2.0f, inf, -1},
               {inf, inf, 0},   {-inf, -inf, 0}, {nan, nan, 0}};
  for (const auto& c : cases) {
    const float exp[2] = {1.0f, c.exp}, got[2] = {1.0f, c.got};
    int r = 0;
    captured([&] { r = array_cmp(exp, got, 2, "nf", 0.01f); });
    EXPECT_EQ(c.result, r) << c.exp << " against " << c.got;
  }
}

// Gives each test a fresh working directory, since the comparison writes its dumps under the bare
// names out.dat and ref.dat. The working directory belongs to the whole process, so the old one is
// kept and restored.
class CompareFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/qy_cmp_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    ASSERT_NE(nullptr, getcwd(old_, sizeof(old_)));
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    // The order matters: leave the directory first, then empty it, because rmdir removes only an
    // empty one. Files that a test did not create make the remove calls fail without effect.
    EXPECT_EQ(0, chdir(old_));
    std::remove((dir_ + "/out.dat").c_str());
    std::remove((dir_ + "/ref.dat").c_str());
    std::remove((dir_ + "/dump.txt").c_str());
    rmdir(dir_.c_str());
  }
  // A file that cannot be opened reads as an empty string, so a missing dump fails the comparison
  // with the expected text.
  static std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
  char old_[4096];
};

// The 8-bit comparison reports the first element beyond the margin; it
// leaves the working directory as it was (files only with the data dumps).
TEST_F(CompareFiles, Fix8bReportsOnTheFirstOutOfDeltaElement) {
  uint8_t exp[10] = {}, got[10] = {};
  got[7] = 3;
  int r = 0;
  std::string out = captured([&] { r = array_cmp_fix8b(exp, got, 1, 10, "L", 0); });
  EXPECT_EQ(-1, r);
  EXPECT_EQ(
      "L     error      at index 7 exp 0 got 3\n"
      "L first mismatch at index 7 exp 0 got 3 (delta 0)\n"
      "L total mismatch count 1 (delta 0) \n",
      out);
  EXPECT_NE(0, access("out.dat", F_OK));
  EXPECT_NE(0, access("ref.dat", F_OK));

  // Both differences are within the margin, so the result is 0, yet the summary is still printed.
  // The two are equally large, and the maximum is reported at index 2, the earlier one.
  got[7] = 1;
  got[2] = 1;
  out = captured([&] { r = array_cmp_fix8b(exp, got, 1, 10, "L", 1); });
  EXPECT_EQ(0, r);
  EXPECT_EQ(
      "L first mismatch at index 2 exp 0 got 1 (delta 1)\n"
      "L  max  mismatch at index 2 exp 0 got 1 (delta 1)\n"
      "L total mismatch count 2 (delta 1) \n",
      out);
}

// With QYCOMPILER_SAVE_ATOMIC_IO set (read once per process: a fresh child)
// a mismatch writes both arrays as hexadecimal lines: out.dat the result,
// ref.dat the reference.
TEST_F(CompareFiles, Fix8bDumpsBothArraysWhenDumpsAreAsked) {
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  // The threadsafe style starts the test program anew for the child, so the variable is read after
  // setenv. A plain fork would inherit whatever value the parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = dir_;
  auto child = [&dir]() {
    setenv("QYCOMPILER_SAVE_ATOMIC_IO", "1", 1);
    if (chdir(dir.c_str()) != 0) std::exit(2);
    // The mismatch is found at index 2, but the dump must also hold the element after it, so both
    // arrays are expected in full.
    uint8_t exp[4] = {0, 0, 0, 0}, got[4] = {0, 0, 3, 0xAB};
    std::fflush(stdout);
    if (array_cmp_fix8b(exp, got, 1, 4, "L", 0) != -1) std::exit(3);
    // The files are read before they are removed. The child cleans up by itself because std::exit
    // skips TearDown, and it leaves the directory before removing it. Statuses 2 to 4 mark a
    // failed step, 1 a wrong dump.
    const bool ok = slurp("out.dat") == "0x00\n0x00\n0x03\n0xab\n" &&
                    slurp("ref.dat") == "0x00\n0x00\n0x00\n0x00\n";
    std::remove("out.dat");
    std::remove("ref.dat");
    if (chdir("/") != 0) std::exit(4);
    rmdir(dir.c_str());
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  // The flag is global to the program, so the saved style is put back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, saved_style);
}

TEST_F(CompareFiles, FixedWidthSignednessAndWidths) {
  // The byte 0xFF is -1 when signed and 255 when unsigned. Against 0 it passes a margin of 1 in
  // the first reading and fails a margin of 254 in the second.
  const uint8_t zero = 0, ff = 255;
  std::string out;
  int r = 0;
  out = captured([&] { r = array_cmp_fix8b(&zero, &ff, 1, 1, "s", 1); });
  EXPECT_EQ(0, r) << "signed 0 and -1 differ by 1";
  EXPECT_EXIT(IN_CHILD(std::exit(array_cmp_fix8b(&zero, &ff, 0, 1, "u", 254) == -1 ? 0 : 1)),
              testing::ExitedWithCode(0), "u     error      at index 0 exp 0 got 255");
  const uint16_t e16[2] = {0x8000, 5}, g16[2] = {0x7FFF, 5};
  // The comma expression runs the comparison with its output captured and then yields r, so the
  // result is read after the call has set it.
  EXPECT_EQ(-1, (captured([&] { r = array_cmp_fix16b(e16, g16, 1, 2, "h", 100); }), r))
      << "signed: 65535 apart";
  EXPECT_EQ(-1, (captured([&] { r = array_cmp_fix16b(e16, g16, 0, 2, "h", 0); }), r));
  EXPECT_EQ(0, (captured([&] { r = array_cmp_fix16b(e16, g16, 0, 2, "h", 1); }), r))
      << "unsigned: 1 apart";
  // The true difference is 4294967295, which does not fit in 32 bits. A wrapped subtraction would
  // give 1 and pass the margin of 1000, so the failure shows that the full distance is used.
  const int32_t e32[2] = {INT32_MIN, 0}, g32[2] = {INT32_MAX, 0};
  EXPECT_EQ(-1, (captured([&] { r = array_cmp_int32(e32, g32, 2, "i", 1000); }), r));
  // With a length of 0 nothing is compared, and the result is 0 although the first elements
  // differ.
  EXPECT_EQ(0, array_cmp_int32(e32, g32, 0, "i", 0));
}

TEST_F(CompareFiles, SaveDataToFileAndTypeCodes) {
  // The FP16 patterns of 1.5, -2 and 65504, the largest finite value. The BFP16 pattern 0x3FC0
  // further down is the upper half of the FP32 pattern 0x3FC00000, which is 1.5 again.
  const uint16_t halves[3] = {0x3E00, 0xC000, 0x7BFF};
  save_data_to_file("dump.txt", halves, 3, FP16, true);
  EXPECT_EQ("1.500000\n-2.000000\n65504.000000\n", slurp("dump.txt"));
  const uint16_t bf[1] = {0x3FC0};
  // Writing to the same name replaces the old content: three lines were there before and one is
  // expected now.
  save_data_to_file("dump.txt", bf, 1, BFP16, true);
  EXPECT_EQ("1.500000\n", slurp("dump.txt"));
  const uint8_t bytes[2] = {0xFF, 0x01};
  save_data_to_file("dump.txt", bytes, 2, INT8, true);
  EXPECT_EQ("-1\n1\n", slurp("dump.txt"));
  save_data_to_file("dump.txt", bytes, 2, INT8, false);
  EXPECT_EQ("255\n1\n", slurp("dump.txt"));

  // Integer types take two codes per width, the even one signed and the odd one unsigned: INT16
  // gives 2 and 3.
  const struct {
    PREC prec;
    int sign, code;
  } codes[] = {
      {INT8, 1, 0},  {INT8, 0, 1}, {INT16, 1, 2}, {INT16, 0, 3}, {INT32, 1, 4},
      {INT32, 0, 5}, {FP16, 1, 6}, {BFP16, 0, 7}, {FP32, 1, 8},  {static_cast<PREC>(6), 1, 9}};
  for (const auto& c : codes)
    EXPECT_EQ(c.code, get_dtype(c.prec, c.sign)) << c.prec << "/" << c.sign;
}

}  // namespace
