// Caffe2's proposal generation, on the host. The reference values of both
// outputs are replaced by a plain decoding of the first anchor positions (no
// sort, size filter or suppression) with a fixed row count, the count the
// CPU layer declares.
#include <torch/script.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

// Turns a proposal node into one host layer and supplies matching reference values for its two
// outputs. The shape checks run when input 0 is adjusted and again when the layer is added, since
// both the decoding and the layer depend on them. The row count comes from one helper used by the
// scores, the boxes and the check on the declared output, so the three cannot drift apart. No
// state is kept between calls; each method reads the node's inputs afresh.
class GenerateProposals : public QYOp {
 public:
  using QYOp::QYOp;

  // Input 0 serves as the hook for validating all four tensors together; its value is put back
  // unchanged.
  const c10::IValue* adjustInput(const c10::IValue* value, int index) const override {
    if (index != 0) return value;
    checkShapes();
    replaceValue(getInputTaggedName(0), value);
    return value;
  }

  // Output 0 is the boxes and output 1 the scores; any further output keeps its own value.
  const c10::IValue* adjustOutput(const c10::IValue* value, int index) const override {
    if (index == 1) return new c10::IValue(scores());
    if (index == 0) return new c10::IValue(boxes());
    return value;
  }

  std::vector<int> addLayerInternal() override {
    checkShapes();
    for (size_t i = 0; i < 4; ++i) tryAddConstant(i);
    const int num_boxes = numBoxes();
    // The output's shape must already have the reduced row count that the replaced reference
    // values carry.
    QY_OP_CHECK("generate_proposals", OSV(0)[0] == num_boxes);
    // checkShapes refuses only anchors narrower than 4, so wider ones are stopped here.
    QY_OP_CHECK("generate_proposals", ISV(3)[1] == 4);
    cpu_generate_proposals_param param{};
    // Inputs 7 to 12 reach only the layer, while 4, 5, 6 and 13 also steer the reference values. A
    // change in how one of those four is read must be made in both places.
    param.spatial_scale = TO_FLOAT(4);
    param.pre_nms_top_n = static_cast<int32_t>(TO_INT(5));
    param.post_nms_top_n = static_cast<int32_t>(TO_INT(6));
    param.nms_threshold = TO_FLOAT(7);
    param.min_size = TO_FLOAT(8);
    param.angle_bound_on = TO_BOOL(9) ? 1 : 0;
    param.angle_bound_lo = static_cast<int32_t>(TO_INT(10));
    param.angle_bound_hi = static_cast<int32_t>(TO_INT(11));
    param.clip_angle_threshold = TO_FLOAT(12);
    param.legacy_plus_one = TO_BOOL(13) ? 1 : 0;
    Names inputs;
    Shapes shapes;
    for (size_t i = 0; i < 4; ++i) {
      inputs.push_back(getInputTaggedName(i));
      shapes.push_back(ISV(i));
    }
    addCpu(inputs, shapes, Types(4, DTYPE_FP32), {getOutputTaggedName(0), getOutputTaggedName(1)},
           {OSV(0), OSV(1)}, {DTYPE_FP32, DTYPE_FP32}, CPU_GENERATE_PROPOSALS, &param,
           sizeof(param));
    return {kValueArgument, kValueArgument};
  }

 private:
  // A*H*W, cut to the kept counts before and after suppression.
  int numBoxes() const {
    const std::vector<int> s = ISV(0);
    // A limit of zero or less means no limit. With A = 3 and H = W = 10 there are 300 positions;
    // pre = 100 cuts them to 100, then post = 50 to 50, while post = 200 would leave 100.
    int n = s[1] * s[2] * s[3];
    const int64_t pre = TO_INT(5), post = TO_INT(6);
    if (pre > 0 && pre < n) n = static_cast<int>(pre);
    if (post > 0 && post <= n) n = static_cast<int>(post);
    return n;
  }

  at::Tensor scores() const {
    const int n = numBoxes();
    const at::Tensor s = IVALUE(0)->toTensor().contiguous().to(at::kFloat);
    // Flattening [1, A, H, W] makes the anchor the slowest index and the column the fastest, the
    // same order as the loops in boxes(), so score i belongs to box i. The clone gives the result
    // storage of its own, apart from the input's.
    return s.reshape({-1}).slice(0, 0, n).clone();
  }

  // Decodes each box as a shift of the anchor's centre and an exponential scaling of its size,
  // then clips it to the image. A row is [image, x1, y1, x2, y2].
  at::Tensor boxes() const {
    const int num_boxes = numBoxes();
    const double clip = std::log(1000.0 / 16.0);
    const std::vector<int> deltas_shape = ISV(1);
    const int K = ISV(3)[1];
    const int A = deltas_shape[1] / K;
    const int H = deltas_shape[2], W = deltas_shape[3];
    const int64_t HW = static_cast<int64_t>(H) * W;
    const int images = deltas_shape[0];
    const int info_len = ISV(2)[1];
    // The step between neighbouring cells in image pixels: a spatial scale of 0.0625 gives 16.
    const float stride = 1.0f / TO_FLOAT(4);
    const float off = TO_BOOL(13) ? 1.0f : 0.0f;
    // These three tensors must outlive the raw pointers taken from them below.
    const at::Tensor deltas_t = IVALUE(1)->toTensor().contiguous().to(at::kFloat);
    const at::Tensor info_t = IVALUE(2)->toTensor().contiguous().to(at::kFloat);
    const at::Tensor anchors_t = IVALUE(3)->toTensor().contiguous().to(at::kFloat);
    const float* deltas = deltas_t.data_ptr<float>();
    const float* info_all = info_t.data_ptr<float>();
    const float* anchors = anchors_t.data_ptr<float>();
    at::Tensor out = torch::zeros({num_boxes, 5}, at::kFloat);
    float* row = out.data_ptr<float>();
    int count = 0;
    for (int n = 0; n < images && count < num_boxes; ++n) {
      const float* info = info_all + static_cast<int64_t>(n) * info_len;
      // The image information starts with height, then width, hence index 1 for x and 0 for y.
      const float xmax = info[1] - off, ymax = info[0] - off;
      for (int a = 0; a < A && count < num_boxes; ++a) {
        const float* anc = anchors + static_cast<int64_t>(a) * K;
        const float* d = deltas + static_cast<int64_t>(n) * deltas_shape[1] * HW +
                         static_cast<int64_t>(a) * K * HW;
        for (int h = 0; h < H && count < num_boxes; ++h) {
          for (int w = 0; w < W && count < num_boxes; ++w) {
            const float sy = static_cast<float>(h) * stride;
            const float ay1 = sy + anc[1], ay2 = sy + anc[3];
            const float ah = ay2 - ay1 + off, acy = ay1 + 0.5f * ah;
            const float sx = static_cast<float>(w) * stride;
            const float ax1 = sx + anc[0], ax2 = sx + anc[2];
            const float aw = ax2 - ax1 + off, acx = ax1 + 0.5f * aw;
            // Each of the four deltas fills a whole H*W plane, so one cell's values lie HW apart.
            // With W = 5, cell h = 2, w = 3 is at 13 in each plane.
            const int64_t at = static_cast<int64_t>(h) * W + w;
            const float dx = d[at], dy = d[at + HW];
            float dw = d[at + 2 * HW], dh = d[at + 3 * HW];
            // Widths and heights grow at most 1000/16 times (a NaN too is cut).
            if (!(static_cast<double>(dw) < clip)) dw = static_cast<float>(clip);
            if (!(static_cast<double>(dh) < clip)) dh = static_cast<float>(clip);
            const float cx = static_cast<float>(static_cast<double>(dx) * aw + acx);
            const float cy = static_cast<float>(static_cast<double>(dy) * ah + acy);
            const float pw = static_cast<float>(std::exp(static_cast<double>(dw)) * aw);
            const float ph = static_cast<float>(std::exp(static_cast<double>(dh)) * ah);
            row[0] = static_cast<float>(n);
            row[1] = cx - 0.5f * pw;
            row[2] = cy - 0.5f * ph;
            // Subtracting off undoes the one added to the anchor's size. With off = 1, an anchor
            // from 0 to 15 has width 16 and centre 8; zero deltas give x1 = 8 - 8 = 0 and x2 = 8 +
            // 8 - 1 = 15, the anchor itself.
            row[3] = (0.5f * pw + cx) - off;
            row[4] = (0.5f * ph + cy) - off;
            // The comparison is false for a NaN, so a NaN coordinate becomes 0 here, before the
            // upper limits are applied.
            for (int k = 1; k <= 4; ++k) row[k] = row[k] > 0 ? row[k] : 0.0f;
            for (int k : {1, 3}) row[k] = row[k] < xmax ? row[k] : xmax;
            for (int k : {2, 4}) row[k] = row[k] < ymax ? row[k] : ymax;
            // The row pointer and the count advance together, and all four loops test the count,
            // so no write goes past the last row.
            row += 5;
            ++count;
          }
        }
      }
    }
    return out;
  }

  // The decoding reads the four tensors by these shapes; several images
  // would take all rows from image 0 (see boxes()), so one image only.
  void checkShapes() const {
    const auto fail = [this](const std::string& what) {
      QY_NODE_FATAL("generate_proposals") << what;
    };
    for (size_t i = 0; i < 4; ++i) {
      if (!IVALUE(i)->isTensor()) fail("input " + std::to_string(i) + " must be a tensor");
    }
    // Ranks are tested before the extents that the later checks index.
    const std::vector<int> s = ISV(0), d = ISV(1), info = ISV(2), anc = ISV(3);
    if (s.size() != 4 || d.size() != 4) fail("scores and deltas must be 4-D [N, A, H, W]");
    if (info.size() != 2 || info[1] < 2) fail("the image information must be [N, >= 2]");
    if (anc.size() != 2 || anc[1] < 4) fail("the anchors must be [A, 4]");
    if (s[0] != 1) fail("a batch of " + std::to_string(s[0]) + " images is not supported, only 1");
    if (d[0] != s[0] || info[0] != s[0]) fail("scores, deltas and image information disagree in N");
    // For 3 anchors of width 4 on a 38 x 50 map, scores are [1, 3, 38, 50] and deltas [1, 12, 38,
    // 50].
    if (anc[0] != s[1] || d[1] != s[1] * anc[1] || d[2] != s[2] || d[3] != s[3]) {
      fail("deltas must be [N, A * " + std::to_string(anc[1]) + ", H, W] for A anchors");
    }
  }
};

static OperationRegister register_caffe2_GenerateProposals("_caffe2::GenerateProposals",
                                                           makeOp<GenerateProposals>);

}  // namespace qy
