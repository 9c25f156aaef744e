#!/usr/bin/env python3
"""Writes a traced model as a TorchScript file for qynetp.

The weights are drawn from a fixed seed (no download); batch-norm statistics
and affine parameters are randomised too, so batch norm is not the identity
and its folding into the convolutions is exercised. Prints the input shape
in qynetp's --shapes syntax.

  make_traced_model.py --arch resnet18 --out /tmp/resnet18.pt
  make_traced_model.py --arch small_cnn --out /tmp/small.pt --size 32
  make_traced_model.py --arch conv_pool --out /tmp/cp.pt --size 32
  make_traced_model.py --arch conv_outlier --out /tmp/co.pt --size 32
  make_traced_model.py --arch conv_pool_fc --out /tmp/cpf.pt --size 32
  make_traced_model.py --arch conv_adaptive_fc --out /tmp/caf.pt --size 32
  make_traced_model.py --arch conv_pool_view --out /tmp/cpv.pt --size 32
  make_traced_model.py --arch conv_pool_ceil --out /tmp/cpc.pt --size 32
  make_traced_model.py --arch channel_shuffle --out /tmp/cs.pt --size 32
  make_traced_model.py --arch fcn_resnet50 --out /tmp/fcn.pt --size 64

With --weights (a safetensors file or a saved state dict) a torchvision
classifier takes those weights instead, loaded strictly, and its batch norm
is left as they give it:

  make_traced_model.py --arch resnet18 --weights model.safetensors --out r18.pt

Besides the torchvision classifiers: the torchvision video classifiers
(input [batch, 3, --frames, size, size]), the segmentation models (their
"out" tensor), deconv_active, small_unet, pixel_shuffle_sr and
grid_sample_nearest.
"""
import argparse
import os

import torch


class SmallCNN(torch.nn.Module):
    """Convolution, batch norm, ReLU, max pooling, a residual add, adaptive
    average pooling, flatten and a linear layer."""

    def __init__(self, classes=10):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.bn1 = torch.nn.BatchNorm2d(8)
        self.pool = torch.nn.MaxPool2d(2)
        self.conv2 = torch.nn.Conv2d(8, 8, 3, padding=1, bias=False)
        self.bn2 = torch.nn.BatchNorm2d(8)
        self.gap = torch.nn.AdaptiveAvgPool2d(1)
        self.fc = torch.nn.Linear(8, classes)

    def forward(self, x):
        y = self.pool(torch.relu(self.bn1(self.conv1(x))))
        y = torch.relu(self.bn2(self.conv2(y)) + y)
        return self.fc(torch.flatten(self.gap(y), 1))


class ConvPool(torch.nn.Module):
    """Convolution 3x3 (3 to 8, bias), ReLU, max pooling 2x2, convolution
    3x3 (8 to 8, bias), ReLU: the network of the unified-model chain."""

    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.pool = torch.nn.MaxPool2d(2)
        self.conv2 = torch.nn.Conv2d(8, 8, 3, padding=1)

    def forward(self, x):
        return torch.relu(self.conv2(self.pool(torch.relu(self.conv1(x)))))


class ConvOutlier(ConvPool):
    """The conv_pool network whose second convolution holds weights of
    N(0, 0.02) and one of 2.0 (100 sigma) in output channel 0, as trained
    nets do: one weight scale for the layer leaves the other channels a code
    or two."""

    def __init__(self):
        super().__init__()
        with torch.no_grad():
            self.conv2.weight.normal_(0.0, 0.02)
            self.conv2.weight[0, 3, 1, 1] = 2.0
            self.conv2.bias.uniform_(-0.02, 0.02)


class ConvPoolFC(ConvPool):
    """The conv_pool network with a classifier head: global average
    pooling, flatten, linear (10) and softmax."""

    def __init__(self, classes=10):
        super().__init__()
        self.gap = torch.nn.AdaptiveAvgPool2d(1)
        self.fc = torch.nn.Linear(8, classes)

    def forward(self, x):
        y = self.gap(super().forward(x))
        return torch.softmax(self.fc(torch.flatten(y, 1)), dim=1)


class ConvAdaptiveFC(ConvPool):
    """The conv_pool network pooled adaptively to 4x4 (4x4 windows of its
    16x16 map at size 32), flattened into a linear layer (10)."""

    def __init__(self, classes=10):
        super().__init__()
        self.adaptive = torch.nn.AdaptiveAvgPool2d((4, 4))
        self.fc = torch.nn.Linear(8 * 16, classes)

    def forward(self, x):
        return self.fc(torch.flatten(self.adaptive(super().forward(x)), 1))


class ConvPoolView(ConvPool):
    """The conv_pool network viewed by sizes read from the tensor, as older
    classifiers flatten (x.view(x.size(0), -1)): first into 4 times the
    channels (8x16x16 at size 32 to 32x64), a ReLU, then flat into a linear
    layer (10)."""

    def __init__(self, classes=10):
        super().__init__()
        self.fc = torch.nn.Linear(8 * 16 * 16, classes)

    def forward(self, x):
        y = super().forward(x)
        z = torch.relu(y.view(y.size(0), y.size(1) * 4, -1))
        return self.fc(z.view(z.size(0), -1))


class ConvPoolCeil(torch.nn.Module):
    """Max pooling in ceil mode, as googlenet and squeezenet pool: 3x3 by 2
    (16 of 32 rows, where the floor would give 15), then 3x3 by 2 with pads
    of 1, between convolutions and ReLUs."""

    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.pool1 = torch.nn.MaxPool2d(3, 2, ceil_mode=True)
        self.conv2 = torch.nn.Conv2d(8, 8, 3, padding=1)
        self.pool2 = torch.nn.MaxPool2d(3, 2, padding=1, ceil_mode=True)

    def forward(self, x):
        y = self.pool1(torch.relu(self.conv1(x)))
        return self.pool2(torch.relu(self.conv2(y)))


class ChannelShuffle(torch.nn.Module):
    """Convolutions around torchvision's channel shuffle (the reshape into
    groups by shapes taken from the tensor, the swap and the reshape back)
    of 2 and of 4 groups, as shufflenet_v2 shuffles."""

    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.conv2 = torch.nn.Conv2d(8, 8, 1)
        self.conv3 = torch.nn.Conv2d(8, 4, 1)

    @staticmethod
    def channel_shuffle(x, groups):
        # As torchvision.models.shufflenetv2.channel_shuffle writes it.
        batchsize, num_channels, height, width = x.size()
        channels_per_group = num_channels // groups
        x = x.view(batchsize, groups, channels_per_group, height, width)
        x = torch.transpose(x, 1, 2).contiguous()
        return x.view(batchsize, -1, height, width)

    def forward(self, x):
        channel_shuffle = self.channel_shuffle
        y = channel_shuffle(torch.relu(self.conv1(x)), 2)
        return self.conv3(channel_shuffle(self.conv2(y), 4))


class DeconvActive(torch.nn.Module):
    """Slopes and functions around transposed convolutions: convolution,
    per-channel PReLU, a grouped transposed convolution (stride 2), hard
    swish, a shared-slope PReLU, a transposed convolution back to 3
    channels and a sigmoid."""

    def __init__(self):
        super().__init__()
        self.conv = torch.nn.Conv2d(3, 8, 3, padding=1)
        self.prelu1 = torch.nn.PReLU(8, init=0.2)
        self.up = torch.nn.ConvTranspose2d(8, 6, 4, stride=2, padding=1, groups=2)
        self.prelu2 = torch.nn.PReLU(1, init=-0.3)
        self.down = torch.nn.ConvTranspose2d(6, 3, 3, padding=1)
        with torch.no_grad():
            self.prelu1.weight.uniform_(-0.5, 0.5)

    def forward(self, x):
        y = torch.nn.functional.hardswish(self.up(self.prelu1(self.conv(x))))
        return torch.sigmoid(self.down(self.prelu2(y)))


class SmallUNet(torch.nn.Module):
    """Two levels of convolutions, max pooling, bilinear upsampling
    (align_corners both ways) and concatenation of the skip paths."""

    def __init__(self, classes=2):
        super().__init__()

        def block(i, o):
            return torch.nn.Sequential(
                torch.nn.Conv2d(i, o, 3, padding=1), torch.nn.ReLU(),
                torch.nn.Conv2d(o, o, 3, padding=1), torch.nn.ReLU())

        self.enc1, self.enc2, self.mid = block(3, 8), block(8, 16), block(16, 32)
        self.pool = torch.nn.MaxPool2d(2)
        self.up2 = torch.nn.Upsample(scale_factor=2, mode="bilinear", align_corners=True)
        self.up1 = torch.nn.Upsample(scale_factor=2, mode="bilinear", align_corners=False)
        self.dec2, self.dec1 = block(32 + 16, 16), block(16 + 8, 8)
        self.head = torch.nn.Conv2d(8, classes, 1)

    def forward(self, x):
        e1 = self.enc1(x)
        e2 = self.enc2(self.pool(e1))
        m = self.mid(self.pool(e2))
        d2 = self.dec2(torch.cat([self.up2(m), e2], 1))
        d1 = self.dec1(torch.cat([self.up1(d2), e1], 1))
        return self.head(d1)


class PixelShuffleSR(torch.nn.Module):
    """Super-resolution by 3: two convolutions and PixelShuffle(3)."""

    def __init__(self):
        super().__init__()
        self.conv1 = torch.nn.Conv2d(3, 16, 3, padding=1)
        self.conv2 = torch.nn.Conv2d(16, 3 * 9, 3, padding=1)
        self.shuffle = torch.nn.PixelShuffle(3)

    def forward(self, x):
        return self.shuffle(self.conv2(torch.relu(self.conv1(x))))


class GridSampleNearest(torch.nn.Module):
    """A convolution sampled at a fixed grid (nearest, zeros padding); the
    grid reaches a little outside [-1, 1]."""

    def __init__(self, size):
        super().__init__()
        self.conv = torch.nn.Conv2d(3, 4, 3, padding=1)
        g = torch.rand(1, size, size, 2) * 2.2 - 1.1
        self.register_buffer("grid", g)

    def forward(self, x):
        y = self.conv(x)
        grid = self.grid.expand(x.shape[0], -1, -1, -1)
        return torch.nn.functional.grid_sample(y, grid, mode="nearest", padding_mode="zeros",
                                               align_corners=False)


class SegmentationOut(torch.nn.Module):
    """A torchvision segmentation model reduced to its "out" tensor."""

    def __init__(self, model):
        super().__init__()
        self.model = model

    def forward(self, x):
        return self.model(x)["out"]


def build(arch, size):
    if arch == "small_cnn":
        return SmallCNN()
    if arch == "small_unet":
        return SmallUNet()
    if arch == "conv_pool":
        return ConvPool()
    if arch == "conv_pool_fc":
        return ConvPoolFC()
    if arch == "conv_outlier":
        return ConvOutlier()
    if arch == "conv_pool_ceil":
        return ConvPoolCeil()
    if arch == "conv_adaptive_fc":
        return ConvAdaptiveFC()
    if arch == "conv_pool_view":
        return ConvPoolView()
    if arch == "deconv_active":
        return DeconvActive()
    if arch == "channel_shuffle":
        return ChannelShuffle()
    if arch == "pixel_shuffle_sr":
        return PixelShuffleSR()
    if arch == "grid_sample_nearest":
        return GridSampleNearest(size)
    import torchvision

    if hasattr(torchvision.models.video, arch):
        return getattr(torchvision.models.video, arch)(weights=None)
    if hasattr(torchvision.models.segmentation, arch):
        model = getattr(torchvision.models.segmentation, arch)(weights=None,
                                                               weights_backbone=None)
        return SegmentationOut(model)
    return getattr(torchvision.models, arch)(weights=None)


def randomise_batch_norm(model):
    for m in model.modules():
        if isinstance(m, torch.nn.modules.batchnorm._BatchNorm):
            with torch.no_grad():
                m.running_mean.uniform_(-0.5, 0.5)
                m.running_var.uniform_(0.5, 2.0)
                m.weight.uniform_(0.5, 1.5)
                m.bias.uniform_(-0.2, 0.2)


def load_weights(path):
    if path.endswith(".safetensors"):
        from safetensors.torch import load_file

        return load_file(path)
    return torch.load(path, map_location="cpu")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--arch", default="resnet18", help="small_cnn, conv_pool, conv_outlier, conv_pool_fc, conv_adaptive_fc, conv_pool_view, conv_pool_ceil, channel_shuffle, deconv_active, small_unet, pixel_shuffle_sr, grid_sample_nearest or a torchvision classifier, video classifier or segmentation model")
    p.add_argument("--out", required=True, help="TorchScript file to write")
    p.add_argument("--size", type=int, default=224, help="input height and width")
    p.add_argument("--batch", type=int, default=1)
    p.add_argument("--frames", type=int, default=8, help="clip length of a video classifier")
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--weights", help="state dict to load (.safetensors or torch.save file) "
                   "instead of seeded weights")
    a = p.parse_args()

    torch.manual_seed(a.seed)
    model = build(a.arch, a.size)
    if a.weights:
        model.load_state_dict(load_weights(a.weights), strict=True)
    else:
        randomise_batch_norm(model)
    model.eval()
    import torchvision

    video = hasattr(torchvision.models.video, a.arch)
    shape = [a.batch, 3] + ([a.frames] if video else []) + [a.size, a.size]
    with torch.no_grad():
        traced = torch.jit.trace(model, torch.rand(*shape))
    # The pages' commands name a folder of their own: make it, as a user expects.
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    traced.save(a.out)
    print("[" + ", ".join(str(d) for d in shape) + "]")


if __name__ == "__main__":
    main()
