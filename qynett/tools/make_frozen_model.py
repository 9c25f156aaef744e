"""Writes a frozen TensorFlow GraphDef of a seeded Keras network for qynett.

Usage: make_frozen_model.py NET OUTDIR [SIZE] [SEED]
  NET     resnet50, mobilenet_v2, vgg16, nasnetmobile (keras.applications,
          weights=None, classifier_activation=None) or cnn (a small test network: Conv2D
          "same", batch norm, ReLU, max pooling, a residual add, global
          average pooling, dense)
  SIZE    input height and width (default 224; 16 for cnn)
  SEED    seed of the weights, the batch-norm values and the input (0)

Every batch norm gets random moving statistics and affine parameters, so
none of them is an identity. OUTDIR gets NET.pb (the graph, variables
folded into constants by convert_variables_to_constants_v2), input0.npy (a
stored input, float32 in [0, 1) like qynett's generated ones; pass the
folder as --input_folder) and NET.logits.npy (TensorFlow's output for it).
The last three lines printed are "input: NAME", "output: NAME" and
"shape: [N,H,W,C]", the values of qynett's --input_names, --output_names
and --shapes."""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
# TensorFlow's oneDNN kernels off, as qynett computes its reference values
# (docs/frontends/tensorflow.md): NET.logits.npy is what qynett's run gives.
os.environ["TF_ENABLE_ONEDNN_OPTS"] = "0"
import numpy as np
import tensorflow as tf
import keras
from tensorflow.python.framework.convert_to_constants import (
    convert_variables_to_constants_v2)

NETS = ("resnet50", "mobilenet_v2", "vgg16", "nasnetmobile", "cnn")


def small_cnn(size):
    x = keras.Input((size, size, 3))
    y = keras.layers.Conv2D(8, 3, padding="same")(x)
    y = keras.layers.BatchNormalization()(y)
    y = keras.layers.ReLU()(y)
    y = keras.layers.MaxPooling2D(2)(y)
    z = keras.layers.Conv2D(8, 3, padding="same")(y)
    z = keras.layers.BatchNormalization()(z)
    y = keras.layers.ReLU()(keras.layers.Add()([y, z]))
    y = keras.layers.GlobalAveragePooling2D()(y)
    return keras.Model(x, keras.layers.Dense(10)(y))


def build(net, size):
    shape = (size, size, 3)
    if net == "resnet50":
        return keras.applications.ResNet50(weights=None, input_shape=shape,
                                           classifier_activation=None)
    if net == "mobilenet_v2":
        return keras.applications.MobileNetV2(weights=None, input_shape=shape,
                                              classifier_activation=None)
    if net == "vgg16":
        return keras.applications.VGG16(weights=None, input_shape=shape,
                                        classifier_activation=None)
    if net == "nasnetmobile":
        return keras.applications.NASNetMobile(weights=None, input_shape=shape,
                                               classifier_activation=None)
    return small_cnn(size)


def randomise_batch_norms(model, rng):
    for layer in model.layers:
        if not isinstance(layer, keras.layers.BatchNormalization):
            continue
        c = layer.moving_mean.shape[0]
        layer.gamma.assign(rng.uniform(0.5, 1.5, c).astype(np.float32))
        layer.beta.assign((0.1 * rng.standard_normal(c)).astype(np.float32))
        layer.moving_mean.assign((0.1 * rng.standard_normal(c)).astype(np.float32))
        layer.moving_variance.assign(rng.uniform(0.5, 1.5, c).astype(np.float32))


def main(argv):
    if len(argv) < 2 or argv[0] not in NETS:
        sys.exit("usage: make_frozen_model.py {%s} OUTDIR [SIZE] [SEED]" % ",".join(NETS))
    net, out = argv[0], argv[1]
    try:
        size = int(argv[2]) if len(argv) > 2 else (16 if net == "cnn" else 224)
        seed = int(argv[3]) if len(argv) > 3 else 0
    except ValueError:
        sys.exit("make_frozen_model.py: SIZE and SEED are whole numbers")
    # Keras' applications refuse inputs below 32 themselves (caught
    # below); the small network needs two pixels for its pooling.
    if size < 2:
        sys.exit("make_frozen_model.py: SIZE must be at least 2")
    keras.utils.set_random_seed(seed)
    rng = np.random.default_rng(seed)
    try:
        model = build(net, size)
    except ValueError as e:  # Keras' own refusal of the size
        sys.exit("make_frozen_model.py: %s" % e)
    randomise_batch_norms(model, rng)

    shape = [1, size, size, 3]
    fn = tf.function(lambda x: model(x, training=False))
    concrete = fn.get_concrete_function(tf.TensorSpec(shape, tf.float32, name="input"))
    frozen = convert_variables_to_constants_v2(concrete)
    graph = frozen.graph.as_graph_def()
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, net + ".pb"), "wb") as f:
        f.write(graph.SerializeToString())

    x = rng.random(shape, dtype=np.float32)
    np.save(os.path.join(out, "input0.npy"), x)
    logits = frozen(tf.constant(x))
    logits = logits[0] if isinstance(logits, (list, tuple)) else logits
    np.save(os.path.join(out, net + ".logits.npy"), logits.numpy())

    inputs = [t.name.split(":")[0] for t in frozen.inputs]
    outputs = [t.name.split(":")[0] for t in frozen.outputs]
    print("op types: " + " ".join(sorted({n.op for n in graph.node})))
    print("input: " + ",".join(inputs))
    print("output: " + ",".join(outputs))
    print("shape: [" + ",".join(str(d) for d in shape) + "]")


if __name__ == "__main__":
    main(sys.argv[1:])
