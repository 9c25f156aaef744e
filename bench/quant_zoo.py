#!/usr/bin/env python3
"""Inputs, PyTorch's float outputs and the figures of bench/quant_zoo.sh.

  quant_zoo.py inputs --model net.pt --shape 1,3,224,224 --count 100 \
      --inputs in.f32 --ref ref.f32
  quant_zoo.py photos --model net.pt --size 224 --calib 16 --count 100 \
      --calib-dir calib --inputs in.f32 --ref ref.f32
  quant_zoo.py weights --arch mobilenet_v2 --src model.safetensors --out tv.pt
  quant_zoo.py weights --arch resnet50 --transformers --src model.safetensors --out tv.pt
  quant_zoo.py onnx --model net.pt --shape 1,3,224,224 --out net.onnx
  quant_zoo.py compare --ref ref.f32 --got got.f32 --count 100 [--photos]

`inputs` draws `count` seeded inputs from U(-1, 1), the range the
calibration assumes when none is given, and runs the traced model on each;
`photos` cuts natural photographs (scikit-image's `skimage.data`) into
crops at random places, scales and flips, normalised as ImageNet nets take
them: `calib` of them as .npy files for the calibrator's --input_folder,
`count` others (other draws, never the same crop) as the measured inputs;
`weights` maps a timm state dict onto the torchvision net of the same
layout (parameters in order, shapes checked), or with --transformers a
transformers ResNet by name (its logits must equal the hub model's); `onnx` exports the traced
net for ONNX Runtime's anchor (bench/quant_zoo_ort.py); `compare` prints the
smallest and mean cosine similarity of the 8-bit outputs against
PyTorch's and on how many inputs their top-1 class agrees (with
--photos: the centred-logit cosine and the agreement where float is sure).
"""
import argparse
import re
import sys

import numpy as np


def inputs(a):
    import torch

    torch.set_num_threads(1)
    shape = [int(d) for d in a.shape.split(",")]
    model = torch.jit.load(a.model).eval()
    rng = np.random.default_rng(a.seed)
    with open(a.inputs, "wb") as xs, open(a.ref, "wb") as ys, torch.no_grad():
        for _ in range(a.count):
            x = rng.uniform(-1.0, 1.0, size=shape).astype(np.float32)
            y = model(torch.from_numpy(x))
            xs.write(x.tobytes())
            ys.write(y.numpy().astype(np.float32).tobytes())


# Natural photographs that scikit-image ships (no download).
PHOTOS = ["astronaut", "coffee", "chelsea", "rocket", "stereo_motorcycle", "hubble_deep_field",
          "immunohistochemistry", "retina", "coins", "camera", "brick", "grass", "gravel"]
MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32).reshape(3, 1, 1)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32).reshape(3, 1, 1)


def photo_list():
    import skimage.data

    images = []
    for name in PHOTOS:
        im = getattr(skimage.data, name)()
        for one in (im if isinstance(im, tuple) else (im,)):
            if one.ndim != 3 or one.shape[-1] != 3 or one.dtype != np.uint8:
                one = np.asarray(one)
                if one.ndim == 2:
                    one = np.stack([one] * 3, -1)
                if one.shape[-1] != 3 or one.dtype != np.uint8:
                    continue
            images.append(one)
    return images


def crops(images, count, size, rng, taken):
    """`count` crops, each a random square of 35 to 100 % of an image's
    shorter side at a random place, flipped at random, resized to `size`,
    normalised; none whose (image, place, side, flip) is in `taken`."""
    import torch
    import torch.nn.functional as F

    out = []
    while len(out) < count:
        k = int(rng.integers(len(images)))
        im = images[k]
        h, w = im.shape[:2]
        side = int(rng.uniform(0.35, 1.0) * min(h, w))
        y, x = int(rng.integers(h - side + 1)), int(rng.integers(w - side + 1))
        flip = bool(rng.integers(2))
        key = (k, y, x, side, flip)
        if key in taken:
            continue
        taken.add(key)
        c = im[y:y + side, x:x + side].astype(np.float32) / 255.0
        if flip:
            c = c[:, ::-1]
        t = torch.from_numpy(np.ascontiguousarray(c.transpose(2, 0, 1)))[None]
        t = F.interpolate(t, size=(size, size), mode="bilinear", align_corners=False,
                          antialias=True)[0].numpy()
        out.append(((t - MEAN) / STD).astype(np.float32)[None])
    return out


def photos(a):
    import os

    import torch

    torch.set_num_threads(1)
    model = torch.jit.load(a.model).eval()
    images = photo_list()
    taken = set()
    os.makedirs(a.calib_dir, exist_ok=True)
    calib = crops(images, a.calib, a.size, np.random.default_rng(a.seed), taken)
    for i, x in enumerate(calib):
        np.save(os.path.join(a.calib_dir, "crop_%03d.npy" % i), x)
    evals = crops(images, a.count, a.size, np.random.default_rng(a.seed + 1), taken)
    with open(a.inputs, "wb") as xs, open(a.ref, "wb") as ys, torch.no_grad():
        for x in evals:
            y = model(torch.from_numpy(x))
            xs.write(x.tobytes())
            ys.write(y.numpy().astype(np.float32).tobytes())


def transformers_resnet(a, src, dst):
    """A transformers ResNetForImageClassification's tensors by name onto
    torchvision's ResNet; the mapped net's logits are checked against the hub
    model's (config.json beside the weights) on seeded inputs."""
    import os

    import torch
    import torchvision
    import transformers

    out = {}
    for k, v in src.items():
        m = re.fullmatch(r"resnet\.embedder\.embedder\.(convolution|normalization)\.(\w+)", k)
        if m:
            out[("conv1." if m[1] == "convolution" else "bn1.") + m[2]] = v
            continue
        m = re.fullmatch(r"resnet\.encoder\.stages\.(\d+)\.layers\.(\d+)\."
                         r"(?:layer\.(\d+)|shortcut)\.(convolution|normalization)\.(\w+)", k)
        if m:
            block = f"layer{int(m[1]) + 1}.{m[2]}."
            if m[3] is None:
                part = "downsample.0." if m[4] == "convolution" else "downsample.1."
            else:
                part = ("conv" if m[4] == "convolution" else "bn") + f"{int(m[3]) + 1}."
            out[block + part + m[5]] = v
            continue
        m = re.fullmatch(r"classifier\.1\.(weight|bias)", k)
        if not m:
            sys.exit(f"quant_zoo.py: {k} of {a.src} has no place in torchvision's {a.arch}")
        out["fc." + m[1]] = v
    missing = sorted(set(dst) - set(out))
    if missing or len(out) != len(src):
        sys.exit(f"quant_zoo.py: {a.src} leaves {missing[:3]} of {a.arch} unset")
    for k, v in out.items():
        if tuple(v.shape) != tuple(dst[k].shape):
            sys.exit(f"quant_zoo.py: {k} {tuple(v.shape)} does not fit {tuple(dst[k].shape)}")
    net = getattr(torchvision.models, a.arch)(weights=None)
    net.load_state_dict(out, strict=True)
    hub = transformers.ResNetForImageClassification.from_pretrained(os.path.dirname(a.src))
    net.eval()
    hub.eval()
    x = torch.from_numpy(np.random.default_rng(7).standard_normal((4, 3, 224, 224),
                                                                   dtype=np.float32))
    with torch.no_grad():
        want = hub(pixel_values=x).logits
        got = net(x)
    gap = float((want - got).abs().max())
    if not gap <= 1e-4 * float(want.abs().max()):
        sys.exit(f"quant_zoo.py: the mapped {a.arch}'s logits depart from the hub model's by {gap}")
    print(f"mapped {len(out)} tensors; logits within {gap:.3g} of the hub model's")
    return out


def weights(a):
    """timm's parameters and buffers in order onto torchvision's, shape by shape."""
    import torch
    import torchvision
    from safetensors.torch import load_file

    src = load_file(a.src)
    if a.transformers:
        dst = getattr(torchvision.models, a.arch)(weights=None).state_dict()
        torch.save(transformers_resnet(a, src, dst), a.out)
        return
    dst = getattr(torchvision.models, a.arch)(weights=None).state_dict()
    src_items = [(k, v) for k, v in src.items() if not k.endswith("num_batches_tracked")]
    dst_keys = [k for k in dst if not k.endswith("num_batches_tracked")]
    # safetensors sorts its keys; the module order is what both nets share.
    import timm

    order = {k: i for i, k in enumerate(timm.create_model(a.timm, pretrained=False).state_dict())}
    src_items.sort(key=lambda kv: order[kv[0]])
    if len(src_items) != len(dst_keys):
        sys.exit(f"quant_zoo.py: {len(src_items)} tensors in {a.src}, {len(dst_keys)} in {a.arch}")
    out = {}
    for (sk, sv), dk in zip(src_items, dst_keys):
        if tuple(sv.shape) != tuple(dst[dk].shape):
            sys.exit(f"quant_zoo.py: {sk} {tuple(sv.shape)} does not fit {dk} {tuple(dst[dk].shape)}")
        out[dk] = sv
    for k in dst:
        if k.endswith("num_batches_tracked"):
            out[k] = dst[k]
    torch.save(out, a.out)


def onnx(a):
    import torch

    model = torch.jit.load(a.model).eval()
    x = torch.zeros([int(d) for d in a.shape.split(",")])
    torch.onnx.export(model, (x,), a.out, input_names=["x"], output_names=["y"],
                      opset_version=13)


def compare(a):
    ref = np.fromfile(a.ref, dtype=np.float32).astype(np.float64).reshape(a.count, -1)
    got = np.fromfile(a.got, dtype=np.float32).astype(np.float64)
    if got.size != ref.size:
        sys.exit(f"quant_zoo.py: {a.got} holds {got.size} values, {a.ref} {ref.size}")
    got = got.reshape(a.count, -1)
    num = (ref * got).sum(1)
    den = np.sqrt((ref * ref).sum(1) * (got * got).sum(1))
    cos = np.where(den > 0, num / np.where(den > 0, den, 1), 0.0)
    top1 = int((ref.argmax(1) == got.argmax(1)).sum())
    # How much the float logits move with the input, against the 8-bit error:
    # an untrained net whose logits barely depend on the input has a high
    # cosine from its constant part alone.
    spread = float(np.sqrt(((ref - ref.mean(0)) ** 2).mean()))
    err = float(np.sqrt(((got - ref) ** 2).mean()))
    if not a.photos:
        print(f"{cos.min():.4f} {cos.mean():.4f} {top1}/{a.count} {spread:.3g} {err:.3g}")
        return
    # These logits share a large offset: the cosine of the logits less their
    # mean shows what the plain one hides.
    rc = ref - ref.mean(1, keepdims=True)
    gc = got - got.mean(1, keepdims=True)
    cden = np.sqrt((rc * rc).sum(1) * (gc * gc).sum(1))
    ccos = np.where(cden > 0, (rc * gc).sum(1) / np.where(cden > 0, cden, 1), 0.0)
    p = np.exp(ref - ref.max(1, keepdims=True))
    p /= p.sum(1, keepdims=True)
    sure = p.max(1) >= 0.5
    same = ref.argmax(1) == got.argmax(1)
    print(f"{ccos.min():.4f} {ccos.mean():.4f} {cos.min():.4f} {cos.mean():.4f} {top1}/{a.count} "
          f"{int((same & sure).sum())}/{int(sure.sum())}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    i = sub.add_parser("inputs")
    i.add_argument("--model", required=True)
    i.add_argument("--shape", required=True)
    i.add_argument("--count", type=int, default=100)
    i.add_argument("--seed", type=int, default=2026)
    i.add_argument("--inputs", required=True)
    i.add_argument("--ref", required=True)
    f = sub.add_parser("photos")
    f.add_argument("--model", required=True)
    f.add_argument("--size", type=int, default=224)
    f.add_argument("--calib", type=int, default=16)
    f.add_argument("--count", type=int, default=100)
    f.add_argument("--seed", type=int, default=2027)
    f.add_argument("--calib-dir", required=True)
    f.add_argument("--inputs", required=True)
    f.add_argument("--ref", required=True)
    w = sub.add_parser("weights")
    w.add_argument("--arch", required=True)
    w.add_argument("--timm", help="the timm model whose layout orders the file")
    w.add_argument("--transformers", action="store_true",
                   help="a transformers ResNet, mapped by name")
    w.add_argument("--src", required=True)
    w.add_argument("--out", required=True)
    o = sub.add_parser("onnx")
    o.add_argument("--model", required=True)
    o.add_argument("--shape", required=True)
    o.add_argument("--out", required=True)
    c = sub.add_parser("compare")
    c.add_argument("--photos", action="store_true")
    c.add_argument("--ref", required=True)
    c.add_argument("--got", required=True)
    c.add_argument("--count", type=int, default=100)
    a = p.parse_args()
    {"inputs": inputs, "photos": photos, "weights": weights, "onnx": onnx,
     "compare": compare}[a.cmd](a)


if __name__ == "__main__":
    main()
