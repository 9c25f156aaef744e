/*
 * Pools four-axis images by maximum or average, on the host or as a chip layer. pool sets up a
 * PoolBuilder; pre_build checks the parameters and sets the kernel for global pooling, and reshape
 * then sizes the output from it, so that order matters. compute() picks the element type and, for
 * maxima, fills the output with a start value; the template compute<T> then runs the windows and
 * leaves each average to ave_of. In TPU_DEBUG mode integer averages use a mantissa and a shift in
 * place of a division.
 */
#include "pool_builder.h"

#include <cstring>
#include <limits>

#include "data_cast.h"
#include "data_info.h"
#include "half_types.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

using qycompiler::DataInfo;

// Entry k: 1/k ~ dev_table_i[k] / 2^dev_table_e[k], the mantissa odd.
const uint8_t dev_table_i[256] = {
    1,   1,   1,   171, 1,   205, 171, 73,  1,   57,  205, 93,  171, 79,  73,  137, 1,   241, 57,
    27,  205, 195, 93,  89,  171, 41,  79,  19,  73,  141, 137, 33,  1,   31,  241, 117, 57,  221,
    27,  105, 205, 25,  195, 191, 93,  91,  89,  87,  171, 167, 41,  161, 79,  155, 19,  149, 73,
    9,   141, 139, 137, 67,  33,  65,  1,   63,  31,  245, 241, 237, 117, 231, 57,  7,   221, 109,
    27,  213, 105, 207, 205, 101, 25,  197, 195, 193, 191, 47,  93,  23,  91,  45,  89,  11,  87,
    43,  171, 169, 167, 165, 41,  81,  161, 159, 79,  39,  155, 153, 19,  75,  149, 37,  73,  145,
    9,   71,  141, 35,  139, 69,  137, 135, 67,  133, 33,  131, 65,  129, 1,   127, 63,  125, 31,
    123, 245, 243, 241, 239, 237, 59,  117, 29,  231, 229, 57,  113, 7,   223, 221, 55,  109, 217,
    27,  107, 213, 211, 105, 209, 207, 103, 205, 51,  101, 201, 25,  199, 197, 49,  195, 97,  193,
    3,   191, 189, 47,  187, 93,  185, 23,  183, 91,  181, 45,  179, 89,  177, 11,  175, 87,  173,
    43,  43,  171, 85,  169, 21,  167, 83,  165, 165, 41,  163, 81,  161, 161, 5,   159, 79,  79,
    157, 39,  155, 155, 77,  153, 19,  19,  151, 75,  75,  149, 37,  37,  147, 73,  73,  0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0};
const uint8_t dev_table_e[256] = {
    0,  0,  1,  9,  2,  10, 10, 9,  3,  9,  11, 10, 11, 10, 10, 11, 4,  12, 10, 9,  12, 12, 11, 11,
    12, 10, 11, 9,  11, 12, 12, 10, 5,  10, 13, 12, 11, 13, 10, 12, 13, 10, 13, 13, 12, 12, 12, 12,
    13, 13, 11, 13, 12, 13, 10, 13, 12, 9,  13, 13, 13, 12, 11, 12, 6,  12, 11, 14, 14, 14, 13, 14,
    12, 9,  14, 13, 11, 14, 13, 14, 14, 13, 11, 14, 14, 14, 14, 12, 13, 11, 13, 12, 13, 10, 13, 12,
    14, 14, 14, 14, 12, 13, 14, 14, 13, 12, 14, 14, 11, 13, 14, 12, 13, 14, 10, 13, 14, 12, 14, 13,
    14, 14, 13, 14, 12, 14, 13, 14, 7,  14, 13, 14, 12, 14, 15, 15, 15, 15, 15, 13, 14, 12, 15, 15,
    13, 14, 10, 15, 15, 13, 14, 15, 12, 14, 15, 15, 14, 15, 15, 14, 15, 13, 14, 15, 12, 15, 15, 13,
    15, 14, 15, 9,  15, 15, 13, 15, 14, 15, 12, 15, 14, 15, 13, 15, 14, 15, 11, 15, 14, 15, 13, 13,
    15, 14, 15, 12, 15, 14, 15, 15, 13, 15, 14, 15, 15, 10, 15, 14, 14, 15, 13, 15, 15, 14, 15, 12,
    12, 15, 14, 14, 15, 13, 13, 15, 14, 14, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

namespace {

bool is_float_type(DataType t) { return t == FLOAT32 || t == FLOAT16 || t == BF16; }

// Mantissa and exponent of 1/k. The chip's pooling kernels derive the
// entries past the table's 225 by the same rule.
void reciprocal(int k, int32* mantissa, int32* exponent) {
  if (k >= 0 && k <= 225) {
    *mantissa = dev_table_i[k];
    *exponent = dev_table_e[k];
    return;
  }
  // p is the floor of log2 k, and n = p + 8 leaves the mantissa about eight bits. m is 2^n / k
  // rounded to nearest: the quotient is taken with one extra bit, then 1 is added and the result
  // halved. For k = 230, p = 7, n = 15 and 65536 / 230 = 284, so m = 285 / 2 = 142. That is even,
  // so it is halved to 71 with n = 14, and 71 / 16384 stands for 1 / 230.
  int p = 0;
  while ((2 << p) <= k) ++p;
  int n = p + 8;
  int64 m = ((int64{1} << (n + 1)) / k + 1) / 2;
  while (m % 2 == 0) {
    m /= 2;
    --n;
  }
  *mantissa = static_cast<int32>(m);
  *exponent = n;
}

// General case, used for the half types: the division is done in float and the quotient converted
// back to T. The last two parameters matter to the int specialization alone.
template <typename T>
T ave_of(T sum, int k, DataType, bool) {
  return static_cast<T>(static_cast<float>(sum) / static_cast<float>(k));
}

template <>
float ave_of<float>(float sum, int k, DataType, bool) {
  return sum / static_cast<float>(k);
}

template <>
int ave_of<int>(int sum, int k, DataType out_dtype, bool tpu_debug) {
  if (is_float_type(out_dtype)) {
    return static_cast<int>(static_cast<float>(sum) / static_cast<float>(k));
  }
  if (tpu_debug) {
    if (k > 255)
      QYLANG_FATAL("pool: an average window of %d elements is beyond the chip's 255\n", k);
    // An empty window passes its sum through, which lets compute<T> leave out its own check on k
    // in this mode.
    if (k < 1) return sum;
    int32 m = 0, e = 0;
    reciprocal(k, &m, &e);
    // Exponent 0 belongs to k = 1. It must leave here, since the rounding term below shifts by e -
    // 1.
    if (e == 0) return sum;
    // The product is formed in unsigned arithmetic so that overflow wraps instead of being
    // undefined, and half of 2^e is added as a double so that the addition itself does not
    // overflow. The right shift rounds down, so ties go up: a sum of 10 over 4 has m = 1 and e = 2
    // and gives (10 + 2) >> 2 = 3, while -10 gives (-10 + 2) >> 2 = -2.
    const int32 product = static_cast<int32>(static_cast<uint32>(sum) * static_cast<uint32>(m));
    const double rounded = static_cast<double>(product) + static_cast<double>(int64{1} << (e - 1));
    return static_cast<int32>(rounded) >> e;
  }
  // Host rounding to nearest, with ties going up. For 2.5, 3.0 is cut to 3. For -2.5, 0.49999 +
  // 2.5 = 2.99999 is cut to 2 and negated to -2, whereas -2.6 gives 3.09999 and so -3.
  const float x = static_cast<float>(sum) / static_cast<float>(k);
  if (x >= 0) return static_cast<int>(x + 0.5f);
  const uint32 half_bits = 0x3EFFFEB0u;  // 0.49999f
  float almost_half;
  memcpy(&almost_half, &half_bits, sizeof(almost_half));
  return -static_cast<int>(almost_half - x);
}

}  // namespace

// The image extents are copied here, so the input needs its four axes before construction, and a
// later reshape of it goes unnoticed. The ceil flags are folded into one number: 0 rounds down, 1
// adds a window for any remainder, 2 adds it only if it starts before the end of the image.
PoolBuilder::PoolBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         const PoolParam& pool_param)
    : IRBuilder(inputs, outputs),
      nums_(inputs[0]->shape(0)),
      channels_(inputs[0]->shape(1)),
      height_(inputs[0]->shape(2)),
      width_(inputs[0]->shape(3)),
      stride_h_(pool_param.stride_h),
      stride_w_(pool_param.stride_w),
      pad_h_(pool_param.pad_h),
      pad_w_(pool_param.pad_w),
      kernel_h_(pool_param.kernel_h),
      kernel_w_(pool_param.kernel_w),
      pooling_type_(pool_param.pooling_type),
      is_global_pooling_(pool_param.is_global_pooling),
      is_ave_count_zero_pad_(pool_param.is_ave_count_zero_pad),
      pooled_height_(0),
      pooled_width_(0),
      pad_h_offset_(pool_param.pad_h_offset),
      pad_w_offset_(pool_param.pad_w_offset),
      ensure_pool_image_(pool_param.ensure_pool_image),
      out_ceil_mode_(!pool_param.is_ceil_mode ? 0 : (pool_param.ensure_pool_image ? 2 : 1)) {
  max_idx_.set_dtype(INT32);
}

void PoolBuilder::pre_build() {
  QYLANG_CHECK_EQ(this->inputs_.size(), 1);
  QYLANG_CHECK_EQ(this->outputs_.size(), 1);
  const DataType in_dtype = inputs_[0]->get_dtype();
  const DataType out_dtype = outputs_[0]->get_dtype();
  QYLANG_CHECK(in_dtype == FLOAT32 || in_dtype == FLOAT16 || in_dtype == BF16 ||
               Tensor::get_dtype_size(in_dtype) == 1);
  QYLANG_CHECK(out_dtype == FLOAT32 || out_dtype == FLOAT16 || out_dtype == BF16 ||
               Tensor::get_dtype_size(out_dtype) == 1);
  QYLANG_CHECK_EQ(this->inputs_[0]->num_axes(), 4);
  if (is_global_pooling_) {
    // Global pooling is one window over the whole image. The kernel is set here, so pre_build must
    // run before reshape and compute.
    kernel_h_ = height_;
    kernel_w_ = width_;
    QYLANG_CHECK(pad_h_ == 0 && pad_w_ == 0 && stride_h_ == 1 && stride_w_ == 1);
  } else {
    QYLANG_CHECK_GT(kernel_h_, 0);
    QYLANG_CHECK_GT(kernel_w_, 0);
  }
  if (pad_h_ != 0 || pad_w_ != 0) {
    QYLANG_CHECK(pooling_type_ == PoolType::AVE || pooling_type_ == PoolType::MAX);
    // A pad smaller than the kernel makes the first window reach at least one image row and
    // column.
    QYLANG_CHECK_LT(pad_h_, kernel_h_);
    QYLANG_CHECK_LT(pad_w_, kernel_w_);
  }
  // The host computes nothing for the other kinds while the chip would pool
  // by maximum; float results are written in the input's own type.
  QYLANG_CHECK(pooling_type_ == PoolType::AVE || pooling_type_ == PoolType::MAX);
  QYLANG_CHECK(stride_h_ >= 1 && stride_w_ >= 1);
  QYLANG_CHECK(pad_h_offset_ >= 0 && pad_w_offset_ >= 0);
  if (is_float_type(in_dtype)) QYLANG_CHECK(out_dtype == in_dtype);
}

void PoolBuilder::reshape() {
  auto extent = [&](int in, int pad, int offset, int kernel, int stride) {
    const int span = in + 2 * pad + offset - kernel;
    int pooled = span / stride + 1;
    if (span % stride != 0 &&
        (out_ceil_mode_ == 1 || (out_ceil_mode_ == 2 && pooled * stride < in + pad))) {
      ++pooled;
    }
    return pooled;
  };
  pooled_height_ = extent(height_, pad_h_, pad_h_offset_, kernel_h_, stride_h_);
  pooled_width_ = extent(width_, pad_w_, pad_w_offset_, kernel_w_, stride_w_);
  // Drops a last window that starts past the image. Height 4, pad 1, offset 1, kernel 2 and stride
  // 1 give 6 windows, but (6 - 1) * 1 >= 4 + 1, so 5 remain. At most one window is dropped per
  // axis; with offset 2 another such window would be left and the check below fails.
  if (ensure_pool_image_ && (pad_h_ != 0 || pad_w_ != 0)) {
    if ((pooled_height_ - 1) * stride_h_ >= height_ + pad_h_) --pooled_height_;
    if ((pooled_width_ - 1) * stride_w_ >= width_ + pad_w_) --pooled_width_;
    QYLANG_CHECK_LT((pooled_height_ - 1) * stride_h_, height_ + pad_h_);
    QYLANG_CHECK_LT((pooled_width_ - 1) * stride_w_, width_ + pad_w_);
  }
  QYLANG_CHECK(pooled_height_ > 0 && pooled_width_ > 0);
  outputs_[0]->reshape(nums_, channels_, pooled_height_, pooled_width_);
  if (pooling_type_ == PoolType::MAX) {
    max_idx_.reshape(nums_, channels_, pooled_height_, pooled_width_);
  }
}

// For MAX, top_data must already hold the lowest value, since each element is compared with what
// is there; for AVE it is zeroed here and serves as the start of the sum. The data pointers move
// forward one plane per channel, so i and o are offsets inside a plane, and idx records that same
// kind of offset.
template <typename T>
void PoolBuilder::compute(const T* bottom_data, T* top_data) {
  const DataType in_dtype = inputs_[0]->get_dtype();
  const DataType out_dtype = outputs_[0]->get_dtype();
  const bool tpu_debug_int = qylang_quantize_mode == TPU_DEBUG && !is_float_type(in_dtype);
  const int64 in_plane = static_cast<int64>(height_) * width_;
  const int64 out_plane = static_cast<int64>(pooled_height_) * pooled_width_;
  int32* idx = nullptr;
  if (pooling_type_ == PoolType::MAX) {
    idx = static_cast<int32*>(max_idx_.get_memdata()->data());
    // -1 stays for a window in which no element exceeds the start value.
    for (int64 i = 0; i < max_idx_.count(); ++i) idx[i] = -1;
  }
  if (pooling_type_ == PoolType::AVE) {
    for (int64 i = 0; i < outputs_[0]->count(); ++i) top_data[i] = T(0);
  }
  if (pooling_type_ != PoolType::MAX && pooling_type_ != PoolType::AVE) return;
  for (int n = 0; n < nums_; ++n) {
    for (int c = 0; c < channels_; ++c) {
      for (int ph = 0; ph < pooled_height_; ++ph) {
        for (int pw = 0; pw < pooled_width_; ++pw) {
          int hstart = ph * stride_h_ - pad_h_;
          int wstart = pw * stride_w_ - pad_w_;
          const int64 o = ph * pooled_width_ + pw;
          if (pooling_type_ == PoolType::MAX) {
            const int hend = qylang_min(hstart + kernel_h_, height_);
            const int wend = qylang_min(wstart + kernel_w_, width_);
            for (int h = qylang_max(hstart, 0); h < hend; ++h) {
              for (int w = qylang_max(wstart, 0); w < wend; ++w) {
                const int64 i = static_cast<int64>(h) * width_ + w;
                if (bottom_data[i] > top_data[o]) {
                  top_data[o] = bottom_data[i];
                  idx[o] = static_cast<int32>(i);
                }
              }
            }
            continue;
          }
          // The end is cut at the padded image before k is taken, so k counts padding but not what
          // the ceil rule adds beyond it. With height 4, pad 1, kernel 3, stride 2 and ceil mode
          // 1, the third window runs from row 3 to 5 rather than 6 and counts 2 rows, of which 1
          // is image.
          int hend = qylang_min(hstart + kernel_h_, height_ + pad_h_ + pad_h_offset_);
          int wend = qylang_min(wstart + kernel_w_, width_ + pad_w_ + pad_w_offset_);
          int k = (hend - hstart) * (wend - wstart);
          hstart = qylang_max(hstart, 0);
          wstart = qylang_max(wstart, 0);
          hend = qylang_min(hend, height_);
          wend = qylang_min(wend, width_);
          // Integers in TPU_DEBUG mode keep the padding in the divisor whatever the flag says.
          if (!is_ave_count_zero_pad_ && !tpu_debug_int) k = (hend - hstart) * (wend - wstart);
          // A window past the padded image (the ceil rule without
          // ensure_pool_image) would divide by zero or a negative count.
          if (k <= 0 && !tpu_debug_int) {
            QYLANG_FATAL("pool: the average window at (%d, %d) holds no image element\n", ph, pw);
          }
          T sum = top_data[o];
          for (int h = hstart; h < hend; ++h) {
            for (int w = wstart; w < wend; ++w) {
              sum += bottom_data[static_cast<int64>(h) * width_ + w];
            }
          }
          top_data[o] = ave_of<T>(sum, k, out_dtype, tpu_debug_int);
        }
      }
      bottom_data += in_plane;
      top_data += out_plane;
      if (idx != nullptr) idx += out_plane;
    }
  }
}

template void PoolBuilder::compute<float>(const float*, float*);
template void PoolBuilder::compute<fp16>(const fp16*, fp16*);
template void PoolBuilder::compute<bf16>(const bf16*, bf16*);
template void PoolBuilder::compute<int>(const int*, int*);

void PoolBuilder::compute() {
  const DataType in_dtype = inputs_[0]->get_dtype();
  if (Tensor::get_dtype_size(in_dtype) == 1 && qylang_quantize_mode == TPU_DEBUG) {
    // A window added by the ceil rule counts as a whole window in the
    // divisor, as on the chip.
    auto grow = [&](int in, int pad, int kernel, int stride, int32_t* offset) {
      const int a = in + 2 * pad + *offset;
      if (a < kernel) return;
      const int q = (a - kernel) / stride + 1;
      const int r = (a - kernel) % stride;
      if (r != 0 && (out_ceil_mode_ == 1 || (out_ceil_mode_ == 2 && q * stride < in + pad))) {
        *offset += stride - r;
      }
    };
    grow(height_, pad_h_, kernel_h_, stride_h_, &pad_h_offset_);
    grow(width_, pad_w_, kernel_w_, stride_w_, &pad_w_offset_);
  }
  const void* in = inputs_[0]->get_memdata()->data();
  void* out = outputs_[0]->get_memdata()->data();
  const int64 count = outputs_[0]->count();
  const bool is_max = pooling_type_ == PoolType::MAX;
  switch (in_dtype) {
    case FLOAT32: {
      float* top = static_cast<float*>(out);
      if (is_max) {
        // The lowest finite value of the type. An element equal to it leaves the output right but
        // its index at -1, because compute<T> compares strictly.
        for (int64 i = 0; i < count; ++i) top[i] = std::numeric_limits<float>::lowest();
      }
      compute<float>(static_cast<const float*>(in), top);
      break;
    }
    case FLOAT16: {
      fp16* top = static_cast<fp16*>(out);
      if (is_max) {
        for (int64 i = 0; i < count; ++i) top[i] = fp16(-65504);
      }
      compute<fp16>(static_cast<const fp16*>(in), top);
      break;
    }
    case BF16: {
      bf16* top = static_cast<bf16*>(out);
      if (is_max) {
        for (int64 i = 0; i < count; ++i) top[i] = bf16(std::numeric_limits<float>::lowest());
      }
      compute<bf16>(static_cast<const bf16*>(in), top);
      break;
    }
    default: {
      // One-byte types are widened, pooled as int32 and converted to the output's type at the end,
      // which may be a float type.
      std::vector<int32> bottom(static_cast<size_t>(inputs_[0]->count()));
      std::vector<int32> top(static_cast<size_t>(count));
      cast_to_int32(*inputs_[0], bottom.data());
      if (is_max) {
        for (int32& v : top) v = -2147483647;
      }
      compute<int>(bottom.data(), top.data());
      cast_from_int32(*outputs_[0], top.data());
      break;
    }
  }
}

void PoolBuilder::build_for_npu() {
  std::vector<DataInfo> outs;
  for (const Tensor* t : outputs_) outs.push_back(describe_output(*t));
  const DataInfo in = describe_tensor(*inputs_[0]);
  // Trailing padding is passed as leading padding plus offset. The averaging flag is inverted on
  // the way: 0 means that padding counts in the divisor.
  add_pooling_layer_unified(
      p_qycompiler, in, outs, kernel_h_, kernel_w_, pad_h_, pad_h_ + pad_h_offset_, pad_w_,
      pad_w_ + pad_w_offset_, stride_h_, stride_w_, pooling_type_ == PoolType::AVE ? 1 : 0,
      is_ave_count_zero_pad_ ? 0 : 1, is_global_pooling_ ? 1 : 0, out_ceil_mode_, nullptr);
}

void pool(const Tensor& tensor_i, std::vector<Tensor*> tensor_o, const PoolParam& pool_param) {
  std::vector<const Tensor*> inputs{&tensor_i};
  PoolBuilder builder(inputs, tensor_o, pool_param);
  builder.build();
}

}  // namespace qylang
