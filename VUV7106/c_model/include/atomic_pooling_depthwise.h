// Window reductions of the pooling and depthwise unit and the staging the
// sliding and ROI simulators share. The cores work on host arrays of one
// channel plane: window[p][kh*kw] in, out[p] of the output precision.
#ifndef ATOMIC_POOLING_DEPTHWISE_H_
#define ATOMIC_POOLING_DEPTHWISE_H_

#include <stdint.h>

#include <vector>

#include "bdc_cmd_fields.h"
#include "chip_number.h"

// Simulators the task-1 dispatch hands each form to (node chip, long form).
extern "C" {
void atomic_pooling(int node_idx, const uint32_t* cmd);
void atomic_depthwise(int node_idx, const uint32_t* cmd);
void atomic_roi_pooling(int node_idx, const uint32_t* cmd);
void atomic_roi_depthwise(int node_idx, const uint32_t* cmd);
}

// Maximum or constant-weighted sum of FP32, FP16 or BFP16 windows; out has
// the input's element size.
void pooling_core_float(const void* window, void* out, DataUnion k, int oh, int ow, int kh, int kw,
                        PREC prec, bool is_avg);

// Maximum or weighted sum of int8 windows, rounding shift and saturation.
void pooling_core_quant(const uint8_t* window, void* out, DataUnion k, PREC out_prec, int oh,
                        int ow, int kh, int kw, int rshift, bool input_sign, bool signed_k,
                        ROUND_MODE mode, bool is_avg, bool raw16);

// Dot product with the channel's kernel (window order) plus an optional bias.
void depthwise_core_float(const void* window, const void* kernel, void* out, bool has_bias,
                          const void* bias, int oh, int ow, int kh, int kw, PREC prec);

// int8 dot product with a widened kernel, bias, ReLU, shift and saturation.
void depthwise_core_quant(const uint8_t* window, const int32_t* kernel, void* out, bool has_bias,
                          int bias, int oh, int ow, int kh, int kw, int rshift, ROUND_MODE mode,
                          PREC out_prec, bool input_sign, bool weight_sign, bool bias_sign,
                          bool relu, bool raw16);

// Staging shared by the drivers. Elements are raw patterns of T (uint8_t,
// uint16_t or uint32_t); int8 kernels are widened to int32.
namespace pd_stage {

// A long-form field of the pooling and depthwise command.
uint32_t pd_field(const uint32_t* cmd, int field_id);

// Sizes and sliding geometry shared by the pooling and depthwise records
// (members of the same names); dilations are stored plus one.
template <class P>
void read_sliding_shape(const uint32_t* cmd, P* p) {
  auto f = [cmd](int i) { return static_cast<int>(pd_field(cmd, i)); };
  p->input_n = f(pd_f::INPUT_N), p->input_c = f(pd_f::INPUT_C);
  p->input_h = f(pd_f::INPUT_H), p->input_w = f(pd_f::INPUT_W);
  p->output_h = f(pd_f::OUTPUT_H), p->output_w = f(pd_f::OUTPUT_W);
  p->kh = f(pd_f::KH), p->kw = f(pd_f::KW);
  p->stride_h = f(pd_f::STRIDE_H), p->stride_w = f(pd_f::STRIDE_W);
  p->ins_h = f(pd_f::INS_H), p->ins_w = f(pd_f::INS_W);
  p->dh = f(pd_f::DH_M1) + 1, p->dw = f(pd_f::DW_M1) + 1;
  p->pad_h_t = f(pd_f::PAD_H_T), p->pad_h_b = f(pd_f::PAD_H_B);
  p->pad_w_l = f(pd_f::PAD_W_L), p->pad_w_r = f(pd_f::PAD_W_R);
}

// Whether the output of the sliding geometry matches the command's sizes;
// the window buffers are sized by the command.
void check_sliding_geometry(int ih, int iw, int oh, int ow, int kh, int kw, int stride_h,
                            int stride_w, int ins_h, int ins_w, int dh, int dw, int pad_h_t,
                            int pad_h_b, int pad_w_l, int pad_w_r);

// The chip's limits that bound what a command makes the simulator hold,
// checked before anything is allocated (fatal whatever the assertion
// switch says): the encoders' size checks, input and output tensors
// (aligned, n x c planes) inside the local memory of their NPUs, and a
// window of at most LOCAL_MEM_SIZE elements.
void check_command_limits(int input_n, int input_c, int input_h, int input_w, int output_h,
                          int output_w, int kh, int kw, uint32_t input_addr, int input_prec,
                          uint32_t output_addr, int output_prec);

// Output positions whose windows are laid out at once: a bounded host
// buffer, at least one window.
int64_t window_chunk(int64_t positions, int64_t window);

// Per-channel (pad, insert) pairs: constants, or (1, c, 1, 2) compact at addr.
template <typename T>
std::vector<T> pad_ins_pairs(int node_idx, int c, bool is_const, uint32_t addr, uint32_t pad,
                             uint32_t ins, int prec);

// Kernel [c][kh][kw]: the constant everywhere, or (1, c, kh, kw) compact at
// addr, turned by 180 degrees per channel when rotate. K is int32_t for int8
// input (widened by weight_sign), else the element pattern type.
template <typename K>
std::vector<K> stage_kernel(int node_idx, int c, int kh, int kw, bool is_const, uint32_t addr,
                            bool rotate, bool weight_sign, int prec);

// Regions (x0, y0, x1, y1) of an ROI command: (1, count, 1, 4) INT16,
// compact, at addr (region j on NPU j mod 64).
std::vector<uint16_t> read_regions(int node_idx, uint32_t addr, int count);

// Windows [j][kh][kw] of one plane for each region j: positions past x1 or y1,
// and positions outside the plane, take the fill value.
template <typename T>
void roi_windows(const T* plane, int ih, int iw, const uint16_t* regions, int count, int kh, int kw,
                 T fill, T* window);

}  // namespace pd_stage

#endif  // ATOMIC_POOLING_DEPTHWISE_H_
