/*
 * Combines up to eight inputs element by element. Inputs of different shape, on chips that
 * broadcast, are forced to the global path, which needs a buffer for them; the local path expects
 * slices of equal height and width. For that path the local step turns each input's slice, margins
 * and storage mode into a start address and strides, then calls the chip's forward method.
 * Coefficient inputs are converted to neurons during inference.
 */
#include "layers/eltwise/qycompiler_eltwiselayer.h"

#include <algorithm>
#include <vector>

#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// The record holds eight coefficients and shifts.
constexpr size_t kMaxEltwiseInputs = 8;

// Multiplied by the type length, this gives the bytes between neighbouring positions: 1-byte data
// in 4N mode advances 4 bytes.
int store_factor(int mode) { return mode == STORE_MODE_4N ? 4 : (mode == STORE_MODE_2N ? 2 : 1); }

}  // namespace

// Compares the first two inputs, and reports no difference on chips that do not broadcast or for a
// single input.
bool qycompiler_eltwiselayer::input_has_different_shape(int id) {
  if (!chip().eltwise_broadcasts()) return false;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  if (ins.size() == 1) return false;
  int s0[4], s1[4];
  net_graph->get_tensor_dim(ins[0], s0, 4, false);
  net_graph->get_tensor_dim(ins[1], s1, 4, false);
  return !std::equal(s0, s0 + 4, s1);
}

bool qycompiler_eltwiselayer::if_set_to_global_layer(int id) {
  if (input_has_different_shape(id)) return true;
  return !has_local_layer(id);
}

// With three or more inputs, a tensor listed twice rules out working in place, because overwriting
// it could change a value that is still to be read. Inputs 5, 7, 5 sort to 5, 5, 7 and the equal
// neighbours give false.
bool qycompiler_eltwiselayer::get_layer_inplace(int id, DATA_TYPE_T) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  if (ins.size() < 3) return true;
  std::vector<int> sorted = ins;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

std::string qycompiler_eltwiselayer::get_specific_op(int id) {
  const int op = net_graph->get_layer_param(id).layer_param_u.eltwise_param.op_code;
  const char* text = op == 1 ? "(ADD)" : (op == 0 ? "(MUL)" : "");
  return text + qycompiler_layer::get_specific_op(id);
}

bool qycompiler_eltwiselayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() <= kMaxEltwiseInputs, "layer_id:%d, ins.size():%d should be at most 8", id,
            static_cast<int>(ins.size()));
  for (GraphEdge* in : ins) net_graph->insert_coeff2neuron_for_input(in, id);
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_eltwiselayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  if (!input_has_different_shape(id)) return;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const DATA_TYPE_T data_type = net_graph->get_tensor_data_type(ins[0]);
  QY_ASSERT(data_type == DTYPE_FP32, "layer_id:%d, in_tensors data_type:%d should be DTYPE_FP32:0",
            id, data_type);
  int s0[4], s1[4];
  net_graph->get_tensor_dim(ins[0], s0, 4, false);
  net_graph->get_tensor_dim(ins[1], s1, 4, false);
  const int flat_size1 = 4 * s0[0] * s0[1] * s0[2] * s0[3];
  const int flat_size2 = 4 * s1[0] * s1[1] * s1[2] * s1[3];
  // The buffer is sized for the first input, which therefore must not be the larger one. A first
  // input of 1x64x1x1 asks for 4 * 64 = 256 bytes.
  QY_ASSERT(flat_size1 <= flat_size2, "flat_size1:%d <= flat_size2:%d", flat_size1, flat_size2);
  info.size = static_cast<uint64_t>(flat_size1);
}

void qycompiler_eltwiselayer::local_layer_proc() {
  const int n_in = static_cast<int>(in_tensors.size());
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  // The channel count is kept from here; batch, height and width are replaced by those of the
  // first input's slice in the loop.
  net_graph->get_tensor_dim(in_tensors.at(0), bottom_local_dim_, 4, false);
  input_has_margin = 0;
  std::vector<int> addrs(n_in), strides(2 * n_in);
  // A null margin array means that nothing is trimmed on that side.
  auto trim = [](const int* a, int i) { return a != nullptr ? a[i] : 0; };
  for (int i = 0; i < n_in; ++i) {
    const int t = in_tensors[i];
    const tensor_param& p = net_graph->get_tensor_param(t);
    const int top = trim(h_top_ext, i), bottom = trim(h_bottom_ext, i);
    const int left = trim(w_left_ext, i), right = trim(w_right_ext, i);
    // Rows before the tensor's start are not stored, so a negative index reduces the number of
    // rows to skip. With h_idx=-1 and top=1 the data starts at stored row 0; with h_idx=4 and
    // top=1 it starts at row 1. Columns follow the same rule.
    const int start_row = p.h_idx < 1 ? p.h_idx + top : top;
    const int start_col = p.w_idx < 1 ? p.w_idx + left : left;
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(t);
    const int mode = net_graph->get_tensor_global_store_mode(t);
    const int elem_bytes = get_type_len(dt) * store_factor(mode);
    addrs[i] = get_local_offset(time_step, t, ts_idx) +
               elem_bytes * (start_col + bottom_local_dim_[3] * start_row);
    const int real_h_slice = p.h_slice - top - bottom;
    const int real_w_slice = p.w_slice - left - right;
    if (i == 0) {
      bottom_local_dim_[0] = p.n_slice;
      bottom_local_dim_[2] = real_h_slice;
      bottom_local_dim_[3] = real_w_slice;
    } else {
      // One height and width describe all inputs to the forward call, so slices must agree once
      // their margins are cut.
      QY_ASSERT(bottom_local_dim_[2] == real_h_slice, "bottom_local_dim_[2]: %d, real_h_slice:%d",
                bottom_local_dim_[2], real_h_slice);
      QY_ASSERT(bottom_local_dim_[3] == real_w_slice, "bottom_local_dim_[3]: %d, real_w_slice:%d",
                bottom_local_dim_[3], real_w_slice);
    }
    const int H = net_graph->get_tensor_height(t, group_type);
    const int W = net_graph->get_tensor_width(t, group_type);
    // Strides follow the stored part of the slice, margins included, clipped to the tensor. With
    // H=16, h_idx=-1 and h_slice=10, rows 0 to 8 are stored, 9 in all.
    const int h0 = std::max(p.h_idx, 0), h1 = std::min(p.h_idx + p.h_slice, H);
    const int w0 = std::max(p.w_idx, 0), w1 = std::min(p.w_idx + p.w_slice, W);
    const int eu = chip().get_eu_num(mode == STORE_MODE_1N ? dt : DTYPE_FP32);
    // The first n_in entries hold plane strides and the next n_in hold row strides, both in
    // elements. Nine rows of 10 with 16 units give 90 rounded up to 96, and a row stride of 10.
    strides[i] = ceiling_func((h1 - h0) * (w1 - w0), eu) * eu;
    strides[n_in + i] = w1 - w0;
    if (p.h_slice != real_h_slice || p.w_slice != real_w_slice) input_has_margin = 1;
  }
  imm_offset = 0;
  if (!count_only && net_graph->get_tensor_data_type(in_tensors[0]) != DTYPE_FP32) {
    // Asked without the need-buffer flag: 8- and 16-bit sums always use it.
    imm_offset = get_layer_buffer_offset(time_step, layer_id, ts_idx);
  }
  // Both pointers refer to vectors local to this call, so they are valid just for the forward call
  // and are cleared before the vectors go away.
  input_local_addrs = addrs.data();
  input_strides = strides.data();
  qytpu_forward_local();
  input_local_addrs = nullptr;
  input_strides = nullptr;
}

}  // namespace qycompiler
