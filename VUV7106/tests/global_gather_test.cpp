// The index kernels on the C model through their backend entries, against
// numpy: index select along every axis, with index lists longer than one
// gather can hold and indices out of range (rows of zeros).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "gather_mask_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "masked_select_kernels.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

// Runs index kernels on the C model and compares their output with numpy, or checks that bad
// arguments end the process with the expected message. A numpy test lays its buffers out one after
// another in global memory, fills the output with 0xEE, calls the kernel, and saves inputs, output
// and parameters to one oracle directory per case. After the last case a Python script works out
// the wanted result for each directory and writes the mismatches to fails.txt, which must come
// back empty. The order matters: a kernel has to finish before its output is copied to a file, and
// the files must exist before the script runs.
extern "C" int backend_api_index_select(const void* param, int param_size,
                                        const local_tensor_spec* in, const local_tensor_spec* out,
                                        cmd_id_node* node);

// The inputs are read by position: the data, then the index list, then the value rows.
extern "C" int backend_api_index_put_global(const void* param, int param_size,
                                            const local_tensor_spec* in,
                                            const local_tensor_spec* out, cmd_id_node* node);
// The inputs are read by position: the table, then the indices, then the offset at which each bag
// starts.
extern "C" int backend_api_embedding_bag_global(const void* param, int param_size,
                                                const local_tensor_spec* in,
                                                const local_tensor_spec* out, cmd_id_node* node);
// Takes no tensor specs: addresses, shapes and type travel inside the parameter record.
extern "C" int backend_api_gather_nd_tf_global(const void* param, int param_size,
                                               cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Gives the first multiple of 4096 at or past the end of a buffer of n bytes at a. From 4096, 70
// bytes lead to 8192, and so do exactly 4096 bytes. With n = 0 an aligned address comes back
// unchanged, so two buffers would share it; callers that may have an empty buffer add a few bytes.
uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

// Copies the bytes out through a host pointer, so the result keeps its contents when the next case
// reuses the same addresses.
std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

// Compiler type codes of the raw element types used here.
constexpr int kI32 = 6;
// Every code other than INT32 and FP32 counts as two bytes, so an 8-bit type must not be sized
// with this.
int elem_size(int code) { return code == kI32 || code == kF32 ? 4 : 2; }

class GlobalGather : public OnCmodel {};

// Compares bit patterns as unsigned integers, so random bytes that form a NaN still compare equal
// to themselves. Bad indices are replaced by 0 to keep np.take legal, and their slices are zeroed
// afterwards through a mask shaped to the axis: for shape (2, 6, 3), axis 1 and 8 indices, the
// mask is (1, 8, 1) and the result (2, 8, 3). The index list is used flat, so its own rank does
// not matter here.
const char kIndexSelectOracle[] = R"PY(
fails = []
RAWT = {0: np.uint32, 6: np.uint32, 1: np.uint16, 8: np.uint16}
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shape = [p['s%d' % i] for i in range(p['dims'])]
    x = rd(d, 'x.raw', RAWT[p['dtype']]).reshape(shape)
    idx = rd(d, 'idx.raw', np.int32)
    A = shape[p['axis']]
    ok = (idx >= 0) & (idx < A)
    want = np.take(x, np.where(ok, idx, 0), axis=p['axis'])
    mshape = [1] * len(shape)
    mshape[p['axis']] = len(idx)
    want = np.where(ok.reshape(mshape), want, 0)
    got = rd(d, 'y.raw', RAWT[p['dtype']]).reshape(want.shape)
    bad = got != want
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], want[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Checks that slices are copied bit for bit, whatever the element type. The index shape only sets
// how many indices there are, since the oracle compares a result with one axis of that length.
TEST_F(GlobalGather, IndexSelectMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    std::vector<int> shape;
    int axis;
    std::vector<int> index_shape;  // empty: a rank-0 index
    int dtype;
  };
  const Case cases[] = {
      {"axis 0 of 3-D, FP32", {5, 3, 4}, 0, {7}, kF32},
      {"middle axis, FP16", {2, 6, 3}, 1, {2, 4}, kF16},
      {"last axis (inner 1), INT32", {3, 4, 9}, 2, {5}, kI32},
      {"rank-0 index, BF16", {4, 8}, 0, {}, kBF16},
      {"70000 indices along axis 0", {6, 3}, 0, {70000}, kF32},
      {"embedding rows of 16", {50, 16}, 0, {1, 7}, kF32},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The seed is fixed, so with the same standard library a failing case comes back with the same
  // data on the next run.
  std::mt19937 rng(11);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int es = elem_size(c.dtype);
    // Both products start at 1, so an empty index shape still counts one index, as a rank-0 tensor
    // holds one element.
    size_t xn = 1, n = 1;
    for (int v : c.shape) xn *= v;
    for (int v : c.index_shape) n *= v;
    const int A = c.shape[c.axis];
    std::vector<int32_t> idx(n);
    // Both bounds are included, hence A - 1: the random picks are all valid and the bad indices
    // are placed by hand below.
    std::uniform_int_distribution<int> pick(0, A - 1);
    for (auto& v : idx) v = pick(rng);
    // An index equal to the axis length and -1 give slices of zeros.
    if (n > 2) {
      // The guard on n keeps these two slots apart and leaves slot 0 valid: with n = 3 they are
      // slots 1 and 2. The rank-0 case has n = 1 and stays in range.
      idx[1] = A;
      idx[n - 1] = -1;
    }
    // The axis length is replaced by the number of indices. Shape (2, 6, 3) on axis 1 with 8
    // indices gives 36 / 6 * 8 = 48 elements. Dividing first is exact because A is a factor of xn.
    size_t yn = xn / A * n;
    const uint64_t xa = tpu_global_mem_get_start_addr(), ia = after(xa, xn * es),
                   ya = after(ia, n * 4);
    // Checked before anything is written, since the output can be far larger than the input: 70000
    // indices over rows of 3 FP32 values take 840000 bytes.
    ASSERT_LE(ya + yn * es - xa, cmodel_get_global_mem_size(0));
    std::vector<uint8_t> xb(xn * es);
    for (auto& b : xb) b = static_cast<uint8_t>(rng());
    std::memcpy(tpu_global_mem_addr(xa), xb.data(), xb.size());
    std::memcpy(tpu_global_mem_addr(ia), idx.data(), n * 4);
    // The fill is not zero, so a slice of zeros that the kernel forgot to write shows up as a
    // mismatch.
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    index_select_common_spec_t spec{c.axis, 0};
    const local_tensor_spec in[2] = {tensor(xa, c.dtype, c.shape), tensor(ia, kI32, c.index_shape)};
    // Only address and type are given for the output; the test passes no shape and relies on yn
    // for the extent it reads back.
    const local_tensor_spec out[1] = {tensor(ya, c.dtype)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_index_select(&spec, sizeof(spec), in, out, &node));
    // The directory must be made before the files are written into it. The oracle visits the
    // entries whose names start with "case" and takes the readable name from name.txt.
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", xb);
    dir.write(cd + "idx.raw", idx);
    dir.write(cd + "y.raw", bytes_at(ya, yn * es));
    dir.write_text(cd + "name.txt", c.name);
    // One "key value" pair per line. The number of dimensions tells the script how many of the s0,
    // s1, ... entries to read.
    std::string p = "dims " + std::to_string(c.shape.size()) + "\naxis " + std::to_string(c.axis) +
                    "\ndtype " + std::to_string(c.dtype) + "\n";
    for (size_t k = 0; k < c.shape.size(); ++k)
      p += "s" + std::to_string(k) + " " + std::to_string(c.shape[k]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // The script runs once, after the loop, so mismatches from several cases are reported together.
  ASSERT_TRUE(dir.run(kIndexSelectOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Comparing with an empty string makes gtest print the list itself, with case name, position and
  // both values.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// gather_nd: a tuple with a component out of its own range (negative
// ones included) gives a row of the constant, even when its flat number
// would land inside the params.
const char kGatherNdOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shape = [p['s%d' % i] for i in range(p['dims'])]
    ishape = [p['i%d' % i] for i in range(p['idims'])]
    K = ishape[-1]
    x = rd(d, 'x.raw', np.uint32).reshape(shape)
    idx = rd(d, 'idx.raw', np.int32).reshape(-1, K)
    rest = shape[K:]
    want = np.empty((idx.shape[0],) + tuple(rest), dtype=np.uint32)
    for t, tup in enumerate(idx):
        if all(0 <= v < shape[i] for i, v in enumerate(tup)):
            want[t] = x[tuple(tup)]
        else:
            want[t] = np.uint32(p['const'] & 0xFFFFFFFF)
    got = rd(d, 'y.raw', np.uint32).reshape(want.shape)
    bad = got != want
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], want[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Builds index tuples that are partly out of range and compares rows bit for bit. The oracle
// checks each component against its own dimension before it looks at the params, so a single bad
// component turns the whole row into the constant.
TEST_F(GlobalGather, GatherNdMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    std::vector<int> shape, index_shape;
    int const_val;
  };
  const Case cases[] = {
      {"K 2 of 3-D params, rows of 3", {4, 5, 3}, {6, 2}, 0},
      {"K = dims: single elements", {3, 4}, {2, 3, 2}, 7},
      {"K 1: the tuple is the row", {9, 2, 2}, {5, 1}, 0},
      {"5000 tuples, two passes", {20, 30, 2}, {5000, 2}, 0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(5);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    size_t xn = 1, in = 1;
    for (int v : c.shape) xn *= v;
    for (int v : c.index_shape) in *= v;
    const int K = c.index_shape.back();
    // The last index dimension is the tuple length and the ones before it only count tuples.
    // Params (4, 5, 3) with indices (6, 2) give K = 2, N = 6 tuples and rows of W = 3. When K
    // equals the number of dimensions the product below is empty and W stays 1, a single element.
    const size_t N = in / K;
    size_t W = 1;
    for (size_t k = K; k < c.shape.size(); ++k) W *= c.shape[k];
    std::vector<int32_t> idx(in);
    for (size_t t = 0; t < N; ++t)
      for (int k = 0; k < K; ++k) {
        // For a dimension of 4 this draws from -1 to 4, so about one component in three is out of
        // range.
        std::uniform_int_distribution<int> pick(-1, c.shape[k]);  // one past each end
        idx[t * K + k] = pick(rng);
      }
    // (0, shape[1]) has flat number shape[1], inside the params.
    if (K >= 2) {
      // Written after the random fill so that it is not overwritten. In the first case the tuple
      // is (0, 5) over sizes 4 and 5: flat number 5 is also that of row (1, 0), so a kernel that
      // checked only the flat number would copy that row instead of giving the constant.
      idx[0] = 0;
      idx[1] = c.shape[1];
    }
    const uint64_t xa = tpu_global_mem_get_start_addr(), ia = after(xa, xn * 4),
                   ya = after(ia, in * 4);
    // Full 32-bit random patterns, not meaningful floats. The kernel only moves elements, so the
    // comparison can be exact.
    std::vector<uint32_t> x(xn);
    for (auto& v : x) v = rng();
    std::memcpy(tpu_global_mem_addr(xa), x.data(), xn * 4);
    std::memcpy(tpu_global_mem_addr(ia), idx.data(), in * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, N * W * 4);
    gather_nd_tf_param_t rec;
    // Zeroes the record first, so the shape entries past the dimension counts hold 0 and not stack
    // contents.
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = xa;
    rec.indices_addr = ia;
    rec.output_addr = ya;
    rec.input_dims = static_cast<int32_t>(c.shape.size());
    for (size_t k = 0; k < c.shape.size(); ++k) rec.input_shape[k] = c.shape[k];
    rec.indices_dims = static_cast<int32_t>(c.index_shape.size());
    for (size_t k = 0; k < c.index_shape.size(); ++k) rec.indices_shape[k] = c.index_shape[k];
    // The oracle wants the integer's own bits, although the type is FP32: a constant of 7 must
    // come back as the pattern 0x00000007, not as the encoding of 7.0.
    rec.const_val = c.const_val;
    rec.dtype = kF32;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_gather_nd_tf_global(&rec, sizeof(rec), &node));
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "idx.raw", idx);
    dir.write(cd + "y.raw", bytes_at(ya, N * W * 4));
    dir.write_text(cd + "name.txt", c.name);
    std::string p = "dims " + std::to_string(c.shape.size()) + "\nidims " +
                    std::to_string(c.index_shape.size()) + "\nconst " +
                    std::to_string(c.const_val) + "\n";
    for (size_t k = 0; k < c.shape.size(); ++k)
      p += "s" + std::to_string(k) + " " + std::to_string(c.shape[k]) + "\n";
    for (size_t k = 0; k < c.index_shape.size(); ++k)
      p += "i" + std::to_string(k) + " " + std::to_string(c.index_shape[k]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kGatherNdOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Indices of shape (1, 3) ask for tuples of three over params of only two dimensions. The
// addresses stay zero, so the refusal has to come from the shapes alone.
TEST_F(GlobalGather, GatherNdRefusesTuplesLongerThanTheParams) {
  gather_nd_tf_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.input_dims = 2;
  rec.input_shape[0] = rec.input_shape[1] = 4;
  rec.indices_dims = 2;
  rec.indices_shape[0] = 1;
  rec.indices_shape[1] = 3;
  cmd_id_node node{};
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // It checks both the status and the text on stderr.
  EXPECT_EXIT(IN_CHILD(backend_api_gather_nd_tf_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "Assertion \"slice_dim <= shape_dims\" failed");
}

// Index put against numpy: assignment keeps the last of repeated indices,
// accumulation adds every value row (np.add.at); indices in [-H, -1] count
// from the end, others out of range write nothing.
const char kIndexPutOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    get = lambda f: widen16(rd(d, f, raw), code)
    H, W = p['H'], p['W']
    x = get('x.raw').reshape(H, W)
    v = get('v.raw').reshape(-1, W)
    idx = rd(d, 'idx.raw', np.int32).astype(np.int64)
    idx = np.where((idx < 0) & (idx >= -H), idx + H, idx)
    ok = (idx >= 0) & (idx < H)
    want = x.copy()
    if p['acc']:
        np.add.at(want, idx[ok], v[ok])
    else:
        for k in np.nonzero(ok)[0]:
            want[idx[k]] = v[k]
    got = get('y.raw').reshape(H, W)
    tol = {0: 1e-6, 1: 2e-3, 8: 2e-2}[code]
    bad = np.abs(got - want) > tol * (1 + np.abs(want))
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], want[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Compares within a tolerance that depends on the type, because accumulation does arithmetic: 1e-6
// for FP32, 2e-3 for FP16 and 2e-2 for BF16, scaled by 1 plus the wanted magnitude. Rows that no
// index reaches must equal the input, so the kernel has to copy the untouched rows too.
TEST_F(GlobalGather, IndexPutMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int H, W, acc, dtype;
    std::vector<int32_t> idx;
  };
  // With H = 6, the indices -1, 6, -6, -7 write rows 5 and 0 and skip the other two. With H = 5,
  // accumulating at -1, 4, -5, 9 adds two value rows to row 4, one to row 0 and drops the last. No
  // list here is longer than H; IndexPutRefusals shows an assignment with a longer one being
  // refused.
  const Case cases[] = {
      {"assign, distinct", 6, 5, 0, kF32, {4, 0, 2}},
      {"assign, repeated: the later row", 6, 5, 0, kF32, {1, 3, 1}},
      {"assign, negative and past the end", 6, 3, 0, kF16, {-1, 6, -6, -7}},
      {"accumulate, distinct (scatter path)", 8, 70, 1, kF32, {7, 2, 5}},
      {"accumulate, repeated rows sum", 5, 4, 1, kF32, {2, 2, 0, 2}},
      {"accumulate, negative repeats, BF16", 5, 3, 1, kBF16, {-1, 4, -5, 9}},
      {"no indices", 3, 2, 1, kF32, {}},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(9);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int es = esize(c.dtype), n = static_cast<int>(c.idx.size());
    const size_t xn = size_t(c.H) * c.W, vn = size_t(n) * c.W;
    // The extra 4 bytes keep the buffers apart when there are no indices. Without them the index,
    // value and output addresses would be the same for n = 0. The last address, ba, is handed to
    // the kernel as its buffer and lies past the output.
    const uint64_t xa = tpu_global_mem_get_start_addr(), ia = after(xa, xn * es),
                   va = after(ia, n * 4 + 4), ya = after(va, vn * es + 4), ba = after(ya, xn * es);
    put_raw(xa, exact_values(rng, xn), c.dtype);
    put_raw(va, exact_values(rng, vn), c.dtype);
    // For an empty list data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n > 0) std::memcpy(tpu_global_mem_addr(ia), c.idx.data(), n * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, xn * es);
    index_put_spec_t spec{1, c.acc, ba};
    const local_tensor_spec in[3] = {tensor(xa, c.dtype, {c.H, c.W}), tensor(ia, kI32, {n}),
                                     tensor(va, c.dtype, {n, c.W})};
    const local_tensor_spec out[1] = {tensor(ya, c.dtype, {c.H, c.W})};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_index_put_global(&spec, sizeof(spec), in, out, &node));
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Data and values are saved in their stored encoding, so the oracle starts from the same
    // 16-bit numbers that the kernel read and widens them itself.
    dir.write(cd + "x.raw", bytes_at(xa, xn * es));
    dir.write(cd + "v.raw", bytes_at(va, vn * es));
    dir.write(cd + "idx.raw", c.idx);
    dir.write(cd + "y.raw", bytes_at(ya, xn * es));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "H " + std::to_string(c.H) + "\nW " + std::to_string(c.W) +
                                          "\nacc " + std::to_string(c.acc) + "\ndtype " +
                                          std::to_string(c.dtype) + "\n");
  }
  // The text that defines widen16 has to come first, because the oracle calls it. The joined
  // string is a temporary that lives until the end of the full expression, so the pointer is valid
  // during the run.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kIndexPutOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Each call breaks one more rule and must end on its own assertion. The line number in the message
// is matched as any digits, so edits to the kernel source do not disturb the patterns.
TEST_F(GlobalGather, IndexPutRefusals) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  // Three indices for a table of two rows. The inputs can share one address because the call is
  // expected to stop at a check on its arguments.
  const local_tensor_spec in[3] = {tensor(base, kF32, {2, 3}), tensor(base, kI32, {3}),
                                   tensor(base, kF32, {3, 3})};
  const local_tensor_spec out[1] = {tensor(base + 4096, kF32, {2, 3})};
  cmd_id_node node{};
  index_put_spec_t spec{1, 0, 0};
  EXPECT_EXIT(IN_CHILD(backend_api_index_put_global(&spec, sizeof(spec), in, out, &node)),
              testing::ExitedWithCode(kAssertStatus),
              "nodechip_index_put: [0-9]+: H >= indice_len");
  // The index list is still too long here, so this also fixes the order of the checks: the mode is
  // tested before the length.
  spec.mode = 2;
  EXPECT_EXIT(IN_CHILD(backend_api_index_put_global(&spec, sizeof(spec), in, out, &node)),
              testing::ExitedWithCode(kAssertStatus), "nodechip_index_put: [0-9]+: mode == 1");
  // One index into two rows passes the length check, so the accumulating call below reaches the
  // check on the element type, which refuses INT32.
  const local_tensor_spec ints[3] = {tensor(base, kI32, {2, 3}), tensor(base, kI32, {1}),
                                     tensor(base, kI32, {1, 3})};
  index_put_spec_t acc{1, 1, base + 8192};
  EXPECT_EXIT(IN_CHILD(backend_api_index_put_global(&acc, sizeof(acc), ints, out, &node)),
              testing::ExitedWithCode(kAssertStatus), "tpu_is_data_type_fp\\(dtype\\)");
}

// Embedding bag against numpy: indices out of the table give zero rows,
// empty bags zero output rows.
const char kEmbeddingBagOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    get = lambda f: widen16(rd(d, f, raw), code)
    R, E, mode = p['R'], p['E'], p['mode']
    table = get('t.raw').reshape(R, E)
    idx = rd(d, 'idx.raw', np.int32)
    offs = rd(d, 'offs.raw', np.int32)
    rows = np.where(((idx >= 0) & (idx < R))[:, None], table[np.clip(idx, 0, R - 1)], 0.0)
    want = np.zeros((len(offs), E))
    for b in range(len(offs)):
        s, e = offs[b], offs[b + 1] if b + 1 < len(offs) else len(idx)
        if e <= s:
            continue
        r = rows[s:e]
        want[b] = r.sum(0) if mode == 0 else r.mean(0) if mode == 1 else r.max(0)
    got = get('y.raw').reshape(want.shape)
    tol = {0: 1e-5, 1: 4e-3, 8: 3e-2}[code]
    bad = np.abs(got - want) > tol * (1 + np.abs(want)) * (1 + (mode < 2) * 2)
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], want[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Checks sum (mode 0), mean (1) and max (2). An index outside the table still counts as a member
// of its bag: its zero row is part of the mean's divisor and takes part in the max. The oracle
// allows sum and mean three times the tolerance of max, as they add up rounding errors.
TEST_F(GlobalGather, EmbeddingBagMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int R, E, mode, dtype;
    std::vector<int32_t> idx, offs;
    int long_bag;  // > 0: one bag of this many random indices
  };
  // A bag runs from its offset to the next one, and the last runs to the end of the list. Offsets
  // 0, 1, 1, 4, 6 over six indices give bags of 1, 0, 3, 2 and 0 rows. In the max case, with six
  // table rows, bag 0 holds row 1 and a zero row for index 6, and bag 1 a zero row for -1 and row
  // 2.
  const Case cases[] = {
      {"sum, bag of one, empty bags", 10, 7, 0, kF32, {3, 1, 4, 1, 5, 9}, {0, 1, 1, 4, 6}, 0},
      {"mean of 4 and a last bag to the end", 10, 5, 1, kF32, {0, 2, 4, 6, 8, 9}, {0, 4}, 0},
      {"max with an index past the end and -1", 6, 9, 2, kF32, {1, 6, -1, 2}, {0, 2}, 0},
      {"FP16 mean", 12, 33, 1, kF16, {11, 0, 5, 7, 7}, {0, 3}, 0},
      {"BF16 max", 12, 16, 2, kBF16, {3, 4, 5}, {0}, 0},
      {"sum over column slices", 40, 2000, 0, kF32, {}, {0}, 1000},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(17);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<int32_t> idx = c.idx;
    std::uniform_int_distribution<int> pick(0, c.R - 1);
    // The single offset 0 of the long case makes these 1000 indices one bag.
    for (int k = 0; k < c.long_bag; ++k) idx.push_back(pick(rng));
    const int es = esize(c.dtype), L = static_cast<int>(idx.size()),
              B = static_cast<int>(c.offs.size());
    const size_t tn = size_t(c.R) * c.E, yn = size_t(B) * c.E;
    // The buffer between the offsets and the output holds one table row per index, L * E elements.
    // The long case needs 1000 * 2000 * 4 = 8000000 bytes there, while its output is a single row;
    // the size_t cast keeps the product out of int arithmetic.
    const uint64_t ta = tpu_global_mem_get_start_addr(), ia = after(ta, tn * es),
                   oa = after(ia, L * 4), ba = after(oa, B * 4),
                   ya = after(ba, size_t(L) * c.E * es);
    ASSERT_LE(ya + yn * es - ta, cmodel_get_global_mem_size(0));
    put_raw(ta, exact_values(rng, tn), c.dtype);
    std::memcpy(tpu_global_mem_addr(ia), idx.data(), L * 4);
    std::memcpy(tpu_global_mem_addr(oa), c.offs.data(), B * 4);
    // Empty bags must come out as zeros, so the fill shows whether the kernel really writes their
    // rows.
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    embeddingbag_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.num_embeddings = c.R;
    rec.embedding_dim = c.E;
    rec.mode = c.mode;
    rec.buffer_addr = ba;
    const local_tensor_spec in[3] = {tensor(ta, c.dtype, {c.R, c.E}), tensor(ia, kI32, {L}),
                                     tensor(oa, kI32, {B})};
    const local_tensor_spec out[1] = {tensor(ya, c.dtype, {B, c.E})};
    cmd_id_node node{};
    {
      // The checker has to exist before the kernel call and be asked before the scope closes.
      // Conflicts are joined into one string so that a failure prints them all at once.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_embedding_bag_global(&rec, sizeof(rec), in, out, &node));
      std::string text;
      for (const auto& x : checker.conflicts()) text += x + "\n";
      EXPECT_EQ("", text);
    }
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "t.raw", bytes_at(ta, tn * es));
    dir.write(cd + "idx.raw", idx);
    dir.write(cd + "offs.raw", c.offs);
    dir.write(cd + "y.raw", bytes_at(ya, yn * es));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "R " + std::to_string(c.R) + "\nE " + std::to_string(c.E) +
                                          "\nmode " + std::to_string(c.mode) + "\ndtype " +
                                          std::to_string(c.dtype) + "\n");
  }
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kEmbeddingBagOracle).c_str()))
      << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Only the element type is wrong: the table is a plain 4 x 4, with one index and one offset, and
// the zeroed record leaves mode 0, the sum.
TEST_F(GlobalGather, EmbeddingBagRefusesIntegerTables) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  embeddingbag_global_param_t rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.num_embeddings = 4;
  rec.embedding_dim = 4;
  const local_tensor_spec in[3] = {tensor(base, kI32, {4, 4}), tensor(base, kI32, {1}),
                                   tensor(base, kI32, {1})};
  const local_tensor_spec out[1] = {tensor(base + 4096, kI32, {1, 4})};
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_embedding_bag_global(&rec, sizeof(rec), in, out, &node)),
              testing::ExitedWithCode(233), "the table is FP32, FP16 or BF16");
}

// Masked select against numpy: the mask broadcast to the input, the input
// broadcast to the mask, a mask repeated over leading dimensions, and one
// mask over several inputs; the count reported equals numpy's.
const char kMaskedSelectOracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    xs = [p['x%d' % i] for i in range(p['xd'])]
    ms = [p['m%d' % i] for i in range(p['md'])]
    if p['flag']:
        D = max(len(xs), len(ms))
        xs = xs + [1] * (D - len(xs))
        ms = ms + [1] * (D - len(ms))
    x = rd(d, 'x.raw', np.uint32).reshape(xs)
    m = rd(d, 'm.raw', np.int8).reshape(ms)
    xb, mb = np.broadcast_arrays(x, m)
    want = xb[mb != 0]
    got = rd(d, 'y.raw', np.uint32)
    if p['count'] != len(want):
        fails.append('%s: count %d, numpy %d' % (name, p['count'], len(want)))
    elif (got[:len(want)] != want).any() or (got[len(want):] != 0xEEEEEEEE).any():
        fails.append('%s: values differ' % name)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Checks three things per input: the count, the selected values in order, and that the output past
// the count still holds the fill. With the flag set, the oracle pads the shorter shape with ones
// at its end, so a mask (2,) becomes (2, 1) against (2, 3); without it, shapes line up from the
// last dimension as numpy does.
TEST_F(GlobalGather, MaskedSelectMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    std::vector<int> xs, ms;
    int flag, inputs;
    int density;  // percent of mask elements set
  };
  const Case cases[] = {
      {"equal shapes, mask all zeros", {3, 5}, {3, 5}, 0, 1, 0},
      {"mask repeated over the first dimension", {2, 3, 4, 5}, {3, 4, 5}, 0, 1, 50},
      {"mask (2, 1) tiled over (2, 3)", {2, 3}, {2, 1}, 0, 1, 60},
      {"mask (2,) from the first dimension", {2, 3}, {2}, 1, 1, 60},
      {"input broadcast to the mask", {1, 7}, {4, 7}, 0, 1, 40},
      {"six dimensions past 65535", {2, 2, 3, 100, 300, 1}, {2, 2, 3, 100, 300, 1}, 0, 1, 30},
      {"one mask, three inputs", {4, 6}, {4, 6}, 0, 3, 50},
      // Flat selects (a pick of rows flattened to one axis) around the
      // 65535 a GDMA axis holds: one below, at, one past and a prime past it.
      {"flat 65535", {65535}, {65535}, 0, 1, 30},
      {"flat 65536", {65536}, {65536}, 0, 1, 30},
      {"flat 65537 (prime)", {65537}, {65537}, 0, 1, 30},
      {"flat 3 x 65537", {3 * 65537}, {3 * 65537}, 0, 1, 30},
      {"axis past 65535 inside four dims", {2, 70001, 1, 1}, {2, 70001, 1, 1}, 0, 1, 30},
      {"mask of 65537 repeated", {3, 65537}, {65537}, 0, 1, 30},
      {"mask (64, 1) over rows of 1024", {1, 64, 1024}, {1, 64, 1}, 0, 1, 10},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(23);
  // Numbers the oracle directories apart from the cases, since the case with three inputs makes
  // three of them.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t xn = 1, mn = 1;
    for (int v : c.xs) xn *= v;
    for (int v : c.ms) mn *= v;
    // The product is in bytes, at 4 per element. The larger of the two counts is enough because in
    // each case one side already has the broadcast shape. Shapes such as (2, 1) and (1, 3) would
    // need 6 elements where the larger side has 3, but that kind is refused.
    const size_t cap = std::max(xn, mn) * 4;  // broadcast shape at most this many elements
    std::vector<int8_t> m(mn);
    // Set elements take values from 1 to 7, so a kernel that looks only for 1 would miss some. A
    // density of 0 never passes the comparison and gives an empty selection.
    for (auto& v : m) v = static_cast<int8_t>(int(rng() % 100) < c.density ? (rng() % 7) + 1 : 0);
    const uint64_t ma = tpu_global_mem_get_start_addr(), ba = after(ma, mn);
    // cap already counts bytes, so the buffer gets 32 bytes per broadcast element. The input and
    // output pairs follow it one after another.
    uint64_t at = after(ba, 2 * cap * 4);
    std::vector<uint64_t> xa(c.inputs), ya(c.inputs);
    std::vector<std::vector<uint32_t>> xv(c.inputs);
    std::vector<local_tensor_spec> in, out;
    for (int i = 0; i < c.inputs; ++i) {
      xa[i] = at;
      ya[i] = after(xa[i], xn * 4);
      at = after(ya[i], cap);
      ASSERT_LE(at - ma, cmodel_get_global_mem_size(0));  // before anything is written
      xv[i].resize(xn);
      // Clearing the top bit keeps the data from ever equalling the fill 0xEEEEEEEE, so a value
      // written past the count cannot pass for untouched output.
      for (auto& v : xv[i]) v = rng() & 0x7FFFFFFF;
      std::memcpy(tpu_global_mem_addr(xa[i]), xv[i].data(), xn * 4);
      std::memset(tpu_global_mem_addr(ya[i]), 0xEE, cap);
      in.push_back(tensor(xa[i], kI32, c.xs));
      out.push_back(tensor(ya[i], kI32));
    }
    ASSERT_LE(at - ma, cmodel_get_global_mem_size(0));
    std::memcpy(tpu_global_mem_addr(ma), m.data(), mn);
    // The mask goes in after the last input, so the list ends with it whether there is one input
    // or three.
    in.push_back(tensor(ma, 2, c.ms));  // INT8 mask
    // Starts at -1, which no real count can be. Starting at 0 would hide a count that was never
    // stored in the case whose mask is all zeros.
    std::vector<int> counts(c.inputs, -1);
    // gtest allows one stdout capture at a time, so it must be collected below before the next
    // case starts another.
    testing::internal::CaptureStdout();
    if (c.inputs == 1) {
      masked_select_spec_t spec{};
      spec.buffer_addr = ba;
      spec.bcast_from_begin = static_cast<uint8_t>(c.flag);
      api_masked_select_global(in.data(), out.data(), &spec, counts.data());
    } else {
      multi_masked_select_spec_t spec{};
      spec.buffer_addr = ba;
      spec.bcast_from_begin = static_cast<uint8_t>(c.flag);
      spec.count = c.inputs;
      api_multi_masked_select_global(in.data(), out.data(), &spec, counts.data());
    }
    const std::string dbg = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, dbg.find("[DBG] input_dtype = "));
    for (int i = 0; i < c.inputs; ++i) {
      const std::string cd = oracle_case_dir(index++);
      ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
      dir.write(cd + "x.raw", xv[i]);
      dir.write(cd + "m.raw", m);
      // Reads the whole capacity, not just the selected part, because the oracle also checks the
      // tail.
      dir.write(cd + "y.raw", bytes_at(ya[i], cap));
      dir.write_text(cd + "name.txt", std::string(c.name) + " #" + std::to_string(i));
      std::string p = "xd " + std::to_string(c.xs.size()) + "\nmd " + std::to_string(c.ms.size()) +
                      "\nflag " + std::to_string(c.flag) + "\ncount " + std::to_string(counts[i]) +
                      "\n";
      for (size_t k = 0; k < c.xs.size(); ++k)
        p += "x" + std::to_string(k) + " " + std::to_string(c.xs[k]) + "\n";
      for (size_t k = 0; k < c.ms.size(); ++k)
        p += "m" + std::to_string(k) + " " + std::to_string(c.ms[k]) + "\n";
      dir.write_text(cd + "params.txt", p);
    }
  }
  ASSERT_TRUE(dir.run(kMaskedSelectOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Shapes that do not broadcast, or that need tiling on both sides, end
// with one line whatever the assertion switch says.
TEST_F(GlobalGather, MaskedSelectRefusesShapesItCannotBroadcast) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  struct Case {
    std::vector<int> xs, ms;
    int flag;
  };
  // With flag 0 the first pair lines up 3 against 2 and fails; the same shapes work with the flag
  // set in MaskedSelectMatchesNumpy. numpy would broadcast the second pair to (2, 3), but each
  // side would have to be repeated, which the kernel refuses.
  const Case cases[] = {{{2, 3}, {2}, 0}, {{2, 1}, {1, 3}, 0}};
  for (const Case& c : cases) {
    const local_tensor_spec in[2] = {tensor(base, kI32, c.xs), tensor(base + 4096, 2, c.ms)};
    const local_tensor_spec out[1] = {tensor(base + 8192, kI32)};
    masked_select_spec_t spec{};
    spec.buffer_addr = base + 16384;
    spec.bcast_from_begin = static_cast<uint8_t>(c.flag);
    int count = 0;
    // Must be constructed before EXPECT_EXIT, so that it is in place when the child process makes
    // the call.
    AssertSwitchOff off;
    EXPECT_EXIT(IN_CHILD(api_masked_select_global(in, out, &spec, &count)),
                testing::ExitedWithCode(233),
                "\\[ERR\\] shape is not broadcastable\n.*masked_select_v1: Assertion \"0\" failed");
  }
}

// The 8-bit embedding bag: sum and mean requantised per bag with its
// scale and offset (mean's 1 / n in the scale), max stored as is.
const char kEmbeddingBag8Oracle[] = R"PY(
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    R, E, mode = p['R'], p['E'], p['mode']
    dt = np.int8 if p['signed'] else np.uint8
    lo, hi = (-128, 127) if p['signed'] else (0, 255)
    table = rd(d, 't.raw', dt).astype(np.int64).reshape(R, E)
    idx = rd(d, 'idx.raw', np.int32)
    offs = rd(d, 'offs.raw', np.int32)
    scale = rd(d, 's.raw', np.float32).astype(np.float64)
    offset = rd(d, 'o.raw', np.float32).astype(np.float64)
    rows = np.where(((idx >= 0) & (idx < R))[:, None], table[np.clip(idx, 0, R - 1)], 0)
    want = np.zeros((len(offs), E))
    for b in range(len(offs)):
        s, e = offs[b], offs[b + 1] if b + 1 < len(offs) else len(idx)
        if e <= s:
            continue
        r = rows[s:e]
        if mode == 2:
            want[b] = r.max(0)
        else:
            want[b] = np.clip(np.round(r.sum(0) * scale[b] + offset[b]), lo, hi)
    got = rd(d, 'y.raw', dt).astype(np.int64).reshape(want.shape)
    bad = np.abs(got - want) > 1
    if bad.any():
        q = np.argwhere(bad)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), q, got[tuple(q)], want[tuple(q)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Allows a difference of 1 in the stored integer, which leaves room for another way of rounding
// halves than numpy's, to even. An empty bag must give 0, not its offset, and max ignores scale
// and offset.
TEST_F(GlobalGather, EmbeddingBag8BitMatchesNumpy) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int R, E, mode, is_signed;
    std::vector<int32_t> idx, offs;
  };
  // Offsets 0, 2, 2, 5 over six indices give bags of 2, 0, 3 and 1 rows. In the last case the
  // table has 7 rows, so index 7 is one past the end and bag 1 is the max of zeros and row 3.
  const Case cases[] = {
      {"INT8 sum, requantised", 9, 6, 0, 1, {1, 2, 3, 8, 0, 4}, {0, 2, 2, 5}},
      {"UINT8 mean: 1 / n in the scale", 9, 20, 1, 0, {1, 2, 3, 4, 5, 6, 7}, {0, 4}},
      {"INT8 max with an index out of range", 7, 5, 2, 1, {0, 7, 3}, {0, 1}},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(29);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int L = static_cast<int>(c.idx.size()), B = static_cast<int>(c.offs.size());
    const size_t tn = size_t(c.R) * c.E, yn = size_t(B) * c.E;
    std::vector<uint8_t> t(tn);
    // Raw bytes serve both types; the oracle reads them as signed or unsigned by the case's flag.
    for (auto& v : t) v = static_cast<uint8_t>(rng());
    std::vector<float> scale(B), offset(B);
    for (int b = 0; b < B; ++b) {
      const int end = b + 1 < B ? c.offs[b + 1] : L;
      // An empty bag has length 0, so it is raised to 1 to keep 1 / n finite.
      const int n = std::max(1, end - c.offs[b]);
      // The factor grows with the bag number, so using another bag's scale changes the result. For
      // the mean case, bags of 4 and 3 rows get 0.25 * 0.5 = 0.125 and 0.6 / 3 = 0.2. The kernel
      // gets the division by n only through this scale, as the oracle applies it to the plain sum.
      scale[b] = (c.mode == 1 ? 1.0f / n : 0.25f) * (0.5f + 0.1f * b);
      offset[b] = c.is_signed ? -3.0f : 10.0f;
    }
    // Elements are one byte here, so the table and the buffer of L rows need no element size.
    // Scales and offsets are four-byte floats, one per bag.
    const uint64_t ta = tpu_global_mem_get_start_addr(), ia = after(ta, tn), oa = after(ia, L * 4),
                   sa = after(oa, B * 4), fa = after(sa, B * 4), ba = after(fa, B * 4),
                   ya = after(ba, size_t(L) * c.E);
    std::memcpy(tpu_global_mem_addr(ta), t.data(), tn);
    std::memcpy(tpu_global_mem_addr(ia), c.idx.data(), L * 4);
    std::memcpy(tpu_global_mem_addr(oa), c.offs.data(), B * 4);
    std::memcpy(tpu_global_mem_addr(sa), scale.data(), B * 4);
    std::memcpy(tpu_global_mem_addr(fa), offset.data(), B * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn);
    nodechip_embeddingbag_parallel_fix8b(ta, ia, oa, ba, ya, c.R, c.E, L, B, c.mode, sa, fa,
                                         c.is_signed ? DT_INT8 : DT_UINT8);
    // The kernel is called directly here and not through a backend entry, so the test itself polls
    // for completion before it reads the output.
    tpu_poll();
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "t.raw", t);
    dir.write(cd + "idx.raw", c.idx);
    dir.write(cd + "offs.raw", c.offs);
    dir.write(cd + "s.raw", scale);
    dir.write(cd + "o.raw", offset);
    dir.write(cd + "y.raw", bytes_at(ya, yn));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "R " + std::to_string(c.R) + "\nE " + std::to_string(c.E) +
                                          "\nmode " + std::to_string(c.mode) + "\nsigned " +
                                          std::to_string(c.is_signed) + "\n");
  }
  ASSERT_TRUE(dir.run(kEmbeddingBag8Oracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
