// The 8-bit calibration: a float model's tensors get ranges (by the
// threshold method over seeded forwards, or from a distribution file), and
// the model is written again in the symmetric or asymmetric 8-bit form.
#include <fcntl.h>
#include <glog/logging.h>
#include <google/protobuf/text_format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/staged_file.h"
#include "fixpoint_values.hpp"
#include "interface/qycompiler_if.h"
#include "jfw/active_table.hpp"
#include "jfw/io.hpp"
#include "jfw/net.hpp"
#include "jfw/thresholds.hpp"

namespace jfw {

namespace {

using Thresholds = std::map<std::string, double>;
using Ranges = std::map<std::string, std::pair<double, double>>;  // smallest, largest value

// The files of one calibration: each is staged beside its place and all
// are renamed into place together once the whole run has succeeded, so that
// a run that fails (a full disk, a bad tensor) or is stopped leaves the
// earlier ones as they were and nothing beside them.
std::vector<std::unique_ptr<qy_start::StagedFile>>& pending_files() {
  static auto* files = new std::vector<std::unique_ptr<qy_start::StagedFile>>();
  return *files;
}

[[noreturn]] void calibration_stop(const std::string& line) {
  pending_files().clear();
  JFW_REFUSE() << "calibration_int8: " << line;
}

// Where the run's own `path` is to be read while it is not yet in place.
// A stage that cannot be opened (too few descriptors, little memory) stops
// the run naming `path`: the stage's hidden name is no file the user knows.
std::string written(const std::string& path) {
  for (const auto& f : pending_files()) {
    if (f->path() != path) continue;
    const int fd = open(f->staged().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      calibration_stop(
          "cannot read back " + path + ", which this run wrote: " + std::strerror(err) +
          (err == EMFILE || err == ENFILE
               ? ": the run has too few descriptors; raise the limit (ulimit -n) and run again"
           : err == ENOMEM
               ? ": the run has too little memory; raise the limit (ulimit -v) and run again"
               : ""));
    }
    close(fd);
    return f->staged();
  }
  return path;
}

// Every file of the run into its place, with the signals held off so that
// no stop falls between two renames.
void store_pending_files() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::string failed;
  for (const auto& f : pending_files()) {
    if (!f->commit()) {
      failed = f->failure();
      break;
    }
  }
  pending_files().clear();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!failed.empty()) calibration_stop(failed);
}

// A distribution file's line per tensor: the name in double quotes (a
// backslash escapes a quote, a backslash, and writes \n, \t and \r), then the
// smallest and largest value kept. Lines of the older form "name max" (a
// name without spaces, the range [-max, max]) are read as they were.
std::string quoted_name(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      case '\r': q += "\\r"; break;
      default: q += c;
    }
  }
  return q + "\"";
}

// The quoted name at the start of `line`, and where it ends; false when the
// quotes do not close or an escape is unknown.
bool unquote_name(const std::string& line, std::string* name, size_t* end) {
  name->clear();
  for (size_t k = 1; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '"') {
      *end = k + 1;
      return true;
    }
    if (c != '\\') {
      *name += c;
      continue;
    }
    if (++k == line.size()) return false;
    switch (line[k]) {
      case '"': *name += '"'; break;
      case '\\': *name += '\\'; break;
      case 'n': *name += '\n'; break;
      case 't': *name += '\t'; break;
      case 'r': *name += '\r'; break;
      default: return false;
    }
  }
  return false;
}

bool finite_number(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(*v);
}

Ranges load_ranges(const std::string& path, const std::set<std::string>& tensors) {
  std::ifstream in(path);
  if (!in) calibration_stop("cannot read the distribution file " + path);
  Ranges given;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string at = path + ":" + std::to_string(number) + ": ";
    std::string name, first, second, extra;
    std::pair<double, double> r;
    if (line[0] == '"') {
      size_t end = 0;
      std::istringstream fields;
      if (unquote_name(line, &name, &end)) fields.str(line.substr(end));
      if (end == 0 || !(fields >> first >> second) || (fields >> extra))
        calibration_stop(at + "not a '\"name\" min max' line");
      if (!finite_number(first, &r.first) || !finite_number(second, &r.second) ||
          !(r.first <= r.second)) {
        calibration_stop(at + "range '" + first + " " + second +
                         "' is not two finite numbers, the smallest first");
      }
    } else {
      std::istringstream fields(line);
      if (!(fields >> name >> first) || (fields >> extra))
        calibration_stop(at + "not a \"name max\" line");
      double v = 0;
      if (!finite_number(first, &v) || v < 0)
        calibration_stop(at + "threshold '" + first + "' is not a finite non-negative number");
      r = {-v, v};
    }
    if (tensors.count(name) == 0) calibration_stop(at + "no tensor '" + name + "' in the model");
    given[name] = r;
  }
  // The user asked for these ranges: measuring instead would go unnoticed.
  if (given.empty()) calibration_stop("the distribution file " + path + " holds no range");
  return given;
}

double threshold_of(const std::pair<double, double>& r) {
  return std::max(std::fabs(r.first), std::fabs(r.second));
}

// The bin count of the histogram methods: a power of two in [512, 16384],
// 2048 when none is given.
int histogram_bins(unsigned asked) {
  if (asked == 0) return 2048;
  int bins = 512;
  while (bins < 16384 && static_cast<unsigned>(bins) < asked) bins *= 2;
  return bins;
}

void write_or_stop(const std::string& path, const std::string& bytes) {
  auto& files = pending_files();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if ((*it)->path() != path) continue;
    files.erase(it);
    break;
  }
  qy_start::remove_dead_temporaries(path);
  files.push_back(std::make_unique<qy_start::StagedFile>(path));
  qy_start::StagedFile& file = *files.back();
  // Sealed now, renamed with the others at the end.
  if (!file.write(bytes.data(), bytes.size()) || !file.seal()) calibration_stop(file.failure());
}

// The largest magnitude of elements [begin, end) of a blob.
double largest_of(const Blob<float>& b, int64_t begin, int64_t end) {
  const float* d = b.cpu_data<float>();
  double largest = 0;
  for (int64_t i = begin; i < end; ++i) largest = std::max(largest, std::fabs(double(d[i])));
  return largest;
}

// The largest right shift r (0..31) with largest * 2^r * ratio rounding to
// at most 127; -1 when none does.
int shift_within_8_bits(double largest, double ratio) {
  for (int r = 31; r >= 0; --r) {
    if (std::round(largest * std::ldexp(ratio, r)) <= 127) return r;
  }
  return -1;
}

// The largest right shift r (0..31) whose weights w * 2^r * s_in / s_out
// all round into [-128, 127]; -1 when none does.
int weight_shift(const Blob<float>& w, double s_in, double s_out) {
  return shift_within_8_bits(largest_of(w, 0, w.count()), s_in / s_out);
}

// The values of `src` times the factor of their slice along axis 0 (one
// factor for the whole blob, or one per slice), rounded and held to
// [lo, hi].
void put_integers(BlobProto* b, const Blob<float>& src, BlobProto::Dtype dtype,
                  const std::vector<double>& factors, int lo, int hi) {
  b->Clear();
  for (int d : src.shape()) b->mutable_shape()->add_dim(d);
  b->set_dtype(dtype);
  const float* data = src.cpu_data<float>();
  const int64_t per = std::max<int64_t>(1, src.count() / static_cast<int64_t>(factors.size()));
  for (int64_t i = 0; i < src.count(); ++i) {
    const size_t k = std::min(factors.size() - 1, static_cast<size_t>(i / per));
    const double v = std::round(double(data[i]) * factors[k]);
    b->add_int32_data(static_cast<int>(std::min<double>(hi, std::max<double>(lo, v))));
  }
}

void put_integers(BlobProto* b, const Blob<float>& src, BlobProto::Dtype dtype, double factor,
                  int lo, int hi) {
  put_integers(b, src, dtype, std::vector<double>{factor}, lo, hi);
}

// A channel's right shift may pass the layer's smallest by this much: the
// convolution shifts every sum by the smallest into 16 bits and then each
// channel by the rest, and a rest above 8 would clip 8-bit results there.
constexpr int kChannelShiftSpread = 8;

// Per output channel of a symmetric 2-D convolution, the largest right shift
// whose 8-bit weights (w * 2^r * s_in / s_out) and 16-bit bias (b * 2^r /
// s_out) fit, held within the smallest + kChannelShiftSpread; empty when a
// channel has none.
std::vector<int> channel_shifts(const Blob<float>& w, const Blob<float>* bias, double s_in,
                                double s_out) {
  const int oc = w.shape(0);
  if (oc <= 0 || w.count() % oc != 0 || (bias && bias->count() != oc)) return {};
  const int64_t per = w.count() / oc;
  std::vector<int> r(oc);
  for (int c = 0; c < oc; ++c) {
    r[c] = shift_within_8_bits(largest_of(w, c * per, (c + 1) * per), s_in / s_out);
    const double b = bias ? largest_of(*bias, c, c + 1) : 0;
    while (r[c] >= 0 && std::round(std::ldexp(b / s_out, r[c])) > 32767) --r[c];
    if (r[c] < 0) return {};
  }
  const int smallest = *std::min_element(r.begin(), r.end());
  for (int& v : r) v = std::min(v, smallest + kChannelShiftSpread);
  return r;
}

// The 8-bit form of a Bias layer from an input of scale s_in to a top of
// scale s_out: x * m, plus the bias in the top's units times 2^r, shifted
// right by r; the largest r whose 8-bit multiplier and 16-bit bias fit. False
// when none does.
bool put_bias_form(LayerParameter* lp, LayerParameter* lb, Layer<float>& layer, double s_in,
                   double s_out) {
  const Blob<float>& b = *layer.blobs().at(0);
  if (!(s_in > 0) || !(s_out > 0)) return false;
  double largest = 0;
  for (int64_t i = 0; i < b.count(); ++i)
    largest = std::max(largest, std::fabs(double(b.cpu_data<float>()[i])));
  for (int r = 31; r >= 0; --r) {
    const double m = std::round(std::ldexp(s_in / s_out, r));
    if (m > 255 || std::round(std::ldexp(largest / s_out, r)) > 32767) continue;
    if (m < 1) return false;
    lp->clear_mul_branch();
    lp->clear_rshift_branch();
    lp->add_mul_branch(static_cast<uint32_t>(m));
    lp->add_rshift_branch(static_cast<uint32_t>(r));
    for (LayerParameter* target : {lp, lb}) {
      target->clear_blobs();
      put_integers(target->add_blobs(), b, BlobProto::INT16, std::ldexp(1.0 / s_out, r), -32768,
                   32767);
    }
    lp->clear_blobs();
    return true;
  }
  return false;
}

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::string name;
  std::istringstream in(list);
  while (std::getline(in, name, ',')) {
    const size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
    if (a != std::string::npos) names.push_back(name.substr(a, b - a + 1));
  }
  return names;
}

// The layers the user asks to compute in float: each layer named in
// `fpfwd_blocks` with every layer after it that reads its results, and the
// layers that lie both after a layer of `fpfwd_inputs` and before one of
// `fpfwd_outputs` (both ends included). Input and Output layers stay.
std::set<std::string> float_layers(const NetParameter& net, const QuantParam& quant) {
  const int n = net.layer_size();
  std::map<std::string, int> index;
  std::map<std::string, std::vector<int>> readers, makers;
  for (int i = 0; i < n; ++i) {
    const LayerParameter& l = net.layer(i);
    index[l.name()] = i;
    for (const auto& b : l.bottom()) readers[b].push_back(i);
    for (const auto& t : l.top()) makers[t].push_back(i);
  }
  auto find = [&](const std::string& flag, const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) {
      // The names it takes, in the net's order, so a misspelt one is seen.
      std::string names;
      for (int i = 0; i < n; ++i) names += (i ? ", " : "") + net.layer(i).name();
      calibration_stop(flag + ": no layer '" + name + "' in the model: --" + flag +
                       " takes names of its layers (" + names + ")");
    }
    return it->second;
  };
  // Layers reached from `starts` along the data flow, forwards or backwards.
  auto reach = [&](const std::vector<int>& starts, bool forwards) {
    std::vector<bool> seen(static_cast<size_t>(n), false);
    std::vector<int> todo = starts;
    while (!todo.empty()) {
      const int i = todo.back();
      todo.pop_back();
      if (seen[static_cast<size_t>(i)]) continue;
      seen[static_cast<size_t>(i)] = true;
      const LayerParameter& l = net.layer(i);
      for (const auto& t : forwards ? l.top() : l.bottom()) {
        for (int j : (forwards ? readers : makers)[t]) {
          // A layer writing its bottom in place reads it too: only later
          // layers are reached forwards, only earlier ones backwards.
          if (forwards ? j > i : j < i) todo.push_back(j);
        }
      }
    }
    return seen;
  };
  std::vector<bool> marked(static_cast<size_t>(n), false);
  std::vector<int> blocks;
  for (const auto& name : split_names(quant.fpfwd_blocks))
    blocks.push_back(find("fpfwd_blocks", name));
  const std::vector<bool> after_blocks = reach(blocks, true);
  for (int i = 0; i < n; ++i) marked[static_cast<size_t>(i)] = after_blocks[static_cast<size_t>(i)];
  std::vector<int> firsts, lasts;
  for (const auto& name : split_names(quant.fpfwd_inputs))
    firsts.push_back(find("fpfwd_inputs", name));
  for (const auto& name : split_names(quant.fpfwd_outputs))
    lasts.push_back(find("fpfwd_outputs", name));
  if (firsts.empty() != lasts.empty()) {
    calibration_stop(
        "fpfwd_inputs and fpfwd_outputs name the two ends of a float sub-net: give both");
  }
  if (!firsts.empty()) {
    const std::vector<bool> after = reach(firsts, true), before = reach(lasts, false);
    bool any = false;
    for (int i = 0; i < n; ++i) {
      const bool between = after[static_cast<size_t>(i)] && before[static_cast<size_t>(i)];
      any |= between;
      if (between) marked[static_cast<size_t>(i)] = true;
    }
    if (!any) calibration_stop("no layer lies between fpfwd_inputs and fpfwd_outputs");
  }
  std::set<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string& type = net.layer(i).type();
    if (marked[static_cast<size_t>(i)] && type != "Input" && type != "Output")
      names.insert(net.layer(i).name());
  }
  return names;
}

// The asymmetric 8-bit form of a tensor whose values lie in [lo, hi]: the
// range widened to hold 0, spread over the 256 signed codes.
struct Asymmetric {
  double scale;
  int zero_point;
};
Asymmetric asymmetric_of(std::pair<double, double> range) {
  const double lo = std::min(0.0, range.first), hi = std::max(0.0, range.second);
  double s = (hi - lo) / 255.0;
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  const double z = std::round(-128.0 - lo / s);
  return {s, static_cast<int>(std::min(127.0, std::max(-128.0, z)))};
}

// Multiplier and right shift with m / 2^shift ~ f: the multiplier below
// 2^21 and the shift at most 31.
std::pair<int, int> multiplier_and_shift(double f) {
  int shift = 31;
  while (shift > 0 && std::ldexp(f, shift) >= double(1 << 21)) --shift;
  const double m = std::round(std::ldexp(f, shift));
  return {static_cast<int>(std::min<double>(INT32_MAX, m)), shift};
}

// Symmetric 8-bit weights, one scale per group of `inner` consecutive
// values (per output channel), and the 32-bit bias at the accumulator's
// scale s_in * s_w of its channel; the weight scales.
std::vector<double> put_asymmetric_weights(LayerParameter* target, const Blob<float>& w,
                                           const Blob<float>* bias, double s_in, int groups) {
  const int64_t inner = w.count() / groups;
  const float* d = w.cpu_data<float>();
  std::vector<double> s_w(static_cast<size_t>(groups));
  BlobProto* wb = target->add_blobs();
  for (int dim : w.shape()) wb->mutable_shape()->add_dim(dim);
  wb->set_dtype(BlobProto::INT8);
  wb->set_zero_point(0);
  for (int g = 0; g < groups; ++g) {
    double largest = 0;
    for (int64_t i = 0; i < inner; ++i)
      largest = std::max(largest, std::fabs(double(d[g * inner + i])));
    s_w[static_cast<size_t>(g)] = largest > 0 ? largest / 127.0 : 1.0;
  }
  // The 32-bit bias must leave the sum room: a channel whose weights are
  // tiny beside its bias (a nearly dead channel of a trained net) takes a
  // coarser weight scale, so that its bias stays within 2^30 at the
  // accumulator's scale. Saturated there, the sum with the products left
  // 32 bits and wrapped.
  if (bias != nullptr && s_in > 0) {
    const float* b = bias->cpu_data<float>();
    for (int64_t i = 0; i < bias->count(); ++i) {
      double& s = s_w[static_cast<size_t>(groups == 1 ? 0 : i)];
      s = std::max(s, std::fabs(double(b[i])) / (s_in * std::ldexp(1.0, 30)));
    }
  }
  for (int64_t i = 0; i < w.count(); ++i) {
    const double v = std::round(double(d[i]) / s_w[static_cast<size_t>(i / inner)]);
    wb->add_int32_data(static_cast<int>(std::min(127.0, std::max(-128.0, v))));
  }
  if (bias != nullptr) {
    BlobProto* bb = target->add_blobs();
    for (int dim : bias->shape()) bb->mutable_shape()->add_dim(dim);
    bb->set_dtype(BlobProto::INT32);
    const float* b = bias->cpu_data<float>();
    for (int64_t i = 0; i < bias->count(); ++i) {
      const double acc_scale = s_in * s_w[static_cast<size_t>(groups == 1 ? 0 : i)];
      const double v = std::round(double(b[i]) / acc_scale);
      bb->add_int32_data(
          static_cast<int>(std::min<double>(INT32_MAX, std::max<double>(INT32_MIN, v))));
    }
  }
  return s_w;
}

// The symmetric 8-bit form of a convolution, inner product or deconvolution
// from an input of scale s_in to a top of scale s_out: 8-bit weights and a
// 16-bit bias at the accumulator's scale s_out / 2^r, the sum shifted right
// by r, one r for the layer or, with `per_channel`, one per output channel
// (per_channel_en). False when no shift holds them.
bool put_shift_form(LayerParameter* lp, LayerParameter* lb, const Blob<float>& weights,
                    const Blob<float>* bias, double s_in, double s_out, bool per_channel) {
  std::vector<int> r;
  if (!(s_out > 0)) return false;
  if (per_channel) {
    r = channel_shifts(weights, bias, s_in, s_out);
  } else {
    int shift = weight_shift(weights, s_in, s_out);
    // The bias in 16 bits bounds the shift too: a larger one would
    // saturate it.
    const double b = bias ? largest_of(*bias, 0, bias->count()) : 0;
    while (shift >= 0 && std::round(std::ldexp(b / s_out, shift)) > 32767) --shift;
    if (shift >= 0) r.push_back(shift);
  }
  if (r.empty()) return false;
  std::vector<double> wf, bf;
  std::string bytes;
  for (int v : r) {
    wf.push_back(std::ldexp(s_in / s_out, v));
    bf.push_back(std::ldexp(1.0 / s_out, v));
    bytes.push_back(static_cast<char>(v));
  }
  for (LayerParameter* target : {lp, lb}) {
    target->clear_blobs();
    BlobProto* w = target->add_blobs();
    put_integers(w, weights, BlobProto::INT8, wf, -128, 127);
    w->set_right_shift_num(*std::min_element(r.begin(), r.end()));
    if (bias) put_integers(target->add_blobs(), *bias, BlobProto::INT16, bf, -32768, 32767);
  }
  lp->clear_blobs();
  if (per_channel) {
    ConvolutionParameter* cp = lp->mutable_convolution_param();
    cp->set_per_channel_en(true);
    cp->set_rshift_per_layer(bytes);
  }
  return true;
}

// The per-channel form of a 2-D convolution for the QY7104X, which compiles
// no rounding shift of a 16-bit tensor (where per_channel_en ends): each
// output channel's 8-bit weight scale, a 32-bit bias and a multiplier and
// shift of the 32-bit sum (version 10 with zero points 0), as the
// asymmetric form computes them. False when a scale is not positive.
bool put_channel_requant_form(LayerParameter* lp, LayerParameter* lb, const Blob<float>& weights,
                              const Blob<float>* bias, double s_in, double s_out) {
  if (!(s_out > 0) || !(s_in > 0)) return false;
  std::vector<double> s_w;
  for (LayerParameter* target : {lp, lb}) {
    target->clear_blobs();
    s_w = put_asymmetric_weights(target, weights, bias, s_in, weights.shape(0));
  }
  lp->clear_blobs();
  lp->set_version(LayerParameter::VERSION_10);
  lp->set_zero_point(0);
  ConvolutionParameter* cp = lp->mutable_convolution_param();
  cp->clear_scale_per_channel();
  cp->clear_shift_per_channel();
  for (double sw : s_w) {
    const auto ms = multiplier_and_shift(s_in * sw / s_out);
    cp->add_scale_per_channel(ms.first);
    cp->add_shift_per_channel(ms.second);
  }
  return true;
}

// Folds each batch normalisation that alone reads a convolution's result,
// with a scale that alone reads the normalisation's, into the convolution's
// weights and bias: w * g / d and (b - m) * g / d + beta per output channel,
// m and d the mean and deviation the float forward uses. Convolutions named
// in `keep` stay as they are. `net` holds every blob; the folded layers go.
int fold_normalisations(NetParameter* net, const std::set<std::string>& keep) {
  std::map<std::string, std::vector<int>> readers;
  for (int i = 0; i < net->layer_size(); ++i) {
    for (const auto& b : net->layer(i).bottom()) readers[b].push_back(i);
  }
  // The one later layer of `type` that reads `tensor`, or -1.
  auto only_reader = [&](const std::string& tensor, int after, const char* type) {
    const auto& r = readers[tensor];
    std::vector<int> later;
    for (int j : r) {
      if (j > after) later.push_back(j);
    }
    if (later.size() != 1 || net->layer(later[0]).type() != type ||
        net->layer(later[0]).bottom_size() != 1 || net->layer(later[0]).top_size() != 1)
      return -1;
    return later[0];
  };
  std::set<int> removed;
  int folded = 0;
  for (int i = 0; i < net->layer_size(); ++i) {
    LayerParameter* conv = net->mutable_layer(i);
    if (conv->type() != "Convolution" || keep.count(conv->name()) || conv->top_size() != 1 ||
        conv->blobs_size() < 1)
      continue;
    const int oc = conv->blobs(0).shape().dim_size() > 0 ? int(conv->blobs(0).shape().dim(0)) : 0;
    const int bn = only_reader(conv->top(0), i, "BatchNorm");
    if (bn < 0 || oc <= 0) continue;
    const LayerParameter& norm = net->layer(bn);
    if (norm.blobs_size() != 3 || norm.blobs(0).data_size() != oc ||
        norm.blobs(1).data_size() != oc || norm.blobs(2).data_size() != 1)
      continue;
    int sc = only_reader(norm.top(0), bn, "Scale");
    if (sc >= 0) {
      const LayerParameter& l = net->layer(sc);
      const bool fits = l.scale_param().axis() == 1 && l.scale_param().num_axes() == 1 &&
                        l.blobs_size() == (l.scale_param().bias_term() ? 2 : 1) &&
                        l.blobs(0).data_size() == oc &&
                        (!l.scale_param().bias_term() || l.blobs(1).data_size() == oc);
      if (!fits) sc = -1;
    }
    const float factor = norm.blobs(2).data(0);
    const float inverse = factor == 0 ? 0.0f : 1.0f / factor;
    const float eps = norm.batch_norm_param().eps();
    BlobProto* w = conv->mutable_blobs(0);
    const int per_channel = w->data_size() / oc;
    if (per_channel * oc != w->data_size()) continue;
    const bool had_bias = conv->convolution_param().bias_term() && conv->blobs_size() > 1;
    if (!had_bias) {
      while (conv->blobs_size() > 1) conv->mutable_blobs()->RemoveLast();
      BlobProto* b = conv->add_blobs();
      b->mutable_shape()->add_dim(oc);
      b->set_dtype(BlobProto::FP32);
      for (int c = 0; c < oc; ++c) b->add_data(0.0f);
      conv->mutable_convolution_param()->set_bias_term(true);
    }
    BlobProto* bias = conv->mutable_blobs(1);
    if (bias->data_size() != oc) continue;
    for (int c = 0; c < oc; ++c) {
      const double m = double(norm.blobs(0).data(c) * inverse);
      const double d = std::sqrt(double(norm.blobs(1).data(c) * inverse + eps));
      double g = 1, beta = 0;
      if (sc >= 0) {
        g = net->layer(sc).blobs(0).data(c);
        if (net->layer(sc).scale_param().bias_term()) beta = net->layer(sc).blobs(1).data(c);
      }
      const double f = g / d;
      for (int k = 0; k < per_channel; ++k) {
        w->set_data(c * per_channel + k, static_cast<float>(w->data(c * per_channel + k) * f));
      }
      bias->set_data(c, static_cast<float>((bias->data(c) - m) * f + beta));
    }
    const int last = sc >= 0 ? sc : bn;
    conv->set_top(0, net->layer(last).top(0));
    removed.insert(bn);
    if (sc >= 0) removed.insert(sc);
    ++folded;
  }
  NetParameter kept(*net);
  kept.clear_layer();
  for (int i = 0; i < net->layer_size(); ++i) {
    if (!removed.count(i)) *kept.add_layer() = net->layer(i);
  }
  *net = kept;
  return folded;
}

// The 8-bit form of a binary layer, symmetric: add and subtract of two
// neurons (each rescaled to the top's scale by an 8-bit multiplier and a
// right shift, then combined), and ConstBinary's add and
// subtract (the bottom times its multiplier, B in the same fixed point,
// shifted right together).
// The operation of a BroadcastBinary or EltwiseBinary layer.
int two_input_op(const LayerParameter& l) {
  if (l.type() == "BroadcastBinary") return static_cast<int>(l.broadcast_binary_param().operation());
  return static_cast<int>(l.eltwise_binary_param().operation());
}

// Layers that only move the values of their one bottom (or pass them
// through): in 8 bits their tops keep the bottom's scale, sign and zero point.
bool moves_values(const LayerParameter& l) {
  static const std::set<std::string> kinds = {
      "Identity",  "Dropout",      "ExpandDims",     "Flatten",      "Reshape",
      "Permute",   "Transpose",    "Squeeze",        "ShapeSqueeze", "ShuffleChannel",
      "Reorg",     "Slice",        "Split",          "SplitTF",      "StridedSlice"};
  if (l.bottom_size() != 1) return false;
  if (l.type() == "Expand") return l.expand_param().output_shape_is_fixed() != 0;
  return kinds.count(l.type()) != 0;
}

bool has_binary_int8_form(const LayerParameter& l) {
  const std::string& type = l.type();
  if (type == "ConstBinary") {
    const int op = l.const_binary_param().operation();
    return l.bottom_size() == 1 && (op == 0 || op == 1);
  }
  if (type != "BroadcastBinary" && type != "EltwiseBinary") return false;
  const auto& is_coeff = type == "BroadcastBinary" ? l.broadcast_binary_param().is_coeff()
                                                   : l.eltwise_binary_param().is_coeff();
  const int op = two_input_op(l);
  return l.bottom_size() == 2 && is_coeff.size() == 2 && is_coeff.Get(0) == 0 &&
         is_coeff.Get(1) == 0 && (op == 0 || op == 1 || op == 2 || op == 4 || op == 5);
}

// The 8-bit form of a BatchMatmul of operand scales `in_scales` (the
// bottoms in order) to a top of scale s_out: a stored operand (blob 0) as
// 8-bit values of one scale, its largest magnitude at 127; the bias (blob 1
// of two) at the accumulator's scale in 32 bits; the 32-bit sum requantised
// by one multiplier and right shift. False when nothing fits.
bool put_batch_matmul_form(LayerParameter* lp, LayerParameter* lb, Layer<float>& layer,
                           const std::vector<double>& in_scales, double s_out) {
  const auto stored = [&](int i) { return lp->input_is_blob_size() > i && lp->input_is_blob(i); };
  if (lp->input_is_blob_size() == 1 || (stored(0) && stored(1))) return false;
  const int bottoms = stored(0) || stored(1) ? 1 : 2;
  if (static_cast<int>(in_scales.size()) != bottoms || !(s_out > 0)) return false;
  if ((stored(0) || stored(1)) && layer.blobs().empty()) return false;
  double s_w = 1.0;
  if (stored(0) || stored(1)) {
    const Blob<float>& w = *layer.blobs()[0];
    double largest = 0;
    for (int64_t i = 0; i < w.count(); ++i)
      largest = std::max(largest, std::fabs(double(w.cpu_data<float>()[i])));
    s_w = largest > 0 ? largest / 127.0 : 1.0;
  }
  const double s_acc = bottoms == 2 ? in_scales[0] * in_scales[1] : in_scales[0] * s_w;
  const auto ms = multiplier_and_shift(s_acc / s_out);
  if (!(s_acc > 0) || ms.first < 1) return false;
  const bool has_bias = layer.blobs().size() == 2;
  for (LayerParameter* target : {lp, lb}) {
    target->clear_blobs();
    if (stored(0) || stored(1)) {
      put_integers(target->add_blobs(), *layer.blobs()[0], BlobProto::INT8, 1.0 / s_w, -128, 127);
    } else if (has_bias) {
      layer.blobs()[0]->ToProto(target->add_blobs());
    }
    if (has_bias) {
      const Blob<float>& b = *layer.blobs()[1];
      BlobProto* bb = target->add_blobs();
      for (int d : b.shape()) bb->mutable_shape()->add_dim(d);
      bb->set_dtype(BlobProto::INT32);
      for (int64_t i = 0; i < b.count(); ++i) {
        const double v = std::round(double(b.cpu_data<float>()[i]) / s_acc);
        bb->add_int32_data(
            static_cast<int>(std::min<double>(INT32_MAX, std::max<double>(INT32_MIN, v))));
      }
    }
  }
  lp->clear_blobs();
  lp->clear_mul_branch();
  lp->clear_rshift_branch();
  lp->add_mul_branch(static_cast<uint32_t>(ms.first));
  lp->add_rshift_branch(static_cast<uint32_t>(ms.second));
  return true;
}

// A ConstBinary product of its one bottom and B.
bool is_const_product(const LayerParameter& l) {
  return l.type() == "ConstBinary" && l.bottom_size() == 1 &&
         l.const_binary_param().operation() == 2;
}

// Multiplier (at most 255) and right shift (0..31) with m / 2^r close to f,
// the shift as large as `fits` allows; false when none fits.
bool multiplier_of(double f, const std::function<bool(int)>& fits, uint32_t* m, uint32_t* r) {
  for (int s = 31; s >= 0; --s) {
    const double v = std::round(std::ldexp(f, s));
    if (v <= 255 && v >= 1 && fits(s)) {
      *m = static_cast<uint32_t>(v);
      *r = static_cast<uint32_t>(s);
      return true;
    }
  }
  return false;
}

// A BroadcastBinary or EltwiseBinary layer of one bottom and its coefficient
// blob that adds, subtracts, multiplies, or takes the larger or smaller.
bool is_coeff_binary(const LayerParameter& l) {
  const std::string& type = l.type();
  if (type != "BroadcastBinary" && type != "EltwiseBinary") return false;
  const auto& is_coeff = type == "BroadcastBinary" ? l.broadcast_binary_param().is_coeff()
                                                   : l.eltwise_binary_param().is_coeff();
  const int op = two_input_op(l);
  return l.bottom_size() == 1 && is_coeff.size() == 2 &&
         (is_coeff.Get(0) != 0) != (is_coeff.Get(1) != 0) && op >= 0 && op <= 5 && op != 3;
}

// The 8-bit form of such a layer from a bottom of scale s_in to a top of
// scale s_out: the coefficient becomes 16-bit values in the top's units
// times 2^r (a product's in the top's units over the bottom's), the bottom
// takes a multiplier of 8 bits with the same shift r, as large as the
// coefficient lets it be. False when nothing fits.
bool put_coeff_binary_form(LayerParameter* lp, LayerParameter* lb, const Blob<float>& w,
                           double s_in, double s_out) {
  if (!(s_in > 0) || !(s_out > 0)) return false;
  double largest = 0;
  for (int64_t i = 0; i < w.count(); ++i)
    largest = std::max(largest, std::fabs(double(w.cpu_data<float>()[i])));
  const bool product = two_input_op(*lp) == 2;
  const double unit = product ? s_in / s_out : 1.0 / s_out;
  const auto fits = [&](int s) { return std::round(std::ldexp(largest * unit, s)) <= 32767; };
  uint32_t m = 1, r = 31;
  if (product) {
    while (r > 0 && !fits(static_cast<int>(r))) --r;
    if (!fits(static_cast<int>(r)) || !(largest > 0)) return false;
  } else if (!multiplier_of(s_in / s_out, fits, &m, &r)) {
    return false;
  }
  for (LayerParameter* target : {lp, lb}) {
    target->clear_blobs();
    put_integers(target->add_blobs(), w, BlobProto::INT16,
                 std::ldexp(unit, static_cast<int>(r)), -32768, 32767);
  }
  lp->clear_blobs();
  lp->clear_mul_branch();
  lp->clear_rshift_branch();
  lp->add_mul_branch(m);
  lp->add_rshift_branch(r);
  return true;
}

// Sets the multipliers, shifts (and ConstBinary's B in fixed point) of a
// binary or concatenation layer whose bottoms have `in_scales` for a top of scale `s_out`;
// false when they do not fit.
bool calibrate_binary(LayerParameter* lp, const std::vector<double>& in_scales, double s_out) {
  lp->clear_mul_branch();
  lp->clear_rshift_branch();
  if (!(s_out > 0)) return false;
  if (lp->type() == "ConstBinary") {
    ConstBinaryParameter* p = lp->mutable_const_binary_param();
    const double b = p->b_value() / s_out;
    uint32_t m = 0, r = 0;
    const auto b_fits = [&](int s) { return std::abs(std::round(std::ldexp(b, s))) <= 32767; };
    if (in_scales.empty() || !multiplier_of(in_scales[0] / s_out, b_fits, &m, &r)) return false;
    lp->add_mul_branch(m);
    lp->add_rshift_branch(r);
    p->set_b_value_fix8b(static_cast<int32_t>(std::round(std::ldexp(b, static_cast<int>(r)))));
    return true;
  }
  for (double s_in : in_scales) {
    uint32_t m = 0, r = 0;
    if (!multiplier_of(s_in / s_out, [](int) { return true; }, &m, &r)) return false;
    lp->add_mul_branch(m);
    lp->add_rshift_branch(r);
  }
  return true;
}

// The 8-bit form of a one-bottom Scale of one factor (and bias) per channel
// of axis 1, on the per-channel shift road (version 10, zero points 0): per
// channel an 8-bit multiplier and a 16-bit bias with the largest right shift
// that holds both. False when a channel fits no shift, or every multiplier
// is zero (the 8-bit Scale would pass its bottom through).
bool put_scale_form(LayerParameter* lp, LayerParameter* lb, Layer<float>& layer,
                    const Blob<float>& in, double s_in, double s_out) {
  const ScaleParameter& sp = lp->scale_param();
  if (lp->bottom_size() != 1 || layer.blobs().empty() || in.num_axes() < 2) return false;
  if (in.CanonicalAxisIndex(sp.axis()) != 1 || !(s_in > 0) || !(s_out > 0)) return false;
  const int c = in.shape(1);
  const Blob<float>& g = *layer.blobs()[0];
  const Blob<float>* bias = sp.bias_term() && layer.blobs().size() > 1 ? layer.blobs()[1].get()
                                                                       : nullptr;
  if (g.count() != c || (sp.bias_term() && (bias == nullptr || bias->count() != c))) return false;
  std::vector<int> mul(static_cast<size_t>(c)), add(static_cast<size_t>(c));
  std::string shifts(static_cast<size_t>(c), '\0');
  bool any = false;
  for (int k = 0; k < c; ++k) {
    const double f = double(g.cpu_data<float>()[k]) * s_in / s_out;
    const double b = bias ? double(bias->cpu_data<float>()[k]) / s_out : 0.0;
    int r = 31;
    while (r >= 0 && (std::fabs(std::round(std::ldexp(f, r))) > 127 ||
                      std::fabs(std::round(std::ldexp(b, r))) > 32767))
      --r;
    if (r < 0) return false;
    mul[k] = static_cast<int>(std::round(std::ldexp(f, r)));
    add[k] = static_cast<int>(std::round(std::ldexp(b, r)));
    shifts[k] = static_cast<char>(r);
    any |= mul[k] != 0;
  }
  if (!any) return false;
  for (LayerParameter* target : {lp, lb}) {
    target->clear_blobs();
    for (const auto& [values, dtype] : {std::make_pair(&mul, BlobProto::INT8),
                                        std::make_pair(&add, BlobProto::INT16)}) {
      if (dtype == BlobProto::INT16 && bias == nullptr) continue;
      BlobProto* b = target->add_blobs();
      b->mutable_shape()->add_dim(c);
      b->set_dtype(dtype);
      for (int v : *values) b->add_int32_data(v);
    }
  }
  lp->clear_blobs();
  lp->mutable_scale_param()->set_rshift_per_layer(shifts);
  lp->set_version(LayerParameter::VERSION_10);
  return true;
}

// The smallest and largest values an Active layer's function takes over
// the 256 codes of its bottom (scale s_in, zero point z_in): its 8-bit
// table maps exactly these. Values that are not finite are left out; false
// when none is.
bool active_range(const ActiveParameter& ap, bool in_unsigned, double s_in, int z_in, double* lo,
                  double* hi) {
  float p[3] = {0.0f, 0.0f, 0.0f};
  active_params(ap, p);
  *lo = INFINITY;
  *hi = -INFINITY;
  const int first = in_unsigned ? 0 : -128;
  for (int q = first; q < first + 256; ++q) {
    const float x = static_cast<float>(static_cast<int64_t>(q) - z_in) * static_cast<float>(s_in);
    const double y = active_host_value(x, ap.type(), p);
    if (!std::isfinite(y)) continue;
    *lo = std::min(*lo, y);
    *hi = std::max(*hi, y);
  }
  return *lo <= *hi;
}

// Pads of a pooling window, and an average pooling with pads whose divisor
// counts them (PyTorch's count_include_pad).
bool has_pads(const PoolingParameter& pp) {
  return !pp.global_pooling() && (pp.pad() > 0 || pp.pad_h() > 0 || pp.pad_w() > 0 ||
                                  pp.pad_h_after() > 0 || pp.pad_w_after() > 0);
}

bool counts_pads(const PoolingParameter& pp) {
  return pp.pool() == PoolingParameter::AVE && !pp.avg_pooling_mode() && has_pads(pp);
}

// A 2-D pooling's window and strides over input `in` (a global one's
// window is the plane).
struct PoolWindow {
  int64_t kh, kw, sh, sw;
};
PoolWindow pool_window(const PoolingParameter& pp, const Blob<float>& in) {
  if (pp.global_pooling()) return {in.shape(2), in.shape(3), 1, 1};
  return {pp.has_kernel_size() ? pp.kernel_size() : pp.kernel_h(),
          pp.has_kernel_size() ? pp.kernel_size() : pp.kernel_w(),
          pp.has_stride_h() ? pp.stride_h() : pp.stride(),
          pp.has_stride_w() ? pp.stride_w() : pp.stride()};
}

// The elements of every window of an average pooling without pads whose
// windows all lie whole inside the input (one divisor for each); 0 for
// others.
int64_t whole_window_count(const PoolingParameter& pp, const Blob<float>& in) {
  if (pp.pool() != PoolingParameter::AVE || has_pads(pp) || in.num_axes() != 4) return 0;
  const int64_t h = in.shape(2), w = in.shape(3);
  const PoolWindow p = pool_window(pp, in);
  if (p.kh < 1 || p.kw < 1 || p.sh < 1 || p.sw < 1 || p.kh > h || p.kw > w) return 0;
  return (h - p.kh) % p.sh == 0 && (w - p.kw) % p.sw == 0 ? p.kh * p.kw : 0;
}

// An average kept at its input's scale uses few of its codes where it spans
// a fraction of the input's range (a classifier's pool into its FC: about a
// sixth of resnet50's). Version 12 sums the window's codes and requantises
// the sum to the top's own scale and zero point instead. False (nothing
// changed) where the windows are not whole or a scale is not positive.
bool put_requantised_average(LayerParameter* lp, const Blob<float>& in, double s_in, int z_in,
                             double s_out, int z_out) {
  const int64_t k = whole_window_count(lp->pooling_param(), in);
  if (k < 1 || !(s_in > 0) || !(s_out > 0)) return false;
  const double f = s_in / (double(k) * s_out);
  lp->set_version(LayerParameter::VERSION_12);
  lp->mutable_pooling_param()->set_req_scale(static_cast<float>(f));
  lp->mutable_pooling_param()->set_req_bias(static_cast<float>(z_out - f * double(k) * z_in));
  return true;
}

// The values of a .npy file (little-endian float32 or float64, C order) and
// its shape; stops with a line naming the file when it is not such a file.
std::vector<float> read_npy(const std::string& path, std::vector<int64_t>* shape) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bad = [&](const std::string& why) -> std::vector<float> {
    calibration_stop("--input_folder: " + path + ": " + why);
  };
  if (!in.good() && !in.eof()) return bad("cannot be read");
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0) return bad("not a .npy file");
  const int major = static_cast<unsigned char>(bytes[6]);
  const size_t len_bytes = major == 1 ? 2 : 4;
  if (major < 1 || major > 3 || bytes.size() < 8 + len_bytes) return bad("not a .npy file");
  size_t header_len = 0;
  for (size_t k = 0; k < len_bytes; ++k)
    header_len |= size_t(static_cast<unsigned char>(bytes[8 + k])) << (8 * k);
  const size_t data_at = 8 + len_bytes + header_len;
  if (data_at > bytes.size()) return bad("its header runs past the end");
  const std::string header = bytes.substr(8 + len_bytes, header_len);
  auto value_of = [&](const std::string& key) {
    const size_t at = header.find("'" + key + "'");
    if (at == std::string::npos) return std::string();
    const size_t colon = header.find(':', at);
    return colon == std::string::npos ? std::string() : header.substr(colon + 1);
  };
  const std::string descr = value_of("descr"), order = value_of("fortran_order"),
                    dims = value_of("shape");
  size_t width = 0;
  if (descr.find("'<f4'") != std::string::npos && descr.find("'<f4'") < descr.find(',')) {
    width = 4;
  } else if (descr.find("'<f8'") != std::string::npos && descr.find("'<f8'") < descr.find(',')) {
    width = 8;
  } else {
    return bad("holds no little-endian float32 or float64 values (give the inputs as the float "
               "net takes them)");
  }
  if (order.find("False") == std::string::npos ||
      (order.find("True") != std::string::npos && order.find("True") < order.find("False")))
    return bad("is in Fortran order: save a C-ordered copy, "
               "numpy.save(path, numpy.ascontiguousarray(a))");
  const size_t open = dims.find('('), close = dims.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return bad("has no shape");
  shape->clear();
  std::istringstream list(dims.substr(open + 1, close - open - 1));
  std::string item;
  int64_t count = 1;
  while (std::getline(list, item, ',')) {
    if (item.find_first_not_of(" ") == std::string::npos) continue;
    char* end = nullptr;
    const long long d = std::strtoll(item.c_str(), &end, 10);
    if (d < 0 || end == item.c_str()) return bad("has a bad shape");
    shape->push_back(d);
    count *= d;
  }
  if (bytes.size() - data_at != size_t(count) * width)
    return bad("holds " + std::to_string(bytes.size() - data_at) + " bytes of data where its shape "
               "needs " + std::to_string(size_t(count) * width));
  std::vector<float> values(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const char* at = bytes.data() + data_at + i * width;
    if (width == 4) {
      std::memcpy(&values[i], at, 4);
    } else {
      double d = 0;
      std::memcpy(&d, at, 8);
      values[i] = static_cast<float>(d);
    }
  }
  return values;
}

// The user's calibration inputs for a net of one input: every .npy file of
// `folder` in name order, each one sample of the input's shape or a batch of
// them (a leading axis more, or a first axis a multiple of the input's).
std::vector<std::vector<float>> read_input_folder(const std::string& folder, Net<float>& net) {
  if (net.input_blobs().size() != 1) {
    calibration_stop("--input_folder: the net has " + std::to_string(net.input_blobs().size()) +
                     " inputs; calibration from files takes a net of one input");
  }
  const Blob<float>& in = *net.input_blobs()[0];
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".npy") files.push_back(e.path().string());
  }
  if (ec)
    calibration_stop("--input_folder=" + folder + ": cannot read the folder: " + ec.message() +
                     "; give the folder of the float net's input samples (.npy files)");
  if (files.empty())
    calibration_stop("--input_folder=" + folder +
                     " holds no .npy file: give one file per sample, or per batch of samples, "
                     "of the float net's input");
  std::sort(files.begin(), files.end());
  std::vector<std::vector<float>> samples;
  const std::vector<int>& want = in.shape();
  for (const std::string& f : files) {
    std::vector<int64_t> shape;
    std::vector<float> v = read_npy(f, &shape);
    // The shape's trailing axes are the input's without its first; the
    // rest counts samples.
    bool fits = shape.size() + 1 >= want.size() && !v.empty();
    for (size_t k = 1; fits && k < want.size(); ++k)
      fits = shape[shape.size() - want.size() + k] == want[k];
    if (!fits || v.size() % size_t(in.count()) != 0) {
      std::ostringstream have, need;
      for (size_t k = 0; k < shape.size(); ++k) have << (k ? "," : "") << shape[k];
      for (size_t k = 0; k < want.size(); ++k) need << (k ? "," : "") << want[k];
      calibration_stop("--input_folder: " + f + ": shape (" + have.str() +
                       ") holds no whole samples of the input '" + in.get_blob_name() + "' (" +
                       need.str() + "): give each file the input's shape, or a batch of it");
    }
    for (size_t at = 0; at < v.size(); at += size_t(in.count()))
      samples.emplace_back(v.begin() + at, v.begin() + at + in.count());
  }
  return samples;
}

// The net's outputs (tensors an Output layer or no layer reads) and, with
// `softmax_inputs`, the bottoms of Softmax, SoftmaxWithLoss and Accuracy.
std::set<std::string> kept_whole(const NetParameter& net, bool softmax_inputs) {
  std::set<std::string> read, names;
  for (const auto& l : net.layer()) {
    const bool softmax = l.type() == "Softmax" || l.type() == "SoftmaxWithLoss" ||
                         l.type() == "Accuracy";
    for (const auto& b : l.bottom()) {
      read.insert(b);
      if (l.type() == "Output" || (softmax_inputs && softmax)) names.insert(b);
    }
  }
  for (const auto& l : net.layer()) {
    for (const auto& t : l.top()) {
      if (!read.count(t)) names.insert(t);
    }
  }
  return names;
}

// The tensors every reader of which is a ReLU without a negative slope.
std::set<std::string> read_by_relus_only(const NetParameter& net) {
  std::map<std::string, bool> only;
  for (const auto& l : net.layer()) {
    const bool plain = l.type() == "ReLU" && !(l.relu_param().negative_slope() != 0);
    for (const auto& b : l.bottom()) {
      auto it = only.emplace(b, true).first;
      it->second = it->second && plain;
    }
  }
  std::set<std::string> names;
  for (const auto& e : only) {
    if (e.second) names.insert(e.first);
  }
  return names;
}

// The tensors every reader of which is a limited ReLU (ReLU6), with the
// largest of their limits: no code above it is ever needed.
std::map<std::string, double> read_by_limited_relus_only(const NetParameter& net) {
  std::map<std::string, double> limit;
  for (const auto& l : net.layer()) {
    const bool limited = l.type() == "ReLU" && l.relu_param().has_upper_limit() &&
                         l.relu_param().upper_limit() > 0;
    for (const auto& b : l.bottom()) {
      auto it = limit.emplace(b, 0.0).first;
      it->second = limited && !std::isnan(it->second)
                       ? std::max(it->second, double(l.relu_param().upper_limit()))
                       : NAN;
    }
  }
  std::map<std::string, double> names;
  for (const auto& e : limit) {
    if (e.second > 0) names.insert(e);
  }
  return names;
}

// How one input of the float model is drawn for the statistics: U(-bound,
// bound), the bound from the distribution file, else from the Input layer's
// th_top, else assumed.
struct InputDraw {
  std::string name;
  double bound;
  std::string source;
};

std::vector<InputDraw> input_draws(const NetParameter& text, Net<float>& net,
                                   const Ranges& given, const std::string& load_dist) {
  std::vector<InputDraw> draws;
  for (const auto* in : net.input_blobs()) {
    const std::string& name = in->get_blob_name();
    InputDraw d{name, 1.0, "assumed: none given (load_dist or the Input layer's th_top)"};
    auto g = given.find(name);
    if (g != given.end() && threshold_of(g->second) > 0) {
      d.bound = threshold_of(g->second);
      d.source = "from " + load_dist;
    } else {
      for (const auto& l : text.layer()) {
        const bool makes =
            l.type() == "Input" && std::find(l.top().begin(), l.top().end(), name) != l.top().end();
        if (makes && l.has_th_top() && std::isfinite(l.th_top()) && l.th_top() > 0) {
          d.bound = l.th_top();
          d.source = "from the Input layer's th_top";
        }
      }
    }
    draws.push_back(d);
  }
  return draws;
}

// The inputs of statistics pass `it`: the user's sample `it` when samples
// are given, else seeded draws.
void draw_inputs(Net<float>& net, const std::vector<InputDraw>& draws,
                 const std::vector<std::vector<float>>& samples, int it) {
  if (!samples.empty()) {
    const std::vector<float>& x = samples[static_cast<size_t>(it) % samples.size()];
    std::copy(x.begin(), x.end(), net.input_blobs()[0]->mutable_cpu_data<float>());
    return;
  }
  std::mt19937 rng(20261218u + static_cast<unsigned>(it));
  for (size_t k = 0; k < net.input_blobs().size() && k < draws.size(); ++k) {
    auto* in = net.input_blobs()[k];
    const float b = static_cast<float>(draws[k].bound);
    std::uniform_real_distribution<float> uniform(-b, b);
    float* d = in->mutable_cpu_data<float>();
    for (int64_t i = 0; i < in->count(); ++i) d[i] = uniform(rng);
  }
}

// The quality report compares the 8-bit net with the float one on the
// first inputs of the statistics: enough to catch a net that computes
// nothing like the float one without doubling a long calibration.
constexpr int kReportInputs = 8;
constexpr double kReportMinCosine = 0.99;

// Per output of the written 8-bit model: the cosine similarity and largest
// error of its dequantised result against the float model's, on the first
// `count` calibration inputs; a warning names an output below 0.99 (all
// zeros and anticorrelated results said so).
void report_quality(const std::string& float_proto, const std::string& float_weights,
                    const std::string& int8_proto, const std::string& int8_weights,
                    const std::vector<InputDraw>& draws,
                    const std::vector<std::vector<float>>& samples, int count,
                    const std::string& note) {
  NetParameter text;
  ReadNetParamsFromTextFileOrDie(int8_proto, &text);
  // The outputs: Output layers' bottoms, else the tensors no layer reads.
  std::vector<std::string> outputs;
  std::set<std::string> read;
  std::map<std::string, const LayerParameter*> maker;
  std::map<std::string, int> top_index;
  for (const auto& l : text.layer()) {
    if (l.type() == "Output") {
      for (const auto& b : l.bottom()) outputs.push_back(b);
    }
    for (const auto& b : l.bottom()) read.insert(b);
    for (int t = 0; t < l.top_size(); ++t) {
      maker[l.top(t)] = &l;
      top_index[l.top(t)] = t;
    }
  }
  if (outputs.empty()) {
    for (const auto& l : text.layer()) {
      for (const auto& t : l.top()) {
        if (!read.count(t) && std::find(outputs.begin(), outputs.end(), t) == outputs.end())
          outputs.push_back(t);
      }
    }
  }
  const JfwModeScope float_mode(Jfw::CPU);
  Net<float> fnet(float_proto, float_weights, TEST);
  std::unique_ptr<Net<float>> qnet;
  {
    const JfwModeScope int8_mode(Jfw::INT8);
    qnet = std::make_unique<Net<float>>(int8_proto, int8_weights, TEST);
  }
  struct Figures {
    double min_cos = 2, max_err = 0, largest = 0;
    bool zeros = false;
  };
  std::map<std::string, Figures> figures;
  for (int it = 0; it < count; ++it) {
    draw_inputs(fnet, draws, samples, it);
    for (size_t k = 0; k < fnet.input_blobs().size(); ++k) {
      const Blob<float>& f = *fnet.input_blobs()[k];
      Blob<float>& q = *qnet->input_blobs().at(k);
      const LayerParameter* l = maker[q.get_blob_name()];
      const float s =
          l && l->scaleconvertbacktofloat_output_mul_size() > top_index[q.get_blob_name()]
              ? l->scaleconvertbacktofloat_output_mul(top_index[q.get_blob_name()])
              : 1.0f;
      for (int64_t i = 0; i < f.count(); ++i) {
        const float x = f.cpu_data<float>()[i];
        if (q.get_blob_dtype() == DTYPE_FP32) {
          q.mutable_cpu_data<float>()[i] = x;
        } else {
          write_at(q, i, static_cast<int64_t>(std::round(x / s)) + q.zeroPoint());
        }
      }
    }
    fnet.Forward();
    {
      const JfwModeScope int8_mode(Jfw::INT8);
      qnet->Forward();
    }
    for (const std::string& name : outputs) {
      const auto f = fnet.blob_by_name(name);
      const auto q = qnet->blob_by_name(name);
      if (f == nullptr || q == nullptr || f->count() != q->count()) continue;
      const LayerParameter* l = maker[name];
      const int t = top_index[name];
      const double s = l && l->scaleconvertbacktofloat_output_mul_size() > t
                           ? l->scaleconvertbacktofloat_output_mul(t)
                           : 1.0;
      const blob_data_type dt = q->get_blob_dtype();
      if (dt == DTYPE_FP16) continue;
      double dot = 0, ff = 0, qq = 0;
      Figures& fig = figures[name];
      for (int64_t i = 0; i < f->count(); ++i) {
        const double a = f->cpu_data<float>()[i];
        const double b =
            dt == DTYPE_FP32 ? q->cpu_data<float>()[i] : (read_at(*q, i) - q->zeroPoint()) * s;
        dot += a * b, ff += a * a, qq += b * b;
        fig.max_err = std::max(fig.max_err, std::fabs(a - b));
        fig.largest = std::max(fig.largest, std::fabs(a));
      }
      // Two zero results agree; one of them zero does not.
      const double cos =
          ff == 0 && qq == 0 ? 1.0 : (ff == 0 || qq == 0 ? 0.0 : dot / std::sqrt(ff * qq));
      fig.min_cos = std::min(fig.min_cos, cos);
      fig.zeros = fig.zeros || (qq == 0 && ff > 0);
    }
  }
  for (const std::string& name : outputs) {
    auto it = figures.find(name);
    if (it == figures.end()) continue;
    const Figures& f = it->second;
    LOG(INFO) << "calibration_int8: quality of output '" << name << "' against the float model on "
              << count << " calibration inputs: cosine similarity " << f.min_cos
              << " (smallest), max error " << f.max_err << " (float range " << f.largest << ")";
    if (!(f.min_cos >= kReportMinCosine)) {
      LOG(WARNING) << "calibration_int8: output '" << name << "' of the 8-bit model "
                   << (f.zeros         ? "is all zeros where the float model's is not"
                       : f.min_cos < 0 ? "is anticorrelated with the float model's"
                                       : "departs from the float model's")
                   << ": cosine similarity " << f.min_cos << " is below " << kReportMinCosine
                   << note;
    }
  }
}
}  // namespace

int calibration_int8(const std::string& model, const std::string& weights,
                     const std::string& load_dist, const std::string& dump_dist, double pad_value,
                     QuantParam quant, TransformerParam transformer) {
  return calibration_int8_with_inputs(model, weights, load_dist, dump_dist, pad_value,
                                      std::move(quant), std::move(transformer), "");
}

int calibration_int8_with_inputs(const std::string& model, const std::string& weights,
                                 const std::string& load_dist, const std::string& dump_dist,
                                 double pad_value, QuantParam quant, TransformerParam transformer,
                                 const std::string& input_folder) {
  if (quant.per_channel) {
    LOG(INFO) << "calibration_int8: per_channel: each 2-D convolution "
              << (qycompiler_target_shift_only_int8(quant.target.c_str())
                      ? "shifts each output channel right by its own count"
                      : "scales each output channel by its own multiplier and shift (version 10)");
  }
  if (!quant.th_method.empty() && !known_threshold_method(quant.th_method)) {
    calibration_stop("th_method '" + quant.th_method +
                     "' is none of KL, SYMKL, JSD, ADMM, ACIQ, PERCENT9999, PERCENTILE99999, MAX");
  }
  if (quant.fpfwd_auto_detect) {
    LOG(INFO) << "calibration_int8: fpfwd_auto_detect is not applied: name the float layers";
  }
  if (!quant.fp16_opt.empty()) {
    LOG(WARNING) << "calibration_int8: fp16_opt '" << quant.fp16_opt
                 << "' is not applied: no layer computes in fp16";
  }
  if (quant.merge_scale_to_conv) {
    LOG(WARNING) << "calibration_int8: merge_scale_to_conv is not applied: a Scale merges into "
                    "its convolution only after a BatchNorm";
  }
  // The 8-bit model's files are named after the given weights, also when
  // the calibration runs on the transformed graph.
  const std::string stem = rmPostfix(weights);
  std::string model_in = model, weights_in = weights;
  if (transformer.graph_transform_mode != 0) {
    // The graph transform: normalisations folded into their convolutions,
    // the float model written again with the output postfix.
    NetParameter full;
    {
      const JfwModeScope float_mode(Jfw::CPU);
      Net<float> original(model, weights, TEST);
      original.ToProto(&full, false);
    }
    std::set<std::string> keep;
    for (const auto& name : split_names(transformer.notmerge_conv_layer)) keep.insert(name);
    const int folded = fold_normalisations(&full, keep);
    const std::string postfix =
        transformer.output_postfix.empty() ? std::string("_optimized") : transformer.output_postfix;
    model_in = stem + postfix + ".prototxt";
    weights_in = stem + postfix + weights.substr(stem.size());
    NetParameter structure(full);
    for (LayerParameter& l : *structure.mutable_layer()) l.clear_blobs();
    std::string text_out, binary_out;
    google::protobuf::TextFormat::PrintToString(structure, &text_out);
    if (!full.SerializeToString(&binary_out))
      calibration_stop("cannot serialise the transformed model");
    write_or_stop(model_in, text_out);
    write_or_stop(weights_in, binary_out);
    LOG(INFO) << "calibration_int8: graph transform folded " << folded
              << " normalisations into their convolutions; wrote " << model_in << " and "
              << weights_in;
    if (transformer.graph_transform_mode < 0) {
      store_pending_files();
      return 0;
    }
  }
  NetParameter text;
  ReadNetParamsFromTextFileOrDie(written(model_in), &text);
  const std::set<std::string> in_float = float_layers(text, quant);
  const JfwModeScope float_mode(Jfw::CPU);
  Net<float> net(written(model_in), written(weights_in), TEST);
  const auto& layers = net.layers();
  std::set<std::string> tensors;
  for (size_t m = 0; m < layers.size(); ++m) {
    for (const auto* top : net.top_vecs()[m]) tensors.insert(top->get_blob_name());
  }

  Ranges range;
  Ranges given;
  // What a clipping method cut, said where the 8-bit result departs.
  std::string clip_note;
  if (!load_dist.empty()) given = load_ranges(load_dist, tensors);
  const bool all_given = !load_dist.empty() && given.size() == tensors.size();
  const std::vector<InputDraw> draws = input_draws(text, net, given, load_dist);
  const std::vector<std::vector<float>> samples =
      input_folder.empty() ? std::vector<std::vector<float>>()
                                 : read_input_folder(input_folder, net);
  // The user's samples are each seen once.
  const int iterations = samples.empty() ? std::max(1, quant.iterations)
                                         : static_cast<int>(samples.size());
  if (all_given) {
    range = given;
    LOG(INFO) << "calibration_int8: ranges of every tensor from " << load_dist
              << ": no input drawn";
  } else {
    if (!given.empty()) {
      LOG(INFO) << "calibration_int8: " << given.size() << " of " << tensors.size()
                << " ranges from " << load_dist << ", the others measured";
    }
    if (!samples.empty()) {
      LOG(INFO) << "calibration_int8: input '" << net.input_blobs()[0]->get_blob_name() << "': "
                << samples.size() << " samples from " << input_folder;
    }
    for (size_t k = 0; k < draws.size() && samples.empty(); ++k) {
      const InputDraw& d = draws[k];
      LOG(INFO) << "calibration_int8: input '" << d.name << "' drawn from U(" << -d.bound << ", "
                << d.bound << "), the range " << d.source;
    }
    const std::string method = quant.th_method.empty() ? "MAX" : quant.th_method;
    const bool histogram = threshold_method_needs_histogram(method);
    const int bins = histogram_bins(quant.th_binnum);
    LOG(INFO) << "calibration_int8: th_method " << method
              << (histogram ? " over " + std::to_string(bins) + "-bin histograms of |x|" : "");
    std::map<std::string, TensorStats> stats;
    // A tensor that only plain ReLUs read is held by its 8-bit form from 0
    // up (the ReLU's result is the same), in all 256 codes: its method sees
    // the ReLU's result, negative values as zeros (which the entropy methods
    // leave out), not |x| of the negative half the 8-bit form never holds.
    const std::set<std::string> relu_read = read_by_relus_only(text);
    // A tensor that only limited ReLUs read is seen as their result too:
    // values above the limit as the limit, so that a histogram spreads its
    // bins over the codes the 8-bit form holds.
    const std::map<std::string, double> capped = read_by_limited_relus_only(text);
    // The net's results keep every value: their extremes are the answer (a
    // classifier's top logit is the outlier a clipping method would cut).
    // So do the inputs of a Softmax with max_to_softmax.
    const std::set<std::string> whole = kept_whole(text, quant.max_to_softmax);
    // The histogram methods see the same inputs twice: the first pass
    // gives each histogram its extent.
    for (int pass = 0; pass < (histogram ? 2 : 1); ++pass) {
      if (pass == 1) {
        for (auto& entry : stats) entry.second.start_second_pass(bins);
      }
      for (int it = 0; it < iterations; ++it) {
        draw_inputs(net, draws, samples, it);
        net.Forward();
        for (size_t m = 0; m < layers.size(); ++m) {
          for (const auto* top : net.top_vecs()[m]) {
            TensorStats& st = stats[top->get_blob_name()];
            st.as_relu = relu_read.count(top->get_blob_name()) != 0;
            const auto cap = capped.find(top->get_blob_name());
            if (cap != capped.end()) st.cap = cap->second;
            const float* d = top->cpu_data<float>();
            if (pass == 0) {
              st.first_pass(d, top->count());
            } else {
              st.second_pass(d, top->count());
            }
          }
        }
      }
    }
    int cut = 0;
    double worst = 1;
    std::string worst_name;
    for (const auto& entry : stats) {
      // |x| of a tensor without negative values (a ReLU's input seen as its
      // result included) has all 256 codes.
      const int levels = entry.second.lo >= 0 ? 256 : 128;
      auto& r = range[entry.first];
      r = threshold_range(whole.count(entry.first) ? "MAX" : method, entry.second, levels);
      if (relu_read.count(entry.first)) {
        r.first = std::max(r.first, 0.0);
        r.second = std::max(r.second, 0.0);
      }
      const double largest = relu_read.count(entry.first) ? std::max(entry.second.hi, 0.0)
                                                          : entry.second.largest();
      const double kept = largest > 0 ? std::max(std::fabs(r.first), r.second) / largest : 1;
      if (kept < 0.5) ++cut;
      if (kept < worst) worst = kept, worst_name = entry.first;
    }
    // Trained nets whose large values carry the answer (resnet50's residual
    // stream) lose it to a clipping method that suits others.
    if (cut > 0) {
      std::ostringstream o;
      o << "; th_method " << method << " kept less than half the range of " << cut << " of "
        << stats.size() << " tensors (least: '" << worst_name << "', " << worst
        << " of it): try --th_method=MAX or PERCENTILE99999";
      clip_note = o.str();
    }
    // What the user gave holds over what was measured.
    for (const auto& entry : given) range[entry.first] = entry.second;
  }
  if (!dump_dist.empty()) {
    std::ostringstream lines;
    // Enough digits that a range read back is the same double.
    lines.precision(17);
    for (const auto& entry : range)
      lines << quoted_name(entry.first) << " " << entry.second.first << " " << entry.second.second
            << "\n";
    write_or_stop(dump_dist, lines.str());
  }
  Thresholds th;
  for (const auto& entry : range) th[entry.first] = threshold_of(entry.second);
  for (const auto& name : tensors) {
    if (th.count(name) == 0) calibration_stop("no threshold for tensor '" + name + "'");
  }

  // Consumers of each tensor, to see which tensors a ReLU follows and which
  // are read in float only. The float layers are known in advance: those
  // asked for, and those without an 8-bit form here.
  std::map<std::string, std::vector<const LayerParameter*>> readers;
  for (const auto& l : text.layer()) {
    for (const auto& b : l.bottom()) readers[b].push_back(&l);
  }
  // A tensor read only by limited ReLUs (ReLU6) never needs codes above the
  // limit: its threshold and range stop there, so that the limit is a code
  // the 8-bit form can hold and the codes below it keep their resolution.
  // (A measured range is within it already; a given one may not be.)
  for (const auto& entry : read_by_limited_relus_only(text)) {
    const double limit = entry.second;
    if (th.count(entry.first)) {
      th[entry.first] = std::min(th[entry.first], limit);
      auto& rg = range[entry.first];
      rg.second = std::min(rg.second, limit);
      rg.first = std::min(rg.first, rg.second);
    }
  }
  const bool asym_form = quant.asym_threshold;
  std::set<std::string> float_set = in_float;
  for (int m = 0; m < text.layer_size(); ++m) {
    const LayerParameter& l = text.layer(m);
    const std::string& type = l.type();
    bool has_form =
        type == "Input" || type == "Output" || type == "Convolution" || type == "InnerProduct" ||
        type == "ReLU" || moves_values(l) || (type == "ReduceFull" && !asym_form) ||
        (type == "Bias" && !asym_form) ||
        (type == "Eltwise" && !asym_form && l.eltwise_param().operation() == EltwiseParameter::SUM) ||
        (!asym_form && has_binary_int8_form(l)) || (type == "Concat" && !asym_form) ||
        (type == "PReLU" && !asym_form) || type == "Active" ||
        (!asym_form && (type == "Sigmoid" || type == "Softmax" ||
                        type == "Scale" || is_const_product(l) || is_coeff_binary(l) ||
                        type == "BatchMatmul" || type == "Arg" || type == "Select"));
    if (type == "Deconvolution" && !asym_form) has_form = true;
    // A Softmax with a mask bottom has no 8-bit form along any axis.
    if (type == "Softmax" && has_form) has_form = l.bottom_size() == 1;
    // The 8-bit rescale of the concatenated bottoms takes at most four axes.
    if (type == "Concat" && net.bottom_vecs()[m].at(0)->num_axes() > 4) has_form = false;
    if (type == "Pooling") {
      // Windows or strides beyond the chip's 15 pool in float on the chip,
      // which the fixed-point forward does not compute; so do average
      // windows of more than 255 elements.
      const PoolingParameter& pp = l.pooling_param();
      const PoolWindow win = pool_window(pp, *net.bottom_vecs()[m].at(0));
      const int64_t kh = win.kh, kw = win.kw, sh = win.sh, sw = win.sw;
      const bool is_max = pp.pool() == PoolingParameter::MAX;
      has_form = (is_max || pp.pool() == PoolingParameter::AVE) && kh <= 15 && kw <= 15 &&
                 sh <= 15 && sw <= 15 && (is_max || kh * kw <= 255);
    }
    if (type == "AdaptivePooling") {
      // Sizes that divide are one average window (within the chip's 15 and
      // 255 elements), which both forms average as Pooling does; the
      // converter has no float form.
      const Blob<float>& in = *net.bottom_vecs()[m].at(0);
      const auto& ap = l.adaptive_pooling_param();
      const int64_t ph = ap.pooled_h(), pw = ap.pooled_w();
      if (in.num_axes() == 4 && ph > 0 && pw > 0 && in.shape(2) % ph == 0 &&
          in.shape(3) % pw == 0) {
        const int64_t kh = in.shape(2) / ph, kw = in.shape(3) / pw;
        has_form = kh <= 15 && kw <= 15 && kh * kw <= 255;
      }
    }
    if (!has_form) float_set.insert(l.name());
  }
  // An 8-bit deconvolution read by a float layer leaves the compile's check
  // without a reference for that layer's float result: it stays in float.
  for (const auto& l : text.layer()) {
    if (l.type() != "Deconvolution" || float_set.count(l.name()) || l.top_size() == 0) continue;
    const auto& r = readers[l.top(0)];
    if (std::any_of(r.begin(), r.end(),
                    [&](const LayerParameter* x) { return float_set.count(x->name()) != 0; }))
      float_set.insert(l.name());
  }
  auto read_in_float_only = [&](const std::string& top) {
    const auto& r = readers[top];
    return std::all_of(r.begin(), r.end(), [&](const LayerParameter* l) {
      return l->type() == "Output" || float_set.count(l->name()) != 0;
    });
  };
  // Sigmoid and Softmax write a float top in 8 bits, which only float
  // layers may read: decided from the last layer back, since each layer
  // left in float changes what its bottom's makers see.
  for (int m = text.layer_size() - 1; m >= 0; --m) {
    const LayerParameter& l = text.layer(m);
    if ((l.type() == "Sigmoid" || l.type() == "Softmax") && l.top_size() == 1 &&
        !read_in_float_only(l.top(0)))
      float_set.insert(l.name());
  }
  std::set<std::string> float_tensors;

  std::map<std::string, double> scale;      // per tensor: float = (int - zero point) * scale
  std::map<std::string, bool> is_unsigned;  // per tensor
  std::map<std::string, int> zero_point;    // per tensor, asymmetric form
  const bool asym = quant.asym_threshold;
  NetParameter out_text = text, out_binary = text;
  for (int m = 0; m < out_text.layer_size(); ++m) {
    LayerParameter* lp = out_text.mutable_layer(m);
    LayerParameter* lb = out_binary.mutable_layer(m);
    const std::string type = lp->type();
    Layer<float>& layer = *layers[m];
    if (layer.layer_param().name() != lp->name()) {
      calibration_stop("layer '" + lp->name() + "' of the model is not the network's layer " +
                       std::to_string(m));
    }
    lp->clear_blobs();
    lb->clear_blobs();
    auto relu_follows = [&](const std::string& top) {
      const auto& r = readers[top];
      return !r.empty() && std::all_of(r.begin(), r.end(), [&](const LayerParameter* l) {
        return l->type() == "ReLU" && float_set.count(l->name()) == 0;
      });
    };
    std::vector<double> in_scales;
    for (const auto& b : lp->bottom()) in_scales.push_back(scale.count(b) ? scale[b] : 1.0);
    bool own_scale = true;  // the top's scale comes from its threshold
    double chosen_scale = 0;  // or, when positive, this one
    int chosen_zero = 0;      // with this zero point (asymmetric form)
    bool unsigned_top = false;
    bool fixed = float_set.count(lp->name()) == 0;
    if (!fixed) {
      // Computed in float below.
    } else if (asym && type != "Input" && type != "Output") {
      // Version 10: zero points, 32-bit accumulators requantised by a
      // multiplier and a shift; ReLU and pooling keep their bottom's form.
      lp->set_version(LayerParameter::VERSION_10);
      const std::string& top = lp->top(0);
      const Asymmetric out = asymmetric_of(range[top]);
      if (type == "Convolution" || type == "InnerProduct") {
        const Blob<float>& w = *layer.blobs()[0];
        const Blob<float>* bias = layer.blobs().size() > 1 ? layer.blobs()[1].get() : nullptr;
        const double s_in = in_scales.at(0);
        const int groups = type == "Convolution" ? w.shape(0) : 1;
        std::vector<double> s_w;
        for (LayerParameter* target : {lp, lb}) {
          target->clear_blobs();
          s_w = put_asymmetric_weights(target, w, bias, s_in, groups);
        }
        lp->clear_blobs();
        if (type == "Convolution") {
          ConvolutionParameter* cp = lp->mutable_convolution_param();
          cp->clear_scale_per_channel();
          cp->clear_shift_per_channel();
          for (double sw : s_w) {
            const auto ms = multiplier_and_shift(s_in * sw / out.scale);
            cp->add_scale_per_channel(ms.first);
            cp->add_shift_per_channel(ms.second);
          }
        } else {
          const auto ms = multiplier_and_shift(s_in * s_w[0] / out.scale);
          lp->mutable_inner_product_param()->set_scale_per_layer(ms.first);
          lp->mutable_inner_product_param()->set_shift_per_layer(ms.second);
        }
      } else if (type == "Pooling" && counts_pads(lp->pooling_param()) &&
                 zero_point[lp->bottom(0)] != 0) {
        // The 8-bit average sums the pads as code 0, where the float
        // model's 0 is the zero point's code: the border windows would be
        // off by zp * pads / window. Averaged in float instead.
        fixed = false;
      } else if (type == "Pooling" && qycompiler_target_asymmetric_int8(quant.target.c_str()) &&
                 put_requantised_average(lp, *net.bottom_vecs()[m].at(0), in_scales.at(0),
                                         zero_point[lp->bottom(0)], out.scale, out.zero_point)) {
        // Its own scale and zero point, below.
      } else if (type == "ReLU" || type == "Pooling" || type == "AdaptivePooling" ||
                 moves_values(*lp)) {
        own_scale = false;
      } else if (type == "Active") {
        // The table's codes of the bottom, around its zero point, give the
        // range of the top's asymmetric form.
        double lo = 0, hi = 0;
        fixed = active_range(lp->active_param(), false, in_scales.at(0),
                             zero_point[lp->bottom(0)], &lo, &hi);
        if (fixed) {
          const Asymmetric a = asymmetric_of({lo, hi});
          chosen_scale = a.scale;
          chosen_zero = a.zero_point;
        }
      } else {
        fixed = false;
      }
    } else if (type == "Input") {
      lp->mutable_input_param()->clear_dtype();
      lp->mutable_input_param()->add_dtype(BlobProto::INT8);
      // The input is now 8-bit: a float flag kept from the float model would
      // make readers of the record (tensor_dumper) take its bytes for floats.
      lp->clear_output_is_float();
    } else if (type == "Convolution" || type == "InnerProduct" || type == "Deconvolution") {
      const std::string& top = lp->top(0);
      unsigned_top = relu_follows(top);
      const double s_in = in_scales.at(0);
      const double s_out = th[top] / (unsigned_top ? 255.0 : 127.0);
      const Blob<float>& weights = *layer.blobs()[0];
      const Blob<float>* bias = layer.blobs().size() > 1 ? layer.blobs()[1].get() : nullptr;
      // Per output channel where the chip has that form, the 2-D
      // convolution (not the 3-D one, the deconvolution or the inner
      // product); else one right shift for the layer.
      const bool per_channel =
          quant.per_channel && type == "Convolution" && weights.num_axes() == 4;
      if (per_channel && !qycompiler_target_shift_only_int8(quant.target.c_str())) {
        fixed = put_channel_requant_form(lp, lb, weights, bias, s_in, s_out);
      } else {
        fixed = put_shift_form(lp, lb, weights, bias, s_in, s_out, per_channel);
      }
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "ReLU" ||
               (type == "Pooling" && lp->pooling_param().pool() == PoolingParameter::MAX)) {
      // The scale and the sign of the bottom carry over; a ReLU's top is
      // never negative.
      own_scale = false;
      unsigned_top = type == "ReLU" || is_unsigned[lp->bottom(0)];
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (moves_values(*lp)) {
      // A pass-through, or a layer that only moves the values, keeps its
      // bottom's scale and sign.
      own_scale = false;
      unsigned_top = is_unsigned[lp->bottom(0)];
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "PReLU") {
      // Values above zero pass and the others are scaled by the slope: the
      // top keeps the bottom's scale and sign; the slopes become 8-bit
      // values with the largest right shift that holds them.
      own_scale = false;
      unsigned_top = is_unsigned[lp->bottom(0)];
      const Blob<float>& slope = *layer.blobs().at(0);
      const int r = weight_shift(slope, 1.0, 1.0);
      if (r < 0) {
        fixed = false;
      } else {
        for (LayerParameter* target : {lp, lb}) {
          target->clear_blobs();
          BlobProto* b = target->add_blobs();
          put_integers(b, slope, BlobProto::INT8, std::ldexp(1.0, r), -128, 127);
          b->set_right_shift_num(r);
        }
        lp->clear_blobs();
      }
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "AdaptivePooling") {
      own_scale = false;
      unsigned_top = is_unsigned[lp->bottom(0)];
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "Pooling" && lp->pooling_param().pool() == PoolingParameter::AVE) {
      // The symmetric 8-bit average divides by the padded window: one that
      // leaves its pads out of the divisor (avg_pooling_mode) is averaged
      // in float.
      const PoolingParameter& pp = lp->pooling_param();
      fixed = !(pp.avg_pooling_mode() && has_pads(pp));
      unsigned_top = is_unsigned[lp->bottom(0)];
      const double s_out = th[lp->top(0)] / (unsigned_top ? 255.0 : 127.0);
      own_scale = fixed && qycompiler_target_asymmetric_int8(quant.target.c_str()) &&
                  put_requantised_average(lp, *net.bottom_vecs()[m].at(0), in_scales.at(0), 0,
                                          s_out, 0);
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (type == "Bias") {
      const std::string& top = lp->top(0);
      unsigned_top = relu_follows(top);
      fixed =
          put_bias_form(lp, lb, layer, in_scales.at(0), th[top] / (unsigned_top ? 255.0 : 127.0));
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (type == "Eltwise") {
      // Each bottom rescaled to the top's scale by a multiplier of 8 bits
      // and a right shift; the sum of bottoms that are all unsigned is too.
      const std::string& top = lp->top(0);
      unsigned_top =
          relu_follows(top) || std::all_of(lp->bottom().begin(), lp->bottom().end(),
                                           [&](const std::string& b) { return is_unsigned[b]; });
      const double s_out = th[top] / (unsigned_top ? 255.0 : 127.0);
      lp->clear_mul_branch();
      lp->clear_rshift_branch();
      for (size_t i = 0; i < in_scales.size() && fixed; ++i) {
        const double f = s_out > 0 ? in_scales[i] / s_out : 0;
        int r = 31;
        while (r >= 0 && std::round(std::ldexp(f, r)) > 255) --r;
        if (r < 0 || !(f > 0)) {
          fixed = false;
        } else {
          lp->add_mul_branch(static_cast<uint32_t>(std::round(std::ldexp(f, r))));
          lp->add_rshift_branch(static_cast<uint32_t>(r));
        }
      }
      if (!fixed) {
        lp->clear_mul_branch();
        lp->clear_rshift_branch();
      }
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "Concat") {
      // One scale for the top: each bottom rescaled to it by its own
      // multiplier and right shift; bottoms all unsigned join unsigned.
      const std::string& top = lp->top(0);
      unsigned_top =
          relu_follows(top) || std::all_of(lp->bottom().begin(), lp->bottom().end(),
                                           [&](const std::string& b) { return is_unsigned[b]; });
      fixed = calibrate_binary(lp, in_scales, th[top] / (unsigned_top ? 255.0 : 127.0));
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (type == "ReduceFull") {
      // A mean or a sum: the codes summed in 32-bit integers (exact on every
      // road), the mean's count folded into the multiplier, one rounding
      // shift (version 10, the operation written as the sum). Summed in
      // float instead, the order of the sums would decide codes wherever
      // the top's scale lies far below the bottom's (a layer norm's mean
      // over channels that are already normalised). Other reductions are
      // dequantised with the bottom's scale, reduced in float and
      // requantised with the top's own: both go to the scale lists below.
      unsigned_top = relu_follows(lp->top(0));
      if (unsigned_top) lp->set_followedbyrelu(true);
      const ReduceFullParameter::ReduceOp op = lp->reduce_full_param().operation();
      const Blob<float>& in = *net.bottom_vecs()[m].at(0);
      const double s_out = th[lp->top(0)] / (unsigned_top ? 255.0 : 127.0);
      if ((op == ReduceFullParameter::REDUCE_MEAN || op == ReduceFullParameter::REDUCE_SUM) &&
          lp->bottom_size() == 1 && s_out > 0) {
        int64_t count = 1;
        if (lp->reduce_full_param().axis_size() == 0) {
          count = in.count();
        } else {
          for (int a : lp->reduce_full_param().axis()) count *= in.shape(in.CanonicalAxisIndex(a));
        }
        const double f = in_scales.at(0) / s_out /
                         double(op == ReduceFullParameter::REDUCE_MEAN ? count : 1);
        const auto ms = multiplier_and_shift(f);
        if (count > 0 && ms.first >= 1) {
          lp->set_version(LayerParameter::VERSION_10);
          lp->mutable_reduce_full_param()->set_operation(ReduceFullParameter::REDUCE_SUM);
          lp->mutable_reduce_full_param()->set_bias_fix8b(0);
          lp->clear_mul_branch();
          lp->clear_rshift_branch();
          lp->add_mul_branch(static_cast<uint32_t>(ms.first));
          lp->add_rshift_branch(static_cast<uint32_t>(ms.second));
          lp->set_zero_point(0);
        }
      }
    } else if (type == "Active") {
      // The table maps each code of the bottom: the top's scale holds the
      // function's values over the bottom's range, unsigned when none is
      // negative (or a ReLU follows).
      double lo = 0, hi = 0;
      fixed = active_range(lp->active_param(), is_unsigned[lp->bottom(0)], in_scales.at(0), 0, &lo,
                           &hi);
      if (fixed) {
        unsigned_top = lo >= 0 || relu_follows(lp->top(0));
        chosen_scale = unsigned_top ? std::max(hi, 0.0) / 255.0
                                    : std::max(std::fabs(lo), std::fabs(hi)) / 127.0;
        if (!(chosen_scale > 0)) chosen_scale = 1.0;
        if (unsigned_top) lp->set_followedbyrelu(true);
      }
    } else if (type == "Sigmoid" || type == "Softmax") {
      // Their 8-bit forms dequantise the bottom themselves and write a float
      // top (only float layers read it, see above).
      fixed = lp->bottom_size() == 1 && lp->top_size() == 1;
      if (fixed) {
        lp->set_output_is_float(true);
        float_tensors.insert(lp->top(0));
      }
    } else if (type == "Scale") {
      const std::string& top = lp->top(0);
      unsigned_top = relu_follows(top);
      fixed = put_scale_form(lp, lb, layer, *net.bottom_vecs()[m].at(0), in_scales.at(0),
                             th[top] / (unsigned_top ? 255.0 : 127.0));
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (is_const_product(*lp)) {
      // x * B in one multiply and right shift: the multiplier carries B
      // (signed when B is negative) and B itself becomes 1.
      const std::string& top = lp->top(0);
      const double b = lp->const_binary_param().b_value();
      unsigned_top = relu_follows(top) || (is_unsigned[lp->bottom(0)] && b > 0);
      const double s_out = th[top] / (unsigned_top ? 255.0 : 127.0);
      const double f = std::fabs(b) * in_scales.at(0) / s_out;
      // A negative multiplier is a signed byte: at most 128 in magnitude.
      const auto fits = [&](int s) { return b > 0 || std::round(std::ldexp(f, s)) <= 128; };
      uint32_t mag = 0, r = 0;
      fixed = s_out > 0 && multiplier_of(f, fits, &mag, &r);
      if (fixed) {
        lp->clear_mul_branch();
        lp->clear_rshift_branch();
        lp->add_mul_branch(b > 0 ? mag : static_cast<uint32_t>(-static_cast<int32_t>(mag)));
        lp->add_rshift_branch(r);
        lp->mutable_const_binary_param()->set_b_value_fix8b(1);
        if (unsigned_top) lp->set_followedbyrelu(true);
      }
    } else if (type == "Arg") {
      // Positions are 32-bit integers without a scale, which only the
      // outputs read here; values keep the bottom's scale and sign.
      const auto& r = readers[lp->top(0)];
      fixed = lp->top_size() <= 2 && lp->arg_param().top_k() == 1 &&
              std::all_of(r.begin(), r.end(),
                          [](const LayerParameter* l) { return l->type() == "Output"; });
      own_scale = false;
      unsigned_top = is_unsigned[lp->bottom(0)];
    } else if (type == "Select") {
      // Each branch bottom rescaled to the top's scale by its multiplier and
      // right shift, each constant branch an 8-bit value at that scale; the
      // condition (bottom 0) only tells zero from not zero. Signed: a
      // constant is read as a signed byte.
      const std::string& top = lp->top(0);
      const double s_out = th[top] / 127.0;
      SelectParameter* sp = lp->mutable_select_param();
      const std::vector<double> branches(in_scales.begin() + (in_scales.empty() ? 0 : 1),
                                         in_scales.end());
      fixed = lp->bottom_size() == 1 + (sp->s0_is_const() ? 0 : 1) + (sp->s1_is_const() ? 0 : 1) &&
              calibrate_binary(lp, branches, s_out);
      const auto byte = [&](float v) {
        return static_cast<int32_t>(std::min(127.0, std::max(-128.0, std::round(v / s_out))));
      };
      if (fixed && sp->s0_is_const()) sp->set_s0_value_fix8b(byte(sp->s0_value()));
      if (fixed && sp->s1_is_const()) sp->set_s1_value_fix8b(byte(sp->s1_value()));
    } else if (type == "BatchMatmul") {
      const std::string& top = lp->top(0);
      unsigned_top = relu_follows(top);
      fixed = put_batch_matmul_form(lp, lb, layer, in_scales,
                                    th[top] / (unsigned_top ? 255.0 : 127.0));
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (is_coeff_binary(*lp)) {
      // Signed unless a ReLU follows or an unsigned bottom meets a
      // coefficient of no negative value.
      const std::string& top = lp->top(0);
      const Blob<float>& w = *layer.blobs().at(0);
      const float* d = w.cpu_data<float>();
      unsigned_top = relu_follows(top) || (is_unsigned[lp->bottom(0)] &&
                                           std::all_of(d, d + w.count(), [](float v) {
                                             return v >= 0;
                                           }));
      fixed = put_coeff_binary_form(lp, lb, w, in_scales.at(0),
                                    th[top] / (unsigned_top ? 255.0 : 127.0));
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (has_binary_int8_form(*lp)) {
      // A top that may be negative is signed unless a ReLU follows.
      const std::string& top = lp->top(0);
      const bool all_unsigned = std::all_of(lp->bottom().begin(), lp->bottom().end(),
                                            [&](const std::string& b) { return is_unsigned[b]; });
      const bool adds = type == "ConstBinary"
                            ? lp->const_binary_param().operation() == 0 &&
                                  lp->const_binary_param().b_value() >= 0
                            : two_input_op(*lp) == 0;
      const bool product = type != "ConstBinary" && two_input_op(*lp) == 2;
      unsigned_top = relu_follows(top) || (all_unsigned && (adds || product));
      const double s_top = th[top] / (unsigned_top ? 255.0 : 127.0);
      // A product of two bottoms is in units of both scales: the first
      // multiplier and shift carry sa * sb / s_top, the second is not read.
      fixed = product && in_scales.size() == 2
                  ? calibrate_binary(lp, {in_scales[0] * in_scales[1], s_top}, s_top)
                  : calibrate_binary(lp, in_scales, s_top);
      if (unsigned_top && fixed) lp->set_followedbyrelu(true);
    } else if (type == "Output") {
      own_scale = false;
    } else {
      fixed = false;
    }
    if (fixed && type == "ReLU" && lp->relu_param().has_upper_limit()) {
      // The limit as a code of the top, which keeps the bottom's scale and
      // zero point; a limit below code 0 has no 8-bit form (negative means
      // no limit to the forward).
      const double s = in_scales.at(0);
      const int z = asym ? zero_point[lp->bottom(0)] : 0;
      const double code = z + std::round(std::max(0.0, double(lp->relu_param().upper_limit())) / s);
      if (code < 0 || !std::isfinite(code)) {
        fixed = false;
      } else {
        lp->mutable_relu_param()->set_upper_limit_uint8(
            static_cast<int>(std::min(code, asym ? 127.0 : 255.0)));
      }
    }
    if (!fixed) {
      LOG(INFO) << "calibration_int8: layer '" << lp->name() << "' (" << type
                << ") is computed in float";
      lp->set_forward_with_float(true);
      for (const auto& b : layer.blobs()) {
        for (LayerParameter* target : {lp, lb}) b->ToProto(target->add_blobs());
      }
      lp->clear_blobs();
      // Which bottoms come in float, and whether the tops stay in float:
      // they do when only float layers (or the net's outputs) read them.
      lp->clear_input_tensor_is_float();
      for (const auto& b : lp->bottom()) lp->add_input_tensor_is_float(float_tensors.count(b) != 0);
      bool float_tops = lp->top_size() > 0;
      for (const auto& t : lp->top()) float_tops = float_tops && read_in_float_only(t);
      lp->set_output_is_float(float_tops);
      if (float_tops) {
        for (const auto& t : lp->top()) float_tensors.insert(t);
      }
      unsigned_top = false;
      own_scale = true;
      chosen_scale = 0;
    }
    for (int t = 0; t < lp->top_size(); ++t) {
      const std::string& top = lp->top(t);
      double s = own_scale ? th[top] / (unsigned_top ? 255.0 : 127.0) : in_scales.at(0);
      if (own_scale && chosen_scale > 0) s = chosen_scale;
      if (fixed && type == "Arg" && t == 0) s = 1.0;
      int z = 0;
      if (asym) {
        const Asymmetric a = asymmetric_of(range[top]);
        s = own_scale ? a.scale : in_scales.at(0);
        z = own_scale ? a.zero_point : zero_point[lp->bottom(0)];
        if (own_scale && chosen_scale > 0) s = chosen_scale, z = chosen_zero;
      }
      if (!(s > 0)) s = 1.0;
      scale[top] = s;
      is_unsigned[top] = unsigned_top;
      zero_point[top] = z;
    }
    // A top's zero point is its layer's.
    if (asym && lp->top_size() > 0) lp->set_zero_point(zero_point[lp->top(0)]);
    lp->clear_scaleconvertbacktofloat_input_mul();
    lp->clear_scaleconvertbacktofloat_output_mul();
    for (double s : in_scales) lp->add_scaleconvertbacktofloat_input_mul(static_cast<float>(s));
    for (int t = 0; t < lp->top_size(); ++t) {
      lp->add_scaleconvertbacktofloat_output_mul(static_cast<float>(scale[lp->top(t)]));
    }
    // The binary form holds the same layer with its blobs.
    google::protobuf::RepeatedPtrField<BlobProto> blobs;
    blobs.Swap(lb->mutable_blobs());
    *lb = *lp;
    blobs.Swap(lb->mutable_blobs());
  }
  (void)pad_value;

  std::string text_out, binary_out;
  google::protobuf::TextFormat::PrintToString(out_text, &text_out);
  if (!out_binary.SerializeToString(&binary_out))
    calibration_stop("cannot serialise the 8-bit model");
  write_or_stop(stem + "_int8.prototxt", text_out);
  write_or_stop(stem + ".int8jmodel", binary_out);
  LOG(INFO) << "calibration_int8: wrote " << stem << "_int8.prototxt and " << stem << ".int8jmodel";
  report_quality(written(model_in), written(weights_in), written(stem + "_int8.prototxt"),
                 written(stem + ".int8jmodel"), draws, samples, std::min(iterations, kReportInputs),
                 clip_note);
  store_pending_files();
  return 0;
}

}  // namespace jfw
