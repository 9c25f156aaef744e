// _qylang bindings of the transposed and 3-D convolutions, 3-D pooling and
// the normalizations, with their parameter records.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "bindings.h"
#include "qylang.h"

using namespace qylang;

namespace {

// A fixed array field of a record as a Python list of exactly N values.
template <typename R, size_t N>
void list_field(py::class_<R>& c, const char* name, int (R::*field)[N]) {
  // The getter builds a new list on each read, so in Python p.pad[0] = 1 changes only that
  // temporary; the whole list has to be assigned back. Both lambdas outlive this call and hold the
  // member pointer by value, and the setter also keeps the bare name pointer, so name must be a
  // string that lives as long as the class, such as a literal. N is deduced from the array member.
  c.def_property(
      name, [field](const R& r) { return std::vector<int>(r.*field, r.*field + N); },
      [field, name](R& r, const std::vector<int>& v) {
        // The length is tested before anything is written, so a list of the wrong size raises
        // ValueError and leaves the record as it was.
        if (v.size() != N) throw py::value_error(std::string(name) + ": wrong number of values");
        for (size_t i = 0; i < N; ++i) (r.*field)[i] = v[i];
      });
}

}  // namespace

void bind_volume_ops(py::module_& m) {
  // The exported BATCH_NORM and GROUP_NORM sit in the module beside the functions batch_norm and
  // group_norm; only the case tells them apart.
  py::enum_<NormMode>(m, "NormMode")
      .value("BATCH_NORM", BATCH_NORM)
      .value("GROUP_NORM", GROUP_NORM)
      .export_values();

  // The class object is kept in a variable because list_field has to add the three array
  // properties to it after the chained definitions.
  py::class_<Conv3dParam> conv3d_param(m, "Conv3dParam");
  conv3d_param
      .def(py::init([](int groups, std::optional<std::vector<int>> dilation,
                       std::optional<std::vector<int>> pad, std::optional<std::vector<int>> stride,
                       double scale) {
             // A None argument becomes a null pointer, which leaves the handling of an absent list
             // to the Conv3dParam constructor. The other pointers refer to this lambda's own
             // vectors and are valid only until it returns, so the constructor has to copy the
             // values and not keep the addresses.
             return Conv3dParam(groups, dilation ? &*dilation : nullptr, pad ? &*pad : nullptr,
                                stride ? &*stride : nullptr, scale);
           }),
           py::arg("groups") = 1, py::arg("dilation") = py::none(), py::arg("pad") = py::none(),
           py::arg("stride") = py::none(), py::arg("scale") = 1.0)
      .def_readwrite("groups", &Conv3dParam::groups)
      .def_readwrite("scale", &Conv3dParam::scale);
  // The array properties go through list_field because def_readwrite cannot assign to a C array
  // member.
  list_field(conv3d_param, "dilation", &Conv3dParam::dilation);
  list_field(conv3d_param, "pad", &Conv3dParam::pad);
  list_field(conv3d_param, "stride", &Conv3dParam::stride);

  // This record holds its values in one field per axis and side instead of arrays, so after
  // construction Python sets them singly, for example p.pad_t_0 = 1, and the length checks below
  // no longer come into play.
  py::class_<Conv3DV2Param>(m, "Conv3DV2Param")
      .def(
          py::init([](int group, std::optional<std::vector<int>> stride,
                      std::optional<std::vector<int>> pad, std::optional<std::vector<int>> dilation,
                      ValueParam* input_zp, ValueParam* kernel_zp) {
            // Looping over pointers to the optionals avoids copying the vectors. An absent list is
            // skipped; a present one needs three values, one for each of the three stride or
            // dilation fields.
            for (const auto* v : {&stride, &dilation}) {
              if (*v && (*v)->size() != 3)
                throw py::value_error("Conv3DV2Param: 3 values expected");
            }
            // Pads need six values, matching the two pad fields of each of the three axes.
            if (pad && pad->size() != 6) throw py::value_error("Conv3DV2Param: 6 pads expected");
            // The order here is stride, pad, dilation, whereas Conv3dParam takes dilation, pad,
            // stride; the pointers have the same type, so a mix-up would compile. input_zp and
            // kernel_zp default to None in Python, which arrives as a null pointer and is passed
            // on as such.
            return Conv3DV2Param(group, stride ? &*stride : nullptr, pad ? &*pad : nullptr,
                                 dilation ? &*dilation : nullptr, input_zp, kernel_zp);
          }),
          py::arg("group") = 1, py::arg("stride") = py::none(), py::arg("pad") = py::none(),
          py::arg("dilation") = py::none(), py::arg("input_zp") = nullptr,
          py::arg("kernel_zp") = nullptr)
      .def_readwrite("dilation_t", &Conv3DV2Param::dilation_t)
      .def_readwrite("dilation_h", &Conv3DV2Param::dilation_h)
      .def_readwrite("dilation_w", &Conv3DV2Param::dilation_w)
      .def_readwrite("pad_t_0", &Conv3DV2Param::pad_t_0)
      .def_readwrite("pad_t_1", &Conv3DV2Param::pad_t_1)
      .def_readwrite("pad_h_0", &Conv3DV2Param::pad_h_0)
      .def_readwrite("pad_h_1", &Conv3DV2Param::pad_h_1)
      .def_readwrite("pad_w_0", &Conv3DV2Param::pad_w_0)
      .def_readwrite("pad_w_1", &Conv3DV2Param::pad_w_1)
      .def_readwrite("stride_t", &Conv3DV2Param::stride_t)
      .def_readwrite("stride_h", &Conv3DV2Param::stride_h)
      .def_readwrite("stride_w", &Conv3DV2Param::stride_w)
      .def_readwrite("group", &Conv3DV2Param::group)
      .def_readwrite("has_bias", &Conv3DV2Param::has_bias)
      .def_readwrite("is_izp_const", &Conv3DV2Param::is_izp_const)
      .def_readwrite("izp_val", &Conv3DV2Param::izp_val)
      .def_readwrite("izp_vec", &Conv3DV2Param::izp_vec)
      .def_readwrite("is_kzp_const", &Conv3DV2Param::is_kzp_const)
      .def_readwrite("kzp_val", &Conv3DV2Param::kzp_val)
      .def_readwrite("kzp_vec", &Conv3DV2Param::kzp_vec);

  // There is no keyword constructor: Python creates the record empty and assigns the fields one by
  // one. A misspelled field raises AttributeError instead of being stored, since the class is
  // bound without dynamic attributes.
  py::class_<Pool3dParam>(m, "Pool3dParam")
      .def(py::init<>())
      .def_readwrite("pad_t", &Pool3dParam::pad_t)
      .def_readwrite("pad_t_after", &Pool3dParam::pad_t_after)
      .def_readwrite("pad_h", &Pool3dParam::pad_h)
      .def_readwrite("pad_h_after", &Pool3dParam::pad_h_after)
      .def_readwrite("pad_w", &Pool3dParam::pad_w)
      .def_readwrite("pad_w_after", &Pool3dParam::pad_w_after)
      .def_readwrite("stride_t", &Pool3dParam::stride_t)
      .def_readwrite("stride_h", &Pool3dParam::stride_h)
      .def_readwrite("stride_w", &Pool3dParam::stride_w)
      .def_readwrite("kernel_t", &Pool3dParam::kernel_t)
      .def_readwrite("kernel_h", &Pool3dParam::kernel_h)
      .def_readwrite("kernel_w", &Pool3dParam::kernel_w)
      .def_readwrite("is_avg_pool", &Pool3dParam::is_avg_pool)
      .def_readwrite("scale", &Pool3dParam::scale)
      .def_readwrite("rshift", &Pool3dParam::rshift)
      .def_readwrite("avg_pooling_mode", &Pool3dParam::avg_pooling_mode)
      .def_readwrite("out_ceil_mode", &Pool3dParam::out_ceil_mode)
      .def_readwrite("quant_mode", &Pool3dParam::quant_mode);

  // Filled the same way as Pool3dParam, by field assignment after an empty construction.
  py::class_<NormParam>(m, "NormParam")
      .def(py::init<>())
      .def_readwrite("epsilon", &NormParam::epsilon)
      .def_readwrite("use_global_stats", &NormParam::use_global_stats)
      .def_readwrite("scale", &NormParam::scale)
      .def_readwrite("method", &NormParam::method);

  // deconv and pool3d name their tensors tensor_i and tensor_o, while deconv_v2 and the 3-D
  // convolutions use inputs and output. Keyword calls written for one form raise TypeError on the
  // other.
  m.def("deconv", &deconv, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  m.def("deconv_v2", &deconv_v2, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("conv3d", &conv3d, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("conv3d_v2", &conv3d_v2, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("deconv3d", &deconv3d, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("pool3d", &pool3d, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  // Here the second argument is outputs, in the plural, and group_norm takes groups ahead of
  // param, which batch_norm does not have.
  m.def("batch_norm", &batch_norm, py::arg("inputs"), py::arg("outputs"), py::arg("param"));
  m.def("group_norm", &group_norm, py::arg("inputs"), py::arg("outputs"), py::arg("groups"),
        py::arg("param"));
}
