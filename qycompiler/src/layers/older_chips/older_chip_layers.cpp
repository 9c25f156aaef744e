// The layer classes of the QY7104 still to be built:
// X(chip, layer type, generic class, class suffix, what the generic class
// leaves to the chip class). Each row defines the
// class QY<chip><suffix>, its creator Creator_<chip>_<suffix>Layer and the
// registrar g_Creator_f_<chip>_<type>.
#include <memory>
#include <string>

#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_activelayer.h"
#include "layers/qycompiler_arglayer.h"
#include "layers/qycompiler_axesslicelayer.h"
#include "layers/qycompiler_batchnormlayer.h"
#include "layers/qycompiler_coeff2neuronlayer.h"
#include "layers/qycompiler_concatlayer.h"
#include "layers/qycompiler_conv3dlayers.h"
#include "layers/qycompiler_convlayer.h"
#include "layers/qycompiler_deconvlayer.h"
#include "layers/qycompiler_eltwiselayer.h"
#include "layers/qycompiler_expanddimlayer.h"
#include "layers/qycompiler_fclayer.h"
#include "layers/qycompiler_groupnormlayer.h"
#include "layers/qycompiler_indexlayers.h"
#include "layers/qycompiler_interplayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_lutlayer.h"
#include "layers/qycompiler_maskedfilllayer.h"
#include "layers/qycompiler_mulshiftlayer.h"
#include "layers/qycompiler_normalizelayer.h"
#include "layers/qycompiler_pad3dlayer.h"
#include "layers/qycompiler_padlayer.h"
#include "layers/qycompiler_pooling3dlayer.h"
#include "layers/qycompiler_poolinglayer.h"
#include "layers/qycompiler_prelulayer.h"
#include "layers/qycompiler_priorboxlayer.h"
#include "layers/qycompiler_recurrentlayers.h"
#include "layers/qycompiler_relulayer.h"
#include "layers/qycompiler_reorglayer.h"
#include "layers/qycompiler_reshapelayer.h"
#include "layers/qycompiler_roilayers.h"
#include "layers/qycompiler_rpnproposallayer.h"
#include "layers/qycompiler_scalelayer.h"
#include "layers/qycompiler_slicelayer.h"
#include "layers/qycompiler_softmaxlayer.h"
#include "layers/qycompiler_splittflayer.h"
#include "layers/qycompiler_squeezedimlayer.h"
#include "layers/qycompiler_ssd_detect_outlayer.h"
#include "layers/qycompiler_strideslicelayer.h"
#include "layers/qycompiler_topklayer.h"
#include "layers/qycompiler_triangularizelayer.h"
#include "layers/qycompiler_upsamplelayer.h"
#include "layers/qycompiler_upsamplemasklayer.h"
#include "layers/qycompiler_where_squeeze_gatherlayer.h"
#include "layers/qycompiler_yololayer.h"
#include "layers/qycompiler_yolov3_detect_outlayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

void older_chip_hook_not_built(qytpu_arch chip, int layer_type, const char* suffix,
                               const char* hook) {
  const char* name = chip == QY7102 ? "QY7102" : chip == QY7104 ? "QY7104" : "QY5180";
  QY_FATAL_NO_TRACE("%s%s::%s: %s on %s is not built yet", name, suffix, hook,
                    get_layer_type_display_name(layer_type).c_str(), name);
}

namespace {

#define QY7104_LAYER_CLASSES(X)                                                                   \
  X(QY7104, QYNET_UPSAMPLE, qycompiler_upsamplelayer, Upsample, kLeavesNothing)                   \
  X(QY7104, QYNET_INTERP, qycompiler_interplayer, Interp, kLeavesNothing)                         \
  X(QY7104, QYNET_UPSAMPLEMASK, qycompiler_upsamplemasklayer, UpsampleMask, kLeavesNothing)       \
  X(QY7104, QYNET_SPLIT_TF, qycompiler_splittflayer, Splittf, kLeavesNothing)                     \
  X(QY7104, QYNET_YOLO, qycompiler_yololayer, Yolo, kLeavesNothing)                               \
  X(QY7104, QYNET_SSD_DETECT_OUT, qycompiler_ssd_detect_outlayer, SSDDetectOut, kLeavesNothing)   \
  X(QY7104, QYNET_YOLOV3_DETECT_OUT, qycompiler_yolov3_detect_outlayer, Yolov3DetectOut,          \
    kLeavesNothing)

#define QY_OLDER_CHIP_SUFFIX(chip, type, generic, suffix, left) \
  constexpr char k##chip##suffix##Name[] = #suffix;
#define QY_OLDER_CHIP_CLASS(chip, type, generic, suffix, left)                           \
  using chip##suffix = OlderChipLayer<generic, chip, type, k##chip##suffix##Name, left>; \
  std::shared_ptr<qycompiler_layer> Creator_##chip##_##suffix##Layer() {                 \
    return std::shared_ptr<qycompiler_layer>(new chip##suffix());                        \
  }                                                                                      \
  REGISTER_QYCOMPILER_LAYER(chip, type, Creator_##chip##_##suffix##Layer);
#define QY_OLDER_CHIP_ROW(chip, type, generic, suffix, left) \
  QY_OLDER_CHIP_SUFFIX(chip, type, generic, suffix, left)    \
  QY_OLDER_CHIP_CLASS(chip, type, generic, suffix, left)

QY7104_LAYER_CLASSES(QY_OLDER_CHIP_ROW)

}  // namespace

}  // namespace qycompiler
