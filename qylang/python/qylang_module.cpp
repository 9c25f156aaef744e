// _qylang: the graph language for Python. Tensors are filled from and read
// into NumPy arrays, checked for size, element width and contiguity; the
// session functions and custom operations are bound as they are in C++.
// A failed check raises qylang.Error (a RuntimeError), or its subclasses
// InvalidValueError (also a ValueError) and InvalidTypeError (also a
// TypeError) where the caller's value or type is at fault; the exception
// carries the check's report line, the operator and the layer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bindings.h"
#include "common/env_judge.h"
#include "common/process_start.h"
#include "ir_builder.h"
#include "qylang.h"

// An argument taken whatever its type, so that the binding's own judge
// names what it takes; the signature still shows the type it wants.
template <class Wanted>
struct any_argument {
  // Holds a counted reference, so the argument stays alive as long as this struct does. Nothing is
  // converted here: the binding casts the object itself, after its own judge has accepted the
  // type.
  pybind11::object value;
};
// The tags are used just as template arguments. Each carries the text pybind11 prints for the
// argument in a signature, and as two distinct types they make two distinct any_argument types,
// each with its own signature text.
struct mode_wanted {
  static constexpr auto name = pybind11::detail::const_name("QyLangMode");
};
struct text_wanted {
  static constexpr auto name = pybind11::detail::const_name("str");
};
using mode_argument = any_argument<mode_wanted>;
using text_argument = any_argument<text_wanted>;

namespace pybind11 {
namespace detail {
// pybind11 looks for this specialization in its own detail namespace. It must be visible before
// the first m.def that takes an any_argument; otherwise the struct would be handled as an
// unregistered class and no call could pass one.
template <class Wanted>
struct type_caster<any_argument<Wanted>> {
  // The macro declares the caster's member named value, of type any_argument<Wanted>. That is why
  // load writes value.value: the first is the caster's member, the second the struct's object.
  PYBIND11_TYPE_CASTER(any_argument<Wanted>, Wanted::name);
  // The unnamed flag says whether implicit conversions are allowed, and it makes no difference
  // here. Since load accepts whatever it is given, a wrong type does not end in pybind11's general
  // message about incompatible arguments but reaches judge_init_arguments.
  bool load(handle src, bool) {
    value.value = reinterpret_borrow<object>(src);
    return true;
  }
};
}  // namespace detail
}  // namespace pybind11

using namespace qylang;

namespace {

// Pushes out what Python still holds in its own stream buffers, so that it appears ahead of text
// the C++ side writes. It serves both as the hook installed in the module's entry and as a direct
// call before judge_environment writes a note.
void flush_python_streams() {
  // The hook can run when no interpreter is up, before its start or after its end. The Python
  // calls below need a live one, so the function then does nothing.
  if (!Py_IsInitialized()) return;
  // Takes the interpreter lock whether or not this thread already holds it, so the hook may be
  // called from a thread Python does not know. The state must go back to PyGILState_Release on the
  // way out, which is why the loop has no early return.
  PyGILState_STATE state = PyGILState_Ensure();
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    // A stream is null when sys lacks the attribute and None when the process has no console for
    // it. Either is passed over and the other stream still gets its flush.
    if (stream != nullptr && stream != Py_None) {
      // A failing flush, for example on a closed stream, returns null and leaves a Python
      // exception pending. Py_XDECREF accepts the null, and the error is then cleared so that it
      // neither disturbs the next stream nor surfaces in unrelated code later.
      PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
      Py_XDECREF(r);
      PyErr_Clear();
    }
  }
  PyGILState_Release(state);
}

// The three exception classes, set once by bind_errors and read by raise_python_error. They are
// raw pointers that own one reference each and are not given back, so no destructor touches Python
// objects at process exit, when the interpreter may be gone.
PyObject* error_type = nullptr;
PyObject* value_error_type = nullptr;
PyObject* type_error_type = nullptr;

// Returns a new reference that the caller owns. The name must have the form module.Class, since
// Python splits it at the last dot; bases may be one class or a tuple of classes.
PyObject* new_error_type(const char* name, PyObject* bases, const char* doc) {
  PyObject* t = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
  // A null result means Python has already set an exception. error_already_set picks up that
  // pending error, so the import fails with Python's own reason.
  if (t == nullptr) throw py::error_already_set();
  return t;
}

// Turns a C++ Error into the pending Python exception. The instance is built first and given its
// attributes, then set as the current error, so a handler finds op, layer and report on the very
// object it catches.
void raise_python_error(const Error& e) {
  // Two kinds have a class of their own; whatever other kind an Error has falls to the base class.
  // A new subclass needs a branch here as well as its creation in bind_errors.
  PyObject* type = e.kind() == Error::kValue  ? value_error_type
                   : e.kind() == Error::kType ? type_error_type
                                              : error_type;
  py::object exc = py::reinterpret_borrow<py::object>(type)(e.what());
  exc.attr("op") = e.op();
  exc.attr("layer") = e.layer();
  exc.attr("report") = e.report();
  // Passes the finished instance, not just a message: with a text Python would build a fresh
  // exception without the three attributes. PyErr_SetObject takes its own reference, so exc may go
  // out of scope here.
  PyErr_SetObject(type, exc.ptr());
}

// The base class has to exist before its subclasses, because their tuples of bases contain it. The
// translator comes last, when the three pointers it relies on are set.
void bind_errors(py::module_& m) {
  error_type = new_error_type("qylang.Error", PyExc_RuntimeError,
                              "A failed check of the graph language: str() is the check's "
                              "line with its operator and layer; op, layer and report (the "
                              "line a program ending on it prints) are attributes.");
  // With two bases a handler can be written either way: except qylang.Error catches all three
  // classes, while except ValueError catches InvalidValueError without knowing this module. The
  // tuples are named locals so that they outlive the calls that read their raw pointers.
  py::tuple value_bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_ValueError));
  py::tuple type_bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_TypeError));
  value_error_type = new_error_type("qylang.InvalidValueError", value_bases.ptr(),
                                    "A value the caller gave is refused.");
  type_error_type = new_error_type("qylang.InvalidTypeError", type_bases.ptr(),
                                   "An element type or a combination of them is refused.");
  // Each assignment lets the module hold a reference of its own beside the static pointer.
  // Deleting the attribute from Python therefore does not invalidate the class the translator
  // raises.
  m.attr("Error") = py::handle(error_type);
  m.attr("InvalidValueError") = py::handle(value_error_type);
  m.attr("InvalidTypeError") = py::handle(type_error_type);
  // pybind11 calls this when a C++ exception leaves a bound function. Only Error is caught:
  // another exception leaves the lambda through the rethrow, and pybind11 offers it to the
  // translators registered earlier and to its own defaults.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Rethrowing is the way to get at the type behind an exception_ptr. A null pointer must not
      // be rethrown, hence the test.
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      raise_python_error(e);
    }
  });
}

// The NumPy type of a tensor's elements.
const char* numpy_name(DataType dtype) {
  // The strings serve two purposes: they appear in messages, and element_type_problem compares
  // them with what str() gives for a NumPy dtype. They must therefore be spelled exactly as NumPy
  // spells them; DOUBLE is float64, not double.
  switch (dtype) {
    case FLOAT32: return "float32";
    case FLOAT16: return "float16";
    case DOUBLE: return "float64";
    case INT8: return "int8";
    case UINT8: return "uint8";
    case INT16: return "int16";
    case UINT16: return "uint16";
    case INT32: return "int32";
    case UINT32: return "uint32";
    // This text matches no NumPy dtype name. It is for messages alone, so code that compares names
    // or builds a NumPy expression has to treat BF16 separately.
    case BF16: return "uint16 (its raw bits)";
    default: return "numbers";
  }
}

// Why the array's elements are not of the tensor's type `dtype` (and its
// width), or "".
std::string element_type_problem(DataType dtype, const py::array& a) {
  // Width is tested first because it gives the plainest message. For example, a float64 array
  // offered to a FLOAT32 tensor is reported as elements of 8 bytes against 4, with the advice to
  // give a float32 array.
  const py::ssize_t width = Tensor::get_dtype_size(dtype);
  if (a.itemsize() != width)
    return "elements of " + std::to_string(a.itemsize()) + " bytes, the tensor's are " +
           std::to_string(width) + ": give a " + numpy_name(dtype) + " array";
  // NumPy's kind letters: f is floating point, i signed and u unsigned integer. Booleans (b),
  // complex numbers (c), texts and records are turned away here even when their width happens to
  // fit, such as a bool array for an INT8 tensor.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    return std::string("the array holds no numbers: give a ") + numpy_name(dtype) + " array";
  // Bytes of another type of the same width would be taken for the
  // tensor's values; BF16, which NumPy lacks, takes its raw bits.
  const std::string array_type = py::str(a.dtype()).cast<std::string>();
  // The name comparison separates types of equal width: an int32 array passes the width test of a
  // FLOAT32 tensor but not this one. It also refuses foreign byte order, as a big-endian float32
  // array is named >f4. For BF16 any two-byte integer array passes, and float16 does not.
  const char* own = numpy_name(dtype);
  if (dtype == BF16 ? kind == 'f' : array_type != own)
    return "the array's elements are " + array_type + ", the tensor's are " + dtype_name(dtype) +
           ": give a " + own + " array";
  // An empty text means the array fits. Callers test for that and put the name of the call and the
  // tensor in front of a non-empty one, so the texts are written to follow a colon.
  return "";
}

// A text "[1, 3, 8, 8]" of a shape.
template <typename Dims>
std::string shape_text(const Dims& dims, size_t n) {
  // The length is a separate argument because Dims may be a plain pointer, as NumPy's shape is, as
  // well as a vector. With n of 0 the result is an empty pair of brackets.
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

// The array must hold exactly the tensor's bytes, densely, in elements of
// the tensor's width.
void check_array(const Tensor& t, const py::array& a, const char* what) {
  // A view (transposed, sliced) is read as its dense bytes, which are not
  // its elements in order.
  if (!(a.flags() & py::array::c_style)) {
    // py::value_error arrives in Python as ValueError and py::type_error as TypeError. Contiguity
    // is judged before type and count, because a view can have both right and still keep its
    // elements in another order in memory.
    throw py::value_error(std::string(what) + " of tensor " + t.name() +
                          ": the array is not C-contiguous (a transposed or sliced view): give "
                          "numpy.ascontiguousarray(array)");
  }
  const std::string problem = element_type_problem(t.get_dtype(), a);
  if (!problem.empty())
    throw py::type_error(std::string(what) + " of tensor " + t.name() + ": " + problem);
  // The core receives a bare pointer with no length, so the count must match exactly: a shorter
  // array would be read or written past its end, a longer one used only in part. Shape is not
  // compared here; set_data_from does that for its own direction.
  if (static_cast<long long>(a.size()) != t.count()) {
    const std::vector<int>& shape = t.shape();
    throw py::value_error(std::string(what) + " of tensor " + t.name() + ": " +
                          std::to_string(a.size()) + " elements, the tensor has " +
                          std::to_string(t.count()) + ": give an array of its shape " +
                          shape_text(shape, shape.size()) + " or a flat one of " +
                          std::to_string(t.count()) + " elements");
  }
}

// The array behind a set_data or get_data argument; anything else (a
// list, a scalar, None) is refused naming the call and the array it takes.
py::array array_argument(const Tensor& t, const py::object& value, const char* what) {
  // The array is borrowed as it is and not converted. This matters for get_data, which writes into
  // the caller's memory: a converted copy would be filled and then thrown away, leaving the
  // caller's array unchanged.
  if (py::isinstance<py::array>(value)) return py::reinterpret_borrow<py::array>(value);
  const std::vector<int>& shape = t.shape();
  // The message ends in an expression that can be pasted into Python. For that the BF16 entry of
  // numpy_name is replaced by plain uint16, since its explanatory text would not be a valid NumPy
  // attribute.
  throw py::type_error(std::string(what) + " of tensor " + t.name() + " takes a NumPy array of " +
                       numpy_name(t.get_dtype()) + " elements, of the tensor's shape " +
                       shape_text(shape, shape.size()) + " or flat, not a " +
                       py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                       ": give numpy.asarray(value, numpy." +
                       (t.get_dtype() == BF16 ? "uint16" : numpy_name(t.get_dtype())) + ")");
}

// Three gates stand before the copy: the argument is an array, its bytes fit the tensor, and its
// axes agree with the tensor's. What the core then gets is the pointer to the array's first byte.
long long set_data_from(Tensor& t, const py::object& value) {
  const py::array a = array_argument(t, value, "set_data");
  check_array(t, a, "set_data");
  // The same count in another layout (an NHWC image into an NCHW tensor)
  // would be read as the tensor's own; a flat array carries no layout.
  const std::vector<int>& shape = t.shape();
  // A flat or zero-dimensional array skips the comparison of axes. For a tensor of shape [1, 3, 8,
  // 8], a flat array of 192 elements passes, while one of shape (3, 8, 8) has the same 192
  // elements but three axes instead of four and is refused.
  bool same = a.ndim() <= 1 || static_cast<size_t>(a.ndim()) == shape.size();
  // The loop stops at the first axis that differs. An array of shape (1, 8, 8, 3) for the tensor
  // [1, 3, 8, 8] has the right count and number of axes, but axis 1 holds 8 against 3, so same
  // becomes false.
  for (py::ssize_t i = 0; same && a.ndim() > 1 && i < a.ndim(); ++i)
    same = a.shape(i) == shape[static_cast<size_t>(i)];
  if (!same) {
    throw py::value_error("set_data of tensor " + t.name() + ": the array's shape " +
                          shape_text(a.shape(), static_cast<size_t>(a.ndim())) +
                          " is not the tensor's " + shape_text(shape, shape.size()) +
                          ": give an array of the tensor's shape (reshape or transpose it "
                          "first), or a flat one in the tensor's order");
  }
  // By this point the array is known to be contiguous and of the tensor's exact byte size, which
  // is what makes handing over a pointer without a length valid.
  return t.set_data(static_cast<const char*>(a.data()));
}

// Fills the caller's array in place. Unlike set_data_from it compares no axes: an array of another
// shape with the same count is accepted and receives the values in the tensor's order.
long long get_data_into(const Tensor& t, const py::object& value) {
  py::array a = array_argument(t, value, "get_data");
  check_array(t, a, "get_data");
  // mutable_data would throw on a read-only array too, but without naming the tensor. An array
  // made by numpy.frombuffer over a bytes object is a common read-only case.
  if (!a.writeable()) throw py::value_error("get_data of tensor " + t.name() + ": read-only array");
  return t.get_data(static_cast<char*>(a.mutable_data()));
}

// Passes the parameter record of a custom operation through as raw bytes. Its layout is a matter
// between the Python caller and the operation; nothing is interpreted here.
void customed_ops_py(std::vector<Tensor*> inputs, std::vector<Tensor*> outputs, py::bytes param) {
  // The std::string is a private, writable copy. Python's bytes objects are immutable, so the core
  // gets a pointer into this copy instead, which lives until the call returns. With empty bytes
  // the pointer is still valid and the size is 0.
  std::string bytes = param;
  customed_ops(inputs, outputs, &bytes[0], static_cast<int>(bytes.size()));
}

// The environment the core reads, judged where a session starts and where
// it compiles (Python may set a variable in between): a value the core
// cannot use raises naming the variable; each note is written once.
void judge_environment(const char* entry) {
  // The environment is read afresh on each call, so a variable set between init and compile is
  // seen by the later one. Only the notes remember earlier calls.
  const qy_env::judgement j = qy_env::judge_environment();
  // Lives for the whole process, across sessions: a note already printed by init does not come
  // again at compile. The key is the full text, so a note with another value in it counts as new.
  static std::set<std::string> noted;
  for (const std::string& line : j.notes) {
    if (noted.insert(line).second) {
      // Python buffers its output apart from std::cerr. Without this flush a note could appear
      // ahead of lines the script printed earlier.
      flush_python_streams();
      std::cerr << line << std::endl;
    }
  }
  // The notes are written before the refusal is thrown, so they are not lost when the session
  // cannot start. The kind kValue makes this an InvalidValueError in Python, and the entry's name
  // goes along as the context.
  if (!j.refusal.empty()) {
    Error e(Error::kReport, Error::kValue, __FILE__, __LINE__, j.refusal + "\n");
    e.set_context(entry, "");
    throw e;
  }
}

// init's arguments in their order (mode, chip_name, out_dir): a chip given
// first, or a value of another type, names the argument and what it takes.
// A shape from the caller, judged before the tensor's own checks: the line
// names the tensor, the shape and the axis, not the check of the library.
const std::vector<int>& judged_shape(const std::string& name, const std::vector<int>& shape) {
  // Reports the first negative size and stops. For the shape [2, -1, 4] the line names size -1 at
  // axis 1: a -1 is not taken as a size to be worked out, as NumPy's reshape would. A size of 0
  // passes, and so does an empty shape.
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] >= 0) continue;
    std::string listed;
    for (const int s : shape) listed += (listed.empty() ? "" : ", ") + std::to_string(s);
    Error e(Error::kReport, Error::kValue, __FILE__, __LINE__,
            "tensor " + name + ": the shape [" + listed + "] has the size " +
                std::to_string(shape[i]) + " at axis " + std::to_string(i) +
                ": give sizes of 0 or more\n");
    e.set_context("tensor", name);
    throw e;
  }
  // Returns the reference it was given, with no copy, so the judge can stand directly in a
  // constructor's argument list. The result is valid only as long as the caller's vector.
  return shape;
}

// The core binds a layer's tensors by name: an empty name binds none.
const std::string& judged_name(const std::string& name) {
  // Like judged_shape it hands its argument back, so it can wrap the name where the tensor is
  // built or renamed. Only emptiness is judged here; whether two tensors share a name is found
  // later, when a compile gets its lists.
  if (!name.empty()) return name;
  Error e(Error::kReport, Error::kValue, __FILE__, __LINE__,
          "tensor: the name is empty: give the tensor a name, or make it without one "
          "(Tensor(dtype, shape)) to have one of its own\n");
  e.set_context("tensor", "");
  throw e;
}

// Two tensors of one name in a compile's list are one tensor of the net to
// the core: the data of one would be lost without a word.
void judge_tensor_list(const char* call, const char* list, const std::vector<Tensor*>& tensors) {
  // Compares each tensor with those before it, so the pair reported is the one with the earliest
  // repeat. For the names a, b, a the pair 0 and 1 differs, then 0 and 2 match, and the message
  // says at 0 and 2. Lists of none or one have no pair to compare.
  for (size_t j = 1; j < tensors.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      // None in a Python list arrives as a null pointer. Such entries are skipped, since there is
      // no name to compare and reading one would crash.
      if (tensors[i] == nullptr || tensors[j] == nullptr ||
          tensors[i]->name() != tensors[j]->name())
        continue;
      const std::string at = " (at " + std::to_string(i) + " and " + std::to_string(j) + ")";
      const std::string& name = tensors[i]->name();
      // Equal names have two causes with different cures, told apart by the pointers: the same
      // object listed twice should be given once, while two objects of one name need names of
      // their own.
      Error e(Error::kReport, Error::kValue, __FILE__, __LINE__,
              std::string(call) + ": " + list +
                  (tensors[i] == tensors[j]
                       ? " gives tensor " + name + " twice" + at + ": give it once\n"
                       : " holds two tensors named " + name + at +
                             ": the net binds its tensors by name, so they would be one; give "
                             "each tensor its own name\n"));
      e.set_context(call, name);
      throw e;
    }
  }
}

// Judges the arguments from left to right and throws on the first misfit, so a call with several
// wrong ones reports the leftmost. Only types are judged; whether a text names a known chip is
// left to init.
void judge_init_arguments(const py::object& mode, const py::object& chip_name,
                          const py::object& out_dir) {
  // All refusals here share the kind kType and so reach Python as InvalidTypeError, which a
  // handler for TypeError also catches.
  auto refuse = [](const std::string& text) {
    Error e(Error::kReport, Error::kType, __FILE__, __LINE__, text + "\n");
    e.set_context("init", "");
    throw e;
  };
  // The enumeration itself is asked for: a plain integer is refused even if it equals the number
  // of a mode.
  if (!py::isinstance<QyLangMode>(mode)) {
    std::string line = "init: mode takes COMPUTE_CPU, COMPILE_TPU or BOTH, not " +
                       py::repr(mode).cast<std::string>();
    // A text in the first place usually means that the chip's name was given there, so the message
    // adds the order of the arguments and a sample call. Other wrong types get the short line
    // alone.
    if (py::isinstance<py::str>(mode))
      line += "; a chip's name goes second, as chip_name (" + known_chip_names() +
              "): e.g. init(BOTH, 'QY7104X', out_dir)";
    refuse(line);
  }
  if (!py::isinstance<py::str>(chip_name))
    refuse("init: chip_name takes a chip's name as text (" + known_chip_names() + "), not " +
           py::repr(chip_name).cast<std::string>());
  // Path objects such as pathlib.Path are recognized by __fspath__, the method of Python's path
  // protocol. A bytes object has no such method and is refused, although os.fsencode would take
  // it.
  if (!py::isinstance<py::str>(out_dir) && !py::hasattr(out_dir, "__fspath__"))
    refuse("init: out_dir takes the output folder's path as text, not " +
           py::repr(out_dir).cast<std::string>());
}

// Reference data as arrays, alive for the whole compile.
void compile_with_check_arrays(const std::string& name, const std::vector<Tensor*>& inp_tensor,
                               const std::vector<std::string>& ref_names,
                               const std::vector<py::array>& ref_arrays, int opt_level,
                               bool dyn_cpl, bool enable_profile, int fixpoint_cmp_margin) {
  // The order runs from the general to the particular: environment, input list, names and counts
  // of the references, then each array by itself. The compile starts only when all of these have
  // passed.
  judge_environment("compile_with_check_py");
  judge_tensor_list("compile_with_check_py", "inp_tensor", inp_tensor);
  std::vector<long long> counts;
  // Counts are elements, not bytes; the width of the elements is judged separately in the loop
  // below.
  for (const py::array& a : ref_arrays) counts.push_back(static_cast<long long>(a.size()));
  check_reference_arrays(ref_names, counts);
  // The addresses are plain integers and keep nothing alive. What keeps the memory valid is
  // ref_arrays, whose py::array items hold references to the caller's arrays until this function
  // returns.
  std::vector<long long> addresses;
  for (size_t i = 0; i < ref_arrays.size(); ++i) {
    // The compile reads a reference from its address as one dense run of elements, so a transposed
    // or sliced view would be compared in the wrong order.
    if (!(ref_arrays[i].flags() & py::array::c_style)) {
      throw py::value_error("reference " + (i < ref_names.size() ? ref_names[i] : "") +
                            ": the array is not C-contiguous");
    }
    // The check reads the reference in the tensor's element type.
    const auto built = IRBuilder::built_dtypes.find(ref_names[i]);
    // A name without a recorded element type yields an empty problem, so the array passes this
    // test unjudged. Where the type is known, the rules are those of set_data, including raw
    // two-byte integers for BF16.
    const std::string problem = built == IRBuilder::built_dtypes.end()
                                    ? std::string()
                                    : element_type_problem(built->second, ref_arrays[i]);
    if (!problem.empty()) {
      Error e(Error::kReport, Error::kType, __FILE__, __LINE__,
              "compile_with_check_py: reference " + ref_names[i] + ": " + problem + "\n");
      e.set_context("compile_with_check_py", "");
      throw e;
    }
    addresses.push_back(reinterpret_cast<long long>(ref_arrays[i].data()));
  }
  // This call is the reason for the wrapper: Python gives arrays, while the core takes their
  // addresses as integers. Names and addresses correspond by index, so both must keep their order.
  compile_with_check_py(name, inp_tensor, ref_names, addresses, opt_level, dyn_cpl, enable_profile,
                        fixpoint_cmp_margin);
}

// The element-wise, reduction, cast, softmax and arg operators and their
// enumerations and records.
void bind_elementwise(py::module_& m) {
  // export_values also puts each name directly into the module, beside the enumeration. Names must
  // therefore be unique across all the enumerations of the module, since a later one of the same
  // name would replace the earlier without an error.
  py::enum_<ActiveType>(m, "ActiveType")
      .value("ACTIVE_TANH", ACTIVE_TANH)
      .value("ACTIVE_SIGMOID", ACTIVE_SIGMOID)
      .value("ACTIVE_RELU", ACTIVE_RELU)
      .value("ACTIVE_EXP", ACTIVE_EXP)
      .value("ACTIVE_ELU", ACTIVE_ELU)
      .value("ACTIVE_SQRT", ACTIVE_SQRT)
      .value("ACTIVE_SQUARE", ACTIVE_SQUARE)
      .value("ACTIVE_RSQRT", ACTIVE_RSQRT)
      .value("ACTIVE_ABSVAL", ACTIVE_ABSVAL)
      .value("ACTIVE_LN", ACTIVE_LN)
      .value("ACTIVE_ROUND", ACTIVE_ROUND)
      .value("ACTIVE_CEIL", ACTIVE_CEIL)
      .value("ACTIVE_FLOOR", ACTIVE_FLOOR)
      .value("ACTIVE_SIN", ACTIVE_SIN)
      .value("ACTIVE_COS", ACTIVE_COS)
      .value("ACTIVE_IS_FINITE", ACTIVE_IS_FINITE)
      .value("ACTIVE_MISH", ACTIVE_MISH)
      .value("ACTIVE_SWISH", ACTIVE_SWISH)
      .value("ACTIVE_HSWISH", ACTIVE_HSWISH)
      .value("ACTIVE_SILU", ACTIVE_SILU)
      .value("ACTIVE_ARCSIN", ACTIVE_ARCSIN)
      .value("ACTIVE_ARCCOS", ACTIVE_ARCCOS)
      .value("ACTIVE_ARCSINH", ACTIVE_ARCSINH)
      .value("ACTIVE_ARCCOSH", ACTIVE_ARCCOSH)
      .value("ACTIVE_ARCTANH", ACTIVE_ARCTANH)
      .value("ACTIVE_SINH", ACTIVE_SINH)
      .value("ACTIVE_COSH", ACTIVE_COSH)
      .value("ACTIVE_TAN", ACTIVE_TAN)
      .value("ACTIVE_SIGN", ACTIVE_SIGN)
      .value("ACTIVE_GELU", ACTIVE_GELU)
      .value("ACTIVE_ERF", ACTIVE_ERF)
      .value("ACTIVE_HSIGMOID", ACTIVE_HSIGMOID)
      .value("ACTIVE_LOG_SIGMOID", ACTIVE_LOG_SIGMOID)
      .value("ACTIVE_SOFT_PLUS", ACTIVE_SOFT_PLUS)
      .value("ACTIVE_SOFT_SIGN", ACTIVE_SOFT_SIGN)
      .value("ACTIVE_LEAKY_RELU", ACTIVE_LEAKY_RELU)
      .value("UNKNOWN_ACTIVE_TYPE", UNKNOWN_ACTIVE_TYPE)
      .export_values();
  py::enum_<BinaryOpType>(m, "BinaryOpType")
      .value("BINARY_ADD", BINARY_ADD)
      .value("BINARY_SUB", BINARY_SUB)
      .value("BINARY_MUL", BINARY_MUL)
      .value("BINARY_DIV", BINARY_DIV)
      .value("BINARY_MAX", BINARY_MAX)
      .value("BINARY_MIN", BINARY_MIN)
      .value("BINARY_GT", BINARY_GT)
      .value("BINARY_GE", BINARY_GE)
      .value("BINARY_LT", BINARY_LT)
      .value("BINARY_LE", BINARY_LE)
      .value("BINARY_EQ", BINARY_EQ)
      .value("BINARY_NE", BINARY_NE)
      .value("BINARY_SQUARED_DIFF", BINARY_SQUARED_DIFF)
      .value("BINARY_AXPY", BINARY_AXPY)
      .export_values();
  // Must stand before ReduceOp, whose constructor has REDUCE_MEAN as a default. pybind11 turns a
  // default into a Python object at the moment of definition, and with the type not yet registered
  // the import would fail.
  py::enum_<ReduceMethodType>(m, "ReduceMethodType")
      .value("REDUCE_MEAN", REDUCE_MEAN)
      .value("REDUCE_SUM", REDUCE_SUM)
      .value("REDUCE_MAX", REDUCE_MAX)
      .value("REDUCE_MIN", REDUCE_MIN)
      .value("REDUCE_PROD", REDUCE_PROD)
      .value("REDUCE_ALL", REDUCE_ALL)
      .value("REDUCE_ANY", REDUCE_ANY)
      .value("REDUCE_L2", REDUCE_L2)
      .export_values();
  py::class_<ArgOp>(m, "ArgOp")
      .def(py::init<>())
      .def_readwrite("axis", &ArgOp::axis)
      .def_readwrite("method", &ArgOp::method)
      .def_readwrite("keep_dims", &ArgOp::keep_dims);
  // The second name refers to the same class object, not to a copy, so records made under either
  // name are interchangeable and isinstance holds for both. The line reads the attribute back from
  // the module and so has to follow the class.
  m.attr("ArgParam") = m.attr("ArgOp");
  // The constructor fills the record's fixed list and its count together. From Python both are
  // read-only, so they cannot drift apart: ReduceOp(REDUCE_SUM, [1, 3]) gives axis_num 2 and
  // axis_list [1, 3], and other axes need a new record.
  py::class_<ReduceOp>(m, "ReduceOp")
      .def(py::init([](ReduceMethodType method, const std::vector<int>& axes, bool keep_dims) {
             // Must come before the copy loop, which writes to the record's list without a bound
             // of its own. An empty list is accepted and gives axis_num 0.
             if (axes.size() > 8) throw py::value_error("at most 8 axes are reduced");
             ReduceOp p;
             p.method = method;
             p.axis_num = static_cast<int>(axes.size());
             // Only the first axis_num entries are written. The rest are left as they are, which
             // is why the axis_list getter stops at axis_num.
             for (size_t i = 0; i < axes.size(); ++i) p.axis_list[i] = axes[i];
             p.keep_dims = keep_dims;
             return p;
           }),
           py::arg("method") = REDUCE_MEAN, py::arg("axis_list") = std::vector<int>(),
           py::arg("keep_dims") = true)
      .def_readwrite("method", &ReduceOp::method)
      .def_property_readonly(
          "axis_list",
          [](const ReduceOp& p) { return std::vector<int>(p.axis_list, p.axis_list + p.axis_num); })
      .def_readonly("axis_num", &ReduceOp::axis_num)
      .def_readwrite("keep_dims", &ReduceOp::keep_dims);
  m.attr("ReduceParam") = m.attr("ReduceOp");
  py::class_<SoftmaxIntParam>(m, "SoftmaxIntParam")
      .def(py::init([](const std::vector<float>& table, float scale, int zero_point) {
             // std::copy checks no bounds, so the size is settled first: a longer table would
             // overrun the record and a shorter one would leave entries unset.
             if (table.size() != 256) throw py::value_error("the table holds 256 floats");
             SoftmaxIntParam p;
             // The record keeps its own copy of the table. The getter copies as well, so changing
             // the list read from Python has no effect on the record; a different table needs a
             // new SoftmaxIntParam.
             std::copy(table.begin(), table.end(), p.table);
             p.scale = scale;
             p.zero_point = zero_point;
             return p;
           }),
           py::arg("table"), py::arg("scale"), py::arg("zero_point"))
      .def_property_readonly(
          "table",
          [](const SoftmaxIntParam& p) { return std::vector<float>(p.table, p.table + 256); })
      .def_readwrite("scale", &SoftmaxIntParam::scale)
      .def_readwrite("zero_point", &SoftmaxIntParam::zero_point);

  // Built empty and then filled field by field from Python. Apart from shift_val, the fields are
  // bound without a range check of this module's own.
  py::class_<RequantInt32Param>(m, "RequantInt32Param")
      .def(py::init<>())
      .def_readwrite("is_mul_shift_pc", &RequantInt32Param::is_mul_shift_pc)
      .def_readwrite("multiplier_val", &RequantInt32Param::multiplier_val)
      .def_property(
          "shift_val", [](const RequantInt32Param& p) { return static_cast<int>(p.shift_val); },
          [](RequantInt32Param& p, int v) {
            // The field is 8 bits wide, so the value arrives as an int and is tested before the
            // narrowing cast. Without the test 200 would be stored as -56, with no sign of the
            // loss.
            if (v < -128 || v > 127) throw py::value_error("shift_val is a signed 8-bit value");
            p.shift_val = static_cast<int8>(v);
          })
      .def_readwrite("multiplier_vec", &RequantInt32Param::multiplier_vec)
      .def_readwrite("shift_vec", &RequantInt32Param::shift_vec)
      .def_readwrite("is_offset_pc", &RequantInt32Param::is_offset_pc)
      .def_readwrite("offset_val", &RequantInt32Param::offset_val)
      .def_readwrite("offset_vec", &RequantInt32Param::offset_vec)
      .def_readwrite("lshift", &RequantInt32Param::lshift)
      .def_readwrite("round_mode", &RequantInt32Param::round_mode);
  // One class serves both directions under two names, so a field added to RequantInt32Param
  // appears in DequantIntParam too.
  m.attr("DequantIntParam") = m.attr("RequantInt32Param");
  py::class_<RequantFp32toIntParam>(m, "RequantFp32toIntParam")
      .def(py::init<>())
      .def_readwrite("is_scale_pc", &RequantFp32toIntParam::is_scale_pc)
      .def_readwrite("scale_val", &RequantFp32toIntParam::scale_val)
      .def_readwrite("scale_vec", &RequantFp32toIntParam::scale_vec)
      .def_readwrite("is_offset_pc", &RequantFp32toIntParam::is_offset_pc)
      .def_readwrite("offset_val", &RequantFp32toIntParam::offset_val)
      .def_readwrite("offset_vec", &RequantFp32toIntParam::offset_vec)
      .def_readwrite("offset_fp_val", &RequantFp32toIntParam::offset_fp_val)
      .def_readwrite("offset_fp_vec", &RequantFp32toIntParam::offset_fp_vec)
      .def_readwrite("mode", &RequantFp32toIntParam::mode)
      .def_readwrite("round_mode", &RequantFp32toIntParam::round_mode);
  m.attr("DequantInttoFp32Param") = m.attr("RequantFp32toIntParam");

  py::enum_<ElementwiseShiftType>(m, "ElementwiseShiftType")
      .value("ARITH_LSHIFT", ARITH_LSHIFT)
      .value("ARITH_RSHIFT", ARITH_RSHIFT)
      .value("ROUND_RSHIFT", ROUND_RSHIFT)
      .export_values();
  py::enum_<StrideCalcType>(m, "StrideCalcType")
      .value("STRIDE_ADD", STRIDE_ADD)
      .value("STRIDE_SUB", STRIDE_SUB)
      .value("STRIDE_MUL", STRIDE_MUL)
      .value("STRIDE_DIV", STRIDE_DIV)
      .value("STRIDE_MAX", STRIDE_MAX)
      .value("STRIDE_CPY", STRIDE_CPY)
      .value("STRIDE_MIN", STRIDE_MIN)
      .export_values();
  py::class_<ReluIntParam>(m, "ReluIntParam")
      .def(py::init<>())
      .def_readwrite("input_zero_point", &ReluIntParam::input_zero_point)
      .def_readwrite("output_zero_point", &ReluIntParam::output_zero_point)
      .def_readwrite("relu_min", &ReluIntParam::relu_min)
      .def_readwrite("relu_max", &ReluIntParam::relu_max)
      .def_readwrite("has_slope", &ReluIntParam::has_slope)
      .def_readwrite("slope_multipler", &ReluIntParam::slope_multipler)
      .def_readwrite("slope_shift", &ReluIntParam::slope_shift)
      .def_readwrite("mode", &ReluIntParam::mode);
  py::class_<PreluIntParam>(m, "PreluIntParam")
      .def(py::init<>())
      .def_readwrite("input_zero_point", &PreluIntParam::input_zero_point)
      .def_readwrite("slope_zerp_point", &PreluIntParam::slope_zerp_point)
      .def_readwrite("output_zero_point", &PreluIntParam::output_zero_point)
      .def_readwrite("output_multipler1", &PreluIntParam::output_multipler1)
      .def_readwrite("output_shift1", &PreluIntParam::output_shift1)
      .def_readwrite("output_multipler2", &PreluIntParam::output_multipler2)
      .def_readwrite("output_shift2", &PreluIntParam::output_shift2);

  m.def("active", &active, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("active_type"));
  m.def("active_param", &active_param, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("active_type"), py::arg("params"));
  // The C math library also declares a global round. Written with its namespace, the name can only
  // mean the graph operator; the same holds for sin, cos, ceil and floor in the table below.
  m.def("round", &qylang::round, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("round_mode"));
  // The function-pointer type in the table selects the overload with this exact signature. An
  // operator with other parameters will not compile in here and needs its own m.def.
  for (const auto& f : std::vector<std::pair<const char*, void (*)(const Tensor&, Tensor&)>>{
           {"sin", qylang::sin},
           {"cos", qylang::cos},
           {"ceil", qylang::ceil},
           {"floor", qylang::floor}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("tensor_o"));
  }
  using BinaryFn = void (*)(const Tensor&, const Tensor&, Tensor&);
  // All entries share one signature and one set of keyword names, so adding an operator takes one
  // line. The first text is the name Python sees; nothing checks that it belongs to the function
  // beside it.
  for (const auto& f : std::vector<std::pair<const char*, BinaryFn>>{{"add", add},
                                                                     {"sub", sub},
                                                                     {"mul", mul},
                                                                     {"div", qylang::div},
                                                                     {"max", qylang::max},
                                                                     {"min", qylang::min},
                                                                     {"gt", gt},
                                                                     {"ge", ge},
                                                                     {"lt", lt},
                                                                     {"le", le},
                                                                     {"eq", eq},
                                                                     {"ne", ne}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"));
  }
  using ScalarFn = void (*)(const Tensor&, const Scalar&, Tensor&);
  for (const auto& f : std::vector<std::pair<const char*, ScalarFn>>{{"axpy", axpy},
                                                                     {"adds", adds},
                                                                     {"subs", subs},
                                                                     {"muls", muls},
                                                                     {"divs", divs},
                                                                     {"maxs", maxs},
                                                                     {"mins", mins}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("scalar"), py::arg("tensor_o"));
  }
  // The C++ signature is the same as in the table above, but the keywords are tensor_i0 and
  // scalar_i1 instead of tensor_i and scalar. Merging the two loops would break Python callers
  // that pass arguments by keyword.
  for (const auto& f : std::vector<std::pair<const char*, ScalarFn>>{
           {"eqs", eqs}, {"nes", nes}, {"ges", ges}, {"gts", gts}, {"les", les}, {"lts", lts}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("scalar_i1"), py::arg("tensor_o"));
  }
  // Here the scalar comes first, unlike in subs and divs. The order of the keywords has to follow
  // the C++ parameters, because pybind11 matches them by position and does not compare names.
  m.def("rsubs", &rsubs, py::arg("scalar"), py::arg("tensor_i"), py::arg("tensor_o"));
  m.def("rdivs", &rdivs, py::arg("scalar"), py::arg("tensor_i"), py::arg("tensor_o"));
  m.def("cast", &cast, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("round_mode"));
  m.def("requant_int32", &requant_int32, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"),
        py::arg("mode"));
  m.def("dequant_int", &dequant_int, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"),
        py::arg("mode"));
  m.def("requant_fp32_to_int", &requant_fp32_to_int, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("param"));
  m.def("dequant_int_to_fp32", &dequant_int_to_fp32, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("param"));
  using BinaryShiftFn = void (*)(const Tensor&, const Tensor&, int, Tensor&, RoundingMode, bool);
  for (const auto& f : std::vector<std::pair<const char*, BinaryShiftFn>>{
           {"add_shift", add_shift}, {"sub_shift", sub_shift}, {"mul_shift", mul_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("shift"),
          py::arg("tensor_o"), py::arg("round_mode"), py::arg("is_saturate"));
  }
  using MinMaxShiftFn = void (*)(const Tensor&, const Tensor&, int, Tensor&, RoundingMode);
  // A table of its own because these functions have no is_saturate parameter: their pointer type
  // ends at the rounding mode, so they do not fit BinaryShiftFn.
  for (const auto& f : std::vector<std::pair<const char*, MinMaxShiftFn>>{
           {"min_shift", min_shift}, {"max_shift", max_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("shift"),
          py::arg("tensor_o"), py::arg("round_mode"));
  }
  using ScalarShiftFn = void (*)(const Tensor&, const Scalar&, int, Tensor&, RoundingMode, bool);
  for (const auto& f : std::vector<std::pair<const char*, ScalarShiftFn>>{
           {"adds_shift", adds_shift}, {"subs_shift", subs_shift}, {"muls_shift", muls_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("scalar"), py::arg("shift"),
          py::arg("tensor_o"), py::arg("round_mode"), py::arg("is_saturate"));
  }
  m.def("rsubs_shift", &rsubs_shift, py::arg("scalar"), py::arg("tensor_i"), py::arg("shift"),
        py::arg("tensor_o"), py::arg("round_mode"), py::arg("is_saturate"));
  using ScalarMinMaxShiftFn = void (*)(const Tensor&, const Scalar&, int, Tensor&, RoundingMode);
  for (const auto& f : std::vector<std::pair<const char*, ScalarMinMaxShiftFn>>{
           {"mins_shift", mins_shift}, {"maxs_shift", maxs_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("scalar"), py::arg("shift"),
          py::arg("tensor_o"), py::arg("round_mode"));
  }
  using TensorShiftFn = void (*)(const Tensor&, const Tensor&, Tensor&);
  for (const auto& f :
       std::vector<std::pair<const char*, TensorShiftFn>>{{"arith_lshift", arith_lshift},
                                                          {"arith_rshift", arith_rshift},
                                                          {"round_rshift", round_rshift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("tensor_num"), py::arg("tensor_o"));
  }
  using CountShiftFn = void (*)(const Tensor&, const Scalar&, Tensor&);
  // The count is a Scalar here, although its keyword is tensor_num as in the table before. The
  // function names differ only by a final s, which marks the scalar form.
  for (const auto& f :
       std::vector<std::pair<const char*, CountShiftFn>>{{"arith_lshifts", arith_lshifts},
                                                         {"arith_rshifts", arith_rshifts},
                                                         {"round_rshifts", round_rshifts}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("tensor_num"), py::arg("tensor_o"));
  }
  m.def("stride_cpy", &stride_cpy, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("stride"));
  m.def("stride_cpy_offset", &stride_cpy_offset, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("stride"), py::arg("offset"));
  using StrideFn = void (*)(const Tensor&, const Tensor&, Tensor&, std::vector<int>);
  for (const auto& f : std::vector<std::pair<const char*, StrideFn>>{{"stride_add", stride_add},
                                                                     {"stride_sub", stride_sub},
                                                                     {"stride_mul", stride_mul},
                                                                     {"stride_div", stride_div},
                                                                     {"stride_max", stride_max},
                                                                     {"stride_min", stride_min}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"),
          py::arg("stride"));
  }
  using StrideListsFn =
      void (*)(const Tensor&, const Tensor&, Tensor&, std::vector<int>, std::vector<int>);
  // Both lists are plain int vectors, so only the keywords tell stride from offset. The _v2
  // functions below have the identical pointer type with stride0 and stride1; an entry put into
  // the wrong table would compile and merely carry misleading keywords.
  for (const auto& f : std::vector<std::pair<const char*, StrideListsFn>>{
           {"stride_add_offset", stride_add_offset},
           {"stride_sub_offset", stride_sub_offset},
           {"stride_mul_offset", stride_mul_offset},
           {"stride_div_offset", stride_div_offset},
           {"stride_max_offset", stride_max_offset},
           {"stride_min_offset", stride_min_offset}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"),
          py::arg("stride"), py::arg("offset"));
  }
  for (const auto& f :
       std::vector<std::pair<const char*, StrideListsFn>>{{"stride_add_v2", stride_add_v2},
                                                          {"stride_sub_v2", stride_sub_v2},
                                                          {"stride_mul_v2", stride_mul_v2},
                                                          {"stride_div_v2", stride_div_v2},
                                                          {"stride_max_v2", stride_max_v2},
                                                          {"stride_min_v2", stride_min_v2}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"),
          py::arg("stride0"), py::arg("stride1"));
  }
  using ShiftFn = void (*)(const Tensor&, int, RoundingMode, Tensor&);
  // The rounding mode stands before the output in this family, whereas in the _shift operators
  // above it follows the output. Positional calls cannot be carried over from one to the other.
  for (const auto& f : std::vector<std::pair<const char*, ShiftFn>>{
           {"arithmetic_shift", arithmetic_shift}, {"logical_shift", logical_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("shift"), py::arg("rounding_mode"),
          py::arg("tensor_o"));
  }
  using PcShiftFn = void (*)(const Tensor&, const Tensor&, RoundingMode, Tensor&);
  for (const auto& f : std::vector<std::pair<const char*, PcShiftFn>>{
           {"arithmetic_pc_shift", arithmetic_pc_shift}, {"logical_pc_shift", logical_pc_shift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("tensor_shift"), py::arg("rounding_mode"),
          py::arg("tensor_o"));
  }
  m.def("arithmetic_pc_shift_within", &arithmetic_pc_shift_within, py::arg("tensor_i"),
        py::arg("tensor_shift"), py::arg("rounding_mode"), py::arg("tensor_o"),
        py::arg("value_bits"));
  m.def("hw_avg", &hw_avg, py::arg("tensor_i"), py::arg("tensor_hw"), py::arg("tensor_o"),
        py::arg("mode"));
  m.def("hw_mul", &hw_mul, py::arg("tensor_hw"), py::arg("scale"), py::arg("tensor_o"));
  m.def("relu_int", &relu_int, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  m.def("prelu_int", &prelu_int, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("reduce", &reduce, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reduce_param"));
  m.def("softmax", &softmax, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("axis"));
  m.def("softmax_int", &softmax_int, py::arg("input"), py::arg("output"), py::arg("param"));
  m.def("arg", &arg, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("arg_param"));
  m.def("arg_v2", &arg_v2, py::arg("tensor_i"), py::arg("tensor_o_val"), py::arg("tensor_o_idx"),
        py::arg("arg_param"));
  // The lambda fixes the signature pybind11 sees to one DataType argument, whatever other forms
  // the C++ name may have.
  m.def("is_interger", [](DataType dtype) { return is_interger(dtype); });
  m.def("dtype_name", &dtype_name);
}

// The shape and data-movement operators and their records.
void bind_shape(py::module_& m) {
  py::enum_<PadType>(m, "PadType")
      .value("PAD_CONSTANT", PAD_CONSTANT)
      .value("PAD_REFLECT", PAD_REFLECT)
      .value("PAD_SYMMETRIC", PAD_SYMMETRIC)
      .value("PAD_EDGE", PAD_EDGE)
      .export_values();
  // Two constructors: one without arguments for filling the fields afterwards, and one that takes
  // both axes with a step of 1 unless given. The braces set the fields by position, so the order
  // begin, end, step has to agree with the record.
  py::class_<ShapeFetchParam>(m, "ShapeFetchParam")
      .def(py::init<>())
      .def(py::init([](int begin_axis, int end_axis, int step) {
             return ShapeFetchParam{begin_axis, end_axis, step};
           }),
           py::arg("begin_axis"), py::arg("end_axis"), py::arg("step") = 1)
      .def_readwrite("begin_axis", &ShapeFetchParam::begin_axis)
      .def_readwrite("end_axis", &ShapeFetchParam::end_axis)
      .def_readwrite("step", &ShapeFetchParam::step);
  // There is no constructor without arguments, so the axis has to be given; ndims defaults to 1.
  py::class_<ExpandDimsParam>(m, "ExpandDimsParam")
      .def(py::init([](int axis, int ndims) {
             return ExpandDimsParam{axis, ndims};
           }),
           py::arg("axis"), py::arg("ndims") = 1)
      .def_readwrite("axis", &ExpandDimsParam::axis)
      .def_readwrite("ndims", &ExpandDimsParam::ndims);
  m.def("concat", &concat, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("axis"));
  m.def("split", &split, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("axis"), py::arg("num"),
        py::arg("size"));
  m.def("copy", &copy, py::arg("tensor_i"), py::arg("tensor_o"));
  m.def("reshape", &reshape, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reshape_param"));
  m.def("reshape_v2", &reshape_v2, py::arg("tensor_i"), py::arg("shape_info"), py::arg("tensor_o"));
  m.def("permute", &permute, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("order"));
  m.def("squeeze", &squeeze, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("axis"));
  m.def("expand_dims", &expand_dims, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  m.def("expand", &expand, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("reps"));
  m.def("shape_fetch", &shape_fetch, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  m.def("extract", &extract, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("start"),
        py::arg("end"), py::arg("stride"), py::arg("mask"));
  // The output comes last here and second in extract, and there is no mask. pad_v2 differs from
  // pad in a similar way, with the paddings ahead of the output.
  m.def("extract_v2", &extract_v2, py::arg("tensor_i"), py::arg("start"), py::arg("end"),
        py::arg("stride"), py::arg("tensor_o"));
  m.def("pad", &pad, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("pad_val"),
        py::arg("paddings"), py::arg("pad_mode"));
  m.def("pad_v2", &pad_v2, py::arg("tensor_i"), py::arg("paddings"), py::arg("tensor_o"),
        py::arg("pad_val"), py::arg("pad_mode"));
  m.def("shuffle_channel", &shuffle_channel, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("groups"));
  m.def("constdata", &constdata, py::arg("tensor"));
  m.def("disable_output", &disable_output, py::arg("tensor"));
}
}  // namespace

// Runs when the module is first imported, and its order matters. Types used as default arguments
// must be registered before the definition that uses them: enumerations first, then the records
// with defaults from them, then functions that default to a record. A definition moved too early
// shows up as a failing import.
PYBIND11_MODULE(_qylang, m) {
  // Python keeps its own allocation failures (MemoryError) and ignores
  // SIGXFSZ already; closed standard descriptors it leaves as they are.
  qy_start::open_standard_descriptors();
  m.doc() = "The graph-building language of the QY tool chain";
  // Installed near the start, so that a fatal end of the program, even one during the rest of this
  // setup, can first bring out what Python has buffered.
  set_fatal_flush_hook(flush_python_streams);
  bind_errors(m);

  py::enum_<DataType>(m, "DataType")
      .value("FLOAT32", FLOAT32)
      .value("FLOAT16", FLOAT16)
      .value("INT8", INT8)
      .value("UINT8", UINT8)
      .value("INT16", INT16)
      .value("UINT16", UINT16)
      .value("INT32", INT32)
      .value("UINT32", UINT32)
      .value("BF16", BF16)
      .value("DOUBLE", DOUBLE)
      .value("UNKNOW_TYPE", UNKNOW_TYPE)
      .export_values();
  py::enum_<TensorType>(m, "TensorType")
      .value("DATA_TENSOR", DATA_TENSOR)
      .value("COEFF_TENSOR", COEFF_TENSOR)
      .value("UNKNOWN_TYPE", UNKNOWN_TYPE)
      .export_values();
  py::enum_<DataTypeSize>(m, "DataTypeSize")
      .value("FLOAT32_SIZE", FLOAT32_SIZE)
      .value("FLOAT16_SIZE", FLOAT16_SIZE)
      .value("BF16_SIZE", BF16_SIZE)
      .value("INT8_SIZE", INT8_SIZE)
      .value("UINT8_SIZE", UINT8_SIZE)
      .value("INT16_SIZE", INT16_SIZE)
      .value("UINT16_SIZE", UINT16_SIZE)
      .value("INT32_SIZE", INT32_SIZE)
      .value("UINT32_SIZE", UINT32_SIZE)
      .value("DOUBLE_SIZE", DOUBLE_SIZE)
      .export_values();
  py::enum_<QyLangMode>(m, "QyLangMode")
      .value("COMPUTE_CPU", COMPUTE_CPU)
      .value("COMPILE_TPU", COMPILE_TPU)
      .value("BOTH", BOTH)
      .value("UNKNOWN_MODE", UNKNOWN_MODE)
      .export_values();
  py::enum_<QyLangQuantizeMode>(m, "QyLangQuantizeMode")
      .value("TFLITE", TFLITE)
      .value("TPU_DEBUG", TPU_DEBUG)
      .value("DEFAULT_QUANTIZE", DEFAULT_QUANTIZE)
      .value("UNKNOWN_QUANTIZE_MODE", UNKNOWN_QUANTIZE_MODE)
      .export_values();
  py::enum_<RoundingMode>(m, "RoundingMode")
      .value("ROUNDING_HALF_TO_EVEN", ROUNDING_HALF_TO_EVEN)
      .value("ROUNDING_HALF_AWAY_FROM_ZERO", ROUNDING_HALF_AWAY_FROM_ZERO)
      .value("ROUNDING_TOWARDS_ZERO", ROUNDING_TOWARDS_ZERO)
      .value("ROUNDING_DOWN", ROUNDING_DOWN)
      .value("ROUNDING_UP", ROUNDING_UP)
      .value("ROUNDING_HALF_UP", ROUNDING_HALF_UP)
      .value("ROUNDING_HALF_DOWN", ROUNDING_HALF_DOWN)
      .value("ROUNDING_UNKNOWN", ROUNDING_UNKNOWN)
      .export_values();
  // Has to precede ConvParam and MatrixMulParam, whose mode arguments default to
  // LowPrecisionSymmetric.
  py::enum_<QCalMode>(m, "QCalMode")
      .value("LowPrecisionSymmetric", LowPrecisionSymmetric)
      .value("HighPrecisionSymmetric", HighPrecisionSymmetric)
      .value("HighPrecisionAsymmetric", HighPrecisionAsymmetric)
      .value("HighPrecisionSymmetricPerChannel", HighPrecisionSymmetricPerChannel)
      .export_values();

  // Has to precede PoolOp, whose second full constructor defaults pooling_type to MAX. The
  // exported names are upper case and so do not collide with the operators max and min.
  py::enum_<PoolType>(m, "PoolType")
      .value("MAX", MAX)
      .value("AVE", AVE)
      .value("STOCHASTIC", STOCHASTIC)
      .value("UNKNOWN", UNKNOWN)
      .export_values();

  // The overloads are told apart by number and type of arguments. The lambdas judge name and shape
  // before a tensor is allocated, and pybind11 then owns the pointer they return. The shape method
  // returns a new list, so editing it leaves the tensor as it was.
  py::class_<Tensor>(m, "Tensor")
      .def(py::init<>())
      .def(py::init([](DataType dtype, const std::vector<int>& shape) {
             // The tensor has no name yet when its shape is judged, so the message uses a
             // placeholder.
             return new Tensor(dtype, judged_shape("(unnamed)", shape));
           }),
           py::arg("dtype"), py::arg("shape"))
      .def(py::init([](const std::string& name, DataType dtype, const std::vector<int>& shape) {
             return new Tensor(judged_name(name), dtype, judged_shape(name, shape));
           }),
           py::arg("name"), py::arg("dtype"), py::arg("shape"))
      .def(py::init([](const std::string& name, DataType dtype, TensorType type,
                       const std::vector<int>& shape) {
             return new Tensor(judged_name(name), dtype, type, judged_shape(name, shape));
           }),
           py::arg("name"), py::arg("dtype"), py::arg("tensor_type"), py::arg("shape"))
      .def("reshape",
           [](Tensor& t, const std::vector<int>& shape) {
             // Goes through the same judge as the constructors, this time with the tensor's real
             // name. The throw comes before the call, so a refused shape leaves the tensor
             // unchanged.
             t.reshape(judged_shape(t.name(), shape));
           })
      .def("reshape_like", &Tensor::reshape_like)
      .def("shape", [](const Tensor& t) { return t.shape(); })
      .def("num_axes", &Tensor::num_axes)
      .def("count", [](const Tensor& t) { return t.count(); })
      .def("count", py::overload_cast<int, int>(&Tensor::count, py::const_))
      .def("legacy_shape", &Tensor::legacy_shape)
      .def("offset", py::overload_cast<const std::vector<int>&>(&Tensor::offset, py::const_))
      .def("shape_string", &Tensor::shape_string)
      .def("set_data", &set_data_from, py::arg("array"))
      .def("get_data", &get_data_into, py::arg("array"))
      .def("name", &Tensor::name)
      .def("get_tensor_type", &Tensor::get_tensor_type)
      .def("get_dtype", &Tensor::get_dtype)
      .def("get_dtype_size", py::overload_cast<>(&Tensor::get_dtype_size, py::const_))
      .def("set_name", [](Tensor& t, const std::string& name) { t.set_name(judged_name(name)); })
      .def("set_tensor_type", &Tensor::set_tensor_type)
      .def("set_dtype", &Tensor::set_dtype)
      .def("dump", &Tensor::dump, py::arg("offset"), py::arg("num"), py::arg("flag") = "")
      .def("get_void_ptr", [](Tensor& t) { return reinterpret_cast<long long>(t.get_void_ptr()); });

  // The value passes through a double whatever the element type. All INT32 and UINT32 values
  // survive that exactly, as a double holds integers up to 2 to the power of 53 without rounding.
  py::class_<Scalar>(m, "Scalar")
      .def(py::init<>())
      .def(py::init<double, DataType>(), py::arg("value"), py::arg("dtype"))
      .def("get_dtype", &Scalar::get_dtype)
      .def("get_value", [](Scalar& s) { return get_scalar_value(s); });

  m.def("set_mode", &set_mode);
  m.def("set_quantize_mode", &set_quantize_mode);
  m.def("is_compute_en", &is_compute_en);
  m.def("is_compile_en", &is_compile_en);
  // The pointer from c_str is valid only during this call, since the string belongs to the
  // argument conversion.
  m.def("add_output", [](const std::string& name) { add_output(name.c_str()); });
  m.def(
      "init",
      [](const mode_argument& mode, const text_argument& chip_name,
         const text_argument& out_dir) {
        // The types are judged before the casts further down; a failing cast would raise
        // pybind11's own error, without naming the argument or what it takes.
        judge_init_arguments(mode.value, chip_name.value, out_dir.value);
        judge_environment("init");
        init(mode.value.cast<QyLangMode>(), chip_name.value.cast<std::string>(),
             // The file system's own bytes: a name that is no UTF-8 text
             // (os.listdir's surrogates) names its folder too.
             py::bytes(py::module_::import("os").attr("fsencode")(out_dir.value))
                 .cast<std::string>());
      },
      py::arg("mode"), py::arg("chip_name") = "QY7104", py::arg("out_dir") = "");
  m.def("deinit", &deinit);
  m.def(
      "compile",
      [](const std::string& name, int opt_level, bool dyn_cpl, bool enable_profile) {
        judge_environment("compile");
        compile(name, opt_level, dyn_cpl, enable_profile);
      },
      py::arg("name"), py::arg("opt_level") = 2, py::arg("dyn_cpl") = false,
      py::arg("enable_profile") = false);
  m.def(
      "compile_with_check",
      [](const std::string& name, std::vector<Tensor*> inp, std::vector<Tensor*> ref, int opt_level,
         bool dyn_cpl, bool enable_profile, int margin) {
        judge_environment("compile_with_check");
        // The two lists are judged separately, so a tensor may stand once among the inputs and
        // once among the references without being refused.
        judge_tensor_list("compile_with_check", "inp_tensor", inp);
        judge_tensor_list("compile_with_check", "ref_tensor", ref);
        compile_with_check(name, inp, ref, opt_level, dyn_cpl, enable_profile, margin);
      },
      py::arg("name"), py::arg("inp_tensor"), py::arg("ref_tensor"), py::arg("opt_level") = 2,
      py::arg("dyn_cpl") = false, py::arg("enable_profile") = false,
      py::arg("fixpoint_cmp_margin") = 0);
  // Takes arrays in ref_data_vec, one for each name in ref_name_vec at the same index. An item
  // that is no NumPy array is refused by pybind11's own conversion before the function runs.
  m.def("compile_with_check_py", &compile_with_check_arrays, py::arg("name"), py::arg("inp_tensor"),
        py::arg("ref_name_vec"), py::arg("ref_data_vec"), py::arg("opt_level") = 2,
        py::arg("dyn_cpl") = false, py::arg("enable_profile") = false,
        py::arg("fixpoint_cmp_margin") = 0);
  m.def("save_jmodel", &save_jmodel);
  m.def("customed_ops", &customed_ops_py, py::arg("tensor_i"), py::arg("tensor_o"),
        py::arg("param"));

  // Operator records and functions.
  py::class_<ConvParam>(m, "ConvParam")
      .def(py::init<>())
      .def(py::init<int, int, int, int, int, int, int, int, double, int, QCalMode, int, int, int>(),
           py::arg("dh"), py::arg("dw"), py::arg("pad_h_t"), py::arg("pad_h_b"), py::arg("pad_w_l"),
           py::arg("pad_w_r"), py::arg("stride_h"), py::arg("stride_w"), py::arg("scale") = 1.0,
           py::arg("groups") = 1, py::arg("mode") = LowPrecisionSymmetric,
           py::arg("left_zero_point") = 0, py::arg("right_zero_point") = 0,
           py::arg("output_zero_point") = 0)
      .def_readwrite("dh", &ConvParam::dh)
      .def_readwrite("dw", &ConvParam::dw)
      .def_readwrite("pad_h_t", &ConvParam::pad_h_t)
      .def_readwrite("pad_h_b", &ConvParam::pad_h_b)
      .def_readwrite("pad_w_l", &ConvParam::pad_w_l)
      .def_readwrite("pad_w_r", &ConvParam::pad_w_r)
      .def_readwrite("stride_h", &ConvParam::stride_h)
      .def_readwrite("stride_w", &ConvParam::stride_w)
      .def_readwrite("is_tf_same_pad", &ConvParam::is_tf_same_pad)
      .def_readwrite("scale", &ConvParam::scale)
      .def_readwrite("groups", &ConvParam::groups)
      .def_readwrite("mode", &ConvParam::mode)
      .def_readwrite("left_zero_point", &ConvParam::left_zero_point)
      .def_readwrite("right_zero_point", &ConvParam::right_zero_point)
      .def_readwrite("output_zero_point", &ConvParam::output_zero_point);
  // An int selects the first constructor and a list the second. The class comes before ConvV2Param
  // and FCIntParam because their zero-point arguments default to a null ValueParam pointer, which
  // pybind11 can turn into None only once the type is registered.
  py::class_<ValueParam>(m, "ValueParam")
      .def(py::init<const int>(), py::arg("value"))
      .def(py::init([](const std::vector<int>& v) { return ValueParam(&v); }), py::arg("vector"))
      .def_readwrite("is_per_channel", &ValueParam::is_per_channel)
      .def_readwrite("vector", &ValueParam::vector)
      .def_readwrite("value", &ValueParam::value);
  py::class_<ConvV2Param>(m, "ConvV2Param")
      .def(
          py::init([](int groups, std::optional<std::vector<int>> stride,
                      std::optional<std::vector<int>> pad, std::optional<std::vector<int>> dilation,
                      ValueParam* input_zp, ValueParam* kernel_zp) {
            // The loop goes over pointers to the optionals and so copies neither. An argument left
            // as None is skipped; stride=[2, 2] passes, and stride=[2] raises ValueError.
            for (const auto* v : {&stride, &dilation}) {
              if (*v && (*v)->size() != 2) throw py::value_error("ConvV2Param: 2 values expected");
            }
            // Four values are wanted here, one for each side of the image, against two for stride
            // and dilation; that is why pad is not in the loop above.
            if (pad && pad->size() != 4) throw py::value_error("ConvV2Param: 4 pads expected");
            // None becomes a null pointer, which tells the constructor that the argument was not
            // given. The other pointers lead into the lambda's own by-value parameters, which stay
            // alive while the record is built.
            return ConvV2Param(groups, stride ? &*stride : nullptr, pad ? &*pad : nullptr,
                               dilation ? &*dilation : nullptr, input_zp, kernel_zp);
          }),
          py::arg("groups") = 1, py::arg("stride") = py::none(), py::arg("pad") = py::none(),
          py::arg("dilation") = py::none(), py::arg("input_zp") = nullptr,
          py::arg("kernel_zp") = nullptr)
      .def_readwrite("dh", &ConvV2Param::dh)
      .def_readwrite("dw", &ConvV2Param::dw)
      .def_readwrite("pad_h_t", &ConvV2Param::pad_h_t)
      .def_readwrite("pad_h_b", &ConvV2Param::pad_h_b)
      .def_readwrite("pad_w_l", &ConvV2Param::pad_w_l)
      .def_readwrite("pad_w_r", &ConvV2Param::pad_w_r)
      .def_readwrite("stride_h", &ConvV2Param::stride_h)
      .def_readwrite("stride_w", &ConvV2Param::stride_w)
      .def_readwrite("group", &ConvV2Param::group)
      .def_readwrite("has_bias", &ConvV2Param::has_bias)
      .def_readwrite("is_izp_const", &ConvV2Param::is_izp_const)
      .def_readwrite("izp_val", &ConvV2Param::izp_val)
      .def_readwrite("izp_vec", &ConvV2Param::izp_vec)
      .def_readwrite("is_kzp_const", &ConvV2Param::is_kzp_const)
      .def_readwrite("kzp_val", &ConvV2Param::kzp_val)
      .def_readwrite("kzp_vec", &ConvV2Param::kzp_vec);
  // The form with offsets has no defaults and needs a PoolType as its ninth argument. Shorter
  // calls go to the other form: PoolOp(1, 1, 0, 0, 2, 2) gives stride 1, no padding, a 2 by 2
  // kernel and MAX, with is_ceil_mode on by default.
  py::class_<PoolOp>(m, "PoolOp")
      .def(py::init<>())
      .def(py::init<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                    PoolType>(),
           py::arg("stride_h"), py::arg("stride_w"), py::arg("pad_h"), py::arg("pad_w"),
           py::arg("pad_h_offset"), py::arg("pad_w_offset"), py::arg("kernel_h"),
           py::arg("kernel_w"), py::arg("pooling_type"))
      .def(py::init<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, PoolType, bool, bool,
                    bool>(),
           py::arg("stride_h"), py::arg("stride_w"), py::arg("pad_h"), py::arg("pad_w"),
           py::arg("kernel_h"), py::arg("kernel_w"), py::arg("pooling_type") = MAX,
           py::arg("is_global_pooling") = false, py::arg("is_ceil_mode") = true,
           py::arg("is_ave_count_zero_pad") = true)
      .def_readwrite("stride_h", &PoolOp::stride_h)
      .def_readwrite("stride_w", &PoolOp::stride_w)
      .def_readwrite("pad_h", &PoolOp::pad_h)
      .def_readwrite("pad_w", &PoolOp::pad_w)
      .def_readwrite("pad_h_offset", &PoolOp::pad_h_offset)
      .def_readwrite("pad_w_offset", &PoolOp::pad_w_offset)
      .def_readwrite("kernel_h", &PoolOp::kernel_h)
      .def_readwrite("kernel_w", &PoolOp::kernel_w)
      .def_readwrite("pooling_type", &PoolOp::pooling_type)
      .def_readwrite("is_global_pooling", &PoolOp::is_global_pooling)
      .def_readwrite("is_ceil_mode", &PoolOp::is_ceil_mode)
      .def_readwrite("is_ave_count_zero_pad", &PoolOp::is_ave_count_zero_pad)
      .def_readwrite("ensure_pool_image", &PoolOp::ensure_pool_image);
  m.attr("PoolParam") = m.attr("PoolOp");
  py::class_<PoolIntParam>(m, "PoolIntParam")
      .def(py::init<>())
      .def_readwrite("pad_h_t", &PoolIntParam::pad_h_t)
      .def_readwrite("pad_h_b", &PoolIntParam::pad_h_b)
      .def_readwrite("pad_w_l", &PoolIntParam::pad_w_l)
      .def_readwrite("pad_w_r", &PoolIntParam::pad_w_r)
      .def_readwrite("stride_h", &PoolIntParam::stride_h)
      .def_readwrite("stride_w", &PoolIntParam::stride_w)
      .def_readwrite("kernel_h", &PoolIntParam::kernel_h)
      .def_readwrite("kernel_w", &PoolIntParam::kernel_w)
      .def_readwrite("is_avg_pool", &PoolIntParam::is_avg_pool)
      .def_readwrite("scale", &PoolIntParam::scale)
      .def_readwrite("rshift", &PoolIntParam::rshift)
      .def_readwrite("avg_pooling_mode", &PoolIntParam::avg_pooling_mode)
      .def_readwrite("out_ceil_mode", &PoolIntParam::out_ceil_mode)
      .def_readwrite("quant_mode", &PoolIntParam::quant_mode);
  // Each argument has a default, so MatrixMulParam() is valid, and matrix_mul below uses just that
  // as its own default.
  py::class_<MatrixMulParam>(m, "MatrixMulParam")
      .def(py::init<double, QCalMode, float, int, int, int>(), py::arg("scale") = 1.0,
           py::arg("mode") = LowPrecisionSymmetric, py::arg("perlayer_bias") = 0.0f,
           py::arg("left_zero_point") = 0, py::arg("right_zero_point") = 0,
           py::arg("output_zero_point") = 0)
      .def_readwrite("scale", &MatrixMulParam::scale)
      .def_readwrite("mode", &MatrixMulParam::mode)
      .def_readwrite("perlayer_bias", &MatrixMulParam::perlayer_bias)
      .def_readwrite("left_zero_point", &MatrixMulParam::left_zero_point)
      .def_readwrite("right_zero_point", &MatrixMulParam::right_zero_point)
      .def_readwrite("output_zero_point", &MatrixMulParam::output_zero_point);
  py::class_<MatrixMulV2Param>(m, "MatrixMulV2Param")
      .def(py::init<>())
      .def_readwrite("is_lzp_const", &MatrixMulV2Param::is_lzp_const)
      .def_readwrite("lzp_val", &MatrixMulV2Param::lzp_val)
      .def_readwrite("lzp_vec", &MatrixMulV2Param::lzp_vec)
      .def_readwrite("is_rzp_const", &MatrixMulV2Param::is_rzp_const)
      .def_readwrite("rzp_val", &MatrixMulV2Param::rzp_val)
      .def_readwrite("rzp_vec", &MatrixMulV2Param::rzp_vec);
  py::class_<FCIntParam>(m, "FCIntParam")
      .def(py::init<bool, ValueParam*, ValueParam*>(), py::arg("weight_transpose") = false,
           py::arg("izp") = nullptr, py::arg("kzp") = nullptr)
      .def_readwrite("has_bias", &FCIntParam::has_bias)
      .def_readwrite("weight_transpose", &FCIntParam::weight_transpose)
      .def_readwrite("is_izp_const", &FCIntParam::is_izp_const)
      .def_readwrite("izp_val", &FCIntParam::izp_val)
      .def_readwrite("izp_vec", &FCIntParam::izp_vec)
      .def_readwrite("is_kzp_const", &FCIntParam::is_kzp_const)
      .def_readwrite("kzp_val", &FCIntParam::kzp_val)
      .def_readwrite("kzp_vec", &FCIntParam::kzp_vec);
  m.def("conv", &conv, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  m.def("conv_v2", &conv_v2, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("pool", &pool, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("pool_param"));
  m.def("pool_int", &pool_int, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("param"));
  // The default record is built once, at import, and that one Python object serves each call that
  // leaves param out. MatrixMulParam must be registered by then.
  m.def("matrix_mul", &matrix_mul, py::arg("inputs"), py::arg("output"),
        py::arg("param") = MatrixMulParam());
  m.def("matrix_mul_v2", &matrix_mul_v2, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("fc_int", &fc_int, py::arg("inputs"), py::arg("output"), py::arg("param"));
  m.def("trace", &trace);
  m.def("get_dtype_sign", &get_dtype_sign);
  m.def("check_symQuantZP", &check_symQuantZP);
  m.def("check_subop_res_sign", &check_subop_res_sign);
  m.def("check_divop_support_float32", &check_divop_support_float32);
  m.def("check_error_inplace", &check_error_inplace);
  m.def("get_scalar_value", [](Scalar& s) { return get_scalar_value(s); });
  // Both arguments are taken as doubles, so Python ints are accepted too; integers beyond 2 to the
  // power of 53 may be rounded on the way in.
  m.def("qylang_max", [](double a, double b) { return qylang_max(a, b); });
  m.def("qylang_min", [](double a, double b) { return qylang_min(a, b); });
  // The binding functions register into the same module and type registry, so the enumerations and
  // records above, as well as Tensor and Scalar, are already known when these run.
  bind_elementwise(m);
  bind_volume_ops(m);
  bind_resample_ops(m);

  // Selection, lookup, generators and small element-wise operators.
  py::enum_<BitwiseType>(m, "BitwiseType")
      .value("BITWISE_AND", BITWISE_AND)
      .value("BITWISE_OR", BITWISE_OR)
      .value("BITWISE_XOR", BITWISE_XOR)
      .export_values();
  py::enum_<SelectType>(m, "SelectType")
      .value("GREATER_THAN", GREATER_THAN)
      .value("GREATER_EQUAL", GREATER_EQUAL)
      .value("UNKNOWN_SELECT_OP", UNKNOWN_SELECT_OP)
      .export_values();
  py::enum_<ChannelShiftType>(m, "ChannelShiftType")
      .value("CH_SHIFT_L", CH_SHIFT_L)
      .value("CH_SHIFT_R", CH_SHIFT_R)
      .value("CH_SHIFT_CL", CH_SHIFT_CL)
      .value("CH_SHIFT_CR", CH_SHIFT_CR)
      .export_values();
  using BitwiseFn = void (*)(const Tensor&, const Tensor&, Tensor&);
  for (const auto& f : std::vector<std::pair<const char*, BitwiseFn>>{
           {"bit_and", bit_and}, {"bit_or", bit_or}, {"bit_xor", bit_xor}}) {
    m.def(f.first, f.second, py::arg("tensor_i0"), py::arg("tensor_i1"), py::arg("tensor_o"));
  }
  using BitwiseConstFn = void (*)(const Tensor&, const Scalar&, Tensor&);
  for (const auto& f : std::vector<std::pair<const char*, BitwiseConstFn>>{
           {"bit_ands", bit_ands}, {"bit_ors", bit_ors}, {"bit_xors", bit_xors}}) {
    // The keyword is scalar_i here, not scalar as in adds and its relatives. Keywords are part of
    // what Python callers rely on, so the difference has to stay.
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("scalar_i"), py::arg("tensor_o"));
  }
  using ChannelShiftFn = void (*)(const Tensor&, Tensor&, int, int);
  // The last two parameters are both ints, so swapping their keywords would compile and silently
  // exchange num and axis for callers using names.
  for (const auto& f : std::vector<std::pair<const char*, ChannelShiftFn>>{
           {"lshift", lshift}, {"rshift", rshift}, {"clshift", clshift}, {"crshift", crshift}}) {
    m.def(f.first, f.second, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("num"),
          py::arg("axis"));
  }
  // The bounds stand between input and output, so a positional call gives tensor_i, min, max and
  // then tensor_o.
  m.def("clamp", &clamp, py::arg("tensor_i"), py::arg("min"), py::arg("max"), py::arg("tensor_o"));
  m.def("condition_select", &condition_select, py::arg("tensor_cond"), py::arg("tensor_sel0"),
        py::arg("tensor_sel1"), py::arg("tensor_o"));
  // POSIX systems declare a global select for waiting on descriptors; the namespace makes sure the
  // operator is the one bound.
  m.def("select", &qylang::select, py::arg("tensor_a"), py::arg("tensor_b"), py::arg("tensor_c"),
        py::arg("tensor_d"), py::arg("tensor_o"), py::arg("select_type"));
  m.def("where", &where, py::arg("tensor_i"), py::arg("tensor_o"));
  m.def("lut", &lut, py::arg("tensor_i"), py::arg("table"), py::arg("tensor_o"));
  m.def("fill", &qylang::fill, py::arg("shape"), py::arg("fill_val"), py::arg("tensor_o"));
  m.def("number_like", &number_like, py::arg("tensor_like"), py::arg("scalar_i"),
        py::arg("tensor_o"));
  m.def("sequence_gen", &sequence_gen, py::arg("shape_tensor"), py::arg("tensor_o"));
  m.def("broadcast", &broadcast, py::arg("tensor_i"), py::arg("tensor_o"), py::arg("times"));
  m.def("masked_select", &masked_select, py::arg("tensor_i"), py::arg("mask"), py::arg("tensor_o"));
  m.def("index_select", &index_select, py::arg("tensor_i"), py::arg("dim"), py::arg("index"),
        py::arg("tensor_o"));
  m.def("nms", &nms, py::arg("boxes"), py::arg("scores"), py::arg("threshold"), py::arg("tensor_o"),
        py::arg("stable"));
  bind_shape(m);
}
