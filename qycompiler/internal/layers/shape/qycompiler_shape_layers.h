// The shape-tensor layers: they compute small integer or float tensors
// (shapes, axis lists, bounds) on the host while tensors are inferred.
// A few hand device data over to the matching device layer type.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_LAYERS_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_LAYERS_H_

#include <string>

#include "layers/movement/qycompiler_reshape_base_layer.h"
#include "layers/shape/qycompiler_shape_base_layer.h"
#include "layers/shape/qycompiler_shapeconstlayer.h"

namespace qycompiler {

// Every class of the family registered for every chip: (layer type, class).
// The display name is the type's name. SHAPE_CAST is a general layer.
#define QY_SHAPE_LAYER_CLASSES(X)                               \
  X(QYNET_SHAPE_REF, qycompiler_shapereflayer)                  \
  X(QYNET_SHAPE_CONST, qycompiler_shapeconstlayer)              \
  X(QYNET_SHAPE_OP, qycompiler_shapeoplayer)                    \
  X(QYNET_SHAPE_SLICE, qycompiler_shapeslicelayer)              \
  X(QYNET_SHAPE_PACK, qycompiler_shapepacklayer)                \
  X(QYNET_SHAPE_ASSIGN, qycompiler_shapeassignlayer)            \
  X(QYNET_SHAPE_REORDER, qycompiler_shapereorderlayer)          \
  X(QYNET_SHAPE_ADDN, qycompiler_shapeaddnlayer)                \
  X(QYNET_SHAPE_RANGE, qycompiler_shaperangelayer)              \
  X(QYNET_SHAPE_TILE, qycompiler_shapetilelayer)                \
  X(QYNET_SHAPE_REVERSE, qycompiler_shapereverselayer)          \
  X(QYNET_SHAPE_EXPAND_NDIMS, qycompiler_shapeexpandndimslayer) \
  X(QYNET_SHAPE_RESHAPE, qycompiler_shapereshapelayer)          \
  X(QYNET_SHAPE_REDUCE, qycompiler_shapereducelayer)            \
  X(QYNET_SHAPE_UNARY, qycompiler_shapeunarylayer)              \
  X(QYNET_SHAPE_SPLIT, qycompiler_shapesplitlayer)              \
  X(QYNET_SHAPE_SQUEEZE, qycompiler_shapesqueezelayer)          \
  X(QYNET_RANK, qycompiler_ranklayer)                           \
  X(QYNET_SHAPE_SIZESLICE, qycompiler_shapesizeslicelayer)      \
  X(QYNET_SHAPE_SELECT, qycompiler_shapeselectlayer)

#define QY_DECLARE_SHAPE_LAYER(cls, base, extra)             \
  class cls : public base {                                  \
   public:                                                   \
    cls() = default;                                         \
    ~cls() override = default;                               \
    std::string get_layer_name(int layer_id) const override; \
    bool tensor_inference(int layer_id) override;            \
    extra                                                    \
  };

QY_DECLARE_SHAPE_LAYER(qycompiler_ranklayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapereflayer, qycompiler_shape_base_layer, )
// A device reshape in every respect but the target shape's source.
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeassignlayer, qycompiler_reshape_base_layer, )
QY_DECLARE_SHAPE_LAYER(
    qycompiler_shapereshapelayer, qycompiler_shape_base_layer,
    bool is_reshape_layer(int layer_id) override { return true; })
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeexpandndimslayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapesqueezelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeoplayer, qycompiler_shape_base_layer,
                       std::string get_specific_op(int layer_id) override;)
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeaddnlayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapereducelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shaperangelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeunarylayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeslicelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapesizeslicelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapepacklayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapesplitlayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapetilelayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapereverselayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapereorderlayer, qycompiler_shape_base_layer, )
QY_DECLARE_SHAPE_LAYER(qycompiler_shapeselectlayer, qycompiler_shape_base_layer, )

#undef QY_DECLARE_SHAPE_LAYER

// Host helpers of the arithmetic members. T: int, float.
template <typename T>
void add_inplace(const void* src, void* dst, int count);
template <typename T>
T unary_core(T x, int method, const float* coeffs);
template <typename T>
void unary_func(const T* src, T* dst, int count, int method, const float* coeffs);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_SHAPE_LAYERS_H_
