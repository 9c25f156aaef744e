// Coefficient layouts of corvid2: those of the QY7104X with the chip's own
// lanes, execution units and channel runs (read from the chip description),
// sub-kernels outermost, and unmerged scale coefficients spread per lane.
#include <memory>

#include "chips/qy7104x/qy7104x_coeff_arranger.h"

namespace qycompiler {

class Corvid2CoeffArranger : public QY7104XCoeffArranger {
 public:
  bool ScaleWeightArr(GraphEdge* scale) override {
    return reshape_coeff_for_broadcast_channel(chip(), scale, false);
  }
  bool ScaleBiasArr(GraphEdge* bias) override {
    return reshape_coeff_for_broadcast_channel(chip(), bias, false);
  }

 protected:
  bool sub_kernels_outermost() const override { return true; }
  // Its recorded kernels take one group a convolution.
  bool packs_groups() const override { return false; }
};

namespace {
std::shared_ptr<CoeffArranger> Corvid2CoAr(new Corvid2CoeffArranger());
CoeffArrangerReg coeff_arr_reg_Corvid2("Corvid2", Corvid2CoAr);
}  // namespace

}  // namespace qycompiler
