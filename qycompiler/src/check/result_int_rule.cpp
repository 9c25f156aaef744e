// The integer arithmetic of the element-wise integer kinds as the chip does
// it, applied to the chip's own input codes where they differ from the
// input's reference: an exact integer result that reads a result compared
// within a unit (a float-to-INT8 conversion rounding a value at .5 the other
// way than the framework) is held to what its own rule makes of what the
// chip read, and to its reference everywhere else.
#include "check/result_int_rule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "check/expect/expect.h"
#include "binary_op_codes.h"
#include "coeff_arrange/coeff_arranger.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_defs.h"
#include "layers/qycompiler_layer_type.h"

namespace qycompiler {

namespace {

bool int_range(DATA_TYPE_T t, int64_t* lo, int64_t* hi) {
  switch (t) {
    case DTYPE_INT8:
      *lo = -128, *hi = 127;
      return true;
    case DTYPE_UINT8:
      *lo = 0, *hi = 255;
      return true;
    case DTYPE_INT16:
      *lo = -32768, *hi = 32767;
      return true;
    case DTYPE_UINT16:
      *lo = 0, *hi = 65535;
      return true;
    case DTYPE_INT32:
      *lo = INT32_MIN, *hi = INT32_MAX;
      return true;
    case DTYPE_UINT32:
      *lo = 0, *hi = UINT32_MAX;
      return true;
    default:
      return false;
  }
}

bool is_signed_int(DATA_TYPE_T t) {
  return t == DTYPE_INT8 || t == DTYPE_INT16 || t == DTYPE_INT32;
}

void put_code(void* p, DATA_TYPE_T t, int64_t i, int64_t v) {
  switch (t) {
    case DTYPE_INT8:
      static_cast<int8_t*>(p)[i] = static_cast<int8_t>(v);
      break;
    case DTYPE_UINT8:
      static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(v);
      break;
    case DTYPE_INT16:
      static_cast<int16_t*>(p)[i] = static_cast<int16_t>(v);
      break;
    case DTYPE_UINT16:
      static_cast<uint16_t*>(p)[i] = static_cast<uint16_t>(v);
      break;
    case DTYPE_INT32:
      static_cast<int32_t*>(p)[i] = static_cast<int32_t>(v);
      break;
    case DTYPE_UINT32:
      static_cast<uint32_t*>(p)[i] = static_cast<uint32_t>(v);
      break;
    default:
      break;
  }
}

// v / 2^k rounded by the compiler's rounding mode as the chip's shifter
// rounds (on the signed value; the remainder against the half step); false
// for a mode the chip does not shift with.
bool right_shift_round(int64_t v, int k, int mode, int64_t* out) {
  if (k <= 0) {
    *out = v;
    return true;
  }
  const int s = std::min(k, 63);
  const int64_t q = v >> s;  // floor
  const uint64_t r = static_cast<uint64_t>(v) & ((uint64_t(1) << s) - 1);
  const uint64_t h = uint64_t(1) << (s - 1);
  const bool neg = v < 0, odd = (q & 1) != 0;
  bool up;
  switch (mode) {
    case ROUND_INF:  // half away from zero
      up = neg ? r > h : r >= h;
      break;
    case ROUND_UP:  // half up
      up = r >= h;
      break;
    case ROUND_DOWN:  // half down
      up = r > h;
      break;
    case ROUND_EVEN:
      up = r > h || (r == h && odd);
      break;
    case TRIM_ZERO:
      up = neg && r != 0;
      break;
    case TRIM_UP:
      up = r != 0;
      break;
    case TRIM_DOWN:
      up = false;
      break;
    default:
      return false;
  }
  *out = up ? q + 1 : q;
  return true;
}

int bytes_of(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 2;
    case DTYPE_INT32:
    case DTYPE_UINT32:
      return 4;
    default:
      return 0;
  }
}

// Sets element i of the expectation to code v: the expectation is a copy
// of the reference, made at the first element that changes.
void expect_code(std::vector<uint8_t>* exp, const void* ref, int64_t all, DATA_TYPE_T t,
                 int64_t i, int64_t v, int64_t* changed) {
  if ((*changed)++ == 0) {
    const uint8_t* r = static_cast<const uint8_t*>(ref);
    exp->assign(r, r + all * bytes_of(t));
  }
  put_code(exp->data(), t, i, v);
}

// An integer coefficient operand broadcast (numpy's way, right-aligned)
// against the chain's shape: the element each output element reads.
struct coeff_operand {
  const void* data = nullptr;
  DATA_TYPE_T dtype = DTYPE_UNKNOWN;
  int64_t stride[8] = {};  // 0 along broadcast axes
  int64_t at(const int64_t* idx, int dims) const {
    int64_t k = 0;
    for (int a = 0; a < dims; ++a) k += idx[a] * stride[a];
    return int_code_at(data, dtype, k);
  }
};

bool coeff_of(NetGraph* graph, const GraphEdge* t, const int* os, int od,
              const int_rule_sources& src, coeff_operand* c) {
  if (t == nullptr || !t->is_coeff()) return false;
  const void* data = src.coefficient(t);
  if (data == nullptr) return false;
  int cs[8];
  const int cd = graph->get_tensor_dim_dyn(t->get_id(), cs, -1);
  if (cd < 0 || cd > od) return false;
  int64_t s = 1;
  for (int a = od - 1, b = cd - 1; a >= 0; --a, --b) {
    const int e = b >= 0 ? cs[b] : 1;
    if (e != 1 && e != os[a]) return false;
    c->stride[a] = e == 1 ? 0 : s;
    s *= e;
  }
  const DATA_TYPE_T dt = t->param.data_type;
  if (bytes_of(dt) == 0 || s != std::max(t->get_elem_num(), 0)) return false;
  c->data = data;
  c->dtype = dt;
  return true;
}

enum step_kind { CONVERT, SHIFT, BINARY, RELU };

// One integer layer of the chain: its arithmetic on one element, from the
// layer's command and parameters.
struct step {
  step_kind kind;
  DATA_TYPE_T in_t, out_t;
  coeff_operand coeff;  // BINARY: the other operand; SHIFT: the shifts
  bool has_coeff = false;
  bool coeff_first = false;  // BINARY: the coefficient is operand A
  bool both = false;         // BINARY: both operands are the chain's input (x + x)
  int64_t constant = 0;      // BINARY with a constant; SHIFT's one shift
  int op = 0, round_mode = 0;

  // False where the chip's arithmetic leaves what is modelled here (a
  // 32-bit intermediate out of range, a rounding mode it has not).
  bool apply(int64_t v, const int64_t* idx, int dims, int64_t* out) const {
    int64_t lo, hi;
    if (!int_range(out_t, &lo, &hi)) return false;
    switch (kind) {
      case CONVERT:
        // Integer to integer casts saturate.
        *out = std::min(std::max(v, lo), hi);
        return true;
      case RELU:
        *out = std::min(std::max<int64_t>(v, 0), hi);
        return true;
      case SHIFT: {
        // In 32 bits of the input's signedness; a left shift by s mod 32, a
        // right shift by -s rounded; then cast, saturating, to the output.
        const int s = static_cast<int8_t>(has_coeff ? coeff.at(idx, dims) & 0xFF : constant);
        int64_t w;
        if (s >= 1) {
          if (std::llabs(v) >= (int64_t(1) << 31)) return false;
          w = v * (int64_t(1) << (s % 32));
        } else if (!right_shift_round(v, -s, round_mode, &w)) {
          return false;
        }
        const bool sig = is_signed_int(in_t);
        if (w < (sig ? int64_t(INT32_MIN) : 0) || w > (sig ? int64_t(INT32_MAX) : UINT32_MAX))
          return false;
        *out = std::min(std::max(w, lo), hi);
        return true;
      }
      case BINARY: {
        const int64_t b = both ? v : has_coeff ? coeff.at(idx, dims) : constant;
        const int64_t x = coeff_first ? b : v, y = coeff_first ? v : b;
        const int64_t r = op == BINARY_ADD   ? x + y
                          : op == BINARY_SUB ? x - y
                          : op == BINARY_MAX ? std::max(x, y)
                          : op == BINARY_MIN ? std::min(x, y)
                                             : x * y;
        // The kernels saturate (or wrap) beyond the output's range: not
        // modelled, so not used.
        if (r < lo || r > hi) return false;
        *out = r;
        return true;
      }
    }
    return false;
  }
};

bool int_type(DATA_TYPE_T t) {
  int64_t lo, hi;
  return int_range(t, &lo, &hi);
}

// The model of `layer` reading neuron input `in` (its only one) into an
// output of shape `os`; false for a kind or a form without one.
bool step_of(NetGraph* graph, const GraphNode* layer, const GraphEdge* in, const int* os, int od,
             const int_rule_sources& src, step* st) {
  const layer_param& p = layer->param;
  if (layer->outs.size() != 1) return false;
  st->in_t = in->param.data_type;
  st->out_t = layer->outs[0]->param.data_type;
  if (!int_type(st->in_t) || !int_type(st->out_t)) return false;
  // A fused activation or requantisation is another arithmetic.
  if (p.if_relu != 0 || p.if_mulshift != 0 || p.result_add != 0) return false;
  const GraphEdge* other = nullptr;
  for (const GraphEdge* t : layer->ins)
    if (t != in) other = t;
  switch (layer->get_type()) {
    case QYNET_DTYPE_CONVERT:
      st->kind = CONVERT;
      return layer->ins.size() == 1;
    case QYNET_OUTPUT:
      // The net's output copies its input's codes.
      st->kind = CONVERT;
      return layer->ins.size() == 1 && st->in_t == st->out_t;
    case QYNET_RELU:
      st->kind = RELU;
      // An upper limit is a float value: not modelled.
      return layer->ins.size() == 1 && !(p.relu_upper_limit > 0) && st->in_t == st->out_t;
    case QYNET_SHIFT: {
      const shift_layer_param& s = p.layer_param_u.shift_param;
      st->kind = SHIFT;
      st->round_mode = s.round_mode;
      if (layer->ins[0] != in) return false;
      if (static_cast<uint8_t>(s.is_shift_pc) != 0 && layer->ins.size() >= 2) {
        st->has_coeff = coeff_of(graph, layer->ins[1], os, od, src, &st->coeff);
        return st->has_coeff;
      }
      st->constant = static_cast<int8_t>(s.shift_value);
      return true;
    }
    case QYNET_ELTWISE_BINARY:
    case QYNET_BROADCAST_BINARY:
    case QYNET_CONST_BINARY: {
      const bool is_const = layer->is(QYNET_CONST_BINARY);
      const int op = is_const ? p.layer_param_u.const_binary_param.binary_op
                     : layer->is(QYNET_ELTWISE_BINARY)
                         ? p.layer_param_u.eltwise_binary_param.binary_op
                         : p.layer_param_u.broadcast_binary_param.binary_op;
      const int32_t* scale = is_const ? p.layer_param_u.const_binary_param.bottom_scale
                             : layer->is(QYNET_ELTWISE_BINARY)
                                 ? p.layer_param_u.eltwise_binary_param.bottom_scale
                                 : p.layer_param_u.broadcast_binary_param.bottom_scale;
      const int32_t* rshift = is_const ? p.layer_param_u.const_binary_param.rshift_num
                              : layer->is(QYNET_ELTWISE_BINARY)
                                  ? p.layer_param_u.eltwise_binary_param.rshift_num
                                  : p.layer_param_u.broadcast_binary_param.rshift_num;
      if (op != BINARY_ADD && op != BINARY_SUB && op != BINARY_MUL && op != BINARY_MAX &&
          op != BINARY_MIN)
        return false;
      // Operands scaled and shifted before the operation (the 8-bit kernels'
      // prescale, a constant multiplier carried as a scale): not modelled.
      for (int k = 0; k < 2; ++k)
        if (scale[k] != 1 || rshift[k] != 0) return false;
      st->kind = BINARY;
      st->op = op;
      if (is_const) {
        const float b = p.layer_param_u.const_binary_param.b_value;
        if (layer->ins.size() != 1 || !(std::fabs(b) < 2147483648.0f) || b != std::floor(b))
          return false;
        st->constant = static_cast<int64_t>(b);
        st->coeff_first = p.layer_param_u.const_binary_param.inversed != 0;
        return true;
      }
      if (layer->ins.size() != 2) return false;
      if (other == nullptr) {
        // The input with itself: each element's code read twice.
        st->both = true;
        return true;
      }
      st->coeff_first = layer->ins[0] == other;
      st->has_coeff = coeff_of(graph, other, os, od, src, &st->coeff);
      return st->has_coeff;
    }
    default:
      return false;
  }
}

// ---- the asymmetric 8-bit convolution with a fused requantisation

// Its coefficients as the front end gave them: weights [oc][ic/g][kh][kw],
// the 32-bit bias, and per output channel the multiplier, the shift (left
// by a positive one, right by a negative one) and the offset.
struct conv_coeffs {
  int oc = 0, ic_pg = 0, kh = 0, kw = 0, kzp = 0;
  std::vector<int16_t> w;
  std::vector<int64_t> bias, mul, shift, offset;
};
// Kept only while a checked compile runs, and dropped with it.
bool g_keep_conv_coeffs = false;
std::map<const GraphNode*, conv_coeffs> g_conv_coeffs;

// An 8-bit asymmetric convolution (constant zero point and pad value) with a
// per-channel requantisation into an 8-bit result; `given`: with its
// coefficients as the front end gave them (the arranger may merge them).
bool requant_conv_form(const GraphNode* conv, bool given) {
  if (conv == nullptr || !conv->is(QYNET_CONV) || conv->outs.size() != 1 || conv->ins.size() < 2)
    return false;
  const conv_layer_param& c = conv->param.layer_param_u.conv_param;
  const DATA_TYPE_T in_t = conv->ins[0]->param.data_type;
  const DATA_TYPE_T out_t = conv->outs[0]->param.data_type;
  return c.is_asym != 0 && c.requant_merged != 0 && c.kzp_is_const != 0 && c.ipad_is_const != 0 &&
         c.use_winograd == 0 && c.groups > 0 && (in_t == DTYPE_INT8 || in_t == DTYPE_UINT8) &&
         (out_t == DTYPE_INT8 || out_t == DTYPE_UINT8) && conv->param.result_add == 0 &&
         conv->param.if_scale == 0 && conv->param.if_scale_bias == 0 &&
         conv->param.if_batchnorm == 0 && conv->param.if_mulshift == 0 &&
         (!given || conv->ins.size() == static_cast<size_t>(3 + (c.have_bias ? 1 : 0)));
}

bool host_ints(const GraphEdge* t, int64_t n, std::vector<int64_t>* out) {
  const HostMem& h = t->param.host_mem;
  if (h.raw_data() == nullptr || static_cast<int64_t>(h.size()) != n ||
      bytes_of(h.data_type()) == 0)
    return false;
  out->resize(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) (*out)[i] = int_code_at(h.raw_data(), h.data_type(), i);
  return true;
}

}  // namespace

void keep_conv_rule_coefficients_while(bool checking) {
  g_keep_conv_coeffs = checking;
  g_conv_coeffs.clear();
  // Outside a checked compile nothing is kept, so the arranger need not call.
  if (checking)
    set_coeff_keepers(keep_conv_rule_coefficients, keep_fc_rule_coefficients);
  else
    set_coeff_keepers(nullptr, nullptr);
}

void keep_conv_rule_coefficients(const GraphNode* conv) {
  g_conv_coeffs.erase(conv);
  if (!g_keep_conv_coeffs || !requant_conv_form(conv, true)) return;
  const conv_layer_param& c = conv->param.layer_param_u.conv_param;
  const GraphEdge* in = conv->ins[0];
  const GraphEdge* out = conv->outs[0];
  if (in->param.dims != 4 || out->param.dims != 4) return;
  const int ic = in->param.shape[1], oc = out->param.shape[1];
  if (ic <= 0 || oc <= 0 || ic % c.groups != 0 || oc % c.groups != 0) return;
  conv_coeffs k;
  k.oc = oc;
  k.ic_pg = ic / c.groups;
  k.kh = c.kh, k.kw = c.kw, k.kzp = c.kzp_value;
  const int64_t wn = static_cast<int64_t>(oc) * k.ic_pg * c.kh * c.kw;
  std::vector<int64_t> w, rq;
  if (c.kh <= 0 || c.kw <= 0 || !host_ints(conv->ins[1], wn, &w) ||
      !host_ints(conv->ins.back(), 3 * int64_t(oc), &rq))
    return;
  k.w.assign(w.begin(), w.end());
  if (c.have_bias) {
    if (!host_ints(conv->ins[2], oc, &k.bias)) return;
  } else {
    k.bias.assign(static_cast<size_t>(oc), 0);
  }
  for (int o = 0; o < oc; ++o) {
    k.mul.push_back(static_cast<int32_t>(rq[3 * o]));
    k.shift.push_back(static_cast<int8_t>(rq[3 * o + 1] & 0xFF));
    k.offset.push_back(rq[3 * o + 2]);
  }
  g_conv_coeffs[conv] = std::move(k);
}

namespace {

// The unified road's asymmetric 8-bit fully connected layer with a fused
// per-layer requantisation (raw input codes, the input zero point folded
// into the 32-bit bias, a constant weight zero point), weights [K][N];
// `given`: with its coefficients as the front end gave them.
bool requant_fc_form(const GraphNode* fc, bool given) {
  if (fc == nullptr || !fc->is(QYNET_FC) || fc->outs.size() != 1 || fc->ins.size() < 2 ||
      fc->ins.size() > 3)
    return false;
  const fc_layer_param& f = fc->param.layer_param_u.fc_param;
  const DATA_TYPE_T in_t = fc->ins[0]->param.data_type;
  const DATA_TYPE_T out_t = fc->outs[0]->param.data_type;
  const layer_param& lp = fc->param;
  return f.asymmetric != 0 && f.requant_mode == 2 && f.kzp_is_const != 0 && f.transpose == 0 &&
         f.weight_is_datatensor == 0 && f.perchannel == 0 &&
         (in_t == DTYPE_INT8 || in_t == DTYPE_UINT8) &&
         (out_t == DTYPE_INT8 || out_t == DTYPE_UINT8) && lp.if_relu == 0 && lp.result_add == 0 &&
         lp.if_scale == 0 && lp.if_scale_bias == 0 && lp.if_batchnorm == 0 && lp.if_mulshift == 0 &&
         (!given || fc->ins[1]->is_coeff());
}

}  // namespace

void keep_fc_rule_coefficients(const GraphNode* fc) {
  g_conv_coeffs.erase(fc);
  if (!g_keep_conv_coeffs || !requant_fc_form(fc, true)) return;
  const fc_layer_param& f = fc->param.layer_param_u.fc_param;
  const int64_t all_in = fc->ins[0]->get_elem_num(), all_out = fc->outs[0]->get_elem_num();
  const int64_t wn = fc->ins[1]->get_elem_num();
  // A classifier's weights are kept; the largest inner products (VGG's 100
  // million) would cost the check more memory and time than they are worth:
  // they keep the exact rule.
  if (all_in <= 0 || all_out <= 0 || wn <= 0 || wn > (int64_t(1) << 24)) return;
  const int dims = fc->ins[0]->param.dims;
  if (dims < 1 || dims > 8) return;
  // M rows of K inputs and N outputs: K x N weights.
  const int64_t K = fc->ins[0]->param.shape[dims - 1];
  if (K <= 0 || wn % K != 0) return;
  const int64_t N = wn / K;
  if (all_in % K != 0 || all_out != all_in / K * N || N > INT32_MAX) return;
  conv_coeffs k;
  k.oc = static_cast<int>(N);
  k.ic_pg = static_cast<int>(K);
  k.kh = k.kw = 1;
  k.kzp = f.kzp_value;
  const HostMem& h = fc->ins[1]->param.host_mem;
  if (h.raw_data() == nullptr || static_cast<int64_t>(h.size()) != wn ||
      (h.data_type() != DTYPE_INT8 && h.data_type() != DTYPE_UINT8))
    return;
  // Kept as [N][K], the convolution's order.
  k.w.resize(static_cast<size_t>(wn));
  for (int64_t r = 0; r < K; ++r)
    for (int64_t c = 0; c < N; ++c)
      k.w[c * K + r] = static_cast<int16_t>(int_code_at(h.raw_data(), h.data_type(), r * N + c));
  if (fc->ins.size() == 3) {
    if (!host_ints(fc->ins[2], N, &k.bias)) return;
  } else {
    k.bias.assign(static_cast<size_t>(N), 0);
  }
  k.mul.assign(static_cast<size_t>(N), static_cast<int32_t>(f.mul_val));
  k.shift.assign(static_cast<size_t>(N), static_cast<int8_t>(f.shift_val & 0xFF));
  k.offset.assign(static_cast<size_t>(N), f.offset_val);
  g_conv_coeffs[fc] = std::move(k);
}

namespace {

// The chip's requantisation of a 32-bit sum: the 64-bit product, shifted
// (right with the layer's rounding), clamped to 32 bits, the 16-bit offset
// added (signed: the kernels move an unsigned result's offsets into the
// signed range and back), saturated to the 8-bit result. False for a sum
// beyond 32 bits, which the chip's accumulator does not hold.
bool conv_requant(const conv_coeffs& k, int o, int64_t acc, int mode, DATA_TYPE_T out_t,
                  int64_t* out) {
  if (acc < INT32_MIN || acc > INT32_MAX) return false;
  int64_t p = acc * k.mul[o];
  const int s = static_cast<int>(k.shift[o]);
  if (s < 0) {
    if (!right_shift_round(p, -s, mode, &p)) return false;
  } else {
    if (std::llabs(p) >= (int64_t(1) << (62 - std::min(s, 62)))) return false;
    p *= int64_t(1) << s;
  }
  const bool sig = out_t == DTYPE_INT8;
  const int64_t zp = static_cast<int16_t>(k.offset[o] & 0xFFFF);
  p = std::min<int64_t>(std::max<int64_t>(p, INT32_MIN), INT32_MAX);
  p = std::min<int64_t>(std::max<int64_t>(p + zp, INT32_MIN), INT32_MAX);
  *out = sig ? std::min<int64_t>(std::max<int64_t>(p, -128), 127)
             : std::min<int64_t>(std::max<int64_t>(p, 0), 255);
  return true;
}

// The convolution's model applied to its input's chip codes (see
// int_rule_on_chip_input): each output element reading a kept code that
// differs from the reference is the requantisation of the reference's sum
// plus the weighted differences, provided the model rebuilds the whole
// reference output from the input's reference first.
int64_t conv_rule_on_chip_input(NetGraph* graph, const GraphNode* conv, const void* ref,
                                int64_t all, const int_rule_sources& src, std::vector<uint8_t>* exp,
                                std::string* what) {
  auto kept = g_conv_coeffs.find(conv);
  if (kept == g_conv_coeffs.end() || !requant_conv_form(conv, false)) return 0;
  const conv_coeffs& k = kept->second;
  const conv_layer_param& c = conv->param.layer_param_u.conv_param;
  const GraphEdge* in = conv->ins[0];
  const GraphEdge* out = conv->outs[0];
  int id[8], od[8];
  if (graph->get_tensor_dim_dyn(in->get_id(), id, -1) != 4 ||
      graph->get_tensor_dim_dyn(out->get_id(), od, -1) != 4 || id[0] != od[0])
    return 0;
  const int64_t N = id[0], IC = id[1], IH = id[2], IW = id[3], OC = od[1], OH = od[2], OW = od[3];
  if (OC != k.oc || IC != int64_t(k.ic_pg) * c.groups || c.kh != k.kh || c.kw != k.kw ||
      c.kzp_value != k.kzp || N * OC * OH * OW != all)
    return 0;
  const void* in_ref = src.reference(in);
  const chip_codes* chip = src.chip(in);
  if (in_ref == nullptr || chip == nullptr || chip->empty()) return 0;
  const DATA_TYPE_T in_t = in->param.data_type, out_t = out->param.data_type;
  const int64_t kh = c.kh, kw = c.kw, sh = c.stride_h, sw = c.stride_w, dh = c.dh, dw = c.dw;
  const int64_t ph = c.pad_h, pw = c.pad_w, ic_pg = k.ic_pg, oc_pg = OC / c.groups;
  if (kh <= 0 || kw <= 0 || sh <= 0 || sw <= 0 || dh <= 0 || dw <= 0) return 0;
  const int64_t kzp = c.kzp_value, pad = c.ipad_value;
  // The reference's sums, and the model checked on every element.
  std::vector<int64_t> acc(static_cast<size_t>(all));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t o = 0; o < OC; ++o) {
      const int64_t g = o / oc_pg;
      for (int64_t oy = 0; oy < OH; ++oy)
        for (int64_t ox = 0; ox < OW; ++ox) {
          int64_t s = k.bias[o];
          for (int64_t ci = 0; ci < ic_pg; ++ci) {
            const int64_t ch = g * ic_pg + ci;
            for (int64_t ky = 0; ky < kh; ++ky) {
              const int64_t y = oy * sh - ph + ky * dh;
              for (int64_t kx = 0; kx < kw; ++kx) {
                const int64_t x = ox * sw - pw + kx * dw;
                const int64_t v =
                    y < 0 || y >= IH || x < 0 || x >= IW
                        ? pad
                        : int_code_at(in_ref, in_t, ((n * IC + ch) * IH + y) * IW + x);
                s += v * (k.w[((o * ic_pg + ci) * kh + ky) * kw + kx] - kzp);
              }
            }
          }
          const int64_t i = ((n * OC + o) * OH + oy) * OW + ox;
          int64_t r;
          if (!conv_requant(k, static_cast<int>(o), s, c.requant_round_mode, out_t, &r) ||
              r != int_code_at(ref, out_t, i))
            return 0;
          acc[i] = s;
        }
    }
  // The differences the chip read, weighed into every sum whose window
  // holds them.
  std::map<int64_t, int64_t> delta;
  for (const auto& e : *chip) {
    const int64_t j = e.first;
    if (e.second.twice || j < 0 || j >= N * IC * IH * IW) continue;
    const int64_t d = e.second.code - int_code_at(in_ref, in_t, j);
    if (d == 0) continue;
    const int64_t x = j % IW, y = (j / IW) % IH, ch = (j / (IW * IH)) % IC, n = j / (IW * IH * IC);
    const int64_t g = ch / ic_pg, ci = ch % ic_pg;
    for (int64_t ky = 0; ky < kh; ++ky) {
      const int64_t ty = y + ph - ky * dh;
      if (ty < 0 || ty % sh != 0 || ty / sh >= OH) continue;
      for (int64_t kx = 0; kx < kw; ++kx) {
        const int64_t tx = x + pw - kx * dw;
        if (tx < 0 || tx % sw != 0 || tx / sw >= OW) continue;
        for (int64_t o = g * oc_pg; o < (g + 1) * oc_pg; ++o)
          delta[((n * OC + o) * OH + ty / sh) * OW + tx / sw] +=
              d * (k.w[((o * ic_pg + ci) * kh + ky) * kw + kx] - kzp);
      }
    }
  }
  int64_t changed = 0;
  for (const auto& e : delta) {
    const int64_t i = e.first, o = (i / (OH * OW)) % OC;
    int64_t v;
    if (e.second == 0 ||
        !conv_requant(k, static_cast<int>(o), acc[i] + e.second, c.requant_round_mode, out_t, &v) ||
        v == int_code_at(ref, out_t, i))
      continue;
    expect_code(exp, ref, all, out_t, i, v, &changed);
  }
  if (what != nullptr) *what = std::string("QYNET_CONV reading '") + in->name + "'";
  return changed;
}

// The fully connected layer's model applied to its input's chip codes, as
// the convolution's: each output reading a kept code that differs is the
// requantisation of the reference's sum plus the weighted differences,
// provided the model rebuilds the whole reference output first.
int64_t fc_rule_on_chip_input(const GraphNode* fc, const void* ref, int64_t all,
                              const int_rule_sources& src, std::vector<uint8_t>* exp,
                              std::string* what) {
  auto kept = g_conv_coeffs.find(fc);
  if (kept == g_conv_coeffs.end() || !requant_fc_form(fc, false)) return 0;
  const conv_coeffs& k = kept->second;
  const fc_layer_param& f = fc->param.layer_param_u.fc_param;
  const GraphEdge* in = fc->ins[0];
  const GraphEdge* out = fc->outs[0];
  const int64_t K = k.ic_pg, N = k.oc;
  if (in->get_elem_num() % K != 0 || in->get_elem_num() / K * N != all) return 0;
  const int64_t M = all / N;
  const void* in_ref = src.reference(in);
  const chip_codes* chip = src.chip(in);
  if (in_ref == nullptr || chip == nullptr || chip->empty()) return 0;
  const DATA_TYPE_T in_t = in->param.data_type, out_t = out->param.data_type;
  std::vector<int64_t> acc(static_cast<size_t>(all));
  for (int64_t m = 0; m < M; ++m)
    for (int64_t n = 0; n < N; ++n) {
      int64_t s = k.bias[n];
      for (int64_t c = 0; c < K; ++c)
        s += int_code_at(in_ref, in_t, m * K + c) * (k.w[n * K + c] - k.kzp);
      int64_t r;
      const int64_t i = m * N + n;
      if (!conv_requant(k, static_cast<int>(n), s, f.round_mode, out_t, &r) ||
          r != int_code_at(ref, out_t, i))
        return 0;
      acc[i] = s;
    }
  std::map<int64_t, int64_t> delta;
  for (const auto& e : *chip) {
    const int64_t j = e.first;
    if (e.second.twice || j < 0 || j >= M * K) continue;
    const int64_t d = e.second.code - int_code_at(in_ref, in_t, j);
    if (d == 0) continue;
    const int64_t m = j / K, c = j % K;
    for (int64_t n = 0; n < N; ++n) delta[m * N + n] += d * (k.w[n * K + c] - k.kzp);
  }
  int64_t changed = 0;
  for (const auto& e : delta) {
    const int64_t i = e.first, n = i % N;
    int64_t v;
    if (e.second == 0 ||
        !conv_requant(k, static_cast<int>(n), acc[i] + e.second, f.round_mode, out_t, &v) ||
        v == int_code_at(ref, out_t, i))
      continue;
    expect_code(exp, ref, all, out_t, i, v, &changed);
  }
  if (what != nullptr) *what = std::string("QYNET_FC reading '") + in->name + "'";
  return changed;
}

// ---- the 8-bit pools

// The 8-bit pools' models applied to their input's chip codes, exact: the
// max pool's largest code of each window over the input's own elements
// (padding never counts); the unified road's average pool with its fused
// float requantisation (the window's integer sum, padding reading 0, times
// the scale and plus the offset in binary32, rounded half away from zero,
// saturated). Used only where the model rebuilds every element of the
// reference from the input's reference; an element whose window holds a
// kept code that differs then expects the model's value on the chip's codes.
int64_t pool_rule_on_chip_input(NetGraph* graph, const GraphNode* pool, const void* ref,
                                int64_t all, const int_rule_sources& src, std::vector<uint8_t>* exp,
                                std::string* what) {
  const layer_param& lp = pool->param;
  const pool_layer_param& p = lp.layer_param_u.pool_param;
  if (pool->ins.size() != 1 || pool->outs.size() != 1 || lp.if_relu != 0 || lp.if_mulshift != 0 ||
      lp.result_add != 0 || lp.if_scale != 0 || lp.if_scale_bias != 0 || lp.if_batchnorm != 0)
    return 0;
  // The average's other integer forms divide with their own rounding.
  const bool requant_avg = p.is_avg_pool != 0;
  if (requant_avg && (p.quant_mode != 2 || p.quant_flag == 0 || p.round_mode != ROUND_INF))
    return 0;
  // TF SAME derives its paddings from the shapes: not modelled.
  if (p.out_ceil_mode < 0 || p.out_ceil_mode > 2) return 0;
  const GraphEdge* in = pool->ins[0];
  const GraphEdge* out = pool->outs[0];
  const DATA_TYPE_T in_t = in->param.data_type, out_t = out->param.data_type;
  const auto is_8bit = [](DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; };
  if (!is_8bit(in_t) || !is_8bit(out_t) || (!requant_avg && in_t != out_t)) return 0;
  int64_t lo, hi;
  int_range(out_t, &lo, &hi);
  const float scale = p.quant_scale, offset = p.quant_offset;
  int id[8], od[8];
  if (graph->get_tensor_dim_dyn(in->get_id(), id, -1) != 4 ||
      graph->get_tensor_dim_dyn(out->get_id(), od, -1) != 4 || id[0] != od[0] || id[1] != od[1])
    return 0;
  const int64_t N = id[0], C = id[1], IH = id[2], IW = id[3], OH = od[2], OW = od[3];
  if (N * C * OH * OW != all || IH <= 0 || IW <= 0) return 0;
  int64_t kh = p.kh, kw = p.kw, sh = p.stride_h, sw = p.stride_w, ph = p.pad_h, pw = p.pad_w;
  const int64_t dh = p.dh > 0 ? p.dh : 1, dw = p.dw > 0 ? p.dw : 1;
  if (p.is_global_pool != 0) kh = IH, kw = IW, sh = sw = 1, ph = pw = 0;
  if (kh <= 0 || kw <= 0 || sh <= 0 || sw <= 0 || ph < 0 || pw < 0) return 0;
  // The sums of 8-bit codes convert to binary32 exactly below 2^24.
  if (requant_avg && kh * kw > (int64_t(1) << 15)) return 0;
  const void* in_ref = src.reference(in);
  const chip_codes* chip = src.chip(in);
  if (in_ref == nullptr || chip == nullptr || chip->empty()) return 0;
  // The model's value of output element i, input codes by `code`; false
  // for a window wholly in the padding.
  auto window_value = [&](int64_t i, const auto& code, int64_t* out_v) {
    const int64_t ox = i % OW, oy = (i / OW) % OH, nc = i / (OW * OH);
    bool any = false;
    int64_t m = 0, sum = 0;
    for (int64_t ky = 0; ky < kh; ++ky) {
      const int64_t y = oy * sh - ph + ky * dh;
      if (y < 0 || y >= IH) continue;
      for (int64_t kx = 0; kx < kw; ++kx) {
        const int64_t x = ox * sw - pw + kx * dw;
        if (x < 0 || x >= IW) continue;
        const int64_t v = code((nc * IH + y) * IW + x);
        m = any ? std::max(m, v) : v;
        sum += v;
        any = true;
      }
    }
    if (!any) return false;
    if (!requant_avg) {
      *out_v = m;
      return true;
    }
    // Product and sum rounded apart, as the chip's requantisation does.
    const float prod = static_cast<float>(sum) * scale;
    const float t = prod + offset;
    if (!std::isfinite(t)) return false;
    const float r = std::round(t);  // half away from zero
    *out_v = r <= static_cast<float>(lo)   ? lo
             : r >= static_cast<float>(hi) ? hi
                                           : static_cast<int64_t>(r);
    return true;
  };
  auto ref_code = [&](int64_t j) { return int_code_at(in_ref, in_t, j); };
  for (int64_t i = 0; i < all; ++i) {
    int64_t m;
    if (!window_value(i, ref_code, &m) || m != int_code_at(ref, out_t, i)) return 0;
  }
  // The outputs whose windows hold a differing code the chip read.
  std::vector<int64_t> touched;
  for (const auto& e : *chip) {
    const int64_t j = e.first;
    if (e.second.twice || j < 0 || j >= N * C * IH * IW || e.second.code == ref_code(j)) continue;
    const int64_t x = j % IW, y = (j / IW) % IH, nc = j / (IW * IH);
    for (int64_t ky = 0; ky < kh; ++ky) {
      const int64_t ty = y + ph - ky * dh;
      if (ty < 0 || ty % sh != 0 || ty / sh >= OH) continue;
      for (int64_t kx = 0; kx < kw; ++kx) {
        const int64_t tx = x + pw - kx * dw;
        if (tx < 0 || tx % sw != 0 || tx / sw >= OW) continue;
        touched.push_back((nc * OH + ty / sh) * OW + tx / sw);
      }
    }
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // An element read twice with different codes counts as its reference.
  auto chip_code_of = [&](int64_t j) {
    auto it = chip->find(j);
    return it != chip->end() && !it->second.twice ? it->second.code : ref_code(j);
  };
  int64_t changed = 0;
  for (const int64_t i : touched) {
    int64_t v;
    if (!window_value(i, chip_code_of, &v) || v == int_code_at(ref, out_t, i)) continue;
    expect_code(exp, ref, all, out_t, i, v, &changed);
  }
  if (what != nullptr) *what = std::string("QYNET_POOL reading '") + in->name + "'";
  return changed;
}

// ---- reshapes

// A reshape keeps every element in its dense place: the chip's codes of its
// input are its own, where the reshape's reference is its input's.
int64_t reshape_rule_on_chip_input(const GraphNode* reshape, const void* ref, int64_t all,
                                   const int_rule_sources& src, std::vector<uint8_t>* exp,
                                   std::string* what) {
  if (reshape->outs.size() != 1) return 0;
  const GraphEdge* in = nullptr;
  int neurons = 0;
  for (const GraphEdge* x : reshape->ins)
    if (!x->is_coeff()) in = x, ++neurons;
  if (neurons != 1) return 0;
  const DATA_TYPE_T t = reshape->outs[0]->param.data_type;
  if (in->param.data_type != t || in->get_elem_num() != all || bytes_of(t) == 0) return 0;
  const void* in_ref = src.reference(in);
  const chip_codes* chip = src.chip(in);
  if (in_ref == nullptr || chip == nullptr || chip->empty()) return 0;
  const size_t bytes = static_cast<size_t>(all) * bytes_of(t);
  if (std::memcmp(in_ref, ref, bytes) != 0) return 0;
  int64_t changed = 0;
  for (const auto& e : *chip) {
    const int64_t i = e.first;
    if (e.second.twice || i < 0 || i >= all || e.second.code == int_code_at(ref, t, i)) continue;
    expect_code(exp, ref, all, t, i, e.second.code, &changed);
  }
  const char* kind = get_layer_type_enum_name(reshape->get_type());
  if (what != nullptr)
    *what = std::string(kind != nullptr ? kind : "?") + " reading '" + in->name + "'";
  return changed;
}

}  // namespace

int64_t int_rule_on_chip_input(NetGraph* graph, int tensor_id, const void* ref, int64_t all,
                               const int_rule_sources& src, std::vector<uint8_t>* exp,
                               std::string* what) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || all <= 0 || !int_type(t->param.data_type)) return 0;
  const DATA_TYPE_T out_t = t->param.data_type;
  int os[8];
  const int od = graph->get_tensor_dim_dyn(tensor_id, os, -1);
  if (od <= 0 || od > 8) return 0;
  int64_t count = 1;
  for (int a = 0; a < od; ++a) count *= std::max(os[a], 0);
  if (count != all) return 0;
  const GraphNode* producer = t->get_src_layer();
  if (producer != nullptr && producer->is(QYNET_CONV))
    return conv_rule_on_chip_input(graph, producer, ref, all, src, exp, what);
  if (producer != nullptr && producer->is(QYNET_POOL))
    return pool_rule_on_chip_input(graph, producer, ref, all, src, exp, what);
  if (producer != nullptr && producer->is(QYNET_FC))
    return fc_rule_on_chip_input(producer, ref, all, src, exp, what);
  if (producer != nullptr && keeps_dense_order(producer))
    return reshape_rule_on_chip_input(producer, ref, all, src, exp, what);
  // From the tensor back to the first input with a reference, through
  // element-wise layers of one neuron input each, every tensor of the
  // chain of the same shape.
  std::vector<step> chain;
  const GraphEdge* root = nullptr;
  std::string kinds;
  for (const GraphEdge* at = t; chain.size() < 8;) {
    const GraphNode* layer = at->get_src_layer();
    if (layer == nullptr) return 0;
    const GraphEdge* in = nullptr;
    int neurons = 0;
    for (const GraphEdge* x : layer->ins)
      if (!x->is_coeff() && x != in) in = x, ++neurons;
    if (neurons != 1) return 0;
    int is[8];
    const int id = graph->get_tensor_dim_dyn(in->get_id(), is, -1);
    if (id != od || !std::equal(os, os + od, is)) return 0;
    step st;
    if (!step_of(graph, layer, in, os, od, src, &st)) return 0;
    chain.push_back(st);
    const char* k = get_layer_type_enum_name(layer->get_type());
    kinds = std::string(k != nullptr ? k : "?") + (kinds.empty() ? "" : " <- ") + kinds;
    if (src.reference(in) != nullptr) {
      root = in;
      break;
    }
    at = in;
  }
  if (root == nullptr) return 0;
  const void* root_ref = src.reference(root);
  const chip_codes* chip = src.chip(root);
  if (chip == nullptr || chip->empty()) return 0;
  const DATA_TYPE_T in_t = root->param.data_type;
  auto run = [&](int64_t v, const int64_t* idx, int64_t* out) {
    for (auto s = chain.rbegin(); s != chain.rend(); ++s)
      if (!s->apply(v, idx, od, &v)) return false;
    *out = v;
    return true;
  };
  int64_t changed = 0;
  for (const auto& e : *chip) {
    const int64_t i = e.first;
    if (e.second.twice || i < 0 || i >= all) continue;
    const int64_t x = int_code_at(root_ref, in_t, i), c = e.second.code;
    if (x == c) continue;
    int64_t idx[8] = {};
    for (int64_t a = od - 1, rest = i; a >= 0; --a) {
      idx[a] = rest % os[a];
      rest /= os[a];
    }
    int64_t from_ref, from_chip;
    if (!run(x, idx, &from_ref) || !run(c, idx, &from_chip)) continue;
    // The model must give the reference's value from the reference's input.
    if (from_ref != int_code_at(ref, out_t, i) || from_chip == from_ref) continue;
    expect_code(exp, ref, all, out_t, i, from_chip, &changed);
  }
  if (what != nullptr) *what = kinds + " reading '" + root->name + "'";
  return changed;
}

}  // namespace qycompiler
