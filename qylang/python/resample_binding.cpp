// _qylang bindings of tiling, resizing, the space/batch moves, interleaving,
// sorts, top-k and the recurrent layers, with their parameter records.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "qylang.h"

using namespace qylang;

// Registration runs top to bottom on the module passed in. The enums come before the records and
// functions that use them, so that the signatures pybind11 builds for the docstrings show Python
// names instead of C++ ones.
void bind_resample_ops(py::module_& m) {
  // export_values also places each enumerator in the module itself, so Python can write
  // SortType.SORT or plain SORT. Enumerator names must therefore differ between the enums exported
  // here, because a later one would replace the earlier attribute.
  py::enum_<SortType>(m, "SortType").value("SORT", SORT).value("ARGSORT", ARGSORT).export_values();
  py::enum_<PlatForm>(m, "PlatForm")
      .value("CAFFE", CAFFE)
      .value("TENSORFLOW", TENSORFLOW)
      .value("PYTORCH", PYTORCH)
      .value("OPENCV", OPENCV)
      .value("ONNX", ONNX)
      .export_values();
  py::enum_<InterpolateMode>(m, "InterpolateMode")
      .value("NEAREST", NEAREST)
      .value("BILINEAR", BILINEAR)
      .export_values();
  py::class_<TopkParam>(m, "TopkParam")
      .def(py::init([](int k, int axis, bool descending) {
             // The braces fill the record by position, so the order k, axis, descending has to
             // stay that of TopkParam itself.
             return TopkParam{k, axis, descending};
           }),
           py::arg("k"), py::arg("axis"), py::arg("descending"))
      .def_readwrite("k", &TopkParam::k)
      .def_readwrite("axis", &TopkParam::axis)
      .def_readwrite("descending", &TopkParam::descending);
  // Python either creates the record empty and assigns its fields, or passes all four values at
  // once; the second form has no defaults, so a partial call raises TypeError.
  py::class_<InterpolateParam>(m, "InterpolateParam")
      .def(py::init<>())
      .def(py::init<PlatForm, InterpolateMode, bool, bool>(), py::arg("platform"),
           py::arg("method"), py::arg("align_corners"), py::arg("half_pixel_centers"))
      .def_readwrite("platform", &InterpolateParam::platform)
      .def_readwrite("method", &InterpolateParam::method)
      .def_readwrite("align_corners", &InterpolateParam::align_corners)
      .def_readwrite("half_pixel_centers", &InterpolateParam::half_pixel_centers);
  // Differs from InterpolateParam in its first value, a plain int mode instead of a PlatForm; the
  // binding passes the number on without a range check.
  py::class_<InterpolateV2Param>(m, "InterpolateV2Param")
      .def(py::init<>())
      .def(py::init<int, InterpolateMode, bool, bool>(), py::arg("mode"), py::arg("method"),
           py::arg("align_corners"), py::arg("half_pixel_centers"))
      .def_readwrite("mode", &InterpolateV2Param::mode)
      .def_readwrite("method", &InterpolateV2Param::method)
      .def_readwrite("align_corners", &InterpolateV2Param::align_corners)
      .def_readwrite("half_pixel_centers", &InterpolateV2Param::half_pixel_centers);

  m.def(
      "tile",
      [](const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reps) {
        // reps is a vector that pybind11 fills from the Python sequence for this call, so the
        // caller's list is never changed. The wrapper returns nothing; the result reaches Python
        // through tensor_o, which is passed by reference.
        tile(tensor_i, tensor_o, reps);
      },
      py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reps"));
  // From here on the signature is taken from the function pointer, which works only while the
  // function has a single overload. The py::arg names must follow the C++ parameter order: two
  // swapped names still compile, but keyword calls would then fill the wrong parameters.
  m.def("tile_v2", &tile_v2, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reps"));
  m.def("repeat", &repeat, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reps"));
  m.def("repeat_v2", &repeat_v2, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reps"));
  m.def("upsample", &upsample, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("scale"));
  m.def("space_to_batch", &space_to_batch, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("block_size"), py::arg("pad"));
  m.def("batch_to_space", &batch_to_space, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("block_size"), py::arg("crop_size"));
  m.def("interleave", &interleave, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"),
        py::arg("axis"), py::arg("step"));
  m.def("interpolate", &interpolate, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("size"),
        py::arg("scale_factor"), py::arg("param"));
  m.def("interpolate_v2", &interpolate_v2, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("size"), py::arg("multiplier"), py::arg("shift"), py::arg("param"));
  // The indices come before the sorted values here, while topk below takes the values first, so
  // positional callers must not carry the order over.
  m.def("sort", &sort, py::arg("tensor_i"), py::arg("index_o"), py::arg("tensor_o"), py::arg("dim"),
        py::arg("stable"), py::arg("descending"));
  m.def("argsort", &argsort, py::arg("tensor_i"), py::arg("index_o"), py::arg("dim"),
        py::arg("stable"), py::arg("descending"));
  m.def("topk", &topk, py::arg("tensor_i"), py::arg("tensor_val"), py::arg("tensor_idx"),
        py::arg("param"));
  // simple_rnn takes act before batch_first; gru and lstm have no such argument, so a positional
  // call copied between them shifts the flags by one.
  m.def("simple_rnn", &simple_rnn, py::arg("tensor_i"), py::arg("tensor_states_in"),
        py::arg("params"), py::arg("tensor_o"), py::arg("tensor_states_out"), py::arg("act"),
        py::arg("batch_first"), py::arg("bidirection"), py::arg("num_layer"));
  m.def("gru", &gru, py::arg("tensor_i"), py::arg("tensor_states_in"), py::arg("params"),
        py::arg("tensor_o"), py::arg("tensor_states_out"), py::arg("batch_first"),
        py::arg("bidirection"), py::arg("num_layer"));
  m.def("lstm", &lstm, py::arg("tensor_i"), py::arg("tensor_states_in"), py::arg("params"),
        py::arg("tensor_o"), py::arg("tensor_states_out"), py::arg("batch_first"),
        py::arg("bidirection"), py::arg("num_layer"));
}
