// The threshold methods of the calibration. KL, SYMKL and JSD choose the
// histogram edge whose 8-bit quantised distribution is closest to the
// clipped one (entropy calibration); ADMM alternates the scale and the codes
// to a least-squares fit; ACIQ clips where the expected error of a Laplace
// or Gauss fit is smallest; the percentiles and MAX take |x| as it is.
#include "jfw/thresholds.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace jfw {

void TensorStats::first_pass(const float* data, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const double x = seen(data[i]);
    if (count == 0 && i == 0) lo = hi = x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    sum += x;
    sum_sq += x * x;
  }
  count += n;
}

double TensorStats::largest() const { return std::max(std::fabs(lo), std::fabs(hi)); }

double TensorStats::mean() const { return count > 0 ? sum / double(count) : 0.0; }

void TensorStats::start_second_pass(int bins) {
  histogram.assign(static_cast<size_t>(std::max(bins, 1)), 0.0);
  zeros = 0;
  sum_abs_dev = 0;
}

void TensorStats::second_pass(const float* data, int64_t n) {
  const double top = largest();
  const double mu = mean();
  const int bins = static_cast<int>(histogram.size());
  for (int64_t i = 0; i < n; ++i) {
    const double x = seen(data[i]);
    const double a = std::fabs(x);
    sum_abs_dev += std::fabs(x - mu);
    if (a == 0) ++zeros;
    int k = top > 0 ? static_cast<int>(a / top * bins) : 0;
    histogram[static_cast<size_t>(std::min(std::max(k, 0), bins - 1))] += 1;
  }
}

namespace {

const char* const kMethods[] = {"KL",   "SYMKL",       "JSD",           "ADMM",
                                "ACIQ", "PERCENT9999", "PERCENTILE99999", "MAX"};

// Zero bins get eps and the others give it back in equal parts, so that
// both divergences stay finite (the counts keep their total).
bool smooth(std::vector<double>& d, double eps = 1e-4) {
  const auto zeros = std::count(d.begin(), d.end(), 0.0);
  const auto nonzeros = static_cast<int64_t>(d.size()) - zeros;
  if (nonzeros == 0) return false;
  const double give = eps * double(zeros) / double(nonzeros);
  for (double& v : d) v = v == 0 ? eps : v - give;
  return std::all_of(d.begin(), d.end(), [](double v) { return v > 0; });
}

double kl(const std::vector<double>& p, const std::vector<double>& q) {
  double s = 0;
  for (size_t k = 0; k < p.size(); ++k) s += p[k] * std::log(p[k] / q[k]);
  return s;
}

void normalise(std::vector<double>& d) {
  double t = 0;
  for (double v : d) t += v;
  for (double& v : d) v /= t;
}

// The divergence of the distribution clipped at bin i from its quantised
// form in `levels` levels; infinity when it cannot be formed.
double divergence_at(const std::vector<double>& h, size_t i, int levels,
                     const std::string& method) {
  std::vector<double> p(h.begin(), h.begin() + i);
  double outliers = 0;
  for (size_t k = i; k < h.size(); ++k) outliers += h[k];
  p.back() += outliers;
  // Each level merges `merged` bins (the last also the rest) and spreads
  // its count evenly over the bins that held values.
  std::vector<double> q(i, 0.0);
  const size_t merged = i / static_cast<size_t>(levels);
  for (int j = 0; j < levels; ++j) {
    const size_t start = j * merged;
    const size_t stop = j == levels - 1 ? i : start + merged;
    double total = 0;
    size_t filled = 0;
    for (size_t k = start; k < stop; ++k) {
      total += h[k];
      if (p[k] != 0) ++filled;
    }
    for (size_t k = start; k < stop; ++k) {
      if (p[k] != 0) q[k] = total / double(filled);
    }
  }
  if (!smooth(p) || !smooth(q)) return std::numeric_limits<double>::infinity();
  normalise(p);
  normalise(q);
  if (method == "KL") return kl(p, q);
  if (method == "SYMKL") return kl(p, q) + kl(q, p);
  std::vector<double> m(i);
  for (size_t k = 0; k < i; ++k) m[k] = (p[k] + q[k]) / 2;
  return kl(p, m) / 2 + kl(q, m) / 2;
}

// The threshold on |x| of the entropy calibration.
// Exact zeros are left out: every threshold keeps them exact, and their
// spike (dead channels, a ReLU's output) would pull the threshold down.
double entropy_threshold(const TensorStats& s, int levels, const std::string& method) {
  std::vector<double> h = s.histogram;
  h[0] = std::max(0.0, h[0] - double(s.zeros));
  const double width = s.largest() / double(h.size());
  if (h.size() <= static_cast<size_t>(levels)) return s.largest();
  size_t best = h.size();
  double best_d = std::numeric_limits<double>::infinity();
  for (size_t i = static_cast<size_t>(levels); i <= h.size(); ++i) {
    const double d = divergence_at(h, i, levels, method);
    if (d < best_d) best_d = d, best = i;
  }
  return double(best) * width;
}

// The |x| below which `fraction` of the values lie, linear within a bin.
double percentile_threshold(const TensorStats& s, double fraction) {
  const std::vector<double>& h = s.histogram;
  const double width = s.largest() / double(h.size());
  const double want = fraction * double(s.count);
  double below = 0;
  for (size_t k = 0; k < h.size(); ++k) {
    if (h[k] > 0 && below + h[k] >= want)
      return (double(k) + (want - below) / h[k]) * width;
    below += h[k];
  }
  return s.largest();
}

// Alternating least squares of |x| ~ s * q: the codes q = min(round(|x| /
// s), levels - 1) for the scale, then the scale that fits those codes
// best, from the MAX scale until it settles.
double admm_threshold(const TensorStats& s, int levels) {
  const std::vector<double>& h = s.histogram;
  const double width = s.largest() / double(h.size());
  const double qmax = levels - 1;
  double scale = s.largest() / qmax;
  for (int it = 0; it < 100 && scale > 0; ++it) {
    double num = 0, den = 0;
    for (size_t k = 0; k < h.size(); ++k) {
      if (h[k] == 0) continue;
      const double c = (double(k) + 0.5) * width;
      const double q = std::min(qmax, std::floor(c / scale + 0.5));
      num += h[k] * c * q;
      den += h[k] * q * q;
    }
    if (den == 0) break;
    const double next = num / den;
    const bool settled = std::fabs(next - scale) <= 1e-12 * scale;
    scale = next;
    if (settled) break;
  }
  return std::min(s.largest(), scale * qmax);
}

// The smallest of a convex function on [a, b] (golden section).
double convex_minimum(const std::function<double(double)>& f, double a, double b) {
  const double g = (std::sqrt(5.0) - 1) / 2;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  for (int it = 0; it < 200 && b - a > 1e-12 * std::max(1.0, b); ++it) {
    if (fc <= fd) {
      b = d, d = c, fd = fc, c = b - g * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd, d = a + g * (b - a), fd = f(d);
    }
  }
  return (a + b) / 2;
}

// ACIQ: the tensor fitted by a Laplace (scale b, the mean absolute
// deviation) or a Gauss (deviation sigma) distribution around its mean,
// whichever is the likelier; the clip alpha minimises the fit's clipping
// error plus the rounding error alpha^2 / (3 * 4^M) of M = 8 bits over
// [mean - alpha, mean + alpha].
std::pair<double, double> aciq_range(const TensorStats& s) {
  const double n = double(s.count);
  const double mu = s.mean();
  const double var = std::max(0.0, s.sum_sq / n - mu * mu);
  const double sigma = std::sqrt(var), b = s.sum_abs_dev / n;
  const double spread = std::max(s.hi - mu, mu - s.lo);
  if (!(sigma > 0) || !(b > 0) || !(spread > 0)) return {s.lo, s.hi};
  const double rounding = 1.0 / (3.0 * 65536.0);
  const double laplace_ll = -std::log(2 * b) - 1;
  const double gauss_ll = -0.5 * std::log(2 * M_PI * var) - 0.5;
  std::function<double(double)> error;
  if (laplace_ll >= gauss_ll) {
    error = [=](double a) { return 2 * b * b * std::exp(-a / b) + a * a * rounding; };
  } else {
    error = [=](double a) {
      return (a * a + var) * std::erfc(a / (sigma * std::sqrt(2.0))) -
             std::sqrt(2 / M_PI) * a * sigma * std::exp(-a * a / (2 * var)) + a * a * rounding;
    };
  }
  const double alpha = convex_minimum(error, 0.0, spread);
  return {std::max(s.lo, mu - alpha), std::min(s.hi, mu + alpha)};
}

}  // namespace

bool known_threshold_method(const std::string& method) {
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

bool threshold_method_needs_histogram(const std::string& method) {
  return known_threshold_method(method) && method != "MAX";
}

std::pair<double, double> threshold_range(const std::string& method, const TensorStats& s,
                                          int levels) {
  if (method == "MAX" || s.count == 0 || !(s.lo < s.hi) || s.histogram.empty())
    return {s.lo, s.hi};
  if (method == "ACIQ") return aciq_range(s);
  double t = s.largest();
  if (method == "KL" || method == "SYMKL" || method == "JSD") {
    t = entropy_threshold(s, levels, method);
  } else if (method == "ADMM") {
    t = admm_threshold(s, levels);
  } else if (method == "PERCENT9999") {
    t = percentile_threshold(s, 0.9999);
  } else if (method == "PERCENTILE99999") {
    t = percentile_threshold(s, 0.99999);
  }
  return {std::max(s.lo, -t), std::min(s.hi, t)};
}

}  // namespace jfw
