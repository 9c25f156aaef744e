// QY5180 classes of the layer kinds served by a generic class that the chip
// has no kernel for: the compile stops rather than leave an output
// unwritten.
#include <cstdlib>

#include "layers/older_chips/older_chip_classes.h"
#include "layers/movement/qycompiler_matrix_band_partlayer.h"
#include "layers/movement/qycompiler_outputlayer.h"
#include "layers/control/qycompiler_recurrentlayers.h"
#include "layers/movement/qycompiler_unfoldlayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY5180Unfold : public qycompiler_unfoldlayer {
 public:
  void global_layer_proc() override {
    QY_FATAL_NO_TRACE("Unfold layer is not supported on this backend yet!");
  }
};

class QY5180MatrixBandPart : public qycompiler_matrix_band_partlayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "Matrix band part layer is not supported on this backend yet!";
    exit(-1);
  }
};

class QY5180Gru : public qycompiler_grulayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "GRU layer is not supported on this backend yet!";
    exit(-1);
  }
};

// The model's outputs are not placed on this chip.
class QY5180Output : public qycompiler_outputlayer {
 public:
  void global_layer_proc() override { QY_FATAL_NO_TRACE("unkown QY TPU"); }
};

REGISTER_OLDER_CHIP_CLASS(QY5180, QYNET_OUTPUT, QY5180Output);
REGISTER_OLDER_CHIP_CLASS(QY5180, QYNET_UNFOLD, QY5180Unfold);
REGISTER_OLDER_CHIP_CLASS(QY5180, QYNET_MATRIX_BAND_PART, QY5180MatrixBandPart);
REGISTER_OLDER_CHIP_CLASS(QY5180, QYNET_GRU, QY5180Gru);

}  // namespace qycompiler
