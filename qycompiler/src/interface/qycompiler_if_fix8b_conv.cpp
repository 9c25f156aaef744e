// Fixed-point convolution builders. The chip's convolution takes dilations
// and paddings of at most 15: a larger dilation becomes a sparser kernel, a
// larger padding a chain of pad layers in front of the convolution.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_fix8b_common.h"
#include "qycompiler_if_fix8b.h"
#include "qycompiler_net_interface_layers.h"

using namespace qycompiler;

namespace {

// Builds fixed-point 2-D, 3-D and transposed convolutions and padding layers on a net passed in as
// an opaque handle. The three 2-D entries form a chain: add_conv_layer_fix8b makes weight and bias
// names from one layer name, add_conv_layer_fix8b_v2 adds a default, and add_conv_layer_fix8b_v3
// does the work. That last one first rewrites the kernel, then emits pad layers through
// add_pad_layer_fix8b, and finally adds the convolution on whatever tensor the pads left behind.
// The 3-D and transposed entries hand dilation and padding on unchanged. The pad layer counter is
// the state shared between calls.
constexpr int kMaxConvDilation = 15;
constexpr int kMaxConvPad = 15;

// Numbers the pad layers of oversized paddings; shared by every compiler
// object of the process.
int pad_layer_counter = 0;

// The smallest factor from 2 to 15 that brings the dilation to 15 or less,
// or 0 when there is none.
int dilation_factor(int d) {
  // The remainder test keeps the division exact, since a rounded dilation would sample other input
  // positions. 16 gives 2 (dilation 8) and 45 gives 3 (dilation 15), while 17 has no divisor in
  // range and 226 is beyond 15 * 15, so both give 0. The smallest factor also gives the smallest
  // enlarged kernel.
  for (int f = 2; f <= kMaxConvDilation; ++f) {
    if (d % f == 0 && d / f <= kMaxConvDilation) return f;
  }
  return 0;
}

}  // namespace

extern "C" {

void add_conv_layer_fix8b_v3(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, const char* weight_name, const void* weight,
                             const char* bias_name, const void* bias, int kh, int kw, int groups,
                             int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                             int stride_w, int dh, int dw, int have_bias, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                             DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd,
                             int is_tf_same_pad) {
  static constexpr char entry[] = "add_conv_layer_fix8b_v3";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // cur_name and cur_shape describe the tensor the convolution will read. They start as the
    // caller's input and move forward with each pad layer added below.
    std::string cur_name = flat_string(input_name, "input name", entry);
    std::vector<int> cur_shape = flat_shape(input_shape, input_shape_dim, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // The largest of the four sides decides both whether padding is split and how many pad layers
    // are needed, so the smaller sides are used up no later than this one.
    const int max_pad = std::max({pad_h, pad_h_after, pad_w, pad_w_after});
    std::vector<uint8_t> new_weight;

    if (dh > kMaxConvDilation || dw > kMaxConvDilation) {
      // The enlarged weight buffer below is sized as output channels times all input channels,
      // which matches the weight layout of an ungrouped convolution.
      if (groups != 1) {
        QY_FATAL_NO_TRACE(
            "Cannot shrink oversized dilation when groups != 1, we get [dh dw groups]: [%d %d "
            "%d]. (layer '%s')",
            dh, dw, groups, out.name.c_str());
      }
      // A factor of 1 leaves an axis as it is, so with dh = 16 and dw = 1 the kernel grows in
      // height but not in width.
      int fh = 1, fw = 1;
      if (dh > kMaxConvDilation) {
        fh = dilation_factor(dh);
        if (fh == 0)
          QY_FATAL_NO_TRACE("Un-supported dh by conv layer: %d (layer '%s')", dh, out.name.c_str());
      }
      if (dw > kMaxConvDilation) {
        fw = dilation_factor(dw);
        if (fw == 0)
          QY_FATAL_NO_TRACE("Un-supported dw by conv layer: %d (layer '%s')", dw, out.name.c_str());
      }
      // Both channel counts are read from index 1 of the shapes, and a kernel size of 0 would make
      // the enlarged size formula meaningless.
      QY_ASSERT(input_shape_dim >= 2 && output_shape_dim >= 2 && kh > 0 && kw > 0,
                "%s: a dilated convolution needs input and output channels and a kernel, got "
                "%d and %d dims, kernel %dx%d",
                entry, input_shape_dim, output_shape_dim, kh, kw);
      // Null is rejected in this branch because the weights are read here; without a dilation
      // rewrite the pointer is merely passed on.
      QY_ASSERT(weight != nullptr, "%s: the weight data is null", entry);
      dh /= fh;
      dw /= fw;
      // The enlarged kernel covers the same input span as before. With kh = 3 and dh = 16 the
      // factor is 2, so dh becomes 8 and nkh becomes 5: the span (3 - 1) * 16 = 32 equals (5 - 1)
      // * 8.
      const int nkh = (kh - 1) * fh + 1;
      const int nkw = (kw - 1) * fw + 1;
      // The channel counts are 64-bit so that the buffer size and the indexes below are computed
      // in 64 bits.
      const int64_t ic = cur_shape[1];
      const int64_t oc = out.shape[1];
      // Positions between the original weights stay zero and so add nothing to the sum. A weight
      // takes one byte here, and copying it as uint8_t keeps the bit pattern of signed weights
      // too.
      new_weight.assign(static_cast<size_t>(oc * ic * nkh * nkw), 0);
      const uint8_t* w = static_cast<const uint8_t*>(weight);
      for (int64_t o = 0; o < oc; ++o) {
        for (int64_t c = 0; c < ic; ++c) {
          for (int y = 0; y < kh; ++y) {
            for (int x = 0; x < kw; ++x) {
              // Source row y lands on row y * fh and column x on column x * fw. For a 3x3 kernel
              // with fh = 2 and fw = 1, the first channel pair's weight at y = 1, x = 2 moves from
              // byte 5 to byte 2 * 3 + 2 = 8.
              new_weight[static_cast<size_t>(((o * ic + c) * nkh + y * fh) * nkw + x * fw)] =
                  w[((o * ic + c) * kh + y) * kw + x];
            }
          }
        }
      }
      // The kernel size changes only after the copy, because the loops and the source index need
      // the original kh and kw.
      kh = nkh;
      kw = nkw;
    }

    // With is_tf_same_pad set, the paddings go to the convolution unsplit, whatever their size.
    if (max_pad > kMaxConvPad && is_tf_same_pad == 0) {
      // Height and width are taken from indexes 2 and 3 of the shape.
      QY_ASSERT(cur_shape.size() >= 4, "%s: padding above %d needs a 4-D input, got %zu dims",
                entry, kMaxConvPad, cur_shape.size());
      int rest[4] = {pad_h, pad_h_after, pad_w, pad_w_after};
      // The table holds before/after pairs. For a 4-D input the first four entries, batch and
      // channel, stay zero, and entries 4 to 7 receive the height and width pairs.
      int table[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      // The pad entry takes sign flags instead of data types. Passing the same flag for input and
      // output keeps the type unchanged along the chain.
      const int sign = input_dtype == DTYPE_INT8 ? 1 : 0;
      // Each step takes up to 15 from every side, which leaves the largest side with max_pad % 15
      // for the convolution. Paddings of 40, 5, 0, 0 give two layers, with 15, 5, 0, 0 and then
      // 15, 0, 0, 0, and leave 10, 0, 0, 0. A largest side of 30 leaves nothing.
      for (int step = 0; step < max_pad / kMaxConvPad; ++step) {
        const std::string next =
            fresh_name(net, cur_name + "@P" + std::to_string(pad_layer_counter++), entry);
        for (int k = 0; k < 4; ++k) {
          // A side that has run out contributes 0 to the later layers, so sides of different size
          // can share one chain.
          const int t = std::min(rest[k], kMaxConvPad);
          table[4 + k] = t;
          rest[k] -= t;
        }
        std::vector<int> next_shape = cur_shape;
        next_shape[2] += table[4] + table[5];
        next_shape[3] += table[6] + table[7];
        add_pad_layer_fix8b(handle, cur_shape.data(), input_shape_dim, cur_name.c_str(),
                            next_shape.data(), input_shape_dim, 0.0f, next.c_str(), table, 4, 0,
                            sign, sign);
        // These updates must follow the call, which still needs the old name and shape as its
        // input. The next layer, or the convolution itself, then reads this layer's output.
        cur_name = next;
        cur_shape = next_shape;
      }
      pad_h = rest[0];
      pad_h_after = rest[1];
      pad_w = rest[2];
      pad_w_after = rest[3];
    }

    // The list order is input, weight, then bias if there is one. The input is the last pad
    // layer's output when padding was split.
    name_list_t names = {cur_name, flat_string(weight_name, "weight name", entry)};
    if (have_bias != 0) names.push_back(flat_string(bias_name, "bias name", entry));
    // An empty new_weight means there is no enlarged copy, so the caller's data is used. The casts
    // to float pointers below change only the pointer type; the 8-bit values are not converted.
    const void* w = new_weight.empty() ? weight : new_weight.data();
    qycompiler_net_inf_conv_v3(cur_shape, out.shape, names, out.name, static_cast<const float*>(w),
                               static_cast<const float*>(bias), kh, kw, groups, pad_h, pad_h_after,
                               pad_w, pad_w_after, stride_h, stride_w, dh, dw, have_bias == 1,
                               is_tf_same_pad != 0, net, input_dtype, output_dtype, weight_dtype,
                               bias_dtype, rshift_num, use_winograd);
  });
}

void add_conv_layer_fix8b_v2(void* handle, const int* input_shape, int input_shape_dim,
                             const char* input_name, const int* output_shape, int output_shape_dim,
                             const char* output_name, const char* weight_name, const void* weight,
                             const char* bias_name, const void* bias, int kh, int kw, int groups,
                             int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                             int stride_w, int dh, int dw, int have_bias, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                             DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd) {
  // The final 0 is is_tf_same_pad, so paddings above 15 passed through this entry are split into
  // pad layers.
  add_conv_layer_fix8b_v3(handle, input_shape, input_shape_dim, input_name, output_shape,
                          output_shape_dim, output_name, weight_name, weight, bias_name, bias, kh,
                          kw, groups, pad_h, pad_h_after, pad_w, pad_w_after, stride_h, stride_w,
                          dh, dw, have_bias, input_dtype, output_dtype, weight_dtype, bias_dtype,
                          rshift_num, use_winograd, 0);
}

void add_conv_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                          const char* input_name, const int* output_shape, int output_shape_dim,
                          const char* output_name, const char* layer_name, const void* weight,
                          const void* bias, int kh, int kw, int groups, int pad_h, int pad_h_after,
                          int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw,
                          int have_bias, int input_sign, int output_sign, int weight_sign,
                          int bias_sign, int rshift_num, bool use_winograd) {
  static constexpr char entry[] = "add_conv_layer_fix8b";
  // The names are declared outside the lambda because their character pointers are used by the
  // call after it.
  std::string weight_name, bias_name;
  flat_call(entry, [&] {
    const std::string layer = flat_string(layer_name, "layer name", entry);
    weight_name = fitting_name(layer + "_weight", entry);
    // The bias name is made even without a bias; add_conv_layer_fix8b_v3 reads it only when
    // have_bias is not 0.
    bias_name = fitting_name(layer + "_bias", entry);
  });
  add_conv_layer_fix8b_v2(
      handle, input_shape, input_shape_dim, input_name, output_shape, output_shape_dim, output_name,
      weight_name.c_str(), weight, bias_name.c_str(), bias, kh, kw, groups, pad_h, pad_h_after,
      pad_w, pad_w_after, stride_h, stride_w, dh, dw, have_bias, FIX8B_DTYPE(entry, input_sign),
      FIX8B_DTYPE(entry, output_sign), FIX8B_DTYPE(entry, weight_sign),
      FIX8B_DTYPE(entry, bias_sign), rshift_num, use_winograd);
}

void add_conv3d_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* output_shape, int output_shape_dim,
                            const char* output_name, const char* layer_name, const void* weight,
                            const void* bias, int kt, int kh, int kw, int groups, int pad_t,
                            int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after,
                            int stride_t, int stride_h, int stride_w, int dt, int dh, int dw,
                            int have_bias, int input_sign, int output_sign, int weight_sign,
                            int bias_sign, int rshift_num) {
  static constexpr char entry[] = "add_conv3d_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // Unlike the 2-D path, nothing is rewritten here: dilations and paddings of all three axes
    // reach the net layer as given.
    qycompiler_net_inf_conv3d(
        in.shape, out.shape, in.name, out.name, flat_string(layer_name, "layer name", entry),
        static_cast<const float*>(weight), static_cast<const float*>(bias), kt, kh, kw, groups,
        pad_t, pad_t_after, pad_h, pad_h_after, pad_w, pad_w_after, stride_t, stride_h, stride_w,
        dt, dh, dw, have_bias != 0, flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
        FIX8B_DTYPE(entry, output_sign), FIX8B_DTYPE(entry, weight_sign),
        FIX8B_DTYPE(entry, bias_sign), rshift_num, false);
  });
}

void add_deconv_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                            const char* input_name, const int* output_shape, int output_shape_dim,
                            const char* output_name, const char* layer_name, const void* weight,
                            const void* bias, int kh, int kw, int groups, int pad_h,
                            int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w,
                            int dh, int dw, int have_bias, int input_sign, int output_sign,
                            int weight_sign, int bias_sign, int rshift_num) {
  static constexpr char entry[] = "add_deconv_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // Kernel, dilation and padding are forwarded without a range check or rewrite in this
    // function. The argument order differs from the convolution calls, with dilations and paddings
    // ahead of groups and strides, and since these are all ints a swapped pair would still
    // compile.
    qycompiler_net_inf_deconv(flat_string(layer_name, "layer name", entry), in.shape, out.shape,
                              in.name, out.name, kh, kw, dh, dw, pad_h, pad_h_after, pad_w,
                              pad_w_after, groups, stride_h, stride_w, weight, bias, have_bias == 1,
                              flat_net(handle, entry), FIX8B_DTYPE(entry, input_sign),
                              FIX8B_DTYPE(entry, output_sign), FIX8B_DTYPE(entry, weight_sign),
                              FIX8B_DTYPE(entry, bias_sign), rshift_num);
  });
}

void add_pad_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                         const char* input_name, const int* output_shape, int output_shape_dim,
                         float pad_val, const char* output_name, const int* paddings, int pad_dims,
                         int pad_mode, int input_sign, int output_sign) {
  static constexpr char entry[] = "add_pad_layer_fix8b";
  flat_call(entry, [&] {
    const fix8b_tensor in = fix8b_take(input_shape, input_shape_dim, input_name, "input", entry);
    const fix8b_tensor out =
        fix8b_take(output_shape, output_shape_dim, output_name, "output", entry);
    // A wider input would leave the output unproduced for its consumer.
    QY_ASSERT(input_shape_dim <= 5, "%s: input '%s' has %d dims, at most 5 can be padded", entry,
              in.name.c_str(), input_shape_dim);
    // This bound keeps the row index first + k inside the tables below. It also limits the request
    // to ten padding values, two for each of at most five dimensions.
    QY_ASSERT(pad_dims >= 0 && pad_dims <= input_shape_dim,
              "%s: %d padded dimensions on an input of %d dims", entry, pad_dims, input_shape_dim);
    const std::vector<int> pairs = flat_ints(paddings, 2 * pad_dims, 10, "paddings", entry);
    qycompiler_net* net = flat_net(handle, entry);
    // The pairs belong to the last pad_dims dimensions, and leading ones get no padding. For a 4-D
    // input with pad_dims = 2 and paddings 1, 2, 3, 4, first is 2, so row 2 becomes {1, 2} and row
    // 3 becomes {3, 4}.
    const int first = input_shape_dim - pad_dims;
    if (input_shape_dim <= 4) {
      // A row's number is the dimension's index, so an input of fewer than four dimensions leaves
      // the last rows zero.
      int table[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
      for (int k = 0; k < pad_dims; ++k) {
        table[first + k][0] = pairs[2 * k];
        table[first + k][1] = pairs[2 * k + 1];
      }
      // The output shape is the caller's and is not derived from the paddings, so the caller must
      // add them in, as add_conv_layer_fix8b_v3 does for its chain.
      qycompiler_net_inf_pad(in.shape, out.shape, in.name, out.name, table, pad_val, pad_mode, net,
                             FIX8B_DTYPE(entry, input_sign), FIX8B_DTYPE(entry, output_sign));
    } else {
      int table[5][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
      for (int k = 0; k < pad_dims; ++k) {
        table[first + k][0] = pairs[2 * k];
        table[first + k][1] = pairs[2 * k + 1];
      }
      qycompiler_net_inf_pad3d(in.shape, out.shape, in.name, out.name, table, pad_val, pad_mode,
                               net, FIX8B_DTYPE(entry, input_sign),
                               FIX8B_DTYPE(entry, output_sign));
    }
  });
}

}  // extern "C"
