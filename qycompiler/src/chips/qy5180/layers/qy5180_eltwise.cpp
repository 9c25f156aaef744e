// QY5180Eltwise: the chip generates no eltwise layer (see qy5180_no_form.h).
#include "chips/qy5180/layers/qy5180_no_form.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"

namespace qycompiler {

namespace {
constexpr char kEltwiseName[] = "QY5180Eltwise";
}  // namespace

class QY5180Eltwise : public QY5180NoForm<qycompiler_eltwiselayer, kEltwiseName> {};

std::shared_ptr<qycompiler_layer> Creator_QY5180_EltwiseLayer() {
  return std::make_shared<QY5180Eltwise>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_ELTWISE, Creator_QY5180_EltwiseLayer);

}  // namespace qycompiler
