// The wrapper over a loaded Darknet network and the walk that deploys its
// layers as core-library layers on an open compiler handle.
#ifndef QYNETD_LAYER_DEPLOY_H_
#define QYNETD_LAYER_DEPLOY_H_

#include <cstdint>

#include "cfg_check.h"
#include "dn_layer.h"
#include "qynetd_export.h"

extern "C" {

// One per loaded network; allocated zero-filled by load_qynetwork and owned
// by its caller (free_qynetwork releases what it holds, not the record).
struct qynetwork {
  int32_t layer_index;
  int32_t conv_count, connected_count, maxpool_count, softmax_count, crop_count, dropout_count,
      reorg_count, scale_count, batchnorm_count, upsample_count, activate_count, route_count,
      shortcut_count, yolo_count, region_count, scale_channels_count, avgpool_count;
  const char* input_name;
  char** layer_names;  // one 128-byte slot per layer, made when it is deployed
  int32_t max_batch;
  qynetd::dn_network* net;
};

QYNETD_API qynetwork* load_qynetwork(const char* cfg, const char* weights, int clear);
QYNETD_API void set_batch_qynetwork(qynetwork* net, int batch);
QYNETD_API void resize_qynetwork(qynetwork* net, int width, int height);
QYNETD_API float* qynetwork_predict(qynetwork* net, float* input);
QYNETD_API void clear_qynetwork(qynetwork* net);
QYNETD_API void free_qynetwork(qynetwork* net);
QYNETD_API void qynetwork_deploy(qynetwork* net, void* handle);
}

namespace qynetd {

constexpr int kNameSlot = 128;

// load_qynetwork for a given input shape (null: the description's own).
// The files are checked first; Darknet loads a copy of the description
// with that shape and one subdivision, made in `scratch_folder` (null:
// $TMPDIR) and removed once loaded.
qynetwork* load_qynetwork_shaped(const char* cfg, const char* weights, int clear,
                                 const cfg_shape* shape, const char* scratch_folder = nullptr);

// A wrapper over hand-made records (tests of kinds Darknet lacks).
qynetwork* wrap_records(dn_network* records);

}  // namespace qynetd

#endif  // QYNETD_LAYER_DEPLOY_H_
