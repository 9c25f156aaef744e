// Fixed-point builders around float layers: host CPU layers and the SSD and
// YOLOv3 detection outputs run in float between conversions of their 8-bit
// tensors; the prior-box builders carry precomputed boxes as an 8-bit
// constant in the device's 4-batch interleaved order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qycompiler_fix8b_common.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"

using namespace qycompiler;

namespace {

// Wraps layers that compute in float so that they can stand among 8-bit tensors, and adds prior
// boxes as constant data. The CPU, SSD and YOLOv3 builders share one path: convert_to_float turns
// each 8-bit input into a scaled float tensor, the layer runs on those, and convert_back turns a
// raw float result into the 8-bit output under the caller's name. Tensors that are not 8-bit skip
// the conversions and keep their names. The intermediate names draw on process-wide counters, so
// they depend on what was built earlier. The prior-box builders instead reorder the caller's bytes
// through priors_4n before adding their layer.
constexpr int kBinaryMul = 2;
// The op_type that add_user_cpu_layer_fix8b passes to the general CPU builder.
constexpr int kCpuUserDefined = 3;

// Process-wide name counters, one per builder family (the user CPU builder
// shares the CPU builder's).
int cpu_name_counter = 0;
// The SSD builder counts separately even though it borrows the CPU builder's suffixes.
int ssd_name_counter = 0;
int yolov3_name_counter = 0;

// The suffixes of the generated names of one builder family.
struct name_suffixes {
  // Follows the input's name on its float copy, before the scale is applied.
  const char* converted;
  // Marks the result of a multiplication by a constant: an input times its scale, or an output
  // times the inverse of its scale.
  const char* scaled;
  // Marks the float output of the wrapped layer while the caller's name is kept for the final
  // 8-bit tensor.
  const char* raw;
};
constexpr name_suffixes kCpuNames = {"_cpu_cvt_", "_cpu_const_bin_", "_cpu_top_"};
constexpr name_suffixes kYoloNames = {"_cvt_", "_const_bin_", "_top_"};

// The counter is taken by reference and moves on with each name, so one converted tensor uses
// several numbers. Starting from 0, an 8-bit CPU input x asks for x_cpu_cvt_0 and then
// x_cpu_const_bin_1.
std::string next_name(qycompiler_net* net, const std::string& base, const char* suffix,
                      int& counter, const char* entry) {
  return fresh_name(net, base + suffix + std::to_string(counter++), entry);
}

// t (8-bit, type d) -> float -> times s, under two generated names; returns
// the scaled name.
std::string convert_to_float(qycompiler_net* net, const std::vector<int>& shape,
                             const std::string& name, DATA_TYPE_T d, float s,
                             const name_suffixes& sfx, int& counter, const char* entry) {
  const std::string converted = next_name(net, name, sfx.converted, counter, entry);
  const std::string scaled = next_name(net, name, sfx.scaled, counter, entry);
  // The conversion comes first so that the multiplication runs in float. A stored value of 50 with
  // scale 0.1 becomes 50.0 and then 5.0.
  qycompiler_net_inf_dtype_convert(shape, shape, name, converted, net, d, DTYPE_FP32, ROUND_INF);
  qycompiler_net_inf_const_binary(converted.c_str(), scaled.c_str(), shape.data(),
                                  static_cast<int>(shape.size()), s, kBinaryMul, 0, net, {},
                                  DTYPE_FP32, {}, {});
  return scaled;
}

// The float result under `raw` -> times 1 / s -> 8-bit `name` of type d.
void convert_back(qycompiler_net* net, const std::vector<int>& shape, const std::string& raw,
                  const std::string& name, DATA_TYPE_T d, float s, const char* rescaled_suffix,
                  int& counter, const char* entry) {
  // The suffix is a parameter because the families differ; the callers here pass their scaled
  // suffix.
  const std::string rescaled = next_name(net, name, rescaled_suffix, counter, entry);
  // Scaling must come before the conversion, or the fraction would be rounded away: 0.4 with scale
  // 0.01 becomes 40 this way, but would become 0 if it were rounded first. The scale has to be
  // nonzero, since its inverse is taken here.
  qycompiler_net_inf_const_binary(raw.c_str(), rescaled.c_str(), shape.data(),
                                  static_cast<int>(shape.size()), 1.0f / s, kBinaryMul, 0, net, {},
                                  DTYPE_FP32, {}, {});
  // This last layer produces the caller's own output name, so later layers find the 8-bit tensor
  // under the name they expect.
  qycompiler_net_inf_dtype_convert(shape, shape, rescaled, name, net, DTYPE_FP32, d, ROUND_INF);
}

// Batch item b's byte e moves from b * k + e to ((b / 4) * k + e) * 4 + b % 4.
void array_1N_to_4N(const uint8_t* src, uint8_t* dst, int64_t n, int64_t k) {
  for (int64_t b = 0; b < n; ++b) {
    for (int64_t e = 0; e < k; ++e) dst[((b / 4) * k + e) * 4 + b % 4] = src[b * k + e];
  }
}

// The prior data re-laid into 4N order; the lanes no batch item fills are
// zero, so that compiled models are reproducible.
std::vector<uint8_t> priors_4n(const std::vector<int>& out_shape, const void* prior_data,
                               const char* entry) {
  // Missing dimensions count as 1, so a shape of {1, 6} is handled as 1, 6, 1, 1. Only the first
  // four dimensions enter the size.
  int64_t nchw[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < 4 && i < out_shape.size(); ++i) nchw[i] = out_shape[i];
  // Negative sizes are rejected before the product is formed, because the cast to size_t would
  // turn a negative total into a huge allocation.
  for (int64_t v : nchw) {
    QY_ASSERT(v >= 0, "%s: negative output size %lld", entry, static_cast<long long>(v));
  }
  const int64_t k = nchw[1] * nchw[2] * nchw[3];
  // Four bytes per source byte is enough for any batch count, and exact for a batch of 1. With one
  // batch item and k = 3, the bytes 7, 8, 9 land at 0, 4 and 8 of a 12-byte buffer, and the other
  // nine stay zero.
  std::vector<uint8_t> buf(static_cast<size_t>(nchw[0] * k * 4), 0);
  // An empty output needs no data, so a null pointer is accepted in that case. Otherwise
  // prior_data must hold at least batch * k bytes, a length that cannot be checked from the
  // pointer.
  if (nchw[0] * k > 0) {
    QY_ASSERT(prior_data != nullptr, "%s: the prior data is null", entry);
    array_1N_to_4N(static_cast<const uint8_t*>(prior_data), buf.data(), nchw[0], k);
  }
  return buf;
}

// A count of 0 allows a null pointer, so callers can leave out a list they do not use. The null
// test matters for counts from 1 to 8.
void check_prior_list(int count, const float* values, const char* what, const char* entry) {
  QY_ASSERT(count >= 0 && count <= 8, "%s: %s has %d values, at most 8", entry, what, count);
  QY_ASSERT(count == 0 || values != nullptr, "%s: %s is null", entry, what);
}

}  // namespace

extern "C" {

void add_cpu_layer_fix8b(void* handle, int in_num, const int* const* in_shapes, const int* in_dims,
                         const char* const* in_names, int out_num, const int* const* out_shapes,
                         const int* out_dims, const char* const* out_names, const int* input_dtype,
                         const int* output_dtype, const float* in_scales, const float* out_scales,
                         int op_type, const void* param, int param_size) {
  static constexpr char entry[] = "add_cpu_layer_fix8b";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t ishapes, oshapes;
    name_list_t inames, onames;
    flat_tensor_list(in_num, in_shapes, in_dims, in_names, ishapes, inames, "input", entry);
    flat_tensor_list(out_num, out_shapes, out_dims, out_names, oshapes, onames, "output", entry);
    QY_ASSERT(input_dtype != nullptr && output_dtype != nullptr,
              "%s: an input or output data type array is null", entry);
    // An empty parameter block may be null, but a positive size needs a pointer.
    QY_ASSERT(param_size >= 0 && (param_size == 0 || param != nullptr),
              "%s: parameter block of %d bytes at %p", entry, param_size, param);
    // Every type is checked before the first layer is added.
    for (int i = 0; i < in_num; ++i) {
      const int t = input_dtype[i];
      // These types need no scale, so they pass before the test for the scale array. Callers
      // without 8-bit inputs can therefore pass null scales.
      if (t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32) continue;
      // clang-format off
      QY_ASSERT(input_dtype[i] == DTYPE_INT8 || input_dtype[i] == DTYPE_UINT8,
                "input_dtype[%d]:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", i, t);
      // clang-format on
      QY_ASSERT(in_scales != nullptr, "%s: the input scales are null", entry);
    }
    for (int i = 0; i < out_num; ++i) {
      const int t = output_dtype[i];
      // Outputs accept a shorter list than inputs: DTYPE_UINT32 is allowed for an input but not
      // here.
      if (t == DTYPE_FP32 || t == DTYPE_INT32) continue;
      // clang-format off
      QY_ASSERT(output_dtype[i] == DTYPE_INT8 || output_dtype[i] == DTYPE_UINT8,
                "output_dtype[%d]:%d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", i, t);
      // clang-format on
      QY_ASSERT(out_scales != nullptr, "%s: the output scales are null", entry);
    }

    // Both lists start as the caller's names, and only 8-bit entries are replaced. An output name
    // that still equals the caller's later means that no conversion is due.
    name_list_t cpu_in = inames, cpu_out = onames;
    for (int i = 0; i < in_num; ++i) {
      if (!is_8bit(input_dtype[i])) continue;
      cpu_in[i] =
          convert_to_float(net, ishapes[i], inames[i], static_cast<DATA_TYPE_T>(input_dtype[i]),
                           in_scales[i], kCpuNames, cpu_name_counter, entry);
    }
    // The raw output names are chosen before the CPU layer is added because the layer writes to
    // them. The conversions that read them follow after it.
    for (int j = 0; j < out_num; ++j) {
      if (is_8bit(output_dtype[j])) {
        cpu_out[j] = next_name(net, onames[j], kCpuNames.raw, cpu_name_counter, entry);
      }
    }
    // The layer call takes plain arrays, so these vectors hold pointers into cpu_in, cpu_out and
    // the shape lists. They are filled after the last renaming, since assigning to a string can
    // invalidate its earlier c_str pointer.
    std::vector<const char*> in_ptrs, out_ptrs;
    std::vector<const int*> in_shape_ptrs, out_shape_ptrs;
    std::vector<int> idims, odims;
    for (int i = 0; i < in_num; ++i) {
      in_ptrs.push_back(cpu_in[i].c_str());
      in_shape_ptrs.push_back(ishapes[i].data());
      idims.push_back(static_cast<int>(ishapes[i].size()));
    }
    for (int j = 0; j < out_num; ++j) {
      out_ptrs.push_back(cpu_out[j].c_str());
      out_shape_ptrs.push_back(oshapes[j].data());
      odims.push_back(static_cast<int>(oshapes[j].size()));
    }
    // The layer is declared with float tensors on both sides, which is what the conversions around
    // it supply and expect for the 8-bit ones.
    const std::vector<int> in_types(in_num, DTYPE_FP32), out_types(out_num, DTYPE_FP32);
    qycompiler_net_inf_cpu(in_num, in_ptrs.data(), in_shape_ptrs.data(), idims.data(),
                           in_types.data(), out_num, out_ptrs.data(), out_shape_ptrs.data(),
                           odims.data(), out_types.data(), op_type, param, param_size, net);
    for (int j = 0; j < out_num; ++j) {
      if (cpu_out[j] == onames[j]) continue;
      // With one 8-bit input x, one 8-bit output y and the counter at 0, the requested names are
      // x_cpu_cvt_0, x_cpu_const_bin_1, y_cpu_top_2 and y_cpu_const_bin_3, and the last conversion
      // writes y itself.
      convert_back(net, oshapes[j], cpu_out[j], onames[j],
                   static_cast<DATA_TYPE_T>(output_dtype[j]), out_scales[j], kCpuNames.scaled,
                   cpu_name_counter, entry);
    }
  });
}

void add_user_cpu_layer_fix8b(void* handle, int in_num, const int* const* in_shapes,
                              const int* in_dims, const char* const* in_names, int out_num,
                              const int* const* out_shapes, const int* out_dims,
                              const char* const* out_names, const int* input_dtype,
                              const int* output_dtype, const float* in_scales,
                              const float* out_scales, const void* param, int param_size) {
  // Type checks, conversions and naming are those of the general builder; only the operation type
  // is fixed here.
  add_cpu_layer_fix8b(handle, in_num, in_shapes, in_dims, in_names, out_num, out_shapes, out_dims,
                      out_names, input_dtype, output_dtype, in_scales, out_scales, kCpuUserDefined,
                      param, param_size);
}

void add_ssd_detect_out_layer_fix8b(void* handle, const int* const* input_shapes,
                                    const int* input_shape_dims, const char* const* input_names,
                                    const int* input_dtypes, const float* input_scales,
                                    float output_scale, float confidence_threshold,
                                    float nms_threshold, float eta, const int* output_shape,
                                    int output_shape_dim, const char* output_name, int output_dtype,
                                    int num_classes, bool share_location, int background_label_id,
                                    int code_type, bool variance_encoded_in_target, int keep_top_k,
                                    int top_k) {
  static constexpr char entry[] = "add_ssd_detect_out_layer_fix8b";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t ishapes;
    name_list_t inames;
    // The layer takes exactly three inputs, so the shape, name and data type arrays must each have
    // three entries.
    flat_tensor_list(3, input_shapes, input_shape_dims, input_names, ishapes, inames, "input",
                     entry);
    QY_ASSERT(input_dtypes != nullptr, "%s: the input data types are null", entry);
    fix8b_tensor out = fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // Index 2 of the output shape is overwritten below and has to exist.
    QY_ASSERT(output_shape_dim >= 3, "%s: output '%s' has %d dims, at least 3", entry,
              out.name.c_str(), output_shape_dim);
    QY_ASSERT(!ishapes[0].empty(), "%s: input '%s' has no batch dimension", entry,
              inames[0].c_str());
    for (int i = 0; i < 3; ++i) {
      if (is_8bit(input_dtypes[i])) {
        QY_ASSERT(input_scales != nullptr, "%s: the input scales are null", entry);
        // The new name replaces the old one in the list, so the layer call below reads the scaled
        // float tensor for 8-bit inputs and the original tensor for the others.
        inames[i] =
            convert_to_float(net, ishapes[i], inames[i], static_cast<DATA_TYPE_T>(input_dtypes[i]),
                             input_scales[i], kCpuNames, ssd_name_counter, entry);
      }
    }
    // A negative keep_top_k counts as 200 boxes per batch item and 0 counts as 1. This value only
    // sizes the output; the layer receives keep_top_k as the caller gave it.
    const int k = keep_top_k < 0 ? 200 : keep_top_k == 0 ? 1 : keep_top_k;
    // The box count covers the whole batch: keep_top_k = 100 with a batch of 4 gives 400. Only the
    // local copy of the shape changes, not the caller's array.
    out.shape[2] = k * ishapes[0][0];
    const bool out_8bit = is_8bit(output_dtype);
    // For a float output the layer writes straight to the caller's name. For an 8-bit one it
    // writes to a generated name, and the conversion below produces the caller's.
    const std::string layer_out =
        out_8bit ? next_name(net, out.name, kCpuNames.raw, ssd_name_counter, entry) : out.name;
    qycompiler_net_inf_ssd_detect_out(
        ishapes[0], inames[0], ishapes[1], inames[1], ishapes[2], inames[2], out.shape, layer_out,
        num_classes, share_location, background_label_id, code_type, variance_encoded_in_target,
        keep_top_k, confidence_threshold, nms_threshold, eta, top_k, net);
    if (out_8bit) {
      // The shape passed here already holds the updated box count, so the conversion layers match
      // what the detection layer was given.
      convert_back(net, out.shape, layer_out, out.name, static_cast<DATA_TYPE_T>(output_dtype),
                   output_scale, kCpuNames.scaled, ssd_name_counter, entry);
    }
  });
}

void add_yolov3_detect_out_layer_fix8b(void* handle, int input_num, const int* const* input_shapes,
                                       const int* input_shape_dims, const char* const* input_names,
                                       const int* input_dtypes, float output_scale,
                                       float confidence_threshold, float nms_threshold,
                                       const float* input_scales, int* output_shape,
                                       int output_shape_dim, const char* output_name,
                                       int output_dtype, int num_classes, int num_boxes,
                                       int mask_group_size, int keep_top_k, const float* bias,
                                       const float* anchor_scale, const float* mask) {
  static constexpr char entry[] = "add_yolov3_detect_out_layer_fix8b";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t ishapes;
    name_list_t inames;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, ishapes, inames,
                     "input", entry);
    QY_ASSERT(input_dtypes != nullptr, "%s: the input data types are null", entry);
    const std::string out_name = flat_string(output_name, "output name", entry);
    // The returned copy is dropped because the code below works on the caller's array directly, in
    // order to write the box count into it.
    flat_shape(output_shape, output_shape_dim, "output", entry);
    QY_ASSERT(output_shape_dim >= 3, "%s: output '%s' has %d dims, at least 3", entry,
              out_name.c_str(), output_shape_dim);
    QY_ASSERT(!ishapes[0].empty(), "%s: input '%s' has no batch dimension", entry,
              inames[0].c_str());
    // The detection record holds 18 bias, 3 anchor-scale and 9 mask values.
    const int64_t bias_num = 2LL * mask_group_size * input_num;
    const int64_t mask_num = static_cast<int64_t>(mask_group_size) * input_num;
    QY_ASSERT(mask_group_size >= 0 && bias_num <= 18, "%s: %lld bias values, at most 18", entry,
              static_cast<long long>(bias_num));
    QY_ASSERT(input_num <= 3, "%s: %d anchor scales (one per input), at most 3", entry, input_num);
    QY_ASSERT(mask_num <= 9, "%s: %lld mask values, at most 9", entry,
              static_cast<long long>(mask_num));
    // These checks must precede the vectors built below, which read the arrays up to the computed
    // counts. Bias and mask may be null when the group size is 0, while anchor_scale is always
    // required.
    QY_ASSERT((bias_num == 0 || bias != nullptr) && anchor_scale != nullptr &&
                  (mask_num == 0 || mask != nullptr),
              "%s: the bias, anchor-scale or mask array is null", entry);
    std::vector<const char*> names;
    std::vector<std::string> layer_in = inames;
    for (int i = 0; i < input_num; ++i) {
      if (is_8bit(input_dtypes[i])) {
        QY_ASSERT(input_scales != nullptr, "%s: the input scales are null", entry);
        // The converted name goes into a separate list, which leaves inames as the caller's names.
        // The shape is unchanged by the conversion, so the caller's shape arrays still describe
        // the layer's inputs.
        layer_in[i] =
            convert_to_float(net, ishapes[i], inames[i], static_cast<DATA_TYPE_T>(input_dtypes[i]),
                             input_scales[i], kYoloNames, yolov3_name_counter, entry);
      }
    }
    // Pointers are collected only after all names are final, because replacing a string in
    // layer_in would leave an earlier pointer dangling.
    for (const std::string& n : layer_in) names.push_back(n.c_str());
    // Uses the same rule as the SSD builder: negative means 200, 0 means 1, and other values stand
    // as given. With keep_top_k = -1 and a batch of 2 the caller reads back 400.
    const int k = keep_top_k < 0 ? 200 : keep_top_k == 0 ? 1 : keep_top_k;
    // The caller's array is written on purpose: front ends read the count back.
    output_shape[2] = k * ishapes[0][0];
    const bool out_8bit = is_8bit(output_dtype);
    const std::string layer_out =
        out_8bit ? next_name(net, out_name, kYoloNames.raw, yolov3_name_counter, entry) : out_name;
    // The layer copies only what the record holds.
    std::vector<float> b(bias, bias + bias_num), a(anchor_scale, anchor_scale + input_num),
        m(mask, mask + mask_num);
    // Zero filling brings the arrays to the full record size, so reading a whole record stays
    // inside them. One input with a group size of 3 supplies 6 bias, 1 anchor-scale and 3 mask
    // values, and the rest are zeros.
    b.resize(18, 0.0f);
    a.resize(3, 0.0f);
    m.resize(9, 0.0f);
    qycompiler_net_inf_yolov3_detect_out_v2(
        input_num, names.data(), input_shapes, input_shape_dims, layer_out.c_str(), output_shape,
        output_shape_dim, num_classes, num_boxes, mask_group_size, keep_top_k, confidence_threshold,
        nms_threshold, b.data(), a.data(), m.data(), net);
    if (out_8bit) {
      // The copy is taken after output_shape[2] was written, so the conversion back uses the new
      // box count.
      const std::vector<int> oshape(output_shape, output_shape + output_shape_dim);
      convert_back(net, oshape, layer_out, out_name, static_cast<DATA_TYPE_T>(output_dtype),
                   output_scale, kYoloNames.scaled, yolov3_name_counter, entry);
    }
  });
}

void add_priorbox_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                              const char* input_name, const int* output_shape, int output_shape_dim,
                              const char* output_name, const void* prior_data, int input_sign,
                              int output_sign) {
  static constexpr char entry[] = "add_priorbox_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // The buffer is sized from the output shape, not the input's, because the boxes are the
    // layer's output. It lives until the lambda ends and so outlasts the call that receives its
    // pointer.
    const std::vector<uint8_t> buf = priors_4n(out.shape, prior_data, entry);
    // The trailing arguments are zeros and null pointers, since this entry takes finished boxes
    // and has no size, ratio or variance lists to pass on.
    qycompiler_net_inf_priorbox(in.shape, out.shape, in.name, out.name, buf.data(),
                                flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                                FIX8B_DTYPE(entry, output_sign), 0, nullptr, 0, nullptr, 0, nullptr,
                                0, 0, 0, nullptr, 0, 0, 0.0f, 0.0f, 0.0f);
  });
}

void add_priorbox_cpu_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, float step_w, float step_h, float offset,
                                  float thTop, const char* output_name, const void* prior_data,
                                  const float* min_sizes, int min_num, const float* max_sizes,
                                  int max_num, const float* aspect_ratios, int ar_num,
                                  const float* variance, int var_num, int num_priors, int img_w,
                                  int img_h, int bottom_0_width, int bottom_0_height,
                                  int bottom_1_width, int bottom_1_height, int dim, bool has_dim,
                                  bool flip, bool clip, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_priorbox_cpu_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // All four lists are checked before the layer is added, so a bad count or a null list is
    // reported under its own name.
    check_prior_list(min_num, min_sizes, "min_sizes", entry);
    check_prior_list(max_num, max_sizes, "max_sizes", entry);
    check_prior_list(ar_num, aspect_ratios, "aspect_ratios", entry);
    check_prior_list(var_num, variance, "variance", entry);
    const std::vector<uint8_t> buf = priors_4n(out.shape, prior_data, entry);
    // Boxes are still passed ready-made, in the same reordered form as in
    // add_priorbox_layer_fix8b, with the generation parameters beside them. The const_casts only
    // satisfy the callee's parameter types. The steps, offset and thTop come after the image size
    // here but before output_name in the signature, and with so many neighbouring numeric
    // arguments a misplaced one would still compile.
    qycompiler_net_inf_priorbox_cpu(
        in.shape, out.shape, in.name, out.name, buf.data(), const_cast<float*>(min_sizes), min_num,
        const_cast<float*>(max_sizes), max_num, const_cast<float*>(aspect_ratios), ar_num,
        const_cast<float*>(variance), var_num, num_priors, img_w, img_h, step_w, step_h, offset,
        thTop, bottom_0_width, bottom_0_height, bottom_1_width, bottom_1_height, dim, has_dim, flip,
        clip, flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
        FIX8B_DTYPE(entry, output_sign));
  });
}

}  // extern "C"
