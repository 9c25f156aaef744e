// The QY7104X arranger class, shared with the corvid2 arranger that derives
// from it: lanes, execution units and channel runs come from the chip
// description, so one class serves both chips.
#ifndef QYCOMPILER_QY7104X_COEFF_ARRANGER_H_
#define QYCOMPILER_QY7104X_COEFF_ARRANGER_H_

#include <cstdint>

#include "coeff_arrange/coeff_arranger.h"

namespace qycompiler {

// Lane layout of a per-channel tensor [1, C, 1, W] with C above the lane
// count: lane j holds channels j, j + L, ... one after another, each at a
// multiple of W (compact) or of W rounded up to the execution units
// (aligned). False when the tensor does not have that form.
bool reshape_coeff_for_broadcast_channel(const TPUInfo& chip, GraphEdge* e, bool align);

// Bytes per lane of the table of a per-channel requantisation of 8-bit
// data: (multiplier, shift, offset) rows one execution-unit line apart, the
// last one cut after its three words, then one 16-bit input zero point per
// row. The zero-point kernel reads the table so, globally and locally.
int64_t requant_zero_point_lane_bytes(const TPUInfo& chip, int64_t channels);

// Lays a [1, C, 1, 3] INT32 table of an 8-bit requantisation out in those
// lanes, as [1, lanes, 1, bytes] INT8, zero points 0.
bool lay_requant_zero_point_rows(const TPUInfo& chip, GraphEdge* table);

class QY7104XCoeffArranger : public CoeffArranger {
 public:
  using CoeffArranger::BiasaddArr;

  bool ConvWeightArr(GraphEdge* weight) override;
  bool ConvBiasArr(GraphEdge* bias) override;
  bool ConvWeightBiasArr(GraphEdge*, GraphEdge*) override { return false; }
  bool ConvWeightBiasRQArr(GraphEdge* weight, GraphEdge* bias, GraphEdge* requant) override;
  bool WinoWeightArr(GraphEdge*) override { return false; }
  bool WinoBiasArr(GraphEdge*) override { return false; }
  bool WinoWeightBiasArr(GraphEdge*, GraphEdge*) override { return false; }
  bool DeconvWeightArr(GraphEdge* weight) override;
  bool DeconvBiasArr(GraphEdge*) override { return false; }
  bool BiasaddArr(GraphEdge*) override { return false; }
  bool BNWeightArr(GraphEdge*) override { return false; }
  bool BNBiasArr(GraphEdge*) override { return false; }
  bool BNRshiftArr(GraphEdge*) override { return false; }
  bool ScaleWeightBiasRshiftArr(GraphEdge* scale, GraphEdge* bias, GraphEdge* rshift) override;
  // The scale layer reads unmerged scale and bias as they are.
  bool ScaleWeightArr(GraphEdge*) override { return false; }
  bool ScaleBiasArr(GraphEdge*) override { return false; }
  bool ScaleRshiftArr(GraphEdge* rshift) override;
  bool LSTMXweightArr(GraphEdge*) override { return false; }
  bool LSTMXbiasArr(GraphEdge*) override { return false; }
  bool LSTMHweightArr(GraphEdge*) override { return false; }
  bool LSTMXSweightArr(GraphEdge*) override { return false; }
  bool PytorchLSTMWeightArr(GraphEdge* weight) override;
  bool PytorchLSTMBiasArr(GraphEdge* bias) override;
  bool BroadcastBinCoeffArr(GraphEdge*) override { return false; }
  bool EltwiseBinCoeffArr(GraphEdge*) override { return false; }
  bool FcWeightArr(GraphEdge*) override { return false; }
  bool FcBiasArr(GraphEdge*) override { return false; }
  bool Conv3dWeightArr(GraphEdge* weight) override;
  bool Deconv3dWeightArr(GraphEdge* weight) override { return Conv3dWeightArr(weight); }
  bool BinaryShiftCoeffArr(GraphEdge*) override { return false; }
  bool ArithShiftNumArr(GraphEdge*) override { return false; }
  bool StrideCalcCoeffArr(GraphEdge*) override { return false; }
  bool Coeff2NeuronInputArr(GraphEdge*) override { return false; }
  bool Int32RequantCoeffArr(GraphEdge* requant) override;

 protected:
  // Where the sub-kernels of an 8- or 16-bit weight with a stride above 15
  // go: inside each output channel (false) or outermost (true).
  virtual bool sub_kernels_outermost() const { return false; }
  // Whether an 8-bit grouped weight is laid out for the QY7104X kernels that
  // compute several groups in one convolution (conv_group_packs.h); how many
  // 16-bit groups share one is the chip's to say.
  virtual bool packs_groups() const { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QY7104X_COEFF_ARRANGER_H_
