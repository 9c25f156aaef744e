// Lane-transfer commands run on the C model: copies, broadcasts, static
// broadcast and distribution and both C/W transposes against numpy, with
// start NPUs other than 0, channel counts that wrap past NPU 63 and partial
// lane masks; raw placement by hand; the simulators' own checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atomic_bc_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"

namespace {

// numpy's copy, broadcast and transpose of each case's source, kept where
// the destination channel's NPU is masked off.
const char kTransBcOracle[] = R"PY(
def tb_run(d):
    p = params(d)
    raw = RAW[p['esz']]
    N, C, H, W = p['N'], p['C'], p['H'], p['W']
    src = rd(d, 'src.bin', raw)
    old = rd(d, 'old.bin', raw).reshape(N, C, H, W)
    op = p['op']
    if op == 2:
        new = src.reshape(N, C, H, W).copy()
    elif op == 3:
        new = np.broadcast_to(src.reshape(N, 1, H, W), (N, C, H, W))
    elif op == 4:
        new = np.broadcast_to(src.reshape(1, 1, 1, W), (1, C, 1, W))
    elif op == 5:
        new = src.reshape(1, C, 1, 1)
    else:
        new = np.transpose(src.reshape(N, W, H, C), (0, 3, 2, 1))
    mask = (p['mask_hi'] << 32) | p['mask_lo']
    npu = (p['start'] + np.arange(C)) % 64
    keep = np.array([((mask >> int(k)) & 1) == 0 for k in npu])
    out = np.where(keep[None, :, None, None], old, new)
    np.ascontiguousarray(out).astype(raw).tofile(os.path.join(d, 'expected.bin'))

for name in sorted(os.listdir('.')):
    if name.startswith('tb'):
        tb_run(name)
)PY";

// N, C, H and W describe the destination; the source shape follows from op. Addresses of lane
// operands are lane * 2^18 plus an offset, while ops 4 and 5 read from static memory. Bit k of the
// mask lets NPU k be written.
struct TbCase {
  const char* name;
  int op, prec;
  uint32_t src, dst;
  int N, C, H, W;
  uint64_t mask;
};

// Bytes of local memory per NPU. Dividing a destination address by it gives the start lane that
// the script needs.
constexpr uint32_t kNpu = 1u << 18;

// clang-format off
const TbCase kTbCases[] = {
    {"copy_npu0_to_62_wraps",  2, INT8,  0x0,                  62 * kNpu + 0x100, 2, 70, 3, 5, ~0ull},
    {"copy_fp32_masked",       2, FP32,  5 * kNpu,             3 * kNpu + 0x400,  1, 66, 2, 7, 0xF0F0F0F0F0F0F0F0ull},
    {"broad_from_npu7",        3, FP16,  7 * kNpu + 0x40,      0x800,             2, 64, 4, 4, ~0ull},
    {"broad_bf16_masked",      3, BFP16, 0x40,                 10 * kNpu + 0xc0,  1, 30, 3, 3, ~(1ull << 12 | 1ull << 39)},
    {"static_broad_fp32",      4, FP32,  0x900FF80,            2 * kNpu + 0x200,  1, 20, 1, 16, ~0ull},
    {"static_broad_int16_mask",4, INT16, 0x9000100,            0x1000,            1, 64, 1, 9, 0x5555555555555555ull},
    {"distribute_int8",        5, INT8,  0x9000040,            0x3,               1, 64, 1, 1, ~0ull},
    {"distribute_fp32_masked", 5, FP32,  0x9000200,            0x1004,            1, 50, 1, 1, ~0ull << 20},
    {"cw_fp32",                0, FP32,  0x0,                  0x2000,            1, 5, 2, 3, ~0ull},
    {"cw_int8_dst_npu60",      0, INT8,  0x40,                 60 * kNpu + 0x8000, 2, 9, 3, 70, ~0ull},
    {"wc_fp16_src_npu9",       1, FP16,  9 * kNpu + 0x100,     0x3000,            2, 40, 2, 6, ~0ull},
    {"wc_int32_masked",        1, INT32, 0x200,                0x4000,            1, 70, 2, 3, ~(1ull << 2)},
};
// clang-format on

size_t esize(int prec) { return get_bytesize(static_cast<PREC>(prec)); }

// Destination layout as the command writes it: the C/W form pitches each
// row to the lane width, the others are aligned.
void dst_layout(const TbCase& k, int* layout, uint32_t* stride) {
  *layout = 0;
  // Leaves stride unset; callers pass a null stride pointer unless layout comes back as 3.
  if (k.op != 0) return;
  const uint32_t eu = 64 / esize(k.prec);
  // Strides count elements. For FP32 with W = 3 and H = 2 a row is padded from 3 to 16 and a
  // channel takes 32; for INT8 with W = 70 and H = 3 a row is 128 and a channel 384.
  const uint32_t hs = (k.W + eu - 1) / eu * eu, cs = k.H * hs;
  // Counts channel rows from lane 0, including lanes skipped before the start: 9 channels from NPU
  // 60 give (60 + 9 + 63) / 64 = 2, so the N stride is 768.
  const uint32_t groups = (k.dst / kNpu + k.C + 63) / 64;
  stride[0] = groups * cs, stride[1] = cs, stride[2] = hs, stride[3] = 1;
  *layout = 3;
}

// Issues one command under a node of its own, so ids do not carry over from case to case.
void run_issue(const TbCase& k) {
  cmd_id_node* node = create_cmd_id_node();
  switch (k.op) {
    case 0:
    case 1:
      // The encoder takes the input shape (n, c, h, w) = (N, W, H, C).
      atomic_cw_transpose_gen_cmd(k.src, k.dst, k.N, k.W, k.H, k.C, k.prec, k.op, node);
      break;
    case 2:
      atomic_lane_copy_gen_cmd(k.src, k.dst, k.N, k.C, k.H, k.W, k.prec, node);
      break;
    case 3:
      // The encoder's mask argument stays full; the case's mask is set by the caller through
      // set_lane_mask, so masking works the same way for every op. C comes last in the shape here.
      atomic_lane_broad_gen_cmd(k.src, k.dst, k.N, k.H, k.W, k.C, ~0ull, k.prec, node);
      break;
    case 4:
      atomic_static_broad_gen_cmd(k.src, k.dst, k.C, k.W, ~0ull, k.prec, node);
      break;
    default:
      atomic_static_distribute_gen_cmd(k.src, k.dst, k.C, ~0ull, k.prec, node);
      break;
  }
  destroy_cmd_id_node(node);
}

// The static cases' sources are written into the static memory, over the
// lookup tables the process's other tests read: put back on every way out.
struct LookupTablesPutBack {
  ~LookupTablesPutBack() { load_lookup_tables(); }
};

// Works in three passes: run every command and save its inputs, run the script once over all the
// case directories, then compare. The results wait in got, because later cases overwrite the same
// lanes.
TEST(TransBcSim, CommandsMatchNumpy) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  // Needs the model to exist for its reload, and stands before the first ASSERT, which may leave
  // the test early.
  const LookupTablesPutBack put_back;
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed repeats the same bytes on every run, so a failure can be reproduced.
  std::mt19937 rng(44);
  const int count = static_cast<int>(sizeof(kTbCases) / sizeof(kTbCases[0]));
  std::vector<std::vector<uint8_t>> got(count);
  for (int i = 0; i < count; ++i) {
    const TbCase& k = kTbCases[i];
    // The leading "tb" is what the script looks for, and the comparison loop below rebuilds the
    // same name from i.
    const std::string cd = "tb" + std::to_string(100 + i) + "/";
    mkdir(dir.path(cd).c_str(), 0755);
    const size_t es = esize(k.prec);
    const size_t dst_count = static_cast<size_t>(k.N) * k.C * k.H * k.W;
    // Copies and transposes just move elements, so their count matches the destination.
    // Distribution needs C elements, which is the same number because its rows have N = H = W = 1.
    size_t src_count = dst_count;
    if (k.op == 3) src_count = static_cast<size_t>(k.N) * k.H * k.W;
    if (k.op == 4) src_count = k.W;
    std::vector<uint8_t> src(src_count * es), old(dst_count * es);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    for (auto& b : old) b = static_cast<uint8_t>(rng());
    // Static sources are written straight into the static memory at their offset from 0x9000000:
    // 0x900FF80 becomes 0xFF80, and 64 bytes from there still end below 0x10000.
    if (k.op >= 4) {
      std::memcpy(static_cast<uint8_t*>(get_static_memaddr_by_node(0)) + (k.src - 0x9000000),
                  src.data(), src.size());
    } else if (k.op == 3) {
      set_local_mem_tensor_data(src.data(), 0, k.N, 1, k.H, k.W, k.src, 0, nullptr, k.prec, ~0ull,
                                false, false);
    } else if (k.op == 2) {
      set_local_mem_tensor_data(src.data(), 0, k.N, k.C, k.H, k.W, k.src, 0, nullptr, k.prec, ~0ull,
                                false, false);
    } else {
      // The transposes swap C and W, so the source is stored as (N, W, H, C): a destination of (2,
      // 40, 2, 6) is fed from (2, 6, 2, 40).
      set_local_mem_tensor_data(src.data(), 0, k.N, k.W, k.H, k.C, k.src, 0, nullptr, k.prec, ~0ull,
                                false, false);
    }
    int layout;
    uint32_t stride[4];
    dst_layout(k, &layout, stride);
    // Distribution is seeded and read back in layout 1; its rows start at offsets such as 0x3 and
    // 0x1004, off any 64-byte border.
    const int dst_layout_id = k.op == 5 ? 1 : layout;
    // Fills the destination on every lane with known bytes, so that lanes the mask turns off can
    // be checked for being left alone.
    set_local_mem_tensor_data(old.data(), 0, k.N, k.C, k.H, k.W, k.dst, dst_layout_id,
                              layout == 3 ? stride : nullptr, k.prec, ~0ull, false, false);
    // With mask 0xF0F0F0F0F0F0F0F0 and start NPU 3, channel 0 lands on NPU 3, whose bit is 0, and
    // keeps its old data. Channel 1 lands on NPU 4 and is written.
    set_lane_mask(k.mask);
    set_sterm_valid(1);
    run_issue(k);
    set_sterm_valid(0);
    // Register state must not reach past the case: the later tests issue commands without setting
    // a mask and expect all their lanes to be written.
    reset_sys_reg();
    got[i].resize(dst_count * es);
    get_local_mem_tensor_data(got[i].data(), 0, k.N, k.C, k.H, k.W, k.dst, dst_layout_id,
                              layout == 3 ? stride : nullptr, k.prec, false);
    char text[256];
    // The 64-bit mask goes out as two 32-bit halves, which the script joins again before it tests
    // a lane's bit.
    std::snprintf(text, sizeof(text),
                  "op %d\nesz %zu\nN %d\nC %d\nH %d\nW %d\nstart %u\n"
                  "mask_lo %u\nmask_hi %u\n",
                  k.op, es, k.N, k.C, k.H, k.W, k.dst / kNpu, static_cast<uint32_t>(k.mask),
                  static_cast<uint32_t>(k.mask >> 32));
    dir.write_text(cd + "params.txt", text);
    dir.write(cd + "src.bin", src);
    dir.write(cd + "old.bin", old);
  }
  ASSERT_TRUE(dir.run(kTransBcOracle)) << "the numpy model failed";
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> want =
        dir.read<uint8_t>("tb" + std::to_string(100 + i) + "/expected.bin");
    // Must stop on a size mismatch, because the scan below indexes got by the length of want.
    ASSERT_EQ(want.size(), got[i].size()) << kTbCases[i].name;
    size_t e = 0;
    while (e < want.size() && want[e] == got[i][e]) ++e;
    // The scan ends at the first differing byte, or at the full size if there is none, so a bad
    // case reports once rather than once per byte. Comparing bytes also works for random patterns
    // that are NaN as floats.
    EXPECT_EQ(want.size(), e) << kTbCases[i].name << ": first difference at byte " << e;
  }
}

// Lane copy of (1, 4, 2, 3) INT8 from NPU 0 to NPU 62: channels 2 and 3 land
// on NPUs 0 and 1 one channel stride (64 bytes) past the offset.
TEST(TransBcSim, LaneCopyWrapPlacement) {
  ensure_cmodel();
  std::vector<uint8_t> src(24);
  // Counting from 1 keeps every expected byte nonzero, so a lane that was zero and never written
  // cannot pass.
  for (int i = 0; i < 24; ++i) src[i] = static_cast<uint8_t>(i + 1);
  set_local_mem_tensor_data(src.data(), 0, 1, 4, 2, 3, 0x0, 0, nullptr, INT8, ~0ull, false, false);
  const uint32_t off = 0x500;
  cmd_id_node* node = create_cmd_id_node();
  atomic_lane_copy_gen_cmd(0x0, 62 * kNpu + off, 1, 4, 2, 3, INT8, node);
  destroy_cmd_id_node(node);
  const int npu[4] = {62, 63, 0, 1};
  const uint32_t at[4] = {off, off, off + 64, off + 64};
  for (int c = 0; c < 4; ++c) {
    // Reads the lanes' raw memory rather than get_local_mem_tensor_data, so a placement error
    // shared by the tensor helpers could not hide.
    const uint8_t* m = static_cast<uint8_t*>(get_local_memaddr_by_node(0, npu[c])) + at[c];
    for (int e = 0; e < 6; ++e) EXPECT_EQ(src[c * 6 + e], m[e]) << "channel " << c << " " << e;
  }
}

// C/W transpose of a (1, 3, 2, 5) FP32 source: rows of 3 at a 64-byte pitch;
// the W/C form of the same shape packs each channel's 2 x 3 block.
TEST(TransBcSim, TransposeRowPitch) {
  ensure_cmodel();
  std::vector<float> src(30);
  for (int i = 0; i < 30; ++i) src[i] = static_cast<float>(i);
  set_local_mem_tensor_data(src.data(), 0, 1, 3, 2, 5, 0x0, 0, nullptr, FP32, ~0ull, false, false);
  for (int op = 0; op < 2; ++op) {
    const uint32_t dst = 0x6000;
    std::vector<uint8_t> zero(0x400, 0);
    // Clears the target on every lane before each form, so that the second cannot pass on values
    // left by the first.
    for (int n = 0; n < 64; ++n)
      std::memcpy(static_cast<uint8_t*>(get_local_memaddr_by_node(0, n)) + dst, zero.data(), 0x400);
    cmd_id_node* node = create_cmd_id_node();
    atomic_cw_transpose_gen_cmd(0x0, dst, 1, 3, 2, 5, FP32, op, node);
    destroy_cmd_id_node(node);
    // In bytes: the C/W form pads a row of three FP32 values to 64, the W/C form keeps its 3 * 4 =
    // 12.
    const uint32_t pitch = op == 0 ? 64 : 12;
    for (int c = 0; c < 5; ++c)
      for (int h = 0; h < 2; ++h)
        for (int w = 0; w < 3; ++w) {
          float v;
          std::memcpy(
              &v, static_cast<uint8_t*>(get_local_memaddr_by_node(0, c)) + dst + h * pitch + w * 4,
              4);
          // Destination (c, h, w) comes from source channel w, row h, column c. For c = 4, h = 1,
          // w = 2 that is (2 * 2 + 1) * 5 + 4 = 29, the last source value, read at byte 72 of lane
          // 4 in the first form and byte 20 in the second.
          EXPECT_EQ(src[(w * 2 + h) * 5 + c], v) << "op " << op << " c " << c << " h " << h;
        }
  }
}

// Builds a command by hand with just two fields set and the rest zero, so the simulators can be
// given values without going through an encoder.
std::vector<uint32_t> long_cmd(uint32_t task, uint32_t eu) {
  std::vector<uint32_t> cmd(32, 0);
  set_reg_id_val(cmd.data(), bdc_long_reg(bdc_hdr::kFields[bdc_hdr::TASK]), task);
  set_reg_id_val(cmd.data(), bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE]), eu);
  return cmd;
}

TEST(TransBcSimDeath, SimulatorChecks) {
  ensure_cmodel();
  // The second argument is the field under test: atomic_bc has no branch for 6 and reaches its
  // plain 0 assertion, while atomic_cw_transpose accepts 0 or 1 and refuses 2. The numbers 139 and
  // 57 in the reports are matched exactly.
  std::vector<uint32_t> cmd = long_cmd(5, 6);
  EXPECT_EXIT(IN_CHILD(atomic_bc(0, cmd.data())), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_bc: atomic_bc: 139: 0\nASSERT info: none.");
  cmd = long_cmd(5, 2);
  EXPECT_EXIT(IN_CHILD(atomic_cw_transpose(0, cmd.data())), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_cw_transpose: atomic_cw_transpose: 57: \\(op == 0\\) "
              "\\|\\| \\(op == 1\\)");
}

// The static source range is checked with the switch on or off: 16 FP32
// values from 0x900FF80 fit, from 0x900FFC0 they reach 0x9010000.
TEST(TransBcSimDeath, StaticSourceRangeAlwaysChecked) {
  ensure_cmodel();
  auto broad = [](uint32_t src) {
    cmd_id_node* node = create_cmd_id_node();
    atomic_static_broad_gen_cmd(src, 0x0, 4, 16, ~0ull, FP32, node);
    destroy_cmd_id_node(node);
  };
  // Runs in the test process itself, as it must return: 0x900FF80 + 16 * 4 is 0x900FFC0, below the
  // limit.
  broad(0x900FF80);
  const char* upper =
      "atomic_static_broad: 83: src_addr \\+ W \\* get_bytesize\\(prec\\) < \\(\\(0x10000\\) \\+ "
      "0x09000000UL\\)";
  // The comparison is strict, so a source whose end equals 0x9010000 is refused.
  EXPECT_EXIT(IN_CHILD(broad(0x900FFC0)), testing::ExitedWithCode(kAssertStatus), upper);
  // The same call must die with the same report now that the switch is off.
  AssertSwitchOff off;
  EXPECT_EXIT(IN_CHILD(broad(0x900FFC0)), testing::ExitedWithCode(kAssertStatus), upper);
  // Covers the lower bound through the other static command: 0x8FFFFC0 lies 64 bytes before the
  // static memory.
  EXPECT_EXIT(IN_CHILD({
                cmd_id_node* node = create_cmd_id_node();
                atomic_static_distribute_gen_cmd(0x8FFFFC0, 0x0, 4, ~0ull, INT8, node);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "atomic_static_distribute: 112: src_addr >= 0x09000000UL");
}

}  // namespace
