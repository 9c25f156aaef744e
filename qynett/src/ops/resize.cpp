/*
 * Converts bilinear and nearest-neighbour image resizing through one shared base class. Resize
 * reads the corner and centre flags in its constructor, and its addLayerInternal moves the image
 * to channels-first, adds the resize by one of two routes and moves the result back. The
 * subclasses supply the kind, the method code for the chip route and the element type code for the
 * host route.
 */
#include <cstdlib>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "ops/channels_first_image.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_FLOAT;
using tensorflow::DT_INT64;

// NHWC resize as transpose, resize in NCHW, transpose back. The resize is
// the chip's interpolation (its size from a shape tensor built in the graph)
// or, with USING_CPU_INTERP set to a non-zero number, a host layer.
class Resize : public QYOp {
 public:
  Resize(const tensorflow::NodeDef& node, int kind) : QYOp(node), resize_kind_(kind) {
    getAttr("align_corners", &align_corners_);
    // A node without this attribute counts as having it false.
    if (!tryAttr("half_pixel_centers", &half_pixel_centers_).ok()) half_pixel_centers_ = false;
  }

  // Returns the value settled in the constructor, so the attribute is given explicitly even when
  // the node lacks it.
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"half_pixel_centers", genAttr(half_pixel_centers_)}};
  }

  std::vector<int> addLayerInternal(void* handle) override {
    if (isInputConstant(1)) addConstantTensor(handle, 1);
    const std::vector<int> in = IN_SHAPE(0);
    const std::vector<int> out = OUT_SHAPE(0);
    // This adds the transpose to NCHW and returns the tensor names and shapes that both routes
    // use, so it has to come before them.
    const auto [itrans, otrans, in_first, out_first] = imageChannelsFirst(*this, handle, in, out);

    const char* env = std::getenv("USING_CPU_INTERP");
    if (env != nullptr && std::atoi(env) != 0) {
      // The host route copies the height and width into its parameters while the net is built, so
      // it needs the values of input 1 here and not just its name.
      const tensorflow::Tensor* size = getInputTensor(1);
      QYTF_REFUSE_UNLESS(size->NumElements() == 2) << "a size of two elements";
      ::cpu_resize_interpolation_param p{};
      p.align_corners = align_corners_ ? 1 : 0;
      p.half_pixel_centers = half_pixel_centers_ ? 1 : 0;
      p.nearest = resize_kind_ != 0 ? 1 : 0;
      // Both flags are 0 because the layer sits between the two transposes and sees NCHW on either
      // side.
      p.input_nhwc = 0;
      p.output_nhwc = 0;
      p.output_h = size->flat<int32_t>()(0);
      p.output_w = size->flat<int32_t>()(1);
      const int dtype = getDType();
      const std::string size_name = getInputName(1);
      const int size_shape[] = {2};
      const char* in_names[] = {itrans.c_str(), size_name.c_str()};
      const int* in_shapes[] = {in_first.data(), size_shape};
      const int in_dims[] = {4, 1};
      const int in_types[] = {dtype, 6};
      const char* out_names[] = {otrans.c_str()};
      const int* out_shapes[] = {out_first.data()};
      const int out_dims[] = {4};
      const int out_types[] = {dtype};
      add_cpu_layer_v2(handle, 2, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                       out_dims, out_types, 18, &p, sizeof(p));
    } else {
      // The target shape joins the first two sizes of the NCHW input with the requested height and
      // width. An input of [1, 3, 4, 6] and a size of [8, 12] give head [1, 3] and oshape [1, 3,
      // 8, 12].
      const std::string ishape = desc("ishape"), head = desc("head"), oshape = desc("oshape");
      add_shape_ref_layer(handle, itrans.c_str(), in_first.data(), 4, ishape.c_str());
      const int four[] = {4};
      const int begin[] = {0}, end[] = {2}, stride[] = {1};
      // Takes entries 0 and 1 of the shape, batch and channels; the end index 2 is exclusive.
      add_stride_slice_layer_v2(handle, ishape.c_str(), four, 1, head.c_str(), begin, end, stride,
                                1, 0, 0, 0, 0, 0);
      const int two[] = {2};
      const std::vector<int> size_shape = IN_SHAPE(1);
      const int* shapes[] = {two, size_shape.data()};
      const int dims[] = {1, 1};
      const std::string size_name = getInputName(1);
      const char* names[] = {head.c_str(), size_name.c_str()};
      add_concat_layer(handle, 2, shapes, dims, names, four, 1, oshape.c_str(), 0);
      // The output size comes only from the oshape tensor, so the concat must be added before this
      // layer.
      add_interp_layer_v2(handle, in_first.data(), 4, itrans.c_str(), 0, nullptr, 0, oshape.c_str(),
                          otrans.c_str(), 0, 0, align_corners_ ? 1 : 0, half_pixel_centers_ ? 1 : 0,
                          getMethod());
    }

    // Either route has written the NCHW result under the name in otrans; this last step brings it
    // to the node's NHWC output.
    addResultToChannelsLast(handle, out_first);
    return {kValueFlag};
  }

  // Only the chip route calls getMethod and only the host route calls getDType, so a type check
  // placed in getDType does not run on the chip route.
  virtual int getMethod() const = 0;
  virtual int getDType() const = 0;

 protected:
  bool align_corners_ = false;
  bool half_pixel_centers_ = false;
  int32_t resize_kind_;
};

class ResizeBilinear : public Resize {
 public:
  explicit ResizeBilinear(const tensorflow::NodeDef& node)
      : Resize(node, 0), t_(getDataType("T")) {}
  // The chip's interpolation kernel has no code 1 (TensorFlow's legacy
  // corner rule, o·in/out). Its code 4 computes TensorFlow's two other
  // rules: with aligned corners (in-1)/(out-1), else the half-pixel centres
  // (o+0.5)·in/out-0.5, both sources kept inside the image. So those two
  // take code 4 and only the legacy rule keeps code 1 (host layer only).
  int getMethod() const override { return align_corners_ || half_pixel_centers_ ? 4 : 1; }
  int getDType() const override {
    QYTF_CHECK(t_ == DT_FLOAT);
    return 0;
  }

 private:
  tensorflow::DataType t_;
};

// Kind 1 sets the host layer's nearest flag. The method code is the same whatever the corner and
// centre flags are, as those travel to either layer as separate arguments.
class ResizeNearestNeighbor : public Resize {
 public:
  explicit ResizeNearestNeighbor(const tensorflow::NodeDef& node)
      : Resize(node, 1), t_(getDataType("T")) {}
  int getMethod() const override { return 3; }
  // Only float and int64 images have a code here; another type fails on the host route.
  int getDType() const override {
    if (t_ == DT_FLOAT) return 0;
    if (t_ == DT_INT64) return 6;
    QYTF_FAIL();
    return -1;
  }

 private:
  tensorflow::DataType t_;
};

QYTF_REGISTER(ResizeBilinear, ResizeBilinear);
QYTF_REGISTER(ResizeNearestNeighbor, ResizeNearestNeighbor);

}  // namespace qy
