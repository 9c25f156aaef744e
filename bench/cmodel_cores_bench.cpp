// Throughput of the C model's multiply-accumulate commands on the shapes
// bench/cmodel_vs_torch.py times in PyTorch: a resnet18 layer (1x64x56x56 to
// 64 channels, 3x3, pad 1) and 256^3 matrix products. Each convolution runs
// window extraction and the core, as the simulator does per batch; the
// "Scalar" variants run the reference cores for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "atomic_conv_gen_cmd.h"
#include "atomic_mm_gen_cmd.h"
#include "atomic_utils.h"
#include "backend_7104x_api.h"
#include "cmd_id_node.h"
#include "cmodel_memory.h"
#include "mac_kernels.h"
#include "tpu_device.h"

namespace {

constexpr int kC = 64, kH = 56, kW = 56, kOC = 64, kK = 3, kPad = 1;
constexpr int64_t kPixels = int64_t{kH} * kW, kKdim = int64_t{kC} * kK * kK;
constexpr double kConvMacs = double(kOC) * kKdim * kPixels;

template <typename T>
std::vector<T> random_vec(size_t n, std::mt19937& rng, T (*make)(std::mt19937&)) {
  std::vector<T> v(n);
  for (auto& x : v) x = make(rng);
  return v;
}

float rand_float(std::mt19937& rng) { return std::uniform_real_distribution<float>(-1, 1)(rng); }
uint16_t rand_half(std::mt19937& rng) {
  fp32 x;
  x.fval = rand_float(rng);
  return fp32_to_fp16(x).bits;
}
uint16_t rand_bf16(std::mt19937& rng) {
  fp32 x;
  x.fval = rand_float(rng);
  return fp32_to_bf16(x).bits;
}
uint8_t rand_byte(std::mt19937& rng) { return static_cast<uint8_t>(rng()); }
int32_t rand_weight(std::mt19937& rng) { return static_cast<int32_t>(rng() % 256) - 128; }

template <typename T>
void windows_of(const std::vector<T>& in, std::vector<T>& win) {
  const std::vector<T> pad_ins(2 * kC, T{});
  img2col<T>(in.data(), kC, kH, kW, kPad, kPad, kPad, kPad, 0, 0, pad_ins.data(), 1, 1, 1, 1, kK,
             kK, PAD_CONSTANT, win.data());
}

void set_rate(benchmark::State& state, double macs) {
  state.counters["GMAC/s"] =
      benchmark::Counter(macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void conv_fp32(benchmark::State& state, bool scalar) {
  cmodel_fp_mode_guard mode;
  std::mt19937 rng(1);
  const auto in = random_vec<float>(kC * kPixels, rng, rand_float);
  const auto ker = random_vec<float>(kOC * kKdim, rng, rand_float);
  const auto bias = random_vec<float>(kOC, rng, rand_float);
  std::vector<float> win(kPixels * kKdim), out(kOC * kPixels);
  for (auto _ : state) {
    windows_of(in, win);
    (scalar ? conv_core_float_scalar : conv_core_float)(
        win.data(), ker.data(), out.data(), bias.data(), kC, kOC, kH, kW, kK, kK, 0, FP32, FP32);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, kConvMacs);
}

// Window extraction alone: the share of the convolutions above that is not
// multiply-accumulate.
void img2col_fp32(benchmark::State& state) {
  std::mt19937 rng(5);
  const auto in = random_vec<float>(kC * kPixels, rng, rand_float);
  std::vector<float> win(kPixels * kKdim);
  for (auto _ : state) {
    windows_of(in, win);
    benchmark::DoNotOptimize(win.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(win.size() * sizeof(float)));
}

void conv_16(benchmark::State& state, PREC prec, bool scalar) {
  cmodel_fp_mode_guard mode;
  std::mt19937 rng(2);
  auto make = prec == FP16 ? rand_half : rand_bf16;
  const auto in = random_vec<uint16_t>(kC * kPixels, rng, make);
  // Kernel in the engine's layout: [oc][ic / 32][kh * kw][32].
  const auto ker = random_vec<uint16_t>(kOC * kKdim, rng, make);
  const auto bias = random_vec<float>(kOC, rng, rand_float);
  std::vector<uint16_t> win(kPixels * kKdim), out(kOC * kPixels);
  for (auto _ : state) {
    windows_of(in, win);
    (scalar ? conv_core_float_scalar : conv_core_float)(
        win.data(), ker.data(), out.data(), bias.data(), kC, kOC, kH, kW, kK, kK, 0, prec, prec);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, kConvMacs);
}

void conv_int8(benchmark::State& state, bool scalar) {
  std::mt19937 rng(3);
  const auto in = random_vec<uint8_t>(kC * kPixels, rng, rand_byte);
  const auto ker = random_vec<int32_t>(kOC * kKdim, rng, rand_weight);
  const std::vector<int16_t> bias(kOC, 3);
  std::vector<uint8_t> win(kPixels * kKdim), out(kOC * kPixels);
  for (auto _ : state) {
    windows_of(in, win);
    (scalar ? conv_core_quant_scalar : conv_core_quant)(win.data(), ker.data(), out.data(),
                                                        bias.data(), INT8, kC, kOC, kH, kW, kK, kK,
                                                        1, 0, 0, 9, 1, 1, 1);
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state, kConvMacs);
}

// The matrix unit's FP32 product Y = L R + bias (the MM command's core).
void matmul_fp32(benchmark::State& state) {
  cmodel_fp_mode_guard mode;
  const int n = 256;
  std::mt19937 rng(4);
  const auto L = random_vec<float>(n * n, rng, rand_float);
  const auto R = random_vec<float>(n * n, rng, rand_float);
  const auto bias = random_vec<float>(n, rng, rand_float);
  std::vector<float> Y(n * n);
  for (auto _ : state) {
    float_mac_job job{};
    job.rows = L.data(), job.n_rows = n, job.row_stride = n, job.row_kstride = 1;
    job.cols = R.data(), job.n_cols = n, job.col_stride = 1, job.col_kstride = n;
    job.K = n, job.a_init = bias.data();
    job.out = Y.data(), job.out_col_stride = 1, job.out_row_stride = n;
    float_mac(job);
    benchmark::DoNotOptimize(Y.data());
  }
  set_rate(state, double(n) * n * n);
}

// A fully connected layer's product on the matrix unit: one row against a
// wide R (1 x 2048 by 2048 x 1000), where regrouping R's columns costs as
// much as the products.
void matmul_fp32_one_row(benchmark::State& state) {
  cmodel_fp_mode_guard mode;
  const int K = 2048, N = 1000;
  std::mt19937 rng(5);
  const auto L = random_vec<float>(K, rng, rand_float);
  const auto R = random_vec<float>(K * N, rng, rand_float);
  const auto bias = random_vec<float>(N, rng, rand_float);
  std::vector<float> Y(N);
  for (auto _ : state) {
    float_mac_job job{};
    job.rows = L.data(), job.n_rows = 1, job.row_stride = K, job.row_kstride = 1;
    job.cols = R.data(), job.n_cols = N, job.col_stride = 1, job.col_kstride = N;
    job.K = K, job.a_init = bias.data();
    job.out = Y.data(), job.out_col_stride = 1, job.out_row_stride = N;
    float_mac(job);
    benchmark::DoNotOptimize(Y.data());
  }
  set_rate(state, double(K) * N);
}

void ensure_cmodel() {
  if (get_nodechip_status(0)) return;
  cmodel_init(0, 1ull << 24);
  set_cur_nodechip_idx(0);
  load_lookup_tables();
}

// The MM2 command's 16-bit product Y = L R (256^3, FP32 result), run as
// the simulator runs it: operands read from local memory, the adder trees,
// the result written back.
void matmul_16(benchmark::State& state, PREC prec, bool scalar) {
  ensure_cmodel();
  const int n = 256;
  constexpr uint32_t kL = 0x0, kR = 0x8000, kY = 0x10000;
  std::mt19937 rng(6);
  auto make = prec == FP16 ? rand_half : rand_bf16;
  const auto L = random_vec<uint16_t>(n * n, rng, make);
  const auto R = random_vec<uint16_t>(n * n, rng, make);
  set_local_mem_tensor_data(L.data(), 0, 1, n, 1, n, kL, 0, nullptr, prec, ~0ull, false, false);
  set_local_mem_tensor_data(R.data(), 0, 1, n, 1, n, kR, 0, nullptr, prec, ~0ull, false, false);
  set_cmodel_scalar_cores(scalar);
  for (auto _ : state) {
    cmd_id_node* node = create_cmd_id_node();
    atomic_mm2_gen_cmd(kL, kR, kY, n, n, n, 0, 0, 0, 0, 0, prec, FP32, node);
    destroy_cmd_id_node(node);
  }
  set_cmodel_scalar_cores(false);
  set_rate(state, double(n) * n * n);
}


// The whole CONV command of the resnet18 layer as a compile runs it on the
// C model: the encoder issues it, the simulator reads its operands from
// local memory (one channel per NPU), extracts the windows, runs the core
// and writes the result back. FP32, FP16 or BF16 operands; the result in
// the input's precision. With `order` the engine-order check is on, as in
// a checked compile.
void conv_command(benchmark::State& state, PREC prec, bool order) {
  ensure_cmodel();
  // Per NPU: one input channel (12,544 bytes at FP32), one output channel,
  // one output channel's kernel, its bias.
  constexpr uint32_t kIn = 0x0, kOut = 0x4000, kWeight = 0x8000, kBias = 0x9000, kEnd = 0x9100;
  std::mt19937 rng(7);
  for (int npu = 0; npu < NPU_NUM; ++npu) {
    uint8_t* mem = static_cast<uint8_t*>(get_local_memaddr_by_node(0, npu));
    for (uint32_t a = 0; a < kEnd; a += 4) {
      uint32_t bits;
      if (prec == FP32 || a >= kBias) {
        fp32 x;
        x.fval = rand_float(rng);
        bits = x.bits;
      } else {
        auto make = prec == FP16 ? rand_half : rand_bf16;
        bits = uint32_t{make(rng)} | uint32_t{make(rng)} << 16;
      }
      std::memcpy(mem + a, &bits, 4);
    }
  }
  set_engine_order_check(order ? 1 : 0);
  for (auto _ : state) {
    cmd_id_node* node = create_cmd_id_node();
    atomic_conv_gen_cmd(kIn, kWeight, kBias, 0, kOut, 1, kC, kH, kW, kOC, kK, kK, 1, 1, 0, 0, 1,
                        1, kPad, kPad, kPad, kPad, 0, 0, 1, 0, 0, 0, nullptr, prec, prec,
                        PAD_CONSTANT, node);
    destroy_cmd_id_node(node);
  }
  set_engine_order_check(0);
  set_rate(state, kConvMacs);
}

}  // namespace

BENCHMARK_CAPTURE(conv_fp32, fast, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_fp32, scalar, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_int8, fast, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_int8, scalar, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_16, fp16, FP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_16, bf16, BFP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_16, fp16_scalar, FP16, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_command, fp32, FP32, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_command, fp32_ordered, FP32, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_command, fp16, FP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(conv_command, bf16, BFP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK(img2col_fp32)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_fp32)->Unit(benchmark::kMillisecond);
BENCHMARK(matmul_fp32_one_row)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matmul_16, fp16, FP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matmul_16, bf16, BFP16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(matmul_16, bf16_scalar, BFP16, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
