// The GDMA engine on the C model: tensor moves, matrices, transposes, fills,
// masked select, nonzero, gather and scatter. Placements and results are
// checked against an independent numpy model of the layouts; round trips
// global -> local -> global must return the data unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_dma.h"
#include "atomic_dma_gen_cmd.h"
#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "chip_number.h"
#include "cmodel_simulators.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The global memory of the C model starts at this address. The last death test treats it as 1 <<
// 24 bytes long, so the windows below must stay inside that range.
constexpr uint64_t kGlobal = 0x100000000ull;
// The three windows begin 0x10000, 0x200000 and 0x400000 bytes into global memory. A buffer at G0
// may grow to 0x1F0000 bytes and one at G1 to 0x200000 bytes before it runs into the next window.
constexpr uint64_t G0 = kGlobal + 0x10000;   // inputs
constexpr uint64_t G1 = kGlobal + 0x200000;  // outputs
constexpr uint64_t G2 = kGlobal + 0x400000;  // second inputs (masks, indices)
// Both sides must cover the same region, because the images are compared byte for byte. The fill
// cases spell the value out as region=8192 in their arguments, so a change here has to be made
// there too. A placement beyond the region makes numpy raise an index error, which fails the whole
// oracle run.
constexpr uint32_t kRegion = 0x2000;         // bytes per NPU the oracle models

// The script reads one manifest line per case: index, kind, then key=value words. Offsets and the
// region arrive in bytes and are divided by the element size t, while strides count elements.
// Channel c goes to NPU (npu + c) % 64, in block (npu + c) // 64. In the aligned layout a plane is
// rounded up to 64 bytes: 1 x 5 FP16 elements take 32, so with 3 channels from NPU 62, channel 2
// sits on NPU 0 at element 32 and the next image would start at element 64. Cells no element
// reaches stay zero.
const char* kOracle = R"PY(
import sys, numpy as np
P = 64
DT = {1: np.uint8, 2: np.uint16, 4: np.uint32}

def ceil(a, b):
    return -(-a // b)

def load(name, t, shape=None):
    a = np.fromfile(name, dtype=DT[t])
    return a if shape is None else a.reshape(shape)

def ints(s):
    return [int(v) for v in s.split(',')]

def local_strides(kv, shape, t):
    n, c, h, w = shape
    npu = int(kv['npu'])
    lay = kv['layout']
    if lay == 'aligned':
        eu = 64 // t
        cs = ceil(h * w, eu) * eu
        return ceil(c + npu, P) * cs, cs, w, 1
    if lay == 'compact':
        return ceil(c + npu, P) * h * w, h * w, w, 1
    return tuple(ints(kv['strides']))

def place(x, kv, t):
    img = np.zeros((P, int(kv['region']) // t), dtype=DT[t])
    ns, cs, hs, ws = local_strides(kv, x.shape, t)
    npu, off = int(kv['npu']), int(kv['off']) // t
    N, C, H, W = np.meshgrid(*[np.arange(s) for s in x.shape], indexing='ij')
    q = C + npu
    img[q % P, off + N * ns + (q // P) * cs + H * hs + W * ws] = x
    return img

def run(kind, i, kv):
    t = int(kv.get('t', 1))
    if kind in ('place', 'fill'):
        shape = tuple(ints(kv['shape']))
        if kind == 'fill':
            x = np.full(shape, int(kv['value']), dtype=DT[t])
        else:
            x = load('case%d.in1' % i, t, shape)
        op = kv.get('op', 'none')
        if op == 'nc':
            x = x.transpose(1, 0, 2, 3)
        elif op == 'cw':
            x = x.transpose(0, 3, 2, 1)
        elif op == 'bcast':
            x = np.broadcast_to(x, (shape[0], int(kv['bc']), shape[2], shape[3]))
        return place(x, kv, t)
    if kind == 'gplace':
        shape = tuple(ints(kv['shape']))
        x = load('case%d.in1' % i, t, shape)
        ns, cs, hs, ws = ints(kv['strides'])
        img = np.zeros(int(kv['size']) // t, dtype=DT[t])
        N, C, H, W = np.meshgrid(*[np.arange(s) for s in shape], indexing='ij')
        img[N * ns + C * cs + H * hs + W * ws] = x
        return img
    if kind == 'matrix':
        rows, cols, rs, sec = int(kv['rows']), int(kv['cols']), int(kv['rs']), int(kv['sec'])
        m = load('case%d.in1' % i, t, (rows, rs))[:, :cols]
        lm = m.T if kv['tr'] == '1' else m
        lm_rows, lm_cols = lm.shape
        sec_num = ceil(lm_cols, sec)
        eu = 64 // t
        lcs = ceil(sec, eu) * eu
        npu, off = int(kv['npu']), int(kv['off']) // t
        lns = ceil(sec_num + npu, P) * lcs
        img = np.zeros((P, int(kv['region']) // t), dtype=DT[t])
        R, K = np.meshgrid(np.arange(lm_rows), np.arange(lm_cols), indexing='ij')
        s, e = K // sec, K % sec
        img[(npu + s) % P, off + ((npu + s) // P) * lcs + R * lns + e] = lm
        return img
    if kind == 'masked':
        x = load('case%d.in1' % i, t)
        m = load('case%d.in2' % i, int(kv['mt']))
        return x[m != 0]
    if kind == 'nonzero':
        x = load('case%d.in1' % i, t)
        d = int(kv['d'])
        idx = (int(kv['first']) + np.arange(x.size, dtype=np.uint64)) % (1 << (8 * d))
        return idx[x != 0].astype(DT[d])
    if kind in ('gather', 'scatter'):
        sc, sh, w = ints(kv['src'])
        ic, dh = int(kv['ic']), int(kv['dh'])
        rows = sh if kind == 'scatter' else dh
        src = load('case%d.in1' % i, t, (sc, sh, w))
        idx = load('case%d.in2' % i, 4, (ic, rows))
        c_out = max(sc, ic)
        out = np.zeros((c_out, dh, w), dtype=DT[t])
        for c in range(c_out):
            cs, ci = (c if sc > 1 else 0), (c if ic > 1 else 0)
            for h in range(rows):
                x = int(idx[ci, h])
                if kind == 'gather':
                    out[c, h] = src[cs, x] if x < sh else DT[t](int(kv['const']) & ((1 << (8 * t)) - 1))
                elif x < dh:
                    out[c, x] = src[cs, h]
        return out
    sys.exit('unknown case kind ' + kind)

for line in open('manifest.txt'):
    f = line.split()
    i, kind = int(f[0]), f[1]
    kv = dict(p.split('=', 1) for p in f[2:])
    np.ascontiguousarray(run(kind, i, kv)).tofile('case%d.out' % i)
)PY";

// Only the exit status counts, and the output is thrown away. An interpreter that doesn't start
// gives a nonzero status just as a missing numpy does, so both cases lead to a skip.
bool python_has_numpy() {
  const std::string cmd = std::string(QY_TEST_PYTHON) + " -c 'import numpy' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// One oracle case: the simulator's result and what numpy says it must be.
struct OracleCase {
  // Both strings go into one manifest line that the script splits at whitespace, so neither a kind
  // nor a value inside args may contain a space.
  std::string kind, args;
  Bytes in1, in2, got;
};

// Writes every case, runs the oracle once, returns its outputs in case order.
bool run_oracle(const std::vector<OracleCase>& cases, std::vector<Bytes>* want) {
  // An unset and an empty TMPDIR both fall back to /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gdma_oracle.XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that ends in a
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return false;
  const std::string dir(buf.data());
  // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
  // and closed before Python is started.
  std::ofstream(dir + "/oracle.py") << kOracle;
  std::ofstream manifest(dir + "/manifest.txt");
  for (size_t i = 0; i < cases.size(); ++i) {
    manifest << i << ' ' << cases[i].kind << ' ' << cases[i].args << '\n';
    // Both input files are written for each case, even when a vector is empty. A kind that uses
    // one input simply doesn't load the other.
    const Bytes* ins[2] = {&cases[i].in1, &cases[i].in2};
    for (int k = 0; k < 2; ++k)
      std::ofstream(dir + "/case" + std::to_string(i) + ".in" + std::to_string(k + 1),
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(ins[k]->data()),
                 static_cast<std::streamsize>(ins[k]->size()));
  }
  // The manifest has to be closed before the script runs, otherwise its last lines could still be
  // in the stream buffer and those cases would be missing.
  manifest.close();
  // The script opens the manifest and the case files by relative name, which is why the shell
  // changes into the directory first.
  const bool ok =
      std::system(("cd '" + dir + "' && " + QY_TEST_PYTHON + " oracle.py").c_str()) == 0;
  want->clear();
  // If the script failed, the loop is skipped and want stays empty. The directory is removed in
  // either case.
  for (size_t i = 0; ok && i < cases.size(); ++i) {
    std::ifstream f(dir + "/case" + std::to_string(i) + ".out", std::ios::binary);
    want->emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return ok;
}

// The same seed and arguments give the same bytes on every run, so a failing case can be repeated.
// A zero_percent above 0 draws a second random number per byte, which also changes the sequence
// that follows for that seed. The percentage applies to bytes: at 70, a two-byte element is wholly
// zero only about half the time.
Bytes random_bytes(size_t n, uint32_t seed, int zero_percent = 0) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) {
    v = static_cast<uint8_t>(rng());
    if (zero_percent > 0 && static_cast<int>(rng() % 100) < zero_percent) v = 0;
  }
  return b;
}

void put_global(uint64_t addr, const Bytes& b) {
  host_dma_copy_s2d_cmodel(addr, b.data(), b.size(), 0);
}

Bytes get_global(uint64_t addr, size_t n) {
  Bytes b(n);
  host_dma_copy_d2s_cmodel(b.data(), addr, n, 0);
  return b;
}

void zero_global(uint64_t addr, size_t n) { put_global(addr, Bytes(n, 0)); }

// The pointer leads straight into the model's memory for this NPU, so the tests can prepare and
// inspect local bytes without issuing a DMA command.
uint8_t* npu_mem(int npu) { return static_cast<uint8_t*>(get_local_memaddr_by_node(0, npu)); }

// The expected images start from all zeros, so local memory must be cleared before each placement.
// Otherwise bytes left by an earlier case would show up as differences in the gaps.
void zero_local(uint32_t bytes) {
  for (int k = 0; k < NPU_NUM; ++k) std::memset(npu_mem(k), 0, bytes);
}

// NPU 0 comes first and each NPU contributes the same number of bytes. That is the order in which
// numpy writes its (64, elements) array, so the two can be compared directly.
Bytes local_image(uint32_t bytes) {
  Bytes img;
  for (int k = 0; k < NPU_NUM; ++k) img.insert(img.end(), npu_mem(k), npu_mem(k) + bytes);
  return img;
}

// The values are joined by commas without spaces, because the oracle splits its arguments at
// whitespace.
std::string shape_arg(int n, int c, int h, int w) {
  std::ostringstream s;
  s << "shape=" << n << ',' << c << ',' << h << ',' << w;
  return s.str();
}

class GdmaSim : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    // Each test gets its own node, so command ids start afresh. SystemCommandsDoNothing relies on
    // this when it expects an id of exactly 2.
    node_ = create_cmd_id_node();
    get_gdma_filter_res_num();  // no count left over from another test
  }
  void TearDown() override { destroy_cmd_id_node(node_); }
  cmd_id_node* node_ = nullptr;
};

// This has to be a macro, since GTEST_SKIP returns from the function it stands in. Inside a helper
// function it would leave only the helper and the test would carry on. QY_TEST_PYTHON must be a
// string literal for the message to concatenate.
#define REQUIRE_NUMPY()                                                                    \
  do {                                                                                     \
    if (!python_has_numpy()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON; \
  } while (0)

// Where each element lands in local memory, for every way into it.
TEST_F(GdmaSim, LocalPlacementsMatchTheIndexModel) {
  REQUIRE_NUMPY();
  // The same fields feed the command and the oracle's arguments, so the shape can't drift between
  // them. Values written as literals inside a lambda, such as strides or the broadcast count, are
  // repeated in extra and have to be changed in both places. The shape is that of the source, and
  // the oracle applies op before it works out the layout.
  struct Place {
    const char* name;
    int n, c, h, w, t, npu;
    uint32_t off;
    std::string extra;  // layout, op, strides for the oracle
    std::function<void(const Place&, cmd_id_node*)> issue;
  };
  auto prec = [](int t) { return t == 1 ? INT8 : t == 2 ? FP16 : FP32; };
  const std::vector<Place> places = {
      {"aligned INT8 from NPU 62 wraps to NPU 0", 2, 5, 3, 7, 1, 62, 0x40, "layout=aligned",
       [&](const Place& p, cmd_id_node* n) {
         // With 5 channels from NPU 62, channels 0 and 1 use NPUs 62 and 63 at 0x40. Channels 2 to
         // 4 use NPUs 0 to 2 one block further, at 0x80. The 3 x 7 plane is padded from 21 to 64
         // bytes, and the second image starts two blocks on, at 0xC0.
         tensor_align_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, n);
       }},
      {"aligned FP16 3 channels of 5 at NPU 62", 1, 3, 1, 5, 2, 62, 0, "layout=aligned",
       [&](const Place& p, cmd_id_node* n) {
         tensor_align_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, n);
       }},
      {"aligned FP32 70 channels from NPU 10", 3, 70, 2, 3, 4, 10, 0x80, "layout=aligned",
       [&](const Place& p, cmd_id_node* n) {
         // Starting at NPU 10, channel 54 is the first to wrap to NPU 0. An image therefore needs
         // two blocks, since 70 + 10 exceeds 64.
         tensor_align_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, n);
       }},
      {"compact INT8 from NPU 60", 2, 8, 2, 5, 1, 60, 0x20, "layout=compact",
       [&](const Place& p, cmd_id_node* n) {
         // Compact planes aren't padded: the 2 x 5 plane takes 10 bytes, so channel 4 lands on NPU
         // 0 at 0x20 + 10, and the second image begins 20 bytes after the first.
         tensor_compact_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, n);
       }},
      {"explicit strides FP16", 2, 3, 2, 3, 2, 1, 0x10, "layout=strided strides=100,40,8,2",
       [&](const Place& p, cmd_id_node* n) {
         // Source strides come first, here the dense 18, 6, 3, 1 of a 3 x 2 x 3 image, then the
         // destination strides, which must equal those in extra. A W stride of 2 leaves every
         // second element unwritten, and the comparison requires those gaps to stay zero.
         tensor_stride_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, 18, 6, 3, 1, 100, 40, 8,
                                    2, prec(p.t), 0, 0, n);
       }},
      {"compact FP32 one-element planes, 70 channels from NPU 20", 3, 70, 1, 1, 4, 20, 0x40,
       "layout=compact",
       [&](const Place& p, cmd_id_node* n) {
         // A plane of one element makes the compact channel stride a single element. Channel 44 is
         // the first on NPU 0 and lands 4 bytes after 0x40, with two elements per image on each
         // NPU's stride.
         tensor_compact_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, n);
       }},
      {"explicit strides FP32, rows apart, 66 channels from NPU 5", 2, 66, 3, 4, 4, 5, 0x20,
       "layout=strided strides=300,40,6,1",
       [&](const Place& p, cmd_id_node* n) {
         // The source is dense, with 66 * 3 * 4 = 792 elements per image. At the destination a row
         // stride of 6 for 4 elements leaves two untouched after each row, and channel 59 wraps to
         // NPU 0 at 40 elements further on.
         tensor_stride_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, 792, 12, 4, 1, 300, 40,
                                    6, 1, prec(p.t), 0, 0, n);
       }},
      {"N/C transpose FP16 into NPU 63", 3, 2, 2, 5, 2, 63, 0, "layout=aligned op=nc",
       [&](const Place& p, cmd_id_node* n) {
         // The source is (3, 2, 2, 5) and arrives as (2, 3, 2, 5), so three channels go to NPUs
         // 63, 0 and 1. The wrap is worked out from the transposed channel count.
         tensor_align_move_gen_cmd(p.off, p.npu, G0, p.n, p.c, p.h, p.w, prec(p.t), 0, 1, n);
       }},
      {"broadcast FP16 to 5 NPUs from 58", 2, 1, 3, 4, 2, 58, 0x100, "layout=aligned op=bcast bc=5",
       [&](const Place& p, cmd_id_node* n) {
         // The single source channel is repeated on NPUs 58 to 62. The literal 5 here and bc=5 in
         // extra have to agree.
         tensor_broadcast_move_gen_cmd(G0, 0, p.off, p.npu, p.n, p.h, p.w, 5, 0, 0, 0, 0, prec(p.t),
                                       0, 0, n);
       }},
      {"C/W transpose FP16 into NPU 61", 2, 3, 2, 5, 2, 61, 0, "layout=aligned op=cw",
       [&](const Place& p, cmd_id_node* n) {
         // The 5 source columns become channels on NPUs 61, 62, 63, 0 and 1. All strides are
         // passed as 0 and the expected result is the aligned layout.
         tensor_cwtrans_gen_cmd(G0, 0, p.off, p.npu, p.n, p.c, p.h, p.w, prec(p.t), 0, 0, 0, 0, 0,
                                0, 0, 0, n);
       }},
      {"C/W transpose through type 4 with strides", 1, 4, 3, 70, 1, 30, 0x40,
       "layout=strided strides=1200,600,80,1 op=cw",
       [&](const Place& p, cmd_id_node* n) {
         // The strides 840, 210 and 70 describe a dense 4 x 3 x 70 source. The 70 columns become
         // channels from NPU 30, so channel 34 wraps to NPU 0 and is found 600 elements further
         // on.
         general_cwtrans_gen_cmd(G0, 0, p.off, p.npu, p.n, p.c, p.h, p.w, prec(p.t), 840, 210, 70,
                                 1200, 600, 80, 1, 0, n);
       }},
  };
  std::vector<OracleCase> cases;
  uint32_t seed = 1;
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    OracleCase oc;
    oc.kind = "place";
    // Each case takes a new seed, so data left over from the previous case can't pass for the
    // result of this one.
    oc.in1 = random_bytes(static_cast<size_t>(p.n) * p.c * p.h * p.w * p.t, seed++);
    put_global(G0, oc.in1);
    zero_local(kRegion);
    p.issue(p, node_);
    // The image must be taken before the next case clears local memory. The oracle runs only once,
    // after all the cases have been collected.
    oc.got = local_image(kRegion);
    // Numbers are passed in decimal because the script parses them with int(), which rejects a 0x
    // prefix.
    oc.args = shape_arg(p.n, p.c, p.h, p.w) + " t=" + std::to_string(p.t) +
              " npu=" + std::to_string(p.npu) + " off=" + std::to_string(p.off) +
              " region=" + std::to_string(kRegion) + " " + p.extra;
    cases.push_back(oc);
  }
  // Matrices: rows cut into sections on consecutive NPUs.
  struct Mat {
    // The row stride counts elements and reaches only the general command. An entry with general
    // set to false must therefore have row_stride equal to cols, or the oracle would read the
    // input differently from the engine.
    const char* name;
    int rows, cols, row_stride, sec, t, npu, transpose;
    bool general;
  };
  // In the first entry, 100 columns cut at 40 give sections of 40, 40 and 20 on NPUs 63, 0 and 1.
  // Each section is padded to 64 bytes, and since the sections wrap, rows lie 128 bytes apart. For
  // transposed entries the sections are cut from the transposed matrix, so 4 x 7 becomes 7 rows of
  // 4 in sections of 3 and 1.
  const std::vector<Mat> mats = {
      {"3 x 100 INT8, sections of 40 from NPU 63", 3, 100, 100, 40, 1, 63, 0, false},
      {"4 x 7 FP16 transposed, sections of 3 from NPU 62", 4, 7, 7, 3, 2, 62, 1, false},
      {"general: 5 x 9 FP32, row stride 12, sections of 4", 5, 9, 12, 4, 4, 2, 0, true},
      {"general transposed INT8, row stride 70", 6, 65, 70, 16, 1, 50, 1, true},
  };
  for (const Mat& m : mats) {
    SCOPED_TRACE(m.name);
    OracleCase oc;
    oc.kind = "matrix";
    // The input covers the full row stride, so the elements between rows hold random data as well.
    // If any of them were copied, the comparison would show it.
    oc.in1 = random_bytes(static_cast<size_t>(m.rows) * m.row_stride * m.t, seed++);
    put_global(G0, oc.in1);
    zero_local(kRegion);
    const int prec_code = m.t == 1 ? INT8 : m.t == 2 ? FP16 : FP32;
    if (m.general)
      general_matrix_move_gen_cmd(0x40, m.npu, G0, m.sec, m.rows, m.cols, m.row_stride, prec_code,
                                  0, m.transpose, node_);
    else
      matrix_move_gen_cmd(0x40, m.npu, G0, m.sec, m.rows, m.cols, prec_code, 0, m.transpose, node_);
    oc.got = local_image(kRegion);
    std::ostringstream a;
    // The off=64 in this string is the 0x40 passed to both commands above.
    a << "rows=" << m.rows << " cols=" << m.cols << " rs=" << m.row_stride << " sec=" << m.sec
      << " t=" << m.t << " npu=" << m.npu << " off=64 tr=" << m.transpose << " region=" << kRegion;
    oc.args = a.str();
    cases.push_back(oc);
  }
  // Constant fills, local (plain and broadcast) and global with strides.
  {
    // The value is little-endian: the first two bytes give 0x1234. The other two are there to show
    // that a 16-bit fill ignores them.
    static const uint8_t fp16_val[4] = {0x34, 0x12, 0xAA, 0xBB};
    OracleCase oc;
    oc.kind = "fill";
    zero_local(kRegion);
    fill_constant_gen_local_cmd_stride(0x20, 62, fp16_val, FP16, 2, 3, 2, 5, 0, 0, 0, 0, 0, 0,
                                       node_);
    oc.got = local_image(kRegion);
    oc.args = shape_arg(2, 3, 2, 5) +
              " t=2 npu=62 off=32 region=8192 layout=aligned value=" + std::to_string(0x1234);
    cases.push_back(oc);
    // The case object is used again: kind stays "fill", while got and args are replaced before the
    // second push. Four channels from NPU 60 end exactly at NPU 63, and a row stride of 4 for 3
    // elements leaves one zero per row.
    oc.got.clear();
    zero_local(kRegion);
    fill_constant_gen_local_cmd_stride(0x20, 60, fp16_val, FP16, 1, 4, 3, 3, 64, 16, 4, 1, 1, 1,
                                       node_);
    oc.got = local_image(kRegion);
    oc.args = shape_arg(1, 4, 3, 3) +
              " t=2 npu=60 off=32 region=8192 layout=strided strides=64,16,4,1 value=" +
              std::to_string(0x1234);
    cases.push_back(oc);
  }
  // Local to global with explicit destination strides.
  {
    OracleCase oc;
    oc.kind = "gplace";
    oc.in1 = random_bytes(2 * 3 * 4 * 5 * 2, seed++);
    put_global(G0, oc.in1);
    // This first move only stages the data. A 4 x 5 FP16 plane is padded to 32 elements and the
    // three channels don't wrap, which is why the next command passes 32, 32, 5, 1 as source
    // strides.
    tensor_align_move_gen_cmd(0, 5, G0, 2, 3, 4, 5, FP16, 0, 0, node_);
    zero_global(G1, 0x1000);
    // The last element lies at 400 + 2 * 130 + 3 * 30 + 4 * 3 = 762, so the result ends at byte
    // 1526, well within the 4096 bytes compared. The cleared remainder shows any write outside the
    // strides.
    tensor_stride_move_gen_cmd(0, 5, G1, 2, 3, 4, 5, 32, 32, 5, 1, 400, 130, 30, 3, FP16, 1, 0,
                               node_);
    oc.got = get_global(G1, 0x1000);
    oc.args = shape_arg(2, 3, 4, 5) + " t=2 strides=400,130,30,3 size=4096";
    cases.push_back(oc);
  }
  std::vector<Bytes> want;
  ASSERT_TRUE(run_oracle(cases, &want)) << "the numpy oracle failed";
  ASSERT_EQ(cases.size(), want.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(cases[i].got == want[i])
        << "case " << i << ": " << cases[i].kind << ' ' << cases[i].args;
}

// Data moved global -> local -> global comes back unchanged.
TEST_F(GdmaSim, RoundTripsReturnTheData) {
  struct Trip {
    const char* name;
    size_t bytes;
    std::function<void(cmd_id_node*)> there, back;
  };
  // The way back describes its own source. After an N/C transpose of (4, 3, 2, 3), the return
  // command is therefore given (3, 4, 2, 3) and transposes again. The aligned odd shape has 67
  // channels from NPU 63 and so spreads over three blocks.
  const std::vector<Trip> trips = {
      {"aligned odd shape from NPU 63", 3 * 67 * 3 * 5 * 2,
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x20, 63, G0, 3, 67, 3, 5, FP16, 0, 0, n); },
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x20, 63, G1, 3, 67, 3, 5, FP16, 1, 0, n); }},
      {"compact INT8 from NPU 33", 2 * 40 * 7 * 3,
       [](cmd_id_node* n) { tensor_compact_move_gen_cmd(0, 33, G0, 2, 40, 7, 3, INT8, 0, 0, n); },
       [](cmd_id_node* n) { tensor_compact_move_gen_cmd(0, 33, G1, 2, 40, 7, 3, INT8, 1, 0, n); }},
      {"N/C transposed there and back", 4 * 3 * 2 * 3 * 4,
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x40, 62, G0, 4, 3, 2, 3, FP32, 0, 1, n); },
       [](cmd_id_node* n) { tensor_align_move_gen_cmd(0x40, 62, G1, 3, 4, 2, 3, FP32, 1, 1, n); }},
      {"general move L2L in between", 2 * 5 * 3 * 3,
       [](cmd_id_node* n) {
         // Here the direction argument, second to last before the node, is 0 for global to local.
         // The next command uses 3 for local to local, and the return uses 1 for local to global.
         // Five channels from NPU 61 wrap at channel 3, so the image stride of 128 leaves room for
         // two blocks of 64.
         tensor_general_move_gen_cmd(G0, 0, 2, 5, 3, 3, 45, 9, 3, 1, INT8, 0x100, 61, 2, 5, 3, 3,
                                     128, 64, 3, 1, 0, 0, n);
         // From NPU 7 the five channels don't wrap, so an image needs one block and a stride of 64
         // is enough.
         tensor_general_move_gen_cmd(0x100, 61, 2, 5, 3, 3, 128, 64, 3, 1, INT8, 0x800, 7, 2, 5, 3,
                                     3, 64, 16, 3, 1, 3, 0, n);
       },
       [](cmd_id_node* n) {
         tensor_general_move_gen_cmd(0x800, 7, 2, 5, 3, 3, 64, 16, 3, 1, INT8, G1, 0, 2, 5, 3, 3,
                                     45, 9, 3, 1, 1, 0, n);
       }},
      {"matrix sections transposed", 5 * 37 * 2,
       [](cmd_id_node* n) { matrix_move_gen_cmd(0, 60, G0, 8, 5, 37, BFP16, 0, 1, n); },
       [](cmd_id_node* n) { matrix_move_gen_cmd(0, 60, G1, 8, 5, 37, BFP16, 1, 1, n); }},
      {"general matrix with a row stride", 4 * 50 * 4,
       [](cmd_id_node* n) { general_matrix_move_gen_cmd(0, 9, G0, 7, 4, 50, 50, INT32, 0, 0, n); },
       [](cmd_id_node* n) { general_matrix_move_gen_cmd(0, 9, G1, 7, 4, 50, 50, INT32, 1, 0, n); }},
      {"C/W transposed in, transposed back out", 2 * 3 * 2 * 66 * 2,
       [](cmd_id_node* n) {
         tensor_cwtrans_gen_cmd(G0, 0, 0, 3, 2, 3, 2, 66, FP16, 0, 0, 0, 0, 0, 0, 0, 0, n);
       },
       [](cmd_id_node* n) {
         // The source is now the transposed tensor, so the shape is (2, 66, 2, 3). Its 66 channels
         // from NPU 3 need a second block, and a wrong wrap on either way would garble the result.
         general_cwtrans_gen_cmd(0, 3, G1, 0, 2, 66, 2, 3, FP16, 0, 0, 0, 0, 0, 0, 0, 1, n);
       }},
      {"reshape (1,2,3,4) to (1,1,4,6) keeps element order", 24,
       [](cmd_id_node* n) {
         // Both sides are dense and hold 24 elements, so only the shape changes. The data is
         // parked at G2 instead of in local memory, and the return is a plain copy of 24 elements.
         tensor_general_move_gen_cmd(G0, 0, 1, 2, 3, 4, 24, 12, 4, 1, INT8, G2, 0, 1, 1, 4, 6, 24,
                                     24, 6, 1, 2, 0, n);
       },
       [](cmd_id_node* n) { general_gdma_gen_cmd(G2, G1, INT8, 24, n); }},
  };
  uint32_t seed = 100;
  for (const Trip& t : trips) {
    SCOPED_TRACE(t.name);
    const Bytes data = random_bytes(t.bytes, seed++);
    put_global(G0, data);
    zero_global(G1, t.bytes);
    fill_local_mem(0);
    t.there(node_);
    t.back(node_);
    EXPECT_TRUE(data == get_global(G1, t.bytes));
  }
}

// Four identical copies 32 KiB apart in the upper half of each NPU.
TEST_F(GdmaSim, FourBankCopyAndBroadcast) {
  const Bytes data = random_bytes(3 * 8, 7);
  put_global(G0, data);
  fill_local_mem(0);
  tensor_4bank_copy_gen_cmd(G0, 0, 0, 62, 1, 3, 2, 4, 0, 0, 0, 0, 0, 0, INT8, 0, 0, node_);
  // The copies start at 0x20000, 0x28000, 0x30000 and 0x38000, and the last bank ends at 0x40000,
  // the end of an NPU's memory.
  for (uint32_t bank = 0; bank < 4; ++bank) {
    // All banks hold the same data, so G1 must be cleared before each read. Otherwise the result
    // from the previous bank would hide a missing copy.
    zero_global(G1, data.size());
    tensor_align_move_gen_cmd(0x20000 + bank * 0x8000, 62, G1, 1, 3, 2, 4, INT8, 1, 0, node_);
    EXPECT_TRUE(data == get_global(G1, data.size())) << "bank " << bank;
  }
  // Broadcast: one channel on 3 NPUs, four times each.
  tensor_4bank_broadcast_gen_cmd(G0, 0, 0x100, 10, 1, 2, 4, 3, 0, 0, 0, 0, INT8, 0, 0, node_);
  // The local offset 0x100 is added to each bank's start. Only the first 2 x 4 bytes of the source
  // are broadcast, to NPUs 10, 11 and 12.
  for (int npu = 10; npu < 13; ++npu)
    for (uint32_t bank = 0; bank < 4; ++bank)
      EXPECT_EQ(0, std::memcmp(npu_mem(npu) + 0x20100 + bank * 0x8000, data.data(), 8))
          << "NPU " << npu << " bank " << bank;
}

TEST_F(GdmaSim, GeneralBroadcastRepeatsOnConsecutiveNpus) {
  const Bytes data = random_bytes(40, 9);
  put_global(G0, data);
  fill_local_mem(0);
  // The byte next to the target range is recorded before the command, so the check holds whatever
  // the fill left there.
  const uint8_t before = npu_mem(59)[0x300];
  // Ten FP32 elements make 40 bytes, and 60 + 4 reaches exactly 64, the highest end the engine
  // accepts. The death test below tries one NPU more.
  general_broadcast_gen_cmd(G0, 0x300, 60, FP32, 10, 4, 0, node_);
  for (int npu = 60; npu < 64; ++npu)
    EXPECT_EQ(0, std::memcmp(npu_mem(npu) + 0x300, data.data(), 40)) << npu;
  EXPECT_EQ(before, npu_mem(59)[0x300]);
  // A constant broadcast takes the low bytes of the address argument.
  general_broadcast_gen_cmd(0xABCD, 0x400, 0, FP16, 3, 2, 1, node_);
  for (int npu = 0; npu < 2; ++npu)
    for (int e = 0; e < 3; ++e) {
      uint16_t v;
      std::memcpy(&v, npu_mem(npu) + 0x400 + 2 * e, 2);
      EXPECT_EQ(0xABCD, v);
    }
}

// Masked select, nonzero, gather and scatter against numpy.
TEST_F(GdmaSim, SelectIndexGatherScatterMatchNumpy) {
  REQUIRE_NUMPY();
  std::vector<OracleCase> cases;
  // Entry i belongs to case i. This works only because the masked select and nonzero cases are all
  // pushed before the gather and scatter cases, which have no count.
  std::vector<std::pair<uint32_t, size_t>> counts;  // count, element bytes
  uint32_t seed = 300;
  struct Sel {
    int n, c, h, w, t, mt;
    bool src_local;
  };
  for (const Sel& s :
       {Sel{1, 3, 4, 5, 2, 1, false}, Sel{2, 5, 3, 7, 4, 4, true}, Sel{1, 66, 1, 3, 1, 2, true}}) {
    OracleCase oc;
    oc.kind = "masked";
    const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
    oc.in1 = random_bytes(count * s.t, seed++);
    oc.in2 = random_bytes(count * s.mt, seed++, 60);
    if (s.mt > 1)  // zero whole elements too, not only single bytes
      for (size_t e = 0; e < count; e += 3) std::memset(&oc.in2[e * s.mt], 0, s.mt);
    put_global(G0, oc.in1);
    put_global(G2, oc.in2);
    const int sp = s.t == 1 ? INT8 : s.t == 2 ? FP16 : FP32;
    const int mp = s.mt == 1 ? INT8 : s.mt == 2 ? INT16 : INT32;
    uint64_t src = G0;
    int dir = 2;
    if (s.src_local) {  // local sources are read in the EU-aligned layout
      tensor_align_move_gen_cmd(0x40, 62, G0, s.n, s.c, s.h, s.w, sp, 0, 0, node_);
      src = 0x40;
      dir = 1;
    }
    zero_global(G1, count * s.t);
    tensor_general_move_with_mask_gen_cmd(src, 62, G2, 0, 0, G1, sp, mp, s.n, s.c, s.h, s.w, dir,
                                          node_);
    // The count has to be fetched before the result is read, since it decides how many bytes to
    // read. A wrong count gives a result of the wrong length and also fails the separate count
    // check at the end.
    counts.emplace_back(get_gdma_filter_res_num_gen_cmd(node_), s.t);
    oc.got = get_global(G1, counts.back().first * s.t);
    oc.args = "t=" + std::to_string(s.t) + " mt=" + std::to_string(s.mt);
    cases.push_back(oc);
  }
  for (int d : {1, 2, 4}) {
    OracleCase oc;
    oc.kind = "nonzero";
    const int t = d == 1 ? 2 : 1;
    const size_t count = 2 * 3 * 5 * 7;
    oc.in1 = random_bytes(count * t, seed++, 70);
    put_global(G0, oc.in1);
    zero_global(G1, count * d);
    // The start values make the index wrap within the 210 elements. With 8 bits, 200 reaches 255
    // after 56 elements and goes on from 0; 65500 wraps after 36 elements and 0xFFFFFFF0 after 16.
    const uint32_t first = d == 1 ? 200 : d == 2 ? 65500 : 0xFFFFFFF0u;
    tensor_move_nonzero_gen_cmd(G0, 0, G1, t == 1 ? INT8 : INT16,
                                d == 1   ? INT8
                                : d == 2 ? INT16
                                         : INT32,
                                2, 3, 5, 7, first, 2, node_);
    counts.emplace_back(get_gdma_filter_res_num_gen_cmd(node_), d);
    oc.got = get_global(G1, counts.back().first * d);
    oc.args =
        "t=" + std::to_string(t) + " d=" + std::to_string(d) + " first=" + std::to_string(first);
    cases.push_back(oc);
  }
  struct GS {
    // The fields sc, sh and w give the source's channels, rows and row length, ic the index
    // channels and dh the destination rows. A source or index with one channel is shared by all
    // output channels. If both have more than one, the numbers must be equal.
    bool scatter;
    int sc, sh, w, ic, dh, t;
  };
  for (const GS& g :
       {GS{false, 3, 4, 5, 3, 6, 2}, GS{false, 1, 5, 3, 4, 7, 4}, GS{false, 4, 6, 2, 1, 3, 1},
        GS{true, 3, 6, 4, 3, 4, 2}, GS{true, 1, 8, 3, 2, 5, 4}}) {
    OracleCase oc;
    oc.kind = g.scatter ? "scatter" : "gather";
    // Gather has one index per destination row, pointing at a source row. Scatter has one index
    // per source row, pointing at a destination row. The bound is therefore the height of the side
    // being pointed at.
    const int rows = g.scatter ? g.sh : g.dh;
    const int bound = g.scatter ? g.dh : g.sh;
    oc.in1 = random_bytes(static_cast<size_t>(g.sc) * g.sh * g.w * g.t, seed++);
    std::mt19937 rng(seed++);
    std::vector<uint32_t> idx(static_cast<size_t>(g.ic) * rows);
    // The modulus gives values from 0 to bound + 1. When a scatter names the same row twice, the
    // later source row wins, and the oracle keeps that order by walking the rows upwards.
    for (auto& v : idx) v = rng() % (bound + 2);  // some out of range, duplicates likely
    // This is the smallest index out of range, which tests the boundary itself. The index needs at
    // least two entries for these assignments, and the smallest case has three.
    idx[0] = static_cast<uint32_t>(bound);
    idx[1] = 0xFFFFFFFFu;  // far out of range: compared unsigned
    oc.in2.resize(idx.size() * 4);
    std::memcpy(oc.in2.data(), idx.data(), oc.in2.size());
    put_global(G0, oc.in1);
    put_global(G2, oc.in2);
    const int c = std::max(g.sc, g.ic);
    const size_t out_bytes = static_cast<size_t>(c) * g.dh * g.w * g.t;
    // Scatter leaves rows that no index names unchanged, so the output must start as zeros to
    // match the oracle.
    zero_global(G1, out_bytes);
    const int p = g.t == 1 ? INT8 : g.t == 2 ? FP16 : FP32;
    // Gather writes this for an index out of range, cut to the element size: 0xC3C3 for two bytes
    // and 0xC3 for one. The oracle ignores it for scatter.
    const uint32_t const_val = 0x5A5AC3C3u;
    if (g.scatter)
      tensor_gdma_scatter_gen_cmd(G0, 0, G2, 0, 0, G1, 0, c, g.sh, g.w, g.dh, 0, 0, 0, 0, 0, 0, p,
                                  g.sc == 1, g.ic == 1, 0, 2, node_);
    else
      tensor_gdma_gather_gen_cmd(G0, 0, G2, 0, 0, G1, 0, const_val, c, g.sh, g.w, g.dh, 0, 0, 0, 0,
                                 0, 0, p, g.sc == 1, g.ic == 1, 0, 2, node_);
    oc.got = get_global(G1, out_bytes);
    std::ostringstream a;
    a << "t=" << g.t << " src=" << g.sc << ',' << g.sh << ',' << g.w << " ic=" << g.ic
      << " dh=" << g.dh << " const=" << const_val;
    oc.args = a.str();
    cases.push_back(oc);
  }
  std::vector<Bytes> want;
  ASSERT_TRUE(run_oracle(cases, &want)) << "the numpy oracle failed";
  ASSERT_EQ(cases.size(), want.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(cases[i].got == want[i])
        << "case " << i << ": " << cases[i].kind << ' ' << cases[i].args;
    if (i < counts.size()) {
      EXPECT_EQ(want[i].size() / counts[i].second, counts[i].first) << "count of case " << i;
    }
  }
}

// Gather into local memory, with the index in local memory too.
TEST_F(GdmaSim, GatherIntoLocalMemoryUsesTheDestinationLanes) {
  // Two source channels of 3 rows of 4 INT8; one index channel 0, 5, 2 (5
  // is out of range) shared by both.
  Bytes src(24);
  // The values 1 to 24 are distinct, nonzero and different from the 0xEE fill, so each gathered
  // row can be told apart.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  const uint32_t idx[3] = {0, 5, 2};
  put_global(G0, src);
  Bytes idx_bytes(12);
  std::memcpy(idx_bytes.data(), idx, 12);
  put_global(G2, idx_bytes);
  fill_local_mem(0);
  // Index to local NPU 3 (one channel, H 3, W 1).
  tensor_align_move_gen_cmd(0x0, 3, G2, 1, 1, 3, 1, INT32, 0, 0, node_);
  // Destination channels on NPUs 63 and 0; channel 1 wraps to the next block.
  tensor_gdma_gather_gen_cmd(G0, 0, 0x0, 3, 1, 0x100, 63, 0xEE, 2, 3, 4, 3, 0, 0, 0, 0, 0, 0, INT8,
                             0, 1, 0, 0, node_);
  const Bytes row_fill(4, 0xEE);
  for (int c = 0; c < 2; ++c) {
    const int npu = c == 0 ? 63 : 0;
    // A 3 x 4 INT8 plane is padded to 64 bytes, so channel 1 starts at 0x140 on NPU 0. Indices 0,
    // 5 and 2 give source row 0, a row of 0xEE, then source row 2; for channel 0 that is 1 to 4,
    // the fill, and 9 to 12.
    const uint32_t base = 0x100 + 64 * c;
    EXPECT_EQ(0, std::memcmp(npu_mem(npu) + base, &src[12 * c], 4)) << c;
    EXPECT_EQ(0, std::memcmp(npu_mem(npu) + base + 4, row_fill.data(), 4)) << c;
    EXPECT_EQ(0, std::memcmp(npu_mem(npu) + base + 8, &src[12 * c + 8], 4)) << c;
  }
}

TEST_F(GdmaSim, CountFetchReturnsTheCountOnceThenZero) {
  const Bytes src = {5, 0, 7, 0, 1, 1, 1, 0};
  // The 2 shows that any nonzero mask value selects, not only 1. Elements 0 and 2 are kept, which
  // gives 5 and 7. The last four source bytes serve the nonzero command further down.
  const Bytes mask = {1, 0, 2, 0};
  put_global(G0, src);
  put_global(G2, mask);
  tensor_general_move_with_mask_gen_cmd(G0, 0, G2, 0, 0, G1, INT8, INT8, 1, 1, 1, 4, 2, node_);
  EXPECT_EQ((Bytes{5, 7}), get_global(G1, 2));
  EXPECT_EQ(2u, get_gdma_filter_res_num_gen_cmd(node_));
  EXPECT_EQ(0u, get_gdma_filter_res_num_gen_cmd(node_));
  // Nonzero with 8-bit indices from 254 wraps: 254, 255, 0.
  tensor_move_nonzero_gen_cmd(G0 + 4, 0, G1, INT8, INT8, 1, 1, 1, 4, 254, 2, node_);
  EXPECT_EQ((Bytes{254, 255, 0}), get_global(G1, 3));
  EXPECT_EQ(3u, get_gdma_filter_res_num_gen_cmd(node_));
}

// Hand-built long-form command words, for what no encoder emits.
struct RawCmd {
  // As the tests use them, words 12 to 15 hold two sizes, 16 and 17 the source address, 18 and 19
  // the destination, 20 and 21 the mask or index address, and 22 and 23 one enable bit per NPU.
  // All NPUs are on unless a test clears bits.
  uint32_t w[24] = {};
  RawCmd(uint32_t type, uint32_t sf, int fmt, uint32_t flags = 0x24) {
    w[0] = flags;
    // The fields are packed without masking. Bit 7 is the constant fill bit and the mask format
    // starts at bit 11, so sf and fmt must each fit in three bits.
    w[1] = type | (sf << 4) | (static_cast<uint32_t>(fmt) << 8);
    w[22] = w[23] = 0xFFFFFFFFu;
  }
  // Each value must fit in 16 bits, or it spills into its neighbour. For (1, 4, 1, 8) the words
  // are 0x00040001 and 0x00080001.
  void sizes(int word, uint32_t n, uint32_t c, uint32_t h, uint32_t wd) {
    w[word] = n | (c << 16);
    w[word + 1] = h | (wd << 16);
  }
  // The low half goes first: G0 becomes 0x00010000 followed by 0x00000001.
  void addr(int word, uint64_t a) {
    w[word] = static_cast<uint32_t>(a);
    w[word + 1] = static_cast<uint32_t>(a >> 32);
  }
  void run() const { atomic_global_dma(0, w); }
};

// Each NPU has a window of 1 << 18 bytes, so off must stay below 0x40000 or it would change the
// NPU number. For example, offset 0x40 on NPU 62 gives 0x8F80040.
uint64_t lmem(uint32_t off, int npu) {
  return 0x8000000ull | (static_cast<uint64_t>(npu) << 18) | off;
}

TEST_F(GdmaSim, FloatMaskZerosAreOnlyTheTwoZeros) {
  // As FP16 these are +0, -0, a NaN, the smallest subnormal, 1 and minus infinity. Read as BFP16,
  // the same bits again contain just two zeros, so both formats must select the last four
  // elements.
  const uint16_t mask[6] = {0x0000, 0x8000, 0x7E00, 0x0001, 0x3C00, 0xFC00};
  const Bytes src = {10, 11, 12, 13, 14, 15};
  Bytes mb(12);
  std::memcpy(mb.data(), mask, 12);
  put_global(G0, src);
  put_global(G2, mb);
  for (int fmt : {FP16, BFP16}) {
    RawCmd c(GDMA_TYPE_MASKED_SELECT, 0, INT8, 0x20);
    // The mask's format goes into bits 11 and up, separate from the data format at bit 8.
    c.w[1] |= static_cast<uint32_t>(fmt) << 11;
    c.sizes(12, 1, 1, 1, 6);
    c.addr(16, G0);
    c.addr(18, G1);
    c.addr(20, G2);
    c.run();
    EXPECT_EQ((Bytes{12, 13, 14, 15}), get_global(G1, 4)) << "format " << fmt;
    // Reading the count here also clears it before the next format is tried.
    EXPECT_EQ(4u, get_gdma_filter_res_num());
  }
  const uint32_t mask32[4] = {0x80000000u, 0x00000001u, 0x7FC00000u, 0};
  Bytes m32(16);
  std::memcpy(m32.data(), mask32, 16);
  put_global(G2, m32);
  RawCmd c(GDMA_TYPE_MASKED_SELECT, 0, INT8, 0x20);
  c.w[1] |= static_cast<uint32_t>(FP32) << 11;
  c.sizes(12, 1, 1, 1, 4);
  c.addr(16, G0);
  c.addr(18, G1);
  c.addr(20, G2);
  c.run();
  EXPECT_EQ((Bytes{11, 12}), get_global(G1, 2));
}

TEST_F(GdmaSim, LaneMaskKeepsMaskedNpusUntouched) {
  const Bytes data = random_bytes(4 * 8, 21);
  put_global(G0, data);
  zero_local(0x100);
  RawCmd c(GDMA_TYPE_TENSOR, 0, INT8);
  c.sizes(12, 1, 4, 1, 8);
  c.addr(16, G0);
  c.addr(18, lmem(0x40, 62));
  c.w[22] = 0xFFFFFFFFu;
  // Word 23 covers NPUs 32 to 63, so its top bit stands for NPU 63. Channel 1 would land there,
  // and its bytes must keep the zeros set above.
  c.w[23] = 0x7FFFFFFFu;  // NPU 63 off
  c.run();
  const Bytes zeros(8, 0);
  EXPECT_EQ(0, std::memcmp(npu_mem(62) + 0x40, &data[0], 8));
  EXPECT_EQ(0, std::memcmp(npu_mem(63) + 0x40, zeros.data(), 8));
  EXPECT_EQ(0, std::memcmp(npu_mem(0) + 0x80, &data[16], 8));  // channel 2: NPU 0, next block
  EXPECT_EQ(0, std::memcmp(npu_mem(1) + 0x80, &data[24], 8));
}

// Moves whose source and destination overlap keep the engine's element
// order, whether the (h, w) planes are rows, single elements or short
// columns: each element is read after the one before it was written.
TEST_F(GdmaSim, OverlappingPlanesKeepElementOrder) {
  // Each shape holds 16 elements, so together with the shift of one byte, 17 bytes are involved.
  const uint32_t shapes[][4] = {
      {1, 1, 2, 8}, {1, 16, 1, 1}, {2, 8, 1, 1}, {2, 4, 2, 1}, {1, 2, 8, 1}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << "x" << s[2] << "x" << s[3]);
    const Bytes data = random_bytes(17, 23);
    put_global(G0, data);
    RawCmd c(GDMA_TYPE_TENSOR, 0, INT8);
    c.sizes(12, s[0], s[1], s[2], s[3]);
    c.addr(16, G0);
    c.addr(18, G0 + 1);
    c.run();
    Bytes want = data;
    // The destination starts one byte after the source, so each write supplies the next read and
    // data[0] spreads over all 17 bytes. A copy through a buffer would shift the data instead and
    // fail here.
    for (size_t e = 0; e < 16; ++e) want[e + 1] = want[e];
    EXPECT_EQ(want, get_global(G0, 17));
  }
}

// One-element planes into local memory: a lane that is off keeps its bytes
// in every image, the others get theirs.
TEST_F(GdmaSim, LaneMaskKeepsMaskedNpusUntouchedForSingleElements) {
  const Bytes data = random_bytes(2 * 4, 24);
  put_global(G0, data);
  zero_local(0x200);
  RawCmd c(GDMA_TYPE_TENSOR, 0, INT8);
  c.sizes(12, 2, 4, 1, 1);
  c.addr(16, G0);
  c.addr(18, lmem(0x40, 62));
  c.w[23] = 0x7FFFFFFFu;  // NPU 63 off
  c.run();
  // The aligned layout of the destination: channel stride 64 bytes (one
  // EU), image stride two blocks of channels, 128 bytes.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(data[n * 4 + 0], npu_mem(62)[0x40 + n * 128]);
    EXPECT_EQ(0, npu_mem(63)[0x40 + n * 128]);
    EXPECT_EQ(data[n * 4 + 2], npu_mem(0)[0x40 + n * 128 + 64]);
    EXPECT_EQ(data[n * 4 + 3], npu_mem(1)[0x40 + n * 128 + 64]);
  }
}

// Special function 2 on a tensor command is the C/W transpose.
TEST_F(GdmaSim, SpecialFunctionTwoTransposesCandW) {
  const Bytes data = random_bytes(1 * 3 * 1 * 2, 33);
  put_global(G0, data);
  zero_local(0x100);
  RawCmd c(GDMA_TYPE_TENSOR, 2, INT8, 0x20);
  c.sizes(12, 1, 3, 1, 2);
  // The command carries both sizes, and the second must be the first with C and W exchanged.
  c.sizes(14, 1, 2, 1, 3);
  c.addr(16, G0);
  c.addr(18, lmem(0, 0));
  c.run();
  // source (0, c, 0, w) lands in NPU w at W index c
  for (int ch = 0; ch < 3; ++ch)
    for (int w = 0; w < 2; ++w) EXPECT_EQ(data[ch * 2 + w], npu_mem(w)[ch]) << ch << ',' << w;
}

TEST_F(GdmaSim, SystemCommandsDoNothing) {
  const Bytes before = local_image(0x40);
  tensor_dma_sys_gen_cmd(0, node_);
  tensor_dma_sys_gen_cmd(1, node_);
  EXPECT_TRUE(before == local_image(0x40));
  // Both commands still take an id from the node, even though they change no memory.
  EXPECT_EQ(2u, node_->gdma_cmd_id);
}

struct SimDeath {
  const char* name;
  std::function<void()> run;
  const char* pattern;
};

// No fixture is used, because each case prepares the model in its own child process. The suite
// name ends in DeathTest, so googletest runs it ahead of the ordinary suites.
TEST(GdmaSimDeathTest, EngineChecks) {
  const std::vector<SimDeath> cases = {
      {"element counts differ",
       [] {
         RawCmd c(GDMA_TYPE_TENSOR, 0, INT8, 0x20);
         // The sizes multiply to 24 and 30, the numbers in the expected message.
         c.sizes(12, 1, 2, 3, 4);
         c.sizes(14, 1, 2, 3, 5);
         c.addr(16, G0);
         c.addr(18, G1);
         c.run();
       },
       "ASSERT c_model/src/atomic_dma: neuron_move: [0-9]+: dst_count == src_count\nASSERT "
       "info: dst_count=30 and src_count=24 must be the same"},
      {"4-bank range",
       [] {
         RawCmd c(GDMA_TYPE_TENSOR, 5, INT8, 0x24);
         c.sizes(12, 1, 1, 1, 512);
         c.addr(16, G0);
         // Three copies still fit. The fourth starts at 0x27F00 + 3 * 0x8000 = 261888, and its 512
         // bytes would pass the end at 262144.
         c.addr(18, lmem(0x28000 - 256, 0));
         c.run();
       },
       "neuron_move: [0-9]+: \\(0 == 0\\) && \\(u64\\)\\(dst_mem_base\\) < "
       "\\(u64\\)dst_mem_size.*\nASSERT info: start=261888, len=512 is out of mem range "
       "\\(min_addr=0, max_addr=262144\\)"},
      {"general broadcast past NPU 63",
       [] {
         RawCmd c(GDMA_TYPE_GENERAL, 1, INT8, 0x20);
         c.w[5] = 4;
         // The upper half of this word is the number of NPUs: 60 + 5 is 65, beyond the limit of
         // 64.
         c.w[14] = 5u << 16;
         c.addr(16, G0);
         c.addr(18, lmem(0, 60));
         c.run();
       },
       "general_move: [0-9]+: npu_idx \\+ broadcast_c <= NPU_NUM\nASSERT info: The end npu idx "
       "of DMA_general broadcast cannot be larger than NPU_NUM"},
      {"L2S matrix rows overlap",
       [] {
         RawCmd c(GDMA_TYPE_MATRIX, 0, INT8, 0x22);
         c.sizes(12, 2, 1, 0, 8);   // local: 2 rows, 1 section of 8
         c.w[15] = 2 | (8u << 16);  // system: 2 rows of 8
         c.w[10] = 5;               // row stride 5 < 8
         c.w[4] = 64;
         c.w[5] = 64;
         c.addr(16, lmem(0, 0));
         c.addr(18, G1);
         c.run();
       },
       "matrix_move: [0-9]+: !from_localmem \\|\\| rows == 1 \\|\\| row_stride >= cols\nASSERT "
       "info: dst addr must not be overlapped! dir = L2S, rows=2, row_stride=5, cols=8"},
      {"unaligned destination",
       [] {
         RawCmd c(GDMA_TYPE_TENSOR, 0, FP32, 0x24);
         c.sizes(12, 1, 1, 1, 1);
         c.addr(16, G0);
         c.addr(18, G1 + 2);
         c.run();
       },
       "global_dma: [0-9]+: \\(dst_start_offset & type_mask\\) == 0\nASSERT info: "
       "dst_start_offset = 0x100200002 should aliged by 4"},
      {"source in no memory",
       [] {
         RawCmd c(GDMA_TYPE_TENSOR, 0, INT8, 0x24);
         c.sizes(12, 1, 1, 1, 1);
         // This address lies above the local windows, which end at 0x9000000 for 64 NPUs, and
         // below the start of global memory, so it belongs to neither.
         c.addr(16, 0x20000000);
         c.addr(18, G1);
         c.run();
       },
       "global_dma: [0-9]+: src_mem\nASSERT info: cannot get valid mem by src_addr = 0x20000000"},
      {"system type 2",
       [] {
         RawCmd c(GDMA_TYPE_SYS, 2, 0, 0x28);
         c.run();
       },
       "global_dma: [0-9]+: type == 0 \\|\\| type == 1"},
      {"constant fill on a gather",
       [] {
         RawCmd c(GDMA_TYPE_GATHER, 0, INT8, 0x20);
         // This is the constant fill bit. A gather needs its source, so the combination is
         // refused.
         c.w[1] |= 0x80;
         c.w[10] = 1u << 16;
         c.w[11] = c.w[12] = c.w[13] = 1;
         c.w[14] = 1u << 16;
         c.addr(18, G1);
         c.addr(20, G2);
         c.run();
       },
       "GDMA type 7, special function 0 cannot fill a constant: it reads a source"},
      // Only the result word of a running count fetch may be written.
      {"count report to a foreign host address",
       [] {
         static uint32_t victim = 0;
         RawCmd c(0, 0, 0, 0x21);
         c.w[19] = 0xFFFFFFFFu;
         c.addr(20, reinterpret_cast<uintptr_t>(&victim));
         c.run();
       },
       "GDMA count report to host address 0x[0-9a-f]+ refused"},
      // With the checks off, a range past the memory still never reaches the host.
      {"switch off: copy past the end of global memory",
       [] {
         forbid_atomic_cmodel_assert();
         RawCmd c(GDMA_TYPE_TENSOR, 0, INT8, 0x24);
         c.sizes(12, 1, 1, 1, 64);
         c.addr(16, G0);
         // The destination begins 32 bytes before the end. The first 32 bytes fit, and the 33rd,
         // at offset 0x1000000, must stop the run.
         c.addr(18, kGlobal + (1ull << 24) - 32);
         c.run();
       },
       "GDMA access of 1 bytes at offset 0x1000000 leaves the memory"},
  };
  for (const SimDeath& d : cases) {
    SCOPED_TRACE(d.name);
    // Each case runs in a child process, so switching the checks off in one doesn't affect the
    // others. The child must end with kAssertStatus, and the pattern is matched against its error
    // output.
    EXPECT_EXIT(IN_CHILD({
                  ensure_cmodel();
                  d.run();
                }),
                testing::ExitedWithCode(kAssertStatus), d.pattern);
  }
}

}  // namespace
