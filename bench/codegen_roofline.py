#!/usr/bin/python3
"""Reads the compiler's cycle estimate of one compiled net against the QY7104X's roofline.

    codegen_roofline.py --net resnet18 --type FP32 --profile DIR/compiler_profile_0.txt

Prints one line "net type cycles compute dw memory ratio bd% dma% | worst layers"
(tab separated, the worst layers as "tag:attributed/bound" items).

cycles: the sum of the profile's TCYC lines (the estimators' cycles, 1 GHz).
compute: the convolution and linear MACs of the torchvision architecture at
  the input size over the chip's convolution peak for the type; a depthwise
  convolution (one group a channel) counts instead the cycles the chip's
  depthwise command costs by the backend's estimator
  (atomic_pool_depthwise_get_profile) with the whole layer in one command,
  the fewest any slicing reaches (column dw, 0 for nets without one).
memory: the bytes the net cannot avoid moving (each weight and bias once, the
  input image and the output logits) over the DDR-to-local rate the DMA
  estimator uses (58 bytes per cycle over its 1.073741824 GiB factor).
ratio: cycles / max(compute, memory).
bd%, dma%: the share of the cycles in which the tensor engine or the DMA
  engine has a command running.
Worst layers: each cycle in which the tensor engine is idle is charged to the
  layer whose DMA command runs then (global layers tag their loads with their
  own name) or else to the layer of the next tensor command, the one that
  waits; a layer's bound is the larger of its tensor engine time and its own
  DMA bytes at the DDR rate. The five with the most cycles beyond that bound.
"""
import argparse
import re

NPUS = 64
# MACs per cycle of the convolution unit over all NPUs.
PEAK_MACS = {"FP32": 1024, "FP16": 8192, "BF16": 8192, "INT8": 16384}
# Elements a lane's depthwise unit produces per cycle, by the output type.
DEPTHWISE_EU = {"FP32": 16, "FP16": 32, "BF16": 32, "INT8": 64}
DDR_BYTES_PER_CYCLE = 58.0 / 1.073741824
WEIGHT_BYTES = {"FP32": 4, "FP16": 2, "BF16": 2, "INT8": 1}
BIAS_BYTES = {"FP32": 4, "FP16": 2, "BF16": 2, "INT8": 4}
CMD = re.compile(r"(\S+?)\|([A-Za-z_0-9]+)\|s:(\d+)\|b:\d+\|g:\d+\|e:(\d+)\|t:(\d+)(?:\|dr:\d+\|sz:(\d+))?")


def ceil_div(a, b):
    return -(-a // b)


def depthwise_cycles(c, oh, ow, kh, kw, stride_h, stride_w, eu, n=1):
    """The backend's depthwise estimate of one command over the whole layer.

    kh * kw * n * (64-lane passes) * (cycles a pass) * (3 when both strides are
    2 or more). The passes and the cycles a pass are ceilings of the channels
    and of the output plane, so cutting the layer into slices (channels, rows,
    batch) never costs fewer cycles than the one command, and a command whose
    output starts on lane 0 needs the fewest passes: a lower bound for the
    layer whatever the group's slicing.
    """
    per = oh * ceil_div(ow, eu) if kh == 1 else ceil_div(oh * ow, eu)
    factor = 3 if stride_h >= 2 and stride_w >= 2 else 1
    return kh * kw * n * ceil_div(c, 64) * per * factor


def net_counts(arch, size, eu=16):
    """MACs of the convolutions and linear layers but the depthwise ones, the
    depthwise layers' cycles by their own formula, weight and bias elements,
    output elements."""
    import torch
    import torchvision

    torch.set_num_threads(1)
    model = getattr(torchvision.models, arch)(weights=None).eval()
    counts = {"macs": 0, "w": 0, "b": 0, "dw": 0}

    def conv(m, _, out):
        if m.groups > 1 and m.groups == m.in_channels == m.out_channels:
            n, c, oh, ow = out.shape
            counts["dw"] += depthwise_cycles(c, oh, ow, m.kernel_size[0], m.kernel_size[1],
                                             m.stride[0], m.stride[1], eu, n)
            return
        counts["macs"] += out.numel() * (m.in_channels // m.groups) * m.kernel_size[0] * m.kernel_size[1]

    def linear(m, _, out):
        counts["macs"] += out.numel() * m.in_features

    for m in model.modules():
        if isinstance(m, torch.nn.Conv2d):
            m.register_forward_hook(conv)
        elif isinstance(m, torch.nn.Linear):
            m.register_forward_hook(linear)
        else:
            continue
        counts["w"] += m.weight.numel()
        # A convolution followed by batch norm gets a bias when the norm is folded.
        counts["b"] += m.weight.shape[0]
    with torch.no_grad():
        out = model(torch.zeros(1, 3, size, size))
    return counts["macs"], counts["dw"], counts["w"], counts["b"], out.numel()


def read_profile(path):
    """The TCYC sum and the commands (engine, tag, start, end, time, bytes), per API in order."""
    total = 0
    cmds = []
    half = None
    with open(path) as f:
        for line in f:
            if line.startswith("TCYC"):
                total += int(line.split(":")[1])
                continue
            if line.startswith("ENGINE_BD"):
                half = line.index("ENGINE_GDMA")
                continue
            if half is None or "|s:" not in line:
                continue
            for engine, text in (("bd", line[:half]), ("dma", line[half:])):
                m = CMD.search(text)
                if m:
                    cmds.append((engine, m.group(1), int(m.group(3)), int(m.group(4)),
                                 int(m.group(5)), int(m.group(6) or 0)))
    return total, cmds


def busy(intervals):
    """Cycles covered by the [s, e] intervals."""
    covered, end = 0, -1
    for s, e in sorted(intervals):
        if e <= end:
            continue
        covered += e - max(s, end + 1) + 1
        end = e
    return covered


def layer_table(cmds):
    """Per layer tag: [attributed cycles, tensor engine cycles, own DMA bytes]."""
    layers = {}

    def row(tag):
        return layers.setdefault(tag, [0, 0, 0])

    bd = sorted((c for c in cmds if c[0] == "bd"), key=lambda c: c[2])
    dma = sorted((c for c in cmds if c[0] == "dma"), key=lambda c: c[2])
    for c in bd:
        row(c[1])[0] += c[4]
        row(c[1])[1] += c[4]
    for c in dma:
        if c[1].startswith("LAYER_"):
            row(c[1])[2] += c[5]
    # Idle gaps of the tensor engine, before each command and after the last.
    gaps = []
    prev_end = -1
    for c in bd:
        if c[2] > prev_end + 1:
            gaps.append((prev_end + 1, c[2] - 1, c[1]))
        prev_end = max(prev_end, c[3])
    last = max((c[3] for c in cmds), default=-1)
    if last > prev_end:
        gaps.append((prev_end + 1, last, None))
    di = 0
    for s, e, waiter in gaps:
        while di < len(dma) and dma[di][3] < s:
            di += 1
        t = s
        j = di
        while t <= e:
            owner = waiter
            seg_end = e
            while j < len(dma) and dma[j][3] < t:
                j += 1
            if j < len(dma) and dma[j][2] <= t:
                if dma[j][1].startswith("LAYER_"):
                    owner = dma[j][1]
                seg_end = min(e, dma[j][3])
            elif j < len(dma):
                seg_end = min(e, dma[j][2] - 1)
            if owner is None:
                owner = dma[j - 1][1] if j > 0 else "end"
            row(owner)[0] += seg_end - t + 1
            t = seg_end + 1
    return layers


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--net", required=True)
    p.add_argument("--type", required=True, choices=sorted(PEAK_MACS))
    p.add_argument("--profile", required=True)
    p.add_argument("--size", type=int, default=224)
    a = p.parse_args()
    macs, dw, weights, biases, outs = net_counts(a.net, a.size, DEPTHWISE_EU[a.type])
    total, cmds = read_profile(a.profile)
    compute = macs / PEAK_MACS[a.type] + dw
    in_bytes = 3 * a.size * a.size * (1 if a.type == "INT8" else 4)
    moved = weights * WEIGHT_BYTES[a.type] + biases * BIAS_BYTES[a.type] + in_bytes + 4 * outs
    memory = moved / DDR_BYTES_PER_CYCLE
    ratio = total / max(compute, memory)
    # Per API the commands restart at cycle 0: shift each run of commands.
    shifted, base, prev_start = [], 0, -1
    apis = []
    for c in cmds:
        if c[2] < prev_start and c[0] == "bd":
            apis.append(shifted)
            shifted = []
        prev_start = c[2] if c[0] == "bd" else prev_start
        shifted.append(c)
    apis.append(shifted)
    bd_busy = sum(busy([(c[2], c[3]) for c in api if c[0] == "bd"]) for api in apis)
    dma_busy = sum(busy([(c[2], c[3]) for c in api if c[0] == "dma"]) for api in apis)
    layers = {}
    for api in apis:
        for tag, (att, bdt, by) in layer_table(api).items():
            r = layers.setdefault(tag, [0, 0, 0])
            r[0] += att
            r[1] += bdt
            r[2] += by
    worst = []
    for tag, (att, bdt, by) in layers.items():
        bound = max(bdt, by / DDR_BYTES_PER_CYCLE, 1)
        worst.append((att - bound, tag, att, bound))
    worst.sort(reverse=True)
    items = " ".join(f"{tag}:{att}/{bound:.0f}" for _, tag, att, bound in worst[:5])
    print(f"{a.net}\t{a.type}\t{total}\t{compute:.0f}\t{dw}\t{memory:.0f}\t{ratio:.2f}\t"
          f"{100 * bd_busy / max(total, 1):.0f}\t{100 * dma_busy / max(total, 1):.0f}\t{items}")


if __name__ == "__main__":
    main()
