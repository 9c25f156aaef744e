"""Writes a PaddlePaddle inference model for qypaddle: a paddle.vision
classifier (untrained, seeded) or the small test CNN, in eval mode with the
batch-norm statistics and affine parameters randomised, saved with
paddle.jit.save as <out>/model.pdmodel and <out>/model.pdiparams.

Usage: make_paddle_model.py NAME OUT [SIZE]
  NAME  resnet18, mobilenet_v2 or any paddle.vision.models constructor;
        small_cnn for the test CNN
  SIZE  the input's height and width (default 224)
Run it with the PaddlePaddle venv's interpreter (QY_PADDLE_PYTHON).
"""
import sys

import numpy as np
import paddle


class SmallCNN(paddle.nn.Layer):
    """conv, batch norm, relu, max pool, a residual add, adaptive average
    pool, flatten and a linear layer."""

    def __init__(self):
        super().__init__()
        self.conv1 = paddle.nn.Conv2D(3, 8, 3, padding=1)
        self.bn1 = paddle.nn.BatchNorm2D(8)
        self.pool = paddle.nn.MaxPool2D(2, 2)
        self.conv2 = paddle.nn.Conv2D(8, 8, 3, padding=1, bias_attr=False)
        self.bn2 = paddle.nn.BatchNorm2D(8)
        self.gap = paddle.nn.AdaptiveAvgPool2D(1)
        self.fc = paddle.nn.Linear(8, 5)

    def forward(self, x):
        y = self.pool(paddle.nn.functional.relu(self.bn1(self.conv1(x))))
        y = paddle.nn.functional.relu(self.bn2(self.conv2(y)) + y)
        return self.fc(paddle.flatten(self.gap(y), 1))


def randomise_batch_norms(model, rng):
    for layer in model.sublayers():
        if isinstance(layer, (paddle.nn.BatchNorm2D, paddle.nn.BatchNorm)):
            c = layer._mean.shape[0]
            layer._mean.set_value(rng.uniform(-0.5, 0.5, c).astype("float32"))
            layer._variance.set_value(rng.uniform(0.5, 2.0, c).astype("float32"))
            layer.weight.set_value(rng.uniform(0.5, 1.5, c).astype("float32"))
            layer.bias.set_value(rng.uniform(-0.5, 0.5, c).astype("float32"))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    name, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) == 4 else 224
    paddle.seed(7)
    rng = np.random.RandomState(7)
    if name == "small_cnn":
        model = SmallCNN()
    else:
        model = getattr(paddle.vision.models, name)(pretrained=False)
    randomise_batch_norms(model, rng)
    model.eval()
    spec = [paddle.static.InputSpec([1, 3, size, size], "float32", "x")]
    paddle.jit.save(model, out + "/model", input_spec=spec)


if __name__ == "__main__":
    main()
