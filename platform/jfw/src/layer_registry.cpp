/*
 * Keeps the table from layer type name to creator function, which the registerers at the bottom
 * fill during static initialization and which CreateLayer later consults by the type a layer
 * description names. Net::Init goes through CreateLayer for each layer it reads, so a type missing
 * from the list below cannot appear in a network. The input layer's shape handling is here too:
 * LayerSetUp checks how many shapes are given, and Reshape relies on that check when it picks one
 * per top.
 */
#include <glog/logging.h>

#include <map>

#include "jfw/layers.hpp"

namespace jfw {

namespace {

// The map is a function-local static, so it is built on the first call. Registerers run during
// static initialization, whose order across source files is not fixed; a plain global map could be
// used before it was constructed.
template <typename Dtype>
std::map<std::string, typename LayerRegistry<Dtype>::Creator>& creators() {
  static std::map<std::string, typename LayerRegistry<Dtype>::Creator> map;
  return map;
}

}  // namespace

// The first creator of a type wins: a second one under the same name is dropped with a warning and
// false, and the map stays as it was.
template <typename Dtype>
bool LayerRegistry<Dtype>::AddCreator(const std::string& type, Creator creator) {
  auto& map = creators<Dtype>();
  if (map.count(type) != 0) {
    LOG(WARNING) << "Layer type " << type << " has already registered. Ignored!";
    return false;
  }
  map.emplace(type, std::move(creator));
  return true;
}

// The lookup is an exact, case-sensitive match on the type string. An unknown type gives nullptr
// rather than a fatal line, which leaves it to the caller to report; Net::Init does so with the
// layer's name.
template <typename Dtype>
std::shared_ptr<Layer<Dtype>> LayerRegistry<Dtype>::CreateLayer(const LayerParameter& param) {
  auto& map = creators<Dtype>();
  auto it = map.find(param.type());
  if (it == map.end()) return nullptr;
  return it->second(param);
}

// Names come out in the map's byte order, not in registration order: "BN" precedes "BatchNorm"
// because 'N' sorts before 'a'.
template <typename Dtype>
std::vector<std::string> LayerRegistry<Dtype>::LayerTypeList() {
  std::vector<std::string> names;
  for (const auto& entry : creators<Dtype>()) names.push_back(entry.first);
  return names;
}

template class LayerRegistry<float>;

// With three tops, 0, 1 or 3 shapes pass and 2 are refused. Reshape indexes the shapes by top
// without a check of its own, so this must run first.
template <typename Dtype>
void InputLayer<Dtype>::LayerSetUp(const typename Layer<Dtype>::Blobs& bottom,
                                   const typename Layer<Dtype>::Blobs& top) {
  const InputParameter& p = this->layer_param_.input_param();
  const int shapes = p.shape_size();
  JFW_REFUSE_UNLESS(shapes == 0 || shapes == 1 || shapes == static_cast<int>(top.size()))
      << describe_layer(this->layer_param_.name(), "Input") << ": " << shapes
      << " input shapes for " << top.size() << " tops";
}

template <typename Dtype>
void InputLayer<Dtype>::Reshape(const typename Layer<Dtype>::Blobs& bottom,
                                const typename Layer<Dtype>::Blobs& top) {
  // The shapes of the description are set once; a caller may reshape the
  // inputs afterwards and reshape the network.
  const InputParameter& p = this->layer_param_.input_param();
  for (size_t i = 0; i < top.size(); ++i) {
    // A top that already has axes keeps them, which is what preserves a caller's own extents when
    // the network is reshaped. Without shapes in the description the top is left untouched.
    if (top[i]->num_axes() != 0 || p.shape_size() == 0) continue;
    // A lone shape serves each top; otherwise shape i belongs to top i.
    const BlobShape& shape = p.shape(p.shape_size() == 1 ? 0 : static_cast<int>(i));
    std::vector<int> extents;
    int64_t count = 1;
    for (int d = 0; d < shape.dim_size(); ++d) {
      const int64_t extent = shape.dim(d);
      JFW_REFUSE_UNLESS(extent >= 0 && extent <= INT_MAX)
          << describe_layer(this->layer_param_.name(), "Input") << ": input extent " << extent
          << " out of range";
      // The product cannot overflow 64 bits: both factors were just held to at most 2^31-1.
      // Checking after each factor matters, since a later product could otherwise wrap. Extents
      // 65536 and 32768 give 2^31 and are refused; a zero extent makes the count 0 and is
      // accepted.
      count *= extent;
      JFW_REFUSE_UNLESS(count <= INT_MAX) << describe_layer(this->layer_param_.name(), "Input")
                                          << ": input of more than 2^31-1 elements";
      extents.push_back(static_cast<int>(extent));
    }
    top[i]->Reshape(extents);
  }
}

// Nothing to compute: the layer has no source to read from, so the top keeps whatever values the
// caller put there.
template <typename Dtype>
void InputLayer<Dtype>::Forward_FixPoint(const typename Layer<Dtype>::Blobs& bottom,
                                         const typename Layer<Dtype>::Blobs& top) {}

template class InputLayer<float>;

// One registration per type; "ShapeSqueeze" is a second name of Squeeze.
#define JFW_REGISTER(NAME, CLASS)                                                                 \
  static LayerRegisterer<float> g_register_##NAME(#NAME, [](const LayerParameter& param) { \
    return std::shared_ptr<Layer<float>>(std::make_shared<CLASS<float>>(param));               \
  });
// The first argument becomes both the string to match against a layer's type and the tail of a
// variable name, so listing one type twice here fails to compile. The creator passes the
// description on unchanged: a layer made as "ShapeSqueeze" still carries that type in its
// parameter.
JFW_REGISTER(ShapeSqueeze, SqueezeLayer)
JFW_REGISTER(ShapeRef, ShapeRefLayer)
JFW_REGISTER(ShapeOp, ShapeOpLayer)
JFW_REGISTER(ShapePack, ShapePackLayer)
JFW_REGISTER(ShapeRange, ShapeRangeLayer)
JFW_REGISTER(ShapeReduce, ShapeReduceLayer)
JFW_REGISTER(ShapeReorder, ShapeReorderLayer)
JFW_REGISTER(ShapeReshape, ShapeReshapeLayer)
JFW_REGISTER(ShapeReverse, ShapeReverseLayer)
JFW_REGISTER(Input, InputLayer)
JFW_REGISTER(Output, OutputLayer)
JFW_REGISTER(Convolution, ConvolutionLayer)
JFW_REGISTER(Pooling, PoolingLayer)
JFW_REGISTER(Deconvolution, DeconvolutionLayer)
JFW_REGISTER(AdaptivePooling, AdaptivePoolingLayer)
JFW_REGISTER(ReLU, ReLULayer)
JFW_REGISTER(InnerProduct, InnerProductLayer)
JFW_REGISTER(Eltwise, EltwiseLayer)
JFW_REGISTER(Softmax, SoftmaxLayer)
JFW_REGISTER(Sigmoid, SigmoidLayer)
JFW_REGISTER(Identity, IdentityLayer)
JFW_REGISTER(Dropout, DropoutLayer)
JFW_REGISTER(ReduceFull, ReduceFullLayer)
JFW_REGISTER(Arg, ArgLayer)
JFW_REGISTER(Select, SelectLayer)
JFW_REGISTER(DtypeConvert, DtypeConvertLayer)
JFW_REGISTER(Active, ActiveLayer)
JFW_REGISTER(Concat, ConcatLayer)
JFW_REGISTER(Crop, CropLayer)
JFW_REGISTER(Slice, SliceLayer)
JFW_REGISTER(Split, SplitLayer)
JFW_REGISTER(SplitTF, SplitTFLayer)
JFW_REGISTER(ShapeSizeSlice, ShapeSizeSliceLayer)
JFW_REGISTER(ShapeSlice, ShapeSliceLayer)
JFW_REGISTER(ShapeSplit, ShapeSplitLayer)
JFW_REGISTER(Squeeze, SqueezeLayer)
JFW_REGISTER(Transpose, TransposeLayer)
JFW_REGISTER(SliceLike, SliceLikeLayer)
JFW_REGISTER(StridedSlice, StridedSliceLayer)
JFW_REGISTER(Permute, PermuteLayer)
JFW_REGISTER(Reshape, ReshapeLayer)
JFW_REGISTER(Reverse, ReverseLayer)
JFW_REGISTER(ShuffleChannel, ShuffleChannelLayer)
JFW_REGISTER(Reorg, ReorgLayer)
JFW_REGISTER(BatchToSpace, BatchToSpaceLayer)
JFW_REGISTER(SpaceToBatch, SpaceToBatchLayer)
JFW_REGISTER(DepthToSpace, DepthToSpaceLayer)
JFW_REGISTER(Interp, InterpLayer)
JFW_REGISTER(Expand, ExpandLayer)
JFW_REGISTER(ExpandDims, ExpandDimsLayer)
JFW_REGISTER(Flatten, FlattenLayer)
JFW_REGISTER(LRN, LRNLayer)
JFW_REGISTER(Normalize, NormalizeLayer)
JFW_REGISTER(GroupNorm, GroupNormLayer)
JFW_REGISTER(PriorBox, PriorBoxLayer)
JFW_REGISTER(ROIPooling, ROIPoolingLayer)
JFW_REGISTER(PSROIPooling, PSROIPoolingLayer)
JFW_REGISTER(RPN, RPNLayer)
JFW_REGISTER(GRU, GRULayer)
JFW_REGISTER(PytorchLSTM, PytorchLSTMLayer)
JFW_REGISTER(LSTM, LSTMLayer)
JFW_REGISTER(Pad, PadLayer)
JFW_REGISTER(Tile, TileLayer)
JFW_REGISTER(Upsample, UpsampleLayer)
JFW_REGISTER(UpsampleCopy, UpsampleCopyLayer)
JFW_REGISTER(BatchNorm, BatchNormLayer)
JFW_REGISTER(BN, BNLayer)
JFW_REGISTER(Bias, BiasLayer)
JFW_REGISTER(Coeff, CoeffLayer)
JFW_REGISTER(Coeff2Neuron, Coeff2NeuronLayer)
JFW_REGISTER(ConstantFill, ConstantFillLayer)
JFW_REGISTER(Scale, ScaleLayer)
JFW_REGISTER(BatchMatmul, BatchMatmulLayer)
JFW_REGISTER(PReLU, PReLULayer)
JFW_REGISTER(BroadcastBinary, BroadcastBinaryLayer)
JFW_REGISTER(EltwiseBinary, EltwiseBinaryLayer)
JFW_REGISTER(ConstBinary, ConstBinaryLayer)
JFW_REGISTER(Yolo, YoloLayer)
JFW_REGISTER(Yolov3DetectionOutput, Yolov3DetectionOutputLayer)
JFW_REGISTER(CPU, CPULayer)
JFW_REGISTER(DetectionOutput, DetectionOutputLayer)
JFW_REGISTER(ShapeAssign, ShapeAssignLayer)
JFW_REGISTER(ShapeCast, ShapeCastLayer)
JFW_REGISTER(ShapeConst, ShapeConstLayer)
JFW_REGISTER(ShapeExpandNDims, ShapeExpandNDimsLayer)
JFW_REGISTER(ShapeTile, ShapeTileLayer)
JFW_REGISTER(ShapeUnary, ShapeUnaryLayer)

}  // namespace jfw
