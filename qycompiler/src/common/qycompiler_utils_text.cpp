// Environment readers, text parsers and text output of host arrays.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "qycompiler_utils.h"
#include "qycompiler_utils_internal.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// Readable type names for the "ENV " lines and the header of print_tensor.
template <typename T>
const char* type_name();
template <>
const char* type_name<bool>() {
  return "bool";
}
template <>
const char* type_name<int>() {
  return "int";
}
template <>
const char* type_name<std::string>() {
  return "std::string";
}
template <>
const char* type_name<unsigned long long>() {
  return "unsigned long long";
}
template <>
const char* type_name<float>() {
  return "float";
}
template <>
const char* type_name<unsigned int>() {
  return "unsigned int";
}
template <>
const char* type_name<unsigned char>() {
  return "unsigned char";
}
template <>
const char* type_name<signed char>() {
  return "signed char";
}
template <>
const char* type_name<unsigned short>() {
  return "unsigned short";
}
template <>
const char* type_name<short>() {
  return "short";
}
template <>
const char* type_name<tpu::fp16>() {
  return "tpu::fp16";
}
template <>
const char* type_name<tpu::bf16>() {
  return "tpu::bf16";
}

// Reads an unsigned number: 0x/0X-prefixed hex or decimal (a leading 0 is
// not octal). Returns the end of the digits; *overflow when it does not fit.
const char* parse_ull(const char* p, unsigned long long* value, bool* overflow) {
  *value = 0;
  *overflow = false;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
    base = 16;
    p += 2;
  }
  for (;; ++p) {
    int c = static_cast<unsigned char>(*p);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && isxdigit(c)) {
      d = (tolower(c) - 'a') + 10;
    } else {
      break;
    }
    if (*value > (ULLONG_MAX - d) / base) *overflow = true;
    *value = *value * base + d;
  }
  return p;
}

// Environment text to value: bool, int and string follow the lenient text
// rules; an unsigned size must be a whole number, since a misread memory
// size silently changes what the C model is given.
template <typename T>
T env_to_value(const char*, const std::string& text) {
  return string_to_value<T>(text);
}

template <>
unsigned long long env_to_value<unsigned long long>(const char* name, const std::string& text) {
  const char* p = text.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  unsigned long long value = 0;
  bool overflow = false;
  const char* end = parse_ull(p, &value, &overflow);
  const char* rest = end;
  while (isspace(static_cast<unsigned char>(*rest))) ++rest;
  if (end == p || *rest != '\0' || overflow) {
    QY_FATAL_NO_TRACE(
        "invalid value of environment variable %s='%s': expected an unsigned decimal or "
        "0x-prefixed hexadecimal number that fits in 64 bits",
        name, text.c_str());
  }
  return value;
}

template <typename T>
std::map<std::string, T, std::less<>>& value_cache() {
  // Function-local statics: created once even under concurrent first use.
  static std::map<std::string, T, std::less<>> cache;
  return cache;
}

template <typename T>
std::map<std::string, std::set<T>, std::less<>>& set_cache() {
  static std::map<std::string, std::set<T>, std::less<>> cache;
  return cache;
}

}  // namespace

template <typename T>
T getenv_value(const char* name, const T& default_value) {
  auto& cache = value_cache<T>();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  const char* env = getenv(name);
  T& slot = cache[name];
  slot = default_value;
  if (env != nullptr) {
    QYLOG(3) << "ENV " << name << "='" << env << "' to type " << type_name<T>();
    slot = env_to_value<T>(name, env);
  }
  return slot;
}

bool getenv_bool(const char* name, bool default_value) {
  return getenv_value<bool>(name, default_value);
}
int getenv_int(const char* name, int default_value) {
  return getenv_value<int>(name, default_value);
}
std::string getenv_str(const char* name, const std::string& default_value) {
  return getenv_value<std::string>(name, default_value);
}

template <typename T>
const std::set<T>& getenv_set(const char* name) {
  auto& cache = set_cache<T>();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::set<T>& slot = cache[name];
  const char* env = getenv(name);
  if (env != nullptr) {
    QYLOG(3) << "LIST ENV " << name << "='" << env << "'";
    slot = string_to_set<T>(env);
  }
  return slot;
}

template bool getenv_value<bool>(const char*, const bool&);
template int getenv_value<int>(const char*, const int&);
template std::string getenv_value<std::string>(const char*, const std::string&);
template unsigned long long getenv_value<unsigned long long>(const char*,
                                                             const unsigned long long&);

// ---------------------------------------------------------------------------

template <>
bool string_to_value<bool>(const std::string& text) {
  return !text.empty() && (text[0] == '1' || text[0] == 'T' || text[0] == 't');
}

template <>
int string_to_value<int>(const std::string& text) {
  return atoi(text.c_str());
}

template <>
unsigned long long string_to_value<unsigned long long>(const std::string& text) {
  const char* p = text.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  unsigned long long value = 0;
  bool overflow = false;
  parse_ull(p, &value, &overflow);
  return overflow ? ULLONG_MAX : value;
}

template <>
std::string string_to_value<std::string>(const std::string& text) {
  return trim(text);
}

std::string trim(std::string text) {
  size_t last = text.find_last_not_of(' ');
  if (last == std::string::npos) return std::string();
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

namespace {

template <typename T>
std::set<T> numbers_to_set(const std::string& text) {
  std::string cleaned = text;
  for (char& c : cleaned) {
    if (!(c >= '0' && c <= '9') && c != '.') c = ' ';
  }
  std::istringstream in(cleaned);
  std::set<T> result;
  T v;
  while (in >> v) result.insert(v);
  return result;
}

}  // namespace

template <>
std::set<int> string_to_set<int>(const std::string& text) {
  return numbers_to_set<int>(text);
}

template <>
std::set<float> string_to_set<float>(const std::string& text) {
  return numbers_to_set<float>(text);
}

template <>
std::set<std::string> string_to_set<std::string>(const std::string& text) {
  std::set<std::string> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) result.insert(trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return result;
}

// After the specialisations of string_to_set, which these instantiate.
template const std::set<int>& getenv_set<int>(const char*);
template const std::set<std::string>& getenv_set<std::string>(const char*);
template const std::set<float>& getenv_set<float>(const char*);

template <typename T>
std::vector<T> string_to_vector(const std::string& text, const std::set<char>& delimiters) {
  std::vector<T> result;
  std::string piece;
  for (char c : text) {
    if (delimiters.count(c) != 0) {
      if (!piece.empty()) result.push_back(string_to_value<T>(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) result.push_back(string_to_value<T>(piece));
  return result;
}

template std::vector<int> string_to_vector<int>(const std::string&, const std::set<char>&);
template std::vector<std::string> string_to_vector<std::string>(const std::string&,
                                                                const std::set<char>&);

template <typename T>
std::map<std::string, T> string_to_map(const std::string& text, char item_delim, char key_delim) {
  std::map<std::string, T> result;
  for (const std::string& item : string_to_vector<std::string>(text, {item_delim})) {
    size_t pos = item.find(key_delim);
    if (pos == 0 || pos == std::string::npos) QYLOG(2) << "invalid item: " << item;
    std::string key = pos == std::string::npos ? item : item.substr(0, pos);
    std::string value = pos == std::string::npos ? item : item.substr(pos + 1);
    result[trim(key)] = string_to_value<T>(value);
  }
  return result;
}

template std::map<std::string, int> string_to_map<int>(const std::string&, char, char);
template std::map<std::string, std::string> string_to_map<std::string>(const std::string&, char,
                                                                       char);

// ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, signed char v) { return os << static_cast<int>(v); }
std::ostream& operator<<(std::ostream& os, char v) {
  return os << static_cast<int>(static_cast<signed char>(v));
}
std::ostream& operator<<(std::ostream& os, unsigned char v) {
  return os << static_cast<unsigned int>(v);
}

namespace {

// Element format of array_to_string.
template <typename T>
void put_element(std::ostream& os, const T& v) {
  os << v;
}
template <>
void put_element<signed char>(std::ostream& os, const signed char& v) {
  os << std::setw(4);
  qycompiler::operator<<(os, v);
}
template <>
void put_element<unsigned char>(std::ostream& os, const unsigned char& v) {
  os << std::setw(4);
  qycompiler::operator<<(os, v);
}
template <>
void put_element<char>(std::ostream& os, const char& v) {
  qycompiler::operator<<(os, v);
}

// Element format of print_tensor's text rows.
template <typename T>
void put_tensor_element(std::ostream& os, const T& v) {
  os << std::setw(5) << std::setprecision(17) << v;
}
template <>
void put_tensor_element<signed char>(std::ostream& os, const signed char& v) {
  os << std::setw(4);
  qycompiler::operator<<(os, v);
}
template <>
void put_tensor_element<unsigned char>(std::ostream& os, const unsigned char& v) {
  os << std::setw(4);
  qycompiler::operator<<(os, v);
}

}  // namespace

template <typename T>
std::string array_to_string(const T* data, int len, const std::string& sep,
                            const std::string& prefix, const std::string& suffix, int max_show) {
  if (len <= 0) return prefix + suffix;
  std::ostringstream os;
  os << prefix;
  // A largest count below 1 shows no element rather than reading before the data.
  int n = max_show < len ? max_show : len;
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) os << sep;
    put_element(os, data[i]);
  }
  if (n < len) os << "...";
  os << suffix;
  return os.str();
}

#define QY_ARRAY_TO_STRING_TYPES(X)                                                         \
  X(float)                                                                                  \
  X(int) X(unsigned int) X(short) X(unsigned short) X(char) X(signed char) X(unsigned char) \
      X(tpu::fp16) X(tpu::bf16)
#define QY_INSTANTIATE(T)                                                                        \
  template std::string array_to_string<T>(const T*, int, const std::string&, const std::string&, \
                                          const std::string&, int);
QY_ARRAY_TO_STRING_TYPES(QY_INSTANTIATE)
#undef QY_INSTANTIATE

std::string array_to_string(const void* data, DATA_TYPE_T dtype, int len, const std::string& sep,
                            const std::string& prefix, const std::string& suffix, int max_show) {
  switch (dtype) {
#define QY_CASE(DT, T) \
  case DT:             \
    return array_to_string<T>(static_cast<const T*>(data), len, sep, prefix, suffix, max_show);
    QY_CASE(DTYPE_FP32, float)
    QY_CASE(DTYPE_FP16, tpu::fp16)
    QY_CASE(DTYPE_INT8, signed char)
    QY_CASE(DTYPE_UINT8, unsigned char)
    QY_CASE(DTYPE_INT16, short)
    QY_CASE(DTYPE_UINT16, unsigned short)
    QY_CASE(DTYPE_INT32, int)
    QY_CASE(DTYPE_UINT32, unsigned int)
    QY_CASE(DTYPE_BFP16, tpu::bf16)
#undef QY_CASE
    default:
      return std::string();
  }
}

template <typename T>
std::string vector_to_string(const std::vector<T>& vec, const std::string& brackets,
                             const std::string& sep, size_t max_show) {
  size_t half = brackets.size() / 2;
  int len = vec.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(vec.size());
  int shown = max_show > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(max_show);
  return array_to_string<T>(vec.data(), len, sep, brackets.substr(0, half), brackets.substr(half),
                            shown);
}

#define QY_INSTANTIATE(T)                                                             \
  template std::string vector_to_string<T>(const std::vector<T>&, const std::string&, \
                                           const std::string&, size_t);
QY_INSTANTIATE(int)
QY_INSTANTIATE(float)
QY_INSTANTIATE(short)
QY_INSTANTIATE(unsigned short)
QY_INSTANTIATE(signed char)
QY_INSTANTIATE(unsigned char)
#undef QY_INSTANTIATE

template <typename T>
void print_tensor(const T* data, const int* shape, int dims, std::ostream& os, bool binary) {
  // Leaves the caller's stream formatting as it found it.
  struct FormatGuard {
    std::ostream& os;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
    ~FormatGuard() {
      os.flags(flags);
      os.precision(precision);
    }
  } guard{os, os.flags(), os.precision()};
  if (dims == 0) {
    if (binary) {
      os.write(reinterpret_cast<const char*>(data), sizeof(T));
    } else {
      os << type_name<T>() << "\n";
      put_tensor_element(os, data[0]);
      os << "\n";
    }
    return;
  }
  int64_t count = detail::shape_count(shape, dims);
  if (!binary) os << type_name<T>() << "\n";
  if (count == 0) return;
  const int outer = dims - 1;
  const int row_len = shape[dims - 1];
  int64_t strides[MAX_SHAPE_DIMS];
  detail::shape_strides(shape, dims, strides);
  int index[MAX_SHAPE_DIMS] = {0};
  do {
    const T* row = data + detail::linear_offset(index, strides, outer);
    if (binary) {
      os.write(reinterpret_cast<const char*>(row),
               static_cast<std::streamsize>(row_len) * sizeof(T));
      continue;
    }
    os << "( ";
    for (int i = 0; i < outer; ++i) os << index[i] << " ";
    os << "):[ ";
    for (int j = 0; j < row_len; ++j) {
      put_tensor_element(os, row[j]);
      os << " ";
    }
    os << "]\n";
  } while (increase_indice(index, shape, outer));
}

#define QY_INSTANTIATE(T) \
  template void print_tensor<T>(const T*, const int*, int, std::ostream&, bool);
QY_INSTANTIATE(float)
QY_INSTANTIATE(int)
QY_INSTANTIATE(unsigned int)
QY_INSTANTIATE(unsigned char)
QY_INSTANTIATE(signed char)
QY_INSTANTIATE(unsigned short)
QY_INSTANTIATE(short)
QY_INSTANTIATE(tpu::fp16)
QY_INSTANTIATE(tpu::bf16)
#undef QY_INSTANTIATE

}  // namespace qycompiler
