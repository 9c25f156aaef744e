// Fixed-point builders of single-input layers, and the float-computed
// composites of 8-bit layers.
#include "qycompiler_if_fix8b.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qycompiler_builder_args.h"
#include "qycompiler_fix8b_common.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_log.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_net_interface_shape.h"

using namespace qycompiler;

namespace {

// The (input, output) pair of a single-input layer.
struct fix8b_io {
  // Both halves hold the shape and name that fix8b_take returned, not the caller's raw pointers.
  // Builders that need raw pointers for a layer call take them from here with shape.data() and
  // name.c_str(), so the pair has to stay alive until that call has returned.
  fix8b_tensor in, out;
};

// Calls fix8b_take twice, passing a role word and the builder's own entry name, so that a
// complaint about an argument can say which tensor and which builder it belongs to. Builders with
// one input and one output start from this pair. Those that derive the output shape inside the
// layer call, such as reshape, take the input alone.
fix8b_io take_io(const int* in_shape, int in_dims, const char* in_name, const int* out_shape,
                 int out_dims, const char* out_name, const char* entry) {
  // Braced initialisers are evaluated from left to right, so the input is taken before the output.
  // When both are bad, the input is the one met first.
  return {fix8b_take(in_shape, in_dims, in_name, "input", entry),
          fix8b_take(out_shape, out_dims, out_name, "output", entry)};
}

// Fixes the role word to "output" for builders with several outputs. out_shapes and out_names are
// parallel lists: entry i of one belongs to entry i of the other. Callers pass two freshly
// declared, empty lists.
void take_outputs(int num, const int* const* shapes, const int* dims, const char* const* names,
                  shape_list_t& out_shapes, name_list_t& out_names, const char* entry) {
  flat_tensor_list(num, shapes, dims, names, out_shapes, out_names, "output", entry);
}

}  // namespace

extern "C" {

namespace {

// A data move copies bytes: its output has its input's type, whatever
// other sign the caller gives it, and the next layer would read the bytes
// with the type the caller meant.
void check_moved_sign(const char* entry, const char* output_name, DATA_TYPE_T in, DATA_TYPE_T out) {
  // The comparison is on the resolved types, not on the raw sign arguments, so two sign values
  // that read as the same type pass. Callers run this before flat_string has looked at the output
  // name, so the name may still be null here; printing a null with %s is undefined, hence the
  // empty string in its place.
  QY_ASSERT(in == out, "%s: layer '%s': a data move keeps its input's type %s, not %s", entry,
            output_name != nullptr ? output_name : "", get_data_type_string(in).c_str(),
            get_data_type_string(out).c_str());
}

}  // namespace

// One sign gives one type, which serves the layer as a whole; a caller has no way to ask for a
// different output type. Only the value 1 turns reverse on, so 2 or -1 counts as false.
void add_reorg_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, int stride, int reverse, int sign) {
  // A static constexpr array can be used inside the lambda without being captured and can take
  // part in constant expressions. The static_assert in three_way_pair depends on this: it
  // evaluates fix8b_reading on such an entry name at compile time. A plain const char* variable
  // would not do there.
  static constexpr char entry[] = "add_reorg_layer_fix8b";
  // The lambda captures the arguments by reference and does its work inside flat_call, which also
  // gets the entry name. Shapes and names taken inside are locals of the lambda, so they live
  // until the layer call at its end has finished. The builders below follow the same pattern.
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // C++ leaves the evaluation order of function arguments open, so the handle and the sign may
    // be looked up in either order. A check that has to come first must be a statement of its own
    // above the call, as the tensor lookups are.
    qycompiler_net_inf_reorg(t.in.shape, t.out.shape, t.in.name, t.out.name, stride, reverse == 1,
                             flat_net(handle, entry), FIX8B_DTYPE(entry, sign));
  });
}

void add_permute_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, const int* order, int sign) {
  static constexpr char entry[] = "add_permute_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // The order array comes without a length, so null is the one thing that can be tested about it
    // here. The caller has to supply as many entries as the layer reads for this input shape.
    // add_transpose_layer_fix8b differs: it copies its order with a known count.
    QY_ASSERT(order != nullptr, "%s: the order is null", entry);
    qycompiler_net_inf_permute(t.in.shape, t.out.shape, t.in.name, t.out.name, order,
                               flat_net(handle, entry), FIX8B_DTYPE(entry, sign));
  });
}

// Three types go to the layer: one for the input and one for the output, each from its own sign,
// and a fixed DTYPE_FP32 that has no sign parameter. scale_data is float as well and is forwarded
// as it came. across_spatial and channel_shared count as set only when they are exactly 1.
void add_normalize_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                               const char* input_name, const int* output_shape,
                               int output_shape_dim, float eps, const char* output_name,
                               const char* layer_name, int across_spatial, int channel_shared,
                               const float* scale_data, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_normalize_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    qycompiler_net_inf_normalize(flat_string(layer_name, "layer name", entry), t.in.shape,
                                 t.out.shape, t.in.name, t.out.name, across_spatial == 1,
                                 channel_shared == 1, scale_data, eps, flat_net(handle, entry),
                                 FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
                                 DTYPE_FP32);
  });
}

// The two unnamed parameters take an output shape and its length and ignore both, so callers may
// pass whatever they have. The size of the result is left to the reshape layer.
void add_flatten_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int*, int, const char* output_name,
                             int sign) {
  static constexpr char entry[] = "add_flatten_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    // A single entry asks for a one-dimensional result. The value -1 is no real size, so a shape
    // check that expects positive sizes would not fit this array; it goes straight to the layer
    // instead of through flat_shape, which the general reshape uses for its new shape.
    const int flat[1] = {-1};
    qycompiler_net_inf_reshape(in.name.c_str(), in.shape.data(), input_shape_dim,
                               flat_string(output_name, "output name", entry), flat, 1,
                               FIX8B_DTYPE(entry, sign), flat_net(handle, entry));
  });
}

// The new shape is copied by flat_shape, and the copy goes to the layer with the caller's
// new_shape_dim as its length. Copy and count have to stay in step: if the vector were ever
// shortened or extended here, the layer would read the wrong number of entries. No output shape is
// taken, since new_shape plays that part.
void add_reshape_layer_fix8b_v2(void* handle, const char* input_name, const int* input_shape,
                                int input_shape_dim, const char* output_name, const int* new_shape,
                                int new_shape_dim, int sign) {
  static constexpr char entry[] = "add_reshape_layer_fix8b_v2";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const std::vector<int> shape = flat_shape(new_shape, new_shape_dim, "new shape", entry);
    qycompiler_net_inf_reshape(in.name.c_str(), in.shape.data(), input_shape_dim,
                               flat_string(output_name, "output name", entry), shape.data(),
                               new_shape_dim, FIX8B_DTYPE(entry, sign), flat_net(handle, entry));
  });
}

// Keeps a different argument order from the v2 builder and reorders it: here the input name
// follows the shape, there it comes first. The unnamed pointer is ignored. new_dims is the length
// of new_shape, not of the ignored array. Errors are reported under the v2 name, because the entry
// string belongs to that function.
void add_reshape_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int*, int new_dims,
                             const char* output_name, const int* new_shape, int sign) {
  add_reshape_layer_fix8b_v2(handle, input_name, input_shape, input_shape_dim, output_name,
                             new_shape, new_dims, sign);
}

// The two signs and two scales are interleaved in the parameter list but grouped in the layer
// call: both types first, then both scales. coeffs and coeff_len are forwarded untouched; null
// with length 0 is a valid pair, as the older builder passes exactly that.
void add_active_layer_fix8b_v2(void* handle, const char* input_name, const int* input_shape,
                               int input_shape_dim, const char* output_name, int input_sign,
                               float input_scale_back2float, float output_scale_back2float,
                               int output_sign, int active_type, const float* coeffs,
                               int coeff_len) {
  static constexpr char entry[] = "add_active_layer_fix8b_v2";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_active_v2(flat_net(handle, entry), in.name.c_str(), in.shape.data(),
                                 input_shape_dim, flat_string(output_name, "output name", entry),
                                 active_type, coeffs, coeff_len, FIX8B_DTYPE(entry, input_sign),
                                 FIX8B_DTYPE(entry, output_sign), input_scale_back2float,
                                 output_scale_back2float);
  });
}

void add_active_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* output_shape, int output_shape_dim,
                            float input_scale_back2float, float output_scale_back2float,
                            const char* output_name, int input_sign, int output_sign,
                            int active_type) {
  static constexpr char entry[] = "add_active_layer_fix8b";
  // The checks have a flat_call to themselves, and the v2 builder is called after it has ended. v2
  // opens its own flat_call, so the two run one after the other and do not nest.
  flat_call(entry, [&] {
    // The dimension counts are compared first because the loop below walks both arrays with one
    // bound. With unequal counts it would read past the end of the shorter array.
    QY_ASSERT(input_shape_dim == output_shape_dim, "dims0=%d, dims1=%d", input_shape_dim,
              output_shape_dim);
    // The returned copies are dropped. The two calls are here for their checks on the raw arrays,
    // which the loop then indexes directly, so they have to stay above it.
    flat_shape(input_shape, input_shape_dim, "input", entry);
    flat_shape(output_shape, output_shape_dim, "output", entry);
    // Compares size by size, so equal element counts are not enough. An input of {1, 16, 8, 8}
    // with an output of {1, 16, 4, 16} stops at index 2, where 8 meets 4, although both hold 1024
    // elements.
    for (int i = 0; i < input_shape_dim; ++i) {
      QY_ASSERT(input_shape[i] == output_shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
                input_shape[i], i, output_shape[i]);
    }
  });
  // The output shape has been proved equal to the input shape and is not passed on; v2 needs the
  // input shape alone. An activation that takes coefficients cannot be given them through this
  // builder, as it always passes null and 0.
  add_active_layer_fix8b_v2(handle, input_name, input_shape, input_shape_dim, output_name,
                            input_sign, input_scale_back2float, output_scale_back2float,
                            output_sign, active_type, nullptr, 0);
}

// Adds the same layer as add_active_layer_fix8b with the same arguments. Nothing tells the layer
// that this entry was used, and messages carry the name of the builder underneath.
void add_active_layer_fix8b_gdma(void* handle, const int* input_shape, int input_shape_dim,
                                 const char* input_name, const int* output_shape,
                                 int output_shape_dim, float input_scale_back2float,
                                 float output_scale_back2float, const char* output_name,
                                 int input_sign, int output_sign, int active_type) {
  add_active_layer_fix8b(handle, input_shape, input_shape_dim, input_name, output_shape,
                         output_shape_dim, input_scale_back2float, output_scale_back2float,
                         output_name, input_sign, output_sign, active_type);
}

void add_dropout_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, int sign) {
  static constexpr char entry[] = "add_dropout_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    qycompiler_net_inf_dropout(t.in.shape, t.out.shape, t.in.name, t.out.name,
                               flat_net(handle, entry), FIX8B_DTYPE(entry, sign));
  });
}

// size and the output shape both come from the caller and go to the layer side by side. Nothing
// here derives one from the other, so a caller who changes size has to change the output shape
// too. The input and output types are set separately.
void add_upsample_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                              const char* input_name, const int* output_shape, int output_shape_dim,
                              const char* output_name, int size, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_upsample_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    qycompiler_net_inf_upsample(t.in.shape, t.out.shape, t.in.name, t.out.name, size,
                                flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                                FIX8B_DTYPE(entry, output_sign));
  });
}

void add_upsamplemask_layer_fix8b(void*, int, const int* const*, const int*, const char* const*,
                                  const int*, int, const char*, const char*, const float*, int,
                                  int) {
  QY_ASSERT(0, "Not implemented yet!");
}

// The reference tensor is given by name alone; its shape is not passed. Its name has to be
// present, as it goes through flat_string like the output name.
void add_crop_layer_fix8b_v2(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const char* shape_ref_name,
                             const int* output_shape, int output_shape_dim, const char* output_name,
                             const int* offsets, int sign, int axis) {
  static constexpr char entry[] = "add_crop_layer_fix8b_v2";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // Four offsets are read whatever the number of input dimensions is. A caller with a
    // three-dimensional input still has to pass an array of four.
    const std::vector<int> offs = flat_ints(offsets, 4, 4, "offsets", entry);
    // axis is converted to unsigned for the layer. Count it from the front: with a 32-bit
    // unsigned, -1 would arrive as 4294967295 and not as the last dimension.
    qycompiler_net_inf_crop(t.in.shape, t.out.shape, t.in.name,
                            flat_string(shape_ref_name, "reference name", entry), t.out.name, offs,
                            static_cast<unsigned>(axis), flat_net(handle, entry),
                            FIX8B_DTYPE(entry, sign));
  });
}

// The crop without an axis parameter: it is the v2 crop with axis 0. The same four offsets are
// required.
void add_crop_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const char* shape_ref_name,
                          const int* output_shape, int output_shape_dim, const char* output_name,
                          const int* offsets, int sign) {
  add_crop_layer_fix8b_v2(handle, input_shape, input_shape_dim, input_name, shape_ref_name,
                          output_shape, output_shape_dim, output_name, offsets, sign, 0);
}

// The output shape and name go in as one-element lists, because the layer call underneath accepts
// several outputs. The layer name is empty and the coefficient pointer null, as this builder has
// no parameters for them; the 3D builders do.
void add_pooling_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, int kh, int kw, int pad_h, int pad_h_after,
                             int pad_w, int pad_w_after, int stride_h, int stride_w,
                             int is_avg_pool, int avg_pooling_mode, int input_sign, int output_sign,
                             int is_global_pool, int out_ceil_mode) {
  static constexpr char entry[] = "add_pooling_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // The flags are not read alike. is_avg_pool and avg_pooling_mode must be exactly 1 to count,
    // while is_global_pool counts for a non-zero value. Passing 2 for all three gives a
    // non-average, global pooling. Keep the tests apart when editing, since callers may depend on
    // either reading.
    qycompiler_net_inf_pooling(
        t.in.shape, {t.out.shape}, t.in.name, {t.out.name}, kh, kw, pad_h, pad_h_after, pad_w,
        pad_w_after, stride_h, stride_w, is_avg_pool == 1, avg_pooling_mode == 1,
        is_global_pool != 0, out_ceil_mode, "", nullptr, flat_net(handle, entry),
        FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign), 1, 0, 0, 1, 1, 0);
  });
}

// Unlike the 2D builder this one takes a list of outputs, a layer name and a coefficient mask from
// the caller. The mask is forwarded without a test, so null reaches the layer as null.
void add_pooling3d_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                               const char* input_name, int output_num,
                               const int* const* output_shapes, const int* output_shape_dims,
                               const char* const* output_names, int kt, int kh, int kw, int pad_t,
                               int pad_t_after, int pad_h, int pad_h_after, int pad_w,
                               int pad_w_after, int stride_t, int stride_h, int stride_w,
                               int is_avg_pool, int avg_pooling_mode, int is_global_pool,
                               int out_ceil_mode, const char* layer_name, const float* coeff_mask,
                               int input_sign, int output_sign) {
  static constexpr char entry[] = "add_pooling3d_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    shape_list_t out_shapes;
    name_list_t out_names;
    take_outputs(output_num, output_shapes, output_shape_dims, output_names, out_shapes, out_names,
                 entry);
    // The padding and stride arguments form a long run of plain ints, ordered by t, h and w with
    // the leading pad before the trailing one. The compiler cannot notice two of them being
    // swapped. The final 0 stands where the v2 builder passes quant_mode.
    qycompiler_net_inf_pooling3d(
        in.shape, out_shapes, in.name, out_names, kt, kh, kw, pad_t, pad_t_after, pad_h,
        pad_h_after, pad_w, pad_w_after, stride_t, stride_h, stride_w, is_avg_pool == 1,
        avg_pooling_mode == 1, is_global_pool != 0, out_ceil_mode,
        flat_string(layer_name, "layer name", entry), coeff_mask, flat_net(handle, entry),
        FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign), 0);
  });
}

// Takes finished DATA_TYPE_T values in place of signs, so no sign is interpreted here and the
// types reach the layer exactly as given. quant_mode takes the place of is_global_pool in the
// parameter list.
void add_pooling3d_layer_fix8b_v2(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, int output_num,
                                  const int* const* output_shapes, const int* output_shape_dims,
                                  const char* const* output_names, int kt, int kh, int kw,
                                  int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w,
                                  int pad_w_after, int stride_t, int stride_h, int stride_w,
                                  int is_avg_pool, int avg_pooling_mode, int quant_mode,
                                  int out_ceil_mode, DATA_TYPE_T input_dtype,
                                  DATA_TYPE_T output_dtype, const char* layer_name,
                                  const float* coeff_mask) {
  static constexpr char entry[] = "add_pooling3d_layer_fix8b_v2";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    shape_list_t out_shapes;
    name_list_t out_names;
    take_outputs(output_num, output_shapes, output_shape_dims, output_names, out_shapes, out_names,
                 entry);
    // Global pooling is fixed to false. avg_pooling_mode counts here for a non-zero value, where
    // the older 3D builder wants exactly 1, so a value of 2 means true here and false there. A
    // caller moving from one to the other has to check what it passes.
    qycompiler_net_inf_pooling3d(
        in.shape, out_shapes, in.name, out_names, kt, kh, kw, pad_t, pad_t_after, pad_h,
        pad_h_after, pad_w, pad_w_after, stride_t, stride_h, stride_w, is_avg_pool == 1,
        avg_pooling_mode != 0, false, out_ceil_mode, flat_string(layer_name, "layer name", entry),
        coeff_mask, flat_net(handle, entry), input_dtype, output_dtype, quant_mode);
  });
}

void add_interp_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* output_shape, int output_shape_dim,
                            const char* output_name, int pad_bag, int pad_end, int platform_sp,
                            int sign) {
  static constexpr char entry[] = "add_interp_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // The layer call takes raw pointers, so shapes and names are lent from t, which lives until
    // the lambda ends. The original dimension counts are passed as the lengths of those copies.
    // One sign sets the one type that is passed.
    qycompiler_net_inf_interp(t.in.shape.data(), input_shape_dim, t.in.name.c_str(), 1,
                              t.out.shape.data(), output_shape_dim, nullptr, t.out.name.c_str(),
                              pad_bag, pad_end, 0, 0, platform_sp, FIX8B_DTYPE(entry, sign),
                              flat_net(handle, entry));
  });
}

void add_lrn_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         float alpha, float beta, float k, float scale_in, float scale_out,
                         const char* output_name, int size, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_lrn_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // The order changes on the way: size is the last number of the parameter list but goes between
    // alpha and beta here. Since int and float convert into each other silently, a misplaced
    // argument among these four would still compile and give a different normalisation.
    qycompiler_net_inf_lrn(t.in.shape, t.out.shape, t.in.name, t.out.name, alpha, size, beta, k,
                           flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                           FIX8B_DTYPE(entry, output_sign), scale_in, scale_out);
  });
}

// Input, output and slope each have a sign of their own. slope_data is an untyped pointer, so the
// type made from slope_sign is what tells the layer how to read its bytes; a wrong slope_sign
// changes the slopes without an error here.
void add_prelu_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, const char* layer_name, int channel_shared,
                           const void* slope_data, int input_sign, int output_sign, int slope_sign,
                           int rshift_bit) {
  static constexpr char entry[] = "add_prelu_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    qycompiler_net_inf_prelu(t.in.shape, t.out.shape, t.in.name, t.out.name,
                             flat_string(layer_name, "layer name", entry), channel_shared == 1,
                             slope_data, flat_net(handle, entry), rshift_bit,
                             FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
                             FIX8B_DTYPE(entry, slope_sign));
  });
}

void add_relu_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const int* output_shape, int output_shape_dim,
                          const char* output_name, int negative_slope, int upper_limit,
                          int rshift_bit, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_relu_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // Slope and limit are integers in this interface but floats in the layer call. The conversion
    // is exact for magnitudes up to 16777216, which is two to the power of 24; beyond that a float
    // cannot represent each integer. rshift_bit stays an integer.
    qycompiler_net_inf_relu(t.in.shape, t.out.shape, t.in.name, t.out.name,
                            static_cast<float>(negative_slope), static_cast<float>(upper_limit),
                            flat_net(handle, entry), rshift_bit, FIX8B_DTYPE(entry, input_sign),
                            FIX8B_DTYPE(entry, output_sign));
  });
}

// One sign gives one type, and there is no parameter for an output type. The caller gives
// inner_num, outer_num and channel_num itself; they are not worked out from the shape here, so
// they have to describe the same tensor as input_shape does.
void add_softmax_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             float scale, const char* output_name, int inner_num, int outer_num,
                             int channel_num, int sign) {
  static constexpr char entry[] = "add_softmax_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    qycompiler_net_inf_softmax(t.in.shape, t.out.shape, t.in.name, t.out.name, inner_num, outer_num,
                               channel_num, false, flat_net(handle, entry),
                               FIX8B_DTYPE(entry, sign), scale);
  });
}

void add_shufflechannel_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                    const char* input_name, const int* output_shape,
                                    int output_shape_dim, const char* output_name, int group,
                                    int sign) {
  static constexpr char entry[] = "add_shufflechannel_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    qycompiler_net_inf_shufflechannel(t.in.shape, t.out.shape, t.in.name, t.out.name, group,
                                      flat_net(handle, entry), FIX8B_DTYPE(entry, sign));
  });
}

void add_pooling_tf_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                const char* input_name, const int* output_shape,
                                int output_shape_dim, const char* output_name, int kh, int kw,
                                int up_pad_h, int down_pad_h, int left_pad_w, int right_pad_w,
                                int stride_h, int stride_w, int is_avg_pool, int input_sign,
                                int output_sign) {
  static constexpr char entry[] = "add_pooling_tf_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    // Padding is given for the four sides in the order up, down, left, right, followed by the
    // strides. These are neighbouring ints, so a swap would compile without a warning. is_avg_pool
    // counts only when it is exactly 1.
    qycompiler_net_inf_pooling_tf(t.in.shape, t.out.shape, t.in.name, t.out.name, kh, kw, up_pad_h,
                                  down_pad_h, left_pad_w, right_pad_w, stride_h, stride_w,
                                  is_avg_pool == 1, flat_net(handle, entry),
                                  FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

void add_stride_slice_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                  int input_shape_dim, const char* output_name,
                                  const int* begin_index, const int* end_index, const int* stride,
                                  int shape_size, int begin_mask, int end_mask,
                                  int shrink_axis_mask, int new_axis_mask, int ellipsis_mask,
                                  int input_sign, int output_sign) {
  static constexpr char entry[] = "add_stride_slice_layer_fix8b";
  flat_call(entry, [&] {
    // Stands before the tensors are taken, so a type mismatch is reported even if the input
    // arguments are bad too. Once it has passed, the two types given to the layer below are equal.
    check_moved_sign(entry, output_name, FIX8B_DTYPE(entry, input_sign),
                     FIX8B_DTYPE(entry, output_sign));
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    // One shape_size is the length of begin, end and stride alike, with 8 as the limit, so entry i
    // of the three arrays belongs together. A caller has to pad a shorter array up to that length.
    // The masks are forwarded as plain ints and do not change how many entries are read.
    const std::vector<int> b = flat_ints(begin_index, shape_size, 8, "begin", entry);
    const std::vector<int> e = flat_ints(end_index, shape_size, 8, "end", entry);
    const std::vector<int> s = flat_ints(stride, shape_size, 8, "stride", entry);
    qycompiler_net_inf_stride_slice(
        in.name.c_str(), in.shape.data(), input_shape_dim,
        flat_string(output_name, "output name", entry), b.data(), e.data(), s.data(), shape_size,
        begin_mask, end_mask, shrink_axis_mask, new_axis_mask, ellipsis_mask,
        flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

// Block sizes and pads can each be given as an array or as the name of a tensor, with a flag for
// each to say which. The two flags are independent, so one may be dynamic and the other not.
void add_space_to_batch_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                    int input_shape_dim, int block_is_dynamic,
                                    const char* block_name, const int* block_sizes,
                                    int pad_is_dynamic, const char* pad_name, const int* pad_sizes,
                                    const char* output_name, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_space_to_batch_layer_fix8b";
  flat_call(entry, [&] {
    check_moved_sign(entry, output_name, FIX8B_DTYPE(entry, input_sign),
                     FIX8B_DTYPE(entry, output_sign));
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    // The names and arrays for block and pad are passed on raw, not through flat_string or
    // flat_ints, because the one that its flag makes irrelevant may be null. Turning them into
    // checked copies would refuse such calls. No output shape is passed either.
    qycompiler_net_inf_space2batch(
        in.name.c_str(), in.shape.data(), input_shape_dim, block_is_dynamic, block_name,
        block_sizes, pad_is_dynamic, pad_name, pad_sizes,
        flat_string(output_name, "output name", entry), flat_net(handle, entry),
        FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

// Built like add_space_to_batch_layer_fix8b, with crops where that one has pads, and with the same
// rule that input and output type must agree. The two share no code, so a change to how the block
// arguments are handled has to be made in both.
void add_batch_to_space_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                    int input_shape_dim, int block_is_dynamic,
                                    const char* block_name, const int* block_sizes,
                                    int crop_is_dynamic, const char* crop_name,
                                    const int* crop_sizes, const char* output_name, int input_sign,
                                    int output_sign) {
  static constexpr char entry[] = "add_batch_to_space_layer_fix8b";
  flat_call(entry, [&] {
    check_moved_sign(entry, output_name, FIX8B_DTYPE(entry, input_sign),
                     FIX8B_DTYPE(entry, output_sign));
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_batch2space(
        in.name.c_str(), in.shape.data(), input_shape_dim, block_is_dynamic, block_name,
        block_sizes, crop_is_dynamic, crop_name, crop_sizes,
        flat_string(output_name, "output name", entry), flat_net(handle, entry),
        FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

void add_shape_ref_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                               int input_shape_dim, const char* output_name, int sign) {
  static constexpr char entry[] = "add_shape_ref_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_shape_ref(
        in.name.c_str(), in.shape.data(), input_shape_dim, FIX8B_DTYPE(entry, sign),
        flat_string(output_name, "output name", entry), flat_net(handle, entry), false);
  });
}

// The new shape is given only by the name of a tensor, not as numbers. That is why the name must
// pass flat_string here, whereas the block and pad names of space-to-batch may be null.
void add_shape_assign_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                  int input_shape_dim, const char* shape_name,
                                  const char* output_name, int sign) {
  static constexpr char entry[] = "add_shape_assign_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_shape_assign(
        in.name.c_str(), in.shape.data(), input_shape_dim, FIX8B_DTYPE(entry, sign),
        flat_string(shape_name, "shape tensor name", entry),
        flat_string(output_name, "output name", entry), flat_net(handle, entry));
  });
}

// The axes are copied with a limit of 8 and handed over with the caller's count. No output shape
// is asked for, so the shape after the squeeze is the layer's to work out.
void add_squeeze_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                             int input_shape_dim, const int* axis_list, int axis_num,
                             const char* output_name, int sign) {
  static constexpr char entry[] = "add_squeeze_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const std::vector<int> axes = flat_ints(axis_list, axis_num, 8, "squeeze axes", entry);
    qycompiler_net_inf_squeeze(
        in.name.c_str(), in.shape.data(), input_shape_dim, FIX8B_DTYPE(entry, sign), axes.data(),
        axis_num, flat_string(output_name, "output name", entry), flat_net(handle, entry));
  });
}

// data goes to the layer untested and may be null: add_expand_dims_layer_fix8b passes null. It is
// untyped, and the one type passed next to it is the one made from sign.
void add_expand_ndims_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                  int input_shape_dim, const void* data, int axis, int ndims,
                                  const char* output_name, int sign) {
  static constexpr char entry[] = "add_expand_ndims_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_expand_ndims(
        in.name.c_str(), in.shape.data(), input_shape_dim, data, FIX8B_DTYPE(entry, sign), axis,
        ndims, flat_string(output_name, "output name", entry), flat_net(handle, entry));
  });
}

// The case of a single new dimension, expressed as ndims 1 with no data. Errors in the arguments
// are reported under the name of the builder it calls.
void add_expand_dims_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                                 int input_shape_dim, int axis, const char* output_name, int sign) {
  add_expand_ndims_layer_fix8b(handle, input_name, input_shape, input_shape_dim, nullptr, axis, 1,
                               output_name, sign);
}

// Input and repeat counts can each be constant or not, chosen by two flags. A constant input still
// needs a shape and a name, because the input is taken in the same way in both cases. tile_param
// has no length parameter, so the caller must know how many entries the layer reads for this
// shape.
void add_tile_layer_fix8b(void* handle, const char* input_name, const int* input_shape,
                          int input_shape_dim, int input_is_const, const float* input_data,
                          int param_is_const, const char* shape_tensor_name, const int* tile_param,
                          const char* output_name, int input_sign, int output_sign, int type) {
  static constexpr char entry[] = "add_tile_layer_fix8b";
  flat_call(entry, [&] {
    // clang-format off
    QY_ASSERT((input_is_const && input_data) || !input_is_const,
              "input_is_const:%d if input_is_const should input data", input_is_const);
    // The flag selects which of the two sources must be present, and the other one does not help.
    // With param_is_const 1, a null tile_param fails even if shape_tensor_name is given, since the
    // first half is false and the second half needs the flag to be 0.
    QY_ASSERT((param_is_const && tile_param) || (!param_is_const && shape_tensor_name),
              "param_is_const:%d if param_is_const should input tile_param else should input "
              "shape_tensor_name", param_is_const);
    // type goes to the layer as a plain int, so this is the place where a value outside 0 and 1 is
    // stopped.
    QY_ASSERT(type == 0 || type == 1, "type:%d should be 0 or 1", type);
    // clang-format on
    check_moved_sign(entry, output_name, FIX8B_DTYPE(entry, input_sign),
                     FIX8B_DTYPE(entry, output_sign));
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    qycompiler_net_inf_tile(in.name.c_str(), in.shape.data(), input_shape_dim, input_is_const,
                            input_data, param_is_const, shape_tensor_name, tile_param,
                            flat_string(output_name, "output name", entry), flat_net(handle, entry),
                            type, FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

// The output type is fixed to DTYPE_INT32 and there is no output sign parameter: the result is a
// position along an axis, and an 8-bit value could not hold one above 255. axis has to be from 0
// to 3, so counting from the end with -1 is refused.
void add_arg_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         const char* output_name, int input_sign, int axis, int method) {
  static constexpr char entry[] = "add_arg_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // clang-format off
    QY_ASSERT(axis>=0 && axis<4, "0 <= axis:%d < 4", axis);
    // clang-format on
    qycompiler_net_inf_arg(t.in.shape, t.out.shape, t.in.name, t.out.name, axis, method,
                           flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign), DTYPE_INT32);
  });
}

void add_transpose_layer_fix8b(void* handle, const char* input_name, const char* output_name,
                               const int* input_shape, const int* order, int dims, int in_sign,
                               int out_sign) {
  static constexpr char entry[] = "add_transpose_layer_fix8b";
  flat_call(entry, [&] {
    // The layer call below gets a single type, made from in_sign, so a different out_sign would be
    // lost. The raw values are compared, which is stricter than check_moved_sign: two different
    // numbers are refused even where both would read as the same type.
    QY_ASSERT(in_sign == out_sign, "in_sign:%d and out_sign:%d should be equal", in_sign, out_sign);
    const fix8b_tensor in = fix8b_take(input_shape, dims, input_name, "input", entry);
    // dims is the length of the shape and of the order, so the order needs exactly one entry for
    // each input dimension. MAX_SHAPE_DIMS is the limit given for the copy.
    const std::vector<int> ord = flat_ints(order, dims, MAX_SHAPE_DIMS, "order", entry);
    qycompiler_net_inf_transpose(in.name.c_str(), in.shape.data(), dims,
                                 FIX8B_DTYPE(entry, in_sign),
                                 flat_string(output_name, "output name", entry), nullptr,
                                 ord.data(), flat_net(handle, entry));
  });
}

// In the parameter list axis_num stands apart from axis_list, behind the two scales. Both signs
// must be the same number, yet both types are passed to the layer. The scales go last in the layer
// call, the input's before the output's.
void add_reduce_full_layer_fix8b(void* handle, const char* input_name, const char* output_name,
                                 const int* input_shape, int input_dims, const int* axis_list,
                                 float input_scale, float output_scale, int axis_num, int method,
                                 int keep_dims, int in_sign, int out_sign) {
  static constexpr char entry[] = "add_reduce_full_layer_fix8b";
  flat_call(entry, [&] {
    QY_ASSERT(in_sign == out_sign, "in_sign:%d and out_sign:%d should be equal", in_sign, out_sign);
    const fix8b_tensor in = fix8b_take(input_shape, input_dims, input_name, "input", entry);
    const std::vector<int> axes = flat_ints(axis_list, axis_num, 8, "axis list", entry);
    qycompiler_net_inf_reduce_full(
        in.name.c_str(), flat_string(output_name, "output name", entry), in.shape.data(),
        input_dims, method, keep_dims, axes.data(), axis_num, FIX8B_DTYPE(entry, in_sign),
        FIX8B_DTYPE(entry, out_sign), flat_net(handle, entry), input_scale, output_scale);
  });
}

// ---- multi-input and arithmetic layers

}  // extern "C"

namespace {

// Applied by add_eltwise_layer_fix8b alone. The concat builder takes its inputs in the same way
// but does not test against this limit.
constexpr int kMaxFix8bInputs = 8;

// Turns the two operand signs into types for both the eltwise and the broadcast binary builder.
// signs must have two entries, which take_binary_arrays provides. The result is in (A, B) order.
std::vector<DATA_TYPE_T> three_way_pair(const std::vector<int>& signs) {
  static constexpr char entry[] = "add_eltwise_binary_layer_fix8b";
  // The lookup below always uses the eltwise builder's name, also when the broadcast builder
  // calls. That is right only while both read a sign in the same way. If their readings ever part,
  // the build stops here, and this function would then need the caller's entry name.
  static_assert(
      fix8b_reading(entry, "signs") == fix8b_reading("add_broadcast_binary_layer_fix8b", "signs"),
      "both binary builders read their operand signs alike");
  // The parameter is called signs here as in the two builders. The macro is given that name as
  // well as the value, so renaming the parameter means changing this line and the strings in the
  // assertion too.
  return {FIX8B_DTYPE_OF(entry, signs, signs[0]), FIX8B_DTYPE_OF(entry, signs, signs[1])};
}

// The two-entry (A, B) arrays of the binary builders.
struct binary_arrays {
  // Index 0 belongs to A and index 1 to B in each of the three. The vectors are copies, so they do
  // not depend on the caller's arrays after take_binary_arrays has returned.
  std::vector<int> signs, scales, shifts;
};

// Reads exactly two ints from each array, signs first, then scales, then right shifts, as braced
// initialisers run from left to right. Callers must supply two entries even where one operand is a
// constant.
binary_arrays take_binary_arrays(const int* signs, const int* scales, const int* rshifts,
                                 const char* entry) {
  return {flat_ints(signs, 2, 2, "signs", entry), flat_ints(scales, 2, 2, "scales", entry),
          flat_ints(rshifts, 2, 2, "right shifts", entry)};
}

// A one-element operand's value: the first four bytes of its data as a float.
float scalar_of(const void* data) {
  // memcpy is used because data is an untyped pointer that may not be aligned for a float; reading
  // it through a cast pointer could be undefined. The bytes are taken in the machine's own order:
  // 00 00 80 3F gives 1.0 on a little-endian machine.
  float v;
  memcpy(&v, data, sizeof(v));
  return v;
}

int64_t element_count(const int* shape, int dims) {
  // The product is kept in 64 bits, as a shape of ints can exceed 32: {65536, 65536} gives
  // 4294967296. Starting from 1 means a shape without dimensions counts as one element, while a
  // size of 0 makes the whole count 0.
  int64_t n = 1;
  for (int i = 0; i < dims; ++i) n *= shape[i];
  return n;
}

}  // namespace

extern "C" {

void add_eltwise_layer_fix8b(void* handle, int input_num, const int* const* input_shapes,
                             const int* input_shape_dims, const char* const* input_names,
                             const int* output_shape, int output_shape_dim, const char* output_name,
                             int op_code, const float* coeffs, const int* input_signs,
                             int output_sign, const int* in_rshift_num) {
  static constexpr char entry[] = "add_eltwise_layer_fix8b";
  flat_call(entry, [&] {
    // Tested before the lists are read, so a too large count never gets as far as walking the
    // caller's arrays. Eight inputs pass and nine fail.
    QY_ASSERT(input_num <= kMaxFix8bInputs, "%s: %d inputs, at most %d", entry, input_num,
              kMaxFix8bInputs);
    shape_list_t in_shapes;
    name_list_t in_names;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, in_shapes, in_names,
                     "input", entry);
    // Signs and right shifts need one entry for each input; input_num serves as count and as
    // limit, so no smaller limit applies. Input i is described by entry i of the shapes, names,
    // signs and shifts together.
    const std::vector<int> signs = flat_ints(input_signs, input_num, input_num, "signs", entry);
    const std::vector<int> shifts =
        flat_ints(in_rshift_num, input_num, input_num, "right shifts", entry);
    std::vector<DATA_TYPE_T> dtypes;
    // The types are added in input order so that dtypes lines up with in_shapes. The macro takes
    // the parameter's name apart from the value because the value sits in a loop variable; with
    // the plain form the name it sees would be that of the variable.
    for (int s : signs) dtypes.push_back(FIX8B_DTYPE_OF(entry, input_signs, s));
    fix8b_tensor out = fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    qycompiler_net_inf_eltwise(in_shapes, out.shape, in_names, out.name, op_code, coeffs,
                               flat_net(handle, entry), dtypes, FIX8B_DTYPE(entry, output_sign),
                               shifts);
  });
}

// Differs from the eltwise builder by a multiplier for each input next to its right shift. Inputs
// may differ in sign, and each type is found from its own entry, while the output has a single
// type. concat_axis is passed on as given.
void add_concat_layer_fix8b(void* handle, int input_num, const int* const* input_shapes,
                            const int* input_shape_dims, const char* const* input_names,
                            const int* output_shape, int output_shape_dim, const char* output_name,
                            int concat_axis, const int* input_signs, int output_sign,
                            const int* in_rshift_num, const int* in_multipliers) {
  static constexpr char entry[] = "add_concat_layer_fix8b";
  flat_call(entry, [&] {
    shape_list_t in_shapes;
    name_list_t in_names;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, in_shapes, in_names,
                     "input", entry);
    const std::vector<int> signs = flat_ints(input_signs, input_num, input_num, "signs", entry);
    const std::vector<int> shifts =
        flat_ints(in_rshift_num, input_num, input_num, "right shifts", entry);
    const std::vector<int> mults =
        flat_ints(in_multipliers, input_num, input_num, "multipliers", entry);
    std::vector<DATA_TYPE_T> dtypes;
    for (int s : signs) dtypes.push_back(FIX8B_DTYPE_OF(entry, input_signs, s));
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    qycompiler_net_inf_concat(in_shapes, out.shape, in_names, out.name, concat_axis,
                              flat_net(handle, entry), dtypes, FIX8B_DTYPE(entry, output_sign),
                              shifts, mults);
  });
}

// One sign covers the whole list of inputs, unlike in eltwise and concat, where each input has its
// own. input_num goes to the layer as well as the lists, so it must stay equal to their length.
void add_multiregion_layer_fix8b(void* handle, int input_num, const int* const* input_shapes,
                                 const int* input_shape_dims, const char* const* input_names,
                                 const int* output_shape, int output_shape_dim,
                                 const char* output_name, int classes, int coords, int nums,
                                 const int* activate_parm, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_multiregion_layer_fix8b";
  flat_call(entry, [&] {
    shape_list_t in_shapes;
    name_list_t in_names;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, in_shapes, in_names,
                     "input", entry);
    // Exactly four activation entries are read whatever the number of inputs is, and the layer
    // gets them as a bare pointer without a length.
    const std::vector<int> act = flat_ints(activate_parm, 4, 4, "Activate_parm", entry);
    fix8b_tensor out = fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    qycompiler_net_inf_multiregion(in_shapes, out.shape, in_names, out.name, input_num, classes,
                                   coords, nums, act.data(), flat_net(handle, entry),
                                   FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

// Neither an axis nor sizes are passed, so where the input is cut has to follow from the output
// shapes. The single sign means the outputs share the input's type.
void add_split_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, int output_num, const int* const* output_shapes,
                           const int* output_shape_dims, const char* const* output_names,
                           int sign) {
  static constexpr char entry[] = "add_split_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    shape_list_t out_shapes;
    name_list_t out_names;
    take_outputs(output_num, output_shapes, output_shape_dims, output_names, out_shapes, out_names,
                 entry);
    qycompiler_net_inf_split(in.shape, out_shapes, in.name, out_names, flat_net(handle, entry),
                             FIX8B_DTYPE(entry, sign));
  });
}

void add_tf_split_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                              const char* input_name, int output_num,
                              const int* const* output_shapes, const int* output_shape_dims,
                              const char* const* output_names, int shape_dim, int axis,
                              const int* split_sizes, int split_num, int input_sign,
                              int output_sign) {
  static constexpr char entry[] = "add_tf_split_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    shape_list_t out_shapes;
    name_list_t out_names;
    take_outputs(output_num, output_shapes, output_shape_dims, output_names, out_shapes, out_names,
                 entry);
    // split_num is the length of split_sizes, with a limit of 8, and output_num is the number of
    // outputs. They are separate arguments and each is used for its own arrays, so the caller has
    // to make the two lists describe the same split.
    const std::vector<int> sizes = flat_ints(split_sizes, split_num, 8, "split sizes", entry);
    qycompiler_net_inf_split_tf(in.shape, out_shapes, in.name, out_names, shape_dim, axis,
                                sizes.data(), split_num, flat_net(handle, entry),
                                FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

void add_psroipooling_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* roi_shape, int roi_shape_dim,
                                  float spatial_scale, const char* roi_name,
                                  const int* output_shape, int output_shape_dim,
                                  const char* output_name, int output_dim, int group_size,
                                  int roi_num, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_psroipooling_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    // Taken with the role "ROI", so that a bad region argument is not mistaken for the feature
    // input. Note the parameter list: spatial_scale stands between the region's dimension count
    // and its name.
    const fix8b_tensor roi = fix8b_take(roi_shape, roi_shape_dim, roi_name, "ROI", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // Order matters in the two lists: features first, regions second, in shapes and names alike.
    // There is a single input type, made from input_sign, so no type of its own is passed for the
    // regions.
    qycompiler_net_inf_psroipooling({in.shape, roi.shape}, out.shape, {in.name, roi.name}, out.name,
                                    output_dim, group_size, spatial_scale, roi_num,
                                    flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                                    FIX8B_DTYPE(entry, output_sign));
  });
}

// Takes its tensors like the position-sensitive builder above, but gives the output size as
// pooled_h and pooled_w and has a single sign. The list order is the same, with features first and
// regions second.
void add_roipooling_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                const char* input_name, const int* roi_shape, int roi_shape_dim,
                                float spatial_scale, const char* roi_name, const int* output_shape,
                                int output_shape_dim, const char* output_name, int pooled_h,
                                int pooled_w, int roi_num, int sign) {
  static constexpr char entry[] = "add_roipooling_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor roi = fix8b_take(roi_shape, roi_shape_dim, roi_name, "ROI", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    qycompiler_net_inf_roipooling({in.shape, roi.shape}, out.shape, {in.name, roi.name}, out.name,
                                  pooled_h, pooled_w, spatial_scale, roi_num,
                                  flat_net(handle, entry), FIX8B_DTYPE(entry, sign));
  });
}

// The three inputs are told apart by position alone, so their order in the two lists below must
// match the parameter order. The three share the role word "input" and one type. In the parameter
// list the thresholds and the scale stand between input 1's dimension count and its name.
void add_rpnproposal_layer_fix8b(void* handle, const int* input0_shape, int input0_shape_dim,
                                 const char* input0_name, const int* input1_shape,
                                 int input1_shape_dim, float nms_thresh_, float score_thresh_,
                                 float scale_val_, const char* input1_name, const int* input2_shape,
                                 int input2_shape_dim, const char* input2_name,
                                 const int* output_shape, int output_shape_dim,
                                 const char* output_name, int feat_stride_, int base_size_,
                                 int min_size_, int pre_nms_topN_, int post_nms_topN_, int sign) {
  static constexpr char entry[] = "add_rpnproposal_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in0 =
        fix8b_take(input0_shape, input0_shape_dim, input0_name, "input", entry);
    const fix8b_tensor in1 =
        fix8b_take(input1_shape, input1_shape_dim, input1_name, "input", entry);
    const fix8b_tensor in2 =
        fix8b_take(input2_shape, input2_shape_dim, input2_name, "input", entry);
    fix8b_tensor out = fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // The values are regrouped for the layer: the five integer settings, then the two thresholds,
    // and scale_val_ at the very end after the type. The scale is easy to miss when the thresholds
    // are changed.
    qycompiler_net_inf_rpnproposal(
        {in0.shape, in1.shape, in2.shape}, out.shape, {in0.name, in1.name, in2.name}, out.name,
        feat_stride_, base_size_, min_size_, pre_nms_topN_, post_nms_topN_, nms_thresh_,
        score_thresh_, flat_net(handle, entry), FIX8B_DTYPE(entry, sign), scale_val_);
  });
}

// Picks between two sources by a condition. Each source is a named tensor or a constant, according
// to its own flag. There is no shape for the sources, and one dims is the length of both the
// condition's and the output's shape, so these two must have the same number of dimensions.
void add_select_layer_fix8b(void* handle, const char* cond_name, const int* cond_shape,
                            const char* s0_name, int s0_is_const, int s0_value, const char* s1_name,
                            int s1_is_const, int s1_value, const char* output_name, int cond_sign,
                            int s0_sign, int s1_sign, int output_sign, int scalea, int nshifta,
                            int scaleb, int nshiftb, const int* output_shape, int dims) {
  static constexpr char entry[] = "add_select_layer_fix8b";
  flat_call(entry, [&] {
    const std::vector<int> shape = flat_shape(output_shape, dims, "output", entry);
    const std::vector<int> cshape = flat_shape(cond_shape, dims, "condition", entry);
    // s0_name and s1_name go in raw, since a constant source may have no name; passing them
    // through flat_string would demand one. The constants are ints in this interface and become
    // floats for the layer. Each scale is followed by its own shift.
    qycompiler_net_inf_select(
        flat_string(cond_name, "condition name", entry), cshape.data(), s0_name, s0_is_const,
        static_cast<float>(s0_value), s1_name, s1_is_const, static_cast<float>(s1_value),
        flat_string(output_name, "output name", entry), shape.data(), dims, flat_net(handle, entry),
        scalea, nshifta, scaleb, nshiftb, FIX8B_DTYPE(entry, cond_sign),
        FIX8B_DTYPE(entry, s0_sign), FIX8B_DTYPE(entry, s1_sign), FIX8B_DTYPE(entry, output_sign));
  });
}

void add_slice_like_layer_fix8b(void* handle, const int* const* input_shapes,
                                const int* input_shape_dims, const char* const* input_names,
                                const int* output_shape, int output_shape_dim,
                                const char* output_name, const int* axis_list, int axis_num,
                                const int* signs) {
  static constexpr char entry[] = "add_slice_like_layer_fix8b";
  flat_call(entry, [&] {
    shape_list_t in_shapes;
    name_list_t in_names;
    // The number of inputs is fixed at two and is not a parameter, so the caller's arrays must
    // hold at least two entries.
    flat_tensor_list(2, input_shapes, input_shape_dims, input_names, in_shapes, in_names, "input",
                     entry);
    const std::vector<int> s = flat_ints(signs, 2, 2, "signs", entry);
    const std::vector<int> axes = flat_ints(axis_list, axis_num, 8, "axes", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    const std::vector<DATA_TYPE_T> dtypes = {FIX8B_DTYPE_OF(entry, signs, s[0]),
                                             FIX8B_DTYPE_OF(entry, signs, s[1])};
    // The output type is that of the first input, whose data is sliced. The second input's sign is
    // still read and passed on but has no effect on the output type, which is why there is no
    // output sign parameter.
    qycompiler_net_inf_slice_like(in_shapes, out.shape, in_names, out.name, axes.data(), axis_num,
                                  flat_net(handle, entry), dtypes, dtypes[0]);
  });
}

// The mode decides whether the layer gets a second input and what shape it has. Mode 2 adds one as
// large as the input, mode 1 adds one with a value for each channel, and other modes add none. The
// types arrive ready-made and are not derived from signs.
void add_arith_shift_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                 const char* input_name, const int* output_shape,
                                 int output_shape_dim, const char* output_name,
                                 const void* shift_data, int shift_type, int shift_num,
                                 int shift_mode, int shift_is_const, DATA_TYPE_T input_dtype,
                                 DATA_TYPE_T output_dtype) {
  static constexpr char entry[] = "add_arith_shift_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape,
                               output_shape_dim, output_name, entry);
    shape_list_t in_shapes = {t.in.shape};
    name_list_t in_names = {t.in.name};
    // Stays 1 except for the per-channel mode, which sets it to 0.
    int is_num_neuron = 1;
    if (shift_mode == 2) {
      in_shapes.push_back(t.in.shape);
      // The second input needs a name of its own, and the caller gives none, so it is built from
      // the input's name: "x" becomes "xeltwise_shift". fitting_name is applied because the longer
      // name may no longer fit even if the input's name did.
      in_names.push_back(fitting_name(t.in.name + "eltwise_shift", entry));
    } else if (shift_mode == 1) {
      // The lower bound protects the read of shape[1] just below. The upper bound comes from the
      // four-entry array that the new shape is cut from; a fifth dimension would run past its end.
      QY_ASSERT(input_shape_dim >= 2 && input_shape_dim <= 4,
                "%s: a per-channel shift needs an input of 2 to 4 dims, got %d", entry,
                input_shape_dim);
      // Holds the per-channel shape at its full length, with the channel count in the second place
      // and 1 elsewhere.
      const int c1c11[4] = {1, t.in.shape[1], 1, 1};
      // Copies as many leading entries as the input has dimensions, so both shapes have equal
      // length. An input of {4, 16, 10} gives {1, 16, 1}, and {4, 16} gives {1, 16}.
      in_shapes.emplace_back(c1c11, c1c11 + input_shape_dim);
      in_names.push_back(fitting_name(t.in.name + "per_channel_shift", entry));
      is_num_neuron = 0;
    }
    // shift_data and shift_num are passed in each mode, together with shift_is_const, and nothing
    // here compares shift_num with the shape built above. The caller has to supply data that fits
    // the mode.
    qycompiler_net_inf_shift(in_shapes, t.out.shape, in_names, t.out.name, is_num_neuron,
                             shift_data, shift_num, shift_mode, shift_is_const, shift_type,
                             flat_net(handle, entry), input_dtype, output_dtype);
  });
}

void add_fc_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                        const char* input_name, const int* output_shape, int output_shape_dim,
                        const char* output_name, const char* layer_name, int num_input,
                        int num_output, const void* weight, const void* bias, int have_bias,
                        int transpose, int input_sign, int output_sign, int weight_sign,
                        int bias_sign, int rshift_num) {
  static constexpr char entry[] = "add_fc_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // Weight and bias are untyped pointers without lengths; their signs and the two counts
    // num_input and num_output are what describes them. The bias is passed even when have_bias is
    // not 1, and the flag alone says whether there is one. One right shift serves the whole layer.
    qycompiler_net_inf_fc(t.in.shape, t.out.shape, t.in.name, t.out.name,
                          flat_string(layer_name, "layer name", entry), num_input, num_output,
                          weight, bias, have_bias == 1, transpose == 1, flat_net(handle, entry),
                          FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
                          FIX8B_DTYPE(entry, weight_sign), FIX8B_DTYPE(entry, bias_sign),
                          rshift_num);
  });
}

void add_batchnorm_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                               const char* input_name, const int* output_shape,
                               int output_shape_dim, const char* output_name,
                               const char* layer_name, const void* mean, const void* variance,
                               int input_sign, int output_sign, int mean_sign, int variance_sign,
                               const int* rshift) {
  static constexpr char entry[] = "add_batchnorm_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // Mean and variance each have a type of their own. The layer parameter for the shifts is a
    // non-const pointer, so the cast removes const to match it; the array passed is the caller's
    // own and not a copy.
    qycompiler_net_inf_batchnorm(
        t.in.shape, t.out.shape, t.in.name, t.out.name,
        flat_string(layer_name, "layer name", entry), mean, variance, 0.0f, 0.0f, 0,
        flat_net(handle, entry), 0, FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
        FIX8B_DTYPE(entry, mean_sign), FIX8B_DTYPE(entry, variance_sign), const_cast<int*>(rshift));
  });
}

// Scales one input by constant data. It refuses to be added straight after a batch normalisation
// and points to the v2 builder in that case, so the outcome depends on which layer was added to
// this graph before it.
void add_scale_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                           const char* input_name, const int* output_shape, int output_shape_dim,
                           const char* output_name, const char* layer_name, int input_sign,
                           int output_sign, const void* scale_data, const void* bias_data,
                           const void* rshift_data) {
  static constexpr char entry[] = "add_scale_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // Taken before the check below, as its message quotes the layer name. The net is likewise kept
    // in a variable because both the check and the layer call use it.
    const std::string layer = flat_string(layer_name, "layer name", entry);
    qycompiler_net* net = flat_net(handle, entry);
    // The latest layer of this graph; the layer id counter is process-wide.
    const auto& layers = net->get_net_graph()->get_basic_graph()->get_layers();
    // The empty test must come first: on a net without layers, rbegin() has nothing to point at.
    // Otherwise the last entry is the one with the highest key. A batch normalisation followed by
    // some other layer does not trigger this, since only that last entry is looked at.
    QY_ASSERT(layers.empty() || !layers.rbegin()->second->is(QYNET_BATCHNORM),
              "%s: scale '%s' follows a batch normalisation; use add_scale_layer_fix8b_v2", entry,
              layer.c_str());
    // Compared with the call in the v2 builder, this fixes axis_num and axis to 1 and caller_value
    // to 0, so the scale runs along the second dimension. Whether there is a bias is told from the
    // pointer: null means none.
    qycompiler_net_inf_scale({t.in.shape}, t.out.shape, {t.in.name}, t.out.name, layer, scale_data,
                             bias_data, 1, 1, bias_data != nullptr, net,
                             FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
                             const_cast<void*>(rshift_data), 0);
  });
}

void add_scale_layer_fix8b_v2(void* handle, int input_num, const int* const* input_shapes,
                              const int* input_shape_dims, const char* const* input_names,
                              const int* output_shape, int output_shape_dim,
                              const char* output_name, const char* layer_name,
                              const void* scale_factor, const void* bias_factor, int axis_num,
                              int axis, int input_sign, int output_sign, const void* rshift_num,
                              int caller_value) {
  static constexpr char entry[] = "add_scale_layer_fix8b_v2";
  flat_call(entry, [&] {
    // clang-format off
    QY_ASSERT(input_num == 1 || input_num == 2, "input_num:%d should be 1 or 2", input_num);
    QY_ASSERT(rshift_num, "rshift_num is NULL");
    // With two inputs, a constant scale factor is refused, so a caller gives either a second
    // tensor or scale_factor and not both. A bias is still allowed in either case. __null is the
    // null pointer constant of GCC and Clang.
    if (input_num == 2) QY_ASSERT(__null == scale_factor);
    // clang-format on
    shape_list_t in_shapes;
    name_list_t in_names;
    // input_num is known to be 1 or 2 by now, so the lists built here have one or two entries.
    // Moving the checks below this line would let other counts reach the caller's arrays first.
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, in_shapes, in_names,
                     "input", entry);
    fix8b_tensor out = fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    qycompiler_net_inf_scale(
        in_shapes, out.shape, in_names, out.name, flat_string(layer_name, "layer name", entry),
        scale_factor, bias_factor, axis_num, axis, bias_factor != nullptr, flat_net(handle, entry),
        FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign),
        const_cast<void*>(rshift_num), caller_value);
  });
}

void add_biasadd_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, const char* layer_name, int num_output_neuron,
                             const void* bias, int input_sign, int output_sign, int bias_sign,
                             int bottom_coeff, int in_rshift_num) {
  static constexpr char entry[] = "add_biasadd_layer_fix8b";
  flat_call(entry, [&] {
    fix8b_io t = take_io(input_shape, input_shape_dim, input_name, output_shape, output_shape_dim,
                         output_name, entry);
    // Guards the reads of the second dimension just below, which do not check the index
    // themselves.
    QY_ASSERT(t.in.shape.size() >= 2, "%s: input '%s' has no channel dimension", entry,
              t.in.name.c_str());
    const std::vector<int>& bottom_shape = t.in.shape;
    // There must be one bias value for each channel: an input of {1, 64, 28, 28} needs
    // num_output_neuron to be 64. The count is used for this test only and is not passed to the
    // layer, which has the shape.
    QY_ASSERT(num_output_neuron == bottom_shape[1],
              "num_output_neuron：%d and bottom_shape[1]:%d should be equal", num_output_neuron,
              bottom_shape[1]);
    qycompiler_net_inf_biasadd(t.in.shape, t.out.shape, t.in.name, t.out.name,
                               flat_string(layer_name, "layer name", entry), bias,
                               flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                               FIX8B_DTYPE(entry, output_sign), FIX8B_DTYPE(entry, bias_sign),
                               bottom_coeff, in_rshift_num);
  });
}

// Each operand has its own shape and dimension count here, so they may differ in both. Whether an
// operand is constant data or a tensor is told by its flag, and the data pointer is forwarded
// either way. A constant operand still needs a name.
void add_broadcast_binary_layer_fix8b(void* handle, const char* A_name, const int* A_shape,
                                      int A_dim, int A_is_coeff, const void* A_data,
                                      const char* B_name, const int* B_shape, int B_dim,
                                      int B_is_coeff, const void* B_data, const char* output_name,
                                      int binary_op, const int* signs, int output_sign,
                                      const int* scales, const int* rshifts) {
  static constexpr char entry[] = "add_broadcast_binary_layer_fix8b";
  flat_call(entry, [&] {
    const binary_arrays a = take_binary_arrays(signs, scales, rshifts, entry);
    const std::vector<int> sa = flat_shape(A_shape, A_dim, "A shape", entry);
    const std::vector<int> sb = flat_shape(B_shape, B_dim, "B shape", entry);
    qycompiler_net_inf_broadcast_binary(
        flat_string(A_name, "A name", entry), sa.data(), A_dim, A_is_coeff, A_data,
        flat_string(B_name, "B name", entry), sb.data(), B_dim, B_is_coeff, B_data,
        flat_string(output_name, "output name", entry), binary_op, flat_net(handle, entry),
        three_way_pair(a.signs), FIX8B_DTYPE(entry, output_sign), a.scales, a.shifts);
  });
}

// Takes one shape for both operands, so it cannot express operands of different shape; that is
// what the broadcast builder is for. Signs, scales and shifts are handled as they are there,
// including the shared type lookup.
void add_eltwise_binary_layer_fix8b(void* handle, const char* A_name, int A_is_coeff,
                                    const void* A_data, const char* B_name, int B_is_coeff,
                                    const void* B_data, const int* shape, int dims,
                                    const char* output_name, int binary_op, const int* signs,
                                    int output_sign, const int* scales, const int* rshifts) {
  static constexpr char entry[] = "add_eltwise_binary_layer_fix8b";
  flat_call(entry, [&] {
    const binary_arrays a = take_binary_arrays(signs, scales, rshifts, entry);
    const std::vector<int> s = flat_shape(shape, dims, "shape", entry);
    qycompiler_net_inf_eltwise_binary(flat_string(A_name, "A name", entry), A_is_coeff, A_data,
                                      flat_string(B_name, "B name", entry), B_is_coeff, B_data,
                                      flat_string(output_name, "output name", entry), s.data(),
                                      dims, binary_op, flat_net(handle, entry),
                                      three_way_pair(a.signs), FIX8B_DTYPE(entry, output_sign),
                                      a.scales, a.shifts);
  });
}

// Takes a third input by name. The three arrays still have two entries each, read in the same way
// as for the two-operand builders, and the one shape is given for the layer as a whole. The signs
// are handed over as numbers and not as types.
void add_eltwise_binary_layer_fix8b_ex(void* handle, const char* A_name, const int* shape, int dims,
                                       const char* B_name, const char* C_name,
                                       const char* output_name, int binary_op, const int* signs,
                                       const int* scales, const int* rshifts, int output_sign) {
  static constexpr char entry[] = "add_eltwise_binary_layer_fix8b_ex";
  flat_call(entry, [&] {
    const binary_arrays a = take_binary_arrays(signs, scales, rshifts, entry);
    const std::vector<int> s = flat_shape(shape, dims, "shape", entry);
    // The layer call reads the signs itself (non-zero: signed).
    qycompiler_net_inf_eltwise_binary_ex(
        flat_string(A_name, "A name", entry), flat_string(B_name, "B name", entry),
        flat_string(C_name, "third input name", entry),
        flat_string(output_name, "output name", entry), s.data(), dims, binary_op,
        flat_net(handle, entry), a.signs, a.scales, a.shifts, output_sign);
  });
}

// One operand is a tensor and the other the number b_value. inversed is 1 when the number is the
// left operand, as add_binary_layer_fix8b passes it. The difference shows in operations where
// order counts: for a subtraction, 10 - x is not x - 10.
void add_const_binary_layer_fix8b(void* handle, const char* input_name, const int* shape, int dims,
                                  const char* output_name, int binary_op, float b_value,
                                  int inversed, const int* signs, int output_sign,
                                  const int* scales, const int* rshifts) {
  static constexpr char entry[] = "add_const_binary_layer_fix8b";
  flat_call(entry, [&] {
    const binary_arrays a = take_binary_arrays(signs, scales, rshifts, entry);
    const std::vector<int> s = flat_shape(shape, dims, "shape", entry);
    // Both entries of signs are turned into types, though just one operand is a tensor. The lookup
    // is done here and not by three_way_pair, because that one vouches for the eltwise and
    // broadcast builders alone.
    qycompiler_net_inf_const_binary(
        flat_string(input_name, "input name", entry),
        flat_string(output_name, "output name", entry), s.data(), dims, b_value, binary_op,
        inversed, flat_net(handle, entry),
        {FIX8B_DTYPE_OF(entry, signs, a.signs[0]), FIX8B_DTYPE_OF(entry, signs, a.signs[1])},
        FIX8B_DTYPE(entry, output_sign), a.scales, a.shifts);
  });
}

// Looks at the operands' shapes and constant flags and passes the work to one of three builders:
// constant, eltwise or broadcast. It adds no layer itself. Errors in arguments that are not tested
// here, such as the names, are reported by the builder that was chosen.
void add_binary_layer_fix8b(void* handle, const char* A_name, const int* A_shape, int A_dim,
                            int A_is_coeff, const void* A_data, const char* B_name,
                            const int* B_shape, int B_dim, int B_is_coeff, const void* B_data,
                            const char* output_name, int binary_op, const int* signs,
                            int output_sign, const int* scales, const int* rshifts) {
  static constexpr char entry[] = "add_binary_layer_fix8b";
  // Broadcast is the starting value because it is the general case. It remains when the lambda
  // leaves early or when none of the tests below applies. The variable lives outside the lambda so
  // that the switch can read it afterwards.
  enum { broadcast, constant_a, constant_b, eltwise } kind = broadcast;
  // Only the choice is made inside this flat_call. The chosen builder opens its own, so it is
  // called after this one has ended. A return inside the lambda leaves the lambda alone, and the
  // switch below still runs.
  flat_call(entry, [&] {
    // clang-format off
    QY_ASSERT(!A_is_coeff || (A_is_coeff && A_data != NULL),
              "A_is_coeff:%d should be false or A_data != NULL", A_is_coeff);
    QY_ASSERT(!B_is_coeff || (B_is_coeff && B_data != NULL),
              "B_is_coeff:%d should be false or B_data != NULL", B_is_coeff);
    // clang-format on
    if (A_dim != B_dim) return;
    // Reached only when both dimension counts are equal. The calls check the raw arrays that the
    // loop and element_count then index, and their results are not needed. With unequal counts the
    // shapes are not checked here; the broadcast builder does that itself.
    flat_shape(A_shape, A_dim, "A shape", entry);
    flat_shape(B_shape, B_dim, "B shape", entry);
    int differing = 0;
    // Each comparison adds 0 or 1, so this counts the dimensions whose sizes differ. Afterwards it
    // matters only whether the count is zero.
    for (int i = 0; i < A_dim; ++i) differing += A_shape[i] != B_shape[i];
    const int64_t a_count = element_count(A_shape, A_dim);
    const int64_t b_count = element_count(B_shape, B_dim);
    // Tested before equal shapes, so a constant {1, 1} with a tensor {1, 1} becomes a constant
    // operation although the shapes match. Only one operand may be constant; with two constants
    // neither of the first tests holds. As the dimension counts must be equal to get here, a
    // constant of shape {1} with a tensor {1, 3, 4, 4} goes to broadcast.
    if (a_count == 1 && A_is_coeff && !B_is_coeff) {
      kind = constant_a;
    } else if (b_count == 1 && B_is_coeff && !A_is_coeff) {
      kind = constant_b;
    } else if (differing == 0) {
      // Also chosen when both operands are constant data of equal shape, since the two tests above
      // need one of them to be a tensor.
      kind = eltwise;
    }
  });
  switch (kind) {
    case constant_a:
      // B is the tensor now and A's single value the number, so inversed is 1 to keep A on the
      // left. The signs, scales and shifts are passed on unchanged, still in (A, B) order. A_data
      // is known not to be null, because the assert above demands it for a constant A.
      add_const_binary_layer_fix8b(handle, B_name, B_shape, B_dim, output_name, binary_op,
                                   scalar_of(A_data), 1, signs, output_sign, scales, rshifts);
      break;
    case constant_b:
      // The number is already the right operand, so inversed is 0. B_data has passed the same null
      // test as A_data before scalar_of reads it.
      add_const_binary_layer_fix8b(handle, A_name, A_shape, A_dim, output_name, binary_op,
                                   scalar_of(B_data), 0, signs, output_sign, scales, rshifts);
      break;
    case eltwise:
      // Passing A's shape for both operands is right only because this case was chosen with no
      // dimension differing.
      add_eltwise_binary_layer_fix8b(handle, A_name, A_is_coeff, A_data, B_name, B_is_coeff, B_data,
                                     A_shape, A_dim, output_name, binary_op, signs, output_sign,
                                     scales, rshifts);
      break;
    case broadcast:
      // Receives both shapes unchanged, including those with different dimension counts that were
      // not checked above.
      add_broadcast_binary_layer_fix8b(handle, A_name, A_shape, A_dim, A_is_coeff, A_data, B_name,
                                       B_shape, B_dim, B_is_coeff, B_data, output_name, binary_op,
                                       signs, output_sign, scales, rshifts);
      break;
  }
}

}  // extern "C"

namespace {

// "<name><suffix>"; a name too long for the fixed name buffers is refused.
std::string derived_name(const char* name, const char* suffix, const char* what,
                         const char* entry) {
  // flat_string is applied to the base name first, with what as its label in messages, and the
  // suffix is added after it. "conv1" with "_convert" gives "conv1_convert". The length is judged
  // on the joined name, so a base name that fits by itself can still be refused.
  return qycompiler::fitting_name(std::string(qycompiler::flat_string(name, what, entry)) + suffix,
                                  entry);
}

// Exactly 1 means signed, and other values, such as 2 or -1, mean unsigned. The composites below
// use this fixed rule, not the FIX8B_DTYPE lookup that depends on the builder's name.
DATA_TYPE_T eight_bit_type(int sign) { return sign == 1 ? DTYPE_INT8 : DTYPE_UINT8; }

// The operation code that the composites pass to add_const_binary_layer for their scaling steps.
constexpr int kMultiply = 2;

}  // namespace

// Wraps a float convolution between 8-bit tensors by adding five layers: convert to float,
// multiply by input_scale, convolve, multiply by 1 / output_scale, convert back. With input_scale
// 0.5 a stored 20 enters the convolution as 10.0; with output_scale 0.25 a result of 6.0 becomes
// 24. weight and bias are float and stay unscaled.
void add_conv_fix8b_to_fp32_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, float input_scale, float output_scale,
                                  const char* output_name, const char* layer_name,
                                  const float* weight, const float* bias, int kh, int kw,
                                  int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                  int stride_h, int stride_w, int dh, int dw, int have_bias,
                                  int input_sign, int output_sign) {
  const char* e = "add_conv_fix8b_to_fp32_layer";
  // The four inner names are built before the first layer is added, so a name that is too long is
  // refused while the net is still unchanged. The strings are locals that live to the end of the
  // function, which keeps the c_str() pointers valid for the calls below.
  const std::string in_convert = derived_name(input_name, "_convert", "input name", e);
  const std::string in_scaled = derived_name(input_name, "_after_scale", "input name", e);
  const std::string out_convert = derived_name(output_name, "_convert", "output name", e);
  const std::string out_unscaled = derived_name(output_name, "_before_scale", "output name", e);
  add_dtype_convert_layer(handle, input_shape, input_shape_dim, input_name, in_convert.c_str(),
                          eight_bit_type(input_sign), DTYPE_FP32);
  // Each step reads the tensor that the step before wrote, linked by name alone. A wrong name here
  // would leave the chain broken without the compiler noticing. The shape stays that of the input,
  // since neither conversion nor scaling changes it.
  add_const_binary_layer(handle, in_convert.c_str(), input_shape, input_shape_dim,
                         in_scaled.c_str(), input_scale, kMultiply, 0);
  // From here on the output shape applies. The convolution writes to the "_before_scale" name,
  // because the caller's output_name is kept for the final 8-bit tensor.
  add_conv_layer(handle, input_shape, input_shape_dim, in_scaled.c_str(), output_shape,
                 output_shape_dim, out_unscaled.c_str(), layer_name, weight, bias, kh, kw, groups,
                 pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, have_bias);
  // output_scale must not be zero, as the factor is its reciprocal. The division is done in double
  // and rounded to float once at the end.
  add_const_binary_layer(handle, out_unscaled.c_str(), output_shape, output_shape_dim,
                         out_convert.c_str(), static_cast<float>(1.0 / output_scale), kMultiply, 0);
  // The last step is the one that writes output_name, so later layers that refer to that name get
  // the 8-bit tensor and not one of the float tensors in between.
  add_dtype_convert_layer(handle, output_shape, output_shape_dim, out_convert.c_str(), output_name,
                          DTYPE_FP32, eight_bit_type(output_sign));
}

// Does the input half of what the convolution composite does: convert to float, then multiply by
// scale. With a scale of 0.1 a stored 30 reaches the detection layer as about 3.0. There is no
// output sign or output scale, because nothing converts the result back to 8 bits.
void add_yolo_fix8b_to_fp32_layer(void* handle, const int* in_shape, int in_dims,
                                  const char* in_name, int in_sign, float scale,
                                  const int* out_shape, int out_dims, const char* out_name, int n,
                                  int classes, int coords, int background, int softmax) {
  const char* e = "add_yolo_fix8b_to_fp32_layer";
  // Uses the same two suffixes as the convolution composite, and both names are built before a
  // layer is added. Only the input name is extended; out_name is given to the last layer as it is.
  const std::string convert_name = derived_name(in_name, "_convert", "input name", e);
  const std::string scaled_name = derived_name(in_name, "_after_scale", "input name", e);
  add_dtype_convert_layer(handle, in_shape, in_dims, in_name, convert_name.c_str(),
                          eight_bit_type(in_sign), DTYPE_FP32);
  add_const_binary_layer(handle, convert_name.c_str(), in_shape, in_dims, scaled_name.c_str(),
                         scale, kMultiply, 0);
  // Reads the scaled float tensor but is given the input's own shape, as the two steps before
  // leave it unchanged. It writes straight to out_name, so whatever reads that tensor next
  // receives the float layer's output.
  add_yolo_layer(handle, in_shape, in_dims, scaled_name.c_str(), out_shape, out_dims, out_name, n,
                 classes, coords, background, softmax);
}
