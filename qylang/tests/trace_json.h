// JSON text of the values the core-call trace records (core_trace.cpp):
// args(a, b, ...) joins the values with commas.
#ifndef QYLANG_TESTS_TRACE_JSON_H_
#define QYLANG_TESTS_TRACE_JSON_H_

#include <cstdio>
#include <sstream>
#include <string>

#include "qycompiler_if_unified_datatype.h"

namespace qytrace {

// Already formatted JSON.
struct Json {
  // Goes into the output verbatim, so it must already be valid JSON, with any quotes included.
  std::string text;
};

inline std::string quoted(const char* s) {
  if (s == nullptr) return "null";
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    // With a signed char, bytes from 0x80 up would be negative and pass for control characters. As
    // unsigned they are copied unchanged.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += *p;
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += *p;
    }
  }
  return out + "\"";
}

inline std::string value(const Json& j) { return j.text; }
inline std::string value(const char* s) { return quoted(s); }
inline std::string value(int v) { return std::to_string(v); }
// The stream drops trailing zeros, so 2.0f is written as 2, where std::to_string would give
// 2.000000.
inline std::string value(float v) {
  std::ostringstream os;
  os << v;
  return os.str();
}
// Pointers other than strings land here, and the address is quoted because it is not a JSON
// number.
inline std::string value(const void* p) {
  char buf[32];
  snprintf(buf, sizeof(buf), "\"%p\"", p);
  return buf;
}

inline std::string args() { return ""; }
template <typename T>
std::string args(const T& v) {
  // The value overloads must stay above this template, because for built-in types only those
  // declared before it are found.
  return value(v);
}
template <typename T, typename... R>
std::string args(const T& v, const R&... rest) {
  return value(v) + "," + args(rest...);
}

inline Json names(const char* const* n, int count) {
  std::string s = "[";
  // A null array still yields count entries, each null.
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + quoted(n ? n[i] : nullptr);
  return {s + "]"};
}

inline Json ints(const int* v, int count) {
  std::string s = "[";
  // Unlike names, a null array gives [] whatever the count.
  for (int i = 0; i < count && v != nullptr; ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return {s + "]"};
}

inline Json shape(const int* v, int dims) { return ints(v, dims); }

inline Json shapes(const int* const* v, const int* dims, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i)
    s += (i ? "," : "") + ints(v ? v[i] : nullptr, dims ? dims[i] : 0).text;
  return {s + "]"};
}

inline Json hex(const void* data, int size) {
  std::string s = "\"";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size && p != nullptr; ++i) {
    char buf[3];
    snprintf(buf, sizeof(buf), "%02x", p[i]);
    s += buf;
  }
  return {s + "\""};
}

// Every field of a tensor description. A coefficient's bytes are written in
// hex (count × element size of its type); other host data only as present.
inline Json data_info(const qycompiler::DataInfo& d) {
  static const int kElementSize[] = {4, 2, 1, 1, 2, 2, 4, 4, 2};  // DATA_TYPE_T 0..8
  long long count = 1;
  for (int i = 0; i < d.dim && d.shape != nullptr; ++i) count *= d.shape[i];
  const int type = static_cast<int>(d.data_type);
  std::string data = "null";
  if (d.data != nullptr) {
    // Types outside the table have no known size, so their bytes are not read. Four elements of
    // type 0 take 4 * 4 = 16 bytes, or 32 hex digits.
    data = (d.is_coeff && type >= 0 && type <= 8)
               ? hex(d.data, static_cast<int>(count * kElementSize[type])).text
               : "\"present\"";
  }
  return {"{\"name\":" + quoted(d.name) + ",\"shape\":" + shape(d.shape, d.dim).text +
          ",\"dim\":" + std::to_string(d.dim) + ",\"is_coeff\":" + std::to_string(d.is_coeff) +
          ",\"data\":" + data + ",\"scale\":" + std::to_string(d.scale) + ",\"rshift_num\":" +
          std::to_string(d.rshift_num) + ",\"data_type\":" + std::to_string(type) + "}"};
}

}  // namespace qytrace

#endif  // QYLANG_TESTS_TRACE_JSON_H_
