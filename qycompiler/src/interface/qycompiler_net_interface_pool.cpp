// Window layers: 2-D and 3-D pooling, TensorFlow pooling, adaptive pooling,
// ROI pooling, region proposals, upsampling and interpolation. Output sizes
// are the caller's or left to tensor inference.
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// The mask covers dims 2 and 3 of `shape`, which must exist.
std::vector<int> mask_shape(const std::vector<int>& shape, const std::string& layer_name) {
  // Both dims are read by index below, so a shorter shape has to stop here. The message carries
  // the layer name because this helper has no other way to say which layer failed.
  QY_ASSERT(shape.size() >= 4, "layer '%s': a mask needs a shape of at least 4 dims, got %zu",
            layer_name.c_str(), shape.size());
  // The batch and channel dims become 1, so one plane of coefficients stands for the whole tensor:
  // a shape of {4, 64, 112, 112} gives a mask of {1, 1, 112, 112}, which is 12544 values.
  return {1, 1, shape[2], shape[3]};
}

// Appends one tensor per name, in the order of the names. That order is the order of the layer's
// outputs, which matters for the pooling layers that have a second output.
void insert_outputs(tensor_list_t& outs, const shape_list_t& shapes, const name_list_t& names,
                    DATA_TYPE_T dtype, const std::string& layer_name) {
  // The loop below runs over the names and uses the same index on the shapes, so the two lists
  // must be equally long. A layer with no output is refused as well.
  QY_ASSERT(!names.empty() && shapes.size() == names.size(),
            "layer '%s': %zu output shapes for %zu output names", layer_name.c_str(), shapes.size(),
            names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // All outputs of one layer share the same data type; there is no way to give the second output
    // its own type through this helper.
    insert_neuron_tensor(outs, shapes[i], names[i], dtype, 0);
  }
}

// Adds a pooling layer of one input, with the mask coefficient as its second
// input when with_mask (float whatever the layer's data types).
void add_pool_layer(layer_param& param, const std::vector<int>& input_shape,
                    const std::string& input_name, DATA_TYPE_T input_dtype, bool with_mask,
                    const float* coeff_mask, const shape_list_t& output_shapes,
                    const name_list_t& output_names, DATA_TYPE_T output_dtype,
                    const std::string& layer_name, qycompiler_net* net) {
  // Both lists are local and filled completely before the layer is added. A failed check on the
  // mask or on the outputs therefore stops before the net's add call is reached.
  tensor_list_t ins;
  tensor_list_t outs;
  // The data input has to go in first, since the mask is defined by its position as the second
  // input.
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  if (with_mask) {
    // The mask takes its height and width from the input, not from the output: an input of {1, 64,
    // 56, 56} gets a mask of {1, 1, 56, 56}. The coefficient's name is the layer name plus a
    // suffix, so two masked layers need different layer names to get different coefficient names.
    insert_coeff_tensor(ins, mask_shape(input_shape, layer_name), layer_name + "_mask_coeff",
                        DTYPE_FP32, coeff_mask);
  }
  insert_outputs(outs, output_shapes, output_names, output_dtype, layer_name);
  // The lists are moved into the call, so ins and outs must not be read after this line.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Adds a layer of the listed inputs, all FP32 but input `typed` of
// `typed_dtype`, and one output.
void add_listed_layer(layer_param& param, const shape_list_t& input_shapes,
                      const name_list_t& input_names, size_t typed, DATA_TYPE_T typed_dtype,
                      const std::vector<int>& output_shape, const std::string& output_name,
                      DATA_TYPE_T output_dtype, qycompiler_net* net) {
  // The lists are indexed together without a check here. Callers must have made sure that there
  // are as many shapes as names, as the region and proposal functions below do before they call.
  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t i = 0; i < input_names.size(); ++i) {
    // The index picks out the one input with its own type. With typed = 1 and three inputs, inputs
    // 0 and 2 are FP32 and input 1 gets typed_dtype.
    insert_neuron_tensor(ins, input_shapes[i], input_names[i],
                         i == typed ? typed_dtype : DTYPE_FP32, 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace

// Copies the 2-D pooling settings into a layer record and leaves the tensors to add_pool_layer.
// Nothing is checked or computed from the window here: kernel, pads and output shapes are taken as
// given, and the C entry below does its refusing before it calls.
void qycompiler_net_inf_pooling(
    const std::vector<int>& input_shape, const shape_list_t& output_shapes,
    const std::string& input_name, const name_list_t& output_names, int kh, int kw, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, bool is_avg_pool,
    bool avg_pooling_mode, bool is_global_pool, int out_ceil_mode, const std::string& layer_name,
    const float* coeff_mask, qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
    int scale, int rshift, int rshift_mode, int dh, int dw, int quant_mode) {
  layer_param param(QYNET_POOL);
  param.result_add = 0;
  // The reference writes straight into param, so the settings are in place when param is handed on
  // at the end. Only the record that belongs to the layer type given to the constructor is filled.
  pool_layer_param& p = param.layer_param_u.pool_param;
  p.kh = kh;
  p.kw = kw;
  p.pad_h = pad_h;
  // Padding is held per side, before and after, so an uneven padding such as 0 before and 1 after
  // can be expressed for each axis.
  p.pad_h_after = pad_h_after;
  p.pad_w = pad_w;
  p.pad_w_after = pad_w_after;
  p.stride_h = stride_h;
  p.stride_w = stride_w;
  p.is_avg_pool = is_avg_pool;
  p.avg_pooling_mode = avg_pooling_mode;
  p.is_global_pool = is_global_pool;
  p.out_ceil_mode = out_ceil_mode;
  p.scale = scale;
  p.rshift = rshift;
  p.rshift_mode = rshift_mode;
  // The output type goes to two places, this record and the output tensors built by
  // add_pool_layer. Both come from the same argument, so they agree; a change to one has to reach
  // the other.
  p.out_dtype = output_dtype;
  p.dh = dh;
  p.dw = dw;
  p.quant_mode = quant_mode;
  // A mask is listed only when there are two outputs and coefficient data is given. With two
  // outputs and a null coeff_mask the layer has one input; with one output a given coeff_mask is
  // not used.
  add_pool_layer(param, input_shape, input_name, input_dtype,
                 output_names.size() == 2 && coeff_mask != nullptr, coeff_mask, output_shapes,
                 output_names, output_dtype, layer_name, net);
}

// Works like the 2-D function with a third axis t for kernel, padding and stride, which comes
// before h and w in the argument list. It has no scale, shift or dilation arguments, and the
// record gets no output type: that reaches the layer only through the output tensors.
void qycompiler_net_inf_pooling3d(
    const std::vector<int>& input_shape, const shape_list_t& output_shapes,
    const std::string& input_name, const name_list_t& output_names, int kt, int kh, int kw,
    int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after,
    int stride_t, int stride_h, int stride_w, bool is_avg_pool, bool avg_pooling_mode,
    bool is_global_pool, int out_ceil_mode, const std::string& layer_name, const float* coeff_mask,
    qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, int quant_mode) {
  layer_param param(QYNET_POOL3D);
  param.result_add = 0;
  // This is a different record from the 2-D one, with its own fields. A setting added to one kind
  // of pooling has to be added to the other separately.
  pool3d_layer_param& p = param.layer_param_u.pool3d_param;
  p.kt = kt;
  p.kh = kh;
  p.kw = kw;
  p.pad_t = pad_t;
  p.pad_t_after = pad_t_after;
  p.pad_h = pad_h;
  p.pad_h_after = pad_h_after;
  p.pad_w = pad_w;
  p.pad_w_after = pad_w_after;
  p.stride_t = stride_t;
  p.stride_h = stride_h;
  p.stride_w = stride_w;
  p.is_avg_pool = is_avg_pool;
  p.avg_pooling_mode = avg_pooling_mode;
  p.is_global_pool = is_global_pool;
  p.out_ceil_mode = out_ceil_mode;
  p.quant_mode = quant_mode;
  // Two outputs always list the mask, with or without its data.
  add_pool_layer(param, input_shape, input_name, input_dtype, output_names.size() == 2, coeff_mask,
                 output_shapes, output_names, output_dtype, layer_name, net);
}

// Adds a pooling layer with exactly one input and one output, so there is no mask and no layer
// name. The four pads are named by side, and the order is up, down, left, right.
void qycompiler_net_inf_pooling_tf(const std::vector<int>& input_shape,
                                   const std::vector<int>& output_shape,
                                   const std::string& input_name, const std::string& output_name,
                                   int kh, int kw, int up_pad_h, int down_pad_h, int left_pad_w,
                                   int right_pad_w, int stride_h, int stride_w, bool is_avg_pool,
                                   qycompiler_net* net, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_POOLTF);
  param.result_add = 0;
  pooltf_layer_param& p = param.layer_param_u.pooltf_param;
  p.kh = kh;
  p.kw = kw;
  p.stride_h = stride_h;
  p.stride_w = stride_w;
  p.is_avg_pool = is_avg_pool;
  // This entry has no argument for global pooling, so the flag is cleared explicitly and the layer
  // uses the kernel and strides it is given.
  p.is_global_pool = 0;
  p.up_pad_h = up_pad_h;
  p.down_pad_h = down_pad_h;
  p.left_pad_w = left_pad_w;
  p.right_pad_w = right_pad_w;
  // The input and output types are passed separately, next to the shape and name each belongs to.
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// The caller gives the size of the result, pooled_h by pooled_w, in place of a kernel and a
// stride. Both tensors are fixed to FP32, which is why there are no data type arguments.
void qycompiler_net_inf_adaptivepooling(const std::vector<int>& input_shape,
                                        const std::vector<int>& output_shape,
                                        const std::string& input_name,
                                        const std::string& output_name, int pooled_h, int pooled_w,
                                        int pool_kind, qycompiler_net* net) {
  layer_param param(QYNET_ADAPTIVEPOOLING);
  param.result_add = 0;
  adaptivepooling_layer_param& p = param.layer_param_u.adaptivepooling_param;
  // The value is stored as it comes. Kind 0 means average and other kinds mean maximum, the same
  // reading that the C entry uses when it replaces a 1x1 case by global pooling.
  p.pool_kind = pool_kind;
  p.pooled_h = pooled_h;
  p.pooled_w = pooled_w;
  add_neuron_io_layer(param, input_shape, input_name, DTYPE_FP32, output_shape, output_name,
                      DTYPE_FP32, net);
}

// The factor is taken from the caller, and one value is stored for the layer. This differs from
// the masked variant below, which works out separate height and width factors from the shapes.
void qycompiler_net_inf_upsample(const std::vector<int>& input_shape,
                                 const std::vector<int>& output_shape,
                                 const std::string& input_name, const std::string& output_name,
                                 int size, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                 DATA_TYPE_T output_dtype) {
  layer_param param(QYNET_UPSAMPLE);
  param.result_add = 0;
  param.layer_param_u.upsample_param.size = size;
  add_neuron_io_layer(param, input_shape, input_name, input_dtype, output_shape, output_name,
                      output_dtype, net);
}

// Adds an upsampling layer whose factors come from the shapes and which can carry a mask as its
// last input. The checks come first because the factors read dims 2 and 3 of input 0 and of the
// output.
void qycompiler_net_inf_upsamplemask(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, const std::string& output_name,
                                     const std::string& layer_name, const float* coeff_mask,
                                     qycompiler_net* net) {
  // At least one input is needed because input 0 sets the factors, and equal counts are needed
  // because the loop below uses one index for both lists.
  QY_ASSERT(!input_names.empty() && input_shapes.size() == input_names.size(),
            "layer '%s': %zu input shapes for %zu input names", layer_name.c_str(),
            input_shapes.size(), input_names.size());
  // This refers to the caller's list and does not copy it, which is fine as the list is not
  // changed in this function.
  const std::vector<int>& in0 = input_shapes[0];
  // The output shape cannot be left empty for inference here, unlike for plain pooling, since the
  // factors are computed from it.
  QY_ASSERT(in0.size() >= 4 && output_shape.size() >= 4,
            "layer '%s': input 0 (%zu dims) and output (%zu dims) need at least 4 dims",
            layer_name.c_str(), in0.size(), output_shape.size());
  // An empty input would make the factors a division by zero.
  QY_ASSERT(in0[2] > 0 && in0[3] > 0, "layer '%s': input 0 height %d and width %d",
            layer_name.c_str(), in0[2], in0[3]);
  layer_param param(QYNET_UPSAMPLEMASK);
  param.result_add = 0;
  // The factors are integer quotients of output over input. An input 0 of {1, 64, 28, 14} and an
  // output of {1, 64, 56, 56} give size_h = 56 / 28 = 2 and size_w = 56 / 14 = 4. Only input 0
  // counts; the shapes of further inputs play no part.
  param.layer_param_u.upsamplemask_param.size_h = output_shape[2] / in0[2];
  param.layer_param_u.upsamplemask_param.size_w = output_shape[3] / in0[3];

  tensor_list_t ins;
  tensor_list_t outs;
  // The inputs keep the caller's order, so input 0 of the layer is the same one the factors were
  // taken from.
  for (size_t i = 0; i < input_names.size(); ++i) {
    insert_neuron_tensor(ins, input_shapes[i], input_names[i], DTYPE_FP32, 0);
  }
  // The mask has the height and width of the output, whereas a pooling mask has those of the
  // input. It is appended after all neuron inputs, so its position depends on how many inputs were
  // given: with two inputs it is the third.
  if (coeff_mask != nullptr) {
    insert_coeff_tensor(ins, mask_shape(output_shape, layer_name),
                        layer_name + "_upsample_mask_coeff", DTYPE_FP32, coeff_mask);
  }
  insert_neuron_tensor(outs, output_shape, output_name, DTYPE_FP32, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Adds a layer that pools from a feature map, input 0, over the regions of input 1. The order of
// the two is fixed, and the single dtype applies to the feature map and the output.
void qycompiler_net_inf_roipooling(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   int pooled_h, int pooled_w, float spatial_scale, int extra,
                                   qycompiler_net* net, DATA_TYPE_T dtype) {
  // The two inputs are read by index, so both lists need two entries. More than two are accepted,
  // but only the first two become inputs of the layer. The message uses the output name, as this
  // function gets no layer name.
  QY_ASSERT(input_shapes.size() >= 2 && input_names.size() >= 2,
            "roi pooling '%s': %zu input shapes and %zu names, expected the feature map and the "
            "regions",
            output_name.c_str(), input_shapes.size(), input_names.size());
  layer_param param(QYNET_ROIPOOLING);
  param.result_add = 0;
  roipooling_layer_param& r = param.layer_param_u.roipooling_param;
  r.pooled_h = pooled_h;
  r.pooled_w = pooled_w;
  r.spatial_scale = spatial_scale;
  // The argument called extra ends up as the layer's roi_num, so that is the value callers have to
  // pass in it.
  r.roi_num = extra;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shapes[0], input_names[0], dtype, 0);
  // The regions stay FP32 whatever dtype is, so a feature map of another type does not change the
  // type of the region input.
  insert_neuron_tensor(ins, input_shapes[1], input_names[1], DTYPE_FP32, 0);
  insert_neuron_tensor(outs, output_shape, output_name, dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Differs from plain ROI pooling in its window, which is a square grid given by one number, and in
// its types: the feature map and the output can each have their own.
void qycompiler_net_inf_psroipooling(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, const std::string& output_name,
                                     int output_dim, int group_size, float spatial_scale,
                                     int roi_num, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype) {
  // The loop in add_listed_layer indexes shapes by the position of the name, so the counts are
  // compared before it is called.
  QY_ASSERT(!input_names.empty() && input_shapes.size() == input_names.size(),
            "psroi pooling '%s': %zu input shapes for %zu input names", output_name.c_str(),
            input_shapes.size(), input_names.size());
  layer_param param(QYNET_PSROIPOOLING);
  param.result_add = 0;
  psroipooling_layer_param& r = param.layer_param_u.psroipooling_param;
  // One argument fills three fields: a group_size of 7 gives pooled_h = 7, pooled_w = 7 and
  // group_size = 7. They must stay equal, so change them together.
  r.pooled_h = group_size;
  r.pooled_w = group_size;
  r.spatial_scale = spatial_scale;
  r.out_dtype = output_dtype;
  r.output_dim = output_dim;
  r.group_size = group_size;
  r.roi_num = roi_num;
  // Index 0 marks the feature map as the input with its own type; the regions at index 1 come out
  // as FP32.
  add_listed_layer(param, input_shapes, input_names, 0, input_dtype, output_shape, output_name,
                   output_dtype, net);
}

// Adds a region proposal layer. output_shape is a reference that is not const, because the
// function overwrites its first dim; the caller sees the change, and the vector must be one it can
// spare.
void qycompiler_net_inf_rpnproposal(const shape_list_t& input_shapes,
                                    std::vector<int>& output_shape, const name_list_t& input_names,
                                    const std::string& output_name, int feat_stride, int base_size,
                                    int min_size, int pre_nms_topN, int post_nms_topN,
                                    float nms_thresh, float score_thresh, qycompiler_net* net,
                                    DATA_TYPE_T input1_dtype, float scale_val) {
  QY_ASSERT(!input_names.empty() && input_shapes.size() == input_names.size(),
            "rpn '%s': %zu input shapes for %zu input names", output_name.c_str(),
            input_shapes.size(), input_names.size());
  // Dim 0 is assigned further down, so the shape must have at least one dim. An empty shape, which
  // elsewhere asks for inference, is refused here.
  QY_ASSERT(!output_shape.empty(), "rpn '%s': the output shape has no dims", output_name.c_str());
  layer_param param(QYNET_RPN);
  param.result_add = 0;
  rpn_layer_param& r = param.layer_param_u.rpn_param;
  r.feat_stride_ = feat_stride;
  r.base_size_ = base_size;
  r.min_size_ = min_size;
  r.pre_nms_topN_ = pre_nms_topN;
  // This limit goes into the layer record only. The first dim of the output does not follow it:
  // with post_nms_topN = 100 the output shape still starts with 200.
  r.post_nms_topN_ = post_nms_topN;
  r.nms_thresh_ = nms_thresh;
  r.score_thresh_ = score_thresh;
  r.scale_val_ = scale_val;
  // The layer always emits 200 proposals.
  output_shape[0] = 200;
  // Index 1 makes input1_dtype apply to the second input alone. The other inputs and the output
  // are FP32.
  add_listed_layer(param, input_shapes, input_names, 1, input1_dtype, output_shape, output_name,
                   DTYPE_FP32, net);
}

// Takes raw C pointers and not vectors, unlike the other functions of its kind, because the output
// size comes from one of two sources and only the one in use should be converted and checked.
void qycompiler_net_inf_interp(const int* input_shape, int input_dims, const char* input_name,
                               int shape_is_fixed, const int* output_shape, int output_dims,
                               const char* shape_name, const char* output_name, int pad_bag,
                               int pad_end, int align_corners, int half_pixel_centers,
                               int platform_sp, DATA_TYPE_T input_dtype, qycompiler_net* net) {
  const char* what = "interp";
  // The returned strings are not kept. The raw names are what goes into the tensors further down,
  // so these calls have to come before them.
  flat_string(input_name, "the input name", what);
  flat_string(output_name, "the output name", what);
  layer_param param(QYNET_INTERP);
  param.result_add = 0;
  interp_layer_param& r = param.layer_param_u.interp_param;
  // This flag tells the layer which source of the output size to use, and the same value decides
  // below how the inputs are built. The two must stay in step.
  r.shape_is_fixed = shape_is_fixed;
  r.pad_bag = pad_bag;
  r.pad_end = pad_end;
  r.align_corners = align_corners;
  r.half_pixel_centers = half_pixel_centers;
  r.platform_sp = platform_sp;
  tensor_list_t ins;
  tensor_list_t outs;
  // The data input is always the first; the shape tensor, if there is one, follows as the second.
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dims, input_dtype, 0);
  // With 0 the size is known only from another tensor, so that tensor becomes an input and
  // output_shape is not read. With any other value the size is copied into the record and
  // shape_name is not read, so it may be null.
  if (shape_is_fixed == 0) {
    common_insert_tensor(ins, flat_string(shape_name, "the shape tensor name", what), nullptr);
  } else {
    // The record holds at most 8 entries.
    const std::vector<int> fixed = flat_shape(output_shape, output_dims, "output shape", what);
    // The count and the entries belong together: an output shape of {1, 3, 224, 224} sets
    // shape_dims = 4 and fills shape[0] to shape[3]. Entries after those are not written here.
    r.shape_dims = output_dims;
    for (size_t i = 0; i < fixed.size(); ++i) r.shape[i] = fixed[i];
  }
  // The output is listed by name alone. Even a fixed size is not attached to the tensor; it
  // travels in the layer record filled above.
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// The C arguments of a pooling entry as vectors: one input, the outputs, and
// the layer name (checked as a layer name only when a mask coefficient is
// named after it).
struct pool_entry_io {
  // A plain pointer obtained from the handle. This struct has no destructor that would free it, so
  // copying or dropping the struct leaves the net alone.
  qycompiler_net* net;
  std::vector<int> in_shape;
  std::string in_name;
  // Shapes and names are parallel lists: entry i of both describes output i.
  shape_list_t out_shapes;
  name_list_t out_names;
  // May be empty. Code that needs a name for a message falls back to the name of the first output.
  std::string layer;
};

// Turns the arguments shared by the 2-D and 3-D pooling entries into one value. The handle is
// resolved first, and entry is passed along so that messages can name the C function that was
// called.
pool_entry_io flat_pool_io(void* handle, const char* entry, const int* input_shape,
                           int input_shape_dim, const char* input_name, int output_num,
                           const int* const* output_shape, const int* output_shape_dim,
                           const char* const* output_name, const char* layer_name,
                           const float* coeff_mask) {
  pool_entry_io io;
  io.net = flat_net(handle, entry);
  common_proc_tensor_info(io.in_shape, io.in_name, input_shape, input_shape_dim, input_name);
  flat_tensor_list(output_num, output_shape, output_shape_dim, output_name, io.out_shapes,
                   io.out_names, "output", entry);
  // The two helpers differ in their arguments: the one for a name that a coefficient will be built
  // from also gets the handle, the other only converts the string.
  io.layer = coeff_mask != nullptr ? flat_layer_name(handle, layer_name, entry)
                                   : flat_string(layer_name, "layer name", entry);
  return io;
}

// The C arguments of a one-input, one-output entry as vectors.
struct single_io {
  // Set from the handle by flat_single_io, which is the way to get a filled struct; a bare one has
  // no defined value here.
  qycompiler_net* net;
  std::vector<int> in_shape, out_shape;
  std::string in_name, out_name;
};

// Does the common first step of the entries for TensorFlow pooling, adaptive pooling and
// upsampling, so that they go on with vectors and strings and no longer with pointer and length
// pairs.
single_io flat_single_io(void* handle, const char* entry, const int* input_shape,
                         int input_shape_dim, const char* input_name, const int* output_shape,
                         int output_shape_dim, const char* output_name) {
  single_io io;
  io.net = flat_net(handle, entry);
  common_proc_io_info(io.in_shape, io.out_shape, io.in_name, io.out_name, input_shape,
                      input_shape_dim, input_name, output_shape, output_shape_dim, output_name);
  return io;
}

// The C arguments of an entry with a list of inputs and one output.
struct list_io {
  // Borrowed from the handle in the same way as in the other two structs, and not released by this
  // one.
  qycompiler_net* net;
  shape_list_t in_shapes;
  name_list_t in_names;
  std::vector<int> out_shape;
  std::string out_name;
};

// The inputs are converted as a list and the output as a single tensor. The word "input" and the
// entry name are passed for use in messages about the list.
list_io flat_list_io(void* handle, const char* entry, int input_num, const int* const* input_shape,
                     const int* input_shape_dim, const char* const* input_name,
                     const int* output_shape, int output_shape_dim, const char* output_name) {
  list_io io;
  io.net = flat_net(handle, entry);
  flat_tensor_list(input_num, input_shape, input_shape_dim, input_name, io.in_shapes, io.in_names,
                   "input", entry);
  common_proc_tensor_info(io.out_shape, io.out_name, output_shape, output_shape_dim, output_name);
  return io;
}

// The feature map and the regions of a region pooling entry, one output.
list_io flat_region_io(void* handle, const char* entry, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* roi_shape, int roi_shape_dim,
                       const char* roi_name, const int* output_shape, int output_shape_dim,
                       const char* output_name) {
  // The two separate argument groups are put into arrays of two so that the list function can be
  // reused. The feature map has to be entry 0 and the regions entry 1, because the functions that
  // add the layer read them in that order. The arrays live only until the return, while the result
  // holds vectors and strings of its own.
  const int* shapes[2] = {input_shape, roi_shape};
  const int dims[2] = {input_shape_dim, roi_shape_dim};
  const char* names[2] = {input_name, roi_name};
  return flat_list_io(handle, entry, 2, shapes, dims, names, output_shape, output_shape_dim,
                      output_name);
}

// A negative output size, a window or a step of 0 are refused when the layer
// is added: they would pass until allocation or code generation and stop
// there with a line naming no layer. A global pooling takes its window from
// the input.
void refuse_unrunnable_pooling(const char* entry, const std::string& layer, int kh, int kw,
                               int stride_h, int stride_w, int is_global_pooling,
                               const shape_list_t& out_shapes, const name_list_t& out_names) {
  // Points into layer, which stays alive for the whole call, so the pointer is good for all
  // messages below.
  const char* name = layer.c_str();
  // The bound covers both lists, so this check does not depend on their lengths being equal; that
  // is asserted later, when the outputs are inserted.
  for (size_t i = 0; i < out_shapes.size() && i < out_names.size(); ++i) {
    std::string dims;
    bool negative = false;
    for (size_t k = 0; k < out_shapes[i].size(); ++k) {
      // The whole shape is written out, not just the bad dim, so the message shows where it is:
      // {1, 64, -1, 7} reads as 1,64,-1,7. An empty shape leaves negative false and passes, which
      // is how a caller asks for inference. A dim of 0 passes too.
      dims += (k == 0 ? "" : ",") + std::to_string(out_shapes[i][k]);
      negative = negative || out_shapes[i][k] < 0;
    }
    if (negative)
      QY_FATAL_NO_TRACE(
          "%s: pooling '%s' gives its output '%s' the shape [%s]: a size cannot be negative; "
          "give the pooled sizes, or no shape to have them inferred",
          entry, name, out_names[i].c_str(), dims.c_str());
  }
  // The output shapes have been checked by now, for global pooling as well. Only the kernel and
  // stride tests are skipped, so a global pooling may come with a kernel of 0x0 and a stride of 0.
  if (is_global_pooling != 0) return;
  // Each axis is tested on its own, so 3x0 is refused just like 0x0.
  if (kh < 1 || kw < 1)
    QY_FATAL_NO_TRACE("%s: pooling '%s' has the kernel %dx%d: kh and kw must be at least 1", entry,
                      name, kh, kw);
  if (stride_h < 1 || stride_w < 1)
    QY_FATAL_NO_TRACE(
        "%s: pooling '%s' has the stride %dx%d: stride_h and stride_w must be at least 1", entry,
        name, stride_h, stride_w);
}

}  // namespace

extern "C" {

// The C entry for FP32 2-D pooling. It converts the arguments, refuses values that cannot run, and
// then adds the layer; the refusing has to come before the add.
void add_pooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, int output_num, const int* const* output_shape,
                       const int* output_shape_dim, const char* const* output_name, int kh, int kw,
                       int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                       int stride_w, int is_avg_pooling, int avg_pooling_mode,
                       int is_global_pooling, int out_ceil_mode, const char* layer_name,
                       const float* coeff_mask) {
  const char* entry = "add_pooling_layer";
  flat_call(entry, [&] {
    const pool_entry_io io =
        flat_pool_io(handle, entry, input_shape, input_shape_dim, input_name, output_num,
                     output_shape, output_shape_dim, output_name, layer_name, coeff_mask);
    // An empty layer name would make the message useless, so the first output's name stands in for
    // it. This reads out_names[0] and so relies on at least one output having been converted.
    refuse_unrunnable_pooling(entry, io.layer.empty() ? io.out_names[0] : io.layer, kh, kw,
                              stride_h, stride_w, is_global_pooling, io.out_shapes, io.out_names);
    // The flags are read in two ways: average and its mode are on only for exactly 1, while global
    // is on for any value but 0. The numbers at the end are, in order, scale 1, rshift 0,
    // rshift_mode 0, dilation 1 by 1 and quant_mode 0, which means no rescaling and no gaps in the
    // window.
    qycompiler_net_inf_pooling(io.in_shape, io.out_shapes, io.in_name, io.out_names, kh, kw, pad_h,
                               pad_h_after, pad_w, pad_w_after, stride_h, stride_w,
                               is_avg_pooling == 1, avg_pooling_mode == 1, is_global_pooling != 0,
                               out_ceil_mode, io.layer, coeff_mask, io.net, DTYPE_FP32, DTYPE_FP32,
                               1, 0, 0, 1, 1, 0);
  });
}

// The 3-D entry with the caller's choice of data types. It follows the steps of the 2-D entry and
// adds a check of the depth axis, which the shared check does not know about.
void add_pooling3d_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, int output_num, const int* const* output_shape,
                            const int* output_shape_dim, const char* const* output_name, int kt,
                            int kh, int kw, int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                            int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
                            int is_avg_pooling, int avg_pooling_mode, int is_global_pooling,
                            int out_ceil_mode, const char* layer_name, const float* coeff_mask,
                            int input_dtype, int output_dtype) {
  const char* entry = "add_pooling3d_layer_v2";
  flat_call(entry, [&] {
    const pool_entry_io io =
        flat_pool_io(handle, entry, input_shape, input_shape_dim, input_name, output_num,
                     output_shape, output_shape_dim, output_name, layer_name, coeff_mask);
    // The reference names one of two strings inside io, which lives until the end of the lambda.
    // It serves messages only: the call that adds the layer gets io.layer itself, even when that
    // is empty.
    const std::string& layer = io.layer.empty() ? io.out_names[0] : io.layer;
    // Global pooling is exempt, as it is from the height and width checks. As this test comes
    // first, a call with both a bad depth kernel and a negative output size is reported for the
    // depth kernel.
    if (is_global_pooling == 0 && (kt < 1 || stride_t < 1))
      QY_FATAL_NO_TRACE(
          "%s: pooling '%s' has the depth kernel %d and stride %d: kt and stride_t must be at "
          "least 1",
          entry, layer.c_str(), kt, stride_t);
    refuse_unrunnable_pooling(entry, layer, kh, kw, stride_h, stride_w, is_global_pooling,
                              io.out_shapes, io.out_names);
    // The types arrive as plain ints, as befits a C interface, and are cast without a range check,
    // so they must be values of DATA_TYPE_T. The last argument, 0, is quant_mode.
    qycompiler_net_inf_pooling3d(
        io.in_shape, io.out_shapes, io.in_name, io.out_names, kt, kh, kw, pad_t, pad_t_after, pad_h,
        pad_h_after, pad_w, pad_w_after, stride_t, stride_h, stride_w, is_avg_pooling == 1,
        avg_pooling_mode == 1, is_global_pooling != 0, out_ceil_mode, io.layer, coeff_mask, io.net,
        static_cast<DATA_TYPE_T>(input_dtype), static_cast<DATA_TYPE_T>(output_dtype), 0);
  });
}

void add_pooling3d_layer(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, int output_num, const int* const* output_shape,
                         const int* output_shape_dim, const char* const* output_name, int kt,
                         int kh, int kw, int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                         int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
                         int is_avg_pooling, int avg_pooling_mode, int is_global_pooling,
                         int out_ceil_mode, const char* layer_name, const float* coeff_mask) {
  // Uses FP32 for input and output. Messages about a bad call name add_pooling3d_layer_v2, because
  // the entry name is set there and not here.
  add_pooling3d_layer_v2(handle, input_shape, input_shape_dim, input_name, output_num, output_shape,
                         output_shape_dim, output_name, kt, kh, kw, pad_t, pad_t_after, pad_h,
                         pad_h_after, pad_w, pad_w_after, stride_t, stride_h, stride_w,
                         is_avg_pooling, avg_pooling_mode, is_global_pooling, out_ceil_mode,
                         layer_name, coeff_mask, DTYPE_FP32, DTYPE_FP32);
}

// The FP32 entry for pooling with TensorFlow's kind of padding, where the caller has already
// worked out the amount for each of the four sides.
void add_pooling_tf_layer(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const int* output_shape, int output_shape_dim,
                          const char* output_name, int kh, int kw, int up_pad_h, int down_pad_h,
                          int left_pad_w, int right_pad_w, int stride_h, int stride_w,
                          int is_avg_pooling) {
  const char* entry = "add_pooling_tf_layer";
  flat_call(entry, [&] {
    const single_io io = flat_single_io(handle, entry, input_shape, input_shape_dim, input_name,
                                        output_shape, output_shape_dim, output_name);
    // Any value but 0 selects average pooling here, whereas the other pooling entries want exactly
    // 1. A value of 2 means average in this function and not average in add_pooling_layer.
    qycompiler_net_inf_pooling_tf(io.in_shape, io.out_shape, io.in_name, io.out_name, kh, kw,
                                  up_pad_h, down_pad_h, left_pad_w, right_pad_w, stride_h, stride_w,
                                  is_avg_pooling != 0, io.net, DTYPE_FP32, DTYPE_FP32);
  });
}

// Chooses between two layers: a 1x1 result is the same as pooling over the whole plane and becomes
// a global pooling, and any other size becomes an adaptive pooling layer.
void add_adaptivepooling_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, const char* output_name, int pooled_h,
                                  int pooled_w, int pool_kind) {
  const char* entry = "add_adaptivepooling_layer_v2";
  flat_call(entry, [&] {
    // The conversion comes before the choice because both branches use it: the shortcut takes the
    // window size from in_shape, the other branch uses all of io.
    const single_io io = flat_single_io(handle, entry, input_shape, input_shape_dim, input_name,
                                        output_shape, output_shape_dim, output_name);
    if (pooled_h == 1 && pooled_w == 1) {
      QYLOG(3) << "Using global pooling instead of adaptive pooling, when pooled_h=1 && "
                  "pooled_w=1";
      // The window is the whole plane: dims 2 and 3 must exist.
      QY_ASSERT(input_shape_dim >= 4,
                "%s: global pooling needs an input of at least 4 dims, got %d", entry,
                input_shape_dim);
      // add_pooling_layer takes lists of outputs, so the single output is wrapped in arrays of
      // one. They are needed only while that call runs.
      const int* out_shapes[1] = {output_shape};
      const int out_dims[1] = {output_shape_dim};
      const char* out_names[1] = {output_name};
      // The adaptive kernel averages for kind 0 and takes the maximum for any
      // other kind; the global pooling keeps that choice.
      const int is_avg = pool_kind == 0 ? 1 : 0;
      // The arguments after the names are the window, four pads of 0, strides of 1, the average
      // flag, avg_pooling_mode 0, the global flag 1 and out_ceil_mode 0, with no mask. An input of
      // {1, 64, 7, 7} gives a 7x7 window. The raw pointers are converted a second time inside that
      // entry, and messages from there name add_pooling_layer.
      add_pooling_layer(handle, input_shape, input_shape_dim, input_name, 1, out_shapes, out_dims,
                        out_names, io.in_shape[2], io.in_shape[3], 0, 0, 0, 0, 1, 1, is_avg, 0, 1,
                        0, "", nullptr);
      // Leaves the lambda once the pooling layer is added. Without it an adaptive layer with the
      // same output name would be added as well.
      return;
    }
    qycompiler_net_inf_adaptivepooling(io.in_shape, io.out_shape, io.in_name, io.out_name, pooled_h,
                                       pooled_w, pool_kind, io.net);
  });
}

void add_adaptivepooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                               const char* input_name, const int* output_shape,
                               int output_shape_dim, const char* output_name, int pooled_h,
                               int pooled_w) {
  // Kind 0 selects averaging, so this older form with no kind argument is average pooling. The 1x1
  // shortcut applies to it too.
  add_adaptivepooling_layer_v2(handle, input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, pooled_h, pooled_w, 0);
}

// The FP32 entry for plain upsampling. The factor and the output shape are both the caller's, and
// neither is derived from the other here.
void add_upsample_layer(void* handle, const int* input_shape, int input_shape_dim,
                        const char* input_name, const int* output_shape, int output_shape_dim,
                        const char* output_name, int size) {
  const char* entry = "add_upsample_layer";
  flat_call(entry, [&] {
    const single_io io = flat_single_io(handle, entry, input_shape, input_shape_dim, input_name,
                                        output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_upsample(io.in_shape, io.out_shape, io.in_name, io.out_name, size, io.net,
                                DTYPE_FP32, DTYPE_FP32);
  });
}

void add_upsamplemask_layer(void* handle, int input_num, const int* const* input_shape,
                            const int* input_shape_dim, const char* const* input_name,
                            const int* output_shape, int output_shape_dim, const char* output_name,
                            const char* layer_name, const float* coeff_mask) {
  const char* entry = "add_upsamplemask_layer";
  flat_call(entry, [&] {
    // The output shape matters more here than in most entries, since both the factors and the size
    // of the mask are computed from it.
    const list_io io = flat_list_io(handle, entry, input_num, input_shape, input_shape_dim,
                                    input_name, output_shape, output_shape_dim, output_name);
    // Only a mask coefficient is named after the layer.
    const std::string layer = coeff_mask != nullptr ? flat_layer_name(handle, layer_name, entry)
                                                    : flat_string(layer_name, "layer name", entry);
    qycompiler_net_inf_upsamplemask(io.in_shapes, io.out_shape, io.in_names, io.out_name, layer,
                                    coeff_mask, io.net);
  });
}

// In the argument list spatial_scale stands between the region shape and the region name, so the
// three region arguments are not adjacent. Take care when adding a call.
void add_roipooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const int* roi_shape, int roi_shape_dim,
                          float spatial_scale, const char* roi_name, const int* output_shape,
                          int output_shape_dim, const char* output_name, int pooled_h, int pooled_w,
                          int extra) {
  const char* entry = "add_roipooling_layer";
  flat_call(entry, [&] {
    const list_io io =
        flat_region_io(handle, entry, input_shape, input_shape_dim, input_name, roi_shape,
                       roi_shape_dim, roi_name, output_shape, output_shape_dim, output_name);
    // One type, FP32, is given for the feature map and the output; the regions are FP32 in any
    // case. The argument extra is passed through and becomes roi_num.
    qycompiler_net_inf_roipooling(io.in_shapes, io.out_shape, io.in_names, io.out_name, pooled_h,
                                  pooled_w, spatial_scale, extra, io.net, DTYPE_FP32);
  });
}

// Has the same order of arguments as the ROI pooling entry up to the output name, then output_dim,
// group_size and roi_num in place of the pooled sizes.
void add_psroipooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* roi_shape, int roi_shape_dim,
                            float spatial_scale, const char* roi_name, const int* output_shape,
                            int output_shape_dim, const char* output_name, int output_dim,
                            int group_size, int roi_num) {
  const char* entry = "add_psroipooling_layer";
  flat_call(entry, [&] {
    const list_io io =
        flat_region_io(handle, entry, input_shape, input_shape_dim, input_name, roi_shape,
                       roi_shape_dim, roi_name, output_shape, output_shape_dim, output_name);
    // The two types at the end are those of the feature map and of the output, which are separate
    // arguments for this layer.
    qycompiler_net_inf_psroipooling(io.in_shapes, io.out_shape, io.in_names, io.out_name,
                                    output_dim, group_size, spatial_scale, roi_num, io.net,
                                    DTYPE_FP32, DTYPE_FP32);
  });
}

void add_rpnproposal_layer(void* handle, const int* input0_shape, int input0_shape_dim,
                           const char* input0_name, const int* input1_shape, int input1_shape_dim,
                           float nms_thresh, float score_thresh, const char* input1_name,
                           const int* input2_shape, int input2_shape_dim, const char* input2_name,
                           const int* output_shape, int output_shape_dim, const char* output_name,
                           int feat_stride, int base_size, int min_size, int pre_nms_topN,
                           int post_nms_topN) {
  // The two thresholds stand between the shape and the name of input 1 in the signature above. The
  // arrays below bring the three inputs back into matching order.
  const char* entry = "add_rpnproposal_layer";
  flat_call(entry, [&] {
    const int* shapes[3] = {input0_shape, input1_shape, input2_shape};
    const int dims[3] = {input0_shape_dim, input1_shape_dim, input2_shape_dim};
    const char* names[3] = {input0_name, input1_name, input2_name};
    // This io is not const, unlike those of the other entries, because the next call writes the
    // first dim of out_shape. The write lands in the vector held by io and not in the caller's
    // array.
    list_io io = flat_list_io(handle, entry, 3, shapes, dims, names, output_shape, output_shape_dim,
                              output_name);
    // The last two arguments are the type of input 1, FP32, and scale_val, 0. Neither can be set
    // through this entry.
    qycompiler_net_inf_rpnproposal(io.in_shapes, io.out_shape, io.in_names, io.out_name,
                                   feat_stride, base_size, min_size, pre_nms_topN, post_nms_topN,
                                   nms_thresh, score_thresh, io.net, DTYPE_FP32, 0.0f);
  });
}

void add_interp_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, int shape_is_fixed, const int* output_shape,
                         int output_shape_dim, const char* shape_name, const char* output_name,
                         int pad_bag, int pad_end, int align_corners, int half_pixel_centers,
                         int platform_sp) {
  const char* entry = "add_interp_layer_v2";
  flat_call(entry, [&] {
    // The raw pointers go on unconverted, since the function called checks only the ones that the
    // chosen kind of shape uses. The net is looked up from the handle as part of the argument
    // list, so this happens before any of that function's own checks.
    qycompiler_net_inf_interp(input_shape, input_shape_dim, input_name, shape_is_fixed,
                              output_shape, output_shape_dim, shape_name, output_name, pad_bag,
                              pad_end, align_corners, half_pixel_centers, platform_sp, DTYPE_FP32,
                              flat_net(handle, entry));
  });
}

void add_interp_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, int pad_bag, int pad_end, int platform_sp) {
  // The 1 selects the fixed output shape, so the null shape name is never read. The two zeros
  // switch off align_corners and half_pixel_centers, which this shorter form does not offer.
  add_interp_layer_v2(handle, input_shape, input_shape_dim, input_name, 1, output_shape,
                      output_shape_dim, nullptr, output_name, pad_bag, pad_end, 0, 0, platform_sp);
}

}  // extern "C"
