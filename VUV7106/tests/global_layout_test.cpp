// The global concat, split, tile and fill kernels on the C model, through
// their backend entries: concat against numpy's concatenate, split against
// numpy's split, tile and repeat against numpy's tile and repeat (elements
// moved as raw bits, so FP32, FP16 and INT8 compare exactly), constant fill
// and memset element by element with the bytes around the region untouched.
// One numpy run makes every case's inputs and expected outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "backend_7104x_api.h"
#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "data_move_records.h"
#include "dynamic_layer_ir.h"
#include "entry_only_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "rearrange_records.h"
#include "tpu_kernel.h"

extern "C" {
// Concat and constant fill take their tensors as descriptor arguments beside the record. Split and
// the two tile entries take only the record, so their addresses, shapes and type code must all be
// set in it.
int backend_api_concat_global(const void* param, int param_size, const local_tensor_spec* in,
                              const local_tensor_spec* out, cmd_id_node* node);
int backend_api_constant_fill_global(const void* param, int param_size, const local_tensor_spec* in,
                                     const local_tensor_spec* out, cmd_id_node* node);
int backend_api_split_global(const void* param, int param_size, cmd_id_node* node);
int backend_api_tile_global(const void* param, int param_size, cmd_id_node* node);
int backend_api_tile_1d_global(const void* param, int param_size, cmd_id_node* node);
}

namespace {

using global_kernel_test::tensor;

// Compiler type codes.
constexpr int kF32 = 0, kF16 = 1, kI8 = 2, kI32 = 6;

// INT8 is handled here, unlike in the shared helper of the same name. Only tensor is imported from
// that namespace, so the two do not clash. Any code other than kI8 and kF16 counts as four bytes,
// which covers kF32 and kI32.
int esize(int code) { return code == kI8 ? 1 : code == kF16 ? 2 : 4; }
// The int64_t seed keeps the whole product in 64 bits. An empty shape gives 1, which the memset
// case without dims relies on.
int64_t count(const std::vector<int>& s) {
  return std::accumulate(s.begin(), s.end(), int64_t(1), std::multiplies<int64_t>());
}
// Rounds a + n up to a multiple of 4096, so each region starts on its own boundary: a = 4096 with
// n = 20 gives 8192. When a + n is already a multiple there is no gap, so a caller that wants
// guard bytes behind a region must include them in n.
uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }
// Copies the bytes out of global memory, so the result can be compared as a whole vector with an
// oracle file.
std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}
void put(uint64_t a, const std::vector<uint8_t>& v) {
  std::memcpy(tpu_global_mem_addr(a), v.data(), v.size());
}
// The oracle writes the same byte, as 0xEEEEEEEE cut to the element type, where a concat input is
// skipped. Change both together, or the cases with skip flags fail.
constexpr uint8_t kSentinel = 0xEE;  // bytes the kernels must not write

// All inputs share one type and agree on each extent except the one along axis. The output shape
// is derived from them in the test.
struct ConcatCase {
  const char* name;
  int dtype;
  std::vector<std::vector<int>> inputs;
  int axis;               // as the record carries it
  // A non-zero flag means the kernel must leave that input's slice of the output alone, so the
  // sentinel is expected there.
  std::vector<int> skip;  // stored by concat way (empty: none)
};
// With several sizes, their sum may fall short of the axis extent. The rest of the input then goes
// to no output.
struct SplitCase {
  const char* name;
  int dtype;
  std::vector<int> shape;
  int axis;
  std::vector<int> sizes;  // one entry: an equal split into that many parts
};
struct TileCase {
  const char* name;
  int dtype;
  // coeff holds one factor per dim of shape, and 1 leaves that dim as it is.
  std::vector<int> shape, coeff;
  int type;  // 0 tile, 1 repeat
};
// One axis and one factor, for the entry that works without a scratch buffer. The axis is used
// directly as an index by the oracle, and type has the same meaning as in TileCase.
struct Tile1dCase {
  const char* name;
  int dtype;
  std::vector<int> shape;
  int axis, num, type;
};

// clang-format off
const std::vector<ConcatCase> kConcat = {
    {"FP32 1-D, two inputs",                 kF32, {{5}, {7}}, 0, {}},
    {"FP16 2-D axis -1",                     kF16, {{2, 3}, {2, 5}}, -1, {}},
    {"INT8 2-D axis 0",                      kI8,  {{3, 7}, {1, 7}, {2, 7}}, 0, {}},
    {"FP32 3-D axis 1",                      kF32, {{2, 3, 5}, {2, 1, 5}, {2, 4, 5}}, 1, {}},
    {"FP16 4-D channels, five inputs",       kF16, {{1, 3, 5, 7}, {1, 1, 5, 7}, {1, 6, 5, 7}, {1, 2, 5, 7}, {1, 5, 5, 7}}, 1, {}},
    {"INT8 4-D axis 3",                      kI8,  {{2, 3, 5, 1}, {2, 3, 5, 6}}, 3, {}},
    {"INT8 4-D axis -2",                     kI8,  {{2, 3, 4, 7}, {2, 3, 1, 7}, {2, 3, 3, 7}}, -2, {}},
    {"FP32 5-D axis 2",                      kF32, {{2, 1, 3, 2, 3}, {2, 1, 5, 2, 3}}, 2, {}},
    {"FP16 6-D axis -6",                     kF16, {{1, 2, 3, 1, 2, 3}, {2, 2, 3, 1, 2, 3}}, -6, {}},
    {"INT8 7-D axis 5",                      kI8,  {{1, 2, 1, 3, 2, 2, 3}, {1, 2, 1, 3, 2, 3, 3}}, 5, {}},
    {"FP32 8-D axis 7, five inputs",         kF32, {{1, 2, 1, 2, 1, 3, 2, 1}, {1, 2, 1, 2, 1, 3, 2, 2}, {1, 2, 1, 2, 1, 3, 2, 3}, {1, 2, 1, 2, 1, 3, 2, 1}, {1, 2, 1, 2, 1, 3, 2, 5}}, 7, {}},
    {"FP16 8-D axis -5",                     kF16, {{2, 1, 3, 2, 1, 1, 2, 3}, {2, 1, 3, 3, 1, 1, 2, 3}}, -5, {}},
    {"FP32 first input stored by concat way", kF32, {{2, 3}, {2, 5}}, 1, {1, 0}},
    {"INT8 middle inputs stored by concat way", kI8, {{3, 2, 5}, {3, 1, 5}, {3, 4, 5}, {3, 2, 5}, {3, 3, 5}}, 1, {0, 1, 0, 1, 0}},
    {"FP16 70,000 rows: the DMA cuts h",     kF16, {{70000, 1}, {70000, 2}}, 1, {}},
};
// A single size is a count of parts, not an extent: {3} on an axis of 6 gives three parts of 2. In
// the first case {2, 3} covers five of six columns, so the sixth must appear in no output.
const std::vector<SplitCase> kSplit = {
    {"FP32 (4, 6) axis 1 sizes {2, 3}, last column left", kF32, {4, 6}, 1, {2, 3}},
    {"INT8 equal split of 6 into 3",           kI8,  {2, 6, 5}, 1, {3}},
    {"FP16 3-D axis -1 sizes {1, 4, 2}",       kF16, {3, 2, 7}, -1, {1, 4, 2}},
    {"INT8 5-D axis 0 sizes {2, 1}",           kI8,  {3, 2, 3, 1, 5}, 0, {2, 1}},
    {"FP32 8-D equal split of 4 into 2",       kF32, {1, 2, 1, 4, 3, 1, 2, 3}, 3, {2}},
    {"FP16 equal split into one part",         kF16, {3, 5}, 0, {1}},
    {"INT8 70,001 rows of 3 into {1, 2}",      kI8,  {70001, 3}, -1, {1, 2}},
};
// The number of coefficients above 1 matters here: with none or one the scratch buffer must stay
// untouched, while cases with two or three may use it.
const std::vector<TileCase> kTile = {
    {"FP32 no axis tiled: a copy",             kF32, {3, 5}, {1, 1}, 0},
    {"INT8 one axis",                          kI8,  {2, 3, 5}, {1, 3, 1}, 0},
    {"FP16 two axes through the buffer",       kF16, {2, 3}, {2, 3}, 0},
    {"FP32 three axes",                        kF32, {3, 1, 2, 5}, {2, 1, 4, 3}, 0},
    {"INT8 three axes, 6-D",                   kI8,  {1, 2, 3, 1, 2, 3}, {3, 1, 2, 1, 1, 2}, 0},
    {"FP16 repeat one axis",                   kF16, {2, 3}, {1, 2}, 1},
    {"INT8 repeat two axes",                   kI8,  {3, 4, 5}, {2, 1, 3}, 1},
    {"FP32 repeat three axes",                 kF32, {2, 3, 1, 3}, {3, 2, 4, 1}, 1},
};
// The first two cases differ only in type. A row a b c doubled along axis 1 becomes a b c a b c as
// a tile and a a b b c c as a repeat, so mixing up the two modes shows at once.
const std::vector<Tile1dCase> kTile1d = {
    {"FP32 tile axis 1 of (2, 3) by 2",        kF32, {2, 3}, 1, 2, 0},
    {"FP32 repeat axis 1 of (2, 3) by 2",      kF32, {2, 3}, 1, 2, 1},
    {"INT8 tile axis 0 of 4-D by 3",           kI8,  {2, 3, 1, 5}, 0, 3, 0},
    {"FP16 repeat last axis by 4",             kF16, {3, 5, 7}, 2, 4, 1},
    {"INT8 blocks of 70,001 tiled by 2",       kI8,  {70001}, 0, 2, 0},
};
// clang-format on

const char kOracle[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 2: np.uint8}
rng = np.random.default_rng(2027)

def spec(d):
    p = {}
    for line in open(os.path.join(d, 'spec.txt')):
        f = line.split()
        p[f[0]] = [int(v) for v in f[1:]]
    return p

def rnd(shape, t):
    return rng.integers(0, np.iinfo(t).max, size=shape, endpoint=True, dtype=t)

def save(d, name, a):
    np.ascontiguousarray(a).tofile(os.path.join(d, name))

for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = spec(d)
    t = RAWT[p['dtype'][0]]
    kind = p['kind'][0]
    if kind == 0:
        n = p['n'][0]
        skip = p.get('skip', [0] * n)
        xs = [rnd(p['in%d' % i], t) for i in range(n)]
        for i, x in enumerate(xs):
            save(d, 'x%d.raw' % i, x)
        parts = [np.full(x.shape, 0xEEEEEEEE, np.uint32).astype(t) if skip[i] else x
                 for i, x in enumerate(xs)]
        save(d, 'want0.raw', np.concatenate(parts, axis=p['axis'][0]))
        continue
    x = rnd(p['shape'], t)
    save(d, 'x0.raw', x)
    if kind == 1:
        sizes = p['sizes']
        if len(sizes) == 1:
            ys = np.split(x, sizes[0], axis=p['axis'][0])
        else:
            ys = np.split(x, np.cumsum(sizes), axis=p['axis'][0])[:len(sizes)]
    elif kind == 2:
        if p['type'][0] == 0:
            ys = [np.tile(x, p['coeff'])]
        else:
            y = x
            for a, c in enumerate(p['coeff']):
                y = np.repeat(y, c, axis=a)
            ys = [y]
    else:
        axis, num = p['axis'][0], p['num'][0]
        if p['type'][0] == 0:
            reps = [1] * x.ndim
            reps[axis] = num
            ys = [np.tile(x, reps)]
        else:
            ys = [np.repeat(x, num, axis=axis)]
    for k, y in enumerate(ys):
        save(d, 'want%d.raw' % k, y)
)PY";

// Makes one line of spec.txt, the key followed by its values, such as "sizes 2 3". The oracle
// splits it on white space and reads the values back as a list of integers, so a key must not
// contain a space.
std::string ints(const char* key, const std::vector<int>& v) {
  std::string s = key;
  for (int x : v) s += " " + std::to_string(x);
  return s + "\n";
}

// Fixture shared by all the tests below. The oracle runs once per suite and its directory stays in
// static members, while the chip model is set up again for each test.
class GlobalLayout : public OnCmodel {
 protected:
  // Two outcomes must stay distinct for SetUp: without numpy dir_ stays null and the tests are
  // skipped, while a directory or script failure leaves dir_ set and oracle_ok_ false, which fails
  // them.
  static void SetUpTestSuite() {
    if (!python_numpy_available()) return;
    dir_ = new OracleDir();
    if (!dir_->ok()) return;
    int index = 0;
    // Numbers the cases in the order they are added: concat, split, tile, tile 1-D. The base
    // functions below compute the same order from the table sizes, so a change of order here must
    // be made there too.
    auto add = [&](const std::string& spec) {
      const std::string cd = oracle_case_dir(index++);
      mkdir(dir_->path(cd).c_str(), 0700);
      dir_->write_text(cd + "spec.txt", spec);
    };
    for (const ConcatCase& c : kConcat) {
      // The kind value selects the branch in the oracle: 0 concat, 1 split, 2 tile over all dims,
      // 3 tile along one axis.
      std::string s = ints("kind", {0}) + ints("dtype", {c.dtype}) + ints("axis", {c.axis}) +
                      ints("n", {static_cast<int>(c.inputs.size())});
      for (size_t i = 0; i < c.inputs.size(); ++i)
        s += ints(("in" + std::to_string(i)).c_str(), c.inputs[i]);
      // An absent skip line makes the oracle take zeros for every input, so the key is written
      // only when the case has flags.
      if (!c.skip.empty()) s += ints("skip", c.skip);
      add(s);
    }
    for (const SplitCase& c : kSplit)
      add(ints("kind", {1}) + ints("dtype", {c.dtype}) + ints("shape", c.shape) +
          ints("axis", {c.axis}) + ints("sizes", c.sizes));
    for (const TileCase& c : kTile)
      add(ints("kind", {2}) + ints("dtype", {c.dtype}) + ints("shape", c.shape) +
          ints("coeff", c.coeff) + ints("type", {c.type}));
    for (const Tile1dCase& c : kTile1d)
      add(ints("kind", {3}) + ints("dtype", {c.dtype}) + ints("shape", c.shape) +
          ints("axis", {c.axis}) + ints("num", {c.num}) + ints("type", {c.type}));
    // Runs after every spec is on disk, because the script lists the case directories once and
    // handles them all in that pass. Each input and its expected output come from the same run, so
    // they agree even if an added case shifts the random numbers.
    oracle_ok_ = dir_->run(kOracle);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // This applies to the refusal tests as well, although they read no oracle file. The skip and the
  // failed assertion both return early, so the base class is set up only when the test will run.
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON;
    ASSERT_TRUE(oracle_ok_) << "the oracle failed";
    OnCmodel::SetUp();
  }

  static std::vector<uint8_t> file(int index, const std::string& name) {
    return dir_->read<uint8_t>(oracle_case_dir(index) + name);
  }
  // Offsets of each table's cases in the oracle directory.
  static int split_base() { return static_cast<int>(kConcat.size()); }
  // With 15 concat and 7 split cases, split starts at directory 15, tile at 22 and tile 1-D at 30.
  // Adding a row to a table moves the later bases by itself.
  static int tile_base() { return split_base() + static_cast<int>(kSplit.size()); }
  static int tile1d_base() { return tile_base() + static_cast<int>(kTile.size()); }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. Null means
  // that numpy was not found.
  static OracleDir* dir_;
  static bool oracle_ok_;
};
OracleDir* GlobalLayout::dir_ = nullptr;
bool GlobalLayout::oracle_ok_ = false;

TEST_F(GlobalLayout, ConcatMatchesNumpy) {
  for (size_t ci = 0; ci < kConcat.size(); ++ci) {
    const ConcatCase& c = kConcat[ci];
    const int index = static_cast<int>(ci), es = esize(c.dtype);
    const int dims = static_cast<int>(c.inputs[0].size());
    // The resolved axis serves only to build the expected shape. The record gets c.axis unchanged,
    // so the kernel must resolve a negative axis itself.
    const int axis = c.axis < 0 ? c.axis + dims : c.axis;
    std::vector<int> oshape = c.inputs[0];
    // Cleared so that the loop can sum the extents from zero: {2, 3} and {2, 5} on axis -1 give 0
    // + 3 + 5 = 8, thus an output of (2, 8).
    oshape[axis] = 0;
    std::vector<local_tensor_spec> in;
    uint64_t a = tpu_global_mem_get_start_addr();
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      oshape[axis] += c.inputs[i][axis];
      const std::vector<uint8_t> x = file(index, "x" + std::to_string(i) + ".raw");
      // Checks the oracle file against the case's shape before anything is placed, so a short or
      // missing input is reported here and not as a kernel mismatch.
      ASSERT_EQ(static_cast<size_t>(count(c.inputs[i]) * es), x.size()) << c.name;
      put(a, x);
      in.push_back(tensor(a, c.dtype, c.inputs[i]));
      a = after(a, x.size());
    }
    const size_t ybytes = count(oshape) * es;
    // Filled before the call for two reasons: slices of skipped inputs must still hold the
    // sentinel afterwards, and the 64 bytes behind the output reveal a write past its end.
    std::memset(tpu_global_mem_addr(a), kSentinel, ybytes + 64);
    const local_tensor_spec out = tensor(a, c.dtype, oshape);
    // The record points into this vector, so it must live until the call returns. Cases without
    // skip flags pass one zero per input.
    std::vector<int32_t> flags(c.inputs.size(), 0);
    for (size_t i = 0; i < c.skip.size(); ++i) flags[i] = c.skip[i];
    concat_global_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.common.input_num = static_cast<int32_t>(c.inputs.size());
    rec.common.concat_axis = c.axis;
    rec.is_st_concat_way = flags.data();
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_concat_global(&rec, sizeof(rec), in.data(), &out, &node)) << c.name;
    EXPECT_EQ(file(index, "want0.raw"), bytes_at(a, ybytes)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(a + ybytes, 64)) << c.name;
  }
}

TEST_F(GlobalLayout, SplitMatchesNumpy) {
  for (size_t ci = 0; ci < kSplit.size(); ++ci) {
    const SplitCase& c = kSplit[ci];
    const int index = split_base() + static_cast<int>(ci), es = esize(c.dtype);
    const int dims = static_cast<int>(c.shape.size());
    const int axis = c.axis < 0 ? c.axis + dims : c.axis;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const std::vector<uint8_t> x = file(index, "x0.raw");
    put(xa, x);
    const bool equal = c.sizes.size() == 1;
    // An equal split names its number of parts in sizes[0]. Otherwise there is one part per listed
    // size.
    const int parts = equal ? c.sizes[0] : static_cast<int>(c.sizes.size());
    std::vector<uint64_t> addrs;
    std::vector<size_t> bytes;
    uint64_t a = after(xa, x.size());
    for (int k = 0; k < parts; ++k) {
      std::vector<int> s = c.shape;
      // For the equal split of 6 into 3, each part has 6 / 3 = 2 along the axis. The integer
      // division is exact for the table's cases, and a count that does not divide the axis has its
      // own test below.
      s[axis] = equal ? c.shape[axis] / c.sizes[0] : c.sizes[k];
      bytes.push_back(count(s) * es);
      addrs.push_back(a);
      std::memset(tpu_global_mem_addr(a), kSentinel, bytes.back() + 64);
      // The 64 guard bytes are counted in, so the next output cannot start inside the guard of
      // this one and overwrite it with valid data.
      a = after(a, bytes.back() + 64);
    }
    split_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.output_addrs = addrs.data();
    for (int i = 0; i < dims; ++i) rec.input_shape[i] = c.shape[i];
    rec.shape_dim = dims;
    rec.split_axis = c.axis;
    // This is the length of the size list, not the number of outputs. A value of 1 marks the equal
    // split, and the kernel then takes the number of parts from split_size[0].
    rec.split_num = static_cast<int32_t>(c.sizes.size());
    rec.split_size = c.sizes.data();
    rec.dtype = c.dtype;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_split_global(&rec, sizeof(rec), &node)) << c.name;
    for (int k = 0; k < parts; ++k) {
      EXPECT_EQ(file(index, "want" + std::to_string(k) + ".raw"), bytes_at(addrs[k], bytes[k]))
          << c.name << " part " << k;
      EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(addrs[k] + bytes[k], 64))
          << c.name << " part " << k;
    }
  }
}

// Tiles along several axes: the last pass writes the output whatever the
// count of tiled axes; the scratch buffer takes the output's size and is
// untouched when nothing or one axis is tiled.
TEST_F(GlobalLayout, TileAndRepeatMatchNumpy) {
  for (size_t ci = 0; ci < kTile.size(); ++ci) {
    const TileCase& c = kTile[ci];
    const int index = tile_base() + static_cast<int>(ci), es = esize(c.dtype);
    const int dims = static_cast<int>(c.shape.size());
    std::vector<int> oshape = c.shape;
    // Counts the axes that really grow, to decide below whether the scratch buffer may have been
    // touched. For shape (2, 3) and factors {2, 3} the output is (4, 9) and the count is 2.
    int tiled = 0;
    for (int i = 0; i < dims; ++i) {
      oshape[i] *= c.coeff[i];
      tiled += c.coeff[i] > 1;
    }
    const size_t ybytes = count(oshape) * es;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const std::vector<uint8_t> x = file(index, "x0.raw");
    put(xa, x);
    // Input, scratch buffer and output follow each other without overlap. The buffer gets the full
    // output size, and both it and the output are filled with the sentinel so that stray writes
    // show.
    const uint64_t ba = after(xa, x.size()), ya = after(ba, ybytes);
    std::memset(tpu_global_mem_addr(ba), kSentinel, ybytes);
    std::memset(tpu_global_mem_addr(ya), kSentinel, ybytes + 64);
    tile_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.buffer_addr = ba;
    rec.output_addr = ya;
    for (int i = 0; i < dims; ++i) {
      rec.input_shape[i] = c.shape[i];
      rec.tile_coeff[i] = c.coeff[i];
    }
    rec.input_dims = dims;
    rec.type = c.type;
    rec.dtype = c.dtype;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_tile_global(&rec, sizeof(rec), &node)) << c.name;
    EXPECT_EQ(file(index, "want0.raw"), bytes_at(ya, ybytes)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(ya + ybytes, 64)) << c.name;
    // With two or more tiled axes the buffer holds intermediate data that the test makes no claim
    // about, so only the cases with none or one are checked.
    if (tiled < 2) {
      EXPECT_EQ(std::vector<uint8_t>(ybytes, kSentinel), bytes_at(ba, ybytes)) << c.name;
    }
  }
  for (size_t ci = 0; ci < kTile1d.size(); ++ci) {
    const Tile1dCase& c = kTile1d[ci];
    const int index = tile1d_base() + static_cast<int>(ci);
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const std::vector<uint8_t> x = file(index, "x0.raw");
    put(xa, x);
    // The output is num times the input whatever the axis or mode: six FP32 values are 24 bytes,
    // and doubled they are 48.
    const size_t ybytes = x.size() * c.num;
    const uint64_t ya = after(xa, x.size());
    std::memset(tpu_global_mem_addr(ya), kSentinel, ybytes + 64);
    tile_1d_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.output_addr = ya;
    for (size_t i = 0; i < c.shape.size(); ++i) rec.shape[i] = c.shape[i];
    rec.dims = static_cast<int32_t>(c.shape.size());
    rec.axis = c.axis;
    rec.repeats = c.num;
    // In this record the field param selects the mode, 0 for tile and 1 for repeat.
    rec.param = c.type;
    rec.dtype = c.dtype;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_tile_1d_global(&rec, sizeof(rec), &node)) << c.name;
    EXPECT_EQ(file(index, "want0.raw"), bytes_at(ya, ybytes)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(ya + ybytes, 64)) << c.name;
  }
}

// Refusals: before any copy, with one line and a non-zero status, whatever
// the assertion switch.
TEST_F(GlobalLayout, ConcatRefusesInputsThatDisagreeWithTheOutput) {
  const uint64_t a = tpu_global_mem_get_start_addr();
  // Each row breaks one rule of an otherwise valid join of (2, 3) and (2, 3) into (2, 6). In the
  // third row, for example, the extents sum to 3 + 4 = 7 against 6.
  struct Bad {
    const char* name;
    std::vector<int> in0, in1, out;
    // Matched as a regular expression, so the brackets and bars of the assertion text are escaped.
    const char* line;
  };
  // clang-format off
  const Bad bad[] = {
      {"rank of input 1",        {2, 3}, {2, 3, 1}, {2, 6}, "Assertion \"in.dims == dims\" failed"},
      {"extent off the axis",    {2, 3}, {3, 3},    {2, 6}, "Assertion \"i == axis \\|\\| in.shape\\[i\\] == outputs\\[0\\].shape\\[i\\]\" failed"},
      {"sum along the axis",     {2, 3}, {2, 4},    {2, 6}, "Assertion \"along == outputs\\[0\\].shape\\[axis\\]\" failed"},
      {"output rank",            {2, 3}, {2, 3},    {2, 6, 1}, "Assertion \"outputs\\[0\\].dims == dims\" failed"},
  };
  // clang-format on
  concat_global_spec_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.common.input_num = 2;
  // Resolves to axis 1 for two dims, so the refusals are also reached through a negative axis.
  rec.common.concat_axis = -1;
  for (const Bad& b : bad) {
    // Only the descriptors matter here. No operand data is placed, since the call has to stop
    // before it copies anything.
    const local_tensor_spec in[2] = {tensor(a, kF32, b.in0), tensor(a + 4096, kF32, b.in1)};
    const local_tensor_spec out = tensor(a + 8192, kF32, b.out);
    cmd_id_node node{};
    EXPECT_EXIT(
        {
          AssertSwitchOff off;
          IN_CHILD(backend_api_concat_global(&rec, sizeof(rec), in, &out, &node));
        },
        testing::ExitedWithCode(233), b.line)
        << b.name;
  }
}

// Asks for 4 parts of an axis of 6, which leaves a remainder of 2. The call runs in a child
// process with the assertion switch off, so the test passes only if the check does not depend on
// that switch.
TEST_F(GlobalLayout, EqualSplitRefusesACountThatDoesNotDivideTheAxis) {
  const uint64_t a = tpu_global_mem_get_start_addr();
  const uint64_t addrs[4] = {a + 4096, a + 8192, a + 12288, a + 16384};
  const int32_t parts[1] = {4};
  split_global_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = a;
  rec.output_addrs = addrs;
  rec.input_shape[0] = 2;
  rec.input_shape[1] = 6;
  rec.shape_dim = 2;
  rec.split_axis = 1;
  rec.split_num = 1;
  rec.split_size = parts;
  cmd_id_node node{};
  EXPECT_EXIT(
      {
        AssertSwitchOff off;
        IN_CHILD(backend_api_split_global(&rec, sizeof(rec), &node));
      },
      testing::ExitedWithCode(233),
      "nodechip_split: Assertion .*split_size\\[0\\] > 0 && axis_size % split_size\\[0\\] == 0");
}

// The fill value must be four bytes wide.
TEST_F(GlobalLayout, ConstantFillRefusesATwoByteType) {
  // One descriptor serves as input and output, so their shapes agree and the element width is the
  // only thing left to refuse.
  const uint64_t a = tpu_global_mem_get_start_addr();
  constantfill_common_spec_t rec;
  rec.filled_value = 0x3C00u;
  rec.dtype = kF16;
  const local_tensor_spec t = tensor(a, kF16, {3, 5});
  cmd_id_node node{};
  EXPECT_EXIT(
      IN_CHILD(backend_api_constant_fill_global(&rec, sizeof(rec), &t, &t, &node)),
      testing::ExitedWithCode(233),
      "nodechip_constant_fill: Assertion \"tpu_data_type_size\\(filled_dtype\\) == 4\" failed");
}

// The shape filled is input 0's, the place output 0's: an output smaller
// than the input (or a rank past eight) is refused, not written past.
TEST_F(GlobalLayout, ConstantFillRefusesAnOutputSmallerThanItsShape) {
  const uint64_t a = tpu_global_mem_get_start_addr();
  constantfill_common_spec_t rec;
  rec.filled_value = 0x3F800000u;
  rec.dtype = kF32;
  // Its 2 * 3 * 4 * 5 = 120 elements are the count in the expected message. The outputs below have
  // room for 24 elements and for 1.
  const local_tensor_spec in = tensor(a + (1 << 20), kF32, {2, 3, 4, 5});
  const local_tensor_spec outs[] = {tensor(a, kF32, {2, 3, 4}), tensor(a, kF32, {1})};
  local_tensor_spec deep = tensor(a, kF32, {2, 3, 4, 5});
  // Set after tensor() has stored 4, so the extents still describe 120 elements and only the rank
  // of nine is wrong.
  deep.dims = 9;
  cmd_id_node node{};
  for (const local_tensor_spec& out : {outs[0], outs[1], deep}) {
    EXPECT_EXIT(
        IN_CHILD(backend_api_constant_fill_global(&rec, sizeof(rec), &in, &out, &node)),
        testing::ExitedWithCode(233),
        "constant fill of 120 elements \\(input 0, 4 dims\\).*\n.*"
        "api_constant_fill_global: Assertion \"filled >= 0 && room >= 0 && filled <= room\"")
        << out.dims;
  }
}

// Constant fill folds dims past the fourth into w and writes exactly the
// tensor's elements; memset fills with the value of the kernels' type.
TEST_F(GlobalLayout, ConstantFillAndMemsetWriteExactlyTheTensor) {
  struct FillCase {
    const char* name;
    std::vector<int> shape;
    int dtype;  // compiler code of the value
    uint32_t bits;
  };
  // The shapes hold 5040, 105 and 180 elements. The first and last have more than four dims, so
  // they exercise the folding into w.
  const FillCase fills[] = {
      {"6-D FP32 (2, 3, 4, 5, 6, 7)", {2, 3, 4, 5, 6, 7}, kF32, 0x3FC00000u},
      {"odd 3-D INT32", {3, 5, 7}, kI32, 0xFFFFFFF9u},
      {"8-D FP32", {1, 2, 3, 1, 2, 3, 1, 5}, kF32, 0xC0490FDBu},
  };
  const uint64_t a = tpu_global_mem_get_start_addr();
  for (const FillCase& f : fills) {
    const size_t n = count(f.shape);
    // The largest case takes 5040 * 4 + 64 = 20224 bytes, well below the 1 MiB offset at which the
    // input descriptor points.
    std::memset(tpu_global_mem_addr(a), kSentinel, n * 4 + 64);
    constantfill_common_spec_t rec;
    rec.filled_value = f.bits;
    rec.dtype = f.dtype;
    // The input stays typed kF32 even in the INT32 case. The record and the output carry the real
    // type, and the result must not depend on the input's.
    const local_tensor_spec in = tensor(a + (1 << 20), kF32, f.shape);
    const local_tensor_spec out = tensor(a, f.dtype, f.shape);
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_constant_fill_global(&rec, sizeof(rec), &in, &out, &node)) << f.name;
    // Read back as 32-bit words, so the comparison is on bit patterns and no float rule for
    // equality comes into play.
    std::vector<uint32_t> got(n);
    std::memcpy(got.data(), tpu_global_mem_addr(a), n * 4);
    EXPECT_EQ(std::vector<uint32_t>(n, f.bits), got) << f.name;
    EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(a + n * 4, 64)) << f.name;
  }
  struct SetCase {
    const char* name;
    std::vector<int> shape;
    // This is the kernels' own type, not a compiler code, because nodechip_memset is called
    // directly and not through a backend entry.
    data_type_t dtype;
    uint32_t value;
  };
  const SetCase sets[] = {
      {"INT8 odd 4-D", {3, 5, 7, 11}, DT_INT8, 0x5Au},
      {"FP16 5-D", {2, 3, 1, 5, 7}, DT_FP16, 0x3C00u},
      {"FP32 1-D", {1001}, DT_FP32, 0x40490FDBu},
      {"INT32 no dims", {}, DT_INT32, 0x12345678u},
  };
  for (const SetCase& s : sets) {
    const int es = tpu_data_type_size(s.dtype);
    // The case without dims counts as one element, so four bytes are expected to change and the
    // guard starts right behind them.
    const size_t n = count(s.shape), bytes = n * es;
    std::memset(tpu_global_mem_addr(a), kSentinel, bytes + 64);
    nodechip_memset(a, s.value, s.shape.data(), static_cast<int>(s.shape.size()), s.dtype);
    std::vector<uint8_t> want(bytes);
    // Takes the first es bytes of the value as the host stores them. On a little-endian host these
    // are the low ones, so 0x3C00 in FP16 becomes the bytes 00 3C over and over.
    for (size_t i = 0; i < n; ++i) std::memcpy(&want[i * es], &s.value, es);
    EXPECT_EQ(want, bytes_at(a, bytes)) << s.name;
    EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(a + bytes, 64)) << s.name;
  }
}

// Folding fills n first and spills into c at 2^31 elements; memcpy copies
// the tensor and nothing past it.
TEST_F(GlobalLayout, FoldingAndMemcpy) {
  const int s3[3] = {10, 10, 10};
  dim4 d;
  // The product 10 * 10 * 10 = 1000 fits in n, so the other three dims stay 1.
  shapeNd_to_dim4(s3, 3, &d);
  EXPECT_EQ((std::vector<int>{1000, 1, 1, 1}), (std::vector<int>{d.n, d.c, d.h, d.w}));
  // 65536 * 32768 is exactly 2^31, one more than a signed 32-bit int can hold, so 32768 moves to
  // c. The last 3 then also multiplies c, although n could still take it: once folding has moved
  // to c it does not go back.
  const int big[3] = {65536, 32768, 3};
  shapeNd_to_dim4(big, 3, &d);
  EXPECT_EQ((std::vector<int>{65536, 32768 * 3, 1, 1}), (std::vector<int>{d.n, d.c, d.h, d.w}));
  // With a rank of zero no extent is read, and the result is a single element.
  shapeNd_to_dim4(s3, 0, &d);
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), (std::vector<int>{d.n, d.c, d.h, d.w}));

  const uint64_t a = tpu_global_mem_get_start_addr(), b = a + 8192;
  const int shape[4] = {3, 5, 7, 3};
  // 3 * 5 * 7 * 3 = 315 elements of two bytes make 630 bytes, so the source and the guarded
  // destination 8192 bytes further on do not overlap.
  std::vector<uint8_t> x(315 * 2);
  // The factor 37 is odd, so any 256 consecutive bytes are all different, and a copy that is
  // shifted or reordered within such a run cannot match by chance.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(i * 37 + 11);
  put(a, x);
  std::memset(tpu_global_mem_addr(b), kSentinel, x.size() + 64);
  nodechip_memcpy(a, b, shape, 4, DT_FP16);
  EXPECT_EQ(x, bytes_at(b, x.size()));
  EXPECT_EQ(std::vector<uint8_t>(64, kSentinel), bytes_at(b + x.size(), 64));
}

}  // namespace
