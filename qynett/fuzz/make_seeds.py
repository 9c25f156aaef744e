"""Writes the GraphDef reader fuzzer's seeds: small frozen graphs built with
TensorFlow's own graph API, each after the fuzzer's layout byte (0: a
frozen graph file).

Usage: make_seeds.py OUT_FOLDER   (with the TensorFlow venv's interpreter;
run once, the seeds are kept in the tree)
"""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
import numpy as np
import tensorflow as tf

v1 = tf.compat.v1


def conv_net():
    rng = np.random.RandomState(3)
    x = v1.placeholder(tf.float32, [1, 6, 6, 3], name="input")
    w = tf.constant(rng.uniform(-1, 1, (3, 3, 3, 2)).astype("float32"))
    y = tf.nn.conv2d(x, w, strides=[1, 1, 1, 1], padding="SAME", data_format="NHWC")
    y = tf.nn.relu(tf.nn.bias_add(y, tf.constant([0.5, -0.5])))
    y = tf.nn.max_pool2d(y, 2, 2, "VALID")
    y = tf.reshape(y, [1, 18])
    y = tf.matmul(y, tf.constant(rng.uniform(-1, 1, (18, 4)).astype("float32")))
    tf.nn.softmax(y, name="prob")


def flow_net():
    x = v1.placeholder(tf.float32, [2, 3], name="x")
    i = v1.placeholder(tf.int32, [2], name="idx")
    a = tf.concat([x, x * 2.0], axis=1)
    b = tf.gather(a, i, axis=0)
    c = tf.transpose(tf.strided_slice(b, [0, 1], [2, 5], [1, 2]))
    tf.identity(tf.reduce_mean(tf.sigmoid(c), axis=0, keepdims=True) + tf.cast(i[0], tf.float32),
                name="out")


def main():
    out = sys.argv[1]
    for name, build in (("conv_net", conv_net), ("flow_net", flow_net)):
        graph = tf.Graph()
        with graph.as_default():
            build()
        with open(os.path.join(out, name + ".pb"), "wb") as f:
            f.write(b"\0" + graph.as_graph_def().SerializeToString())


if __name__ == "__main__":
    main()
