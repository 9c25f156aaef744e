// Shapes and forwards of the shape layers the front end lowers to single
// graph-language operations (ShapeAssign, ShapeCast, ShapeConst,
// ShapeExpandNDims, ShapeTile, ShapeUnary). They compute on the host in the
// blobs' own element types, so the float and fixed-point forwards are one.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"
#include "layout_moves.hpp"

namespace jfw {

namespace {

double value_at(const Blob<float>& b, int64_t i) {
  return b.get_blob_dtype() == DTYPE_FP32 ? b.cpu_data<float>()[i]
                                          : static_cast<double>(read_at(b, i));
}

// Stores v in the blob's type: a float as it is, an integer rounded half
// away from zero and saturated.
void store_at(Blob<float>& b, int64_t i, double v) {
  if (b.get_blob_dtype() == DTYPE_FP32) {
    b.mutable_cpu_data<float>()[i] = static_cast<float>(v);
    return;
  }
  const double r = std::round(v);
  write_at(b, i, r >= 9.0e18 ? INT64_MAX : r <= -9.0e18 ? INT64_MIN : static_cast<int64_t>(r));
}

// Integer element types the shape values may take.
bool supported(blob_data_type t) {
  return t == DTYPE_FP32 || t == DTYPE_INT8 || t == DTYPE_UINT8 || t == DTYPE_INT16 ||
         t == DTYPE_UINT16 || t == DTYPE_INT32 || t == DTYPE_UINT32;
}

void check_type(const LayerParameter& lp, const Blob<float>& b, const char* what) {
  JFW_REFUSE_UNLESS(supported(b.get_blob_dtype()))
      << where(lp) << ": " << what << " has element type " << static_cast<int>(b.get_blob_dtype());
}

// The computed type of a shape layer's new values: FP32 when the layer's
// output is float, INT32 otherwise.
void shape_top(const LayerParameter& lp, Blob<float>* top) {
  top->set_blob_dtype(lp.output_is_float() ? DTYPE_FP32 : DTYPE_INT32);
  top->set_blob_type(BLOB_NEURON_SHAPE);
}

// A top that holds bottom 0's values in bottom 0's type.
void same_type(const Blob<float>& in, Blob<float>* top) {
  top->set_blob_dtype(in.get_blob_dtype());
  top->set_blob_type(in.get_blob_type());
}

void move_bytes(const Blob<float>& in, Blob<float>& out) {
  gather_elements(in, out, [](int64_t k) { return k; });
}
}  // namespace

// One computation in both modes, run at set-up as well: a layer's values are
// known as soon as its bottoms are.
#define JFW_SHAPE_LANG_FORWARDS(T)                                                  \
  template <typename Dtype>                                                        \
  void T##Layer<Dtype>::SetUpTops(const Blobs& bottom, const Blobs& top) {         \
    Forward_cpu(bottom, top);                                                      \
  }                                                                                \
  template <typename Dtype>                                                        \
  void T##Layer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {  \
    Forward_cpu(bottom, top);                                                      \
  }                                                                                \
  template class T##Layer<float>;

// ShapeAssign: the dims are bottom 1's values; 0 keeps the input's extent at
// that position and one -1 takes what the others leave.
template <typename Dtype>
void ShapeAssignLayer<Dtype>::SetUpTops(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  same_type(*bottom[0], top[0]);
  move_bytes(*bottom[0], *top[0]);
}

namespace {

std::vector<int> assigned_dims(const LayerParameter& lp, const Blob<float>& in,
                               const Blob<float>& s) {
  check_type(lp, s, "the shape bottom");
  JFW_REFUSE_UNLESS(s.count() >= 1 && s.count() <= 8)
      << where(lp) << ": the shape bottom holds " << s.count() << " values; 1 to 8 are needed";
  std::vector<int> shape;
  int infer = -1;
  int64_t known = 1;
  for (int64_t i = 0; i < s.count(); ++i) {
    const double v = value_at(s, i);
    JFW_REFUSE_UNLESS(v == std::floor(v) && v >= -1 && v <= INT32_MAX)
        << where(lp) << ": shape value " << v << " at " << i;
    int d = static_cast<int>(v);
    if (d == 0) {
      JFW_REFUSE_UNLESS(i < in.num_axes())
          << where(lp) << ": shape value 0 at " << i << " has no input axis to copy (input "
          << dims(in.shape()) << ")";
      d = in.shape(static_cast<int>(i));
    }
    if (d == -1) {
      JFW_REFUSE_UNLESS(infer < 0) << where(lp) << ": more than one shape value -1";
      infer = static_cast<int>(i);
      d = 1;
    }
    known *= d;
    shape.push_back(d);
  }
  if (infer >= 0) {
    JFW_REFUSE_UNLESS(known > 0 && in.count() % known == 0)
        << where(lp) << ": " << in.count() << " elements do not fill the dims " << dims(shape);
    shape[static_cast<size_t>(infer)] = static_cast<int>(in.count() / known);
    known = in.count();
  }
  JFW_REFUSE_UNLESS(known == in.count())
      << where(lp) << ": the dims " << dims(shape) << " hold " << known << " elements, the input "
      << dims(in.shape()) << " " << in.count();
  return shape;
}

}  // namespace

template <typename Dtype>
void ShapeAssignLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // A shape bottom not computed yet (all 0, while the net is set up) leaves
  // the input's dims until the forward reads the real ones.
  const Blob<Dtype>& s = *bottom[1];
  bool unfed = s.count() > 0;
  for (int64_t i = 0; i < s.count() && unfed; ++i) unfed = value_at(s, i) == 0;
  top[0]->Reshape(unfed ? bottom[0]->shape() : assigned_dims(this->layer_param_, *bottom[0], s));
}

template <typename Dtype>
void ShapeAssignLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // The shape bottom's values are known only now.
  top[0]->Reshape(assigned_dims(this->layer_param_, *bottom[0], *bottom[1]));
  same_type(*bottom[0], top[0]);
  move_bytes(*bottom[0], *top[0]);
}

template <typename Dtype>
void ShapeAssignLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  Forward_cpu(bottom, top);
}

template class ShapeAssignLayer<float>;

// ShapeCast: bottom 0's values in the top's type, halves rounded away from
// zero.
template <typename Dtype>
void ShapeCastLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  check_type(this->layer_param_, *bottom[0], "the bottom");
  top[0]->Reshape(bottom[0]->shape());
}

template <typename Dtype>
void ShapeCastLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  shape_top(this->layer_param_, top[0]);
  for (int64_t i = 0; i < bottom[0]->count(); ++i) store_at(*top[0], i, value_at(*bottom[0], i));
}

JFW_SHAPE_LANG_FORWARDS(ShapeCast)

// ShapeConst: a list of the layer's values, `fshape` for a float top and
// `shape` otherwise.
template <typename Dtype>
void ShapeConstLayer<Dtype>::Reshape(const Blobs&, const Blobs& top) {
  const ShapeConstParameter& p = this->layer_param_.shape_const_param();
  const int n = this->layer_param_.output_is_float() ? p.fshape_size() : p.shape_size();
  top[0]->Reshape(std::vector<int>{n});
}

template <typename Dtype>
void ShapeConstLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  shape_top(this->layer_param_, top[0]);
  const ShapeConstParameter& p = this->layer_param_.shape_const_param();
  for (int64_t i = 0; i < top[0]->count(); ++i) {
    store_at(*top[0], i, this->layer_param_.output_is_float() ? p.fshape(static_cast<int>(i))
                                                               : p.shape(static_cast<int>(i)));
  }
}

JFW_SHAPE_LANG_FORWARDS(ShapeConst)

// ShapeExpandNDims: `ndims` axes of extent 1 at `axis`, a negative axis
// counted from the input's axes plus one.
template <typename Dtype>
void ShapeExpandNDimsLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ShapeExpandNDimsParameter& p = lp.shape_expand_ndims_param();
  const std::vector<int>& s = bottom[0]->shape();
  const int n = static_cast<int>(s.size());
  const int a = p.axis() < 0 ? p.axis() + n + 1 : p.axis();
  JFW_REFUSE_UNLESS(a >= 0 && a <= n) << where(lp) << ": axis " << p.axis() << " outside -" << n + 1
                                      << ".." << n << " for an input of " << n << " axes";
  JFW_REFUSE_UNLESS(p.ndims() >= 0 && n + p.ndims() <= 8)
      << where(lp) << ": ndims " << p.ndims() << " on " << n << " axes gives more than 8";
  std::vector<int> shape(s.begin(), s.begin() + a);
  shape.insert(shape.end(), static_cast<size_t>(p.ndims()), 1);
  shape.insert(shape.end(), s.begin() + a, s.end());
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ShapeExpandNDimsLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  same_type(*bottom[0], top[0]);
  move_bytes(*bottom[0], *top[0]);
}

JFW_SHAPE_LANG_FORWARDS(ShapeExpandNDims)

// ShapeTile: the whole input repeated `tile_coeff[i]` times along axis i.
template <typename Dtype>
void ShapeTileLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ShapeTileParameter& p = lp.shape_tile_param();
  const int n = bottom[0]->num_axes();
  JFW_REFUSE_UNLESS(p.tile_coeff_size() >= n)
      << where(lp) << ": " << p.tile_coeff_size() << " tile_coeff values for " << n << " axes";
  std::vector<int> shape(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(bottom[0]->shape(i)) * p.tile_coeff(i);
    JFW_REFUSE_UNLESS(p.tile_coeff(i) >= 1 && d <= INT32_MAX)
        << where(lp) << ": tile_coeff " << p.tile_coeff(i) << " on axis " << i;
    shape[static_cast<size_t>(i)] = static_cast<int>(d);
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ShapeTileLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  same_type(*bottom[0], top[0]);
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  gather_elements(in, out, [&](int64_t o) {
    int64_t from = 0, stride = 1;
    for (int d = in.num_axes() - 1; d >= 0; --d) {
      from += (o % out.shape(d) % in.shape(d)) * stride;
      o /= out.shape(d);
      stride *= in.shape(d);
    }
    return from;
  });
}

JFW_SHAPE_LANG_FORWARDS(ShapeTile)

// ShapeUnary: methods 10 round (halves away from zero), 11 ceil, 12 floor;
// integer values are whole already.
template <typename Dtype>
void ShapeUnaryLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const int m = lp.shape_unary_param().method();
  JFW_REFUSE_UNLESS(m == 10 || m == 11 || m == 12) << where(lp) << ": unary method " << m;
  check_type(lp, *bottom[0], "the bottom");
  top[0]->Reshape(bottom[0]->shape());
}

template <typename Dtype>
void ShapeUnaryLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  Reshape(bottom, top);
  same_type(*bottom[0], top[0]);
  const int m = this->layer_param_.shape_unary_param().method();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) {
    const double v = value_at(*bottom[0], i);
    store_at(*top[0], i, m == 10 ? std::round(v) : m == 11 ? std::ceil(v) : std::floor(v));
  }
}

JFW_SHAPE_LANG_FORWARDS(ShapeUnary)

}  // namespace jfw
