// What the units of the _qylang module share: the pybind11 alias and the
// binding functions the module's entry calls.
#ifndef QYLANG_PYTHON_BINDINGS_H_
#define QYLANG_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

namespace py = pybind11;

// The transposed and 3-D convolutions, 3-D pooling and normalization.
void bind_volume_ops(py::module_& m);
// Tiling, resizing, space/batch moves, interleaving, sorts, top-k and the
// recurrent layers.
void bind_resample_ops(py::module_& m);

#endif  // QYLANG_PYTHON_BINDINGS_H_
