// The recurrent kernels on the C model through their backend entries,
// against torch.nn.LSTM with the arranger's weight layout (rows are input
// features, gate columns i, f, o, g): y, hn and cn, the scratch left
// untouched past the size the compiler's class reserves, the pipelined
// steps free of races, and the plan that does not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "gru_limits.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

extern "C" int backend_api_gru(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_pytorch_lstm(const void* param, int param_size,
                                        const local_tensor_spec* in, const local_tensor_spec* out,
                                        cmd_id_node* node);

namespace {

using namespace global_kernel_test;

constexpr size_t kGuard = 512;
constexpr uint8_t kGuardByte = 0xA5;

uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

bool guard_intact(uint64_t a) {
  const std::vector<uint8_t> g = bytes_at(a, kGuard);
  for (uint8_t b : g)
    if (b != kGuardByte) return false;
  return true;
}

// Scratch bytes the compiler's QY7104X recurrent classes reserve.
size_t class_scratch(int T, int B, int H, int L, bool bidir, int esz) {
  size_t s = size_t(B) * H * 5 * 4;
  if (bidir && L > 1) s += size_t(T) * 2 * B * H * 4;
  (void)esz;
  return s;
}

// torch.nn.LSTM with the kernel's weights: W (in x 4H, columns i, f, o, g)
// becomes weight_ih (4H x in, rows i, f, g, o).
const char kLstmOracle[] = R"PY(
import torch

def to_torch(m, H):
    i, f, o, g = m[..., :H], m[..., H:2*H], m[..., 2*H:3*H], m[..., 3*H:]
    return np.concatenate([i, f, g, o], axis=-1)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    raw = {0: np.uint32}.get(code, np.uint16)
    get = lambda f: widen16(rd(d, f, raw), code)
    T, B, I, H, L, D = p['T'], p['B'], p['I'], p['H'], p['L'], 2 if p['bidir'] else 1
    gru = p['gru']
    G = 3 * H if gru else 4 * H
    cell = torch.nn.GRU if gru else torch.nn.LSTM
    lstm = cell(I, H, L, bias=bool(p['bias']), batch_first=bool(p['bf']),
                bidirectional=D == 2).double()
    # GRU blocks: W_ir, W_iz, W_in (in x H each), then the three of h; the
    # LSTM's W is one in x 4H block with gate columns i, f, o, g.
    conv = (lambda m: np.concatenate([m[k] for k in range(3)], axis=-1)) if gru else (lambda m: to_torch(m, H))
    def block(v, rows):
        return v.reshape(3, rows, H) if gru else v.reshape(rows, G)
    def bias_block(v):
        return v.reshape(3, H) if gru else v
    w = get('w.raw')
    b = get('b.raw') if p['bias'] else None
    wo = bo = 0
    for l in range(L):
        rows = I if l == 0 else D * H
        for k in range(D):
            sfx = '_l%d%s' % (l, '_reverse' if k else '')
            wih = block(w[wo:wo + rows * G], rows); wo += rows * G
            whh = block(w[wo:wo + H * G], H); wo += H * G
            getattr(lstm, 'weight_ih' + sfx).data = torch.tensor(conv(wih).T.copy())
            getattr(lstm, 'weight_hh' + sfx).data = torch.tensor(conv(whh).T.copy())
            if p['bias']:
                getattr(lstm, 'bias_ih' + sfx).data = torch.tensor(conv(bias_block(b[bo:bo + G])).copy())
                getattr(lstm, 'bias_hh' + sfx).data = torch.tensor(conv(bias_block(b[bo + G:bo + 2 * G])).copy())
                bo += 2 * G
    xs = (B, T, I) if p['bf'] else (T, B, I)
    x = torch.tensor(get('x.raw').reshape(xs))
    with torch.no_grad():
        h0 = torch.tensor(get('h0.raw').reshape(L * D, B, H))
        c0 = torch.tensor(get('c0.raw').reshape(L * D, B, H))
        state = None if not p['init'] else h0 if gru else (h0, c0)
        if gru:
            y, hn = lstm(x, state)
            outs = (('y', y), ('hn', hn))
        else:
            y, (hn, cn) = lstm(x, state)
            outs = (('y', y), ('hn', hn), ('cn', cn))
    tol = 1e-3 if code == 0 else 1e-2
    for what, want in outs:
        got = get(what + '.raw').reshape(want.shape)
        err = np.abs(got - want.numpy())
        if not (err <= tol).all():
            q = np.unravel_index(np.argmax(err), err.shape)
            fails.append('%s: %s differs by %g at %s: got %r want %r' % (
                name, what, err.max(), q, got[q], want.numpy()[q]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct LstmCase {
  const char* name;
  int gru;
  int T, B, I, H, L, bidir, bf, bias, init, dtype;
  int sections;  // -1: pipelined (some), 0: the serial plan (none)
};

class GlobalRecurrent : public OnCmodel {};

// Places one case in global memory and runs it through the entry; the
// record's fields by the compiler's class.
struct LstmRun {
  uint64_t x, h0, c0, w, b, y, hn, cn, buf;
  size_t xn, hn_n, wn, bn, yn, buf_size;
  pytorch_lstm_param_t rec;
  local_tensor_spec in[5], out[3];
};

LstmRun place_lstm(const LstmCase& c, std::mt19937& rng) {
  LstmRun r{};
  const int D = c.bidir ? 2 : 1, G = (c.gru ? 3 : 4) * c.H, es = esize(c.dtype);
  r.xn = size_t(c.T) * c.B * c.I;
  r.hn_n = size_t(c.L) * D * c.B * c.H;
  r.wn = 0;
  for (int l = 0; l < c.L; ++l) r.wn += size_t(D) * ((l == 0 ? c.I : D * c.H) + c.H) * G;
  r.bn = size_t(c.L) * D * 2 * G;
  r.yn = size_t(c.T) * c.B * D * c.H;
  r.buf_size = class_scratch(c.T, c.B, c.H, c.L, c.bidir, es);
  r.x = tpu_global_mem_get_start_addr();
  r.h0 = after(r.x, r.xn * es);
  r.c0 = after(r.h0, r.hn_n * es);
  r.w = after(r.c0, r.hn_n * es);
  r.b = after(r.w, r.wn * es);
  r.y = after(r.b, r.bn * es);
  r.hn = after(r.y, r.yn * es);
  r.cn = after(r.hn, r.hn_n * es);
  r.buf = after(r.cn, r.hn_n * es);
  auto small = [&](size_t n, float scale) {
    std::vector<float> v = exact_values(rng, n);
    for (float& f : v) f *= scale;
    return v;
  };
  put_raw(r.x, small(r.xn, 1.0f), c.dtype);
  if (c.init) {
    put_raw(r.h0, small(r.hn_n, 0.5f), c.dtype);
    put_raw(r.c0, small(r.hn_n, 0.5f), c.dtype);
  } else {
    std::memset(tpu_global_mem_addr(r.h0), 0, r.hn_n * es);
    std::memset(tpu_global_mem_addr(r.c0), 0, r.hn_n * es);
  }
  // Weights of about 1 / sqrt(fan-in) keep the gates off saturation.
  const float ws = 1.0f / std::sqrt(static_cast<float>(std::max(c.I, c.H)));
  put_raw(r.w, small(r.wn, ws), c.dtype);
  put_raw(r.b, small(r.bn, 0.25f), c.dtype);
  std::memset(tpu_global_mem_addr(r.y), 0xEE, r.yn * es);
  std::memset(tpu_global_mem_addr(r.hn), 0xEE, r.hn_n * es);
  std::memset(tpu_global_mem_addr(r.cn), 0xEE, r.hn_n * es);
  std::memset(tpu_global_mem_addr(r.buf), 0, r.buf_size);
  std::memset(tpu_global_mem_addr(r.buf + r.buf_size), kGuardByte, kGuard);
  std::memset(&r.rec, 0, sizeof(r.rec));
  r.rec.bias_addr = c.bias ? r.b : 0;
  r.rec.buffer_addr = r.buf;
  r.rec.has_bias = static_cast<uint8_t>(c.bias);
  r.rec.seq_len = c.T;
  r.rec.batch = c.B;
  r.rec.input_size = c.I;
  r.rec.hidden_size = c.H;
  r.rec.batch_first = static_cast<uint8_t>(c.bf);
  r.rec.bidirectional = static_cast<uint8_t>(c.bidir);
  r.rec.num_layers = c.L;
  r.rec.dtype = c.dtype;
  const std::vector<int> xs =
      c.bf ? std::vector<int>{c.B, c.T, c.I} : std::vector<int>{c.T, c.B, c.I};
  const std::vector<int> hs{c.L * D, c.B, c.H};
  r.in[0] = tensor(r.x, c.dtype, xs);
  r.in[1] = tensor(r.h0, c.dtype, hs);
  r.in[2] = tensor(r.c0, c.dtype, hs);
  r.in[3] = tensor(r.w, c.dtype);
  r.in[4] = tensor(r.b, c.dtype);
  r.out[0] = tensor(r.y, c.dtype);
  r.out[1] = tensor(r.hn, c.dtype, hs);
  r.out[2] = tensor(r.cn, c.dtype, hs);
  return r;
}

// The GRU's record from the same placement (its tensors are the LSTM's
// without the cell state).
gru_param_t gru_record(const LstmRun& r) {
  gru_param_t g;
  std::memset(&g, 0, sizeof(g));
  g.x_addr = r.x;
  g.h0_addr = r.h0;
  g.y_addr = r.y;
  g.hn_addr = r.hn;
  g.weight_addr = r.w;
  g.bias_addr = r.rec.bias_addr;
  g.buffer_addr = r.buf;
  g.has_bias = r.rec.has_bias;
  g.seq_len = r.rec.seq_len;
  g.batch = r.rec.batch;
  g.input_size = r.rec.input_size;
  g.hidden_size = r.rec.hidden_size;
  g.batch_first = r.rec.batch_first;
  g.bidirectional = r.rec.bidirectional;
  g.num_layers = r.rec.num_layers;
  return g;
}

void run_lstm_cases(const LstmCase* cases, size_t count) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(7);
  for (size_t i = 0; i < count; ++i) {
    const LstmCase& c = cases[i];
    SCOPED_TRACE(c.name);
    LstmRun r = place_lstm(c, rng);
    const int es = esize(c.dtype);
    ASSERT_LE(r.buf + r.buf_size + kGuard - r.x, cmodel_get_global_mem_size(0));
    cmd_id_node node{};
    {
      ParallelSectionChecker checker;
      if (c.gru) {
        const gru_param_t g = gru_record(r);
        EXPECT_EQ(0, backend_api_gru(&g, sizeof(g), &node));
      } else {
        EXPECT_EQ(0, backend_api_pytorch_lstm(&r.rec, sizeof(r.rec), r.in, r.out, &node));
      }
      std::string text;
      for (const auto& x : checker.conflicts()) text += x + "\n";
      EXPECT_EQ("", text);
      if (c.sections == 0)
        EXPECT_EQ(0, checker.sections());
      else
        EXPECT_LT(0, checker.sections());
    }
    EXPECT_TRUE(guard_intact(r.buf + r.buf_size)) << "bytes past the scratch were written";
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", bytes_at(r.x, r.xn * es));
    dir.write(cd + "h0.raw", bytes_at(r.h0, r.hn_n * es));
    dir.write(cd + "c0.raw", bytes_at(r.c0, r.hn_n * es));
    dir.write(cd + "w.raw", bytes_at(r.w, r.wn * es));
    dir.write(cd + "b.raw", bytes_at(r.b, r.bn * es));
    dir.write(cd + "y.raw", bytes_at(r.y, r.yn * es));
    dir.write(cd + "hn.raw", bytes_at(r.hn, r.hn_n * es));
    dir.write(cd + "cn.raw", bytes_at(r.cn, r.hn_n * es));
    dir.write_text(cd + "name.txt", c.name);
    char p[256];
    snprintf(p, sizeof(p),
             "gru %d\nT %d\nB %d\nI %d\nH %d\nL %d\nbidir %d\nbf %d\nbias %d\ninit %d\ndtype %d\n",
             c.gru, c.T, c.B, c.I, c.H, c.L, c.bidir, c.bf, c.bias, c.init, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kLstmOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalRecurrent, LstmFp32MatchesTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  const LstmCase cases[] = {
      // name                                gru T  B    I    H  L bi bf bias init dtype sections
      {"one step, H 16", 0,                        1, 1,   8,  16, 1, 0, 0, 1, 1, kF32, -1},
      {"H 40, batch 3, no bias", 0,                7, 3,  12,  40, 1, 0, 0, 0, 1, kF32, -1},
      {"H 64, two layers, batch first", 0,         7, 1,  16,  64, 2, 0, 1, 1, 0, kF32, -1},
      {"H 100, bidirectional, two layers", 0,      7, 3,  16, 100, 2, 1, 0, 1, 1, kF32, -1},
      {"H 256, bidirectional, batch first", 0,     7, 1,  16, 256, 1, 1, 1, 1, 0, kF32, -1},
      {"H 16, two bidirectional layers, bf", 0,    7, 3,  20,  16, 2, 1, 1, 0, 0, kF32, -1},
      {"serial plan, one slice (batch 420)", 0,    2, 420, 64, 16, 1, 0, 0, 1, 1, kF32, 0},
      {"serial plan, slices 1024 + 176", 0,        2, 3, 1800, 300, 1, 0, 0, 1, 1, kF32, 0},
  };
  // clang-format on
  run_lstm_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

// The fast plan for hidden sizes whose r and z pieces sit side by side
// (H 64, 100, 256), the normal plan for the others (H 16, 40).
TEST_F(GlobalRecurrent, GruMatchesTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  const LstmCase cases[] = {
      // name                                gru T  B    I    H  L bi bf bias init dtype sections
      {"I 8, H 16, T 3 (normal plan)",        1, 3, 1,   8,  16, 1, 0, 0, 1, 1, kF32, -1},
      {"H 40, batch 3, no bias, one step",    1, 1, 3,  12,  40, 1, 0, 0, 0, 0, kF32, -1},
      {"H 64, two layers, batch first",       1, 7, 1,  16,  64, 2, 0, 1, 1, 1, kF32, -1},
      {"H 100, bidirectional, two layers",    1, 7, 3,  16, 100, 2, 1, 0, 1, 1, kF32, -1},
      {"H 256, bidirectional, batch first",   1, 7, 1,  16, 256, 1, 1, 1, 0, 0, kF32, -1},
      {"H 16, two bidirectional layers, bf",  1, 7, 3,  20,  16, 2, 1, 1, 1, 0, kF32, -1},
  };
  // clang-format on
  run_lstm_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

// The 16-bit kernel in both product forms: batch 1 and 3 take the
// transposed one, batch 64 with H 64 the direct one (equal estimates);
// H 1024 with batch 64 fits only with its gate columns in two slices.
TEST_F(GlobalRecurrent, LstmFp16AndBf16MatchTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // clang-format off
  const LstmCase cases[] = {
      // name                                gru T  B    I    H  L bi bf bias init dtype sections
      {"FP16 one step, H 16",                 0, 1, 1,   8,  16, 1, 0, 0, 1, 1, kF16, -1},
      {"BF16 H 40, batch 3, no bias",         0, 7, 3,  12,  40, 1, 0, 0, 0, 1, kBF16, -1},
      {"FP16 H 64, two layers, batch first",  0, 7, 1,  16,  64, 2, 0, 1, 1, 0, kF16, -1},
      {"BF16 H 100, bidirectional, 2 layers", 0, 7, 3,  16, 100, 2, 1, 0, 1, 1, kBF16, -1},
      {"FP16 H 256, bidirectional, bf",       0, 7, 1,  16, 256, 1, 1, 1, 1, 0, kF16, -1},
      {"FP16 batch 64, direct product form",  0, 3, 64, 16,  64, 1, 0, 0, 1, 1, kF16, -1},
      {"FP16 serial plan, slices of 2048",    0, 1, 64, 512, 1024, 1, 0, 0, 1, 1, kF16, 0},
  };
  // clang-format on
  run_lstm_cases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(GlobalRecurrent, LstmTooLargeForTheSerialPlanStops) {
  // The plan fails before any tensor is read: the shapes alone ask for it.
  LstmCase c{"small", 0, 1, 1, 8, 16, 1, 0, 0, 1, 1, kF32, 0};
  std::mt19937 rng(1);
  LstmRun r = place_lstm(c, rng);
  r.in[0].shape[2] = 4096;
  r.in[1].shape[2] = r.in[2].shape[2] = 256;
  cmd_id_node node{};
  EXPECT_EXIT(IN_CHILD(backend_api_pytorch_lstm(&r.rec, sizeof(r.rec), r.in, r.out, &node)),
              testing::ExitedWithCode(255),
              "ASSERT firmware_core/src/global_layer/nodechip_pytorch_lstm: "
              "nodechip_pytorch_lstm_serial: 118: false\nASSERT info: LSTM scale is too great to "
              "split satisfying Local Memory size!");
  // The 16-bit kernel cannot slice 1024 gate columns either.
  r.in[0].shape[2] = 8192;
  r.rec.dtype = kF16;
  for (auto* t : {&r.in[0], &r.in[1], &r.in[2]}) t->dtype = kF16;
  EXPECT_EXIT(IN_CHILD(backend_api_pytorch_lstm(&r.rec, sizeof(r.rec), r.in, r.out, &node)),
              testing::ExitedWithCode(255),
              "ASSERT firmware_core/src/global_layer/nodechip_pytorch_lstm_fp16: "
              "nodechip_pytorch_lstm_serial_fp16: 181: false\nASSERT info: LSTM scale is too "
              "great to split satisfying Local Memory size!");
  r.rec.dtype = kF32;
  r.rec.seq_len = 0;
  EXPECT_EXIT(IN_CHILD(backend_api_pytorch_lstm(&r.rec, sizeof(r.rec), r.in, r.out, &node)),
              testing::ExitedWithCode(233), "Assertion \"move_out\" failed");
}

// The GRU keeps the weights of a layer and direction resident: the kernel
// stops exactly where the compiler's query says no plan holds, and runs at
// the largest hidden and input sizes it says fit.
TEST_F(GlobalRecurrent, GruStopsExactlyWhereTheQuerySaysNo) {
  const struct {
    int batch, input, hidden;
    bool fits;
  } cases[] = {{1, 8, 1024, true},  {1, 8, 1025, false}, {1, 1350, 4, true},
               {2, 1350, 4, false}, {2, 1346, 4, true},  {1, 1351, 4, false}};
  const uint64_t base = tpu_global_mem_get_start_addr();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.batch) + " x " + std::to_string(c.input) + " -> " +
                 std::to_string(c.hidden));
    EXPECT_EQ(c.fits, gru_limits::fits(c.batch, c.input, c.hidden, 1, 1, true));
    gru_param_t g;
    std::memset(&g, 0, sizeof(g));
    g.x_addr = g.h0_addr = g.y_addr = g.hn_addr = g.weight_addr = g.bias_addr = g.buffer_addr =
        base;
    g.has_bias = 1;
    g.seq_len = 1;
    g.batch = c.batch;
    g.input_size = c.input;
    g.hidden_size = c.hidden;
    g.num_layers = 1;
    cmd_id_node node{};
    if (c.fits) {
      EXPECT_EQ(0, backend_api_gru(&g, sizeof(g), &node));
    } else {
      EXPECT_EXIT(IN_CHILD(backend_api_gru(&g, sizeof(g), &node)), testing::ExitedWithCode(233),
                  "localAddr\\[i\\] <= \\(unsigned int\\)LOCAL_MEM_SIZE");
    }
  }
}

}  // namespace
