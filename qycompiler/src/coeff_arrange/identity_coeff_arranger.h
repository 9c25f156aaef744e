// An arranger that leaves every coefficient in its input layout: the base
// of the chips that re-lay out only a few kinds.
#ifndef QYCOMPILER_IDENTITY_COEFF_ARRANGER_H_
#define QYCOMPILER_IDENTITY_COEFF_ARRANGER_H_

#include "coeff_arrange/coeff_arranger.h"

namespace qycompiler {

// Answers false to every request declared here and touches no edge, so a derived class overrides
// just the kinds it rearranges and inherits this answer for the rest. It adds no data members, and
// its methods can be called in any order.
class IdentityCoeffArranger : public CoeffArranger {
 public:
  using CoeffArranger::BiasaddArr;

  // The parameter is unnamed because nothing reads it, so the edge keeps its shape, type and data,
  // and even a null pointer does no harm here.
  bool ConvWeightArr(GraphEdge*) override { return false; }
  bool ConvBiasArr(GraphEdge*) override { return false; }
  // Does not go through the single hooks: a class that overrides only ConvWeightArr still answers
  // false for the weight and bias pair.
  bool ConvWeightBiasArr(GraphEdge*, GraphEdge*) override { return false; }
  bool ConvWeightBiasRQArr(GraphEdge*, GraphEdge*, GraphEdge*) override { return false; }
  bool WinoWeightArr(GraphEdge*) override { return false; }
  bool WinoBiasArr(GraphEdge*) override { return false; }
  bool WinoWeightBiasArr(GraphEdge*, GraphEdge*) override { return false; }
  bool DeconvWeightArr(GraphEdge*) override { return false; }
  bool DeconvBiasArr(GraphEdge*) override { return false; }
  // This override alone would hide any other BiasaddArr overloads of the base from name lookup;
  // the using-declaration above keeps them callable on this type.
  bool BiasaddArr(GraphEdge*) override { return false; }
  bool BNWeightArr(GraphEdge*) override { return false; }
  bool BNBiasArr(GraphEdge*) override { return false; }
  bool BNRshiftArr(GraphEdge*) override { return false; }
  bool ScaleWeightBiasRshiftArr(GraphEdge*, GraphEdge*, GraphEdge*) override { return false; }
  bool ScaleWeightArr(GraphEdge*) override { return false; }
  bool ScaleBiasArr(GraphEdge*) override { return false; }
  bool ScaleRshiftArr(GraphEdge*) override { return false; }
  bool LSTMXweightArr(GraphEdge*) override { return false; }
  bool LSTMXbiasArr(GraphEdge*) override { return false; }
  bool LSTMHweightArr(GraphEdge*) override { return false; }
  bool LSTMXSweightArr(GraphEdge*) override { return false; }
  bool PytorchLSTMWeightArr(GraphEdge*) override { return false; }
  bool PytorchLSTMBiasArr(GraphEdge*) override { return false; }
  bool BroadcastBinCoeffArr(GraphEdge*) override { return false; }
  bool EltwiseBinCoeffArr(GraphEdge*) override { return false; }
  bool FcWeightArr(GraphEdge*) override { return false; }
  bool FcBiasArr(GraphEdge*) override { return false; }
  bool Conv3dWeightArr(GraphEdge*) override { return false; }
  bool Deconv3dWeightArr(GraphEdge*) override { return false; }
  bool BinaryShiftCoeffArr(GraphEdge*) override { return false; }
  bool ArithShiftNumArr(GraphEdge*) override { return false; }
  bool StrideCalcCoeffArr(GraphEdge*) override { return false; }
  bool Coeff2NeuronInputArr(GraphEdge*) override { return false; }
  bool Int32RequantCoeffArr(GraphEdge*) override { return false; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_IDENTITY_COEFF_ARRANGER_H_
