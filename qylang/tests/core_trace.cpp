// Test-only stand-in for the core compiler's flat entries that the graph
// language calls. Linked before libqycompiler (or preloaded), each entry
// appends one JSON line to the file named by QYLANG_TRACE_FILE:
//   {"entry":"<name>","args":[...]}
// with scalars, names and shapes as JSON values, data addresses as "0x..."
// strings and parameter bytes in hex. With QYLANG_TRACE_FORWARD=1 each call
// then goes on to the next definition (libqycompiler); an entry the core
// lacks is recorded only.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qycompiler_if.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_if_lite.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_shape.h"
#include "trace_json.h"

namespace {

// Read at each call: the test kits switch it between the runs of one
// process.
bool forwarding() {
  // Just the exact text "1" switches forwarding on; "true", "01" or an unset variable leave it
  // off.
  const char* f = getenv("QYLANG_TRACE_FORWARD");
  return f != nullptr && strcmp(f, "1") == 0;
}

// Appends one finished line. The file is opened and closed on each call, so the line is already
// written when the call goes on to the core and is kept even if the core then ends the process.
// With the path unset or empty, or the file not opening, the line is dropped and the call still
// proceeds. The args text must be valid JSON by then, since nothing is quoted or escaped here.
void record(const std::string& entry, const std::string& args) {
  const char* path = getenv("QYLANG_TRACE_FILE");
  if (path == nullptr || *path == '\0') return;
  FILE* f = fopen(path, "a");
  if (f == nullptr) return;
  fprintf(f, "{\"entry\":\"%s\",\"args\":[%s]}\n", entry.c_str(), args.c_str());
  fclose(f);
}

// Finds the definition of the same name in the libraries after this one in the search order, so an
// entry does not find itself. Null means that forwarding is off or that no later library has the
// name; callers then skip the call. The cast checks nothing: F has to repeat the entry's parameter
// list type by type, or the arguments reach the core garbled.
template <typename F>
F next(const char* name) {
  return forwarding() ? reinterpret_cast<F>(dlsym(RTLD_NEXT, name)) : nullptr;
}

// The layer flag is kept here too, so tensors answer with the right shape
// when nothing is forwarded.
bool local_qylang_flag = false;
// Its address is a non-null handle for callers that test the result of creation; the entries here
// do not read the value. It has static storage, so it must not be freed.
int dummy_compiler;

using qytrace::args;
using qytrace::names;
using qytrace::shape;

}  // namespace

extern "C" {

// Exports an entry even from a build whose default visibility is hidden; without that, calls from
// other libraries could not bind to it. C linkage keeps the symbol equal to the plain name given
// to next(), also for entries that take C++ types such as vectors.
#define QYTRACE_API __attribute__((visibility("default")))

// The stand-in handle only while nothing is forwarded: forwarded calls take
// it to the core, which would read it as a compiler.
QYTRACE_API void* create_qycompiler(const char* chip) {
  record("create_qycompiler", args(chip));
  auto f = next<void* (*)(const char*)>("create_qycompiler");
  if (f != nullptr) return f(chip);
  return forwarding() ? nullptr : &dummy_compiler;
}

// Follows the same three outcomes as create_qycompiler, with the directory recorded as a second
// argument. The entry name in the trace tells which of the two creation calls was made.
QYTRACE_API void* create_qycompiler_dir(const char* chip, const char* dir) {
  record("create_qycompiler_dir", args(chip, dir));
  auto f = next<void* (*)(const char*, const char*)>("create_qycompiler_dir");
  if (f != nullptr) return f(chip, dir);
  return forwarding() ? nullptr : &dummy_compiler;
}

// The handle is left out of the line, as in the other entries that take one, so a trace does not
// show which compiler a call was meant for. Two compilers used in turn give one mixed sequence of
// lines.
QYTRACE_API void finish_qycompiler(void* h) {
  record("finish_qycompiler", "");
  if (auto f = next<void (*)(void*)>("finish_qycompiler")) f(h);
}

QYTRACE_API void delete_qycompiler(void* h) {
  record("delete_qycompiler", "");
  if (auto f = next<void (*)(void*)>("delete_qycompiler")) f(h);
}

// The flag is recorded as the number 0 or 1, not as JSON true or false. The same cast is used for
// the bool parameters of the other entries, so a reader of the trace compares them with integers.
QYTRACE_API void set_qycompiler_profile(void* h, bool enable) {
  record("set_qycompiler_profile", args(static_cast<int>(enable)));
  if (auto f = next<void (*)(void*, bool)>("set_qycompiler_profile")) f(h, enable);
}

// This entry has no handle parameter, so its function type starts directly with the int. Adding a
// void* to the type here would shift the argument that the core receives.
QYTRACE_API void __qycompile_set_net_config(int level) {
  record("__qycompile_set_net_config", args(level));
  if (auto f = next<void (*)(int)>("__qycompile_set_net_config")) f(level);
}

// Another setting without a handle. The margin is written as given, with no range check, and the
// same value goes on to the core.
QYTRACE_API void __qycompile_set_fixpoint_cmp_margin(int margin) {
  record("__qycompile_set_fixpoint_cmp_margin", args(margin));
  if (auto f = next<void (*)(int)>("__qycompile_set_fixpoint_cmp_margin")) f(margin);
}

// The order of lines in the trace is the order of calls, so a test can see whether this call came
// before or after the layers of the same net were added.
QYTRACE_API void __qycompile_opt(void* h, const char* net, int level) {
  record("__qycompile_opt", args(net, level));
  if (auto f = next<void (*)(void*, const char*, int)>("__qycompile_opt")) f(h, net, level);
}

// Takes the same arguments as __qycompile_opt and differs in the entry name, which is what
// separates the two kinds of compile in a trace.
QYTRACE_API void __qycompile_ir_opt(void* h, const char* net, int level) {
  record("__qycompile_ir_opt", args(net, level));
  if (auto f = next<void (*)(void*, const char*, int)>("__qycompile_ir_opt")) f(h, net, level);
}

// The names are recorded with their counts, but the data pointers are not, so a trace cannot show
// which reference values were compared. The pointers are forwarded untouched and need to stay
// valid until the core returns. Both name arrays must hold as many entries as their counts say,
// even when nothing is forwarded, because recording reads them.
QYTRACE_API void compile_with_result_check(void* h, const char** in_names, const void** in_data,
                                           int in_num, const char** out_names,
                                           const void** out_data, int out_num, const char* net) {
  record("compile_with_result_check",
         args(names(in_names, in_num), in_num, names(out_names, out_num), out_num, net));
  using F = void (*)(void*, const char**, const void**, int, const char**, const void**, int,
                     const char*);
  if (auto f = next<F>("compile_with_result_check"))
    f(h, in_names, in_data, in_num, out_names, out_data, out_num, net);
}

// Records the same fields as compile_with_result_check. The data parameters are float** here
// instead of const void**, and the function type below has to keep that difference.
QYTRACE_API void compile_ir_with_result_check(void* h, const char** in_names, float** in_data,
                                              int in_num, const char** out_names, float** out_data,
                                              int out_num, const char* net) {
  record("compile_ir_with_result_check",
         args(names(in_names, in_num), in_num, names(out_names, out_num), out_num, net));
  using F = void (*)(void*, const char**, float**, int, const char**, float**, int, const char*);
  if (auto f = next<F>("compile_ir_with_result_check"))
    f(h, in_names, in_data, in_num, out_names, out_data, out_num, net);
}

// The path is recorded as the caller gave it. Without forwarding no model is written, so a test
// that looks for the file needs the core behind this library.
QYTRACE_API void _qycompiler_save_jmodel(void* h, const char* path) {
  record("_qycompiler_save_jmodel", args(path));
  if (auto f = next<void (*)(void*, const char*)>("_qycompiler_save_jmodel")) f(h, path);
}

// The local copy is updated whether or not the call is forwarded, so get_layer_qylang_flag has an
// answer in both modes, also after the test switches forwarding off between two runs of one
// process.
QYTRACE_API void set_layer_qylang_flag(bool flag) {
  record("set_layer_qylang_flag", args(static_cast<int>(flag)));
  local_qylang_flag = flag;
  if (auto f = next<void (*)(bool)>("set_layer_qylang_flag")) f(flag);
}

// The core's own flag is preferred when it can be reached; otherwise the last value set through
// this library is returned, which is false before the first set. Reading the flag is recorded too,
// so these calls take up lines in the trace.
QYTRACE_API bool get_layer_qylang_flag(void) {
  record("get_layer_qylang_flag", "");
  auto f = next<bool (*)(void)>("get_layer_qylang_flag");
  return f ? f() : local_qylang_flag;
}

// A query that changes nothing: not recorded. Without forwarding there is
// no net to ask, and every name counts as one of its tensors.
QYTRACE_API bool qy_has_reference_tensor(void* h, const char* name) {
  // The answer is also true when forwarding is on but the core has no such entry, since next()
  // gives null in both situations.
  auto f = next<bool (*)(void*, const char*)>("qy_has_reference_tensor");
  return f ? f(h, name) : true;
}

// Marks a tensor as a net output by name alone; shape and type are not part of this line and have
// to be taken from the layer that produced the tensor.
QYTRACE_API void add_output_layer_v2(void* h, const char* name) {
  record("add_output_layer_v2", args(name));
  if (auto f = next<void (*)(void*, const char*)>("add_output_layer_v2")) f(h, name);
}

// The data goes into the line as an address, not as contents. Such an address can differ from run
// to run, so a comparison of two traces has to leave this argument out or replace it.
QYTRACE_API void qy_add_ref_data(void* h, const char* name, const void* data) {
  record("qy_add_ref_data", args(name, data));
  if (auto f = next<void (*)(void*, const char*, const void*)>("qy_add_ref_data")) f(h, name, data);
}

// The ranks are written next to the shapes here, although the length of a shape list already gives
// them. Many of the layer entries below leave the rank out, so argument positions in the trace are
// specific to the entry.
QYTRACE_API void add_relu_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                const int* out_shape, int out_dim, const char* out_name,
                                float negative_slope, float upper_limit) {
  record("add_relu_layer", args(shape(in_shape, in_dim), in_dim, in_name, shape(out_shape, out_dim),
                                out_dim, out_name, negative_slope, upper_limit));
  using F =
      void (*)(void*, const int*, int, const char*, const int*, int, const char*, float, float);
  if (auto f = next<F>("add_relu_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, negative_slope, upper_limit);
}

// The input arrays run in parallel over in_num and the output arrays over out_num: entry i of the
// names, shapes, ranks and types describes one tensor. Recording walks them in both modes, so the
// counts must match the arrays even when the core is not called.
QYTRACE_API void add_user_cpu_layer_v2(void* h, int in_num, const char* const* in_names,
                                       const int* const* in_shapes, const int* in_dims,
                                       const int* in_dtypes, int out_num,
                                       const char* const* out_names, const int* const* out_shapes,
                                       const int* out_dims, const int* out_dtypes,
                                       const void* param, int param_size) {
  // The ranks are used to cut each shape to its length and are not written as a list of their own.
  // The parameter block is written as param_size bytes in hex, so two traces agree when the blocks
  // agree byte for byte, padding included.
  record("add_user_cpu_layer_v2",
         args(in_num, names(in_names, in_num), qytrace::shapes(in_shapes, in_dims, in_num),
              qytrace::ints(in_dtypes, in_num), out_num, names(out_names, out_num),
              qytrace::shapes(out_shapes, out_dims, out_num), qytrace::ints(out_dtypes, out_num),
              qytrace::hex(param, param_size), param_size));
  using F =
      void (*)(void*, int, const char* const*, const int* const*, const int*, const int*, int,
               const char* const*, const int* const*, const int*, const int*, const void*, int);
  if (auto f = next<F>("add_user_cpu_layer_v2"))
    f(h, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names, out_shapes, out_dims,
      out_dtypes, param, param_size);
}

}  // extern "C"

// ---- convolution, pooling and matrix-product layers
namespace {

using qycompiler::DataInfo;
using qytrace::data_info;
using qytrace::ints;
using qytrace::Json;

// Writes the lists as nested arrays, one inner array for each scale or zero-point record. With two
// scale records of sizes 1 and 2 and no zero points, the text has the form
// {"scale":[[a],[b,c]],"zero_point":[]}. A null outer pointer gives an empty array even when its
// count is above zero, so the count is not trusted alone.
Json quantize_json(const QyQuantizeInfo& q) {
  std::string s = "{\"scale\":[";
  for (int i = 0; i < q.scale_num && q.scale != nullptr; ++i) {
    s += i ? "," : "";
    s += "[";
    // A record without data leaves an empty inner array, which keeps the position of the records
    // behind it.
    for (int j = 0; j < q.scale[i].size && q.scale[i].data != nullptr; ++j)
      s += (j ? "," : "") + qytrace::value(q.scale[i].data[j]);
    s += "]";
  }
  s += "],\"zero_point\":[";
  // Zero points go through ints, so a record's null check is left to that helper; the scales are
  // checked in the loop above.
  for (int i = 0; i < q.zero_point_num && q.zero_point != nullptr; ++i)
    s += (i ? "," : "") + ints(q.zero_point[i].data, q.zero_point[i].size).text;
  return {s + "]}"};
}

// Null becomes the JSON value null, while a non-null pointer with a count of 0 becomes []. The
// difference lets a test tell "no list given" from "an empty list". The caller's count is taken as
// it is, so v must hold at least that many floats.
Json floats(const float* v, int count) {
  std::string s = "[";
  for (int i = 0; i < count && v != nullptr; ++i) s += (i ? "," : "") + qytrace::value(v[i]);
  return {v == nullptr ? "null" : s + "]"};
}

// The counterpart of floats for integers: an absent list is written as null before ints is
// reached.
Json int_list(const int* v, int count) { return v == nullptr ? Json{"null"} : ints(v, count); }

}  // namespace

extern "C" {

// The tensor records and the parameter struct are passed by value, so recording works on copies
// and the core receives the same contents. The argument order is input, output, weight, bias;
// add_fc_layer_unified has another one, which matters when reading lines of both.
QYTRACE_API void add_conv_layer_unified(void* h, DataInfo input, DataInfo output, DataInfo weight,
                                        DataInfo bias, qycompiler::QyConvParam p) {
  const int oc = output.dim > 1 && output.shape ? output.shape[1] : 0;
  // The number of offsets for one batch item, which is defined for 4-D outputs: a 1x8x32x32 output
  // has 8 * 32 * 32 = 8192. For any other rank it is 0, and the list is then [] or, without data,
  // null.
  const int per_item = output.dim == 4 && output.shape ? oc * output.shape[2] * output.shape[3] : 0;
  // The four pads are read as an array that starts at pad_h_t, so the pad members of the struct
  // have to stay adjacent and in their order. Moving one changes the recorded pads without a
  // compile error. The struct itself is forwarded unchanged.
  const Json param{"{\"kh\":" + std::to_string(p.kh) + ",\"kw\":" + std::to_string(p.kw) +
                   ",\"pads\":" + ints(&p.pad_h_t, 4).text + ",\"strides\":[" +
                   std::to_string(p.stride_h) + "," + std::to_string(p.stride_w) +
                   "],\"dilations\":[" + std::to_string(p.dh) + "," + std::to_string(p.dw) +
                   "],\"have_bias\":" + std::to_string(static_cast<int>(p.have_bias)) +
                   ",\"groups\":" + std::to_string(p.groups) +
                   ",\"scale\":" + qytrace::value(p.scale) + ",\"mode\":" + std::to_string(p.mode) +
                   ",\"quantize_info\":" + quantize_json(p.quantize_info).text + "}"};
  // The float offsets ride in the output record's data.
  record("add_conv_layer_unified",
         args(data_info(input), data_info(output), data_info(weight), data_info(bias), param,
              floats(static_cast<const float*>(output.data), per_item)));
  using F = void (*)(void*, DataInfo, DataInfo, DataInfo, DataInfo, qycompiler::QyConvParam);
  if (auto f = next<F>("add_conv_layer_unified")) f(h, input, output, weight, bias, p);
}

// The weights are a tensor known by name here, so their shape and name are recorded and there is
// no weight data to pass. The bias, in contrast, arrives as a plain float array.
QYTRACE_API void add_conv_weight_layer(void* h, const int* in_shape, int in_dim,
                                       const char* in_name, const int* out_shape, int out_dim,
                                       const char* out_name, const char* layer_name,
                                       const int* w_shape, int w_dim, const char* w_name,
                                       const float* bias, int groups, int pad_h_t, int pad_h_b,
                                       int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh,
                                       int dw, int have_bias) {
  // The bias length is the output's second dimension: 16 values for an output of 1x16x8x8. An
  // output of rank 1 or 0 has no such dimension and gives a length of 0 instead of a read past the
  // shape.
  record("add_conv_weight_layer",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, layer_name,
              shape(w_shape, w_dim), w_name, floats(bias, out_dim > 1 ? out_shape[1] : 0), groups,
              pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, have_bias));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const char*,
                     const int*, int, const char*, const float*, int, int, int, int, int, int, int,
                     int, int, int);
  if (auto f = next<F>("add_conv_weight_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, w_shape, w_dim,
      w_name, bias, groups, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw,
      have_bias);
}

// The weight pointer is forwarded but does not appear in the line, so two calls that differ just
// in their weights leave equal traces. The bias values are written in full.
QYTRACE_API void add_int8_asym_quant_conv_layer(
    void* h, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const char* unused_name, const void* weight, const void* bias, int kh,
    int kw, int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
    int stride_w, int dh, int dw, bool has_bias, const int* kzp, bool kzp_per_channel,
    const int* izp, bool izp_per_channel, bool input_sign, bool weight_sign, bool bias_sign) {
  // Both shapes need at least two dimensions, as index 1 is read without looking at the rank. The
  // input channels set the length of both zero-point lists and the output channels that of the
  // bias; for 1x3x32x32 in and 1x8x30x30 out these are 3 and 8. The per-channel flags are recorded
  // but do not shorten the lists.
  const int ic = in_shape[1], oc = out_shape[1];
  record("add_int8_asym_quant_conv_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name, unused_name,
              int_list(static_cast<const int*>(bias), oc), kh, kw, groups, pad_h_t, pad_h_b,
              pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, static_cast<int>(has_bias),
              int_list(kzp, ic), static_cast<int>(kzp_per_channel), int_list(izp, ic),
              static_cast<int>(izp_per_channel), static_cast<int>(input_sign),
              static_cast<int>(weight_sign), static_cast<int>(bias_sign)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, const char*,
                     const void*, const void*, int, int, int, int, int, int, int, int, int, int,
                     int, bool, const int*, bool, const int*, bool, bool, bool, bool);
  if (auto f = next<F>("add_int8_asym_quant_conv_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, unused_name, weight, bias, kh,
      kw, groups, pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, has_bias, kzp,
      kzp_per_channel, izp, izp_per_channel, input_sign, weight_sign, bias_sign);
}

// One call can describe several outputs, for example when a pooling layer also returns the
// positions of its maxima. The vector goes on by reference, so the core must be built with the
// same standard library layout as this file.
QYTRACE_API void add_pooling_layer_unified(void* h, DataInfo input,
                                           const std::vector<DataInfo>& outputs, int kh, int kw,
                                           int pad_top, int pad_bottom, int pad_left, int pad_right,
                                           int stride_h, int stride_w, int is_avg, int avg_mode,
                                           int is_global, int ceil_mode, float* mask_coeff) {
  // Builds a JSON array of the output records, with a comma in front of each but the first. An
  // empty vector gives []. Wrapping the finished text in Json puts it into the line as an array
  // instead of a quoted string. Of mask_coeff just its presence is recorded, as 0 or 1.
  std::string outs = "[";
  for (size_t i = 0; i < outputs.size(); ++i) outs += (i ? "," : "") + data_info(outputs[i]).text;
  record("add_pooling_layer_unified",
         args(data_info(input), Json{outs + "]"}, kh, kw, pad_top, pad_bottom, pad_left, pad_right,
              stride_h, stride_w, is_avg, avg_mode, is_global, ceil_mode,
              static_cast<int>(mask_coeff != nullptr)));
  using F = void (*)(void*, DataInfo, const std::vector<DataInfo>&, int, int, int, int, int, int,
                     int, int, int, int, int, int, float*);
  if (auto f = next<F>("add_pooling_layer_unified"))
    f(h, input, outputs, kh, kw, pad_top, pad_bottom, pad_left, pad_right, stride_h, stride_w,
      is_avg, avg_mode, is_global, ceil_mode, mask_coeff);
}

// Of the quantization, the trace keeps the integer multiplier and the right shift exactly as
// passed, so a test can compare them without a tolerance.
QYTRACE_API void add_int8_quant_avg_pool_layer(void* h, int* in_shape, int in_dims,
                                               const char* in_name, int* out_shape, int out_dims,
                                               const char* out_name, int kh, int kw, int pad_h_t,
                                               int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                                               int stride_w, int dh, int dw, int scale, int rshift,
                                               int avg_pool_mode, int out_ceil_mode,
                                               int rshift_mode, int quant_mode,
                                               DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  // The two type parameters are enums and are written as their numeric values. The shapes are cut
  // at their ranks, and the ranks are not written separately.
  record("add_int8_quant_avg_pool_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name, kh, kw,
              pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, scale, rshift,
              avg_pool_mode, out_ceil_mode, rshift_mode, quant_mode, static_cast<int>(input_dtype),
              static_cast<int>(output_dtype)));
  using F =
      void (*)(void*, int*, int, const char*, int*, int, const char*, int, int, int, int, int, int,
               int, int, int, int, int, int, int, int, int, int, DATA_TYPE_T, DATA_TYPE_T);
  if (auto f = next<F>("add_int8_quant_avg_pool_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, kh, kw, pad_h_t, pad_h_b,
      pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, scale, rshift, avg_pool_mode, out_ceil_mode,
      rshift_mode, quant_mode, input_dtype, output_dtype);
}

// The pads come as before and after in each direction, height first: pad_h, pad_h_after, pad_w,
// pad_w_after. Signs are plain integers here, unlike the type enums of
// add_int8_quant_avg_pool_layer, so lines of the two entries cannot be compared position by
// position.
QYTRACE_API void add_pooling_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                         const char* in_name, const int* out_shape, int out_dim,
                                         const char* out_name, int kh, int kw, int pad_h,
                                         int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                         int stride_w, int is_avg_pool, int avg_pooling_mode,
                                         int input_sign, int output_sign, int is_global_pool,
                                         int out_ceil_mode) {
  record("add_pooling_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, kh, kw, pad_h,
              pad_h_after, pad_w, pad_w_after, stride_h, stride_w, is_avg_pool, avg_pooling_mode,
              input_sign, output_sign, is_global_pool, out_ceil_mode));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, int, int,
                     int, int, int, int, int, int, int, int, int, int, int, int);
  if (auto f = next<F>("add_pooling_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, kh, kw, pad_h, pad_h_after, pad_w,
      pad_w_after, stride_h, stride_w, is_avg_pool, avg_pooling_mode, input_sign, output_sign,
      is_global_pool, out_ceil_mode);
}

// The parameter struct arrives by pointer, unlike the convolution's. It is read for the record
// before the forwarding test, so p must not be null even when the core is not called.
QYTRACE_API void add_fc_layer_unified(void* h, qycompiler::QyFcParam* p, int axis, DataInfo input,
                                      DataInfo weight, DataInfo output, DataInfo bias) {
  // The key weight_col_is_in_neruon_num repeats the spelling of the struct member. Whoever reads
  // the trace looks it up under exactly this text, so changing it here breaks those comparisons.
  const Json param{
      "{\"has_bias\":" + std::to_string(p->has_bias) + ",\"weight_col_is_in_neruon_num\":" +
      std::to_string(p->weight_col_is_in_neruon_num) + ",\"mode\":" + std::to_string(p->mode) +
      ",\"perlayer_bias\":" + qytrace::value(p->perlayer_bias) +
      ",\"quantize_info\":" + quantize_json(p->quantize_info).text + "}"};
  record("add_fc_layer_unified", args(param, axis, data_info(input), data_info(weight),
                                      data_info(output), data_info(bias)));
  using F = void (*)(void*, qycompiler::QyFcParam*, int, DataInfo, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_fc_layer_unified")) f(h, p, axis, input, weight, output, bias);
}

// Either operand and the bias may be a constant or a computed tensor; the const flags and data
// pointers describe which. The core receives the pointers themselves.
QYTRACE_API void add_batch_matmul_layer_v2(void* h, const char* in0_name, const int* in0_shape,
                                           int in0_dim, int in0_const, const void* in0_data,
                                           const char* in1_name, const int* in1_shape, int in1_dim,
                                           int in1_const, const void* in1_data, bool has_bias,
                                           const char* bias_name, const int* bias_shape,
                                           int bias_dim, int bias_const, const void* bias_data,
                                           const char* out_name, const int* dtypes,
                                           const int* out_dtype) {
  // Data pointers are reduced to 0 or 1, so constant contents are not visible in the trace. The
  // type list has two entries, or three when there is a bias; reading a third without one would go
  // past a two-element array. out_dtype is dereferenced and so must not be null.
  record("add_batch_matmul_layer_v2",
         args(in0_name, shape(in0_shape, in0_dim), in0_const, static_cast<int>(in0_data != nullptr),
              in1_name, shape(in1_shape, in1_dim), in1_const, static_cast<int>(in1_data != nullptr),
              static_cast<int>(has_bias), bias_name, shape(bias_shape, bias_dim), bias_const,
              static_cast<int>(bias_data != nullptr), out_name, ints(dtypes, has_bias ? 3 : 2),
              *out_dtype));
  using F = void (*)(void*, const char*, const int*, int, int, const void*, const char*, const int*,
                     int, int, const void*, bool, const char*, const int*, int, int, const void*,
                     const char*, const int*, const int*);
  if (auto f = next<F>("add_batch_matmul_layer_v2"))
    f(h, in0_name, in0_shape, in0_dim, in0_const, in0_data, in1_name, in1_shape, in1_dim, in1_const,
      in1_data, has_bias, bias_name, bias_shape, bias_dim, bias_const, bias_data, out_name, dtypes,
      out_dtype);
}

// The left and right shapes, names and data are interleaved with the bias and output in the core's
// own order, and the function type below repeats it. Constant operands show up as a presence flag.
QYTRACE_API void add_int8_asym_quant_batch_matmul_layer(
    void* h, int* left_shape, int left_dims, const char* left_name, const void* left_data,
    int* right_shape, int right_dims, const char* right_name, const void* right_data,
    const void* bias, int* out_shape, int out_dims, const char* out_name, const int* left_zp,
    const int* right_zp, bool zp_per_channel, bool left_transposed, bool right_transposed,
    bool left_sign, bool right_sign, bool bias_sign) {
  // The last dimension of the right operand sets the bias length. With a left shape of 4x16 and a
  // right shape of 16x10, the bias has 10 entries; per-channel zero points have 16 on the left and
  // 10 on the right. Without the per-channel flag a single value is read from each list.
  const int n = right_shape[right_dims - 1];
  record(
      "add_int8_asym_quant_batch_matmul_layer",
      args(shape(left_shape, left_dims), left_name, static_cast<int>(left_data != nullptr),
           shape(right_shape, right_dims), right_name, static_cast<int>(right_data != nullptr),
           int_list(static_cast<const int*>(bias), n), shape(out_shape, out_dims), out_name,
           int_list(left_zp, zp_per_channel ? left_shape[left_dims - 1] : 1),
           int_list(right_zp, zp_per_channel ? n : 1), static_cast<int>(zp_per_channel),
           static_cast<int>(left_transposed), static_cast<int>(right_transposed),
           static_cast<int>(left_sign), static_cast<int>(right_sign), static_cast<int>(bias_sign)));
  using F = void (*)(void*, int*, int, const char*, const void*, int*, int, const char*,
                     const void*, const void*, int*, int, const char*, const int*, const int*, bool,
                     bool, bool, bool, bool, bool);
  if (auto f = next<F>("add_int8_asym_quant_batch_matmul_layer"))
    f(h, left_shape, left_dims, left_name, left_data, right_shape, right_dims, right_name,
      right_data, bias, out_shape, out_dims, out_name, left_zp, right_zp, zp_per_channel,
      left_transposed, right_transposed, left_sign, right_sign, bias_sign);
}

// The weight pointer goes on to the core but is not recorded, in the same way as for the quantized
// convolution. No input zero point is among the parameters, so none can be expected in the line.
QYTRACE_API void add_int8_asym_quant_fc_layer(void* h, int* in_shape, int in_dims,
                                              const char* in_name, int* out_shape, int out_dims,
                                              const char* out_name, const char* unused_name,
                                              const void* weight, const void* bias, bool has_bias,
                                              const int* kzp, bool kzp_per_channel, bool input_sign,
                                              bool weight_sign, bool bias_sign,
                                              bool weight_transposed) {
  // The last output dimension, 10 for an output of 1x10, is the length of the bias and, with
  // kzp_per_channel set, of the zero points. Otherwise one zero point is read. A null bias is
  // written as null whatever has_bias says, and both are recorded.
  const int n = out_shape[out_dims - 1];
  record("add_int8_asym_quant_fc_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name, unused_name,
              int_list(static_cast<const int*>(bias), n), static_cast<int>(has_bias),
              int_list(kzp, kzp_per_channel ? n : 1), static_cast<int>(kzp_per_channel),
              static_cast<int>(input_sign), static_cast<int>(weight_sign),
              static_cast<int>(bias_sign), static_cast<int>(weight_transposed)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, const char*,
                     const void*, const void*, bool, const int*, bool, bool, bool, bool, bool);
  if (auto f = next<F>("add_int8_asym_quant_fc_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, unused_name, weight, bias,
      has_bias, kzp, kzp_per_channel, input_sign, weight_sign, bias_sign, weight_transposed);
}

}  // extern "C"

// The host CPU-operator entries of custom operations: recorded, then always
// passed on to the library loaded after this one (when there is one).
extern "C" {

// This group calls dlsym itself instead of next(), so QYLANG_TRACE_FORWARD has no influence on it.
// A null result can mean that no later library defines the entry or that the library itself
// returned null.
QYTRACE_API void* qycpu_init() {
  record("qycpu_init", "");
  auto f = reinterpret_cast<void* (*)()>(dlsym(RTLD_NEXT, "qycpu_init"));
  return f ? f() : nullptr;
}

// The handle is the one from qycpu_init. When that returned null because no later library was
// found, this lookup finds none either and the call ends after its line.
QYTRACE_API void qycpu_uninit(void* handle) {
  record("qycpu_uninit", "");
  if (auto f = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "qycpu_uninit"))) f(handle);
}

// Just the name is recorded: neither the shapes nor the parameter block can be seen in the line.
// What the trace gives is how often and when the host operator was asked for its shapes.
QYTRACE_API int qycpu_user_reshape(void* handle, void* param,
                                   const std::vector<std::vector<int>>& input_shapes,
                                   std::vector<std::vector<int>>& output_shapes) {
  record("qycpu_user_reshape", "");
  using F =
      int (*)(void*, void*, const std::vector<std::vector<int>>&, std::vector<std::vector<int>>&);
  auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, "qycpu_user_reshape"));
  // Without a later library the result is -1 and output_shapes stays as the caller made it, so the
  // caller has to look at the status before using the shapes.
  return f ? f(handle, param, input_shapes, output_shapes) : -1;
}

// The host computation runs in the later library on the caller's buffers. Nothing is copied for
// the record, so large tensors add no cost or size to the trace.
QYTRACE_API void qycpu_user_process(void* handle, void* param, const std::vector<float*>& inputs,
                                    const std::vector<std::vector<int>>& input_shapes,
                                    std::vector<float*>& outputs,
                                    const std::vector<std::vector<int>>& output_shapes) {
  record("qycpu_user_process", "");
  using F = void (*)(void*, void*, const std::vector<float*>&, const std::vector<std::vector<int>>&,
                     std::vector<float*>&, const std::vector<std::vector<int>>&);
  // With no library behind this one the output buffers are left unwritten, and as the function
  // returns nothing the caller gets no sign of it. The shape call before it does report -1 in that
  // situation.
  if (auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, "qycpu_user_process")))
    f(handle, param, inputs, input_shapes, outputs, output_shapes);
}

}  // extern "C"

// ---- element-wise, reduction, softmax, cast and arg layers
extern "C" {

// The kind of activation is a number in the first position, so layers of different activations
// share one entry name and are told apart by that argument.
QYTRACE_API void add_active_layer_unified(void* h, int active_type, DataInfo input,
                                          DataInfo output) {
  record("add_active_layer_unified", args(active_type, data_info(input), data_info(output)));
  using F = void (*)(void*, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_active_layer_unified")) f(h, active_type, input, output);
}

// The table is a tensor record like the input and the output, and it sits between them in both the
// line and the call.
QYTRACE_API void add_lut_layer_unified(void* h, DataInfo input, DataInfo table, DataInfo output) {
  record("add_lut_layer_unified", args(data_info(input), data_info(table), data_info(output)));
  using F = void (*)(void*, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_lut_layer_unified")) f(h, input, table, output);
}

// The order is condition, value if true, value if false, output. Four parameters of one type
// follow each other, so swapping two of them in the forwarded call would still compile.
QYTRACE_API void add_select_layer_unified(void* h, DataInfo cond, DataInfo then_data,
                                          DataInfo else_data, DataInfo output) {
  record("add_select_layer_unified",
         args(data_info(cond), data_info(then_data), data_info(else_data), data_info(output)));
  using F = void (*)(void*, DataInfo, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_select_layer_unified")) f(h, cond, then_data, else_data, output);
}

// There are two counts: output_num is the length of the outputs array and split_num that of the
// sizes array. Each is used for its own array below, so neither is assumed to equal the other.
QYTRACE_API void add_split_layer_unified(void* h, DataInfo input, DataInfo* outputs, int output_num,
                                         int input_dims, int axis, int* sizes, int split_num) {
  // The output records become one JSON array; with output_num 0 it is [] and the pointer is not
  // read.
  std::string outs = "[";
  for (int i = 0; i < output_num; ++i) outs += (i ? "," : "") + data_info(outputs[i]).text;
  record("add_split_layer_unified", args(data_info(input), Json{outs + "]"}, output_num, input_dims,
                                         axis, ints(sizes, split_num), split_num));
  using F = void (*)(void*, DataInfo, DataInfo*, int, int, int, int*, int);
  if (auto f = next<F>("add_split_layer_unified"))
    f(h, input, outputs, output_num, input_dims, axis, sizes, split_num);
}

// Here the two float settings come before the tensor records, while add_relu_layer has them at the
// end. The entry name therefore decides how a line is to be read.
QYTRACE_API void add_relu_layer_unified(void* h, float negative_slope, float upper_limit,
                                        DataInfo input, DataInfo output) {
  record("add_relu_layer_unified",
         args(negative_slope, upper_limit, data_info(input), data_info(output)));
  using F = void (*)(void*, float, float, DataInfo, DataInfo);
  if (auto f = next<F>("add_relu_layer_unified")) f(h, negative_slope, upper_limit, input, output);
}

// Both operands are tensors. An operation with a constant operand goes through
// add_const_binary_layer_unified instead and carries a flag for the side of the constant.
QYTRACE_API void add_binary_layer_unified(void* h, int binary_op, DataInfo a, DataInfo b,
                                          DataInfo output) {
  record("add_binary_layer_unified",
         args(binary_op, data_info(a), data_info(b), data_info(output)));
  using F = void (*)(void*, int, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_binary_layer_unified")) f(h, binary_op, a, b, output);
}

// The constant's four bytes follow the records.
QYTRACE_API void add_const_binary_layer_unified(void* h, int reverse, int binary_op,
                                                DataInfo tensor, DataInfo scalar, DataInfo output) {
  // The scalar record needs data of at least four bytes, because exactly four are written in hex.
  // This shows the constant bit by bit: a float 1.0 on a little-endian host is the bytes 00 00 80
  // 3f.
  record("add_const_binary_layer_unified",
         args(reverse, binary_op, data_info(tensor), data_info(scalar), data_info(output),
              qytrace::hex(scalar.data, 4)));
  using F = void (*)(void*, int, int, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_const_binary_layer_unified"))
    f(h, reverse, binary_op, tensor, scalar, output);
}

// The axis list is given by pointer and is read axis_num entries long for the record. The core
// gets the same pointer, so the array has to live until this call returns.
QYTRACE_API void add_reduce_full_layer_unified(void* h, int keep_dims, int axis_num, int* axes,
                                               int method, DataInfo input, DataInfo output) {
  record("add_reduce_full_layer_unified", args(keep_dims, axis_num, ints(axes, axis_num), method,
                                               data_info(input), data_info(output)));
  using F = void (*)(void*, int, int, int*, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_reduce_full_layer_unified"))
    f(h, keep_dims, axis_num, axes, method, input, output);
}

// The three sizes are those the caller worked out, not values derived here. A test can check them
// against the recorded shape: for 2x10x4 with axis 1 one expects factors of 2, 10 and 4.
QYTRACE_API void add_softmax_layer(void* h, const int* in_shape, int in_dims, const char* in_name,
                                   const int* out_shape, int out_dims, const char* out_name,
                                   int inner_num, int outer_num, int axis_size) {
  record("add_softmax_layer", args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims),
                                   out_name, inner_num, outer_num, axis_size));
  using F =
      void (*)(void*, const int*, int, const char*, const int*, int, const char*, int, int, int);
  if (auto f = next<F>("add_softmax_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, inner_num, outer_num,
      axis_size);
}

// The scale stands in front of the output name in this signature, unlike most entries, where the
// name directly follows its shape. The function type and the recorded order both keep to that.
QYTRACE_API void add_int8_hybrid_quant_softmax(void* h, int* in_shape, int in_dims,
                                               const char* in_name, int* out_shape, int out_dims,
                                               float scale, const char* out_name,
                                               const float* exp_table, int axis, int zero_point,
                                               bool sign) {
  // Of the exponent table the first three values are written, enough to tell tables of different
  // scales apart without a long line. The table must therefore hold at least three floats or be
  // null; the core receives the pointer to the whole table.
  record("add_int8_hybrid_quant_softmax",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name, scale,
              floats(exp_table, 3), axis, zero_point, static_cast<int>(sign)));
  using F = void (*)(void*, int*, int, const char*, int*, int, float, const char*, const float*,
                     int, int, bool);
  if (auto f = next<F>("add_int8_hybrid_quant_softmax"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, scale, out_name, exp_table, axis,
      zero_point, sign);
}

// One shape serves both tensors, since a type conversion keeps it. The rounding mode is the last
// argument and the one thing that add_dtype_convert_layer does not have.
QYTRACE_API void add_dtype_convert_layer_v2(void* h, const int* in_shape, int dims,
                                            const char* in_name, const char* out_name,
                                            DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o,
                                            ROUND_MODE_T round_mode) {
  record("add_dtype_convert_layer_v2",
         args(shape(in_shape, dims), in_name, out_name, static_cast<int>(dtype_i),
              static_cast<int>(dtype_o), static_cast<int>(round_mode)));
  using F = void (*)(void*, const int*, int, const char*, const char*, DATA_TYPE_T, DATA_TYPE_T,
                     ROUND_MODE_T);
  if (auto f = next<F>("add_dtype_convert_layer_v2"))
    f(h, in_shape, dims, in_name, out_name, dtype_i, dtype_o, round_mode);
}

// Multiplier and shift share one per-channel flag, while the offset has its own. All three lists
// are forwarded as pointers and written out as values in the trace.
QYTRACE_API void add_int32_requant_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                         int* out_shape, int out_dims, const char* out_name,
                                         bool mul_shift_pc, const int* multiplier, const int* shift,
                                         bool offset_pc, const int* offset, DATA_TYPE_T dtype_i,
                                         DATA_TYPE_T dtype_o, int mode, ROUND_MODE_T round_mode) {
  // The channel count is the second dimension, or 1 for an input of lower rank: 16 for 2x16x8x8.
  // The three lists are recorded at this length whatever the two flags say, so each list has to
  // hold that many entries or be null.
  const int c = in_dims > 1 ? in_shape[1] : 1;
  record("add_int32_requant_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,
              static_cast<int>(mul_shift_pc), int_list(multiplier, c), int_list(shift, c),
              static_cast<int>(offset_pc), int_list(offset, c), static_cast<int>(dtype_i),
              static_cast<int>(dtype_o), mode, static_cast<int>(round_mode)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, bool, const int*,
                     const int*, bool, const int*, DATA_TYPE_T, DATA_TYPE_T, int, ROUND_MODE_T);
  if (auto f = next<F>("add_int32_requant_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, mul_shift_pc, multiplier, shift,
      offset_pc, offset, dtype_i, dtype_o, mode, round_mode);
}

// Differs from the requantizing entry by lshift, which is a single value for the whole tensor and
// stands before the lists.
QYTRACE_API void add_int32_dequant_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                         int* out_shape, int out_dims, const char* out_name,
                                         int lshift, bool mul_shift_pc, const int* multiplier,
                                         const int* shift, bool offset_pc, const int* offset,
                                         DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o, int mode,
                                         ROUND_MODE_T round_mode) {
  // As above, rank 1 counts as one channel, which keeps the index in bounds and records one entry
  // from each list.
  const int c = in_dims > 1 ? in_shape[1] : 1;
  record("add_int32_dequant_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name, lshift,
              static_cast<int>(mul_shift_pc), int_list(multiplier, c), int_list(shift, c),
              static_cast<int>(offset_pc), int_list(offset, c), static_cast<int>(dtype_i),
              static_cast<int>(dtype_o), mode, static_cast<int>(round_mode)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, int, bool, const int*,
                     const int*, bool, const int*, DATA_TYPE_T, DATA_TYPE_T, int, ROUND_MODE_T);
  if (auto f = next<F>("add_int32_dequant_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, lshift, mul_shift_pc,
      multiplier, shift, offset_pc, offset, dtype_i, dtype_o, mode, round_mode);
}

// The offset comes as an untyped pointer, and the mode decides how its elements are read. A wrong
// mode would not fail here: the integer 3 read as a float would just appear as a tiny subnormal
// number.
QYTRACE_API void add_fp32_requant_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                        int* out_shape, int out_dims, const char* out_name,
                                        bool scale_pc, const float* scale, bool offset_pc,
                                        const void* offset, DATA_TYPE_T dtype_i,
                                        DATA_TYPE_T dtype_o, int mode, ROUND_MODE_T round_mode) {
  // The scales and the offsets both use this length; for an input of 1x3x224x224 three values of
  // each are written.
  const int c = in_dims > 1 ? in_shape[1] : 1;
  // Integer offsets in mode 0, float offsets otherwise.
  const Json offsets = mode == 0 ? int_list(static_cast<const int*>(offset), c)
                                 : floats(static_cast<const float*>(offset), c);
  record("add_fp32_requant_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,
              static_cast<int>(scale_pc), floats(scale, c), static_cast<int>(offset_pc), offsets,
              static_cast<int>(dtype_i), static_cast<int>(dtype_o), mode,
              static_cast<int>(round_mode)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, bool, const float*,
                     bool, const void*, DATA_TYPE_T, DATA_TYPE_T, int, ROUND_MODE_T);
  if (auto f = next<F>("add_fp32_requant_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, scale_pc, scale, offset_pc,
      offset, dtype_i, dtype_o, mode, round_mode);
}

// The offsets are integers in every case here, so unlike the float requantization this entry has
// no mode to choose an element type.
QYTRACE_API void add_dequant_fp_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                      int* out_shape, int out_dims, const char* out_name,
                                      bool scale_pc, const float* scale, bool offset_pc,
                                      const int* offset, DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o) {
  // A single-dimension input gives 1 entry for each list; otherwise the second dimension counts,
  // and the per-channel flags do not alter it.
  const int c = in_dims > 1 ? in_shape[1] : 1;
  record("add_dequant_fp_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,
              static_cast<int>(scale_pc), floats(scale, c), static_cast<int>(offset_pc),
              int_list(offset, c), static_cast<int>(dtype_i), static_cast<int>(dtype_o)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, bool, const float*,
                     bool, const int*, DATA_TYPE_T, DATA_TYPE_T);
  if (auto f = next<F>("add_dequant_fp_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, scale_pc, scale, offset_pc,
      offset, dtype_i, dtype_o);
}

QYTRACE_API void add_shift_int_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                     int* out_shape, int out_dims, const char* out_name,
                                     bool shift_pc, int* shift_data, ROUND_MODE_T round_mode,
                                     DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_s,
                                     DATA_TYPE_T dtype_o) {
  // The list in its own element type, one entry per channel.
  const int c = in_dims > 1 ? in_shape[1] : 1;
  // A widened copy for the record alone. The core is given the original pointer and its element
  // type, so it must not receive this vector, whose elements are four bytes wide.
  std::vector<int> shifts;
  for (int i = 0; i < c && shift_data != nullptr; ++i) {
    const int t = static_cast<int>(dtype_s);  // 2: INT8, 4: INT16
    // The element type sets both the width of a step and the sign extension. The bytes FF 03 read
    // as INT8 give -1 and 3; stepping over the same list as int would read four bytes per channel.
    // Any other type number is read as int.
    shifts.push_back(t == 2   ? reinterpret_cast<const int8_t*>(shift_data)[i]
                     : t == 4 ? reinterpret_cast<const int16_t*>(shift_data)[i]
                              : shift_data[i]);
  }
  // The null test is made on the caller's pointer, not on the copy, so a call without a shift list
  // is recorded as null and not as an empty list.
  record("add_shift_int_layer",
         args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,
              static_cast<int>(shift_pc), int_list(shift_data ? shifts.data() : nullptr, c),
              static_cast<int>(round_mode), static_cast<int>(dtype_i), static_cast<int>(dtype_s),
              static_cast<int>(dtype_o)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, bool, int*,
                     ROUND_MODE_T, DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T);
  if (auto f = next<F>("add_shift_int_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, shift_pc, shift_data,
      round_mode, dtype_i, dtype_s, dtype_o);
}

// The value is an integer and is recorded as such. The name that the parameter list calls unused
// still has to be passed on, because the core's argument positions count it.
QYTRACE_API void add_int32_hw_mul_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                        int* out_shape, int out_dims, const char* out_name,
                                        const char* unused_name, int value) {
  record("add_int32_hw_mul_layer", args(shape(in_shape, in_dims), in_name,
                                        shape(out_shape, out_dims), out_name, unused_name, value));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, const char*, int);
  if (auto f = next<F>("add_int32_hw_mul_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, unused_name, value);
}

// Three tensors are described one after the other: the input, the one that holds the sizes, and
// the output. Each has its own shape and rank, and the ranks do not appear in the line.
QYTRACE_API void add_int32_hw_avg_layer(void* h, int* in_shape, int in_dims, const char* in_name,
                                        int* hw_shape, int hw_dims, const char* hw_name,
                                        int* out_shape, int out_dims, const char* out_name,
                                        const char* unused_name, int quant_mode, bool sign) {
  record("add_int32_hw_avg_layer", args(shape(in_shape, in_dims), in_name, shape(hw_shape, hw_dims),
                                        hw_name, shape(out_shape, out_dims), out_name, unused_name,
                                        quant_mode, static_cast<int>(sign)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, int*, int, const char*,
                     const char*, int, bool);
  if (auto f = next<F>("add_int32_hw_avg_layer"))
    f(h, in_shape, in_dims, in_name, hw_shape, hw_dims, hw_name, out_shape, out_dims, out_name,
      unused_name, quant_mode, sign);
}

// The second operand is described twice, as a constant with its flag and as a record. Both forms
// are recorded and forwarded as they are, so the trace shows the value of const_value even in
// calls where b_is_const is 0.
QYTRACE_API void add_binary_shift_layer_unified(void* h, int shift_num, int binary_op,
                                                int b_is_const, int const_value, int inversed,
                                                DataInfo A, DataInfo B, DataInfo output,
                                                ROUND_MODE_T round_mode, bool saturate) {
  record("add_binary_shift_layer_unified",
         args(shift_num, binary_op, b_is_const, const_value, inversed, data_info(A), data_info(B),
              data_info(output), static_cast<int>(round_mode), static_cast<int>(saturate)));
  using F =
      void (*)(void*, int, int, int, int, int, DataInfo, DataInfo, DataInfo, ROUND_MODE_T, bool);
  if (auto f = next<F>("add_binary_shift_layer_unified"))
    f(h, shift_num, binary_op, b_is_const, const_value, inversed, A, B, output, round_mode,
      saturate);
}

// The shift amount can be a number, shift_num, or a tensor; the record parameter exists in both
// cases because it is passed by value.
QYTRACE_API void add_elementwise_shift_layer_unified(void* h, int shift_type, int shift_num,
                                                     int shift_mode, int shift_is_const,
                                                     DataInfo input, DataInfo shift,
                                                     DataInfo output) {
  // A shift record without a name stands for "no shift tensor" and is written as null. The test is
  // on the name, so a record with a name is written out even when shift_is_const is set.
  record("add_elementwise_shift_layer_unified",
         args(shift_type, shift_num, shift_mode, shift_is_const, data_info(input),
              shift.name == nullptr ? Json{"null"} : data_info(shift), data_info(output)));
  using F = void (*)(void*, int, int, int, int, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_elementwise_shift_layer_unified"))
    f(h, shift_type, shift_num, shift_mode, shift_is_const, input, shift, output);
}

// Both operands may be constants, each with its own flag, but there is a single const_value and
// one const_type for them.
QYTRACE_API void add_stridecalc_layer_unified(void* h, int op, int* offset, int* stride0,
                                              int* stride1, int a_is_const, float const_value,
                                              DataInfo A, DataInfo B, DataInfo output,
                                              int b_is_const, DATA_TYPE_T const_type,
                                              int result_add) {
  // The offset and the two stride lists have one entry per output dimension: four each for a 4-D
  // output. A missing list is written as null, which is different from a list of zeros.
  record("add_stridecalc_layer_unified",
         args(op, int_list(offset, output.dim), int_list(stride0, output.dim),
              int_list(stride1, output.dim), a_is_const, const_value, data_info(A), data_info(B),
              data_info(output), b_is_const, static_cast<int>(const_type), result_add));
  using F = void (*)(void*, int, int*, int*, int*, int, float, DataInfo, DataInfo, DataInfo, int,
                     DATA_TYPE_T, int);
  if (auto f = next<F>("add_stridecalc_layer_unified"))
    f(h, op, offset, stride0, stride1, a_is_const, const_value, A, B, output, b_is_const,
      const_type, result_add);
}

// Axis first, then method. qy_add_min_max_layer ends with the same two numbers, so their place in
// the line depends on the entry.
QYTRACE_API void add_arg_layer_unified(void* h, int axis, int method, DataInfo input,
                                       DataInfo output) {
  record("add_arg_layer_unified", args(axis, method, data_info(input), data_info(output)));
  using F = void (*)(void*, int, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_arg_layer_unified")) f(h, axis, method, input, output);
}

// Tensors are given by name alone, without shapes. Exactly two output names are read, so outs must
// have two entries even if the caller cares for one of them.
QYTRACE_API void qy_add_min_max_layer(void* h, const char* in, const char* const* outs,
                                      DATA_TYPE_T out_dtype, int axis, int method) {
  record("qy_add_min_max_layer",
         args(in, names(outs, 2), static_cast<int>(out_dtype), axis, method));
  using F = void (*)(void*, const char*, const char* const*, DATA_TYPE_T, int, int);
  if (auto f = next<F>("qy_add_min_max_layer")) f(h, in, outs, out_dtype, axis, method);
}

// The tensor description is read for the record before anything is forwarded and so must not be
// null. Its shape is cut at dims, and any data it may point to is not part of the line.
QYTRACE_API void qy_set_input_param(void* h, const char* name, const qy_user_tensor_t* tensor) {
  record("qy_set_input_param",
         args(name, tensor->tensor_type, tensor->data_type, ints(tensor->shape, tensor->dims)));
  using F = void (*)(void*, const char*, const qy_user_tensor_t*);
  if (auto f = next<F>("qy_set_input_param")) f(h, name, tensor);
}

// The new shape has no length of its own; the output's rank is used.
QYTRACE_API void add_reshape_layer_unified(void* h, int* new_shape, int input_num, DataInfo input,
                                           DataInfo shape_tensor, DataInfo output) {
  // The shape tensor goes on to the core but not into the line. A test can see from input_num
  // whether there was a second input, though not its name.
  record("add_reshape_layer_unified",
         args(ints(new_shape, output.dim), input_num, data_info(input), data_info(output)));
  using F = void (*)(void*, int*, int, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_reshape_layer_unified"))
    f(h, new_shape, input_num, input, shape_tensor, output);
}

// 3-D convolution and pooling, transposed convolution, normalization.
QYTRACE_API void add_deconv_layer_unified(void* h, DataInfo input, DataInfo output, DataInfo weight,
                                          DataInfo bias, qycompiler::QyConvParam p) {
  // Has the fields of the convolution's parameter object except the quantization record, so a
  // reader that handles both must treat that key as optional. The pads again depend on the four
  // pad members being adjacent.
  const Json param{
      "{\"kh\":" + std::to_string(p.kh) + ",\"kw\":" + std::to_string(p.kw) +
      ",\"pads\":" + ints(&p.pad_h_t, 4).text + ",\"strides\":[" + std::to_string(p.stride_h) +
      "," + std::to_string(p.stride_w) + "],\"dilations\":[" + std::to_string(p.dh) + "," +
      std::to_string(p.dw) + "],\"have_bias\":" + std::to_string(static_cast<int>(p.have_bias)) +
      ",\"groups\":" + std::to_string(p.groups) + ",\"scale\":" + qytrace::value(p.scale) +
      ",\"mode\":" + std::to_string(p.mode) + "}"};
  // A bias record without a name is written as null. add_conv_layer_unified writes its bias record
  // without this test, so the two entries show an absent bias in different ways. No list of
  // offsets follows the parameters here.
  record("add_deconv_layer_unified",
         args(data_info(input), data_info(output), data_info(weight),
              bias.name == nullptr ? Json{"null"} : data_info(bias), param));
  using F = void (*)(void*, DataInfo, DataInfo, DataInfo, DataInfo, qycompiler::QyConvParam);
  if (auto f = next<F>("add_deconv_layer_unified")) f(h, input, output, weight, bias, p);
}

// Defines one float entry with a 3-D kernel. The same macro argument gives the function's name,
// the recorded name and the name looked up in the core, so the three cannot drift apart. Pads come
// as pairs for depth, height and width, followed by strides and dilations in that order. The
// weights are forwarded without being recorded, and the bias is written with one value per output
// channel.
#define QYTRACE_CONV3D_FLOAT(entry)                                                                \
  QYTRACE_API void entry(void* h, const int* in_shape, int in_dim, const char* in_name,            \
                         const int* out_shape, int out_dim, const char* out_name,                  \
                         const char* layer_name, const float* weight, const float* bias, int kt,   \
                         int kh, int kw, int groups, int pt, int pt1, int ph, int ph1, int pw,     \
                         int pw1, int st, int sh, int sw, int dt, int dh, int dw, int have_bias) { \
    const int oc = out_dim > 1 ? out_shape[1] : 0;                                                 \
    record(#entry, args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name,     \
                        layer_name, floats(bias, oc), kt, kh, kw, groups, pt, pt1, ph, ph1, pw,    \
                        pw1, st, sh, sw, dt, dh, dw, have_bias));                                  \
    using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*,          \
                       const char*, const float*, const float*, int, int, int, int, int, int, int, \
                       int, int, int, int, int, int, int, int, int, int);                          \
    if (auto f = next<F>(#entry))                                                                  \
      f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, weight, bias, kt,  \
        kh, kw, groups, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, dt, dh, dw, have_bias);             \
  }
// Convolution and transposed convolution share one parameter list. A change to the macro changes
// both entries, which is right just as long as both core functions keep the same signature.
QYTRACE_CONV3D_FLOAT(add_conv3d_layer)
QYTRACE_CONV3D_FLOAT(add_deconv3d_layer)

QYTRACE_API void add_conv3d_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                        const char* in_name, const int* out_shape, int out_dim,
                                        const char* out_name, const char* layer_name,
                                        const void* weight, const void* bias, int kt, int kh,
                                        int kw, int groups, int pt, int pt1, int ph, int ph1,
                                        int pw, int pw1, int st, int sh, int sw, int dt, int dh,
                                        int dw, int have_bias, int in_sign, int out_sign,
                                        int w_sign, int b_sign, int rshift) {
  // One bias value per output channel, or none when the output has fewer than two dimensions.
  const int oc = out_dim > 1 ? out_shape[1] : 0;
  std::vector<int> b16;
  // The bias elements are 16 bits wide and b_sign picks their reading: the bits FFFF are -1 when
  // signed and 65535 when unsigned. The copy is for the record; the core gets the original pointer
  // together with the sign. A null bias skips the loop and is written as null.
  for (int i = 0; bias != nullptr && i < oc; ++i)
    b16.push_back(b_sign ? static_cast<const int16_t*>(bias)[i]
                         : static_cast<const uint16_t*>(bias)[i]);
  record("add_conv3d_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, layer_name,
              int_list(bias ? b16.data() : nullptr, oc), kt, kh, kw, groups, pt, pt1, ph, ph1, pw,
              pw1, st, sh, sw, dt, dh, dw, have_bias, in_sign, out_sign, w_sign, b_sign, rshift));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const char*,
                     const void*, const void*, int, int, int, int, int, int, int, int, int, int,
                     int, int, int, int, int, int, int, int, int, int, int, int);
  if (auto f = next<F>("add_conv3d_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, weight, bias, kt, kh,
      kw, groups, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, dt, dh, dw, have_bias, in_sign, out_sign,
      w_sign, b_sign, rshift);
}

// Defines one asymmetric 8-bit entry with a 3-D kernel, again with a single name for function,
// record and lookup. Both shapes need at least two dimensions, because their channel counts are
// read directly. The input channels give the length of the two zero-point lists and the output
// channels that of the bias; the per-channel flags are recorded and do not change these lengths.
// The weight pointer is left out of the line.
#define QYTRACE_ASYM3D(entry)                                                                      \
  QYTRACE_API void entry(                                                                          \
      void* h, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,      \
      const char* out_name, const char* unused_name, const void* weight, const void* bias, int kt, \
      int kh, int kw, int groups, int pt, int pt1, int ph, int ph1, int pw, int pw1, int st,       \
      int sh, int sw, int dt, int dh, int dw, bool has_bias, const int* kzp, bool kzp_pc,          \
      const int* izp, bool izp_pc, bool in_sign, bool w_sign, bool b_sign) {                       \
    const int ic = in_shape[1], oc = out_shape[1];                                                 \
    record(#entry, args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,   \
                        unused_name, int_list(static_cast<const int*>(bias), oc), kt, kh, kw,      \
                        groups, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, dt, dh, dw,                 \
                        static_cast<int>(has_bias), int_list(kzp, ic), static_cast<int>(kzp_pc),   \
                        int_list(izp, ic), static_cast<int>(izp_pc), static_cast<int>(in_sign),    \
                        static_cast<int>(w_sign), static_cast<int>(b_sign)));                      \
    using F =                                                                                      \
        void (*)(void*, int*, int, const char*, int*, int, const char*, const char*, const void*,  \
                 const void*, int, int, int, int, int, int, int, int, int, int, int, int, int,     \
                 int, int, int, bool, const int*, bool, const int*, bool, bool, bool, bool);       \
    if (auto f = next<F>(#entry))                                                                  \
      f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, unused_name, weight, bias,   \
        kt, kh, kw, groups, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, dt, dh, dw, has_bias, kzp,      \
        kzp_pc, izp, izp_pc, in_sign, w_sign, b_sign);                                             \
  }
// The two instances differ in name alone. An entry with another parameter list, such as the 2-D
// one below, has to be written out by hand.
QYTRACE_ASYM3D(add_int8_asym_quant_conv3d_layer)
QYTRACE_ASYM3D(add_int8_asym_quant_deconv3d_layer)

QYTRACE_API void add_int8_asym_quant_deconv_layer(
    void* h, int* in_shape, int in_dims, const char* in_name, int* out_shape, int out_dims,
    const char* out_name, const void* weight, const void* bias, int kh, int kw, int groups,
    int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh, int dw,
    const int* kzp, bool kzp_pc, const int* izp, bool izp_pc, DATA_TYPE_T in_t, DATA_TYPE_T w_t,
    DATA_TYPE_T b_t, DATA_TYPE_T o_t) {
  // Both shapes must have two dimensions or more. The zero points follow the input channels and
  // the bias the output channels. There is no separate bias flag, so an absent bias can be seen
  // just by the null in its place. The four types are full type numbers, where the 2-D convolution
  // entry has sign flags.
  const int ic = in_shape[1], oc = out_shape[1];
  record(
      "add_int8_asym_quant_deconv_layer",
      args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims), out_name,
           int_list(static_cast<const int*>(bias), oc), kh, kw, groups, pad_h_t, pad_h_b, pad_w_l,
           pad_w_r, stride_h, stride_w, dh, dw, int_list(kzp, ic), static_cast<int>(kzp_pc),
           int_list(izp, ic), static_cast<int>(izp_pc), static_cast<int>(in_t),
           static_cast<int>(w_t), static_cast<int>(b_t), static_cast<int>(o_t)));
  using F = void (*)(void*, int*, int, const char*, int*, int, const char*, const void*,
                     const void*, int, int, int, int, int, int, int, int, int, int, int, const int*,
                     bool, const int*, bool, DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T, DATA_TYPE_T);
  if (auto f = next<F>("add_int8_asym_quant_deconv_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, weight, bias, kh, kw, groups,
      pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, kzp, kzp_pc, izp, izp_pc,
      in_t, w_t, b_t, o_t);
}

// A single input with num outputs; shapes, ranks and names of the outputs are parallel arrays of
// that length. The types at the end are plain integers, not enums, and need no cast for the
// record.
QYTRACE_API void add_pooling3d_layer_v2(void* h, const int* in_shape, int in_dim,
                                        const char* in_name, int num, const int* const* out_shapes,
                                        const int* out_dims, const char* const* out_names, int kt,
                                        int kh, int kw, int pt, int pt1, int ph, int ph1, int pw,
                                        int pw1, int st, int sh, int sw, int is_avg, int avg_mode,
                                        int is_global, int ceil_mode, const char* layer_name,
                                        const float* mask, int in_t, int out_t) {
  // The mask is recorded as present or not, and its values are not written. The layer name comes
  // before it, so a later argument must not be read by counting from the end without regard to the
  // entry.
  record("add_pooling3d_layer_v2",
         args(shape(in_shape, in_dim), in_name, num, qytrace::shapes(out_shapes, out_dims, num),
              names(out_names, num), kt, kh, kw, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, is_avg,
              avg_mode, is_global, ceil_mode, layer_name, static_cast<int>(mask != nullptr), in_t,
              out_t));
  using F = void (*)(void*, const int*, int, const char*, int, const int* const*, const int*,
                     const char* const*, int, int, int, int, int, int, int, int, int, int, int, int,
                     int, int, int, int, const char*, const float*, int, int);
  if (auto f = next<F>("add_pooling3d_layer_v2"))
    f(h, in_shape, in_dim, in_name, num, out_shapes, out_dims, out_names, kt, kh, kw, pt, pt1, ph,
      ph1, pw, pw1, st, sh, sw, is_avg, avg_mode, is_global, ceil_mode, layer_name, mask, in_t,
      out_t);
}

// Close to add_pooling3d_layer_v2 but not interchangeable with it: quant_mode takes the place of
// is_global, and the types stand before the layer name instead of after the mask. Copying the
// forwarded argument list from one to the other would put values in the wrong slots.
QYTRACE_API void add_pooling3d_layer_fix8b_v2(
    void* h, const int* in_shape, int in_dim, const char* in_name, int num,
    const int* const* out_shapes, const int* out_dims, const char* const* out_names, int kt, int kh,
    int kw, int pt, int pt1, int ph, int ph1, int pw, int pw1, int st, int sh, int sw, int is_avg,
    int avg_mode, int quant_mode, int ceil_mode, DATA_TYPE_T in_t, DATA_TYPE_T out_t,
    const char* layer_name, const float* mask) {
  // The enum types are cast for the record and passed on as enums. Output shapes are cut at their
  // own ranks, so outputs of different rank are written correctly.
  record("add_pooling3d_layer_fix8b_v2",
         args(shape(in_shape, in_dim), in_name, num, qytrace::shapes(out_shapes, out_dims, num),
              names(out_names, num), kt, kh, kw, pt, pt1, ph, ph1, pw, pw1, st, sh, sw, is_avg,
              avg_mode, quant_mode, ceil_mode, static_cast<int>(in_t), static_cast<int>(out_t),
              layer_name, static_cast<int>(mask != nullptr)));
  using F = void (*)(void*, const int*, int, const char*, int, const int* const*, const int*,
                     const char* const*, int, int, int, int, int, int, int, int, int, int, int, int,
                     int, int, int, int, DATA_TYPE_T, DATA_TYPE_T, const char*, const float*);
  if (auto f = next<F>("add_pooling3d_layer_fix8b_v2"))
    f(h, in_shape, in_dim, in_name, num, out_shapes, out_dims, out_names, kt, kh, kw, pt, pt1, ph,
      ph1, pw, pw1, st, sh, sw, is_avg, avg_mode, quant_mode, ceil_mode, in_t, out_t, layer_name,
      mask);
}

// The statistics arrive as two plain arrays, and their values are part of the trace, so a test can
// check them without the core.
QYTRACE_API void add_batchnorm_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                     const int* out_shape, int out_dim, const char* out_name,
                                     const char* layer_name, const float* mean,
                                     const float* variance, float scale_ma, float eps,
                                     int sqrt_form, int fold) {
  // The input's channels set the length of mean and variance: 64 values each for 1x64x56x56. An
  // input of one dimension counts as a single channel.
  const int c = in_dim > 1 ? in_shape[1] : 1;
  record("add_batchnorm_layer",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, layer_name,
              floats(mean, c), floats(variance, c), scale_ma, eps, sqrt_form, fold));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const char*,
                     const float*, const float*, float, float, int, int);
  if (auto f = next<F>("add_batchnorm_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, mean, variance,
      scale_ma, eps, sqrt_form, fold);
}

// Can take more than one input, so the input shapes form an array of lists. The factors may
// instead come as the float arrays; an array that is absent is written as null.
QYTRACE_API void add_scale_layer(void* h, int input_num, const int* const* in_shapes,
                                 const int* in_dims, const char* const* in_names,
                                 const int* out_shape, int out_dim, const char* out_name,
                                 const char* layer_name, const float* scale, const float* bias,
                                 int axis_num, int axis, int bias_flag) {
  // The length is taken from the output shape here, where the neighbouring normalization entries
  // use the input. Scale and bias are read at the same length, so both need that many values
  // unless they are null.
  const int c = out_dim > 1 ? out_shape[1] : 1;
  record("add_scale_layer",
         args(input_num, qytrace::shapes(in_shapes, in_dims, input_num), names(in_names, input_num),
              shape(out_shape, out_dim), out_name, layer_name, floats(scale, c), floats(bias, c),
              axis_num, axis, bias_flag));
  using F = void (*)(void*, int, const int* const*, const int*, const char* const*, const int*, int,
                     const char*, const char*, const float*, const float*, int, int, int);
  if (auto f = next<F>("add_scale_layer"))
    f(h, input_num, in_shapes, in_dims, in_names, out_shape, out_dim, out_name, layer_name, scale,
      bias, axis_num, axis, bias_flag);
}

// The float arrays have one value per channel and not one per group: 32 channels in 8 groups still
// give 32 weights and 32 biases. A null array is written as null.
QYTRACE_API void add_group_norm_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                      const int* out_shape, int out_dim, const char* out_name,
                                      const char* layer_name, const float* weight,
                                      const float* bias, int group_num, float eps) {
  const int c = in_dim > 1 ? in_shape[1] : 1;
  record("add_group_norm_layer",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, layer_name,
              floats(weight, c), floats(bias, c), group_num, eps));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const char*,
                     const float*, const float*, int, float);
  if (auto f = next<F>("add_group_norm_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, weight, bias,
      group_num, eps);
}

}  // extern "C"

// ---- whole-layer normalisations and prior boxes of the unified-model front end
extern "C" {

// The window size stands between alpha and beta in this signature. The 8-bit entry below has the
// three float settings next to each other and the size after the output name.
QYTRACE_API void add_lrn_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                               const int* out_shape, int out_dim, const char* out_name,
                               float alpha, int size, float beta, float k) {
  record("add_lrn_layer", args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim),
                               out_name, alpha, size, beta, k));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, float, int,
                     float, float);
  if (auto f = next<F>("add_lrn_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, alpha, size, beta, k);
}

// The input and output scales come before the output name. Several floats in a row would compile
// in any order, so the record, the function type and the call need to be changed together.
QYTRACE_API void add_lrn_layer_fix8b(void* h, const int* in_shape, int in_dim, const char* in_name,
                                     const int* out_shape, int out_dim, float alpha, float beta,
                                     float k, float scale_in, float scale_out,
                                     const char* out_name, int size, int in_sign, int out_sign) {
  record("add_lrn_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), alpha, beta, k, scale_in,
              scale_out, out_name, size, in_sign, out_sign));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, float, float,
                     float, float, const char*, int, int, int);
  if (auto f = next<F>("add_lrn_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, alpha, beta, k, scale_in, scale_out,
      out_name, size, in_sign, out_sign);
}

// The scale array is written by value, and its length depends on whether the channels share one
// factor.
QYTRACE_API void add_normalize_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                     const int* out_shape, int out_dim, const char* out_name,
                                     const char* layer_name, int across_spatial,
                                     int channel_shared, const float* scale, float eps) {
  // A shared factor is one value; otherwise there is one per input channel, such as 512 for
  // 1x512x38x38. Reading the channel count in the shared case would run past a one-element array.
  const int c = channel_shared ? 1 : (in_dim > 1 ? in_shape[1] : 1);
  record("add_normalize_layer",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), out_name, layer_name,
              across_spatial, channel_shared, floats(scale, c), eps));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const char*,
                     int, int, const float*, float);
  if (auto f = next<F>("add_normalize_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, layer_name, across_spatial,
      channel_shared, scale, eps);
}

// Here eps comes directly after the output shape and before the names, while the float entry has
// it last.
QYTRACE_API void add_normalize_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                           const char* in_name, const int* out_shape, int out_dim,
                                           float eps, const char* out_name, const char* layer_name,
                                           int across_spatial, int channel_shared,
                                           const float* scale, int in_sign, int out_sign) {
  // Uses the same rule as the float entry: one factor when shared, else the second input
  // dimension, else 1 for low ranks.
  const int c = channel_shared ? 1 : (in_dim > 1 ? in_shape[1] : 1);
  record("add_normalize_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim), eps, out_name,
              layer_name, across_spatial, channel_shared, floats(scale, c), in_sign, out_sign));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, const char*,
                     const char*, int, int, const float*, int, int);
  if (auto f = next<F>("add_normalize_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, eps, out_name, layer_name, across_spatial,
      channel_shared, scale, in_sign, out_sign);
}

}  // extern "C"

namespace {

// The settings and priors of a prior-box call: the arrays as their counts
// say, the priors (the output's elements) as exact bytes.
std::string prior_args(const int* out_shape, int out_dims, const float* min_sizes, int min_num,
                       const float* max_sizes, int max_num, const float* aspect_ratios, int ar_num,
                       const float* variance, int var_num, int num_priors, int img_w, int img_h,
                       float step_w, float step_h, float offset, float th_top, int b0_w, int b0_h,
                       int b1_w, int b1_h, int dim, int has_dim, int flip, int clip,
                       const char* out_name, const void* out_data) {
  // The number of prior values is the product of the output dimensions, kept in a long long while
  // multiplying. An output of 1x2x100 has 200 values, so 800 bytes are written as 1600 hex digits.
  long long count = 1;
  for (int i = 0; i < out_dims && out_shape != nullptr; ++i) count *= out_shape[i];
  // Writes the arguments that the two prior-box entries have in common, from the output shape to
  // the data. Each settings list has its own count, and an absent list is null. The data is
  // written as bytes instead of rounded numbers, so two traces differ as soon as one bit of a
  // prior does. Its cost grows with the output, as the whole array ends up in the line.
  return args(shape(out_shape, out_dims), floats(min_sizes, min_num), floats(max_sizes, max_num),
              floats(aspect_ratios, ar_num), floats(variance, var_num), num_priors, img_w, img_h,
              step_w, step_h, offset, th_top, b0_w, b0_h, b1_w, b1_h, dim, has_dim, flip, clip,
              out_name, qytrace::hex(out_data, static_cast<int>(count * 4)));
}

}  // namespace

extern "C" {

// The priors are computed by the caller and passed in as out_data; the settings go along with
// them. The data must cover the whole output shape even when nothing is forwarded, because the
// record reads it.
QYTRACE_API void add_priorbox_cpu_layer(void* h, const int* in_shape, int in_dims,
                                        const char* in_name, const int* out_shape, int out_dims,
                                        const float* min_sizes, int min_num, const float* max_sizes,
                                        int max_num, const float* aspect_ratios, int ar_num,
                                        const float* variance, int var_num, int num_priors,
                                        int img_w, int img_h, float step_w, float step_h,
                                        float offset, float thTop, int b0_w, int b0_h, int b1_w,
                                        int b1_h, int dim, int has_dim, int flip, int clip,
                                        const char* out_name, const void* out_data) {
  // Both helpers return arguments joined by commas without brackets, so one more comma makes a
  // single flat list out of them. Leaving it out would run the input name into the output shape
  // and make the line invalid JSON.
  record("add_priorbox_cpu_layer",
         args(shape(in_shape, in_dims), in_name) + "," +
             prior_args(out_shape, out_dims, min_sizes, min_num, max_sizes, max_num, aspect_ratios,
                        ar_num, variance, var_num, num_priors, img_w, img_h, step_w, step_h,
                        offset, thTop, b0_w, b0_h, b1_w, b1_h, dim, has_dim, flip, clip, out_name,
                        out_data));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const float*, int,
                     const float*, int, const float*, int, const float*, int, int, int, int, float,
                     float, float, float, int, int, int, int, int, int, int, int, const char*,
                     const void*);
  if (auto f = next<F>("add_priorbox_cpu_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, min_sizes, min_num, max_sizes, max_num,
      aspect_ratios, ar_num, variance, var_num, num_priors, img_w, img_h, step_w, step_h, offset,
      thTop, b0_w, b0_h, b1_w, b1_h, dim, has_dim, flip, clip, out_name, out_data);
}

// The variant with two inputs. Its line has two more arguments in front, the second input's shape
// and name, and from the output shape on it matches the line of the one-input entry.
QYTRACE_API void add_priorbox_cpu_layer_v2(
    void* h, const int* in0_shape, int in0_dims, const char* in0_name, const int* in1_shape,
    int in1_dims, const char* in1_name, const int* out_shape, int out_dims, const float* min_sizes,
    int min_num, const float* max_sizes, int max_num, const float* aspect_ratios, int ar_num,
    const float* variance, int var_num, int num_priors, int img_w, int img_h, float step_w,
    float step_h, float offset, float thTop, int b0_w, int b0_h, int b1_w, int b1_h, int dim,
    int has_dim, int flip, int clip, const char* out_name, const void* out_data) {
  record("add_priorbox_cpu_layer_v2",
         args(shape(in0_shape, in0_dims), in0_name, shape(in1_shape, in1_dims), in1_name) + "," +
             prior_args(out_shape, out_dims, min_sizes, min_num, max_sizes, max_num, aspect_ratios,
                        ar_num, variance, var_num, num_priors, img_w, img_h, step_w, step_h,
                        offset, thTop, b0_w, b0_h, b1_w, b1_h, dim, has_dim, flip, clip, out_name,
                        out_data));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const int*,
                     int, const float*, int, const float*, int, const float*, int, const float*,
                     int, int, int, int, float, float, float, float, int, int, int, int, int, int,
                     int, int, const char*, const void*);
  if (auto f = next<F>("add_priorbox_cpu_layer_v2"))
    f(h, in0_shape, in0_dims, in0_name, in1_shape, in1_dims, in1_name, out_shape, out_dims,
      min_sizes, min_num, max_sizes, max_num, aspect_ratios, ar_num, variance, var_num, num_priors,
      img_w, img_h, step_w, step_h, offset, thTop, b0_w, b0_h, b1_w, b1_h, dim, has_dim, flip,
      clip, out_name, out_data);
}

}  // extern "C"

// ---- region pooling and proposals of the unified-model front end
extern "C" {

// The spatial scale sits between the region tensor's shape and its name. The regions are a second
// input tensor, and roi_num is passed separately from their shape.
QYTRACE_API void add_roipooling_layer(void* h, const int* in_shape, int in_dim,
                                      const char* in_name, const int* roi_shape, int roi_dim,
                                      float spatial_scale, const char* roi_name,
                                      const int* out_shape, int out_dim, const char* out_name,
                                      int pooled_h, int pooled_w, int roi_num) {
  record("add_roipooling_layer",
         args(shape(in_shape, in_dim), in_name, shape(roi_shape, roi_dim), spatial_scale, roi_name,
              shape(out_shape, out_dim), out_name, pooled_h, pooled_w, roi_num));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, const char*,
                     const int*, int, const char*, int, int, int);
  if (auto f = next<F>("add_roipooling_layer"))
    f(h, in_shape, in_dim, in_name, roi_shape, roi_dim, spatial_scale, roi_name, out_shape, out_dim,
      out_name, pooled_h, pooled_w, roi_num);
}

// Adds one sign at the end, which covers input and output together; the position-sensitive variant
// further down has a sign for each.
QYTRACE_API void add_roipooling_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                            const char* in_name, const int* roi_shape, int roi_dim,
                                            float spatial_scale, const char* roi_name,
                                            const int* out_shape, int out_dim,
                                            const char* out_name, int pooled_h, int pooled_w,
                                            int roi_num, int sign) {
  record("add_roipooling_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(roi_shape, roi_dim), spatial_scale, roi_name,
              shape(out_shape, out_dim), out_name, pooled_h, pooled_w, roi_num, sign));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, const char*,
                     const int*, int, const char*, int, int, int, int);
  if (auto f = next<F>("add_roipooling_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, roi_shape, roi_dim, spatial_scale, roi_name, out_shape, out_dim,
      out_name, pooled_h, pooled_w, roi_num, sign);
}

// Has the same types in the same order as add_roipooling_layer, so the function types are
// interchangeable for the compiler. The last three integers mean different things: output_dim and
// group_size stand where the other has the pooled height and width.
QYTRACE_API void add_psroipooling_layer(void* h, const int* in_shape, int in_dim,
                                        const char* in_name, const int* roi_shape, int roi_dim,
                                        float spatial_scale, const char* roi_name,
                                        const int* out_shape, int out_dim, const char* out_name,
                                        int output_dim, int group_size, int roi_num) {
  record("add_psroipooling_layer",
         args(shape(in_shape, in_dim), in_name, shape(roi_shape, roi_dim), spatial_scale, roi_name,
              shape(out_shape, out_dim), out_name, output_dim, group_size, roi_num));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, const char*,
                     const int*, int, const char*, int, int, int);
  if (auto f = next<F>("add_psroipooling_layer"))
    f(h, in_shape, in_dim, in_name, roi_shape, roi_dim, spatial_scale, roi_name, out_shape, out_dim,
      out_name, output_dim, group_size, roi_num);
}

// The two signs follow roi_num as separate arguments, input before output. Dropping one in the
// function type would leave the core with an undefined last argument.
QYTRACE_API void add_psroipooling_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                              const char* in_name, const int* roi_shape,
                                              int roi_dim, float spatial_scale,
                                              const char* roi_name, const int* out_shape,
                                              int out_dim, const char* out_name, int output_dim,
                                              int group_size, int roi_num, int in_sign,
                                              int out_sign) {
  record("add_psroipooling_layer_fix8b",
         args(shape(in_shape, in_dim), in_name, shape(roi_shape, roi_dim), spatial_scale, roi_name,
              shape(out_shape, out_dim), out_name, output_dim, group_size, roi_num, in_sign,
              out_sign));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, const char*,
                     const int*, int, const char*, int, int, int, int, int);
  if (auto f = next<F>("add_psroipooling_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, roi_shape, roi_dim, spatial_scale, roi_name, out_shape, out_dim,
      out_name, output_dim, group_size, roi_num, in_sign, out_sign);
}

// Three inputs are described, and the two thresholds lie between the second one's shape and its
// name, first the overlap threshold and then the score threshold. Both are floats, so a swap would
// go unnoticed by the compiler.
QYTRACE_API void add_rpnproposal_layer(void* h, const int* s0, int d0, const char* n0,
                                       const int* s1, int d1, float nms_thresh, float score_thresh,
                                       const char* n1, const int* s2, int d2, const char* n2,
                                       const int* out_shape, int out_dim, const char* out_name,
                                       int feat_stride, int base_size, int min_size, int pre_top,
                                       int post_top) {
  record("add_rpnproposal_layer",
         args(shape(s0, d0), n0, shape(s1, d1), nms_thresh, score_thresh, n1, shape(s2, d2), n2,
              shape(out_shape, out_dim), out_name, feat_stride, base_size, min_size, pre_top,
              post_top));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, float,
                     const char*, const int*, int, const char*, const int*, int, const char*, int,
                     int, int, int, int);
  if (auto f = next<F>("add_rpnproposal_layer"))
    f(h, s0, d0, n0, s1, d1, nms_thresh, score_thresh, n1, s2, d2, n2, out_shape, out_dim, out_name,
      feat_stride, base_size, min_size, pre_top, post_top);
}

// A scale follows the two thresholds, which makes three floats in a row before the second name,
// and one sign closes the list. The other arguments keep the order of the float entry.
QYTRACE_API void add_rpnproposal_layer_fix8b(void* h, const int* s0, int d0, const char* n0,
                                             const int* s1, int d1, float nms_thresh,
                                             float score_thresh, float scale, const char* n1,
                                             const int* s2, int d2, const char* n2,
                                             const int* out_shape, int out_dim,
                                             const char* out_name, int feat_stride, int base_size,
                                             int min_size, int pre_top, int post_top, int sign) {
  record("add_rpnproposal_layer_fix8b",
         args(shape(s0, d0), n0, shape(s1, d1), nms_thresh, score_thresh, scale, n1, shape(s2, d2),
              n2, shape(out_shape, out_dim), out_name, feat_stride, base_size, min_size, pre_top,
              post_top, sign));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, float, float, float,
                     const char*, const int*, int, const char*, const int*, int, const char*, int,
                     int, int, int, int, int);
  if (auto f = next<F>("add_rpnproposal_layer_fix8b"))
    f(h, s0, d0, n0, s1, d1, nms_thresh, score_thresh, scale, n1, s2, d2, n2, out_shape, out_dim,
      out_name, feat_stride, base_size, min_size, pre_top, post_top, sign);
}

}  // extern "C"

// ---- tiling, upsampling, space/batch moves, sorts and top-k
extern "C" {

// The repeat counts may be constants or come from a named tensor, as tiles_are_const tells. Both
// the name and the list are handed on in either case.
QYTRACE_API void add_tile_layer_unified(void* h, int tiles_are_const, char* tile_name, int* tiles,
                                        int type, DataInfo input, DataInfo output) {
  // The name is cast to const char* so that it is recorded like the other names, although the
  // parameter is a plain char*. The list has one count per input dimension, four for a 4-D input.
  record("add_tile_layer_unified",
         args(tiles_are_const, static_cast<const char*>(tile_name), ints(tiles, input.dim), type,
              data_info(input), data_info(output)));
  using F = void (*)(void*, int, char*, int*, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_tile_layer_unified"))
    f(h, tiles_are_const, tile_name, tiles, type, input, output);
}

// A constant target shape is not a parameter of its own here; it can be read from the output
// record. The unused integer is still recorded and forwarded to keep the argument positions.
QYTRACE_API void add_expand_layer_unified(void* h, int shape_is_const, char* shape_name,
                                          int unused, DataInfo input, DataInfo output) {
  record("add_expand_layer_unified", args(shape_is_const, static_cast<const char*>(shape_name),
                                          unused, data_info(input), data_info(output)));
  using F = void (*)(void*, int, char*, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_expand_layer_unified"))
    f(h, shape_is_const, shape_name, unused, input, output);
}

// One size covers both directions. The factor can be checked against the two recorded shapes: with
// size 2, 16x16 becomes 32x32.
QYTRACE_API void add_upsample_layer_unified(void* h, int size, DataInfo input, DataInfo output) {
  record("add_upsample_layer_unified", args(size, data_info(input), data_info(output)));
  using F = void (*)(void*, int, DataInfo, DataInfo);
  if (auto f = next<F>("add_upsample_layer_unified")) f(h, size, input, output);
}

// Two block sizes and four paddings are read without a count, so the arrays must have at least
// those lengths. This fixes the entry to two spatial dimensions.
QYTRACE_API void add_space_to_batch_layer_unified(void* h, int* block, int* paddings,
                                                  DataInfo input, DataInfo output) {
  record("add_space_to_batch_layer_unified",
         args(ints(block, 2), ints(paddings, 4), data_info(input), data_info(output)));
  using F = void (*)(void*, int*, int*, DataInfo, DataInfo);
  if (auto f = next<F>("add_space_to_batch_layer_unified")) f(h, block, paddings, input, output);
}

// The inverse move, with crops in place of paddings and the same fixed lengths of 2 and 4. Both
// functions have one C++ type, so just the name given to next() decides which one is called.
QYTRACE_API void add_batch_to_space_layer_unified(void* h, int* block, int* crops, DataInfo input,
                                                  DataInfo output) {
  record("add_batch_to_space_layer_unified",
         args(ints(block, 2), ints(crops, 4), data_info(input), data_info(output)));
  using F = void (*)(void*, int*, int*, DataInfo, DataInfo);
  if (auto f = next<F>("add_batch_to_space_layer_unified")) f(h, block, crops, input, output);
}

// The indices come before the values in this entry, while add_topk_layer_unified has the values
// first. The two records have the same type, so mixing up the orders compiles and swaps the
// outputs.
QYTRACE_API void add_sort_layer_unified(void* h, int dim, bool stable, bool descending,
                                        bool argsort, DataInfo input, DataInfo indices,
                                        DataInfo values) {
  record("add_sort_layer_unified",
         args(dim, static_cast<int>(stable), static_cast<int>(descending),
              static_cast<int>(argsort), data_info(input), data_info(indices), data_info(values)));
  using F = void (*)(void*, int, bool, bool, bool, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_sort_layer_unified"))
    f(h, dim, stable, descending, argsort, input, indices, values);
}

// A reduced form of the sort entry: it has one output and no argsort flag. The flags stable and
// descending keep their positions.
QYTRACE_API void add_argsort_layer_unified(void* h, int dim, bool stable, bool descending,
                                           DataInfo input, DataInfo output) {
  record("add_argsort_layer_unified",
         args(dim, static_cast<int>(stable), static_cast<int>(descending), data_info(input),
              data_info(output)));
  using F = void (*)(void*, int, bool, bool, DataInfo, DataInfo);
  if (auto f = next<F>("add_argsort_layer_unified")) f(h, dim, stable, descending, input, output);
}

// Values come first and indices second, the reverse of the sort entry. The count stands before the
// axis, and both are plain integers.
QYTRACE_API void add_topk_layer_unified(void* h, int k, int axis, bool descending, DataInfo input,
                                        DataInfo values, DataInfo indices) {
  record("add_topk_layer_unified", args(k, axis, static_cast<int>(descending), data_info(input),
                                        data_info(values), data_info(indices)));
  using F = void (*)(void*, int, int, bool, DataInfo, DataInfo, DataInfo);
  if (auto f = next<F>("add_topk_layer_unified")) f(h, k, axis, descending, input, values, indices);
}

}  // extern "C"

// ---- recurrent layers
extern "C" {

// The input and output sequences and the first and last hidden states are four tensors, each given
// by shape, rank and name. The weights and biases are plain arrays without a length parameter.
QYTRACE_API void add_gru_layer(void* h, const int* input_shape, int input_dims,
                               const char* input_name, const int* hx_shape, int hx_dims,
                               const char* hx_name, const int* output_shape, int output_dims,
                               const char* output_name, const int* hy_shape, int hy_dims,
                               const char* hy_name, const float* weight, const float* bias,
                               bool bidirectional, bool batch_first, int num_layers,
                               const char* layer_name) {
  // As the arrays carry no length, the record shows just whether each is present, as 0 or 1. A
  // change in the weights is therefore not visible in a trace; the shapes, the direction and the
  // number of layers are.
  record(
      "add_gru_layer",
      args(shape(input_shape, input_dims), input_name, shape(hx_shape, hx_dims), hx_name,
           shape(output_shape, output_dims), output_name, shape(hy_shape, hy_dims), hy_name,
           static_cast<int>(weight != nullptr), static_cast<int>(bias != nullptr),
           static_cast<int>(bidirectional), static_cast<int>(batch_first), num_layers, layer_name));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, const int*,
                     int, const char*, const int*, int, const char*, const float*, const float*,
                     bool, bool, int, const char*);
  if (auto f = next<F>("add_gru_layer"))
    f(h, input_shape, input_dims, input_name, hx_shape, hx_dims, hx_name, output_shape, output_dims,
      output_name, hy_shape, hy_dims, hy_name, weight, bias, bidirectional, batch_first, num_layers,
      layer_name);
}

// Compared with the GRU entry there is a cell state on both sides, so six tensors are described:
// input, first hidden and cell state, output, last hidden and cell state. The ranks are used to
// cut the shapes and are then left out of the line.
QYTRACE_API void add_pytorch_lstm_layer(void* h, const int* input_shape, int input_dims,
                                        const char* input_name, const int* h0_shape, int h0_dims,
                                        const char* h0_name, const int* c0_shape, int c0_dims,
                                        const char* c0_name, const int* output_shape,
                                        int output_dims, const char* output_name,
                                        const int* hy_shape, int hy_dims, const char* hy_name,
                                        const int* cy_shape, int cy_dims, const char* cy_name,
                                        const float* weight, const float* bias, bool bidirectional,
                                        bool batch_first, int num_layers, const char* layer_name) {
  // Weight and bias are recorded as presence flags, like those of the GRU. The two bools after
  // them are direction and batch order; exchanging them would still compile.
  record(
      "add_pytorch_lstm_layer",
      args(shape(input_shape, input_dims), input_name, shape(h0_shape, h0_dims), h0_name,
           shape(c0_shape, c0_dims), c0_name, shape(output_shape, output_dims), output_name,
           shape(hy_shape, hy_dims), hy_name, shape(cy_shape, cy_dims), cy_name,
           static_cast<int>(weight != nullptr), static_cast<int>(bias != nullptr),
           static_cast<int>(bidirectional), static_cast<int>(batch_first), num_layers, layer_name));
  using F =
      void (*)(void*, const int*, int, const char*, const int*, int, const char*, const int*, int,
               const char*, const int*, int, const char*, const int*, int, const char*, const int*,
               int, const char*, const float*, const float*, bool, bool, int, const char*);
  if (auto f = next<F>("add_pytorch_lstm_layer"))
    f(h, input_shape, input_dims, input_name, h0_shape, h0_dims, h0_name, c0_shape, c0_dims,
      c0_name, output_shape, output_dims, output_name, hy_shape, hy_dims, hy_name, cy_shape,
      cy_dims, cy_name, weight, bias, bidirectional, batch_first, num_layers, layer_name);
}

}  // extern "C"

// ---- resizing and the conversions around it
extern "C" {

// The spelling of the name is part of the interface: the caller's link and the lookup in the core
// both depend on it. Correcting it here would detach the entry from both, and the calls would
// bypass the trace.
QYTRACE_API void add_interp_layer_unifined(void* h, int pad_bag, int pad_end, int platform,
                                           int method, bool align_corners, DataInfo input,
                                           DataInfo output, bool half_pixel_centers) {
  record("add_interp_layer_unifined",
         args(pad_bag, pad_end, platform, method, static_cast<int>(align_corners), data_info(input),
              data_info(output), static_cast<int>(half_pixel_centers)));
  using F = void (*)(void*, int, int, int, int, bool, DataInfo, DataInfo, bool);
  if (auto f = next<F>("add_interp_layer_unifined"))
    f(h, pad_bag, pad_end, platform, method, align_corners, input, output, half_pixel_centers);
}

// The parameter is called shape_ because the plain name would hide the helper shape() that the
// record line calls. Without a rounding mode in the signature, the trace says nothing about
// rounding for this entry.
QYTRACE_API void add_dtype_convert_layer(void* h, const int* shape_, int dims,
                                         const char* input_name, const char* output_name,
                                         DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o) {
  record("add_dtype_convert_layer", args(shape(shape_, dims), input_name, output_name,
                                         static_cast<int>(dtype_i), static_cast<int>(dtype_o)));
  using F = void (*)(void*, const int*, int, const char*, const char*, DATA_TYPE_T, DATA_TYPE_T);
  if (auto f = next<F>("add_dtype_convert_layer"))
    f(h, shape_, dims, input_name, output_name, dtype_i, dtype_o);
}

}  // extern "C"

extern "C" {

// The inputs come as a vector and the output as one record, the mirror image of the pooling entry
// with its several outputs.
QYTRACE_API void add_interleave_layer_unified(void* h, const std::vector<DataInfo>& inputs,
                                              int axis, int step, DataInfo output) {
  // The records are joined in the order of the vector. That order matters to the result of an
  // interleave, so two calls with exchanged inputs leave different lines.
  std::string ins = "[";
  for (size_t i = 0; i < inputs.size(); ++i) ins += (i ? "," : "") + data_info(inputs[i]).text;
  record("add_interleave_layer_unified", args(Json{ins + "]"}, axis, step, data_info(output)));
  using F = void (*)(void*, const std::vector<DataInfo>&, int, int, DataInfo);
  if (auto f = next<F>("add_interleave_layer_unified")) f(h, inputs, axis, step, output);
}

// Has an output shape of its own although a reversal keeps the shape; both are recorded as passed
// and are not compared here.
QYTRACE_API void add_reverse_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                   const int* out_shape, int out_dim, const char* out_name,
                                   int axis) {
  record("add_reverse_layer", args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim),
                                   out_name, axis));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, int);
  if (auto f = next<F>("add_reverse_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, axis);
}

// The flag reverse is a plain integer and tells the direction, so one entry covers both moves.
// With stride 2, a 1x64x26x26 input corresponds to 1x256x13x13 in one direction.
QYTRACE_API void add_reorg_layer(void* h, const int* in_shape, int in_dim, const char* in_name,
                                 const int* out_shape, int out_dim, const char* out_name,
                                 int stride, int reverse) {
  record("add_reorg_layer", args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim),
                                 out_name, stride, reverse));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, int, int);
  if (auto f = next<F>("add_reorg_layer"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, stride, reverse);
}

// The sign is one number for both tensors, since the elements are moved and not computed. It is
// the last argument and the one difference from the float entry.
QYTRACE_API void add_reorg_layer_fix8b(void* h, const int* in_shape, int in_dim,
                                       const char* in_name, const int* out_shape, int out_dim,
                                       const char* out_name, int stride, int reverse, int sign) {
  record("add_reorg_layer_fix8b", args(shape(in_shape, in_dim), in_name, shape(out_shape, out_dim),
                                       out_name, stride, reverse, sign));
  using F =
      void (*)(void*, const int*, int, const char*, const int*, int, const char*, int, int, int);
  if (auto f = next<F>("add_reorg_layer_fix8b"))
    f(h, in_shape, in_dim, in_name, out_shape, out_dim, out_name, stride, reverse, sign);
}

}  // extern "C"

// ---- YOLO heads, YOLOv3 detection outputs and host CPU layers
extern "C" {

// The five integers after the output name are recorded as given, with background and softmax
// written as numbers and not as booleans.
QYTRACE_API void add_yolo_layer(void* h, const int* in_shape, int in_dims, const char* in_name,
                                const int* out_shape, int out_dims, const char* out_name, int n,
                                int classes, int coords, int background, int softmax) {
  record("add_yolo_layer", args(shape(in_shape, in_dims), in_name, shape(out_shape, out_dims),
                                out_name, n, classes, coords, background, softmax));
  using F = void (*)(void*, const int*, int, const char*, const int*, int, const char*, int, int,
                     int, int, int);
  if (auto f = next<F>("add_yolo_layer"))
    f(h, in_shape, in_dims, in_name, out_shape, out_dims, out_name, n, classes, coords, background,
      softmax);
}

// The input's sign and scale stand directly behind the input name, in front of the output shape.
// The same five settings as in the float entry close the list.
QYTRACE_API void add_yolo_fix8b_to_fp32_layer(void* h, const int* in_shape, int in_dims,
                                              const char* in_name, int in_sign, float scale,
                                              const int* out_shape, int out_dims,
                                              const char* out_name, int n, int classes, int coords,
                                              int background, int softmax) {
  record("add_yolo_fix8b_to_fp32_layer",
         args(shape(in_shape, in_dims), in_name, in_sign, scale, shape(out_shape, out_dims),
              out_name, n, classes, coords, background, softmax));
  using F = void (*)(void*, const int*, int, const char*, int, float, const int*, int, const char*,
                     int, int, int, int, int);
  if (auto f = next<F>("add_yolo_fix8b_to_fp32_layer"))
    f(h, in_shape, in_dims, in_name, in_sign, scale, out_shape, out_dims, out_name, n, classes,
      coords, background, softmax);
}

// Biases, anchor scales and masks are recorded at their full array sizes
// (18, 3 and 9).
QYTRACE_API void add_yolov3_detect_out_layer(void* h, int input_num, const int* const* in_shapes,
                                             const int* in_dims, const char* const* in_names,
                                             int* out_shape, int out_dims, const char* out_name,
                                             int num_classes, int num_boxes, int mask_group_size,
                                             int keep_top_k, float confidence_threshold,
                                             float nms_threshold, const float* bias,
                                             const float* anchor_scale, const float* mask) {
  // The three arrays come without counts, so they are read at fixed lengths and must be at least
  // that long, or null. The output shape is a non-const pointer in this signature and the function
  // type has to keep it so.
  record("add_yolov3_detect_out_layer",
         args(input_num, qytrace::shapes(in_shapes, in_dims, input_num), names(in_names, input_num),
              shape(out_shape, out_dims), out_name, num_classes, num_boxes, mask_group_size,
              keep_top_k, confidence_threshold, nms_threshold, floats(bias, 18),
              floats(anchor_scale, 3), floats(mask, 9)));
  using F = void (*)(void*, int, const int* const*, const int*, const char* const*, int*, int,
                     const char*, int, int, int, int, float, float, const float*, const float*,
                     const float*);
  if (auto f = next<F>("add_yolov3_detect_out_layer"))
    f(h, input_num, in_shapes, in_dims, in_names, out_shape, out_dims, out_name, num_classes,
      num_boxes, mask_group_size, keep_top_k, confidence_threshold, nms_threshold, bias,
      anchor_scale, mask);
}

// The thresholds come ahead of the output here, with the output scale before them, while the float
// entry has them behind keep_top_k. The input types and input scales are parallel to the input
// names.
QYTRACE_API void add_yolov3_detect_out_layer_fix8b(
    void* h, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* input_dtypes, float output_scale,
    float confidence_threshold, float nms_threshold, const float* input_scales, int* output_shape,
    int output_shape_dim, const char* output_name, int output_dtype, int num_classes,
    int num_boxes, int mask_group_size, int keep_top_k, const float* bias,
    const float* anchor_scale, const float* mask) {
  // One scale and one type are written for each input: three of each for a net with three
  // detection heads. The bias, anchor and mask arrays have the same fixed lengths as in the float
  // entry.
  record("add_yolov3_detect_out_layer_fix8b",
         args(input_num, qytrace::shapes(input_shapes, input_shape_dims, input_num),
              names(input_names, input_num), qytrace::ints(input_dtypes, input_num), output_scale,
              confidence_threshold, nms_threshold, floats(input_scales, input_num),
              shape(output_shape, output_shape_dim), output_name, output_dtype, num_classes,
              num_boxes, mask_group_size, keep_top_k, floats(bias, 18), floats(anchor_scale, 3),
              floats(mask, 9)));
  using F = void (*)(void*, int, const int* const*, const int*, const char* const*, const int*,
                     float, float, float, const float*, int*, int, const char*, int, int, int, int,
                     int, const float*, const float*, const float*);
  if (auto f = next<F>("add_yolov3_detect_out_layer_fix8b"))
    f(h, input_num, input_shapes, input_shape_dims, input_names, input_dtypes, output_scale,
      confidence_threshold, nms_threshold, input_scales, output_shape, output_shape_dim,
      output_name, output_dtype, num_classes, num_boxes, mask_group_size, keep_top_k, bias,
      anchor_scale, mask);
}

// The kind of operator is a number, and its settings are an untyped block whose layout depends on
// that number. Nothing here interprets the block, so new operators need no change in this entry.
QYTRACE_API void add_cpu_layer(void* h, int in_num, const int* const* in_shapes, const int* in_dims,
                               const char* const* in_names, int out_num,
                               const int* const* out_shapes, const int* out_dims,
                               const char* const* out_names, int op_type, const void* param,
                               int param_size) {
  // The size is written after the bytes, which lets a reader check that the hex text is complete:
  // a 12-byte block has 24 digits. Shapes come before names in this entry.
  record("add_cpu_layer",
         args(in_num, qytrace::shapes(in_shapes, in_dims, in_num), names(in_names, in_num), out_num,
              qytrace::shapes(out_shapes, out_dims, out_num), names(out_names, out_num), op_type,
              qytrace::hex(param, param_size), param_size));
  using F = void (*)(void*, int, const int* const*, const int*, const char* const*, int,
                     const int* const*, const int*, const char* const*, int, const void*, int);
  if (auto f = next<F>("add_cpu_layer"))
    f(h, in_num, in_shapes, in_dims, in_names, out_num, out_shapes, out_dims, out_names, op_type,
      param, param_size);
}

// Names come before shapes here, the other way round from add_cpu_layer, and each side gets a list
// of types. A line of one version must therefore not be read with the positions of the other.
QYTRACE_API void add_cpu_layer_v2(void* h, int in_num, const char* const* in_names,
                                  const int* const* in_shapes, const int* in_dims,
                                  const int* in_dtypes, int out_num,
                                  const char* const* out_names, const int* const* out_shapes,
                                  const int* out_dims, const int* out_dtypes, int op_type,
                                  const void* param, int param_size) {
  record("add_cpu_layer_v2",
         args(in_num, names(in_names, in_num), qytrace::shapes(in_shapes, in_dims, in_num),
              ints(in_dtypes, in_num), out_num, names(out_names, out_num),
              qytrace::shapes(out_shapes, out_dims, out_num), ints(out_dtypes, out_num), op_type,
              qytrace::hex(param, param_size), param_size));
  using F = void (*)(void*, int, const char* const*, const int* const*, const int*, const int*,
                     int, const char* const*, const int* const*, const int*, const int*, int,
                     const void*, int);
  if (auto f = next<F>("add_cpu_layer_v2"))
    f(h, in_num, in_names, in_shapes, in_dims, in_dtypes, out_num, out_names, out_shapes,
      out_dims, out_dtypes, op_type, param, param_size);
}

// Keeps the order of add_cpu_layer, shapes before names, and puts types and scales between the
// output names and the operator number. The types of both sides come first, then the scales of
// both sides.
QYTRACE_API void add_cpu_layer_fix8b(void* h, int in_num, const int* const* in_shapes,
                                     const int* in_dims, const char* const* in_names, int out_num,
                                     const int* const* out_shapes, const int* out_dims,
                                     const char* const* out_names, const int* input_dtype,
                                     const int* output_dtype, const float* in_scales,
                                     const float* out_scales, int op_type, const void* param,
                                     int param_size) {
  // Each list is read at the count of its own side: with two inputs and one output there are two
  // input types and scales and one of each for the output. A null scale list is written as null.
  record("add_cpu_layer_fix8b",
         args(in_num, qytrace::shapes(in_shapes, in_dims, in_num), names(in_names, in_num), out_num,
              qytrace::shapes(out_shapes, out_dims, out_num), names(out_names, out_num),
              qytrace::ints(input_dtype, in_num), qytrace::ints(output_dtype, out_num),
              floats(in_scales, in_num), floats(out_scales, out_num), op_type,
              qytrace::hex(param, param_size), param_size));
  using F = void (*)(void*, int, const int* const*, const int*, const char* const*, int,
                     const int* const*, const int*, const char* const*, const int*, const int*,
                     const float*, const float*, int, const void*, int);
  if (auto f = next<F>("add_cpu_layer_fix8b"))
    f(h, in_num, in_shapes, in_dims, in_names, out_num, out_shapes, out_dims, out_names,
      input_dtype, output_dtype, in_scales, out_scales, op_type, param, param_size);
}

}  // extern "C"
