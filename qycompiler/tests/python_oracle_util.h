// Small helpers for writing numpy and PyTorch oracle expressions.
#ifndef QYCOMPILER_PYTHON_ORACLE_UTIL_H_
#define QYCOMPILER_PYTHON_ORACLE_UTIL_H_

#include <sstream>
#include <string>
#include <vector>

namespace qytest {

// A Python tuple of the values: "(2,3,)".
inline std::string py_tuple(const std::vector<int>& v) {
  std::ostringstream os;
  os << "(";
  for (int x : v) os << x << ",";
  os << ")";
  return os.str();
}

// An expression that may use `torch` and `F` (torch.nn.functional), usable
// where the numpy oracle expects one expression.
inline std::string with_torch(const std::string& expr) {
  return "(lambda torch, F: " + expr +
         ")(__import__('torch'), __import__('torch.nn.functional', fromlist=['F']))";
}

// A torch shape as an int32 numpy array.
inline std::string torch_shape(const std::string& tensor_expr) {
  return with_torch("np.array((" + tensor_expr + ").shape, dtype=np.int32)");
}

}  // namespace qytest

#endif  // QYCOMPILER_PYTHON_ORACLE_UTIL_H_
