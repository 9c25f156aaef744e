// Builders of the layers outside the arithmetic families: prior boxes and
// detection outputs, host-CPU and plug-in TPU layers carrying an opaque
// parameter block, constant-to-neuron, output and identity layers.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"

namespace qycompiler {

namespace {

// Model files hand these counts over: a count beyond the record's array
// is refused before anything is copied.
void copy_floats(float* dst, int capacity, const float* src, long count, const char* what,
                 const char* entry) {
  // The capacity is whatever the caller passes, so it has to match the size of the record's array.
  // A negative count is refused here as well, because the cast to size_t below would turn -1 into
  // an enormous length.
  QY_ASSERT(count >= 0 && count <= capacity, "%s: %s count %ld, expected 0 to %d", entry, what,
            count, capacity);
  // Null is accepted only together with a count of 0, which is how an absent array is passed. A
  // positive count with a null pointer is refused before the copy would read from it.
  QY_ASSERT(count == 0 || src != nullptr, "%s: %s is null", entry, what);
  // With count 0 the destination keeps whatever it held. The test also keeps a null src away from
  // memcpy, which may not be given a null pointer even for zero bytes.
  if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
}

// Copies the four variable-length arrays into the record and then stores their lengths. The entry
// argument is the name of the public builder, handed down so that a refusal names the function
// that was called and not this helper.
void fill_priorbox_arrays(priorbox_layer_param& p, const float* min_sizes, int min_num,
                          const float* max_sizes, int max_num, const float* aspect_ratios,
                          int ar_num, const float* variance, int var_num, const char* entry) {
  // Each of the four arrays has room for 8 floats. With min_num 2 and max_num 9, min_sizes is
  // copied, then max_sizes is refused because 9 exceeds 8.
  copy_floats(p.min_sizes, 8, min_sizes, min_num, "min_sizes", entry);
  copy_floats(p.max_sizes, 8, max_sizes, max_num, "max_sizes", entry);
  copy_floats(p.aspect_ratios, 8, aspect_ratios, ar_num, "aspect_ratios", entry);
  copy_floats(p.variance, 8, variance, var_num, "variance", entry);
  // The counts are written only after all four copies have passed their checks, so each count
  // stored here lies in 0 to 8 and matches the floats copied beside it.
  p.min_num = min_num;
  p.max_num = max_num;
  p.ar_num = ar_num;
  p.var_num = var_num;
}

// Shared body of the one-input and two-input CPU prior box builders, which differ only in the
// lists they pass. in_shapes and in_names run in parallel: entry i of one belongs to entry i of
// the other.
void add_priorbox_cpu_common(const std::vector<std::vector<int>>& in_shapes,
                             const std::vector<std::string>& in_names,
                             const std::vector<int>& out_shape, const std::string& out_name,
                             const void* out_data, float* min_sizes, int min_num, float* max_sizes,
                             int max_num, float* aspect_ratios, int ar_num, float* variance,
                             int var_num, int num_priors, int img_w, int img_h, float step_w,
                             float step_h, float offset, float thTop, int bottom_0_width,
                             int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim,
                             bool has_dim, bool flip, bool clip, qycompiler_net* net,
                             DATA_TYPE_T in_dtype, DATA_TYPE_T out_dtype, const char* entry) {
  layer_param param(QYNET_PRIORBOX);
  // p refers into param, so the assignments below fill the layer's own record in place. Nothing
  // has to be copied back before param is handed to the graph.
  priorbox_layer_param& p = param.layer_param_u.priorbox_param;
  fill_priorbox_arrays(p, min_sizes, min_num, max_sizes, max_num, aspect_ratios, ar_num, variance,
                       var_num, entry);
  p.num_priors = num_priors;
  p.img_w = img_w;
  p.img_h = img_h;
  p.step_w = step_w;
  p.step_h = step_h;
  p.offset = offset;
  p.thTop = thTop;
  p.bottom_0_width = bottom_0_width;
  p.bottom_0_height = bottom_0_height;
  p.bottom_1_width = bottom_1_width;
  p.bottom_1_height = bottom_1_height;
  p.dim = dim;
  // The three flags arrive as bool and are stored as exactly 0 or 1.
  p.has_dim = has_dim ? 1 : 0;
  p.flip = flip ? 1 : 0;
  p.clip = clip ? 1 : 0;
  tensor_list_t ins;
  tensor_list_t outs;
  // The loop is bounded by in_shapes alone and indexes in_names with the same i, so the name list
  // must be at least as long. Both callers pass braced lists of equal length, one or two entries.
  for (size_t i = 0; i < in_shapes.size(); ++i) {
    insert_neuron_tensor(ins, in_shapes[i], in_names[i], in_dtype, 0);
  }
  // The output is entered as a constant neuron tensor together with out_data, unlike the plain
  // neuron tensors used for the inputs. The const_cast is there because the helper takes a
  // writable pointer.
  insert_neuron_const_tensor(outs, out_shape, out_name, out_dtype, const_cast<void*>(out_data));
  // Both lists are moved into the call, so neither ins nor outs may be relied on after this line.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// One side of a CPU or TPU layer: an entry with dims < 0 or data type -1 is
// name-only, so data-dependent shapes are left to inference.
void insert_io_side(tensor_list_t& list, int n, const char* const* names, const int* const* shapes,
                    const int* dims, const int* dtypes, bool described, const char* what,
                    const char* entry) {
  // A negative count would skip the loop below and silently give a layer without tensors on this
  // side, so it is refused outright. A count of 0 is accepted, and the name array may then be
  // null.
  QY_ASSERT(n >= 0, "%s: %s count %d is negative", entry, what, n);
  QY_ASSERT(n == 0 || names != nullptr, "%s: %s name array is null", entry, what);
  for (int i = 0; i < n; ++i) {
    // Names are needed for each entry, described or not, since the name is all that identifies a
    // tensor inserted without a shape.
    const char* name = flat_string(names[i], what, entry);
    // Without a description, or with the dims or data type array missing, the whole side falls
    // back to names. This test must precede the insertion below, which indexes dims and dtypes.
    if (!described || dims == nullptr || dtypes == nullptr) {
      common_insert_tensor(list, name, nullptr);
      continue;
    }
    // A missing shapes array does not make the entry name-only by itself: its dims and data type
    // are still passed on, with a null shape.
    insert_neuron_tensor_c(list, name, shapes != nullptr ? shapes[i] : nullptr, dims[i],
                           static_cast<DATA_TYPE_T>(dtypes[i]), 0);
  }
}

// Common path of the CPU and plug-in TPU builders. It checks the parameter block, enters both
// tensor lists, fills the record and adds the layer. The type decides two things: when a side
// counts as described, and who copies the block.
void add_block_layer(layer_type type, int in_num, const char* const* in_names,
                     const int* const* in_shapes, const int* in_dims, const int* in_dtypes,
                     int out_num, const char* const* out_names, const int* const* out_shapes,
                     const int* out_dims, const int* out_dtypes, int op_type, const void* param,
                     int param_size, qycompiler_net* net, const char* entry) {
  // An empty block may be null, but a size above 0 needs a pointer. The test comes first so that
  // nothing is built or added for a block that cannot be read.
  QY_ASSERT(param_size >= 0 && (param_size == 0 || param != nullptr),
            "%s: parameter block of %d bytes at %p", entry, param_size, param);
  // The plug-in side describes a side only when all three arrays are given.
  const bool in_described = type == QYNET_CPU || (in_shapes && in_dims && in_dtypes);
  // Inputs and outputs are judged separately, so a plug-in layer may have described inputs and
  // name-only outputs. For a CPU layer the flag is always true, and missing dims or data types are
  // caught per entry in insert_io_side.
  const bool out_described = type == QYNET_CPU || (out_shapes && out_dims && out_dtypes);
  tensor_list_t ins;
  tensor_list_t outs;
  insert_io_side(ins, in_num, in_names, in_shapes, in_dims, in_dtypes, in_described, "input",
                 entry);
  insert_io_side(outs, out_num, out_names, out_shapes, out_dims, out_dtypes, out_described,
                 "output", entry);
  layer_param layer(type);
  // Plug-in layers use the same cpu_param record as CPU layers, so a change to how this record is
  // filled affects both types.
  cpu_layer_param& cp = layer.layer_param_u.cpu_param;
  cp.op_type = op_type;
  // The record holds the caller's pointer at this point, not a copy. The caller's block therefore
  // has to stay valid until the layer has been added and, for a plug-in layer, until set_cpu_param
  // below has run.
  cp.param = const_cast<void*>(param);
  cp.param_size = param_size;
  cp.cpu_const_num = 0;
  net->net_graph_add_layer(layer, std::move(ins), std::move(outs));
  // The layer keeps its own copy of the block, not the caller's: the graph
  // copies CPU layers' blocks itself, a plug-in layer's is copied here.
  if (type == QYNET_TPU) {
    // This step depends on the layer added just above being the newest one, with its id one below
    // get_layer_max_id. Adding another layer between the two steps would attach the block to the
    // wrong layer.
    NetGraph* graph = net->get_net_graph();
    graph->get_layer_by_id(graph->get_layer_max_id() - 1)->set_cpu_param(param, param_size);
  }
}

// Output dimension 2 of a detection output: the batch times the kept boxes.
void set_detect_out_count(int* out_shape, int out_dims, int batch, int keep_top_k,
                          const char* entry) {
  // Index 2 is written below, so three dimensions are the minimum. Further dimensions are accepted
  // and left alone.
  QY_ASSERT(out_dims >= 3, "%s: the output has %d dims, at least 3", entry, out_dims);
  QY_ASSERT(out_shape != nullptr, "%s: the output shape is null", entry);
  // A negative keep_top_k counts as 200 boxes per batch item and 0 counts as one. Batch 4 gives
  // 400 for keep_top_k 100, 800 for -1 and 4 for 0.
  const int64_t kept = keep_top_k < 0 ? 200 : (keep_top_k == 0 ? 1 : keep_top_k);
  // The product is formed in 64 bits so that two large int values cannot wrap before the check.
  // Batch 100000 with 100000 kept boxes gives 10000000000, which is then refused for exceeding
  // INT32_MAX.
  const int64_t count = static_cast<int64_t>(batch) * kept;
  // A negative batch makes the product negative and is refused here, so no separate test of the
  // batch is needed. Batch 0 passes and yields a count of 0.
  QY_ASSERT(count >= 0 && count <= INT32_MAX, "%s: batch %d times %lld kept boxes", entry, batch,
            static_cast<long long>(kept));
  out_shape[2] = static_cast<int>(count);
}

}  // namespace

// Prior box builder for a single input and a constant output. Height comes before width in img_h,
// img_w, step_h and step_w, the reverse of the CPU builders. The compiler cannot notice a swap
// between arguments of the same type.
void qycompiler_net_inf_priorbox(const std::vector<int>& in_shape,
                                 const std::vector<int>& out_shape, const std::string& in_name,
                                 const std::string& out_name, const void* out_data,
                                 qycompiler_net* net, DATA_TYPE_T in_dtype, DATA_TYPE_T out_dtype,
                                 int min_num, const float* min_sizes, int max_num,
                                 const float* max_sizes, int ar_num, const float* aspect_ratios,
                                 int flip, int clip, int var_num, const float* variance, int img_h,
                                 int img_w, float step_h, float step_w, float offset) {
  layer_param param(QYNET_PRIORBOX);
  // With both counts 0 the record is left as layer_param created it, and the arrays are neither
  // read nor checked. The layer then carries only its tensors and out_data. A negative count is
  // not 0, so it enters the branch and is refused by copy_floats.
  if (min_num != 0 || max_num != 0) {
    priorbox_layer_param& p = param.layer_param_u.priorbox_param;
    fill_priorbox_arrays(p, min_sizes, min_num, max_sizes, max_num, aspect_ratios, ar_num, variance,
                         var_num, __func__);
    // These flags come in as int and are narrowed to a byte as given, where
    // add_priorbox_cpu_common starts from bool and stores 0 or 1.
    p.flip = static_cast<uint8_t>(flip);
    p.clip = static_cast<uint8_t>(clip);
    p.img_h = img_h;
    p.img_w = img_w;
    p.step_h = step_h;
    p.step_w = step_w;
    p.offset = offset;
    // This form takes neither a dim nor a prior count from its caller, so it marks dim as absent
    // and puts -1 where the CPU builders store the num_priors they are given.
    p.has_dim = 0;
    p.num_priors = -1;
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, in_shape, in_name, in_dtype, 0);
  insert_neuron_const_tensor(outs, out_shape, out_name, out_dtype, const_cast<void*>(out_data));
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// One-input form: the shape and name are wrapped into lists of one entry for the shared body.
// Passing __func__ from here makes a refused count report this builder's name.
void qycompiler_net_inf_priorbox_cpu(
    const std::vector<int>& in_shape, const std::vector<int>& out_shape, const std::string& in_name,
    const std::string& out_name, const void* out_data, float* min_sizes, int min_num,
    float* max_sizes, int max_num, float* aspect_ratios, int ar_num, float* variance, int var_num,
    int num_priors, int img_w, int img_h, float step_w, float step_h, float offset, float thTop,
    int bottom_0_width, int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim,
    bool has_dim, bool flip, bool clip, qycompiler_net* net, DATA_TYPE_T in_dtype,
    DATA_TYPE_T out_dtype) {
  add_priorbox_cpu_common({in_shape}, {in_name}, out_shape, out_name, out_data, min_sizes, min_num,
                          max_sizes, max_num, aspect_ratios, ar_num, variance, var_num, num_priors,
                          img_w, img_h, step_w, step_h, offset, thTop, bottom_0_width,
                          bottom_0_height, bottom_1_width, bottom_1_height, dim, has_dim, flip,
                          clip, net, in_dtype, out_dtype, __func__);
}

// Two-input form of the builder above. Input 0 goes in front of input 1 in both lists, so shapes
// and names stay paired, and both inputs share in_dtype.
void qycompiler_net_inf_priorbox_cpu_v2(
    const std::vector<int>& in0_shape, const std::vector<int>& in1_shape,
    const std::vector<int>& out_shape, const std::string& in0_name, const std::string& in1_name,
    const std::string& out_name, const void* out_data, float* min_sizes, int min_num,
    float* max_sizes, int max_num, float* aspect_ratios, int ar_num, float* variance, int var_num,
    int num_priors, int img_w, int img_h, float step_w, float step_h, float offset, float thTop,
    int bottom_0_width, int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim,
    bool has_dim, bool flip, bool clip, qycompiler_net* net, DATA_TYPE_T in_dtype,
    DATA_TYPE_T out_dtype) {
  add_priorbox_cpu_common({in0_shape, in1_shape}, {in0_name, in1_name}, out_shape, out_name,
                          out_data, min_sizes, min_num, max_sizes, max_num, aspect_ratios, ar_num,
                          variance, var_num, num_priors, img_w, img_h, step_w, step_h, offset,
                          thTop, bottom_0_width, bottom_0_height, bottom_1_width, bottom_1_height,
                          dim, has_dim, flip, clip, net, in_dtype, out_dtype, __func__);
}

// Takes one to four input tensors of the same data type and produces one output. out_shape is a
// non-const reference but is only read here.
void qycompiler_net_inf_multiregion(const std::vector<std::vector<int>>& in_shapes,
                                    std::vector<int>& out_shape,
                                    const std::vector<std::string>& in_names,
                                    const std::string& out_name, int input_num, int classes,
                                    int coords, int nums, const int* activate_parm,
                                    qycompiler_net* net, DATA_TYPE_T in_dtype,
                                    DATA_TYPE_T out_dtype) {
  // The range is checked before the sizes are compared, so the conversion of input_num to size_t
  // in the next check never sees a negative value.
  QY_ASSERT(input_num >= 1 && input_num <= 4, "%s: input count %d, expected 1 to 4", __func__,
            input_num);
  // Both lists must have exactly input_num entries because the loop below indexes them without
  // further checks. With input_num 3, three shapes and two names are refused.
  QY_ASSERT(in_shapes.size() == static_cast<size_t>(input_num) &&
                in_names.size() == static_cast<size_t>(input_num),
            "%s: %d inputs, but %zu shapes and %zu names", __func__, input_num, in_shapes.size(),
            in_names.size());
  QY_ASSERT(activate_parm != nullptr, "%s: activate_parm is null", __func__);
  layer_param param(QYNET_MULTIREGION);
  multiregion_layer_param& p = param.layer_param_u.multiregion_param;
  p.input_num = input_num;
  p.classes = classes;
  p.coords = coords;
  p.nums = nums;
  // Four values are read whatever input_num is, so the caller's array must hold four even for a
  // layer with a single input.
  for (int i = 0; i < 4; ++i) p.Activate_parm[i] = activate_parm[i];
  tensor_list_t ins;
  tensor_list_t outs;
  for (int i = 0; i < input_num; ++i)
    insert_neuron_tensor(ins, in_shapes[i], in_names[i], in_dtype, 0);
  insert_neuron_tensor(outs, out_shape, out_name, out_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// One input and one output, both FP32. The five settings are stored as given, without range
// checks.
void qycompiler_net_inf_yolo(const std::vector<int>& in_shape, std::vector<int>& out_shape,
                             const std::string& in_name, const std::string& out_name, int n,
                             int classes, int coords, int background, int softmax,
                             qycompiler_net* net) {
  layer_param param(QYNET_YOLO);
  yolo_layer_param& p = param.layer_param_u.yolo_param;
  p.n = n;
  p.classes = classes;
  p.coords = coords;
  p.background = background;
  p.softmax = softmax;
  // With a single input and a single output no tensor lists are needed here: the helper receives
  // the record together with both tensors and the net.
  add_neuron_io_layer(param, in_shape, in_name, DTYPE_FP32, out_shape, out_name, DTYPE_FP32, net);
}

// Builds the detection output from three FP32 inputs. out_shape is used as given, so a C++ caller
// must already have set its box count, whereas add_ssd_detect_out_layer works out dimension 2
// before it calls here.
void qycompiler_net_inf_ssd_detect_out(
    const std::vector<int>& loc_shape, const std::string& loc_name,
    const std::vector<int>& conf_shape, const std::string& conf_name,
    const std::vector<int>& prior_shape, const std::string& prior_name,
    const std::vector<int>& out_shape, const std::string& out_name, int num_classes,
    bool share_location, int background_label_id, int code_type, bool variance_encoded_in_target,
    int keep_top_k, float confidence_threshold, float nms_threshold, float eta, int top_k,
    qycompiler_net* net) {
  layer_param param(QYNET_SSD_DETECT_OUT);
  ssd_detect_out_layer_param& p = param.layer_param_u.ssd_detect_out_param;
  p.num_classes = num_classes;
  p.share_location = share_location ? 1 : 0;
  p.background_label_id = background_label_id;
  p.code_type = code_type;
  p.variance_encoded_in_target = variance_encoded_in_target ? 1 : 0;
  // The record gets keep_top_k unchanged. For -1 the shape computed by set_detect_out_count
  // assumes 200 boxes per batch item, yet -1 is what is stored here.
  p.keep_top_k = keep_top_k;
  p.confidence_threshold = confidence_threshold;
  p.nms_threshold = nms_threshold;
  p.eta = eta;
  p.top_k = top_k;
  tensor_list_t ins;
  tensor_list_t outs;
  // The order loc, conf, prior has to be kept: the record has no field set here that says which
  // input is which, so only the position tells them apart.
  insert_neuron_tensor(ins, loc_shape, loc_name, DTYPE_FP32, 0);
  insert_neuron_tensor(ins, conf_shape, conf_name, DTYPE_FP32, 0);
  insert_neuron_tensor(ins, prior_shape, prior_name, DTYPE_FP32, 0);
  insert_neuron_tensor(outs, out_shape, out_name, DTYPE_FP32, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

namespace {

// Fills the record for both YOLOv3 builders. The lengths of bias, anchor_scale and mask are passed
// separately because one builder uses fixed lengths and the other derives them from the input
// count.
void fill_yolov3_record(yolov3_detect_out_layer_param& p, int input_num, int num_classes,
                        int num_boxes, int mask_group_size, int keep_top_k,
                        float confidence_threshold, float nms_threshold, const float* bias,
                        long bias_num, const float* anchor_scale, long anchor_num,
                        const float* mask, long mask_num, const char* entry) {
  // The three capacities belong together: three inputs with three masks each need 9 mask values,
  // two bias values per mask, hence 18, and one scale per input, hence 3.
  copy_floats(p.bias, 18, bias, bias_num, "bias", entry);
  copy_floats(p.anchor_scale, 3, anchor_scale, anchor_num, "anchor_scale", entry);
  copy_floats(p.mask, 9, mask, mask_num, "mask", entry);
  p.input_num = input_num;
  p.num_classes = num_classes;
  p.num_boxes = num_boxes;
  p.mask_group_size = mask_group_size;
  p.keep_top_k = keep_top_k;
  p.confidence_threshold = confidence_threshold;
  p.nms_threshold = nms_threshold;
}

}  // namespace

// Fixed three-input form. The caller names no array lengths, so bias must hold 18 floats,
// anchor_scale 3 and mask 9, whatever mask_group_size says.
void qycompiler_net_inf_yolov3_detect_out(
    const std::vector<int>& in0_shape, const std::string& in0_name,
    const std::vector<int>& in1_shape, const std::string& in1_name,
    const std::vector<int>& in2_shape, const std::string& in2_name,
    const std::vector<int>& out_shape, const std::string& out_name, int num_classes, int num_boxes,
    int mask_group_size, int keep_top_k, float confidence_threshold, float nms_threshold,
    float* bias, float* anchor_scale, float* mask, qycompiler_net* net) {
  layer_param param(QYNET_YOLOV3_DETECT_OUT);
  fill_yolov3_record(param.layer_param_u.yolov3_detect_out_param, 3, num_classes, num_boxes,
                     mask_group_size, keep_top_k, confidence_threshold, nms_threshold, bias, 18,
                     anchor_scale, 3, mask, 9, __func__);
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, in0_shape, in0_name, DTYPE_FP32, 0);
  insert_neuron_tensor(ins, in1_shape, in1_name, DTYPE_FP32, 0);
  insert_neuron_tensor(ins, in2_shape, in2_name, DTYPE_FP32, 0);
  insert_neuron_tensor(outs, out_shape, out_name, DTYPE_FP32, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Form for one to three inputs given as plain C arrays. How much is read from bias, anchor_scale
// and mask depends on input_num and mask_group_size, so smaller networks may pass shorter arrays.
void qycompiler_net_inf_yolov3_detect_out_v2(
    int input_num, const char* const* in_names, const int* const* in_shapes, const int* in_dims,
    const char* out_name, const int* out_shape, int out_dims, int num_classes, int num_boxes,
    int mask_group_size, int keep_top_k, float confidence_threshold, float nms_threshold,
    float* bias, float* anchor_scale, float* mask, qycompiler_net* net) {
  const char* entry = __func__;
  // Three is also the capacity of anchor_scale, of which one value per input is copied. Checking
  // here reports the input count itself instead of a failed array copy later.
  QY_ASSERT(input_num >= 1 && input_num <= 3, "%s: input count %d, expected 1 to 3", entry,
            input_num);
  // A negative group size is named directly here. Otherwise it would surface further down as a
  // negative bias count, which is harder to trace back to its source.
  QY_ASSERT(mask_group_size >= 0, "%s: mask_group_size %d is negative", entry, mask_group_size);
  QY_ASSERT(in_names != nullptr && in_shapes != nullptr && in_dims != nullptr,
            "%s: an input name, shape or dims array is null", entry);
  layer_param param(QYNET_YOLOV3_DETECT_OUT);
  // One operand is widened before the multiplication, so the product is formed as a long. Two
  // inputs with a group size of 3 give 6 mask values and 12 bias values. A group size of 5 gives
  // 10 and 20, refused because bias holds only 18.
  const long groups = static_cast<long>(mask_group_size) * input_num;
  fill_yolov3_record(param.layer_param_u.yolov3_detect_out_param, input_num, num_classes, num_boxes,
                     mask_group_size, keep_top_k, confidence_threshold, nms_threshold, bias,
                     groups * 2, anchor_scale, input_num, mask, groups, entry);
  tensor_list_t ins;
  tensor_list_t outs;
  // The arrays themselves were checked for null above, while each name is checked by flat_string
  // as its turn comes.
  for (int i = 0; i < input_num; ++i) {
    insert_neuron_tensor_c(ins, flat_string(in_names[i], "input name", entry), in_shapes[i],
                           in_dims[i], DTYPE_FP32, 0);
  }
  insert_neuron_tensor_c(outs, flat_string(out_name, "output name", entry), out_shape, out_dims,
                         DTYPE_FP32, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds a layer from the first two entries of each list, boxes and then scores. Further entries
// are ignored.
void qycompiler_net_inf_nms(const std::vector<std::vector<int>>& in_shapes,
                            const std::vector<int>& out_shape,
                            const std::vector<std::string>& in_names, const std::string& out_name,
                            float iou_threshold, qycompiler_net* net, DATA_TYPE_T in_dtype,
                            DATA_TYPE_T out_dtype, float score_threshold) {
  // Both lists are checked, since elements 0 and 1 of each are read below without any other bounds
  // test.
  QY_ASSERT(in_shapes.size() >= 2 && in_names.size() >= 2,
            "%s: boxes and scores needed, got %zu shapes and %zu names", __func__, in_shapes.size(),
            in_names.size());
  layer_param param(QYNET_NMS);
  param.layer_param_u.nms_param.iou_threshold = iou_threshold;
  param.layer_param_u.nms_param.score_threshold = score_threshold;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, in_shapes[0], in_names[0], in_dtype, 0);
  // Only the boxes follow in_dtype. The scores are entered as FP32 whatever the caller passes, so
  // a different in_dtype does not change them.
  insert_neuron_tensor(ins, in_shapes[1], in_names[1], DTYPE_FP32, 0);
  insert_neuron_tensor(outs, out_shape, out_name, out_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Host-CPU form of add_block_layer. Within a side, leaving out the dims or data types array makes
// all its entries name-only. The graph takes its own copy of the parameter block when the layer is
// added.
void qycompiler_net_inf_cpu(int in_num, const char* const* in_names, const int* const* in_shapes,
                            const int* in_dims, const int* in_dtypes, int out_num,
                            const char* const* out_names, const int* const* out_shapes,
                            const int* out_dims, const int* out_dtypes, int op_type,
                            const void* param, int param_size, qycompiler_net* net) {
  add_block_layer(QYNET_CPU, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names,
                  out_shapes, out_dims, out_dtypes, op_type, param, param_size, net, __func__);
}

// Plug-in form of add_block_layer. A side is described only if shapes, dims and data types are all
// present, and the parameter block is copied in a separate step after the layer has been added.
void qycompiler_net_inf_tpu(int in_num, const char* const* in_names, const int* const* in_shapes,
                            const int* in_dims, const int* in_dtypes, int out_num,
                            const char* const* out_names, const int* const* out_shapes,
                            const int* out_dims, const int* out_dtypes, int op_type,
                            const void* param, int param_size, qycompiler_net* net) {
  add_block_layer(QYNET_TPU, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names,
                  out_shapes, out_dims, out_dtypes, op_type, param, param_size, net, __func__);
}

// Turns constant data into a neuron tensor. A single shape and a single dtype serve both ends, so
// the layer can neither reshape nor convert.
void qycompiler_net_inf_coeff2neuron(const std::vector<int>& shape, const std::string& in_name,
                                     const std::string& out_name, const void* data,
                                     qycompiler_net* net, DATA_TYPE_T dtype) {
  layer_param param(QYNET_COEFF2NEURON);
  tensor_list_t ins;
  tensor_list_t outs;
  // The data pointer goes with the input, which is entered as a coefficient. The output is an
  // ordinary neuron tensor and is given no data.
  insert_coeff_neuron_tensor(ins, shape, in_name, dtype, data);
  insert_neuron_tensor(outs, shape, out_name, dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The two shapes are separate parameters, but one dtype covers input and output, so no conversion
// can be asked for here.
void qycompiler_net_inf_output(const std::vector<int>& in_shape, const std::vector<int>& out_shape,
                               const std::string& in_name, const std::string& out_name,
                               qycompiler_net* net, DATA_TYPE_T dtype) {
  layer_param param(QYNET_OUTPUT);
  add_neuron_io_layer(param, in_shape, in_name, dtype, out_shape, out_name, dtype, net);
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// A caller's float array passed on to a twin that takes it writable; the
// twins only read it.
float* floats(const float* p) { return const_cast<float*>(p); }

// Owned copies of one tensor's shape and name, in the vector and string form the C++ builders
// take. A change to such a copy does not reach the caller's array.
struct io_one {
  std::vector<int> shape;
  std::string name;
};

// Turns the plain C description of a tensor into an io_one. The what and entry texts go to both
// helpers, so a complaint can say which tensor of which public call is meant.
io_one one_tensor(const int* shape, int dims, const char* name, const char* what,
                  const char* entry) {
  // Members of a braced list are evaluated left to right, so the shape is handled before the name,
  // and a call with both wrong is reported for its shape.
  return {flat_shape(shape, dims, what, entry), flat_string(name, what, entry)};
}

}  // namespace

extern "C" {

// C entry for qycompiler_net_inf_priorbox, with input and output fixed to FP32. The array counts
// are not checked here but in the builder, whose own name then appears in the message.
void add_priorbox_layer(void* handle, const int* in_shape, int in_dims, const char* in_name,
                        const int* out_shape, int out_dims, const char* out_name,
                        const void* out_data, int min_num, const float* min_sizes, int max_num,
                        const float* max_sizes, int ar_num, const float* aspect_ratios, int flip,
                        int clip, int var_num, const float* variance, int img_h, int img_w,
                        float step_h, float step_w, float offset) {
  // The name is kept in a variable because __func__ inside the lambda below would give the name of
  // the lambda's call operator and not that of this entry. The other entries do the same.
  const char* e = "add_priorbox_layer";
  flat_call(e, [&] {
    // The handle is resolved before any tensor is converted, so a bad handle is reported ahead of
    // a bad shape or name.
    qycompiler_net* net = flat_net(handle, e);
    io_one in = one_tensor(in_shape, in_dims, in_name, "input", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    qycompiler_net_inf_priorbox(in.shape, out.shape, in.name, out.name, out_data, net, DTYPE_FP32,
                                DTYPE_FP32, min_num, min_sizes, max_num, max_sizes, ar_num,
                                aspect_ratios, flip, clip, var_num, variance, img_h, img_w, step_h,
                                step_w, offset);
  });
}

// C entry of the one-input CPU prior box. Width comes before height here, unlike in
// add_priorbox_layer, and the output name and data stand at the end of the argument list.
void add_priorbox_cpu_layer(void* handle, const int* in_shape, int in_dims, const char* in_name,
                            const int* out_shape, int out_dims, const float* min_sizes, int min_num,
                            const float* max_sizes, int max_num, const float* aspect_ratios,
                            int ar_num, const float* variance, int var_num, int num_priors,
                            int img_w, int img_h, float step_w, float step_h, float offset,
                            float thTop, int bottom_0_width, int bottom_0_height,
                            int bottom_1_width, int bottom_1_height, int dim, int has_dim, int flip,
                            int clip, const char* out_name, const void* out_data) {
  const char* e = "add_priorbox_cpu_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    io_one in = one_tensor(in_shape, in_dims, in_name, "input", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    // The int flags become bool through the comparison with 0, so any nonzero value, such as 2 or
    // -1, ends up as 1 in the record.
    qycompiler_net_inf_priorbox_cpu(
        in.shape, out.shape, in.name, out.name, out_data, floats(min_sizes), min_num,
        floats(max_sizes), max_num, floats(aspect_ratios), ar_num, floats(variance), var_num,
        num_priors, img_w, img_h, step_w, step_h, offset, thTop, bottom_0_width, bottom_0_height,
        bottom_1_width, bottom_1_height, dim, has_dim != 0, flip != 0, clip != 0, net, DTYPE_FP32,
        DTYPE_FP32);
  });
}

// Two-input counterpart of add_priorbox_cpu_layer, with the same width-first order and the same
// handling of flags.
void add_priorbox_cpu_layer_v2(void* handle, const int* in0_shape, int in0_dims,
                               const char* in0_name, const int* in1_shape, int in1_dims,
                               const char* in1_name, const int* out_shape, int out_dims,
                               const float* min_sizes, int min_num, const float* max_sizes,
                               int max_num, const float* aspect_ratios, int ar_num,
                               const float* variance, int var_num, int num_priors, int img_w,
                               int img_h, float step_w, float step_h, float offset, float thTop,
                               int bottom_0_width, int bottom_0_height, int bottom_1_width,
                               int bottom_1_height, int dim, int has_dim, int flip, int clip,
                               const char* out_name, const void* out_data) {
  const char* e = "add_priorbox_cpu_layer_v2";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // The labels carry the input's number, so that an error tells which of the two tensors was
    // badly described.
    io_one in0 = one_tensor(in0_shape, in0_dims, in0_name, "input 0", e);
    io_one in1 = one_tensor(in1_shape, in1_dims, in1_name, "input 1", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    qycompiler_net_inf_priorbox_cpu_v2(
        in0.shape, in1.shape, out.shape, in0.name, in1.name, out.name, out_data, floats(min_sizes),
        min_num, floats(max_sizes), max_num, floats(aspect_ratios), ar_num, floats(variance),
        var_num, num_priors, img_w, img_h, step_w, step_h, offset, thTop, bottom_0_width,
        bottom_0_height, bottom_1_width, bottom_1_height, dim, has_dim != 0, flip != 0, clip != 0,
        net, DTYPE_FP32, DTYPE_FP32);
  });
}

// C entry for one to four inputs. The upper limit is checked here and the lower one in the
// builder.
void add_multiregion_layer(void* handle, int input_num, const int* const* in_shapes,
                           const int* in_dims, const char* const* in_names, const int* out_shape,
                           int out_dims, const char* out_name, int classes, int coords, int nums,
                           const int* activate_parm) {
  const char* e = "add_multiregion_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // This stands before the lists are built, so that an excessive count is refused before
    // in_shapes, in_dims and in_names are read that far.
    QY_ASSERT(input_num <= 4, "%s: input count %d, at most 4", e, input_num);
    std::vector<std::vector<int>> shapes;
    std::vector<std::string> names;
    flat_tensor_list(input_num, in_shapes, in_dims, in_names, shapes, names, "input", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    // The count passed on is the length of the converted list, not the raw argument, so it agrees
    // with the names handed over beside it.
    qycompiler_net_inf_multiregion(shapes, out.shape, names, out.name,
                                   static_cast<int>(names.size()), classes, coords, nums,
                                   activate_parm, net, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_yolo_layer(void* handle, const int* in_shape, int in_dims, const char* in_name,
                    const int* out_shape, int out_dims, const char* out_name, int n, int classes,
                    int coords, int background, int softmax) {
  const char* e = "add_yolo_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    io_one in = one_tensor(in_shape, in_dims, in_name, "input", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    qycompiler_net_inf_yolo(in.shape, out.shape, in.name, out.name, n, classes, coords, background,
                            softmax, net);
  });
}

// C entry that also works out the number of output boxes. The caller still has to pass an output
// shape of at least three dimensions, but the value in dimension 2 is overwritten.
void add_ssd_detect_out_layer(void* handle, const int* loc_shape, int loc_dims,
                              const char* loc_name, const int* conf_shape, int conf_dims,
                              const char* conf_name, const int* prior_shape, int prior_dims,
                              const char* prior_name, const int* out_shape, int out_dims,
                              const char* out_name, int num_classes, int share_location,
                              int background_label_id, int code_type,
                              int variance_encoded_in_target, int keep_top_k,
                              float confidence_threshold, float nms_threshold, float eta,
                              int top_k) {
  const char* e = "add_ssd_detect_out_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    io_one loc = one_tensor(loc_shape, loc_dims, loc_name, "loc", e);
    io_one conf = one_tensor(conf_shape, conf_dims, conf_name, "conf", e);
    io_one prior = one_tensor(prior_shape, prior_dims, prior_name, "prior", e);
    // The batch is read from loc.shape[0] below, which would be out of bounds for an empty shape.
    QY_ASSERT(!loc.shape.empty(), "%s: the loc input has no batch dimension", e);
    io_one out = one_tensor(out_shape, out_dims, out_name, "output", e);
    // The builder's own copy changes, not the caller's array.
    set_detect_out_count(out.shape.data(), out_dims, loc.shape[0], keep_top_k, e);
    // From here on out.shape holds the computed count. With a loc batch of 2 and keep_top_k 50,
    // the builder sees 100 in dimension 2 whatever the caller wrote there.
    qycompiler_net_inf_ssd_detect_out(loc.shape, loc.name, conf.shape, conf.name, prior.shape,
                                      prior.name, out.shape, out.name, num_classes,
                                      share_location != 0, background_label_id, code_type,
                                      variance_encoded_in_target != 0, keep_top_k,
                                      confidence_threshold, nms_threshold, eta, top_k, net);
  });
}

// out_shape is not const because dimension 2 is written into the caller's own array, so the caller
// can read the computed count back. That differs from the SSD entry, which changes a private copy.
void add_yolov3_detect_out_layer(void* handle, int input_num, const int* const* in_shapes,
                                 const int* in_dims, const char* const* in_names, int* out_shape,
                                 int out_dims, const char* out_name, int num_classes, int num_boxes,
                                 int mask_group_size, int keep_top_k, float confidence_threshold,
                                 float nms_threshold, const float* bias, const float* anchor_scale,
                                 const float* mask) {
  const char* e = "add_yolov3_detect_out_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // These checks come ahead of the builder's own because the first input's shape is already
    // needed here, to read the batch. The upper limit of three inputs is left to the builder.
    QY_ASSERT(input_num >= 1 && in_shapes != nullptr && in_dims != nullptr,
              "%s: %d inputs, or a null shape or dims array", e, input_num);
    // in_shapes[0][0] is read as the batch below, so the first input needs at least one dimension
    // and a shape pointer that is not null.
    QY_ASSERT(in_dims[0] >= 1 && in_shapes[0] != nullptr,
              "%s: the first input has no batch dimension", e);
    // The returned vector is dropped: the call is made for its checks on the caller's array, which
    // the next line writes to directly.
    flat_shape(out_shape, out_dims, "output shape", e);
    set_detect_out_count(out_shape, out_dims, in_shapes[0][0], keep_top_k, e);
    qycompiler_net_inf_yolov3_detect_out_v2(
        input_num, in_names, in_shapes, in_dims, out_name, out_shape, out_dims, num_classes,
        num_boxes, mask_group_size, keep_top_k, confidence_threshold, nms_threshold, floats(bias),
        floats(anchor_scale), floats(mask), net);
  });
}

// C entry with a data type for each tensor. flat_net is evaluated as an argument, so the handle is
// resolved before the builder runs its first check.
void add_cpu_layer_v2(void* handle, int in_num, const char* const* in_names,
                      const int* const* in_shapes, const int* in_dims, const int* in_dtypes,
                      int out_num, const char* const* out_names, const int* const* out_shapes,
                      const int* out_dims, const int* out_dtypes, int op_type, const void* param,
                      int param_size) {
  const char* e = "add_cpu_layer_v2";
  flat_call(e, [&] {
    qycompiler_net_inf_cpu(in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names,
                           out_shapes, out_dims, out_dtypes, op_type, param, param_size,
                           flat_net(handle, e));
  });
}

// Variant without data types: each input and output is taken as FP32. It builds the two type
// arrays itself and forwards to add_cpu_layer_v2.
void add_cpu_layer(void* handle, int in_num, const int* const* in_shapes, const int* in_dims,
                   const char* const* in_names, int out_num, const int* const* out_shapes,
                   const int* out_dims, const char* const* out_names, int op_type,
                   const void* param, int param_size) {
  const char* e = "add_cpu_layer";
  flat_call(e, [&] {
    // The counts become vector sizes on the next lines, where a negative value cast to size_t
    // would ask for an enormous allocation. They have to be refused first.
    QY_ASSERT(in_num >= 0 && out_num >= 0, "%s: %d inputs, %d outputs", e, in_num, out_num);
    // One FP32 entry per tensor. The vectors are locals of the lambda and outlive the nested call,
    // which is all that is needed because the types are read as the tensors are inserted.
    const std::vector<int> in_dtypes(static_cast<size_t>(in_num), DTYPE_FP32);
    const std::vector<int> out_dtypes(static_cast<size_t>(out_num), DTYPE_FP32);
    add_cpu_layer_v2(handle, in_num, in_names, in_shapes, in_dims, in_dtypes.data(), out_num,
                     out_names, out_shapes, out_dims, out_dtypes.data(), op_type, param,
                     param_size);
  });
}

// Same as add_cpu_layer with op_type fixed to 3, so the caller supplies only the tensors and the
// parameter block. add_user_cpu_layer_v2 passes the same number, and the two must stay equal.
void add_user_cpu_layer(void* handle, int in_num, const int* const* in_shapes, const int* in_dims,
                        const char* const* in_names, int out_num, const int* const* out_shapes,
                        const int* out_dims, const char* const* out_names, const void* param,
                        int param_size) {
  add_cpu_layer(handle, in_num, in_shapes, in_dims, in_names, out_num, out_shapes, out_dims,
                out_names, 3, param, param_size);
}

// Typed counterpart of add_user_cpu_layer. Neither wrapper needs a flat_call of its own, since
// each does nothing but forward to an entry that has one.
void add_user_cpu_layer_v2(void* handle, int in_num, const char* const* in_names,
                           const int* const* in_shapes, const int* in_dims, const int* in_dtypes,
                           int out_num, const char* const* out_names, const int* const* out_shapes,
                           const int* out_dims, const int* out_dtypes, const void* param,
                           int param_size) {
  add_cpu_layer_v2(handle, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names,
                   out_shapes, out_dims, out_dtypes, 3, param, param_size);
}

// C entry for plug-in layers. To leave a side's shapes to inference, pass null for any one of its
// shape, dims or data type arrays; the names are still required.
void add_tpu_layer(void* handle, int in_num, const char* const* in_names,
                   const int* const* in_shapes, const int* in_dims, const int* in_dtypes,
                   int out_num, const char* const* out_names, const int* const* out_shapes,
                   const int* out_dims, const int* out_dtypes, int op_type, const void* param,
                   int param_size) {
  const char* e = "add_tpu_layer";
  flat_call(e, [&] {
    qycompiler_net_inf_tpu(in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names,
                           out_shapes, out_dims, out_dtypes, op_type, param, param_size,
                           flat_net(handle, e));
  });
}

// One shape describes both ends of the layer, and both tensors are FP32.
void add_output_layer(void* handle, const int* shape, int dims, const char* in_name,
                      const char* out_name) {
  const char* e = "add_output_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    // Converted once and used for both the input and the output, so the two shapes cannot differ.
    const std::vector<int> values = flat_shape(shape, dims, "shape", e);
    qycompiler_net_inf_output(values, values, flat_string(in_name, "input name", e),
                              flat_string(out_name, "output name", e), net, DTYPE_FP32);
  });
}

// Takes just a name, with no shape or data type. The name and the handle are both checked as
// arguments of one call, so when both are bad either may be reported first.
void add_output_layer_v2(void* handle, const char* name) {
  const char* e = "add_output_layer_v2";
  flat_call(
      e, [&] { qycompiler_net_inf_output_v2(flat_string(name, "name", e), flat_net(handle, e)); });
}

// Has two forms: without a shape it adds an identity layer by name alone, and with a shape it adds
// a reshape that leaves each dimension unchanged.
void add_identity_layer(void* handle, const char* in_name, const int* shape, int dims,
                        const char* out_name) {
  const char* e = "add_identity_layer";
  flat_call(e, [&] {
    qycompiler_net* net = flat_net(handle, e);
    const char* in = flat_string(in_name, "input name", e);
    const char* out = flat_string(out_name, "output name", e);
    // A null shape selects the name-only form, and dims is then ignored. The return leaves only
    // the lambda, which ends the call because nothing follows flat_call.
    if (shape == nullptr) {
      qycompiler_net_inf_identity(in, out, net);
      return;
    }
    // Called for its checks alone, and placed before dims is used as a vector size below.
    flat_shape(shape, dims, "shape", e);
    // Every new extent 0: each dimension is kept as it is.
    const std::vector<int> keep(static_cast<size_t>(dims), 0);
    // For a shape of 1, 3, 8, 8 the list of new extents is 0, 0, 0, 0, and dims is passed for both
    // the old and the new rank, so the output has the input's shape.
    qycompiler_net_inf_reshape(in, shape, dims, out, keep.data(), dims, DTYPE_FP32, net);
  });
}

}  // extern "C"
