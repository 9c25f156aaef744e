// QY5180Batchnorm: the chip generates no batchnorm layer (see qy5180_no_form.h).
#include "chips/qy5180/layers/qy5180_no_form.h"
#include "layers/norm/qycompiler_batchnormlayer.h"

namespace qycompiler {

namespace {
constexpr char kBatchnormName[] = "QY5180Batchnorm";
}  // namespace

class QY5180Batchnorm : public QY5180NoForm<qycompiler_batchnormlayer, kBatchnormName> {};

std::shared_ptr<qycompiler_layer> Creator_QY5180_BatchnormLayer() {
  return std::make_shared<QY5180Batchnorm>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_BATCHNORM, Creator_QY5180_BatchnormLayer);

}  // namespace qycompiler
