#include "optimizer/layer_group/qycompiler_post_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coeff_arrange/coeff_weight_transform.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t round_up(int64_t a, int64_t b) { return cdiv(a, b) * b; }

int64_t element_count(const tensor_param& p) {
  int64_t n = 1;
  for (int i = 0; i < p.dims; ++i) n *= p.shape[i];
  return n;
}

// Sets a static shape (and its run-time copy).
void set_shape(tensor_param& p, const std::vector<int64_t>& shape) {
  p.dims = static_cast<int32_t>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    p.shape[i] = static_cast<int32_t>(shape[i]);
    p.shape_dyn[i] = static_cast<int32_t>(shape[i]);
  }
}

// Replaces a tensor's host data by `bytes`, read as `count` elements of
// `dtype`; the two sizes must agree, or the copy would read past the buffer.
void replace_host_data(tensor_param& p, const std::vector<uint8_t>& bytes, int64_t count,
                       DATA_TYPE_T dtype, int tensor_id) {
  const int64_t need = count * TPUInfo::get_data_byte_size(dtype);
  QY_ASSERT(need == static_cast<int64_t>(bytes.size()),
            "tensor %d: %lld bytes re-laid out for %lld elements of its shape", tensor_id,
            static_cast<long long>(bytes.size()), static_cast<long long>(count));
  p.host_mem.raw_assign(bytes.data(), count, dtype);
}

const uint8_t* host_bytes(const tensor_param& p) {
  return static_cast<const uint8_t*>(p.host_mem.data());
}

std::vector<std::vector<int>> layer_lists(const std::vector<LgInfo>& groups) {
  std::vector<std::vector<int>> lists;
  for (const LgInfo& g : groups) lists.push_back(g.ids);
  return lists;
}

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_16bit_float(DATA_TYPE_T t) { return t == DTYPE_FP16 || t == DTYPE_BFP16; }

}  // namespace

// ---------------------------------------------------------------- convolution to FC

void convert_conv_to_fc(NetGraph* graph, const std::vector<std::vector<int>>& layer_lists) {
  // Where the chip's FC layer defines no weight layout for it, the
  // convolution stays.
  const fc_from_conv_form_t form = chip_of(graph).fc_from_conv_form();
  if (form == FC_FROM_CONV_NONE) return;
  for (const std::vector<int>& list : layer_lists) {
    if (list.size() != 1) continue;
    const int id = list[0];
    layer_param& lp = graph->get_layer_param(id);
    if (lp.layer_type != QYNET_CONV || lp.if_scale != 0 || lp.if_batchnorm != 0) continue;
    const std::vector<int> ins = graph->get_layer_input_tensors(id);
    if (ins.size() < 2 || graph->get_tensor_data_type(ins[0]) != DTYPE_FP32) continue;
    tensor_param& weight = graph->get_tensor_param(ins[1]);
    const conv_layer_param conv = lp.layer_param_u.conv_param;
    const int C = graph->get_tensor_channels(ins[0]);
    const int H = graph->get_tensor_height(ins[0], GROUP_NORMAL);
    const int W = graph->get_tensor_width(ins[0], GROUP_NORMAL);
    if (weight.dims < 2 || C != weight.shape[0] || conv.groups == C) continue;
    if (conv.pad_h != 0 || conv.pad_h_after != 0 || conv.pad_w != 0 || conv.pad_w_after != 0)
      continue;
    if (conv.dh != 1 || conv.dw != 1 || conv.stride_h != 1 || conv.stride_w != 1) continue;
    if (conv.kh != H || conv.kw != W) continue;
    const int64_t K = static_cast<int64_t>(C) * H * W;
    const int64_t N = weight.shape[1];

    const DATA_TYPE_T wtype = weight.data_type;
    const int64_t esize = TPUInfo::get_data_byte_size(wtype);
    QY_ASSERT(element_count(weight) >= K * N && weight.host_mem.data() != nullptr,
              "layer %d: the weight holds fewer than %lld x %lld elements", id,
              static_cast<long long>(K), static_cast<long long>(N));
    std::vector<uint8_t> buffer(static_cast<size_t>(K * N * esize), 0);
    if (form == FC_FROM_CONV_TRANSPOSED) {
      fc_weight_transpose(buffer.data(), weight.host_mem.data(), static_cast<int>(N),
                          static_cast<int>(K), wtype);
    } else {
      conv_to_fc_weight_transform({C, static_cast<int>(N), conv.kh, conv.kw},
                                  weight.host_mem.data(), buffer.data(), wtype);
    }
    const int rshift = conv.rshift_num;
    // The union is cleared first so that no convolution byte reads as an
    // FC field.
    std::memset(&lp.layer_param_u, 0, sizeof(lp.layer_param_u));
    lp.layer_type = QYNET_FC;
    fc_layer_param& fc = lp.layer_param_u.fc_param;
    fc.transpose = 0;
    fc.if_activated = 0;
    fc.active_layer_type = LAYER_UNKNOWN;
    fc.have_bias = ins.size() == 3 ? 1 : 0;
    fc.rshift_num = rshift;
    fc.requant_mode = -1;
    std::memcpy(weight.host_mem.data(), buffer.data(), buffer.size());
    set_shape(weight, {K, 1, 1, N});
    QYLOG(4) << id
             << " has been convert from CONV to FC(MxK, KxN): M=" << graph->get_tensor_nums(ins[0])
             << " K=" << K << " N=" << N;
  }
}

// ---------------------------------------------------------------- global Winograd

void update_global_winograd_weight(NetGraph* graph,
                                   const std::vector<std::vector<int>>& layer_lists) {
  const TPUInfo& chip = chip_of(graph);
  if (!chip.rearranges_winograd_weights()) return;
  const int npu = chip.get_npu_num();
  for (const std::vector<int>& list : layer_lists) {
    if (list.size() != 1) continue;
    const int id = list[0];
    const layer_param& lp = graph->get_layer_param(id);
    if (lp.layer_type != QYNET_CONV || lp.layer_param_u.conv_param.use_winograd != 2) continue;
    const conv_layer_param& conv = lp.layer_param_u.conv_param;
    const std::vector<int> ins = graph->get_layer_input_tensors(id);
    const std::vector<int> layer_in_tensors = ins;
    QY_ASSERT(layer_in_tensors.size() <= 3,
              "layer_id:%d, in_tensors.size():%d shouldn't be larger than 3", id,
              static_cast<int>(layer_in_tensors.size()));
    const int out = graph->get_layer_output_tensors(id)[0];
    const int n = graph->get_tensor_nums(ins[0]), ic = graph->get_tensor_channels(ins[0]);
    const int ih = graph->get_tensor_height(ins[0], GROUP_NORMAL);
    const int iw = graph->get_tensor_width(ins[0], GROUP_NORMAL);
    const int oc = graph->get_tensor_channels(out);
    const int oh = graph->get_tensor_height(out, GROUP_NORMAL);
    const int ow = graph->get_tensor_width(out, GROUP_NORMAL);
    const int g = conv.groups;
    const bool merged = conv.merge_weight_bias == 1;
    const int bias_mode = conv.merge_weight_bias ? 2 : (ins.size() > 2 ? 1 : 0);
    int r[4] = {0, 0, 0, 0};
    QYFunc* const binding = QYFunc::instance();
    QY_ASSERT(binding != nullptr, "layer_id:%d: no backend library is bound", id);
    binding->global_conv_data_split_fix8b(n, ic, ih, iw, oc, oh, ow, g, 4, 4, 1, 1, 1, 1, bias_mode,
                                          r);
    const int S = r[3];
    if (S == 1) continue;
    QY_ASSERT(S > 1, "layer_id:%d: the backend split the output channels into %d parts", id, S);
    QY_ASSERT(g > 0, "layer_id:%d: groups %d", id, g);

    const int64_t ICg = ic / g, OCg = oc / g, Q4 = cdiv(ICg, 4), E = 64;
    const int64_t P = std::min<int64_t>(OCg, npu), R = cdiv(OCg, npu);
    const int64_t Mb = merged ? 2 : 0, Sb = ins.size() > 2 && !merged ? 2 : 0;
    const int64_t block = R * Mb + Q4 * R * E;
    tensor_param& wt = graph->get_tensor_param(ins[1]);
    QY_ASSERT(static_cast<int64_t>(wt.host_mem.mem_size()) >= g * P * block,
              "layer_id:%d: Winograd weights of %llu bytes, %lld expected", id,
              static_cast<unsigned long long>(wt.host_mem.mem_size()),
              static_cast<long long>(g * P * block));
    const uint8_t* w = host_bytes(wt);
    const uint8_t* b = nullptr;
    if (Sb > 0) {
      const tensor_param& bt = graph->get_tensor_param(ins[2]);
      QY_ASSERT(static_cast<int64_t>(bt.host_mem.mem_size()) >= g * P * R * Sb,
                "layer_id:%d: bias of %llu bytes, %lld expected", id,
                static_cast<unsigned long long>(bt.host_mem.mem_size()),
                static_cast<long long>(g * P * R * Sb));
      b = host_bytes(bt);
    }
    std::vector<uint8_t> new_w, new_b;
    new_w.reserve(static_cast<size_t>(g * P * block));
    for (int64_t j = 0; j < g; ++j) {
      int64_t first = 0;
      for (int64_t k = 0; k < S; ++k) {
        const int64_t rows = R / S + (k < R % S ? 1 : 0);
        for (int64_t l = 0; l < P; ++l) {
          const uint8_t* blk = w + (j * P + l) * block;
          for (int64_t m = 0; m < Q4; ++m)
            for (int64_t r0 = first; r0 < first + rows; ++r0) {
              const uint8_t* tile = blk + (m * R + r0) * E;
              new_w.insert(new_w.end(), tile, tile + E);
            }
          for (int64_t r0 = first; Mb > 0 && r0 < first + rows; ++r0) {
            const uint8_t* bias = blk + Q4 * R * E + r0 * Mb;
            new_w.insert(new_w.end(), bias, bias + Mb);
          }
          for (int64_t r0 = first; Sb > 0 && r0 < first + rows; ++r0) {
            const uint8_t* bias = b + ((j * P + l) * R + r0) * Sb;
            new_b.insert(new_b.end(), bias, bias + Sb);
          }
        }
        first += rows;
      }
    }
    replace_host_data(wt, new_w, element_count(wt), DTYPE_INT8, ins[1]);
    if (Sb > 0) {
      tensor_param& bt = graph->get_tensor_param(ins[2]);
      replace_host_data(bt, new_b, element_count(bt), DTYPE_INT16, ins[2]);
    }
  }
}

// ---------------------------------------------------------------- 3-D groups

void conv3d_post_transform(const NetGraph* graph, int id, bool local) {
  const conv3d_weight_form_t form = graph->chip().conv3d_weight_form();
  if (form == CONV3D_WEIGHTS_AS_GIVEN) return;
  const layer_param& lp = graph->get_layer_param(id);
  const conv3d_layer_param& p = lp.layer_param_u.conv3d_param;
  const std::vector<int> ins = graph->get_layer_input_tensors(id);
  const int out = graph->get_layer_output_tensors(id)[0];
  const int64_t ic = graph->get_tensor_channels(ins[0]), oc = graph->get_tensor_channels(out);
  const int64_t ICg = ic / p.groups, kt = p.kt, kh = p.kh, kw = p.kw;
  tensor_param& wt = graph->get_tensor_param(ins[1]);
  const DATA_TYPE_T T = wt.data_type;
  const int method = local ? 1 : p.method;
  std::vector<int64_t> shape;
  if (form == CONV3D_WEIGHTS_7104_FORM) {
    if (is_8bit(T)) {
      shape = {1, oc, kh * kw, round_up(ICg * kt, 4), 1};
    } else if (T == DTYPE_FP32) {
      if (method == 0) {
        shape = {kt, oc, kw, round_up(ICg * kh, 2), 1};
      } else if (method == 1) {
        shape = {kt, oc, kh * kw, round_up(ICg, 2), 1};
      } else if (method == 2) {
        shape = {oc, kh, kw, round_up(ICg * kt, 2), 1};
      } else {
        QY_ASSERT(0, "not supports method=%d coeff arrange", method);
      }
    } else {
      QY_ASSERT(0, "not support weight data_type:%d", T);
    }
  } else {
    if (T == DTYPE_FP32 && local) {
      shape = {kt, oc, ICg, kh, kw};
    } else if (is_16bit_float(T) || is_8bit(T)) {
      const int64_t E = conv3d_channel_run(graph->chip(), T);
      shape = local ? std::vector<int64_t>{kt, oc, cdiv(ICg, E), kh * kw, E}
                    : std::vector<int64_t>{1, oc, cdiv(ICg * kt, E), kh * kw, E};
    } else {
      return;  // the layout stays
    }
  }
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  std::vector<uint8_t> buffer(static_cast<size_t>(count * TPUInfo::get_data_byte_size(T)), 0);
  const std::vector<int> dims = {static_cast<int>(oc), static_cast<int>(ICg), p.kt, p.kh, p.kw};
  if (form == CONV3D_WEIGHTS_7104_FORM) {
    conv3d_weight_transform_qy7104(dims, wt.host_mem.data(), buffer.data(), method, T);
  } else {
    conv3d_weight_transform_qy7104x(graph->chip(), dims, wt.host_mem.data(), buffer.data(), T,
                                    local);
  }
  set_shape(wt, shape);
  replace_host_data(wt, buffer, count, T, ins[1]);
}

void deconv3d_post_transform(const NetGraph* graph, int id, bool local) {
  const conv3d_weight_form_t form = graph->chip().conv3d_weight_form();
  if (form == CONV3D_WEIGHTS_AS_GIVEN) return;
  const deconv3d_layer_param& p = graph->get_layer_param(id).layer_param_u.deconv3d_param;
  const std::vector<int> ins = graph->get_layer_input_tensors(id);
  const int out = graph->get_layer_output_tensors(id)[0];
  const int64_t ic = graph->get_tensor_channels(ins[0]), oc = graph->get_tensor_channels(out);
  const int64_t g = p.groups, ICg = ic / g, OCg = oc / g, kt = p.kt, kh = p.kh, kw = p.kw;
  tensor_param& wt = graph->get_tensor_param(ins[1]);
  const DATA_TYPE_T T = wt.data_type;
  const int method = local ? 1 : 0;
  std::vector<int64_t> shape;
  if (form == CONV3D_WEIGHTS_7104_FORM) {
    if (T != DTYPE_FP32) QY_ASSERT(0, "not support weight data_type:%d, should be DTYPE_FP32:0", T);
    shape = local ? std::vector<int64_t>{kt, oc, kh * kw, round_up(ICg, 2), 1}
                  : std::vector<int64_t>{g, OCg, kh * kw, round_up(ICg * kt, 2), 1};
  } else if (!local && T == DTYPE_FP32) {
    shape = {g, OCg, ICg * kt, kh, kw};
  } else if (!local && (is_16bit_float(T) || is_8bit(T))) {
    const int64_t E = conv3d_channel_run(graph->chip(), T);
    shape = {g, OCg, cdiv(ICg * kt, E), kh * kw, E};
  } else if (local && is_8bit(T)) {
    const int64_t E = conv3d_channel_run(graph->chip(), T);
    shape = {kt, oc, cdiv(ICg, E), kh * kw, E};
  } else {
    QY_ASSERT(0, "not support weight data_type:%d", T);
  }
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  std::vector<uint8_t> buffer(static_cast<size_t>(count * TPUInfo::get_data_byte_size(T)), 0);
  const std::vector<int> dims = {static_cast<int>(ic), static_cast<int>(OCg), p.kt, p.kh, p.kw};
  if (form == CONV3D_WEIGHTS_7104_FORM) {
    deconv3d_weight_transform_qy7104(dims, p.groups, wt.host_mem.data(), buffer.data(), T, method);
  } else {
    deconv3d_weight_transform_qy7104x(graph->chip(), dims, p.groups, wt.host_mem.data(),
                                      buffer.data(), T, local);
  }
  set_shape(wt, shape);
  replace_host_data(wt, buffer, count, T, ins[1]);
}

void bnscale3d_post_transform(const NetGraph* graph, int id, bool local) {
  const std::vector<int> ins = graph->get_layer_input_tensors(id);
  if (!local || ins.empty() || !is_8bit(graph->get_tensor_data_type(ins[0]))) return;
  const int in_channels = graph->get_tensor_channels(ins[0]);
  const int64_t D = graph->get_tensor_depth(ins[0], GROUP_3D);
  for (size_t i = 1; i < ins.size(); ++i) {
    tensor_param& e = graph->get_tensor_param(ins[i]);
    if (e.tensor_type != QYNET_COEFF) continue;
    const int channel = graph->get_tensor_channels(ins[i]);
    if (channel != in_channels) {
      assert_fail("channel == in_edge->get_channels()", __FILE__, __LINE__,
                  "cur_edge channel:%d and in_edge channel:%d should be equal", channel,
                  in_channels);
    }
    const int64_t esize = TPUInfo::get_data_byte_size(e.data_type);
    QY_ASSERT(static_cast<int64_t>(e.host_mem.mem_size()) >= channel * esize,
              "tensor %d: %d per-channel values expected", ins[i], channel);
    const uint8_t* src = host_bytes(e);
    std::vector<uint8_t> repeated;
    for (int64_t d = 0; d < D; ++d) repeated.insert(repeated.end(), src, src + channel * esize);
    e.shape[1] = e.shape_dyn[1] = static_cast<int32_t>(D * channel);
    replace_host_data(e, repeated, element_count(e), e.data_type, ins[i]);
  }
}

void _3D_group_post_transform(const NetGraph* graph, const std::vector<LgInfo>& groups) {
  for (const LgInfo& group : groups) {
    if (group.ids.size() != 1 && group.type != GROUP_3D) continue;
    const bool local = group.ids.size() > 1;
    for (int id : group.ids) {
      switch (graph->get_layer_param(id).layer_type) {
        case QYNET_CONV3D:
          conv3d_post_transform(graph, id, local);
          break;
        case QYNET_DECONV3D:
          deconv3d_post_transform(graph, id, local);
          break;
        case QYNET_SCALE:
        case QYNET_BATCHNORM:
        case QYNET_BIASADD:
          bnscale3d_post_transform(graph, id, local);
          break;
        default:
          break;
      }
    }
  }
}

void layer_group_post_transform(NetGraph* graph, const std::vector<LgInfo>& groups) {
  const std::vector<std::vector<int>> lists = layer_lists(groups);
  convert_conv_to_fc(graph, lists);
  update_global_winograd_weight(graph, lists);
  _3D_group_post_transform(graph, groups);
}

// ---------------------------------------------------------------- local Winograd

void update_local_winograd_weight(NetGraph* graph, NetTimeStep* table, const LgInfo& group) {
  const TPUInfo& chip = chip_of(graph);
  if (!chip.rearranges_winograd_weights() || group.ids.size() <= 1) return;
  const int npu = chip.get_npu_num();
  constexpr int64_t E = 64;
  for (int id : group.ids) {
    const layer_param& lp = graph->get_layer_param(id);
    if (lp.layer_type != QYNET_CONV || lp.layer_param_u.conv_param.use_winograd != 2) continue;
    const conv_layer_param& conv = lp.layer_param_u.conv_param;
    const std::vector<int> ins = graph->get_layer_input_tensors(id);
    const int out = graph->get_layer_output_tensors(id)[0];
    const int wid = ins[1];
    tensor_param& wt = graph->get_tensor_param(wid);
    const int64_t g = conv.groups;
    const int64_t OCg = graph->get_tensor_channels(out) / g;
    const int64_t ICg = graph->get_tensor_channels(ins[0]) / g;
    const int64_t Q4 = cdiv(ICg, 4);
    const bool merged = conv.merge_weight_bias != 0;

    const int64_t c0 = get_st_localconcatway_cidx(graph, table, wid) % npu;
    if (c0 + OCg > npu) {
      const int64_t Cw = graph->get_tensor_channels(wid);
      const int64_t Hw = graph->get_tensor_height(wid, group.type);
      const int64_t Ww = graph->get_tensor_width(wid, group.type);
      const int64_t P = npu, R = cdiv(OCg + c0, npu);
      QY_ASSERT(static_cast<int64_t>(wt.host_mem.mem_size()) >= g * Cw * Hw * Ww,
                "layer_id:%d: Winograd weights smaller than their shape", id);
      const uint8_t* src = host_bytes(wt);
      std::vector<uint8_t> dst(static_cast<size_t>(g * P * R * Ww), 0);
      for (int64_t i = 0; i < g; ++i)
        for (int64_t k = 0; k < OCg; ++k) {
          const int64_t from = i * Cw * Hw * Ww + (k % npu) * Hw * Ww;
          const int64_t to = i * P * R * Ww + ((k + c0) % npu) * R * Ww;
          for (int64_t j = 0; j < Q4; ++j)
            std::memcpy(&dst[to + j * R * E + ((k + c0) / npu) * E],
                        src + from + j * Hw * E + (k / npu) * E, E);
          if (merged)
            std::memcpy(&dst[to + Q4 * R * E + ((k + c0) / npu) * 2],
                        src + from + Q4 * Hw * E + (k / npu) * 2, 2);
        }
      wt.shape[1] = wt.shape_dyn[1] = static_cast<int32_t>(P);
      wt.shape[2] = wt.shape_dyn[2] = static_cast<int32_t>(R);
      replace_host_data(wt, dst, element_count(wt), wt.data_type, wid);
    }

    if (table->get_use_double_buffer_flag(wid)) {
      const int NPU_NUM = npu;
      const int channels = graph->get_tensor_channels(wid);
      if (channels != NPU_NUM) {
        assert_fail("weight->get_channels() == NPU_NUM", __FILE__, __LINE__,
                    "weight channel:%d should be NPU_NUM:%d", channels, NPU_NUM);
      }
      const int64_t Cw = channels;
      const int64_t Hw = graph->get_tensor_height(wid, group.type);
      const int64_t Ww = graph->get_tensor_width(wid, group.type);
      const int64_t N = wt.shape[0];
      const int64_t bytes = element_count(wt) * TPUInfo::get_data_byte_size(wt.data_type);
      QY_ASSERT(static_cast<int64_t>(wt.host_mem.mem_size()) >= bytes && bytes >= N * Cw * Hw * Ww,
                "layer_id:%d: Winograd weights smaller than their shape", id);
      const uint8_t* src = host_bytes(wt);
      std::vector<uint8_t> dst(static_cast<size_t>(bytes), 0);
      for (int64_t m = 0; m < N; ++m)
        for (int64_t n = 0; n < Cw; ++n) {
          const int64_t lane = (m * Cw + n) * Hw * Ww;
          for (int64_t r = 0; r < Hw; ++r) {
            for (int64_t q = 0; q < Q4; ++q)
              std::memcpy(&dst[lane + r * Ww + q * E], src + lane + q * Hw * E + r * E, E);
            if (merged)
              std::memcpy(&dst[lane + r * Ww + Q4 * E], src + lane + Q4 * Hw * E + r * 2, 2);
          }
        }
      replace_host_data(wt, dst, element_count(wt), wt.data_type, wid);
    }
  }
}

void winograd_post_transform(NetGraph* graph, NetTimeStep* table, const LgInfo& group) {
  update_local_winograd_weight(graph, table, group);
}

// ---------------------------------------------------------------- passes

bool GroupPostTransformPass::run(LgPassIR* pass_ir, Context*) {
  const std::vector<LgInfo> groups = pass_ir->layer_groups;
  layer_group_post_transform(pass_ir->net_graph, groups);
  return true;
}

bool WinogradPostTransformPass::run(LgPassIR* pass_ir, Context*) {
  for (size_t g = 0; g < pass_ir->layer_groups.size(); ++g) {
    NetTimeStep* table = g < pass_ir->time_steps.size()
                             ? dynamic_cast<NetTimeStep*>(pass_ir->time_steps[g])
                             : nullptr;
    if (table == nullptr) continue;
    winograd_post_transform(pass_ir->net_graph, table, pass_ir->layer_groups[g]);
  }
  return true;
}

std::unique_ptr<LgPass> CreateGroupPostTransformPass() {
  return std::unique_ptr<LgPass>(new GroupPostTransformPass());
}

std::unique_ptr<LgPass> CreateWinogradPostTransformPass() {
  return std::unique_ptr<LgPass>(new WinogradPostTransformPass());
}

}  // namespace qycompiler
