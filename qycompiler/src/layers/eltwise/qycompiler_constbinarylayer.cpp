/*
 * Handles a binary operation between a tensor and one constant. Inference settles the output's
 * type and shape and, for INT32 or FP32 input with host data, computes the result at once;
 * otherwise the local step gathers offsets and the slice shape and hands over to the chip's
 * forward call. The free functions at the end serve integer comparisons: they try every code of a
 * narrow type and report whether one comparison with an integer bound gives the same answer as
 * rescaling and comparing.
 */
#include "layers/eltwise/qycompiler_constbinarylayer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../binary_host_fold.h"
#include "../layer_local_slice.h"
#include "binary_op_codes.h"
#include "layers/eltwise/const_compare_codes.h"
#include "qycompiler_core.h"

namespace qycompiler {

using namespace binary_fold;

std::string qycompiler_constbinarylayer::get_specific_op(int id) {
  const const_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.const_binary_param;
  std::string text = get_binary_op_string(lp.binary_op);
  if (lp.inversed) text += "R";
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const DATA_TYPE_T t = ins.empty() ? DTYPE_UNKNOWN : net_graph->get_tensor_data_type(ins[0]);
  if (t == DTYPE_FP32) text += std::to_string(lp.b_value);
  if (t == DTYPE_INT32) text += std::to_string(static_cast<int>(lp.b_value));
  return text + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_constbinarylayer::tensor_inference(int id) {
  const const_binary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.const_binary_param;
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const DATA_TYPE_T t = in->get_data_type();
  integer_scale_at_least_one(t, net_graph->get_layer_param(id).layer_param_u.const_binary_param
                                    .bottom_scale[0]);
  set_binary_out_dtype(t, out, lp.binary_op);
  in = net_graph->insert_host2device_layer_for_input(in, id);
  out->set_type(QYNET_NEURON);
  out->set_shape(in->param.shape, in->param.dims);
  // Type and shape are set before this point because the allocation below is sized from both.
  // Without host data, inference ends with the description alone.
  if (in->has_host_data() && (t == DTYPE_INT32 || t == DTYPE_FP32)) {
    out->param.host_mem.alloc(out->get_elem_num(), out->get_data_type());
    if (t == DTYPE_INT32) {
      // The constant is truncated toward zero.
      fold_const_binary<int>(in, static_cast<int>(lp.b_value), lp.inversed, lp.binary_op, out);
    } else {
      fold_const_binary<float>(in, lp.b_value, lp.inversed, lp.binary_op, out);
    }
  }
  return true;
}

void qycompiler_constbinarylayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  imm_offset = std::max(get_local_buffer_addr(), 0);
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

namespace {

// Saturates the product to the signed 16-bit range, then shifts right with halves rounded upward.
// For x=100, scale=3, rshift=2 this gives (300+2)>>2 = 75; for x=-5, scale=1, rshift=1 it gives
// -2. A scale of 1 skips the saturation, so unsigned codes above 32767 pass unchanged.
int64_t rescaled_code(int64_t x, int scale, int rshift) {
  int64_t v = x;
  if (scale != 1) v = std::min<int64_t>(32767, std::max<int64_t>(-32768, x * scale));
  if (rshift > 0) v = (v + (int64_t{1} << (rshift - 1))) >> rshift;
  return v;
}

bool compare_holds(int op, double a, double b) {
  switch (op) {
    case BINARY_GT:
      return a > b;
    case BINARY_GE:
      return a >= b;
    case BINARY_LT:
      return a < b;
    case BINARY_LE:
      return a <= b;
    case BINARY_EQ:
      return a == b;
    default:
      return a != b;
  }
}

// The codes of the type that the comparison selects: how many, the first
// and last of them, and the first code it leaves out.
struct selected_codes {
  int lo = 0, hi = 0, count = 0, first = 0, last = 0, first_missed = 0;
};

bool select_codes(DATA_TYPE_T in, int op, double b, int inversed, int scale, int rshift,
                  selected_codes* s) {
  int64_t l = 0, h = 0;
  if (op < BINARY_GT || op > BINARY_NE) return false;
  // The width limit keeps the scan below to at most 65536 codes.
  if (get_type_len(in) > 2 || !get_int_type_range(in, &l, &h)) return false;
  if (rshift < 0 || rshift > 31) return false;
  s->lo = static_cast<int>(l), s->hi = static_cast<int>(h);
  // These are placeholders until a code is selected or missed; count tells the caller which of
  // them mean something.
  s->first = s->last = s->first_missed = s->lo;
  bool missed = false;
  for (int x = s->lo; x <= s->hi; ++x) {
    const double v = static_cast<double>(rescaled_code(x, scale, rshift));
    if (!(inversed ? compare_holds(op, b, v) : compare_holds(op, v, b))) {
      if (!missed) s->first_missed = x;
      missed = true;
      continue;
    }
    if (++s->count == 1) s->first = x;
    s->last = x;
  }
  return true;
}

}  // namespace

// Replaces rescale-and-compare by one comparison on the raw code. For an unsigned 8-bit input, x >
// 10.5 with scale 1 and no shift selects 11 to 255 and becomes GE 11; inversed, 10.5 > x selects 0
// to 10 and becomes LE 10. Returns false, leaving f unwritten, when no single comparison fits.
bool single_compare_form(DATA_TYPE_T in, int op, double b, int inversed, int scale, int rshift,
                         compare_form* f) {
  selected_codes s;
  if (!select_codes(in, op, b, inversed, scale, rshift, &s)) return false;
  const int n = s.hi - s.lo + 1;
  const bool run = s.count > 0 && s.last - s.first + 1 == s.count;
  // No code exceeds the type's highest, so GT with that bound selects nothing.
  if (s.count == 0) {
    *f = {BINARY_GT, s.hi};
  } else if (s.count == n) {
    *f = {BINARY_GE, s.lo};
  } else if (run && s.last == s.hi) {
    *f = {BINARY_GE, s.first};
  } else if (run && s.first == s.lo) {
    *f = {BINARY_LE, s.last};
  } else if (s.count == 1) {
    *f = {BINARY_EQ, s.first};
  } else if (s.count == n - 1) {
    *f = {BINARY_NE, s.first_missed};
  } else {
    return false;
  }
  return true;
}

// Rounding can map several codes to one value: with scale 1 and rshift 2, x == 3 holds for codes
// 10 to 13, a run inside the range that needs both ends. Ordered comparisons are left out because
// the rescale is monotone, so their codes reach one end of the range.
bool compare_needs_two_bounds(DATA_TYPE_T in, int op, double b, int inversed, int scale,
                              int rshift) {
  compare_form f;
  selected_codes s;
  return (op == BINARY_EQ || op == BINARY_NE) &&
         select_codes(in, op, b, inversed, scale, rshift, &s) &&
         !single_compare_form(in, op, b, inversed, scale, rshift, &f);
}

DATA_TYPE_T binary_operand_kernel_dtype(const DATA_TYPE_T dtype[2], const int scale[2],
                                        const int shift[2], int k) {
  const int other = get_type_len(dtype[1 - k]);
  // A one-byte operand beside a two-byte one has its shift taken as 0, so with scale 1 it keeps
  // its own type. Other rescaled operands become 16-bit: UINT8 with scale 3 gives UINT16, with
  // scale -3 INT16.
  const int s = get_type_len(dtype[k]) == 1 && other == 2 ? 0 : shift[k];
  if (scale[k] == 1 && s == 0) return dtype[k];
  const bool is_signed = dtype[k] == DTYPE_INT8 || dtype[k] == DTYPE_INT16 ||
                         dtype[k] == DTYPE_INT32 || scale[k] < 0;
  return is_signed ? DTYPE_INT16 : DTYPE_UINT16;
}

}  // namespace qycompiler
