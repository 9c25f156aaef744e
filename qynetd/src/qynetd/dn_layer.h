// The Darknet front end's own view of a loaded network: one record per
// Darknet layer with the fields the deployment reads. The adapter fills it
// from the framework's structures; the deployment walk and its tests work on
// these records only, so layer kinds the installed Darknet lacks can be
// exercised with hand-made records.
#ifndef QYNETD_DN_LAYER_H_
#define QYNETD_DN_LAYER_H_

#include <string>
#include <vector>

namespace qynetd {

// In the order of the kinds listing (the registry of kinds.h is ascending
// by kind).
enum class dn_kind {
  convolutional,
  connected,
  maxpool,
  avgpool,
  softmax,
  dropout,
  crop,
  route,
  shortcut,
  upsample,
  reorg,
  yolo,
  region,
  scale_channels,  // no section: deployed from hand-made records only
  other,           // anything the deployment has no road for
};

enum class dn_activation { logistic, relu, relie, linear, leaky, swish, mish, other };

struct dn_layer {
  dn_kind kind = dn_kind::other;
  int type_value = 0;  // the framework's own layer-type value (for messages)
  dn_activation activation = dn_activation::linear;
  int activation_value = 3;  // the framework's own activation value
  int batch_normalize = 0;
  int batch = 0, c = 0, h = 0, w = 0;
  int out_c = 0, out_h = 0, out_w = 0;
  int n = 0;
  int groups = 1, group_id = 0;
  int size = 0, stride = 0;
  int pool_stride_h = 0, pool_stride_w = 0;  // per-axis pooling strides
  int reverse = 0, pad = 0, scale_wh = 0, index = 0;
  float alpha = 1.0f, beta = 1.0f;
  float temperature = 1.0f;
  int noadjust = 0;
  int softmax = 0, classes = 0, coords = 0, background = 0;
  bool softmax_tree = false;
  std::vector<int> input_layers;
  const float* weights = nullptr;
  const float* biases = nullptr;
  const float* scales = nullptr;
  const float* rolling_mean = nullptr;
  const float* rolling_variance = nullptr;
  float* output = nullptr;  // reference values after a forward run
};

struct dn_network {
  int n = 0;
  int batch = 0, h = 0, w = 0, c = 0;
  std::vector<dn_layer> layers;
  void* framework = nullptr;  // the framework's network, owned by the adapter
};

}  // namespace qynetd

#endif  // QYNETD_DN_LAYER_H_
