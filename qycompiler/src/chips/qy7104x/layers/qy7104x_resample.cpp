// QY7104XUpsample, QY7104XUpsampleMask, QY7104XInterp, QY7104XGridsample:
// resample the spatial dimensions. Static-only: the records carry the
// tensors' global addresses or local offsets and their sizes.
#include <cstdint>
#include <string>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "grid_sample_limits.h"
#include "interp_limits.h"
#include "layers/index/qycompiler_indexlayers.h"
#include "layers/resize/qycompiler_interplayer.h"
#include "layers/resize/qycompiler_upsamplelayer.h"
#include "layers/resize/qycompiler_upsamplemasklayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"
#include "upsample_limits.h"
#include "upsamplemask_limits.h"

namespace qycompiler {

namespace {

// n, c, h and w of a tensor read as 4-D.
void nchw(const NetGraph& g, int tensor, int32_t* n, int32_t* c, int32_t* h, int32_t* w) {
  if (n != nullptr) *n = g.get_tensor_nums(tensor);
  if (c != nullptr) *c = g.get_tensor_channels(tensor);
  *h = g.get_tensor_height(tensor, GROUP_NORMAL);
  *w = g.get_tensor_width(tensor, GROUP_NORMAL);
}

bool divides(int a, int b) { return a > 0 && b % a == 0; }

// The parameters both interpolation records carry; the flags as 0 or 1.
template <typename Record>
void interp_assign(const interp_layer_param& lp, Record& p) {
  p.pad_bag = lp.pad_bag;
  p.pad_end = lp.pad_end;
  p.align_corners = lp.align_corners != 0 ? 1 : 0;
  p.half_pixel_centers = lp.half_pixel_centers != 0 ? 1 : 0;
  p.platform_sp = lp.platform_sp;
}

}  // namespace

class QY7104XUpsample : public qycompiler_upsamplelayer {
 public:
  // Its size x size outputs of one element fit the global kernel's buffers
  // only up to a factor (169 FP32, 239 16-bit); a local group takes any.
  void refuse_global_size() const {
    const int size = param->layer_param_u.upsample_param.size;
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (!upsample_limits::size_fits(size, TPUInfo::get_data_byte_size(t)))
      QY_FATAL_NO_TRACE(
          "%s: a nearest upsample by %d has no QY7104X global kernel: the chip's upsample keeps "
          "the outputs of one element in %lld bytes a lane",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), size,
          static_cast<long long>(upsample_limits::kLocalBytes / 2 - upsample_limits::kBankBytes));
  }
  // Asked of every layer that runs alone when the memory is planned, before
  // any code.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_global_size();
    qycompiler_upsamplelayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0);
    refuse_global_size();
    qy7104x_call_entry<upsample_param_t>(
        *this, backend_entry::upsample_global, false, [&](upsample_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
          nchw(*net_graph, in, &p.input_n, &p.input_c, &p.input_h, &p.input_w);
          p.size = param->layer_param_u.upsample_param.size;
          p.if_relu = param->if_relu;
          p.dtype = net_graph->get_tensor_data_type(in);
        });
  }
  // A 3-D group folds its depth slice into n.
  void qytpu_forward_local() override {
    qy7104x_call_entry<upsample_param_t>(
        *this, backend_entry::upsample_local, true, [&](upsample_param_t& p) {
          p.input_addr = static_cast<uint32_t>(input_offset);
          p.output_addr = static_cast<uint32_t>(output_offset);
          p.input_n = input_n * net_graph->get_tensor_param(in_tensors.at(0)).d_slice;
          p.input_c = input_c;
          p.input_h = input_h;
          p.input_w = input_w;
          p.size = param->layer_param_u.upsample_param.size;
          p.if_relu = param->if_relu;
          p.dtype = input_dtype;
        });
  }
};

class QY7104XUpsampleMask : public qycompiler_upsamplemasklayer {
 public:
  // The kernel spreads whole top planes, or steps of bottom rows, in a
  // lane: a window of no rows or columns or a step of no row is refused
  // naming the node.
  void refuse_what_does_not_fit() const {
    int32_t bh = 0, bw = 0, th = 0, tw = 0;
    nchw(*net_graph, in_tensors.at(0), nullptr, nullptr, &bh, &bw);
    nchw(*net_graph, out_tensors.at(0), nullptr, nullptr, &th, &tw);
    if (!upsamplemask_limits::plan_fits(bh, bw, th, tw))
      QY_FATAL_NO_TRACE(
          "%s: a max unpool from %dx%d to %dx%d has no QY7104X kernel: the chip's kernel spreads "
          "windows of at least one row and column, a step of rows of them in %lld bytes a lane",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), bh, bw, th, tw,
          static_cast<long long>(upsamplemask_limits::kLocalBytes));
  }
  // Asked when the memory is planned, before any code: the layer runs
  // alone.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_what_does_not_fit();
    qycompiler_upsamplemasklayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0), mask = in_tensors.at(1), out = out_tensors.at(0);
    refuse_what_does_not_fit();
    qy7104x_call_entry<upsamplemask_param_t>(
        *this, backend_entry::upsamplemask_global, false, [&](upsamplemask_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.mask_addr = net_graph->get_tensor_global_mem(mask)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out)->address;
          nchw(*net_graph, in, &p.input_n, &p.input_c, &p.input_h, &p.input_w);
          nchw(*net_graph, out, nullptr, &p.output_c, &p.output_h, &p.output_w);
        });
  }
};

class QY7104XInterp : public qycompiler_interplayer {
 public:
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code: such a layer takes the global kernel.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_unbuilt_forms(in_tensors.at(0), out_tensors.at(0), true);
    qycompiler_interplayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    refuse_unbuilt_forms(in, out, true);
    qy7104x_call_entry<interp_global_param_t>(
        *this, backend_entry::interp_global, false, [&](interp_global_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out)->address;
          nchw(*net_graph, in, &p.input_n, &p.input_c, &p.input_h, &p.input_w);
          nchw(*net_graph, out, nullptr, nullptr, &p.output_h, &p.output_w);
          interp_assign(param->layer_param_u.interp_param, p);
          p.dtype = net_graph->get_tensor_data_type(out);
        });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<interp_local_param_t>(*this, backend_entry::interp_local, true,
                                             [&](interp_local_param_t& p) {
                                               p.input_addr = input_offset;
                                               p.output_addr = output_offset;
                                               p.input_n = input_shape[0];
                                               p.input_c = input_shape[1];
                                               p.input_h = input_shape[2];
                                               p.input_w = input_shape[3];
                                               p.output_h = output_shape[2];
                                               p.output_w = output_shape[3];
                                               interp_assign(param->layer_param_u.interp_param, p);
                                               p.dtype = input_dtype;
                                             });
  }
  // Local only for whole-number enlargements in the conventions the local
  // kernel follows.
  bool has_local_layer(int id) const override {
    int in[4], out[4];
    shapes(id, in, out);
    const interp_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.interp_param;
    // Past the kernels' extents the global layer refuses it.
    return interp_limits::local_form_fits(lp.pad_bag, lp.pad_end, in[2], in[3], out[2], out[3],
                                          lp.platform_sp, lp.align_corners != 0,
                                          lp.half_pixel_centers != 0);
  }
  // Asked when the layers are grouped: a size no kernel takes is refused
  // there, before any code.
  bool if_set_to_global_layer(int id) override {
    set_layer_id(id);
    refuse_unbuilt_forms(in_tensors.at(0), out_tensors.at(0), false);
    return !has_local_layer(id);
  }
  bool allow_data_split(int id, int dim) override {
    if (dim != 2 && dim != 3) return false;
    const interp_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.interp_param;
    int in[4], out[4];
    shapes(id, in, out);
    const DATA_TYPE_T t =
        net_graph->get_tensor_data_type(net_graph->get_layer_input_tensors(id).at(0));
    return lp.platform_sp == 3 && divides(in[dim], out[dim]) && lp.pad_bag == 0 &&
           lp.pad_end == 0 && lp.align_corners == 0 && lp.half_pixel_centers == 0 &&
           (t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16);
  }

 private:
  // The global kernel's forms: codes 0, 4 and 5; codes 3 and 7 without
  // aligned corners for whole enlargements, 7 with half-pixel centres for
  // any whole enlargement. Another form would stop inside the kernel.
  // typed: the layer's code is begun (the types are final).
  void refuse_unbuilt_forms(int in, int out, bool typed) const {
    const interp_layer_param& lp = param->layer_param_u.interp_param;
    int ih = 0, iw = 0, oh = 0, ow = 0;
    nchw(*net_graph, in, nullptr, nullptr, &ih, &iw);
    nchw(*net_graph, out, nullptr, nullptr, &oh, &ow);
    const bool whole = divides(ih, oh) && divides(iw, ow);
    const int code = lp.platform_sp;
    bool built = code == 0 || code == 4 || code == 5;
    if (code == 3) built = lp.align_corners == 0 && whole;
    if (code == 7)
      built = lp.half_pixel_centers != 0 ? whole : lp.align_corners == 0 && whole;
    if (built) {
      refuse_past_limits(in, out, code, whole, typed);
      return;
    }
    if (!typed) return;
    QY_FATAL_NO_TRACE(
        "%s: resize code %d (align_corners %d, half_pixel_centers %d) from %dx%d to %dx%d has no "
        "QY7104X kernel (it takes codes 0, 4 and 5, and codes 3 and 7 without aligned corners for "
        "whole enlargements); USING_CPU_INTERP=1 keeps resizes on the host",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), code,
        lp.align_corners != 0 ? 1 : 0, lp.half_pixel_centers != 0 ? 1 : 0, ih, iw, oh, ow);
  }

  // Sizes the built forms' kernels cannot take: heights and widths past
  // their 16-bit fields, and a whole bilinear enlargement on its own path
  // whose output row does not fit the kernel's two banks a lane. Until the types are final
  // (typed) the 16-bit modes may still halve the row: it is judged in them.
  void refuse_past_limits(int in, int out, int code, bool whole, bool typed) const {
    int ih = 0, iw = 0, oh = 0, ow = 0, c = 0;
    nchw(*net_graph, in, nullptr, &c, &ih, &iw);
    nchw(*net_graph, out, nullptr, nullptr, &oh, &ow);
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!interp_limits::extent_fits(ih, iw) || !interp_limits::extent_fits(oh, ow))
      QY_FATAL_NO_TRACE(
          "%s: a resize from %dx%d to %dx%d has no QY7104X kernel: the chip's resize takes "
          "heights and widths up to %d",
          node.c_str(), ih, iw, oh, ow, interp_limits::kMaxExtent);
    const int bytes = typed ? TPUInfo::get_data_byte_size(net_graph->get_tensor_data_type(out)) : 2;
    const bool own_path = interp_limits::bilinear_enlarge_taken(
        ih, iw, oh, ow, param->layer_param_u.interp_param.align_corners != 0);
    if (code == 4 && whole && own_path && !interp_limits::bilinear_enlarge_fits(c, oh, ow, bytes))
      QY_FATAL_NO_TRACE(
          "%s: a whole bilinear enlargement of %d channels to %dx%d has no QY7104X kernel: the "
          "chip's kernel keeps output rows of at most %lld elements for %d channels",
          node.c_str(), c, oh, ow,
          static_cast<long long>(interp_limits::bilinear_enlarge_widest(c, bytes)), c);
  }

  void shapes(int id, int* in, int* out) const {
    net_graph->get_tensor_dim(net_graph->get_layer_input_tensors(id).at(0), in, 4, false);
    net_graph->get_tensor_dim(net_graph->get_layer_output_tensors(id).at(0), out, 4, false);
  }
};

class QY7104XGridsample : public qycompiler_gridsamplelayer {
 public:
  // Asked when the layers are grouped: an input past the kernel's 16-bit
  // extents, or an output whose index table does not fit the L2 SRAM, is
  // refused there, naming the node.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    int ih = 0, iw = 0, oh = 0, ow = 0;
    nchw(*net_graph, in_tensors.at(0), nullptr, nullptr, &ih, &iw);
    nchw(*net_graph, out_tensors.at(0), nullptr, nullptr, &oh, &ow);
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!grid_sample_limits::input_extent_fits(ih) || !grid_sample_limits::input_extent_fits(iw))
      QY_FATAL_NO_TRACE(
          "%s: a grid sample of a %dx%d input has no QY7104X kernel: the chip's sampler takes "
          "input heights and widths up to %d",
          node.c_str(), ih, iw, grid_sample_limits::kMaxInputExtent);
    if (!grid_sample_limits::index_table_fits(oh, ow))
      QY_FATAL_NO_TRACE(
          "%s: a grid sample to %dx%d has no QY7104X kernel: the chip's sampler takes up to %lld "
          "output positions an item",
          node.c_str(), oh, ow, static_cast<long long>(grid_sample_limits::kL2Bytes / 4));
    return qycompiler_gridsamplelayer::if_set_to_global_layer(layer_id);
  }
  void global_layer_proc() override {
    const int in = in_tensors.at(0), grid = in_tensors.at(1), out = out_tensors.at(0);
    qy7104x_call_entry<grid_sample_global_param_t>(
        *this, backend_entry::grid_sample_global, false, [&](grid_sample_global_param_t& p) {
          p.input_addr = net_graph->get_tensor_global_mem(in)->address;
          p.grid_addr = net_graph->get_tensor_global_mem(grid)->address;
          p.output_addr = net_graph->get_tensor_global_mem(out)->address;
          nchw(*net_graph, in, &p.input_n, &p.input_c, &p.input_h, &p.input_w);
          nchw(*net_graph, out, nullptr, nullptr, &p.output_h, &p.output_w);
          const grid_sample_layer_param& lp = param->layer_param_u.grid_sample_param;
          p.align_corners = lp.align_corners;
          p.interp_mode = lp.interp_mode;
          p.padding_mode = lp.padding_mode;
          p.dtype = net_graph->get_tensor_data_type(out);
        });
  }
};

REGISTER_QY7104X_LAYER(Upsample, QYNET_UPSAMPLE);
REGISTER_QY7104X_LAYER(UpsampleMask, QYNET_UPSAMPLEMASK);
REGISTER_QY7104X_LAYER(Interp, QYNET_INTERP);
REGISTER_QY7104X_LAYER(Gridsample, QYNET_GRID_SAMPLE);

}  // namespace qycompiler
