// Reader of little-endian float32 .npy files (C order), as numpy.save
// writes them. Every field of the header is checked before the data is read.
#ifndef QYTOOL_NPY_FILE_H_
#define QYTOOL_NPY_FILE_H_

#include <string>
#include <vector>

namespace qytool {

struct NpyArray {
  std::vector<int> shape;
  std::vector<float> data;
};

// Ends the process with status 1 and a line naming the file.
[[noreturn]] void npy_fail(const std::string& path, const std::string& why);

NpyArray load_npy_f32(const std::string& path);

std::string shape_text(const std::vector<int>& shape);

}  // namespace qytool

#endif  // QYTOOL_NPY_FILE_H_
