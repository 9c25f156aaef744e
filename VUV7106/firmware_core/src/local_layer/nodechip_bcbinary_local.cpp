// Float broadcast binary kernel: operands of extent 1 in c, h or w are read
// with stride 0 (c after copying the one channel to the other lanes); batch
// extents that divide each other repeat the operation over the larger one.
#include "backend_kernels.h"
#include "binary_op_codes.h"
#include "local_kernel_frame.h"

namespace {

constexpr int kNpuNum = 64;

void general_binary_fp(uint32_t Y, uint32_t A, uint32_t B, const dim4* shape, const dim4* A_stride,
                       const dim4* B_stride, float relu_upper_limit, data_type_t dtype,
                       int binary_op, bool if_relu) {
  typedef void (*two_fn)(uint32_t, uint32_t, uint32_t, const dim4*, const dim4*, const dim4*,
                         const dim4*, data_type_t);
  typedef void (*cmp_fn)(uint32_t, uint32_t, uint32_t, scalar32_t, const dim4*, const dim4*,
                         const dim4*, const dim4*, data_type_t, data_type_t);
  two_fn two = nullptr;
  cmp_fn cmp = nullptr;
  switch (binary_op) {
    case BINARY_ADD: two = tpu_bdc_fp_add; break;
    case BINARY_SUB: two = tpu_bdc_fp_sub; break;
    case BINARY_MUL: two = tpu_bdc_fp_mul; break;
    case BINARY_MAX: two = tpu_bdc_max; break;
    case BINARY_MIN: two = tpu_bdc_min; break;
    case BINARY_GT: cmp = tpu_bdc_greater; break;
    case BINARY_GE: cmp = tpu_bdc_greater_equal; break;
    case BINARY_LT: cmp = tpu_bdc_less; break;
    case BINARY_LE: cmp = tpu_bdc_less_equal; break;
    case BINARY_EQ: cmp = tpu_bdc_equal; break;
    case BINARY_NE: cmp = tpu_bdc_not_equal; break;
    case BINARY_DIV:
    case BINARY_SQUARED_DIFF: break;
    default:
      KERNEL_ASSERT(0 && "not supported binary type");
      return;
  }
  if (two != nullptr) {
    two(Y, A, B, shape, nullptr, A_stride, B_stride, dtype);
  } else if (cmp != nullptr) {
    scalar32_t one;
    one.u32 = tpu_cast(0x3F800000u, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
    cmp(Y, A, B, one, shape, nullptr, A_stride, B_stride, dtype, dtype);
  } else if (binary_op == BINARY_DIV) {
    // The divide sequence works on 32-bit floats only; other types would be
    // read as the wrong format.
    KERNEL_ASSERT(dtype == DT_FP32);
    if (dtype != DT_FP32) return;
    tpu_bdc_fp32_div(Y, A, B, shape, nullptr, A_stride, B_stride);
  } else {
    tpu_bdc_fp_sub(Y, A, B, shape, nullptr, A_stride, B_stride, dtype);
    tpu_bdc_fp_mul(Y, Y, Y, shape, nullptr, nullptr, nullptr, dtype);
  }
  if (if_relu) {
    tpu_bdc_relu(Y, Y, shape, nullptr, nullptr, dtype);
    if (relu_upper_limit > 0.0f) {
      scalar32_t lim;
      lim.f32 = relu_upper_limit;
      lim.u32 = tpu_cast(lim.u32, dtype, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
      tpu_bdc_min_C(Y, Y, lim, shape, nullptr, nullptr, dtype);
    }
  }
}

bool same_stride(const dim4& a, const dim4& b) {
  return a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w;
}

}  // namespace

extern "C" void nodechip_bcbinary_fp_local(uint32_t A_addr, uint32_t B_addr, uint32_t Y_addr,
                                           const dim4* A_shape, const dim4* B_shape,
                                           int binary_op, float relu_upper_limit,
                                           data_type_t dtype, bool A_is_coeff, bool B_is_coeff,
                                           bool if_relu) {
  const dim4 inA_shape = *A_shape, inB_shape = *B_shape;
  dim4 As, Bs, Ys;
  if (A_is_coeff)
    tpu_compact_stride(&As, tpu_npu_index(A_addr), &inA_shape);
  else
    tpu_aligned_stride(&As, tpu_npu_index(A_addr), &inA_shape, dtype);
  if (B_is_coeff)
    tpu_compact_stride(&Bs, tpu_npu_index(B_addr), &inB_shape);
  else
    tpu_aligned_stride(&Bs, tpu_npu_index(B_addr), &inB_shape, dtype);
  const dim4 Y_shape{inA_shape.n > inB_shape.n ? inA_shape.n : inB_shape.n,
                     inA_shape.c > inB_shape.c ? inA_shape.c : inB_shape.c,
                     inA_shape.h > inB_shape.h ? inA_shape.h : inB_shape.h,
                     inA_shape.w > inB_shape.w ? inA_shape.w : inB_shape.w};
  tpu_aligned_stride(&Ys, tpu_npu_index(Y_addr), &Y_shape, dtype);
  const int k = Y_shape.c < kNpuNum ? Y_shape.c : kNpuNum;
  if (Y_shape.c != inA_shape.c) {
    KERNEL_ASSERT(inA_shape.c == 1 && "broadcast shape must be 1");
    local_bcast_one_channel(A_addr, &inA_shape, &As, k, dtype);
    As.c = 0;
  }
  if (Y_shape.c != inB_shape.c) {
    KERNEL_ASSERT(inB_shape.c == 1 && "broadcast shape must be 1");
    local_bcast_one_channel(B_addr, &inB_shape, &Bs, k, dtype);
    Bs.c = 0;
  }
  for (int i = 2; i < 4; ++i) {
    if (((const int*)&inA_shape)[i] != ((const int*)&Y_shape)[i]) {
      KERNEL_ASSERT(((int*)&inA_shape)[i] == 1 && "broadcast shape must be 1");
      ((int*)&As)[i] = 0;
    }
    if (((const int*)&inB_shape)[i] != ((const int*)&Y_shape)[i]) {
      KERNEL_ASSERT(((int*)&inB_shape)[i] == 1 && "broadcast shape must be 1");
      ((int*)&Bs)[i] = 0;
    }
  }
  if (inA_shape.n == 1) As.n = 0;
  if (inB_shape.n == 1) Bs.n = 0;
  const int size = tpu_data_type_size(dtype);
  auto run = [&](uint32_t Y, uint32_t A, uint32_t B, const dim4& shape) {
    // The default strides of this shape serve where an operand needs no other.
    dim4 def_a, def_b;
    tpu_aligned_stride(&def_a, tpu_npu_index(A), &shape, dtype);
    tpu_aligned_stride(&def_b, tpu_npu_index(B), &shape, dtype);
    general_binary_fp(Y, A, B, &shape, same_stride(As, def_a) ? nullptr : &As,
                      same_stride(Bs, def_b) ? nullptr : &Bs, relu_upper_limit, dtype, binary_op,
                      if_relu);
  };
  if (inA_shape.n == 1 || inA_shape.n == inB_shape.n || inB_shape.n == 1) {
    run(Y_addr, A_addr, B_addr, Y_shape);
  } else if (inA_shape.n % inB_shape.n == 0) {
    const int r = inA_shape.n / inB_shape.n;
    const dim4 shape{inB_shape.n, Y_shape.c, Y_shape.h, Y_shape.w};
    for (int i = 0; i < r; ++i)
      run(Y_addr + static_cast<uint32_t>(size * i * inB_shape.n * Ys.n),
          A_addr + static_cast<uint32_t>(size * i * inB_shape.n * As.n), B_addr, shape);
  } else if (inB_shape.n % inA_shape.n == 0) {
    const int r = inB_shape.n / inA_shape.n;
    const dim4 shape{inA_shape.n, Y_shape.c, Y_shape.h, Y_shape.w};
    for (int i = 0; i < r; ++i)
      run(Y_addr + static_cast<uint32_t>(size * i * inA_shape.n * Ys.n), A_addr,
          B_addr + static_cast<uint32_t>(size * i * inA_shape.n * Bs.n), shape);
  } else {
    KERNEL_ASSERT(0 && "N-dim not support broadcast");
  }
}
