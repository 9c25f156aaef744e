// Sort per dimension and batch top-k on the C model: every dimension of
// one- to eight-dimension tensors, both orders, FP32 and 8-bit keys against
// np.sort (positions against np.argsort where a line's keys are distinct,
// else checked to pick the sorted values), and the k best of rows of
// several lengths, with and without given positions, against torch.topk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

// Kind 0 is a sort and kind 1 a top-k. Without torch the script leaves skip.txt and exits with 0,
// so the run still counts as successful and the test can skip. The DT keys must equal the
// data_type_t numbers written as dt. Keys are widened to float64 before sorting, because the
// descending order negates them and unsigned bytes would wrap.
const char kOracle[] = R"PY(
try:
    import torch
except ImportError:
    open('skip.txt', 'w').write('torch is not available')
    raise SystemExit(0)

DT = {0: np.uint8, 1: np.int8, 5: np.float32}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    if p['kind'] == 0:
        shape = tuple(p['s%d' % i] for i in range(p['dims']))
        ax = p['axis']
        x = rd(d, 'x.raw', DT[p['dt']]).reshape(shape).astype(np.float64)
        v = rd(d, 'v.raw', DT[p['dt']]).reshape(shape).astype(np.float64)
        i = rd(d, 'i.raw', np.int32).reshape(shape)
        want = np.sort(x, axis=ax)
        if p['desc']:
            want = np.flip(want, axis=ax)
        if (v != want).any():
            fails.append('%s: values differ at %r' % (name, np.argwhere(v != want)[0]))
            continue
        if (i < 0).any() or (i >= shape[ax]).any() or \
                (np.take_along_axis(x, i.astype(np.int64), axis=ax) != want).any():
            fails.append('%s: positions do not pick the sorted values' % name)
            continue
        order = np.argsort(-x if p['desc'] else x, axis=ax, kind='stable')
        line_distinct = np.all(np.diff(np.sort(x, axis=ax), axis=ax) != 0, axis=ax, keepdims=True)
        if ((i != order) & line_distinct).any():
            fails.append('%s: positions differ from argsort' % name)
    else:
        batch, k, stride = p['batch'], p['k'], p['stride']
        x = rd(d, 'x.raw', np.float32).reshape(batch, stride)
        xi = rd(d, 'xi.raw', np.int32).reshape(batch, stride)
        lens = rd(d, 'len.raw', np.uint32)
        v = rd(d, 'v.raw', np.float32).reshape(batch, k)
        i = rd(d, 'i.raw', np.int32).reshape(batch, k)
        for r in range(batch):
            tv, ti = torch.topk(torch.from_numpy(x[r, :lens[r]].copy()), k, largest=bool(p['desc']))
            ti = ti.numpy()
            if p['given']:
                ti = xi[r, ti]
            if (v[r] != tv.numpy()).any() or (i[r] != ti).any():
                fails.append('%s: row %d: got %r %r want %r %r' % (name, r, v[r], i[r], tv.numpy(), ti))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct SortCase {
  std::string name;
  std::vector<int> shape;
  int axis;
  int desc;
  data_type_t dtype;
};

// Rows start stride elements apart, but only the first lengths[r] of row r take part. k must not
// exceed the shortest length, since torch.topk rejects a larger one; that is why the case with a
// row of one element uses k 1.
struct TopkCase {
  const char* name;
  int batch, k, stride, given, desc;
  std::vector<uint32_t> lengths;
};

class GlobalSort : public OnCmodel {};

// Rounds up to a multiple of 4096: 4097 becomes 8192, while 4096 stays.
uint64_t aligned(uint64_t a) { return (a + 4095) / 4096 * 4096; }

std::vector<uint8_t> bytes_at(uint64_t addr, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(addr));
  return std::vector<uint8_t>(p, p + n);
}

// Keys of the type: distinct while the count allows (a shuffled range),
// with repeats beyond.
std::vector<uint8_t> make_keys(data_type_t dt, size_t count, std::mt19937& rng) {
  std::vector<int> k(count);
  std::iota(k.begin(), k.end(), 0);
  std::shuffle(k.begin(), k.end(), rng);
  const int es = tpu_data_type_size(dt);
  std::vector<uint8_t> raw(count * es);
  for (size_t i = 0; i < count; ++i) {
    if (dt == DT_FP32) {
      // Gives 1000 distinct keys from -62.5 to 62.375 in steps of 1/8, which floats hold exactly.
      // For k 1203 the key is (203 - 500) / 8 = -37.125, the same as for k 203.
      const float f = static_cast<float>(k[i] % 1000 - 500) / 8.0f;
      std::memcpy(&raw[i * 4], &f, 4);
    } else {
      // 8-bit keys repeat after 256 values: k 300 gives 44 as UINT8 and 44 - 128 = -84 as INT8.
      raw[i] = static_cast<uint8_t>(dt == DT_INT8 ? k[i] % 256 - 128 : k[i] % 256);
    }
  }
  return raw;
}

std::vector<SortCase> sort_cases() {
  std::vector<SortCase> cases;
  const data_type_t types[] = {DT_FP32, DT_INT8, DT_UINT8};
  // Counts on across dimensions and axes, giving 36 cases, so that type and order keep rotating
  // instead of restarting with each shape.
  int n = 0;
  for (int dims = 1; dims <= 8; ++dims) {
    std::vector<int> shape(dims);
    // Up to three dimensions the extents are 3, 5, 7; above that they alternate 2 and 3, which
    // keeps the 8-D tensor at 1296 elements.
    for (int i = 0; i < dims; ++i) shape[i] = dims <= 3 ? 3 + 2 * i : 2 + (i % 2);
    for (int axis = 0; axis < dims; ++axis, ++n) {
      const data_type_t dt = types[n % 3];
      // The order flips after three cases while the type changes with each, so six cases in a row
      // cover the six combinations. Case 4, for example, is INT8 descending.
      const int desc = (n / 3) % 2;
      cases.push_back({std::to_string(dims) + "-D axis " + std::to_string(axis) +
                           (desc ? " descending" : " ascending") + " type " +
                           std::to_string(static_cast<int>(dt)),
                       shape, axis, desc, dt});
    }
  }
  // Longer lines with repeated keys.
  cases.push_back({"FP32 rows of 600 with repeats", {3, 600}, 1, 1, DT_FP32});
  // A column of 300 keys drawn from 256 values must contain repeats, so its positions are checked
  // only for picking the sorted values, not against argsort.
  cases.push_back({"INT8 columns of 300 with repeats", {300, 2}, 0, 0, DT_INT8});
  return cases;
}

TEST_F(GlobalSort, SortAndTopkMatchNumpyAndTorch) {
  const std::vector<SortCase> sorts = sort_cases();
  // clang-format off
  const std::vector<TopkCase> topks = {
      {"top 3 of rows of 10, 7 and 1... largest",   3, 1, 10, 0, 1, {10, 7, 1}},
      {"top 4 smallest of rows of 20 and 9",        2, 4, 20, 0, 0, {20, 9}},
      {"top 5 with given positions",                3, 5, 16, 1, 1, {16, 12, 5}},
      {"whole rows, smallest first, given",         2, 6, 6,  1, 0, {6, 6}},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(125);
  // Shared by the sort and top-k loops, so their case directories do not collide.
  int index = 0;
  for (const SortCase& c : sorts) {
    reset_kernel_node();
    size_t count = 1;
    for (int s : c.shape) count *= static_cast<size_t>(s);
    const int es = tpu_data_type_size(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Values have the key's size, but positions are always 4 bytes. For 3 x 600 FP32 keys from an
    // aligned base, the values start at offset 8192, the positions at 16384 and the last buffer at
    // 24576.
    const uint64_t va = aligned(xa + count * es), ia = aligned(va + count * es);
    const uint64_t ba = aligned(ia + count * 4);
    const std::vector<uint8_t> x = make_keys(c.dtype, count, rng);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    std::memset(tpu_global_mem_addr(va), 0xEE, count * es);
    // A position left unwritten reads as -286331154, which the script's range check reports.
    std::memset(tpu_global_mem_addr(ia), 0xEE, count * 4);
    // The shape is passed as a host address in integer form, so the vector has to stay alive and
    // unmoved during the call.
    nodechip_sort_per_dim(xa, va, ia, ba, reinterpret_cast<uintptr_t>(c.shape.data()),
                          static_cast<int>(c.shape.size()), c.axis, 0, 0, c.desc, c.dtype);
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "v.raw", bytes_at(va, count * es));
    dir.write(cd + "i.raw", bytes_at(ia, count * 4));
    dir.write_text(cd + "name.txt", c.name);
    std::string p = "kind 0\ndims " + std::to_string(c.shape.size()) + "\naxis " +
                    std::to_string(c.axis) + "\ndesc " + std::to_string(c.desc) + "\ndt " +
                    std::to_string(static_cast<int>(c.dtype)) + "\n";
    // Writes one key per extent, s0, s1 and so on; the script reads as many as dims says to
    // rebuild the shape.
    for (size_t d = 0; d < c.shape.size(); ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  for (const TopkCase& c : topks) {
    reset_kernel_node();
    const size_t in_count = static_cast<size_t>(c.batch) * c.stride;
    // Result rows are packed k apart, unlike the input rows, which are stride apart.
    const size_t out_count = static_cast<size_t>(c.batch) * c.k;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t xia = aligned(xa + in_count * 4), va = aligned(xia + in_count * 4);
    const uint64_t ia = aligned(va + out_count * 4);
    // The largest case has 48 keys, well below the 1000 distinct float values, so there are no
    // ties and the positions can be compared exactly.
    const std::vector<uint8_t> x = make_keys(DT_FP32, in_count, rng);
    std::vector<int32_t> given(in_count);
    // Starting at 1000 keeps given positions apart from plain row indices, which stay below 20
    // here. With stride 16, element 2 of row 1 is i 18 and holds 1054. They are loaded even when
    // given is 0, so using them by mistake would show.
    for (size_t i = 0; i < in_count; ++i) given[i] = static_cast<int32_t>(1000 + 3 * i);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    std::memcpy(tpu_global_mem_addr(xia), given.data(), in_count * 4);
    nodechip_batch_topk(xa, xia, va, ia, c.given, c.k, c.desc, c.batch, 0, c.lengths.data(),
                        c.stride, DT_FP32);
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "xi.raw", given);
    dir.write(cd + "len.raw", c.lengths);
    dir.write(cd + "v.raw", bytes_at(va, out_count * 4));
    dir.write(cd + "i.raw", bytes_at(ia, out_count * 4));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt",
                   "kind 1\nbatch " + std::to_string(c.batch) + "\nk " + std::to_string(c.k) +
                       "\nstride " + std::to_string(c.stride) + "\ngiven " +
                       std::to_string(c.given) + "\ndesc " + std::to_string(c.desc) + "\n");
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  // Checked before the failures, because a run without torch ends before fails.txt is written.
  const std::vector<char> skip = dir.read<char>("skip.txt");
  if (!skip.empty()) GTEST_SKIP() << std::string(skip.begin(), skip.end());
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// A shape the kernel cannot read ends the process whatever the switch.
TEST_F(GlobalSort, UnreadableShapeIsRefused) {
  const int32_t shape[2] = {2, 3};
  const uint64_t base = tpu_global_mem_get_start_addr();
  // Exits with 0 if the kernel returns, so a shape that is not refused misses the expected status
  // and fails the test.
  auto run = [&](uint64_t ptr, int dims, int axis) {
    forbid_atomic_cmodel_assert();
    nodechip_sort_per_dim(base, base + 4096, base + 8192, base + 12288, ptr, dims, axis, 0, 0, 0,
                          DT_FP32);
    std::exit(0);
  };
  const uint64_t p = reinterpret_cast<uintptr_t>(shape);
  // Two dimensions and axis 1 are valid by themselves, so the null shape address is the only cause
  // for refusal here.
  EXPECT_EXIT(IN_CHILD(run(0, 2, 1)), testing::ExitedWithCode(kAssertStatus),
              "sort per dim: 2 dimensions, axis 1\n");
  // The array holds two extents, so the count has to be refused before nine of them are read.
  EXPECT_EXIT(IN_CHILD(run(p, 9, 1)), testing::ExitedWithCode(kAssertStatus),
              "sort per dim: 9 dimensions");
  // Axis 2 is one past the last axis of a 2-D shape, the smallest value out of range.
  EXPECT_EXIT(IN_CHILD(run(p, 2, 2)), testing::ExitedWithCode(kAssertStatus),
              "sort per dim: 2 dimensions, axis 2\n");
}

}  // namespace
