// Local batch norm, group norm, L2 normalisation, cast, constant fill,
// triangular mask and the batch-matmul entry on the C model: operands moved
// into local memory by DMA, results against numpy and torch. All cases run
// once into one oracle directory checked by one Python process; each test
// reads the verdict of its own kind. Kernels that take a work buffer are
// run with live data right after it, which must survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "group_norm_limits.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "parallel_section_checker.h"
#include "quant_div_cast_records.h"
#include "rearrange_records.h"
#include "tpu_cast_oracle_py.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

// Each run_ function draws seeded operands, sends them through global memory with to_local, calls
// its kernel under checked_run, fetches the result with from_local and leaves raw bytes plus
// integer parameters in a case directory. verdicts() runs all six of them on first use, starts the
// Python script over the directories and keeps its answers by kind. check_kind then turns one kind
// into test results. The tests after those six skip the oracle: they compare in memory, or expect
// a child process to stop on an assertion. The layouts and buffer sizes here assume 64 lanes, with
// channel c on lane c modulo 64.
constexpr uint64_t kG = 0x100000000ull;
// Staging areas in global memory, shared by all transfers. Input may grow to 0x7F0000 bytes before
// it would run into the output area.
constexpr uint64_t kGIn = kG + 0x10000, kGOut = kG + 0x800000;

// Defines neither np, os, rd, params nor cast, so it must follow a text that does. Values are
// widened to float64 before comparing. Batch norm scales its tolerance by (|x| + |m|) * |v| rather
// than by the result, because x + m can cancel to almost nothing and leave a rounding error that
// is large relative to y. Casts, triangles and integer products must match exactly. For each kind
// it writes one file of failures and one with the number of cases seen, even when that number is
// zero.
const char kOracle[] = R"PY(
import torch
torch.set_default_dtype(torch.float64)
fails = {}
checked = {}
def fail(kind, msg):
    fails.setdefault(kind, []).append(msg)

def widen16(raw, code):
    if code == 5:
        return raw.view(np.float32).astype(np.float64)
    if code == 3:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

def report(kind, name, got, want, bad):
    if bad.any():
        b = np.argwhere(bad)[0]
        fail(kind, '%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), b, got[tuple(b)], want[tuple(b)]))

def f32(bits):
    return float(np.array([bits], np.uint32).view(np.float32)[0])

def batchnorm(d, p, name):
    code = p['dtype']
    raw = np.uint32 if code == 5 else np.uint16
    x = widen16(rd(d, 'x.raw', raw), code).reshape(p['n'], p['c'], p['h'], p['w'])
    m = widen16(rd(d, 'm.raw', raw), code).reshape(1, p['c'], 1, 1)
    v = widen16(rd(d, 'v.raw', raw), code).reshape(1, p['c'], 1, 1)
    y = (x + m) * v
    tol = {5: 2.0 ** -22, 3: 2.0 ** -10, 11: 2.0 ** -7}[code]
    mag = (np.abs(x) + np.abs(m)) * np.abs(v)
    if p['relu']:
        y = np.maximum(y, 0)
        if p['limit_bits']:
            y = np.minimum(y, f32(p['limit_bits']))
    got = widen16(rd(d, 'y.raw', raw), code).reshape(y.shape)
    report('batchnorm', name, got, y, np.abs(got - y) > 2 * tol * mag + 1e-30)

def groupnorm(d, p, name):
    n, c, dd, h, w = p['n'], p['c'], p['d'], p['h'], p['w']
    planes = rd(d, 'x.raw', np.float32).astype(np.float64).reshape(dd, n, c, h, w)
    x = torch.tensor(planes.transpose(1, 2, 0, 3, 4))
    wt = torch.tensor(rd(d, 'wt.raw', np.float32).astype(np.float64)) if p['affine'] & 1 else None
    bi = torch.tensor(rd(d, 'bi.raw', np.float32).astype(np.float64)) if p['affine'] & 2 else None
    want = torch.group_norm(x, p['g'], wt, bi, f32(p['eps_bits'])).numpy()
    got = rd(d, 'y.raw', np.float32).astype(np.float64).reshape(dd, n, c, h, w).transpose(1, 2, 0, 3, 4)
    report('groupnorm', name, got, want, ~(np.abs(got - want) <= 2e-5 + 2e-5 * np.abs(want)))

def normalize(d, p, name):
    n, c, h, w = p['n'], p['c'], p['h'], p['w']
    x = rd(d, 'x.raw', np.float32).astype(np.float64).reshape(n, c, h, w)
    eps = f32(p['eps_bits'])
    if p['across']:
        ss = (x * x).sum(axis=(1, 2, 3), keepdims=True)
    else:
        ss = (x * x).sum(axis=1, keepdims=True)
    y = x / np.sqrt(ss + eps)
    if p['shared']:
        y = y * f32(p['scale_bits'])
    else:
        y = y * rd(d, 's.raw', np.float32).astype(np.float64).reshape(1, c, 1, 1)
    if p['relu']:
        y = np.maximum(y, 0)
    got = rd(d, 'y.raw', np.float32).astype(np.float64).reshape(y.shape)
    report('normalize', name, got, y, ~(np.abs(got - y) <= 2e-5 + 2e-5 * np.abs(y)))

def cast_case(d, p, name):
    src, dst, mode = p['src'], p['dst'], p['mode']
    wid = lambda t: {0: 1, 1: 1, 3: 2, 11: 2, 6: 2, 7: 2, 5: 4, 8: 4, 9: 4}[t]
    raws = {1: np.uint8, 2: np.uint16, 4: np.uint32}
    x = rd(d, 'x.raw', raws[wid(src)]).astype(np.int64)
    got = rd(d, 'y.raw', raws[wid(dst)]).astype(np.int64)
    want = np.array([cast(int(v), dst, src, mode) for v in x], dtype=np.int64)
    report('cast', name, got, want, got != want)

def triangle(d, p, name):
    raw = {1: np.uint8, 2: np.uint16, 4: np.uint32}[p['size']]
    x = rd(d, 'x.raw', raw).reshape(p['n'], p['h'], p['w'])
    col0 = p['col0']
    full = np.zeros((p['n'], p['h'], p['w'] + col0), raw)
    full[:, :, col0:] = x
    want = (np.triu(full, p['diag']) if p['upper'] else np.tril(full, p['diag']))[:, :, col0:]
    got = rd(d, 'y.raw', raw).reshape(want.shape)
    report('triangle', name, got, want, got != want)

def matmul(d, p, name):
    code = p['dtype']
    B, M, K, N, Ln, Rn, H = p['b'], p['m'], p['k'], p['n'], p['ln'], p['rn'], p['hb']
    if code in (3, 11):
        L = widen16(rd(d, 'l.raw', np.uint16), code).reshape(H, Ln, M, K)
        R = widen16(rd(d, 'r.raw', np.uint16), code).reshape(H, Rn, K, N)
    else:
        L = rd(d, 'l.raw', np.int8).astype(np.float64).reshape(H, Ln, M, K)
        R = rd(d, 'r.raw', np.uint8).astype(np.float64).reshape(H, Rn, K, N) - p['zp']
    Y = np.matmul(np.broadcast_to(L, (H, B, M, K)), np.broadcast_to(R, (H, B, K, N)))
    if p['bias']:
        Y = Y + rd(d, 'bias.raw', np.float32).astype(np.float64).reshape(1, 1, 1, N)
    if p['out'] == 5:
        got = rd(d, 'y.raw', np.float32).astype(np.float64).reshape(Y.shape)
        bad = ~(np.abs(got - Y) <= 1e-3 + 1e-3 * np.abs(Y))
    elif p['out'] == 9:
        got = rd(d, 'y.raw', np.int32).astype(np.float64).reshape(Y.shape)
        bad = got != Y
    elif p['out'] == 1:
        # Requantisation mode 2: (acc * mul) shifted with rounding half away
        # from zero, saturated, plus the offset, saturated to 8 bits.
        v = Y.astype(np.int64) * p['mul']
        s = -p['shift']
        if s > 0:
            q, r = v >> s, v & ((1 << s) - 1)
            half = 1 << (s - 1)
            v = q + ((r > half) | ((r == half) & (v >= 0))).astype(np.int64)
        else:
            v = v << -s
        v = np.clip(np.clip(v, -2**31, 2**31 - 1) + p['offset'], -128, 127)
        Y = v
        got = rd(d, 'y.raw', np.int8).astype(np.int64).reshape(Y.shape)
        bad = got != Y
    else:
        got = widen16(rd(d, 'y.raw', np.uint16), p['out']).reshape(Y.shape)
        bad = ~(np.abs(got - Y) <= 2e-3 * (1 + np.abs(Y)) * (8 if p['out'] == 11 else 1))
    report('matmul', name, got, Y, bad)

KINDS = {'batchnorm': batchnorm, 'groupnorm': groupnorm, 'normalize': normalize,
         'cast': cast_case, 'triangle': triangle, 'matmul': matmul}
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    kind = open(os.path.join(d, 'kind.txt')).read()
    checked[kind] = checked.get(kind, 0) + 1
    KINDS[kind](d, p, name)
for k in KINDS:
    open('fails_%s.txt' % k, 'w').write('\n'.join(fails.get(k, [])))
    open('checked_%s.txt' % k, 'w').write(str(checked.get(k, 0)))
)PY";

// The half-up and half-down modes of the chip (5, 6), which the scalar
// model's rounding leaves out: ties go towards plus or minus infinity.
const char kRoundModes56[] = R"PY(
_round_mag_0_4 = round_mag
def round_mag(s, M, E, Q, mode):
    if mode not in (5, 6):
        return _round_mag_0_4(s, M, E, Q, mode)
    if E >= Q:
        return M << (E - Q)
    q, r = divmod(M, 1 << (Q - E))
    if r == 0:
        return q
    twice, unit = 2 * r, 1 << (Q - E)
    tie_up = (s == 0) if mode == 5 else (s == 1)
    return q + (1 if twice > unit or (twice == unit and tie_up) else 0)
)PY";

// Collects results from two sides, keyed by kind. The C++ side fills cases and problems (damaged
// guards, section conflicts) while the kernels run; the script's output fills fails and checked
// afterwards. Comparing cases with checked shows whether the script reached each case that was
// written.
struct Verdicts {
  // Stays false when the directory cannot be set up or the script fails. The maps may then be
  // empty, so readers test this flag first.
  bool oracle_ok = false;
  std::map<std::string, std::string> fails, problems;
  std::map<std::string, int> cases, checked;
};

// Numbers the case directories with one counter across all kinds, so cases of different kinds
// cannot collide. Holds the directory by reference, which must outlive the writer.
class CaseWriter {
 public:
  // Creates the directory and the three text files that the script needs to dispatch a case. The
  // returned prefix is put straight in front of file names such as x.raw, and the caller must add
  // the raw operands and result before the script runs.
  explicit CaseWriter(OracleDir& dir) : dir_(dir) {}
  std::string add(const std::string& kind, const std::string& name,
                  const std::vector<std::pair<const char*, long long>>& kv) {
    const std::string cd = oracle_case_dir(index_++);
    mkdir(dir_.path(cd).c_str(), 0700);
    std::string s;
    // One key and one integer per line. Floats such as eps or a limit therefore travel as their
    // bit pattern and are turned back by f32 in the script.
    for (const auto& e : kv) s += std::string(e.first) + " " + std::to_string(e.second) + "\n";
    dir_.write_text(cd + "kind.txt", kind);
    dir_.write_text(cd + "name.txt", name);
    dir_.write_text(cd + "params.txt", s);
    return cd;
  }

 private:
  OracleDir& dir_;
  int index_ = 0;
};

// Copies the bits instead of converting the value: 1.5f gives 0x3FC00000, not 1. This hands a
// float to the script without any decimal rounding.
uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// The first factor is widened to size_t, so the whole product is computed in that type and not in
// int.
size_t bytes_of(const dim4& s, data_type_t t) {
  return size_t(s.n) * s.c * s.h * s.w * tpu_data_type_size(t);
}

// The data must be packed in n, c, h, w order without gaps and fill the shape exactly; nothing
// here checks the size. Without dst_stride the operand gets the default aligned local layout. The
// staging area is reused by the next call.
void to_local(uint32_t local, const std::vector<uint8_t>& data, const dim4& shape, data_type_t t,
              const dim4* dst_stride = nullptr) {
  std::memcpy(tpu_global_mem_addr(kGIn), data.data(), data.size());
  tpu_gdma_cpy_S2L(local, kGIn, &shape, dst_stride, nullptr, t);
}

// Returns a packed copy, so the result stays valid when the next read reuses the staging area. A
// stride must be the one the data was laid out with in local memory.
std::vector<uint8_t> from_local(uint32_t local, const dim4& shape, data_type_t t,
                                const dim4* src_stride = nullptr) {
  const size_t n = bytes_of(shape, t);
  // Global memory still holds the previous result. Overwriting it first keeps an incomplete
  // transfer from passing on old bytes that happen to be right.
  std::memset(tpu_global_mem_addr(kGOut), 0xEE, n);
  tpu_gdma_cpy_L2S(kGOut, local, &shape, nullptr, src_stride, t);
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(kGOut));
  return std::vector<uint8_t>(p, p + n);
}

// Raw elements of a float type from values exact in FP16 and BF16.
std::vector<uint8_t> float_data(std::mt19937& rng, size_t count, data_type_t t, float lo = -2.f,
                                float hi = 2.f) {
  // Steps of 1/64 between -2 and 2 are integers up to 128 over 64. They need at most seven
  // significant bits (127/64), and BF16 has eight, so no rounding enters through the inputs. Other
  // bounds may break this.
  std::uniform_int_distribution<int> k(static_cast<int>(lo * 64), static_cast<int>(hi * 64));
  const int es = tpu_data_type_size(t);
  std::vector<uint8_t> raw(count * es);
  for (size_t i = 0; i < count; ++i) {
    const float v = static_cast<float>(k(rng)) / 64.0f;
    const uint32_t r = raw_of(v, t == DT_FP32 ? FP32 : t == DT_FP16 ? FP16 : BFP16);
    // Takes the low es bytes of the pattern, which relies on a little-endian host. For the 16-bit
    // types that is the lower half of r.
    std::memcpy(&raw[i * es], &r, es);
  }
  return raw;
}

// A pattern right behind a work buffer, in every lane, and its check.
constexpr uint32_t kGuardBytes = 256;
// Writes 256 bytes at the same offset in each of the 64 lanes. It has to run after the operands
// are loaded and before the kernel call, with the offset exactly at the end of the buffer under
// test.
void put_guard(uint32_t at) {
  const dim4 g{1, 64, 1, kGuardBytes};
  std::vector<uint8_t> pattern(64 * kGuardBytes);
  // The factor 7 is odd, so the 256 bytes of a lane take each byte value once: 3, 10, 17 and so
  // on, with 255 at index 36 followed by 6. A constant written over the guard can thus match at
  // one byte per lane at most.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  // Spells out a channel stride of 256 bytes, so the single row of each lane is contiguous.
  // guard_intact must use the same shape and stride, or it would compare bytes from other places.
  const dim4 st{0, static_cast<int>(kGuardBytes), static_cast<int>(kGuardBytes), 1};
  to_local(at, pattern, g, DT_UINT8, &st);
}
// Recomputes the pattern from the index instead of keeping a copy. It sees writes within the first
// 256 bytes behind the buffer; one that lands further on does not show here.
bool guard_intact(uint32_t at) {
  const dim4 g{1, 64, 1, kGuardBytes};
  const dim4 st{0, static_cast<int>(kGuardBytes), static_cast<int>(kGuardBytes), 1};
  const std::vector<uint8_t> got = from_local(at, g, DT_UINT8, &st);
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != static_cast<uint8_t>(i * 7 + 3)) return false;
  return true;
}

// Rounds up to a multiple of 64: 0 stays 0, 64 stays 64 and 80 becomes 128.
uint32_t align64(uint32_t x) { return (x + 63) / 64 * 64; }

// Runs one kernel call under the parallel-section checker.
template <typename F>
void checked_run(Verdicts& v, const std::string& kind, F f) {
  // The checker exists only around the kernel call, so the transfers that load operands and fetch
  // results lie outside its scope.
  ParallelSectionChecker checker;
  f();
  // The map entry comes into being only with a first conflict. A kind without problems has no key,
  // which is why check_kind asks count before at.
  for (const auto& s : checker.conflicts()) v.problems[kind] += s + "\n";
}

// Runs the kernel in place, with X as both input and output address. The script computes (x + m) *
// v, so m is the term to add, with its sign already applied, and v is a factor and not a divisor.
void run_batchnorm(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // code is the type number the script switches on (5 FP32, 3 FP16, 11 BF16). A limit of zero
  // means no upper bound, and a limit counts only together with relu.
  struct Case {
    const char* name;
    int n, c, h, w, relu;
    float limit;
    data_type_t t;
    int code;
  };
  const Case table[] = {
      {"FP32 no ReLU, limit ignored", 2, 3, 5, 7, 0, 6.f, DT_FP32, 5},
      {"FP16 ReLU with limit, 100 channels", 1, 100, 3, 5, 1, 0.5f, DT_FP16, 3},
      {"BF16 ReLU without limit", 3, 70, 2, 9, 1, 0.f, DT_BFP16, 11},
      {"FP32 ReLU with limit", 1, 20, 4, 4, 1, 1.25f, DT_FP32, 5},
  };
  std::mt19937 rng(3);
  for (const Case& c : table) {
    // Both per-channel operands are stored with compact as their stride, one element apart within
    // a lane. With 100 channels, channel 64 sits on lane 0 directly behind channel 0, not at the
    // next 64-byte boundary.
    const dim4 s{c.n, c.c, c.h, c.w}, cs{1, c.c, 1, 1};
    const dim4 compact{c.c, 1, 1, 1};
    const auto x = float_data(rng, bytes_of(s, c.t) / tpu_data_type_size(c.t), c.t);
    const auto m = float_data(rng, c.c, c.t), var = float_data(rng, c.c, c.t, 0.f, 2.f);
    const uint32_t X = 0, Mn = 0x20000, V = 0x20800;
    to_local(X, x, s, c.t);
    to_local(Mn, m, cs, c.t, &compact);
    to_local(V, var, cs, c.t, &compact);
    checked_run(v, "batchnorm", [&] {
      nodechip_batchnorm_layer_local(X, X, Mn, V, c.n, c.c, c.h, c.w, c.relu, c.limit, c.t);
    });
    // A missing limit is sent as zero bits, which the script reads as no clipping from above. The
    // limit is sent without ReLU too; the script looks at it only inside its relu branch.
    const std::string cd = cases.add("batchnorm", c.name,
                                     {{"n", c.n}, {"c", c.c}, {"h", c.h}, {"w", c.w},
                                      {"relu", c.relu}, {"limit_bits", c.limit > 0 ? bits_of(c.limit) : 0},
                                      {"dtype", c.code}});
    dir.write(cd + "x.raw", x);
    dir.write(cd + "m.raw", m);
    dir.write(cd + "v.raw", var);
    // The result is read from X because the kernel overwrote its input. The script's x therefore
    // comes from the host copy, not from local memory.
    dir.write(cd + "y.raw", from_local(X, s, c.t));
    ++v.cases["batchnorm"];
  }
}

// Checks the result against torch and also the size of the work buffer: the kernel receives only
// an address, so the guard is what ties it to the computed size.
void run_groupnorm(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // affine is a bit set: 1 applies the weight, 2 the bias, 3 both. g must divide c.
  struct Case {
    const char* name;
    int n, c, d, h, w, g, affine;
  };
  // Groups must not straddle the last lane. Two channels a group divide 64 evenly, so 130 channels
  // work. Three a group do not, but 9 channels fit in one row of lanes and never reach the edge.
  const Case table[] = {
      {"G 8 of 32 channels, affine", 2, 32, 1, 5, 7, 8, 3},
      {"G 24 of 96 channels, weight only", 1, 96, 1, 4, 6, 24, 1},
      {"G = c, bias only", 2, 7, 1, 3, 3, 7, 2},
      {"G 1, no affine", 3, 6, 1, 5, 5, 1, 0},
      {"c 130, G 65 (2 a group), affine", 1, 130, 1, 2, 3, 65, 3},
      {"depth 3, G 4 of 16, affine", 2, 16, 3, 3, 4, 4, 3},
      {"depth 3, G = c, no affine", 1, 5, 3, 2, 2, 5, 0},
      {"G 3 of 9 (no lane-aligned groups), weight", 2, 9, 1, 4, 4, 3, 1},
  };
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.5f, 2.f);
  for (const Case& c : table) {
    // Depth is folded into the batch axis, with depth outside and n inside: plane d * n_count + n.
    // The script undoes this by reshaping to (d, n, c, h, w) before it moves depth behind the
    // channels. cpn is the number of channel rows a lane holds.
    const int P = c.n * c.d, cpn = (c.c + 63) / 64, hw = c.h * c.w;
    const dim4 s{P, c.c, c.h, c.w}, cs{1, c.c, 1, 1}, compact{c.c, 1, 1, 1};
    std::vector<uint8_t> x(bytes_of(s, DT_FP32)), wt(c.c * 4), bi(c.c * 4);
    for (size_t i = 0; i < x.size() / 4; ++i) {
      const float f = normal(rng);
      std::memcpy(&x[i * 4], &f, 4);
    }
    for (int i = 0; i < c.c; ++i) {
      const float a = normal(rng), b = normal(rng);
      std::memcpy(&wt[i * 4], &a, 4);
      std::memcpy(&bi[i * 4], &b, 4);
    }
    // Y starts right after X, so its address equals the size of X. The first case has 2 planes, 1
    // channel row and 35 positions padded to 48, which gives 2 * 48 * 4 = 384 bytes.
    const uint32_t X = 0, Y = align64(static_cast<uint32_t>(P * cpn * ((hw + 15) / 16 * 16) * 4));
    // Y has the size of X, so twice that size is the first free address. Weight and bias get 0x400
    // bytes each, and the buffer follows them.
    const uint32_t Wt = 2 * Y, Bi = Wt + 0x400, buf = Bi + 0x400;
    // Three areas with one 64-byte unit per plane and channel row, plus one area as large as X.
    // The first case needs 384 + 384 = 768 bytes. If the kernel needs more, the guard is hit.
    const uint32_t buf_size =
        static_cast<uint32_t>(3 * cpn * P * 16 * 4 + P * cpn * ((hw + 15) / 16 * 16) * 4);
    // Weight and bias are loaded in every case, also where affine leaves them out. A kernel that
    // applied an unselected one would differ from torch, to which the script passes None instead.
    to_local(X, x, s, DT_FP32);
    to_local(Wt, wt, cs, DT_FP32, &compact);
    to_local(Bi, bi, cs, DT_FP32, &compact);
    put_guard(buf + buf_size);
    const float eps = 1e-5f;
    checked_run(v, "groupnorm", [&] {
      nodechip_group_norm_local(X, Wt, Bi, buf, Y, c.n, eps, c.c, c.h, c.w, c.d, c.g, c.affine,
                                DT_FP32);
    });
    if (!guard_intact(buf + buf_size))
      v.problems["groupnorm"] += std::string(c.name) + ": wrote past its buffer\n";
    const std::string cd = cases.add("groupnorm", c.name,
                                     {{"n", c.n}, {"c", c.c}, {"d", c.d}, {"h", c.h}, {"w", c.w},
                                      {"g", c.g}, {"affine", c.affine}, {"eps_bits", bits_of(eps)}});
    dir.write(cd + "x.raw", x);
    dir.write(cd + "wt.raw", wt);
    dir.write(cd + "bi.raw", bi);
    dir.write(cd + "y.raw", from_local(Y, s, DT_FP32));
    ++v.cases["groupnorm"];
  }
}

// Covers both ways of summing the squares, over the channels at each position or over a whole
// batch item, each with both kinds of scale. eps is added under the square root.
void run_normalize(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  struct Case {
    const char* name;
    int n, c, h, w, across, shared, relu;
  };
  const Case table[] = {
      {"per position, per-channel scale", 2, 3, 4, 5, 0, 0, 0},
      {"per position, shared scale, ReLU", 1, 70, 3, 3, 0, 1, 1},
      {"across spatial, per-channel scale, ReLU", 2, 5, 6, 6, 1, 0, 1},
      {"across spatial, shared scale", 3, 66, 2, 7, 1, 1, 0},
  };
  std::mt19937 rng(13);
  std::normal_distribution<float> normal(0.f, 1.f);
  for (const Case& c : table) {
    const dim4 s{c.n, c.c, c.h, c.w}, cs{1, c.c, 1, 1}, compact{c.c, 1, 1, 1};
    std::vector<uint8_t> x(bytes_of(s, DT_FP32)), sc(c.c * 4);
    for (size_t i = 0; i < x.size() / 4; ++i) {
      const float f = normal(rng);
      std::memcpy(&x[i * 4], &f, 4);
    }
    for (int i = 0; i < c.c; ++i) {
      const float f = normal(rng);
      std::memcpy(&sc[i * 4], &f, 4);
    }
    // Fixed addresses 64 KB apart. The largest case takes 3 items * 2 channel rows * 16 padded
    // positions * 4 bytes = 384 bytes per lane, so there is ample room for larger shapes.
    const uint32_t X = 0, Y = 0x10000, S = 0x20000, B = 0x30000;
    to_local(X, x, s, DT_FP32);
    to_local(S, sc, cs, DT_FP32, &compact);
    const float eps = 1e-6f, scale = 1.5f;
    // The scale vector S and the scalar are both passed each time, and shared decides which one
    // counts. Their values differ, so picking the wrong one shows in the result.
    checked_run(v, "normalize", [&] {
      nodechip_normalize_forward_local(X, Y, S, B, c.across, c.shared, eps, scale, c.n, c.c, c.h,
                                       c.w, c.relu);
    });
    const std::string cd = cases.add("normalize", c.name,
                                     {{"n", c.n}, {"c", c.c}, {"h", c.h}, {"w", c.w},
                                      {"across", c.across}, {"shared", c.shared}, {"relu", c.relu},
                                      {"eps_bits", bits_of(eps)}, {"scale_bits", bits_of(scale)}});
    dir.write(cd + "x.raw", x);
    dir.write(cd + "s.raw", sc);
    dir.write(cd + "y.raw", from_local(Y, s, DT_FP32));
    ++v.cases["normalize"];
  }
}

// Describes one slice with equal input and output extents. Only h can start away from zero, for
// input and output alike. A caller whose output has another shape must overwrite the out_ fields
// afterwards, as the matmul cases do.
local_sec_info slice_of(int n, int h, int w, int h_idx = 0) {
  local_sec_info sec;
  std::memset(&sec, 0, sizeof(sec));
  sec.n_slice = sec.out_n_slice = n;
  sec.d_slice = 1;
  sec.h_slice = sec.out_h_slice = h;
  sec.w_slice = sec.out_w_slice = w;
  sec.h_idx = sec.out_h_idx = h_idx;
  return sec;
}

// dtype is a compiler type code as returned by compiler_code, not a data_type_t. The shape is that
// of the whole tensor, even where the slice covers only part of it. Entries beyond dims stay zero.
local_tensor_spec spec(uint32_t addr, int dtype, std::vector<int> shape) {
  local_tensor_spec t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dtype = dtype;
  t.dims = static_cast<int32_t>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) t.shape[i] = shape[i];
  return t;
}

// Compiler type codes of the kernel types.
int compiler_code(data_type_t t) {
  switch (t) {
    case DT_FP32: return 0;
    case DT_FP16: return 1;
    case DT_INT8: return 2;
    case DT_UINT8: return 3;
    case DT_INT16: return 4;
    case DT_UINT16: return 5;
    case DT_INT32: return 6;
    case DT_UINT32: return 7;
    // BF16 has no case of its own and gets its code 8 here. Any type missing from the list would
    // silently be taken for BF16 as well.
    default: return 8;
  }
}

// Values that reach every rounding edge of every pair: halves, the types'
// ends, values past them, negative zero.
std::vector<uint8_t> cast_inputs(data_type_t t, std::mt19937& rng) {
  // Examples of the ties: 2049 lies midway in FP16, whose step is 2 above 2048. 257 does so in
  // BF16, with step 2 above 256, and 16777217 in FP32, with step 2 above 2^24. 3 * 2^-25 is one
  // and a half of the smallest FP16 subnormals.
  std::vector<double> vals = {0, 1, -1, 2.5, -2.5, 3.5, -3.5, 0.5, -0.5, 1.25, -1.75, 127, 128,
                              -128, -129, 255, 256, 300.5, -300.5, 32767, 32768, -32769, 65535,
                              65536, 1e6 + 0.5, -1e6, 1e9, -2.2e9, 5e9, 0.1, -0.7, 1000.25,
                              // ties of the narrower grids: FP16 and BF16 (also from each
                              // other), FP32 from integers, the FP16 subnormal grid
                              2049, -2049, 257, -257, 1 + 1.0 / 256, -(1 + 1.0 / 256), 16777217,
                              -16777217, 3 * std::ldexp(1.0, -25), -3 * std::ldexp(1.0, -25),
                              2.5 * 256, -4.5 * 256};
  // Quarters between -70000 and 70000 fill the list up to 64 values. They add more halves and go
  // past both ends of the 16-bit integers.
  std::uniform_real_distribution<double> u(-70000, 70000);
  while (vals.size() < 64) vals.push_back(std::round(u(rng) * 4) / 4);
  const int es = tpu_data_type_size(t);
  std::vector<uint8_t> raw(vals.size() * es);
  for (size_t i = 0; i < vals.size(); ++i) {
    uint32_t r = 0;
    const double d = vals[i];
    switch (t) {
      case DT_FP32: r = raw_of(static_cast<float>(d), FP32); break;
      // The largest finite FP16 value is 65504. Clamping to 60000 keeps inputs such as 1e9 from
      // turning into infinity.
      case DT_FP16: r = raw_of(static_cast<float>(std::max(-60000.0, std::min(60000.0, d))), FP16); break;
      case DT_BFP16: r = raw_of(static_cast<float>(d), BFP16); break;
      default: {
        const bool sign = t == DT_INT8 || t == DT_INT16 || t == DT_INT32;
        const double lo = sign ? -std::ldexp(1.0, es * 8 - 1) : 0;
        const double hi = sign ? std::ldexp(1.0, es * 8 - 1) - 1 : std::ldexp(1.0, es * 8) - 1;
        // Integer sources take the truncated value, clamped to their range: 300.5 becomes 127 for
        // INT8 and -2.5 becomes 0 for UINT8. Going through int64_t holds the full UINT32 range and
        // makes the later conversion of negative values to unsigned well defined.
        const int64_t q = static_cast<int64_t>(std::max(lo, std::min(hi, std::trunc(d))));
        r = static_cast<uint32_t>(q);
      }
    }
    std::memcpy(&raw[i * es], &r, es);
  }
  // Replaces element 1, which held the value 1, by negative zero. This is set by its bits, since
  // the list of values has no -0.0.
  if (t == DT_FP32) {
    const uint32_t neg_zero = 0x80000000u;
    std::memcpy(&raw[4], &neg_zero, 4);
  }
  return raw;
}

// Goes through 9 * 9 pairs in 7 modes, equal types included, which makes 567 cases, plus 5 wider
// ones. Inputs are drawn once per source type, so all targets and modes of a source see the same
// values.
void run_casts(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  const data_type_t types[] = {DT_FP32, DT_FP16, DT_BFP16, DT_INT8, DT_UINT8,
                               DT_INT16, DT_UINT16, DT_INT32, DT_UINT32};
  // Every rounding mode the compiler's codes accept.
  const int modes[] = {0, 1, 2, 3, 6, 8, 9};
  std::mt19937 rng(21);
  for (data_type_t src : types) {
    const auto x = cast_inputs(src, rng);
    const int count = static_cast<int>(x.size() / tpu_data_type_size(src));
    // The 64 values become 8 channels of 8 elements. The list length must stay a multiple of 8, or
    // the shape would cover fewer elements than x holds.
    const dim4 s{1, 8, 1, count / 8};
    // Two FP32 work areas of the slice, live data right after them.
    const uint32_t buf = 0x20000, work = 2 * static_cast<uint32_t>(align64(s.w * 4));
    for (data_type_t dst : types) {
      for (int mode : modes) {
        // Input and guard are written again before each call, so a cast that damaged either cannot
        // spoil the cases after it.
        to_local(0, x, s, src);
        put_guard(buf + work);
        cast_local_param_t p;
        std::memset(&p, 0, sizeof(p));
        p.common.src_dtype = compiler_code(src);
        p.common.dst_dtype = compiler_code(dst);
        p.common.round_mode = mode;
        p.buffer_addr = static_cast<int32_t>(buf);
        const local_sec_info sec = slice_of(1, 1, s.w);
        const local_tensor_spec in = spec(0, compiler_code(src), {1, 8, 1, s.w}),
                                out = spec(0x10000, compiler_code(dst), {1, 8, 1, s.w});
        checked_run(v, "cast", [&] { api_cast_local(&sec, &in, &out, &p); });
        const std::string name = "cast " + std::to_string(src) + " -> " + std::to_string(dst) +
                                 " mode " + std::to_string(mode);
        if (!guard_intact(buf + work)) v.problems["cast"] += name + ": wrote past its buffer\n";
        // The record carries the compiler's rounding code, while the script expects the kernel's.
        // The same conversion function that the kernel library offers translates it here.
        const std::string cd =
            cases.add("cast", name,
                      {{"src", src}, {"dst", dst}, {"mode", tpu_round_mode_convert(mode)}});
        dir.write(cd + "x.raw", x);
        dir.write(cd + "y.raw", from_local(0x10000, s, dst));
        ++v.cases["cast"];
      }
    }
  }
  // Work areas of a slice of two items over two channel rows: each area
  // is 2 x 2 x A(2 x 3) FP32, the live data follows the second.
  struct Wide {
    data_type_t src, dst;
    int mode;
  };
  const Wide wide[] = {{DT_FP16, DT_INT8, 1}, {DT_BFP16, DT_FP16, 2}, {DT_FP16, DT_BFP16, 3},
                       {DT_INT32, DT_FP16, 1}, {DT_FP32, DT_BFP16, 2}};
  const dim4 s{2, 70, 2, 3};
  // 70 channels take two rows of lanes and 2 * 3 elements pad to 16. Each area is therefore 2 * 2
  // * 16 * 4 = 256 bytes, and both together 512.
  const uint32_t buf = 0x20000, work = 2 * 2 * 2 * 16 * 4;
  for (const Wide& c : wide) {
    const int es = tpu_data_type_size(c.src);
    const auto base = cast_inputs(c.src, rng);
    std::vector<uint8_t> x(static_cast<size_t>(s.n) * s.c * s.h * s.w * es);
    // Repeats the base list byte by byte. Its length is a whole number of elements, so no element
    // is split and element i equals base element i modulo 64.
    for (size_t i = 0; i < x.size(); ++i) x[i] = base[i % base.size()];
    to_local(0, x, s, c.src);
    put_guard(buf + work);
    cast_local_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.common.src_dtype = compiler_code(c.src);
    p.common.dst_dtype = compiler_code(c.dst);
    p.common.round_mode = c.mode;
    p.buffer_addr = static_cast<int32_t>(buf);
    const local_sec_info sec = slice_of(s.n, s.h, s.w);
    const local_tensor_spec in = spec(0, compiler_code(c.src), {s.n, s.c, s.h, s.w}),
                            out = spec(0x10000, compiler_code(c.dst), {s.n, s.c, s.h, s.w});
    checked_run(v, "cast", [&] { api_cast_local(&sec, &in, &out, &p); });
    const std::string name = "cast 2x70x2x3 " + std::to_string(c.src) + " -> " +
                             std::to_string(c.dst) + " mode " + std::to_string(c.mode);
    if (!guard_intact(buf + work)) v.problems["cast"] += name + ": wrote past its buffer\n";
    const std::string cd =
        cases.add("cast", name,
                  {{"src", c.src}, {"dst", c.dst}, {"mode", tpu_round_mode_convert(c.mode)}});
    dir.write(cd + "x.raw", x);
    dir.write(cd + "y.raw", from_local(0x10000, s, c.dst));
    ++v.cases["cast"];
  }
}

// Matrix rows lie on the channels, hence across the lanes, and matrix columns on h with w = 1. The
// script compares raw integers, so byte patterns that would be NaN as floats are harmless.
void run_triangles(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // cols counts the columns of the slice and col0 those in front of it. The full matrix is col0 +
  // cols wide, and the diagonal refers to the full matrix.
  struct Shape {
    const char* name;
    int n, rows, cols, col0;
    data_type_t t;
  };
  const Shape shapes[] = {
      {"FP32 3 x (4 x 5)", 3, 4, 5, 0, DT_FP32},
      {"INT8 2 x (70 x 9)", 2, 70, 9, 0, DT_INT8},
      {"FP16 1 x (130 x 33)", 1, 130, 33, 0, DT_FP16},
      {"INT32 slice from column 5", 2, 6, 7, 5, DT_INT32},
      {"UINT16 slice from column 3", 1, 66, 10, 3, DT_UINT16},
  };
  std::mt19937 rng(31);
  // No byte is zero, so no element is zero either. A cell cleared by mistake and one kept by
  // mistake both differ from the expected result.
  std::uniform_int_distribution<int> byte(1, 255);
  for (const Shape& sh : shapes) {
    // Each shape runs both triangles with diagonals -2 to 3 and then four extremes, 16 calls in
    // all.
    std::vector<std::pair<int, int>> modes;
    for (int upper = 0; upper < 2; ++upper)
      for (int diag = -2; diag <= 3; ++diag) modes.push_back({upper, diag});
    // An upper triangle keeps columns from row + diagonal on. With 5 columns and diagonal 5, row 0
    // would start at column 5, one past the last.
    modes.push_back({1, sh.cols + sh.col0});   // nothing kept
    modes.push_back({1, -sh.rows});            // all kept
    modes.push_back({0, -sh.rows});            // nothing kept
    modes.push_back({0, sh.cols + sh.col0});   // all kept
    const dim4 s{sh.n, sh.rows, sh.cols, 1};
    std::vector<uint8_t> x(bytes_of(s, sh.t));
    for (auto& b : x) b = static_cast<uint8_t>(byte(rng));
    const int cpn = (sh.rows + 63) / 64;
    const uint32_t X = 0, Y = 0x10000, buf = 0x20000;
    // The scratch the layer class reserves: rows, columns, the matrix.
    const uint32_t scratch = align64(cpn * 4) + align64(sh.cols * 4) +
                             static_cast<uint32_t>(sh.n * cpn * ((sh.cols + 15) / 16) * 16 * 4);
    for (const auto& m : modes) {
      to_local(X, x, s, sh.t);
      put_guard(buf + scratch);
      triangularize_local_spec_t p;
      p.common.is_upper = m.first;
      p.common.diagonal = m.second;
      p.buffer_addr = static_cast<int32_t>(buf);
      // The slice starts at column col0 and both specs give the full width, while local memory
      // holds only the columns of the slice. With col0 = 5, local column 0 must be masked as
      // column 5.
      const local_sec_info sec = slice_of(sh.n, sh.cols, 1, sh.col0);
      const local_tensor_spec in = spec(X, compiler_code(sh.t), {sh.n, sh.rows, sh.cols + sh.col0}),
                              out = spec(Y, compiler_code(sh.t), {sh.n, sh.rows, sh.cols + sh.col0});
      checked_run(v, "triangle", [&] { api_triangularize_local(&sec, &in, &out, &p); });
      const std::string name = std::string(sh.name) + (m.first ? " upper " : " lower ") +
                               std::to_string(m.second);
      if (!guard_intact(buf + scratch)) v.problems["triangle"] += name + ": wrote past its scratch\n";
      const std::string cd = cases.add("triangle", name,
                                       {{"n", sh.n}, {"h", sh.rows}, {"w", sh.cols},
                                        {"col0", sh.col0}, {"upper", m.first}, {"diag", m.second},
                                        {"size", tpu_data_type_size(sh.t)}});
      dir.write(cd + "x.raw", x);
      dir.write(cd + "y.raw", from_local(Y, s, sh.t));
      ++v.cases["triangle"];
    }
  }
}

// The batch-matmul entry: the three transposition forms, a right operand
// shared by every batch item, a bias, h as a batch axis, 8-bit operands with
// a zero point. Matrices are drawn logically (B, M, K) x (B, K, N) and laid
// out in the form the layer stores them.
void run_matmuls(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // M, K and N are the logical sizes, whatever the stored form. Ln or Rn of 1 shares that operand
  // among all items. zp is subtracted from R, and requant = -1 turns requantisation off; a
  // negative shift divides by a power of two.
  struct Case {
    const char* name;
    int Ln, Rn, M, K, N, H;  // H > 1: four-dimensional, h a batch axis
    int lt, rt, bias;
    data_type_t in, out;
    int zp;
    int requant = -1, mul = 0, shift = 0, offset = 0;
  };
  // In the first row an accumulator of 8 gives 8 * 3 = 24, divided by 16 is 1.5, rounded away from
  // zero to 2, and with offset -5 the result is -3. For -8 the same steps give -1.5, -2 and -7.
  const Case table[] = {
      {"INT8 requantised (mode 2), zero point 3", 2, 2, 10, 20, 7, 1, 0, 0, 0, DT_INT8, DT_INT8, 3,
       2, 3, -4, -5},
      {"INT8 requantised in 64-row chunks", 1, 1, 100, 64, 804, 1, 0, 0, 0, DT_INT8, DT_INT8, 1,
       2, 5, -6, 7},
      {"FP16 32x16 by 16x24", 1, 1, 32, 16, 24, 1, 0, 0, 0, DT_FP16, DT_FP32, 0},
      {"FP16 R shared by 4 items, bias", 4, 1, 8, 16, 10, 1, 0, 0, 1, DT_FP16, DT_FP32, 0},
      {"BF16 R transposed, FP16 out", 2, 2, 20, 16, 12, 1, 0, 1, 0, DT_BFP16, DT_BFP16, 0},
      {"FP16 both transposed", 2, 2, 9, 16, 8, 1, 1, 1, 0, DT_FP16, DT_FP32, 0},
      // More product columns than rows: R (and the stored Y) has N channels,
      // past 64 lanes in the second case.
      {"FP16 both transposed, N > M", 2, 2, 9, 16, 40, 1, 1, 1, 0, DT_FP16, DT_FP32, 0},
      {"BF16 both transposed, N past 64 lanes", 1, 1, 9, 16, 70, 1, 1, 1, 0, DT_BFP16, DT_BFP16, 0},
      {"FP16 both transposed, h as batch, N > M", 1, 1, 9, 16, 40, 2, 1, 1, 0, DT_FP16, DT_FP32, 0},
      {"INT8 both transposed, N > M, INT32 out", 1, 1, 9, 16, 40, 1, 1, 1, 0, DT_INT8, DT_INT32, 3},
      {"FP16 h as batch", 2, 2, 8, 16, 12, 3, 0, 0, 0, DT_FP16, DT_FP32, 0},
      {"FP16 h as batch, 80 rows, R transposed", 1, 1, 80, 32, 16, 2, 0, 1, 0, DT_FP16, DT_FP16, 0},
      {"INT8 x UINT8 zero point 3, INT32 out", 2, 2, 10, 20, 7, 1, 0, 0, 0, DT_INT8, DT_INT32, 3},
  };
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> k8(-8, 8), byte(0, 255);
  for (const Case& c : table) {
    const int B = std::max(c.Ln, c.Rn), H = c.H;
    const bool q = c.in == DT_INT8;
    // A signed 8-bit L is paired with an unsigned R. The script relies on this when it reads r.raw
    // as uint8 and subtracts the zero point.
    const data_type_t Rt = q ? DT_UINT8 : c.in;
    const int es = tpu_data_type_size(c.in);
    // Small values keep the sums modest: L lies in -8 to 8 and an unsigned R in 0 to 15. Float
    // operands are eighths between -1 and 1, which both 16-bit formats hold exactly.
    auto draw = [&](int count, data_type_t t) {
      std::vector<uint8_t> raw(count * tpu_data_type_size(t));
      for (int i = 0; i < count; ++i) {
        uint32_t r;
        if (t == DT_INT8 || t == DT_UINT8)
          r = static_cast<uint32_t>(t == DT_INT8 ? k8(rng) : byte(rng) % 16);
        else
          r = raw_of(static_cast<float>(k8(rng)) / 8.0f, t == DT_FP16 ? FP16 : BFP16);
        std::memcpy(&raw[i * tpu_data_type_size(t)], &r, tpu_data_type_size(t));
      }
      return raw;
    };
    // Logical operands per h index: L[h][b][m][k], R[h][b][k][n].
    const auto L = draw(H * c.Ln * c.M * c.K, c.in), R = draw(H * c.Rn * c.K * c.N, Rt);
    const int rs = tpu_data_type_size(Rt);
    // Stored forms: (b, rows, h, cols) with rows on the lanes.
    auto store = [&](const std::vector<uint8_t>& m, int nb, int rows, int cols, bool trans,
                     int size) {
      // A transposed operand swaps which logical index goes on the lanes. The stored sizes must be
      // swapped along with the indices a and e below.
      const int sr = trans ? cols : rows, sc = trans ? rows : cols;
      std::vector<uint8_t> out(size_t(nb) * sr * H * sc * size);
      for (int h = 0; h < H; ++h)
        for (int b = 0; b < nb; ++b)
          for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k) {
              // For a transposed 9 x 16 matrix with H = 1 and one item, element (2, 5) is read at
              // 2 * 16 + 5 = 37 and written at 5 * 9 + 2 = 47. With H > 1 the h index also moves
              // from the outermost place to between rows and columns.
              const size_t from = (((size_t(h) * nb + b) * rows + r) * cols + k) * size;
              const int a = trans ? k : r, e = trans ? r : k;
              const size_t to = (((size_t(b) * sr + a) * H + h) * sc + e) * size;
              std::memcpy(&out[to], &m[from], size);
            }
      return out;
    };
    const auto Ls = store(L, c.Ln, c.M, c.K, c.lt, es), Rs = store(R, c.Rn, c.K, c.N, c.rt, rs);
    const int Lr = c.lt ? c.K : c.M, Lc = c.lt ? c.M : c.K;
    const int Rr = c.rt ? c.N : c.K, Rc = c.rt ? c.K : c.N;
    // With L transposed the product is stored transposed as well. In the table this occurs
    // together with a transposed R: stored R is N x K, stored L is K x M, and their product N x M
    // is the transpose of the logical result.
    const int Yr = c.lt ? c.N : c.M, Yc = c.lt ? c.M : c.N;
    const bool four = H > 1;
    // With h as a batch axis the columns go to w; otherwise they lie on h and w is 1. Operands and
    // result must all use the same choice.
    auto local_shape = [&](int n, int rows, int cols) {
      return four ? dim4{n, rows, H, cols} : dim4{n, rows, cols, 1};
    };
    const uint32_t LA = 0, RA = 0x10000, BA = 0x20000, YA = 0x28000, BUF = 0x30000;
    to_local(LA, Ls, local_shape(c.Ln, Lr, Lc), c.in);
    to_local(RA, Rs, local_shape(c.Rn, Rr, Rc), Rt);
    // The bias is drawn for each case, also when unused, and always reaches bias.raw. The script
    // adds it only if the bias parameter is set.
    std::vector<uint8_t> bias(c.N * 4);
    for (int i = 0; i < c.N; ++i) {
      const float f = static_cast<float>(k8(rng)) / 4.0f;
      std::memcpy(&bias[i * 4], &f, 4);
    }
    if (c.bias) {
      // With one channel the bias lies as a single row of N values on the first lane, not spread
      // over the lanes.
      const dim4 bs{1, 1, 1, c.N};
      to_local(BA, bias, bs, DT_FP32);
    }
    batch_matmul_local_spec_t p;
    std::memset(&p, 0, sizeof(p));
    p.common.output_dtype = compiler_code(c.out);
    p.common.L_trans = c.lt;
    p.common.R_trans = c.rt;
    p.common.R_zp_is_const = 1;
    p.common.R_zp_const_val = c.zp;
    p.common.has_bias = static_cast<uint8_t>(c.bias);
    p.common.treat_h_as_batch = static_cast<uint8_t>(four);
    p.common.requant_mode = c.requant;
    p.common.mul_val = c.mul;
    p.common.shift_val = c.shift;
    p.common.offset_val = c.offset;
    p.common.round_mode = 0;  // half away from zero
    p.buffer_addr = static_cast<int32_t>(BUF);
    std::vector<int> lshape = four ? std::vector<int>{c.Ln, Lr, H, Lc} : std::vector<int>{c.Ln, Lr, Lc};
    std::vector<int> rshape = four ? std::vector<int>{c.Rn, Rr, H, Rc} : std::vector<int>{c.Rn, Rr, Rc};
    std::vector<int> yshape = four ? std::vector<int>{B, Yr, H, Yc} : std::vector<int>{B, Yr, Yc};
    // Three specs are passed in every case. The third describes the bias address even when nothing
    // was loaded there, and has_bias says whether it counts.
    const local_tensor_spec specs[3] = {spec(LA, compiler_code(c.in), lshape),
                                        spec(RA, compiler_code(Rt), rshape),
                                        spec(BA, 0, {1, c.N})};
    const local_tensor_spec out = spec(YA, compiler_code(c.out), yshape);
    // The n extent is taken from L for input and output. This fits because Ln equals B in each row
    // of the table; a row with Rn greater than Ln would need its output extent set separately.
    local_sec_info sec = four ? slice_of(c.Ln, H, Lc) : slice_of(c.Ln, Lc, 1);
    // slice_of copied the columns of L into the output extents, but the product has Yc columns. In
    // the first case L has 20 and the result 7.
    sec.out_h_slice = four ? H : Yc;
    sec.out_w_slice = four ? Yc : 1;
    checked_run(v, "matmul", [&] { api_batch_matmul_local(&sec, specs, &out, &p); });
    // Back to the logical (h, b, m, n) order.
    const int ys = tpu_data_type_size(c.out);
    const std::vector<uint8_t> got = from_local(YA, local_shape(B, Yr, Yc), c.out);
    std::vector<uint8_t> Y(got.size());
    for (int h = 0; h < H; ++h)
      for (int b = 0; b < B; ++b)
        for (int m = 0; m < c.M; ++m)
          for (int n = 0; n < c.N; ++n) {
            // Inverts the mapping of store for the result. Since L, R and Y all reach the script
            // in logical order, it needs no transposition flags, and one formula covers each
            // stored form.
            const int a = c.lt ? n : m, e = c.lt ? m : n;
            const size_t from = (((size_t(b) * Yr + a) * H + h) * Yc + e) * ys;
            const size_t to = (((size_t(h) * B + b) * c.M + m) * c.N + n) * ys;
            std::memcpy(&Y[to], &got[from], ys);
          }
    const std::string cd = cases.add(
        "matmul", c.name,
        {{"dtype", c.in}, {"out", c.out}, {"b", B}, {"m", c.M}, {"k", c.K}, {"n", c.N},
         {"ln", c.Ln}, {"rn", c.Rn}, {"hb", H}, {"bias", c.bias}, {"zp", c.zp},
         {"requant", c.requant}, {"mul", c.mul}, {"shift", c.shift}, {"offset", c.offset}});
    dir.write(cd + "l.raw", L);
    dir.write(cd + "r.raw", R);
    dir.write(cd + "bias.raw", bias);
    dir.write(cd + "y.raw", Y);
    ++v.cases["matmul"];
  }
}

// Does the whole run on the first call and returns the same object afterwards. Even a single
// selected test therefore runs all six kinds.
const Verdicts& verdicts() {
  static Verdicts v;
  static bool done = false;
  if (done) return v;
  // Set before the work starts, so a failed set-up is not tried again. Later callers get the same
  // object with oracle_ok still false.
  done = true;
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  OracleDir dir;
  if (!dir.ok()) return v;
  CaseWriter cases(dir);
  reset_kernel_node();
  run_batchnorm(dir, cases, v);
  run_groupnorm(dir, cases, v);
  run_normalize(dir, cases, v);
  run_casts(dir, cases, v);
  run_triangles(dir, cases, v);
  run_matmuls(dir, cases, v);
  reset_kernel_node();
  // Keeps the definitions of the cast model and cuts its text at the line that opens in.bin, from
  // where it would handle its own input file.
  std::string model(kTpuCastOraclePy);
  model = model.substr(0, model.find("data = open('in.bin'"));
  // The order matters. The rounding patch saves the model's round_mag under another name before it
  // redefines it, and the model's functions find the new one because Python looks up global names
  // at call time. The checks come last, since they use both.
  v.oracle_ok = dir.run((model + kRoundModes56 + kOracle).c_str());
  // These names must match the keys of KINDS in the script, which form its output file names.
  for (const char* k : {"batchnorm", "groupnorm", "normalize", "cast", "triangle", "matmul"}) {
    const std::vector<char> t = dir.read<char>(std::string("fails_") + k + ".txt");
    v.fails[k] = std::string(t.begin(), t.end());
    const std::vector<char> n = dir.read<char>(std::string("checked_") + k + ".txt");
    v.checked[k] = std::atoi(std::string(n.begin(), n.end()).c_str());
  }
  return v;
}

// Gives the kernel tests their common check. It adds no per-test set-up, because the kernels have
// already run by the time a second test asks.
class LocalNormCastMask : public OnCmodel {
 protected:
  void check_kind(const char* kind) {
    // The script imports torch at its top, so without torch no kind can be checked, not even those
    // that need only numpy. The probe runs once for all tests.
    static const bool torch_ok = python_torch_available();
    if (!torch_ok) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    const Verdicts& v = verdicts();
    // Must come before the lookups below: when the run stopped early, checked and fails have no
    // entry for the kind and at would throw.
    ASSERT_TRUE(v.oracle_ok) << "the oracle failed";
    const int made = v.cases.count(kind) ? v.cases.at(kind) : 0;
    // Without this a kind that produced no case at all would compare 0 with 0 and pass.
    EXPECT_GT(made, 0);
    EXPECT_EQ(made, v.checked.at(kind));
    EXPECT_EQ("", v.problems.count(kind) ? v.problems.at(kind) : "");
    EXPECT_EQ("", v.fails.at(kind));
  }
};

TEST_F(LocalNormCastMask, BatchNormInPlaceMatchesNumpy) { check_kind("batchnorm"); }
TEST_F(LocalNormCastMask, GroupNormMatchesTorch) { check_kind("groupnorm"); }
TEST_F(LocalNormCastMask, L2NormalizeMatchesNumpy) { check_kind("normalize"); }
TEST_F(LocalNormCastMask, CastMatchesTheIntegerModelForEveryPairAndMode) { check_kind("cast"); }
TEST_F(LocalNormCastMask, TriangularMaskMatchesNumpy) { check_kind("triangle"); }
TEST_F(LocalNormCastMask, BatchMatmulEntryMatchesNumpy) { check_kind("matmul"); }

// The expected result is one repeated value, so the check needs no script and runs without torch.
TEST_F(LocalNormCastMask, ConstantFillWritesTheValueOverTheSlice) {
  struct Case {
    int code;
    data_type_t t;
    uint32_t bits;
    int n, c, h, w;
  };
  const Case table[] = {{0, DT_FP32, bits_of(-2.75f), 2, 70, 3, 5}, {2, DT_INT8, 0xF3, 1, 3, 7, 9},
                        {1, DT_FP16, 0x3C00, 3, 2, 1, 40}};
  for (const Case& c : table) {
    const dim4 s{c.n, c.c, c.h, c.w};
    // Fills the target with 0x5A bytes first, which none of the three values consists of. An
    // element that the fill leaves out is therefore counted as wrong.
    std::vector<uint8_t> junk(bytes_of(s, c.t), 0x5A);
    to_local(0x8000, junk, s, c.t);
    constantfill_common_spec_t p{c.bits, c.code};
    const local_sec_info sec = slice_of(c.n, c.h, c.w);
    const local_tensor_spec in = spec(0, c.code, {c.n, c.c, c.h, c.w}),
                            out = spec(0x8000, c.code, {c.n, c.c, c.h, c.w});
    api_constant_fill_local(&sec, &in, &out, &p);
    const std::vector<uint8_t> got = from_local(0x8000, s, c.t);
    const int es = tpu_data_type_size(c.t);
    int wrong = 0;
    // Compares the low es bytes of the value with each element, again on a little-endian host. For
    // FP16, 0x3C00 is stored as the bytes 00 and 3C.
    for (size_t i = 0; i < got.size(); i += es) wrong += std::memcmp(&got[i], &c.bits, es) != 0;
    EXPECT_EQ(0, wrong) << "type " << c.code;
  }
}

// 96 channels in 32 groups make three a group. Group 21 covers channels 63 to 65 and so begins on
// the last lane and continues on the first. The stop must come with the switch on and off alike.
TEST_F(LocalNormCastMask, GroupNormStopsOnGroupsAcrossTheLastLaneWhateverTheSwitch) {
  for (int on : {1, 0}) {
    EXPECT_EXIT(IN_CHILD({
                  if (!on) forbid_atomic_cmodel_assert();
                  nodechip_group_norm_local(0, 0, 0, 0x20000, 0x10000, 1, 1e-5f, 96, 2, 2, 1, 32,
                                            0, DT_FP32);
                }),
                testing::ExitedWithCode(233),
                "reduce_mean_chw_per_group: Assertion \"use_opt \\|\\| input_shape->c <= "
                "NPU_NUM\" failed")
        << "switch " << on;
  }
}

// The kernel stops exactly where the compiler's query says a group would
// straddle the last lane (the layer runs those global).
TEST_F(LocalNormCastMask, GroupNormStopsExactlyWhereTheQuerySaysNo) {
  // The listed answers follow one rule: a shape fits if all channels lie in one row of 64 lanes or
  // if the group size divides 64. 192 channels in 3 groups of 64 fit, 192 in 64 groups of 3 do
  // not.
  const struct {
    int c, g;
    bool fits;
  } cases[] = {{64, 1, true},   {65, 1, false},  {128, 2, true},  {128, 1, false},
               {96, 32, false}, {127, 127, true}, {130, 2, false}, {192, 3, true},
               {192, 64, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.c) + " channels, " + std::to_string(k.g) + " groups");
    EXPECT_EQ(k.fits, group_norm_limits::local_fits(k.c, k.g, tpu_npu_num()));
    if (k.fits) {
      // Runs in the test process itself and only has to return; the output is not looked at.
      // Weight and bias addresses can be zero because affine is 0.
      nodechip_group_norm_local(0, 0, 0, 0x20000, 0x10000, 1, 1e-5f, k.c, 2, 2, 1, k.g, 0,
                                DT_FP32);
    } else {
      EXPECT_EXIT(IN_CHILD(nodechip_group_norm_local(0, 0, 0, 0x20000, 0x10000, 1, 1e-5f, k.c, 2,
                                                     2, 1, k.g, 0, DT_FP32)),
                  testing::ExitedWithCode(233), "reduce_mean_chw_per_group: Assertion");
    }
  }
}

// Two rows use rounding codes that the cast table above leaves out, the other two use type codes
// just outside 0 to 8. The expected function name tells which conversion has to stop.
TEST_F(LocalNormCastMask, CastRefusesCodesOutOfRangeWhateverTheSwitch) {
  struct Case {
    int src, dst, mode;
    const char* func;
  };
  const Case table[] = {{0, 2, 4, "tpu_round_mode_convert"}, {0, 2, 10, "tpu_round_mode_convert"},
                        {0, 9, 0, "tpu_type_convert"}, {-1, 2, 0, "tpu_type_convert"}};
  for (const Case& c : table) {
    for (int on : {1, 0}) {
      cast_local_param_t p;
      std::memset(&p, 0, sizeof(p));
      p.common.src_dtype = c.src;
      p.common.dst_dtype = c.dst;
      p.common.round_mode = c.mode;
      p.buffer_addr = -1;
      const local_sec_info sec = slice_of(1, 1, 16);
      // The tensor specs keep valid type codes. The bad one appears only in the parameter record,
      // so the stop has to come from reading that record.
      const local_tensor_spec in = spec(0, 0, {1, 4, 1, 16}), out = spec(0x8000, 2, {1, 4, 1, 16});
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    api_cast_local(&sec, &in, &out, &p);
                  }),
                  testing::ExitedWithCode(233),
                  std::string(c.func) + ": Assertion \"0\" failed")
          << c.src << " " << c.dst << " " << c.mode << " switch " << on;
    }
  }
}

// A cast that goes through work areas (FP16 to BF16, half up) refuses a
// record without a buffer instead of writing at address 0.
TEST_F(LocalNormCastMask, CastThroughWorkAreasRefusesARecordWithoutBuffer) {
  // Mode 3 casts FP16 to BF16 and mode 1 casts FP16 to INT8.
  for (int mode : {3, 1}) {
    cast_local_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.common.src_dtype = 1;
    p.common.dst_dtype = mode == 3 ? 8 : 2;
    p.common.round_mode = mode;
    // The address field is signed and -1 stands for no buffer. The asserted condition is
    // p->buffer_addr >= 0, so address 0 itself passes as a buffer.
    p.buffer_addr = -1;
    const local_sec_info sec = slice_of(1, 1, 16);
    const local_tensor_spec in = spec(0, 1, {1, 4, 1, 16}), out = spec(0x8000, 8, {1, 4, 1, 16});
    EXPECT_EXIT(IN_CHILD(api_cast_local(&sec, &in, &out, &p)), testing::ExitedWithCode(233),
                "api_cast_local: Assertion \"p->buffer_addr >= 0\" failed")
        << mode;
  }
}

}  // namespace
