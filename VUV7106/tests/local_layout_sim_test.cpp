// The local concat, split, pad, strided slice and tile kernels on the C
// model, through their backend entries, against numpy (concatenate, split,
// pad, slicing, tile) on odd shapes in FP32, FP16 and INT8. Elements move as
// raw bits, so every type compares exactly; only the pad constant is
// converted. Channel pieces that start off NPU 0 take the cross-NPU path.
// A guard after each output shows that nothing is written past it. One
// numpy run makes every case's inputs and expected outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "data_move_records.h"
#include "kernel_test_util.h"
#include "local_sim_test_util.h"
#include "parallel_section_checker.h"
#include "rearrange_records.h"
#include "tile_limits.h"
#include "tpu_kernel.h"

extern "C" {
int backend_api_concat_local(const void* param, int param_size, const local_sec_info* sec,
                             const local_tensor_spec* in, const local_tensor_spec* out,
                             cmd_id_node* node);
int backend_api_pad_local(const void* param, int param_size, const local_sec_info* sec,
                          const local_tensor_spec* in, const local_tensor_spec* out,
                          cmd_id_node* node);
int backend_api_strideslice_local(const void* param, int param_size, const local_sec_info* sec,
                                  const local_tensor_spec* in, const local_tensor_spec* out,
                                  cmd_id_node* node);
int backend_api_split_local(const void* param, int param_size, cmd_id_node* node);
int backend_api_tile_local(const void* param, int param_size, cmd_id_node* node);
}

namespace {

using Shape = std::array<int, 4>;  // n, c, h, w

struct ConcatCase {
  const char* name;
  data_type_t dt;
  std::vector<Shape> inputs;
  int axis;               // as the record carries it
  std::vector<int> skip;  // stored by concat way (empty: none)
  int dims;               // of the descriptors: 2 keeps only n and c
};
struct SplitCase {
  const char* name;
  data_type_t dt;
  Shape shape;
  int axis;
  std::vector<int> sizes;  // one entry: an equal split into that many parts
};
struct PadCase {
  const char* name;
  data_type_t dt;
  Shape shape;
  std::array<int, 4> pad;  // top, bottom, left, right
  int mode;
  float value;
};
struct SliceCase {
  const char* name;
  data_type_t dt;
  Shape shape;
  int dims;
  Shape begin, end, stride;
  int begin_mask, end_mask;
};
struct TileCase {
  const char* name;
  data_type_t dt;
  std::vector<int> shape;  // input_dim extents
  Shape coeff;             // zero past the dims
  int type;
};

// clang-format off
const std::vector<ConcatCase> kConcat = {
    {"FP32 40 + 40 channels: the second starts on NPU 40", DT_FP32, {{2, 40, 3, 5}, {2, 40, 3, 5}}, 1, {}, 4},
    {"FP16 64 + 64 channels: both plain",                  DT_FP16, {{2, 64, 3, 3}, {2, 64, 3, 3}}, 1, {}, 4},
    {"INT8 five inputs along c",                           DT_INT8, {{2, 3, 2, 3}, {2, 70, 2, 3}, {2, 1, 2, 3}, {2, 64, 2, 3}, {2, 5, 2, 3}}, 1, {}, 4},
    {"FP32 axis -1, 70 channels",                          DT_FP32, {{2, 70, 3, 1}, {2, 70, 3, 4}, {2, 70, 3, 2}}, -1, {}, 4},
    {"FP16 axis 2",                                        DT_FP16, {{1, 65, 2, 5}, {1, 65, 3, 5}}, 2, {}, 4},
    {"INT8 axis 0",                                        DT_INT8, {{1, 7, 3, 3}, {2, 7, 3, 3}}, 0, {}, 4},
    {"FP32 middle input stored by concat way",             DT_FP32, {{2, 30, 2, 2}, {2, 20, 2, 2}, {2, 40, 2, 2}}, 1, {0, 1, 0}, 4},
    {"FP16 2-D descriptors, axis -1",                      DT_FP16, {{3, 10, 1, 1}, {3, 7, 1, 1}}, -1, {}, 2},
};
const std::vector<SplitCase> kSplit = {
    {"FP32 100 channels into 64 and 36",       DT_FP32, {2, 100, 2, 3}, 1, {64, 36}},
    {"FP16 100 channels into 30 and 70",       DT_FP16, {2, 100, 2, 3}, 1, {30, 70}},
    {"INT8 equal split of 90 channels into 3", DT_INT8, {2, 90, 1, 3}, -3, {3}},
    {"INT8 equal split of h 9 into 3",         DT_INT8, {2, 5, 9, 2}, 2, {3}},
    {"FP32 w 8 into 2 and 5, one left",        DT_FP32, {1, 3, 2, 8}, 3, {2, 5}},
    {"FP16 n 3 into 1 and 2",                  DT_FP16, {3, 4, 2, 3}, 0, {1, 2}},
    {"FP32 one piece",                         DT_FP32, {2, 70, 2, 3}, 1, {1}},
};
const std::vector<PadCase> kPad = {
    {"FP32 constant 1.5",                      DT_FP32, {2, 70, 3, 4}, {1, 2, 3, 0}, 0, 1.5f},
    {"FP16 constant 0.1",                      DT_FP16, {1, 3, 2, 5}, {2, 0, 1, 1}, 0, 0.1f},
    {"INT8 constant -3.5 rounds away",         DT_INT8, {1, 2, 2, 2}, {1, 1, 1, 1}, 0, -3.5f},
    {"FP16 reflect",                           DT_FP16, {1, 3, 4, 5}, {2, 1, 1, 2}, 1, 0.0f},
    {"INT8 symmetric, pads up to the axis",    DT_INT8, {2, 5, 3, 2}, {3, 0, 2, 1}, 2, 0.0f},
    {"FP32 edge",                              DT_FP32, {1, 65, 2, 3}, {2, 2, 3, 1}, 3, 0.0f},
    {"INT8 circular",                          DT_INT8, {1, 4, 3, 4}, {1, 2, 2, 3}, 4, 0.0f},
    {"FP32 reflect of one row, L 2 R 1",       DT_FP32, {1, 1, 1, 4}, {0, 0, 2, 1}, 1, 0.0f},
};
const std::vector<SliceCase> kSlice = {
    {"FP32 steps 2 and 3 on h and w",          DT_FP32, {2, 70, 7, 9}, 4, {1, 0, 1, 2}, {2, 70, 7, 9}, {1, 1, 2, 3}, 0, 0},
    {"FP16 begin -2, end 0 with the end mask",  DT_FP16, {1, 3, 5, 6}, 4, {0, 0, -2, -4}, {1, 3, 0, -1}, {1, 1, 1, 1}, 0, 0x4},
    {"INT8 channel begin 64",                  DT_INT8, {1, 130, 3, 4}, 4, {0, 64, 0, 1}, {1, 130, 3, 4}, {1, 1, 1, 2}, 0, 0},
    {"FP32 large steps on n and w",            DT_FP32, {4, 3, 2, 11}, 4, {0, 0, 0, 1}, {4, 3, 2, 11}, {3, 1, 1, 5}, 0, 0},
    {"INT8 masks keep whole axes",             DT_INT8, {3, 5, 4, 6}, 4, {9, 9, 1, 9}, {0, 0, 3, 0}, {2, 1, 1, 2}, 0xB, 0xB},
    {"FP16 2-D descriptor",                    DT_FP16, {3, 10, 1, 1}, 2, {1, 0, 0, 0}, {3, 10, 0, 0}, {2, 1, 0, 0}, 0, 0},
};
const std::vector<TileCase> kTile = {
    {"FP32 (1, 3, 2, 2) by (1, 2, 2, 2)",      DT_FP32, {1, 3, 2, 2}, {1, 2, 2, 2}, 0},
    {"FP16 64 channels twice, n twice",        DT_FP16, {2, 64, 1, 3}, {2, 2, 3, 1}, 0},
    {"INT8 5 channels 14 times",               DT_INT8, {2, 5, 3, 1}, {3, 14, 1, 4}, 0},
    {"FP32 2-D",                               DT_FP32, {3, 7}, {2, 3, 0, 0}, 0},
    {"INT8 3-D",                               DT_INT8, {2, 3, 5}, {1, 2, 3, 0}, 0},
    {"FP16 type 1, one axis of extent 1",      DT_FP16, {2, 1, 3, 4}, {1, 5, 1, 1}, 1},
};
// clang-format on

// Cases are written as spec.txt lines "key v0 v1 ..."; the oracle writes
// x<i>.u32 (inputs) and want<k>.u32 (outputs), raw elements widened.
const char kOracle[] = R"PY(
rng = np.random.default_rng(2026)
MASK = {1: 0xFF, 2: 0xFFFF, 4: 0xFFFFFFFF}

def spec(d):
    p = {}
    for line in open(os.path.join(d, 'spec.txt')):
        f = line.split()
        p[f[0]] = [int(v) for v in f[1:]]
    return p

def rnd(shape, es):
    return rng.integers(0, MASK[es], size=shape, endpoint=True, dtype=np.uint64).astype(np.uint32)

def save(d, name, a):
    np.ascontiguousarray(a, dtype=np.uint32).tofile(os.path.join(d, name))

def pad_constant(v, es):
    if es == 4:
        return np.array([v], np.float32).view(np.uint32)[0]
    if es == 2:
        return np.array([v], np.float16).view(np.uint16)[0]
    r = np.clip(np.sign(v) * np.floor(abs(v) + 0.5), -128, 127)
    return np.array([r], np.int8).view(np.uint8)[0]

for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = spec(d)
    es = p['esize'][0]
    kind = p['kind'][0]
    if kind == 0:
        n = p['n'][0]
        skip = p.get('skip', [0] * n)
        xs = [rnd(p['in%d' % i], es) for i in range(n)]
        for i, x in enumerate(xs):
            save(d, 'x%d.u32' % i, x)
        sentinel = p['sentinel'][0]
        parts = [np.full(x.shape, sentinel, np.uint32) if skip[i] else x for i, x in enumerate(xs)]
        save(d, 'want0.u32', np.concatenate(parts, axis=p['axis'][0]))
        continue
    x = rnd(p['shape'], es)
    save(d, 'x0.u32', x)
    if kind == 1:
        sizes = p['sizes']
        if len(sizes) == 1:
            ys = np.split(x, sizes[0], axis=p['axis'][0])
        else:
            ys = np.split(x, np.cumsum(sizes), axis=p['axis'][0])[:len(sizes)]
    elif kind == 2:
        t, b, l, r = p['pad']
        mode = ['constant', 'reflect', 'symmetric', 'edge', 'wrap'][p['mode'][0]]
        pads = [(0, 0), (0, 0), (t, b), (l, r)]
        if mode == 'constant':
            c = pad_constant(p['value_milli'][0] / 1000.0, es)
            ys = [np.pad(x, pads, mode, constant_values=c)]
        else:
            ys = [np.pad(x, pads, mode)]
    elif kind == 3:
        dims = p['dims'][0]
        bm, em = p['masks']
        idx = []
        for i in range(dims):
            size = x.shape[i]
            b, e, s = p['begin'][i], p['end'][i], p['stride'][i]
            b = 0 if (bm >> i) & 1 else (b + size if b < 0 else b)
            e = size if (em >> i) & 1 else (e + size if e < 0 else e)
            idx.append(slice(b, e, s))
        ys = [x[tuple(idx)]]
    else:
        ys = [np.tile(x, p['coeff'])]
    for k, y in enumerate(ys):
        save(d, 'want%d.u32' % k, y)
)PY";

std::string ints(const char* key, const std::vector<int>& v) {
  std::string s = key;
  for (int x : v) s += " " + std::to_string(x);
  return s + "\n";
}
std::vector<int> vec(const Shape& s) { return {s[0], s[1], s[2], s[3]}; }
dim4 d4(const Shape& s) { return {s[0], s[1], s[2], s[3]}; }
int64_t volume(const Shape& s) { return int64_t(s[0]) * s[1] * s[2] * s[3]; }
uint32_t mask_of(data_type_t t) {
  const int es = tpu_data_type_size(t);
  return es == 4 ? 0xFFFFFFFFu : es == 2 ? 0xFFFFu : 0xFFu;
}

// Local tensors one after another on every NPU, each on a 64-byte boundary
// (the cross-NPU copies need it), with a guard area after the last.
class LocalArena {
 public:
  uint32_t take(const Shape& s, data_type_t t) {
    const uint32_t at = next_;
    const int rows = (s[1] + 63) / 64;
    const int64_t plane =
        (int64_t(s[2]) * s[3] + tpu_eu_num(t) - 1) / tpu_eu_num(t) * tpu_eu_num(t);
    next_ += static_cast<uint32_t>((int64_t(s[0]) * rows * plane * tpu_data_type_size(t) + 63) /
                                   64 * 64);
    return at;
  }
  uint32_t end() const { return next_; }

 private:
  uint32_t next_ = 0;
};
constexpr int kGuardBytes = 256;

class LocalLayoutSim : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!python_numpy_available()) return;
    dir_ = new OracleDir();
    if (!dir_->ok()) return;
    int index = 0;
    auto add = [&](data_type_t t, int kind, const std::string& spec) {
      const std::string cd = oracle_case_dir(index++);
      mkdir(dir_->path(cd).c_str(), 0700);
      dir_->write_text(cd + "spec.txt",
                       ints("esize", {tpu_data_type_size(t)}) + ints("kind", {kind}) + spec);
    };
    for (const ConcatCase& c : kConcat) {
      const int axis = c.axis < 0 ? c.axis + c.dims : c.axis;
      std::string s = ints("axis", {axis}) + ints("n", {static_cast<int>(c.inputs.size())}) +
                      ints("sentinel", {static_cast<int>(kSentinel & mask_of(c.dt))});
      for (size_t i = 0; i < c.inputs.size(); ++i)
        s += ints(("in" + std::to_string(i)).c_str(), vec(c.inputs[i]));
      if (!c.skip.empty()) s += ints("skip", c.skip);
      add(c.dt, 0, s);
    }
    for (const SplitCase& c : kSplit)
      add(c.dt, 1,
          ints("shape", vec(c.shape)) + ints("axis", {c.axis < 0 ? c.axis + 4 : c.axis}) +
              ints("sizes", c.sizes));
    for (const PadCase& c : kPad)
      add(c.dt, 2,
          ints("shape", vec(c.shape)) + ints("pad", {c.pad[0], c.pad[1], c.pad[2], c.pad[3]}) +
              ints("mode", {c.mode}) + ints("value_milli", {static_cast<int>(c.value * 1000.0f)}));
    for (const SliceCase& c : kSlice)
      add(c.dt, 3,
          ints("shape", vec(c.shape)) + ints("dims", {c.dims}) + ints("begin", vec(c.begin)) +
              ints("end", vec(c.end)) + ints("stride", vec(c.stride)) +
              ints("masks", {c.begin_mask, c.end_mask}));
    for (const TileCase& c : kTile) {
      std::vector<int> coeff(c.coeff.begin(), c.coeff.begin() + c.shape.size());
      add(c.dt, 4, ints("shape", c.shape) + ints("coeff", coeff));
    }
    oracle_ok_ = dir_->run(kOracle);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
    ASSERT_TRUE(oracle_ok_) << "the oracle failed";
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }

  static std::vector<uint32_t> file(int index, const std::string& name) {
    return dir_->read<uint32_t>(oracle_case_dir(index) + name);
  }
  static int split_base() { return static_cast<int>(kConcat.size()); }
  static int pad_base() { return split_base() + static_cast<int>(kSplit.size()); }
  static int slice_base() { return pad_base() + static_cast<int>(kPad.size()); }
  static int tile_base() { return slice_base() + static_cast<int>(kSlice.size()); }

  // An output buffer holding a known pattern first, then a guard after the arena.
  static void prefill(uint32_t addr, const Shape& s, data_type_t t) {
    put_raw(addr, d4(s), 0, t,
            std::vector<uint32_t>(static_cast<size_t>(volume(s)), kSentinel & mask_of(t)));
  }

  static constexpr uint32_t kSentinel = 0x5A5A5A5A;
  static OracleDir* dir_;
  static bool oracle_ok_;
};
OracleDir* LocalLayoutSim::dir_ = nullptr;
bool LocalLayoutSim::oracle_ok_ = false;

local_tensor_spec descriptor(uint32_t addr, data_type_t t, const Shape& s, int dims) {
  local_tensor_spec d{};
  d.addr = addr;
  d.dtype = wq_of(t);
  d.dims = dims;
  for (int i = 0; i < dims; ++i) d.shape[i] = s[i];
  return d;
}
// A slice that is the whole tensor.
local_sec_info whole(const Shape& s) {
  local_sec_info sec{};
  sec.n_slice = sec.out_n_slice = s[0];
  sec.d_slice = 1;
  sec.h_slice = sec.out_h_slice = s[2];
  sec.w_slice = sec.out_w_slice = s[3];
  return sec;
}

TEST_F(LocalLayoutSim, ConcatMatchesNumpy) {
  ParallelSectionChecker checker;
  for (size_t ci = 0; ci < kConcat.size(); ++ci) {
    const ConcatCase& c = kConcat[ci];
    SCOPED_TRACE(c.name);
    const int index = static_cast<int>(ci);
    const int axis = c.axis < 0 ? c.axis + c.dims : c.axis;
    Shape out = c.inputs[0];
    out[axis] = 0;
    for (const Shape& s : c.inputs) out[axis] += s[axis];
    LocalArena arena;
    std::vector<local_tensor_spec> in;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      const uint32_t a = arena.take(c.inputs[i], c.dt);
      put_raw(a, d4(c.inputs[i]), 0, c.dt, file(index, "x" + std::to_string(i) + ".u32"));
      in.push_back(descriptor(a, c.dt, c.inputs[i], c.dims));
    }
    const uint32_t oa = arena.take(out, c.dt);
    prefill(oa, out, c.dt);
    put_guard(arena.end(), kGuardBytes);
    const local_tensor_spec od = descriptor(oa, c.dt, out, c.dims);
    std::vector<int32_t> flags(c.inputs.size(), 0);
    for (size_t i = 0; i < c.skip.size(); ++i) flags[i] = c.skip[i];
    concat_local_param_t rec{};
    rec.common.input_num = static_cast<int32_t>(c.inputs.size());
    rec.common.concat_axis = c.axis;
    rec.is_st_concat_way = flags.data();
    const local_sec_info sec = whole(out);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_concat_local(&rec, sizeof(rec), &sec, in.data(), &od, &node));
    EXPECT_EQ(get_raw(oa, d4(out), c.dt), file(index, "want0.u32"));
    EXPECT_TRUE(guard_intact(arena.end(), kGuardBytes));
  }
  // The local kernels leave parallel sections to their group.
  EXPECT_EQ(0, checker.sections());
  EXPECT_TRUE(checker.conflicts().empty());
}

TEST_F(LocalLayoutSim, SplitMatchesNumpy) {
  for (size_t ci = 0; ci < kSplit.size(); ++ci) {
    const SplitCase& c = kSplit[ci];
    SCOPED_TRACE(c.name);
    const int index = split_base() + static_cast<int>(ci);
    const int axis = c.axis < 0 ? c.axis + 4 : c.axis;
    std::vector<int> extents;
    if (c.sizes.size() == 1) {
      extents.assign(c.sizes[0], c.shape[axis] / c.sizes[0]);
    } else {
      extents = c.sizes;
    }
    LocalArena arena;
    const uint32_t ia = arena.take(c.shape, c.dt);
    put_raw(ia, d4(c.shape), 0, c.dt, file(index, "x0.u32"));
    std::vector<uint32_t> outs;
    std::vector<Shape> shapes;
    for (int e : extents) {
      Shape s = c.shape;
      s[axis] = e;
      shapes.push_back(s);
      outs.push_back(arena.take(s, c.dt));
      prefill(outs.back(), s, c.dt);
    }
    put_guard(arena.end(), kGuardBytes);
    split_local_param_t rec{};
    rec.input_addr = static_cast<int32_t>(ia);
    rec.output_addrs = outs.data();
    for (int i = 0; i < 4; ++i) rec.input_shape[i] = c.shape[i];
    rec.split_axis = c.axis;
    rec.split_num = static_cast<int32_t>(c.sizes.size());
    rec.split_size = c.sizes.data();
    rec.dtype = wq_of(c.dt);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_split_local(&rec, sizeof(rec), &node));
    for (size_t k = 0; k < outs.size(); ++k)
      EXPECT_EQ(get_raw(outs[k], d4(shapes[k]), c.dt),
                file(index, "want" + std::to_string(k) + ".u32"))
          << "piece " << k;
    EXPECT_TRUE(guard_intact(arena.end(), kGuardBytes));
  }
}

TEST_F(LocalLayoutSim, PadMatchesNumpyPad) {
  for (size_t ci = 0; ci < kPad.size(); ++ci) {
    const PadCase& c = kPad[ci];
    SCOPED_TRACE(c.name);
    const int index = pad_base() + static_cast<int>(ci);
    const Shape out = {c.shape[0], c.shape[1], c.shape[2] + c.pad[0] + c.pad[1],
                       c.shape[3] + c.pad[2] + c.pad[3]};
    LocalArena arena;
    const uint32_t ia = arena.take(c.shape, c.dt);
    const uint32_t oa = arena.take(out, c.dt);
    put_raw(ia, d4(c.shape), 0, c.dt, file(index, "x0.u32"));
    prefill(oa, out, c.dt);
    put_guard(arena.end(), kGuardBytes);
    pad_param_t rec{};
    rec.pad[2][0] = c.pad[0];
    rec.pad[2][1] = c.pad[1];
    rec.pad[3][0] = c.pad[2];
    rec.pad[3][1] = c.pad[3];
    rec.pad_mode = c.mode;
    rec.pad_val = c.value;
    const local_tensor_spec in = descriptor(ia, c.dt, c.shape, 4);
    const local_tensor_spec od = descriptor(oa, c.dt, out, 4);
    const local_sec_info sec = whole(c.shape);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_pad_local(&rec, sizeof(rec), &sec, &in, &od, &node));
    EXPECT_EQ(get_raw(oa, d4(out), c.dt), file(index, "want0.u32"));
    EXPECT_TRUE(guard_intact(arena.end(), kGuardBytes));
  }
}

TEST_F(LocalLayoutSim, StridedSliceMatchesNumpySlicing) {
  for (size_t ci = 0; ci < kSlice.size(); ++ci) {
    const SliceCase& c = kSlice[ci];
    SCOPED_TRACE(c.name);
    const int index = slice_base() + static_cast<int>(ci);
    Shape out = {1, 1, 1, 1};
    for (int i = 0; i < c.dims; ++i) {
      const int size = c.shape[i];
      int b = c.begin[i] < 0 ? c.begin[i] + size : c.begin[i];
      int e = c.end[i] < 0 ? c.end[i] + size : c.end[i];
      if ((c.begin_mask >> i) & 1) b = 0;
      if ((c.end_mask >> i) & 1) e = size;
      out[i] = (e - b + c.stride[i] - 1) / c.stride[i];
    }
    LocalArena arena;
    const uint32_t ia = arena.take(c.shape, c.dt);
    const uint32_t oa = arena.take(out, c.dt);
    put_raw(ia, d4(c.shape), 0, c.dt, file(index, "x0.u32"));
    prefill(oa, out, c.dt);
    put_guard(arena.end(), kGuardBytes);
    strideslice_common_spec_t rec{};
    rec.begin_mask = c.begin_mask;
    rec.end_mask = c.end_mask;
    for (int i = 0; i < 4; ++i) {
      rec.begin_index[i] = c.begin[i];
      rec.end_index[i] = c.end[i];
      rec.stride[i] = c.stride[i];
    }
    const local_tensor_spec in = descriptor(ia, c.dt, c.shape, c.dims);
    const local_tensor_spec od = descriptor(oa, c.dt, out, c.dims);
    const local_sec_info sec = whole(c.shape);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_strideslice_local(&rec, sizeof(rec), &sec, &in, &od, &node));
    EXPECT_EQ(get_raw(oa, d4(out), c.dt), file(index, "want0.u32"));
    EXPECT_TRUE(guard_intact(arena.end(), kGuardBytes));
  }
}

TEST_F(LocalLayoutSim, TileMatchesNumpyTile) {
  for (size_t ci = 0; ci < kTile.size(); ++ci) {
    const TileCase& c = kTile[ci];
    SCOPED_TRACE(c.name);
    const int index = tile_base() + static_cast<int>(ci);
    Shape in = {1, 1, 1, 1}, out = {1, 1, 1, 1};
    for (size_t i = 0; i < c.shape.size(); ++i) {
      in[i] = c.shape[i];
      out[i] = c.shape[i] * c.coeff[i];
    }
    LocalArena arena;
    const uint32_t ia = arena.take(in, c.dt);
    const uint32_t oa = arena.take(out, c.dt);
    put_raw(ia, d4(in), 0, c.dt, file(index, "x0.u32"));
    prefill(oa, out, c.dt);
    put_guard(arena.end(), kGuardBytes);
    tile_local_param_t rec{};
    rec.input_addr = static_cast<int32_t>(ia);
    rec.output_addr = static_cast<int32_t>(oa);
    for (size_t i = 0; i < c.shape.size(); ++i) rec.input_shape[i] = c.shape[i];
    for (int i = 0; i < 4; ++i) rec.tile_coeff[i] = c.coeff[i];
    rec.input_dims = static_cast<int32_t>(c.shape.size());
    rec.type = c.type;
    rec.dtype = wq_of(c.dt);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_tile_local(&rec, sizeof(rec), &node));
    EXPECT_EQ(get_raw(oa, d4(out), c.dt), file(index, "want0.u32"));
    EXPECT_TRUE(guard_intact(arena.end(), kGuardBytes));
  }
}

}  // namespace

namespace {

// The local repeat stops exactly where the tile layer's rule sends a repeat
// global.
TEST(LocalLayoutRefusals, TileStopsWhereTheLayersRuleSaysNo) {
  ensure_cmodel();
  struct Edge {
    int type;
    int32_t shape[4], coeff[4];
  };
  const Edge edges[] = {
      {1, {1, 1, 4, 5}, {1, 2, 1, 1}}, {1, {1, 2, 4, 5}, {1, 2, 1, 1}},
      {1, {1, 3, 4, 1}, {1, 1, 1, 3}}, {1, {1, 3, 4, 5}, {1, 1, 1, 3}},
      {1, {1, 1, 1, 5}, {1, 2, 2, 1}}, {1, {1, 3, 4, 5}, {1, 1, 1, 1}},
      {0, {1, 3, 4, 5}, {1, 2, 2, 3}}, {2, {2, 1, 1, 5}, {3, 1, 1, 1}},
  };
  for (const Edge& e : edges) {
    const bool fits = tile_limits::local_fits(e.type, e.shape, e.coeff, 4);
    SCOPED_TRACE(std::to_string(e.type) + (fits ? " fits" : " stops"));
    EXPECT_EXIT(IN_CHILD({
                  reset_kernel_node();
                  nodechip_tile_local(0, 0x10000, e.shape, e.coeff, 4, e.type, DT_FP32);
                  std::exit(0);
                }),
                testing::ExitedWithCode(fits ? 0 : kAssertStatus),
                fits ? "" : "a tile of type [12] repeats");
  }
}

// Checks that keep the copies inside their tensors stop whatever the switch;
// the checks of form as the kernels give them (switch on).
TEST(LocalLayoutRefusals, NameTheirCause) {
  ensure_cmodel();
  struct Fatal {
    const char* name;
    bool switch_off;
    int status;
    const char* message;
    void (*run)();
  };
  // clang-format off
  const Fatal cases[] = {
      {"concat axis 4", true, kAssertStatus,
       "nodechip_concat_local_v2: .*0 <= concat_axis && concat_axis < 4.*ASSERT info: Unsupported Concat Axis",
       [] {
         const uint32_t addrs[1] = {0};
         const dim4 s = {1, 2, 2, 2};
         const dim4* shapes[1] = {&s};
         const int32_t flags[1] = {0};
         nodechip_concat_local_v2(addrs, 0x1000, shapes, 1, flags, 4, DT_FP32);
       }},
      {"exported concat along channels", false, 233,
       "nodechip_concat_local: Assertion \"concat_axis != TENSOR_C_DIM\" failed",
       [] {
         const uint32_t addrs[1] = {0};
         const dim4 s = {1, 2, 2, 2};
         const dim4* shapes[1] = {&s};
         nodechip_concat_local(addrs, 0x1000, shapes, 1, 1, DT_FP32);
       }},
      {"concat input whose h differs from the output's", true, 233,
       "api_concat_local: Assertion \"i == axis \\|\\| inputs\\[k\\].shape\\[i\\] == outputs\\[0\\].shape\\[i\\]\" failed",
       [] {
         local_tensor_spec in[2]{}, out{};
         for (local_tensor_spec* d : {&in[0], &in[1], &out}) {
           d->dims = 4;
           d->shape[0] = 1; d->shape[1] = 3; d->shape[2] = 2; d->shape[3] = 2;
         }
         in[1].shape[2] = 3;
         out.shape[1] = 6;
         concat_local_param_t p{};
         p.common.input_num = 2;
         p.common.concat_axis = 1;
         local_sec_info sec{};
         sec.n_slice = sec.d_slice = 1;
         sec.h_slice = sec.w_slice = 2;
         api_concat_local(&sec, in, &out, &p);
       }},
      {"equal split of 9 into 4", true, 233,
       "nodechip_split_local: Assertion \"split_size\\[0\\] > 0 && axis_size % split_size\\[0\\] == 0\" failed",
       [] {
         const int32_t shape[4] = {1, 9, 2, 2}, sizes[1] = {4};
         const uint32_t outs[4] = {0x1000, 0x2000, 0x3000, 0x4000};
         nodechip_split_local(0, reinterpret_cast<uint64_t>(outs), shape, 1,
                              reinterpret_cast<uint64_t>(sizes), 1, DT_FP32);
       }},
      {"split pieces longer than the axis", true, 233,
       "nodechip_split_local: Assertion \"full_size <= input_shape\\[split_axis\\]\" failed",
       [] {
         const int32_t shape[4] = {1, 3, 10, 2}, sizes[2] = {5, 6};
         const uint32_t outs[2] = {0x1000, 0x2000};
         nodechip_split_local(0, reinterpret_cast<uint64_t>(outs), shape, 2,
                              reinterpret_cast<uint64_t>(sizes), 2, DT_FP32);
       }},
      {"pad of h + 1 rows before", false, 233,
       "nodechip_pad_local: Assertion \"pad\\[H\\]\\[BEFORE\\] <= input_h\" failed",
       [] {
         const int32_t pad[4][2] = {{0, 0}, {0, 0}, {3, 0}, {0, 0}};
         nodechip_pad_local(0, 0x1000, 1, 2, 2, 3, 0.0f, pad, 0, DT_FP32);
       }},
      {"reflect pad equal to w", true, 233,
       "nodechip_pad_local: Assertion .*pad\\[a\\]\\[kBefore\\] < size\\[a\\]",
       [] {
         const int32_t pad[4][2] = {{0, 0}, {0, 0}, {0, 0}, {3, 0}};
         nodechip_pad_local(0, 0x1000, 1, 2, 2, 3, 0.0f, pad, 1, DT_FP32);
       }},
      {"unknown pad mode 5", true, 233,
       "\\[ERR\\] Unknown pad type.*nodechip_pad_local: Assertion \"0\" failed",
       [] {
         const int32_t pad[4][2] = {{0, 0}, {0, 0}, {1, 1}, {1, 1}};
         nodechip_pad_local(0, 0x1000, 1, 2, 2, 3, 0.0f, pad, 5, DT_FP32);
       }},
      {"strided slice channel begin 32", true, 233,
       "nodechip_stride_slice_local: Assertion \"begin_index\\[1\\] % tpu_npu_num\\(\\) == 0\" failed",
       [] {
         const int32_t shape[4] = {1, 70, 2, 2}, b[4] = {0, 32, 0, 0}, e[4] = {1, 70, 2, 2},
                       s[4] = {1, 1, 1, 1};
         nodechip_stride_slice_local(0, 0x1000, shape, 4, 0, 0, reinterpret_cast<uint64_t>(b),
                                     reinterpret_cast<uint64_t>(e), reinterpret_cast<uint64_t>(s),
                                     DT_FP32);
       }},
      {"strided slice end past w", true, 233,
       "nodechip_stride_slice_local: Assertion .*E <= shape\\[i\\]",
       [] {
         const int32_t shape[4] = {1, 3, 2, 4}, b[4] = {0, 0, 0, 1}, e[4] = {1, 3, 2, 9},
                       s[4] = {1, 1, 1, 1};
         nodechip_stride_slice_local(0, 0x1000, shape, 4, 0, 0, reinterpret_cast<uint64_t>(b),
                                     reinterpret_cast<uint64_t>(e), reinterpret_cast<uint64_t>(s),
                                     DT_FP32);
       }},
      {"strided slice stepping channels", true, 233,
       "nodechip_stride_slice_local: Assertion \"st\\[1\\] == 1 \\|\\| out\\[1\\] == 1\" failed",
       [] {
         const int32_t shape[4] = {1, 6, 2, 2}, b[4] = {0, 0, 0, 0}, e[4] = {1, 6, 2, 2},
                       s[4] = {1, 2, 1, 1};
         nodechip_stride_slice_local(0, 0x1000, shape, 4, 0, 0, reinterpret_cast<uint64_t>(b),
                                     reinterpret_cast<uint64_t>(e), reinterpret_cast<uint64_t>(s),
                                     DT_FP32);
       }},
      {"tile of type 1 repeating two axes", true, kAssertStatus,
       "nodechip_tile_local: .*repeated <= 1.*ASSERT info: a tile of type 1 repeats at most one axis",
       [] {
         const int32_t shape[4] = {1, 1, 1, 3}, coeff[4] = {1, 2, 2, 1};
         nodechip_tile_local(0, 0x1000, shape, coeff, 4, 1, DT_FP32);
       }},
      {"tile of type 1 over an extent of 2", true, kAssertStatus,
       "nodechip_tile_local: .*S\\[i\\] == 1.*ASSERT info: a tile of type 1 repeats only axes of extent 1",
       [] {
         const int32_t shape[4] = {1, 2, 1, 3}, coeff[4] = {1, 2, 1, 1};
         nodechip_tile_local(0, 0x1000, shape, coeff, 4, 1, DT_FP32);
       }},
      {"tile of a 5-D input", true, kAssertStatus,
       "nodechip_tile_local: .*input_dim <= 4.*ASSERT info: none\\.",
       [] {
         const int32_t shape[8] = {1, 1, 1, 3, 2}, coeff[8] = {1, 2, 1, 1, 1};
         nodechip_tile_local(0, 0x1000, shape, coeff, 5, 0, DT_FP32);
       }},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    EXPECT_EXIT(IN_CHILD({
                  AssertSwitchOff* off = f.switch_off ? new AssertSwitchOff : nullptr;
                  (void)off;
                  reset_kernel_node();
                  f.run();
                }),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}

}  // namespace
