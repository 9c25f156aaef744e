// QY5180Scale: the chip generates no scale layer (see qy5180_no_form.h).
#include "chips/qy5180/layers/qy5180_no_form.h"
#include "layers/norm/qycompiler_scalelayer.h"

namespace qycompiler {

namespace {
constexpr char kScaleName[] = "QY5180Scale";
}  // namespace

class QY5180Scale : public QY5180NoForm<qycompiler_scalelayer, kScaleName> {};

std::shared_ptr<qycompiler_layer> Creator_QY5180_ScaleLayer() {
  return std::make_shared<QY5180Scale>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_SCALE, Creator_QY5180_ScaleLayer);

}  // namespace qycompiler
