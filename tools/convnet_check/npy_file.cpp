/*
 * Loads a .npy file by reading it whole into memory, locating the header from the format version,
 * then taking the type, order and shape from the header text by key search. Each check bounds the
 * offsets the next step uses, so their order matters. A failed check goes to npy_fail, which exits
 * the process, so callers get a complete array or no return.
 */
#include "npy_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qytool {

void npy_fail(const std::string& path, const std::string& why) {
  fprintf(stderr, "npy file %s: %s\n", path.c_str(), why.c_str());
  exit(1);
}

std::string shape_text(const std::vector<int>& shape) {
  std::string s = "(";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + ")";
}

namespace {

// The value text of `key` in the header dictionary, up to its delimiter.
std::string dict_value(const std::string& path, const std::string& header, const char* key) {
  const std::string quoted = std::string("'") + key + "':";
  const size_t at = header.find(quoted);
  if (at == std::string::npos) npy_fail(path, std::string("header has no ") + key);
  size_t p = at + quoted.size();
  while (p < header.size() && header[p] == ' ') ++p;
  // A parenthesised value runs to its closing bracket, because its own commas would end it early:
  // "(2, 3)" yields "2, 3", not "(2".
  if (p < header.size() && header[p] == '(') {
    const size_t end = header.find(')', p);
    if (end == std::string::npos) npy_fail(path, "shape is not closed");
    return header.substr(p + 1, end - p - 1);
  }
  const size_t end = header.find_first_of(",}", p);
  if (end == std::string::npos) npy_fail(path, std::string("value of ") + key + " is not closed");
  return header.substr(p, end - p);
}

}  // namespace

NpyArray load_npy_f32(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) npy_fail(path, std::string("cannot be opened: ") + std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 10 || memcmp(bytes.data(), "\x93NUMPY", 6) != 0)
    npy_fail(path, "is not a .npy file");
  const unsigned major = static_cast<unsigned char>(bytes[6]);
  size_t header_len = 0, header_at = 0;
  if (major == 1) {
    header_len = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    header_at = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) npy_fail(path, "header is cut short");
    // The four length bytes are little-endian, so the loop starts at the highest: 118, 1, 0, 0
    // gives 374.
    for (int i = 3; i >= 0; --i) header_len = (header_len << 8) | static_cast<unsigned char>(bytes[8 + i]);
    header_at = 12;
  } else {
    npy_fail(path, "has format version " + std::to_string(major));
  }
  // The size checks above keep header_at within the file, so this subtraction cannot wrap.
  if (header_len > bytes.size() - header_at) npy_fail(path, "header is cut short");
  const std::string header = bytes.substr(header_at, header_len);
  // The value is raw header text, so the quotes are part of the comparison.
  if (dict_value(path, header, "descr") != "'<f4'") npy_fail(path, "is not little-endian float32");
  if (dict_value(path, header, "fortran_order") != "False") npy_fail(path, "is in Fortran order");

  NpyArray a;
  const std::string dims = dict_value(path, header, "shape");
  // Starting at 1 makes an empty shape "()" a scalar with one element.
  uint64_t count = 1;
  size_t p = 0;
  while (p < dims.size()) {
    while (p < dims.size() && (dims[p] == ' ' || dims[p] == ',')) ++p;
    if (p >= dims.size()) break;
    char* end = nullptr;
    const long v = strtol(dims.c_str() + p, &end, 10);
    if (end == dims.c_str() + p || v < 0 || v > (1L << 30)) npy_fail(path, "has a bad shape");
    a.shape.push_back(static_cast<int>(v));
    count *= static_cast<uint64_t>(v);
    // Checked after every factor: both operands are at most 2^30, so the product stays within 2^60
    // and cannot overflow.
    if (count > (1ULL << 30)) npy_fail(path, "is too large");
    p = static_cast<size_t>(end - dims.c_str());
  }
  const size_t data_at = header_at + header_len;
  if (bytes.size() - data_at != count * sizeof(float))
    npy_fail(path, "holds " + std::to_string(bytes.size() - data_at) + " data bytes, expected " +
                       std::to_string(count * sizeof(float)));
  a.data.resize(count);
  // A zero dimension leaves the vector empty, and its data() may be null, which memcpy must not
  // receive.
  if (count != 0) memcpy(a.data.data(), bytes.data() + data_at, count * sizeof(float));
  return a;
}

}  // namespace qytool
