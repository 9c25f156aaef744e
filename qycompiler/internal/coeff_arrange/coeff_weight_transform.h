// Coefficient layout transforms: plain extents in, source and destination
// buffers, no knowledge of the graph. Only the destination positions that
// receive a value are written (padding keeps the caller's zeros), except in
// fc_weight_transpose and tensor_hw_flip, which write every position.
// Source and destination must not overlap; sizes are the caller's business.
#ifndef QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_
#define QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_

#include <cstdint>
#include <vector>

#include "qycompiler_defs.h"

namespace qycompiler {

class TPUInfo;

// Convolution weight [C][N][H*W] (shape (N, C, H, W) = (ic_pg, oc, kh, kw))
// to [C][H*W][N'] with N' = round_up(N, 2) for FP32, round_up(N, 4) for 8-bit
// types and N for 16-bit types.
void conv_weight_transform(const std::vector<int>& shape, const void* src, void* dst,
                           DATA_TYPE_T type);
// Inverse of the FP32 case above into a [N*H*W][C] matrix.
void conv_to_fc_weight_transform(const std::vector<int>& shape, const void* src, void* dst,
                                 DATA_TYPE_T type);

// dst (cols x rows) = transpose of the row-major src (rows x cols); every
// destination element is written. FP32, FP16, INT8, UINT8, INT16 and UINT16
// only; any other type ends the process ("wrong fc weight data type").
void fc_weight_transpose(void* dst, const void* src, int rows, int cols, DATA_TYPE_T dtype);

// Winograd F(2x2, 3x3) weights per group: FP32 3x3 kernels are transformed
// to 4x4 tiles, 8-bit ones are already tiles. layout 1: per group
// [ic_pg][oc_pg] tiles (8-bit: [ceil(ic_pg,4)][oc_pg][16][4]); layout 2: the
// output channels spread over min(oc_pg, lanes) lanes.
void winograd_weight_transform(const TPUInfo& chip, const void* src, void* dst, int ic, int oc,
                               int groups, int layout, DATA_TYPE_T type);
// Winograd bias per group spread over the lanes: group g, lane j, position
// m holds channel g * (oc / groups) + j + m * lanes_used.
void winograd_bias_transform(const TPUInfo& chip, const void* src, void* dst, int oc, int groups,
                             DATA_TYPE_T type);

// Gate-major LSTM matrix [4 * hidden][rows] to rows of 4 * hidden_padded
// values in runs of 32 (8 units of each of the four gates).
void caffe_lstm_coeff_transfer(float* dst, const float* src, int rows, int hidden,
                               int hidden_padded);

// Channel interleaves of [n][c][hw]: bytes to [n][ceil(c,4)][hw][4], bytes
// to [ceil(c,4)][n][hw][4], 32-bit values to [n][ceil(c,2)][hw][2].
void tensor_1IC_to_4IC(int n, int c, int hw, const char* src, char* dst);
void tensor_1IC_to_4IC_transpose(int n, int c, int hw, const char* src, char* dst);
void tensor_1IC_to_2IC(int n, int c, int hw, const float* src, float* dst);

// Batch interleaves of [n][R]: pairs of 16-bit values, groups of four bytes.
void coeff_1IC_to_2IC(const int* shape, int dims, const short* src, short* dst);
void coeff_1IC_to_4IC(const int* shape, int dims, const char* src, char* dst);
void tensor_1N_to_4N(int n, int c, int h, int w, const char* src, char* dst);

// Every h x w plane of 32-bit values rotated by 180 degrees.
void tensor_hw_flip(int n, int c, int h, int w, float* src, float* dst);

// 3-D weights. Convolution extents (oc, ic_pg, kt, kh, kw), deconvolution
// extents (ic, oc_pg, kt, kh, kw) with the group count.
void conv3d_weight_transform_qy7104(const std::vector<int>& extents, const void* src, void* dst,
                                    int method, DATA_TYPE_T type);
// Input channels per run of the QY7104X classes' 3-D layouts of 1- and
// 2-byte weights on `chip` (a run fills a lane's 64-byte word, at
// most one channel per lane); 0 for another type.
int64_t conv3d_channel_run(const TPUInfo& chip, DATA_TYPE_T type);
void conv3d_weight_transform_qy7104x(const TPUInfo& chip, const std::vector<int>& extents,
                                     const void* src, void* dst, DATA_TYPE_T type, bool kt_outer);
void deconv3d_weight_transform_qy7104(const std::vector<int>& extents, int groups, const void* src,
                                      void* dst, DATA_TYPE_T type, int method);
void deconv3d_weight_transform_qy7104x(const TPUInfo& chip, const std::vector<int>& extents,
                                       int groups, const void* src, void* dst, DATA_TYPE_T type,
                                       bool kt_outer);

}  // namespace qycompiler

#endif  // QYCOMPILER_COEFF_WEIGHT_TRANSFORM_H_
