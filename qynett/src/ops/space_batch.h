// SpaceToBatchND and BatchToSpaceND: the core's channels-first layer between
// an NHWC->NCHW transpose and the transpose back. A constant block shape or
// paddings (crops) travels as numbers, a computed one by its tensor's name.
#ifndef QYNETT_OPS_SPACE_BATCH_H_
#define QYNETT_OPS_SPACE_BATCH_H_

#include <string>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"

namespace qy {

using SpaceBatchBuilder = void (*)(void*, const char*, const int*, int, int, const char*,
                                   const int*, int, const char*, const int*, const char*);

template <SpaceBatchBuilder kBuilder>
class SpaceBatchMove : public QYOp {
 public:
  explicit SpaceBatchMove(const tensorflow::NodeDef& node) : QYOp(node) {}

  std::vector<int> addLayerInternal(void* handle) override {
    if (IN_DIMS(0) != 4) QYTF_FAIL() << "Check failed: IDIM(0) == 4 ";
    if (IN_DIMS(1) < 1 || getInputShape(1).dim_size(0) != 2)
      QYTF_FAIL() << "Check failed: ISHAPE_V(1)[0] == 2 ";
    if (IN_DIMS(2) < 1 || getInputShape(2).dim_size(0) != 2)
      QYTF_FAIL() << "Check failed: ISHAPE_V(2)[0] == 2 ";
    const std::vector<int> in = IN_SHAPE(0), out = OUT_SHAPE(0);
    const std::string otrans = desc("otrans");
    const std::string itrans = addInputToChannelsFirst(handle, 0, in);
    const std::vector<int> in_first = channelsFirst(in), out_first = channelsFirst(out);
    const int* in_nchw = in_first.data();

    const bool pad_dynamic = !isInputConstant(2), block_dynamic = !isInputConstant(1);
    std::vector<int> pads, block;
    if (!pad_dynamic) {
      pads = convertIntegerFlat(getInputTensor(2));
      QYTF_REFUSE_UNLESS(pads.size() == 4) << "paddings or crops of 2 x 2 elements";
    }
    if (!block_dynamic) block = convertIntegerFlat(getInputTensor(1));
    const std::string block_name = getInputName(1), pad_name = getInputName(2);
    kBuilder(handle, itrans.c_str(), in_nchw, 4, block_dynamic ? 1 : 0, block_name.c_str(),
             block_dynamic ? nullptr : block.data(), pad_dynamic ? 1 : 0, pad_name.c_str(),
             pad_dynamic ? nullptr : pads.data(), otrans.c_str());

    addResultToChannelsLast(handle, out_first);
    return {kValueFlag};
  }
};

}  // namespace qy

#endif  // QYNETT_OPS_SPACE_BATCH_H_
