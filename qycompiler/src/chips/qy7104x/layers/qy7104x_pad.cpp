// QY7104XPad and QY7104XPad3d: pad a tensor of up to 4 dimensions (by the
// dynamic entries) or a 5-dimensional one (static-only record).
#include <cstdint>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_pad3dlayer.h"
#include "layers/movement/qycompiler_padlayer.h"
#include "pad_limits.h"
#include "qycompiler_log.h"
#include "rearrange_records.h"

namespace qycompiler {

namespace {

// Refuses, naming the layer, a pad on axes [first, last) past the input's
// extent there (sizes): the chip's pad kernels take at most that.
void refuse_pads_past_input(const qycompiler_layer& l, const int (*paddings)[2], const int* sizes,
                            int first, int last) {
  for (int axis = first; axis < last; ++axis) {
    for (int side = 0; side < 2; ++side) {
      if (pad_limits::side_fits(paddings[axis][side], sizes[axis])) continue;
      QY_FATAL_NO_TRACE(
          "%s: a pad of %d %s axis %d of %d elements has no QY7104X kernel: the chip's pad "
          "takes at most the input's extent on a side",
          layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(),
          paddings[axis][side], side == 0 ? "before" : "after", axis, sizes[axis]);
    }
  }
}

// Refuses, naming the layer, a pad mode the chip's global and local pad
// kernels do not compute alike (4 wraps around in one and repeats the edge
// in the other) or that no kernel knows.
void refuse_mode_without_one_meaning(const qycompiler_layer& l, int pad_mode) {
  if (pad_limits::mode_alike(pad_mode)) return;
  QY_FATAL_NO_TRACE(
      "%s: a pad of mode %d has no QY7104X kernel: the chip's pads take modes 0 (constant), "
      "1 (reflection), 2 (symmetric) and 3 (edge)%s",
      layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(), pad_mode,
      pad_mode == pad_limits::kCircular
          ? "; mode 4 wraps around in the local kernel but repeats the edge in the global one"
          : "");
}

// A reflection reads pad + 1 planes of the input, a symmetric pad pad
// planes, on every axis [0, axes) the kernel pads (sizes): a wider border
// is refused, naming the layer.
void refuse_mirror_past_input(const qycompiler_layer& l, int pad_mode, const int (*paddings)[2],
                              const int* sizes, int axes) {
  for (int axis = 0; axis < axes; ++axis) {
    for (int side = 0; side < 2; ++side) {
      if (pad_limits::mirror_fits(pad_mode, paddings[axis][side], sizes[axis])) continue;
      QY_FATAL_NO_TRACE(
          "%s: a %s pad of %d %s axis %d of %d elements has no QY7104X kernel: the chip's "
          "%s takes %s the input's extent on a side",
          layer_label(l.net_graph, l.net_graph->get_layer_by_id(l.layer_id)).c_str(),
          pad_mode == pad_limits::kReflect ? "reflection" : "symmetric", paddings[axis][side],
          side == 0 ? "before" : "after", axis, sizes[axis],
          pad_mode == pad_limits::kReflect ? "reflection" : "symmetric pad",
          pad_mode == pad_limits::kReflect ? "less than" : "at most");
    }
  }
}

}  // namespace

class QY7104XPad : public qycompiler_padlayer, public dynamic_layer {
 public:
  void assign(pad_param_t& p) const {
    const pad_layer_param& lp = param->layer_param_u.pad_param;
    for (int i = 0; i < 4; ++i) {
      p.pad[i][0] = lp.paddings[i][0];
      p.pad[i][1] = lp.paddings[i][1];
    }
    p.pad_mode = lp.pad_mode;
    p.pad_val = lp.pad_val;
  }
  // The dynamic runtime has no local pad.
  bool has_local_layer(int layer_id) const override { return !net_graph->dynamic(); }

  // The kernels take a pad of at most the input's extent on H and W, and
  // modes 0 to 3 alike; a larger pad or another mode is refused before any
  // code, naming the layer.
  void refuse_pad_past_input() const {
    int shape[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const int dims = net_graph->get_tensor_dim(in_tensors.at(0), shape, 0, false);
    for (int axis = dims; axis < 4; ++axis) shape[axis] = 1;
    const pad_layer_param& lp = param->layer_param_u.pad_param;
    refuse_mode_without_one_meaning(*this, lp.pad_mode);
    refuse_pads_past_input(*this, lp.paddings, shape, 2, 4);
    refuse_mirror_past_input(*this, lp.pad_mode, lp.paddings, shape, 4);
  }
  // Asked of every layer when the layers are grouped, before any group is
  // costed: both kernels share the limit.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_pad_past_input();
    return qycompiler_padlayer::if_set_to_global_layer(layer_id);
  }

  void global_layer_proc() override {
    refuse_pad_past_input();
    qy7104x_call_entry<pad_param_t>(*this, backend_entry::pad, false,
                                    [&](pad_param_t& p) { assign(p); });
  }
  // The descriptors carry the slice; the generic typed hook is not used.
  void local_layer_proc() override {
    refuse_pad_past_input();
    qy7104x_call_entry<pad_param_t>(*this, backend_entry::pad_local, true,
                                    [&](pad_param_t& p) { assign(p); });
  }
  void qytpu_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int,
                           int (*)[2], int, float, void*) override {}

  int write_global_ir_param(void* buffer) override {
    refuse_pad_past_input();
    return qy7104x_write_ir_param<pad_param_t>(buffer, [&](pad_param_t& p) { assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_PAD); }
};

class QY7104XPad3d : public qycompiler_pad3dlayer {
 public:
  // Asked when the layers are grouped: a mode other than 0 to 3 (the 5-D
  // kernel is the 4-D global one per batch), a pad of D, H or W past the input's
  // extent there, a mirror past it on C, D, H or W, or any pad of the batch
  // or channel axis (the kernel pads each sample's planes) is refused
  // before any code, naming the layer.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    const int in = in_tensors.at(0);
    const pad3d_layer_param& lp = param->layer_param_u.pad3d_param;
    const int sizes[5] = {1, net_graph->get_tensor_channels(in),
                          net_graph->get_tensor_depth(in, GROUP_3D),
                          net_graph->get_tensor_height(in, GROUP_3D),
                          net_graph->get_tensor_width(in, GROUP_3D)};
    for (int axis = 0; axis < 2; ++axis) {
      if (lp.paddings[axis][0] == 0 && lp.paddings[axis][1] == 0) continue;
      QY_FATAL_NO_TRACE("%s: a 5-D pad of axis %d (%d before, %d after) has no QY7104X kernel: "
                        "the chip's 5-D pad takes depth, height and width pads only",
                        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
                        axis, lp.paddings[axis][0], lp.paddings[axis][1]);
    }
    refuse_mode_without_one_meaning(*this, lp.pad_mode);
    refuse_pads_past_input(*this, lp.paddings, sizes, 2, 5);
    refuse_mirror_past_input(*this, lp.pad_mode, lp.paddings, sizes, 5);
    return true;
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0);
    const pad3d_layer_param& lp = param->layer_param_u.pad3d_param;
    qy7104x_call_entry<pad3d_param_t>(*this, backend_entry::pad3d, false, [&](pad3d_param_t& p) {
      p.is_local = 0;
      p.input_addr = net_graph->get_tensor_global_mem(in)->address;
      p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
      p.input_n = net_graph->get_tensor_nums(in);
      p.input_c = net_graph->get_tensor_channels(in);
      p.input_d = net_graph->get_tensor_depth(in, GROUP_3D);
      p.input_h = net_graph->get_tensor_height(in, GROUP_3D);
      p.input_w = net_graph->get_tensor_width(in, GROUP_3D);
      for (int i = 0; i < 5; ++i) {
        p.pad[i][0] = lp.paddings[i][0];
        p.pad[i][1] = lp.paddings[i][1];
      }
      p.pad_mode = lp.pad_mode;
      p.pad_val = lp.pad_val;
      p.dtype = net_graph->get_tensor_data_type(in);
    });
  }
};

REGISTER_QY7104X_LAYER(Pad, QYNET_PAD);
REGISTER_QY7104X_LAYER(Pad3d, QYNET_PAD3D);

}  // namespace qycompiler
