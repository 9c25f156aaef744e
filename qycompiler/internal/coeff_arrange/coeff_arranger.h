// Coefficient arrangement: every chip re-lays out the constant inputs of
// its layers (weights, biases, requantisation data, shifts) once per
// compilation, in place on the graph's tensors, into the formats its kernels
// read. The framework here walks the layers and picks the coefficients;
// each chip class answers the 34 re-layout operations.
#ifndef QYCOMPILER_COEFF_ARRANGER_H_
#define QYCOMPILER_COEFF_ARRANGER_H_

#include <memory>
#include <set>
#include <string>

#include "graph/qycompiler_basics.h"

namespace qycompiler {

class CoeffArranger {
 public:
  CoeffArranger() = default;
  virtual ~CoeffArranger() = default;
  CoeffArranger(const CoeffArranger&) = delete;
  CoeffArranger& operator=(const CoeffArranger&) = delete;

  // The re-layout operations, one per kind of coefficient: true when the
  // tensor has been re-laid out by this call, false when it was left as it is.
  virtual bool ConvWeightArr(GraphEdge* weight) = 0;
  virtual bool ConvBiasArr(GraphEdge* bias) = 0;
  virtual bool ConvWeightBiasArr(GraphEdge* weight, GraphEdge* bias) = 0;
  // bias may be null.
  virtual bool ConvWeightBiasRQArr(GraphEdge* weight, GraphEdge* bias, GraphEdge* requant) = 0;
  virtual bool WinoWeightArr(GraphEdge* weight) = 0;
  virtual bool WinoBiasArr(GraphEdge* bias) = 0;
  virtual bool WinoWeightBiasArr(GraphEdge* weight, GraphEdge* bias) = 0;
  virtual bool DeconvWeightArr(GraphEdge* weight) = 0;
  virtual bool DeconvBiasArr(GraphEdge* bias) = 0;
  virtual bool BiasaddArr(GraphEdge* bias) = 0;
  virtual bool BNWeightArr(GraphEdge* weight) = 0;
  virtual bool BNBiasArr(GraphEdge* bias) = 0;
  virtual bool BNRshiftArr(GraphEdge* rshift) = 0;
  // rshift may be null.
  virtual bool ScaleWeightBiasRshiftArr(GraphEdge* scale, GraphEdge* bias, GraphEdge* rshift) = 0;
  virtual bool ScaleWeightArr(GraphEdge* scale) = 0;
  virtual bool ScaleBiasArr(GraphEdge* bias) = 0;
  virtual bool ScaleRshiftArr(GraphEdge* rshift) = 0;
  virtual bool LSTMXweightArr(GraphEdge* weight) = 0;
  virtual bool LSTMXbiasArr(GraphEdge* bias) = 0;
  virtual bool LSTMHweightArr(GraphEdge* weight) = 0;
  virtual bool LSTMXSweightArr(GraphEdge* weight) = 0;
  virtual bool PytorchLSTMWeightArr(GraphEdge* weight) = 0;
  virtual bool PytorchLSTMBiasArr(GraphEdge* bias) = 0;
  virtual bool BroadcastBinCoeffArr(GraphEdge* operand) = 0;
  virtual bool EltwiseBinCoeffArr(GraphEdge* operand) = 0;
  virtual bool FcWeightArr(GraphEdge* weight) = 0;
  virtual bool FcBiasArr(GraphEdge* bias) = 0;
  virtual bool Conv3dWeightArr(GraphEdge* weight) = 0;
  virtual bool Deconv3dWeightArr(GraphEdge* weight) = 0;
  virtual bool BinaryShiftCoeffArr(GraphEdge* operand) = 0;
  virtual bool ArithShiftNumArr(GraphEdge* shift) = 0;
  virtual bool StrideCalcCoeffArr(GraphEdge* operand) = 0;
  virtual bool Coeff2NeuronInputArr(GraphEdge* coeff) = 0;
  virtual bool Int32RequantCoeffArr(GraphEdge* requant) = 0;

  // Arranges the coefficients of every layer of `graph`; the arranged set
  // starts empty and stays readable until the next call.
  void Execute(Graph* graph);
  std::set<GraphEdge*, IdCompare<GraphEdge>> GetArragedEdges() const { return arranged; }
  // A coefficient tensor that this Execute has not arranged yet.
  bool UnarrangedCoeff(GraphEdge* e) const;

  // Per-type dispatchers: they pick a layer's coefficient inputs, decide the
  // merges and hand the inputs to the operations above.
  void ConvArr(GraphNode* node);
  void WinoArr(GraphNode* node);
  void DeconvArr(GraphNode* node);
  void BiasaddArr(GraphNode* node);
  void BNArr(GraphNode* node);
  void ScaleArr(GraphNode* node);
  void LSTMArr(GraphNode* node);
  void PytorchLSTMArr(GraphNode* node);
  void BroadcastBinArr(GraphNode* node);
  void EltwiseBinArr(GraphNode* node);
  void FcArr(GraphNode* node);
  void Conv3dArr(GraphNode* node);
  void Deconv3dArr(GraphNode* node);
  void BinaryShiftArr(GraphNode* node);
  void ArithShiftArr(GraphNode* node);
  void StrideCalcArr(GraphNode* node);
  void Coeff2NeuronArr(GraphNode* node);
  void Int32RequantArr(GraphNode* node);

 protected:
  using edge_op_t = bool (CoeffArranger::*)(GraphEdge*);

  // Input k of node through op, unless it is missing, not a coefficient or
  // already arranged; recorded when op answers true.
  void arrange_input(GraphNode* node, size_t k, edge_op_t op);
  // Input k of node through op without the arranged test (fused
  // coefficients of a convolution); recorded when op answers true.
  void hand_over_input(GraphNode* node, size_t k, edge_op_t op);
  // Records `e` as arranged by the running Execute (no record outside it).
  void mark_arranged(GraphEdge* e);
  // Drops `e` from node's inputs and deletes it from the graph.
  void drop_input(GraphNode* node, GraphEdge*& e);
  // The chip of the graph being arranged; the current description outside
  // an arrangement.
  const TPUInfo& chip() const;

  Graph* graph = nullptr;
  std::set<GraphEdge*, IdCompare<GraphEdge>> arranged;
};

// Registers an arranger under a chip name at static initialisation; a name
// registered twice keeps its first arranger.
class CoeffArrangerReg {
 public:
  CoeffArrangerReg(const std::string& name, std::shared_ptr<CoeffArranger> arranger);
};

// The arranger of a chip; an unregistered name ends the process.
std::shared_ptr<CoeffArranger> getCoeffArranger(std::string name);
// Whether a chip has an arranger (chips whose arranger is not built skip
// the step).
bool hasCoeffArranger(const std::string& name);

// Who is handed each convolution and fully connected layer just before its
// coefficients are arranged (the result check keeps them as the front end
// gave them); null for none, as at start.
using coeff_keeper_t = void (*)(const GraphNode* layer);
void set_coeff_keepers(coeff_keeper_t conv, coeff_keeper_t fc);

// Gate reorder of PyTorch LSTM coefficients: src holds the four gate blocks
// (input, forget, cell, output) of rows x hidden elements one after another;
// dst row j holds the rows j of the gates input, forget, output, cell side by
// side.
template <typename T>
void pytorch_lstm_coeff_transfer(T* dst, const T* src, int rows, int hidden) {
  static const int kSlot[4] = {0, 1, 3, 2};
  for (int g = 0; g < 4; ++g) {
    const T* block = src + static_cast<int64_t>(g) * rows * hidden;
    for (int64_t j = 0; j < rows; ++j) {
      for (int64_t l = 0; l < hidden; ++l) {
        dst[j * 4 * hidden + kSlot[g] * hidden + l] = block[j * hidden + l];
      }
    }
  }
}

}  // namespace qycompiler

#endif  // QYCOMPILER_COEFF_ARRANGER_H_
