/*
 * Scores how close two arrays of equal length are and fails them when either the cosine or the L2
 * similarity falls below its tolerance. do_similiarity_cmp leaves its four measures in members
 * that show_result later prints, so the comparison has to run first. The two tolerances are static
 * and shared by all objects, and get_env_tolerance must run before a comparison that is meant to
 * use the user's values. The small overloaded helpers pick the arithmetic for the element type, so
 * the loops are written once for float and integer data.
 */
#include "qyfunc/vector_similiarity.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <set>
#include <sstream>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {

float VectorSimiliarity::cos_tolerance = 0.98f;
float VectorSimiliarity::L2_tolerance = 0.9f;

namespace {

// Element difference and products: float data in single precision, integer
// data exactly (64-bit: a product of two 16-bit unsigned values overflows int).
inline float abs_diff(float a, float b) { return std::fabs(a - b); }
// Two float arguments choose the plain overload, because a non-template wins over an equally good
// template; the integer types land here.
template <typename T>
inline double abs_diff(T a, T b) {
  return std::fabs(static_cast<double>(static_cast<int>(a) - static_cast<int>(b)));
}
inline float product(float a, float b) { return a * b; }
template <typename T>
inline float product(T a, T b) {
  // The 64-bit product is exact, but the cast rounds it once it passes 2^24: 65535 * 65535 =
  // 4294836225 comes back as 4294836224.
  return static_cast<float>(static_cast<int64_t>(a) * static_cast<int64_t>(b));
}
inline double square(float a) { return static_cast<double>(a * a); }
template <typename T>
inline double square(T a) {
  return static_cast<double>(static_cast<int64_t>(a) * static_cast<int64_t>(a));
}
inline double diff_square(float a, float b) {
  double d = static_cast<double>(a - b);
  return d * d;
}
template <typename T>
inline double diff_square(T a, T b) {
  double d = static_cast<double>(static_cast<int>(a) - static_cast<int>(b));
  return d * d;
}
inline float mean(float a, float b) { return (a + b) / 2; }
template <typename T>
inline float mean(T a, T b) {
  // Dividing by 2.0 keeps the half: 3 and 4 give 3.5, where integer division would give 3.
  return static_cast<float>(static_cast<float>(static_cast<int>(a) + static_cast<int>(b)) / 2.0);
}

}  // namespace

namespace {
// Set only by an explicit QYCOMPILER_CMP_TOLERANCE: the strict element rule
// is the default, the similarity gate a loosening the user asks for.
bool gate_asked = false;
}  // namespace

// False until get_env_tolerance accepts a pair of values; nothing sets it back afterwards.
bool similarity_gate_asked() { return gate_asked; }

void VectorSimiliarity::get_env_tolerance() {
  const std::set<float>& values = getenv_set<float>("QYCOMPILER_CMP_TOLERANCE");
  // A set drops duplicates, so the same number given twice counts as one value and leaves both the
  // defaults and the flag unchanged.
  if (values.size() != 2) return;
  // The set is sorted, so the order the user wrote does not matter: 0.95 and 0.8 give an L2
  // tolerance of 0.8 and a cosine tolerance of 0.95.
  L2_tolerance = *values.begin();
  cos_tolerance = *values.rbegin();
  gate_asked = true;
}

template <typename T>
float VectorSimiliarity::max_err(const T* a, const T* b, int n) {
  float result = 0;
  for (int i = 0; i < n; ++i) {
    float d = static_cast<float>(abs_diff(a[i], b[i]));
    if (d > result) result = d;
  }
  return result;
}

template <typename T>
float VectorSimiliarity::avg_err(const T* a, const T* b, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum = static_cast<float>(sum + abs_diff(a[i], b[i]));
  // Needs n above zero; an empty array would divide 0 by 0 and give NaN.
  return sum / static_cast<float>(n);
}

template <typename T>
float VectorSimiliarity::dot(const T* a, const T* b, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += product(a[i], b[i]);
  return sum;
}

template <typename T>
float VectorSimiliarity::l2_norm(const T* a, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += square(a[i]);
  return static_cast<float>(std::sqrt(sum));
}

template <typename T>
double VectorSimiliarity::l2_dist(const T* a, const T* b, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += diff_square(a[i], b[i]);
  return std::sqrt(sum);
}

template <typename T>
float VectorSimiliarity::cos_similarity(const T* a, const T* b, int n) {
  // Floor for the divisor: an all-zero array gives 0 / 1e-8 = 0 instead of NaN.
  const float kMinNorm = 1e-8f;
  float norms = l2_norm(a, n) * l2_norm(b, n);
  return dot(a, b, n) / (norms > kMinNorm ? norms : kMinNorm);
}

// One minus the distance divided by the norm of the element-wise mean. For the single elements 11
// and 9 the mean is 10 and the distance 2, so the result is 0.8. There is no lower bound at zero:
// 3 and -1 give 1 - 4 / 1 = -3.
template <typename T>
float VectorSimiliarity::L2_similarity(const T* a, const T* b, int n) {
  double mean_sq = 0;
  for (int i = 0; i < n; ++i) {
    float m = mean(a[i], b[i]);
    mean_sq += static_cast<double>(m * m);
  }
  double dist = l2_dist(a, b, n);
  // Element-wise means all zero: nothing to measure against. Identical
  // arrays are similar, anything else is not.
  if (!(mean_sq > 0)) return dist == 0 ? 1.0f : 0.0f;
  return static_cast<float>(1.0 - dist / std::sqrt(mean_sq));
}

template <typename T>
int VectorSimiliarity::do_similiarity_cmp(T* exp, T* got, int len) {
  max_error = max_err(exp, got, len);
  avg_error = avg_err(exp, got, len);
  cos_sim = cos_similarity(exp, got, len);
  L2_sim = L2_similarity(exp, got, len);
  // A similarity exactly equal to its tolerance passes, and show_result uses the same boundary for
  // its OK.
  return (cos_sim < cos_tolerance || L2_sim < L2_tolerance) ? -1 : 0;
}

void VectorSimiliarity::show_result(const char* name) {
  auto text = [](const char* key, float v) {
    std::ostringstream os;
    os << std::setprecision(5) << key << v << ")";
    return os.str();
  };
  auto verdict = [&](const char* key, float v, const char* tol_key, float tol, const char* end) {
    bool ok = v >= tol;
    return text(key, v) + (ok ? " >= " : " < ") + text(tol_key, tol) +
           (ok ? "   OK" : "   Failure") + end;
  };
  std::string cos_line =
      verdict("(cos_similiarity=", cos_sim, "(cos_similiarity_tolerance=", cos_tolerance, "\n");
  std::string l2_line =
      verdict("(L2_similiarity=", L2_sim, "(L2_similiarity_tolerance=", L2_tolerance, "");
  QYLOG(3) << std::setprecision(8) << " " << (name ? name : "") << ": \n"
           << "max_err=" << max_error << "\n"
           << "avg_err=" << avg_error << "\n"
           << cos_line << l2_line;
}

#define QY_SIMILIARITY_INSTANCES(T)                                             \
  template int VectorSimiliarity::do_similiarity_cmp<T>(T*, T*, int);           \
  template float VectorSimiliarity::max_err<T>(const T*, const T*, int);        \
  template float VectorSimiliarity::avg_err<T>(const T*, const T*, int);        \
  template float VectorSimiliarity::cos_similarity<T>(const T*, const T*, int); \
  template float VectorSimiliarity::L2_similarity<T>(const T*, const T*, int);  \
  template float VectorSimiliarity::dot<T>(const T*, const T*, int);            \
  template float VectorSimiliarity::l2_norm<T>(const T*, int);                  \
  template double VectorSimiliarity::l2_dist<T>(const T*, const T*, int);
// The template bodies live in this source file, so other files can link only against the types
// listed here. A new element type needs its own line; signed char is distinct from char and is not
// covered by it.
QY_SIMILIARITY_INSTANCES(float)
QY_SIMILIARITY_INSTANCES(char)
QY_SIMILIARITY_INSTANCES(unsigned char)
QY_SIMILIARITY_INSTANCES(short)
QY_SIMILIARITY_INSTANCES(unsigned short)
#undef QY_SIMILIARITY_INSTANCES

}  // namespace qycompiler
