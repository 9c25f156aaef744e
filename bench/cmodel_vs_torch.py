#!/usr/bin/python3
"""Runs the C-model core and command benchmarks and PyTorch (one CPU thread)
on the same shapes in one run and prints the throughput ratio table, headed
by the CPU it ran on.

    /usr/bin/python3 bench/cmodel_vs_torch.py [--build build-rel] [--min-time 0.5]

Measure in a Release build (cmake -DCMAKE_BUILD_TYPE=Release). The figures
are CPU-time throughputs; nothing here is a test.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import torch
import torch.utils.mkldnn

# resnet18 layer: 1x64x56x56 -> 64, 3x3, pad 1; a 256^3 product; and a
# fully connected layer 1x2048 -> 1000 (resnet50's classifier).
C, H, W, OC, K = 64, 56, 56, 64, 3
CONV_MACS = OC * C * K * K * H * W
MM = 256
MM_MACS = MM ** 3
FC_IN, FC_OUT = 2048, 1000
FC_MACS = FC_IN * FC_OUT


def cmodel_rates(build, min_time):
    exe = os.path.join(build, "bin", "cmodel_cores_bench")
    if not os.access(exe, os.X_OK):
        sys.exit(f"cmodel_vs_torch: {exe} is not built "
                 f"(cmake --build {build} --target cmodel_cores_bench)")
    # The library prints its own lines on stdout: the figures go to a file.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "cores.json")
        subprocess.run([exe, f"--benchmark_out={path}", "--benchmark_out_format=json",
                        f"--benchmark_min_time={min_time}"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path) as f:
            return {b["name"]: b["GMAC/s"] for b in json.load(f)["benchmarks"] if "GMAC/s" in b}


def best_rate(fn, macs, min_time):
    """Best CPU-time throughput in GMAC/s of batches of calls, each batch long
    enough (10 ms) for the clock, batches repeated for min_time."""
    fn()  # warm-up (weight packing, allocations)
    reps = 1
    while True:
        t0 = time.process_time()
        for _ in range(reps):
            fn()
        dt = time.process_time() - t0
        if dt >= 0.01:
            break
        reps *= 2
    best, spent = dt / reps, dt
    while spent < min_time:
        t0 = time.process_time()
        for _ in range(reps):
            fn()
        dt = time.process_time() - t0
        spent += dt
        best = min(best, dt / reps)
    return macs / best * 1e-9


def torch_rates(min_time):
    torch.set_num_threads(1)
    torch.manual_seed(0)
    rates = {}
    with torch.no_grad():
        x = torch.randn(1, C, H, W)
        w = torch.randn(OC, C, K, K)
        b = torch.randn(OC)
        conv = lambda xx, ww, bb: torch.nn.functional.conv2d(xx, ww, bb, padding=1)
        rates["fp32"] = best_rate(lambda: conv(x, w, b), CONV_MACS, min_time)
        xb, wb, bb = x.bfloat16(), w.bfloat16(), b.bfloat16()
        rates["bf16"] = best_rate(lambda: conv(xb, wb, bb), CONV_MACS, min_time)
        qx = torch.quantize_per_tensor(x, 0.05, 128, torch.quint8)
        qw = torch.quantize_per_tensor(w, 0.02, 0, torch.qint8)
        qconv = torch.nn.quantized.Conv2d(C, OC, K, padding=1)
        qconv.set_weight_bias(qw, b)
        qconv.scale, qconv.zero_point = 0.1, 128
        rates["int8"] = best_rate(lambda: qconv(qx), CONV_MACS, min_time)
        # Debian's torch has a reference BLAS: the oneDNN linear is its fast form.
        lin = torch.utils.mkldnn.to_mkldnn(torch.nn.Linear(MM, MM))
        lx = torch.randn(MM, MM).to_mkldnn()
        rates["mm"] = best_rate(lambda: lin(lx), MM_MACS, min_time)
        ma, mb = torch.randn(MM, MM).bfloat16(), torch.randn(MM, MM).bfloat16()
        rates["mm_bf16"] = best_rate(lambda: torch.mm(ma, mb), MM_MACS, min_time)
        # One row: the plain linear (a matrix-vector product) beats oneDNN's;
        # the faster of the two is the figure.
        fc = torch.nn.Linear(FC_IN, FC_OUT)
        fx = torch.randn(1, FC_IN)
        fc_dnn = torch.utils.mkldnn.to_mkldnn(fc)
        fx_dnn = fx.to_mkldnn()
        rates["fc"] = max(best_rate(lambda: fc(fx), FC_MACS, min_time),
                          best_rate(lambda: fc_dnn(fx_dnn), FC_MACS, min_time))
    return rates


def cpu_name():
    """The CPU's model name and whether it has AVX-512 (the C model's widest
    kernels), from /proc/cpuinfo."""
    name, avx512 = "unknown CPU", False
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    name = value.strip()
                elif key.strip() == "flags":
                    avx512 = "avx512f" in value.split()
                    break
    except OSError:
        pass
    return f"{name}, {'with' if avx512 else 'without'} AVX-512"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build-rel")
    ap.add_argument("--min-time", type=float, default=0.5)
    args = ap.parse_args()
    cm = cmodel_rates(args.build, args.min_time)
    pt = torch_rates(args.min_time)
    # name, C-model benchmark, its scalar form, PyTorch's rate of the same
    # element type (and what runs it), PyTorch's FP32 rate on the shape.
    rows = [
        ("FP32 convolution core", "conv_fp32/fast", "conv_fp32/scalar", "fp32", "oneDNN", "fp32"),
        ("FP32 convolution command", "conv_command/fp32", None, "fp32", "oneDNN", "fp32"),
        ("FP32 convolution command, order check", "conv_command/fp32_ordered", None, "fp32",
         "oneDNN", "fp32"),
        ("FP16 convolution core", "conv_16/fp16", "conv_16/fp16_scalar", "bf16", "bf16", "fp32"),
        ("FP16 convolution command", "conv_command/fp16", None, "bf16", "bf16", "fp32"),
        ("BF16 convolution core", "conv_16/bf16", None, "bf16", "bf16", "fp32"),
        ("BF16 convolution command", "conv_command/bf16", None, "bf16", "bf16", "fp32"),
        ("INT8 convolution core", "conv_int8/fast", "conv_int8/scalar", "int8", "quantized", "fp32"),
        ("FP32 matmul 256^3", "matmul_fp32", None, "mm", "oneDNN linear", "mm"),
        ("FP32 FC 1x2048 -> 1000", "matmul_fp32_one_row", None, "fc", "linear", "fc"),
        ("FP16 matmul 256^3 (MM2 command)", "matmul_16/fp16", None, "mm_bf16", "bf16", "mm"),
        ("BF16 matmul 256^3 (MM2 command)", "matmul_16/bf16", "matmul_16/bf16_scalar", "mm_bf16",
         "bf16", "mm"),
    ]
    print(f"CPU: {cpu_name()}; torch {torch.__version__}, one thread each")
    print()
    print("| command | C model | C model scalar | PyTorch CPU (1 thread) | ratio | "
          "of PyTorch FP32 |")
    print("|---|---|---|---|---|---|")
    for name, fast, scalar, key, what, fp32_key in rows:
        f = cm[fast]
        s = f"{cm[scalar]:.2f} GMAC/s" if scalar in cm else "-"
        print(f"| {name} | {f:.2f} GMAC/s | {s} | {pt[key]:.2f} GMAC/s ({what}) | "
              f"1/{pt[key] / f:.1f} | {f / pt[fp32_key]:.2f} |")

if __name__ == "__main__":
    main()
