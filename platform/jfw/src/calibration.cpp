// The 8-bit calibration: a float model's tensors get thresholds (the
// largest magnitude seen over seeded forwards, or a distribution file), and
// the model is written again in the symmetric 8-bit form.
#include <glog/logging.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "jfw/io.hpp"
#include "jfw/net.hpp"

namespace jfw {

namespace {

using Thresholds = std::map<std::string, double>;

[[noreturn]] void calibration_stop(const std::string& line) {
  JFW_FATAL() << "calibration_int8: " << line;
}

Thresholds load_thresholds(const std::string& path, const std::set<std::string>& tensors) {
  std::ifstream in(path);
  if (!in) calibration_stop("cannot read the distribution file " + path);
  Thresholds th;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string name, value, extra;
    if (!(fields >> name >> value) || (fields >> extra)) {
      calibration_stop(path + ":" + std::to_string(number) + ": not a \"name max\" line");
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) {
      calibration_stop(path + ":" + std::to_string(number) + ": threshold '" + value +
                       "' is not a finite non-negative number");
    }
    if (tensors.count(name) == 0) {
      calibration_stop(path + ":" + std::to_string(number) + ": no tensor '" + name +
                       "' in the model");
    }
    th[name] = v;
  }
  return th;
}

void write_or_stop(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) calibration_stop("cannot write " + path);
}

// The largest right shift r (0..31) whose weights w * 2^r * s_in / s_out
// all round into [-128, 127]; -1 when none does.
int weight_shift(const Blob<float>& w, double s_in, double s_out) {
  const float* d = w.cpu_data<float>();
  double largest = 0;
  for (int64_t i = 0; i < w.count(); ++i) largest = std::max(largest, std::fabs(double(d[i])));
  for (int r = 31; r >= 0; --r) {
    const double f = std::ldexp(s_in / s_out, r);
    const double hi = std::round(largest * f);
    if (hi <= 127) return r;
  }
  return -1;
}

void put_integers(BlobProto* b, const Blob<float>& src, BlobProto::Dtype dtype, double factor,
                  int lo, int hi) {
  b->Clear();
  for (int d : src.shape()) b->mutable_shape()->add_dim(d);
  b->set_dtype(dtype);
  const float* data = src.cpu_data<float>();
  for (int64_t i = 0; i < src.count(); ++i) {
    const double v = std::round(double(data[i]) * factor);
    b->add_int32_data(static_cast<int>(std::min<double>(hi, std::max<double>(lo, v))));
  }
}

}  // namespace

int calibration_int8(const std::string& model, const std::string& weights,
                     const std::string& load_dist, const std::string& dump_dist, double pad_value,
                     QuantParam quant, TransformerParam transformer) {
  if (quant.per_channel || transformer.per_channel) {
    LOG(INFO) << "calibration_int8: per_channel is not applied: one right shift per layer";
  }
  if (!quant.th_method.empty() && quant.th_method != "MAX") {
    LOG(INFO) << "calibration_int8: th_method " << quant.th_method
              << " is not applied: MAX thresholds";
  }
  NetParameter text;
  ReadNetParamsFromTextFileOrDie(model, &text);
  const JfwModeScope float_mode(Jfw::CPU);
  Net<float> net(model, weights, TEST);
  const auto& layers = net.layers();
  std::set<std::string> tensors;
  for (size_t m = 0; m < layers.size(); ++m) {
    for (const auto* top : net.top_vecs()[m]) tensors.insert(top->get_blob_name());
  }

  Thresholds th;
  if (!load_dist.empty()) {
    th = load_thresholds(load_dist, tensors);
  } else {
    const int iterations = std::max(1, quant.iterations);
    for (int it = 0; it < iterations; ++it) {
      std::mt19937 rng(20261218u + static_cast<unsigned>(it));
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      for (auto* in : net.input_blobs()) {
        float* d = in->mutable_cpu_data<float>();
        for (int64_t i = 0; i < in->count(); ++i) d[i] = uniform(rng);
      }
      net.Forward();
      for (size_t m = 0; m < layers.size(); ++m) {
        for (const auto* top : net.top_vecs()[m]) {
          const float* d = top->cpu_data<float>();
          double& t = th[top->get_blob_name()];
          for (int64_t i = 0; i < top->count(); ++i) t = std::max(t, std::fabs(double(d[i])));
        }
      }
    }
  }
  if (!dump_dist.empty()) {
    std::ostringstream lines;
    lines.precision(9);
    for (const auto& entry : th) lines << entry.first << " " << entry.second << "\n";
    write_or_stop(dump_dist, lines.str());
  }
  for (const auto& name : tensors) {
    if (th.count(name) == 0) calibration_stop("no threshold for tensor '" + name + "'");
  }

  // Consumers of each tensor, to see which tensors a ReLU follows.
  std::map<std::string, std::vector<std::string>> readers;
  for (const auto& l : text.layer()) {
    for (const auto& b : l.bottom()) readers[b].push_back(l.type());
  }

  std::map<std::string, double> scale;      // per tensor: float = int * scale
  std::map<std::string, bool> is_unsigned;  // per tensor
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
      return !r.empty() &&
             std::all_of(r.begin(), r.end(), [](const std::string& t) { return t == "ReLU"; });
    };
    std::vector<double> in_scales;
    for (const auto& b : lp->bottom()) in_scales.push_back(scale.count(b) ? scale[b] : 1.0);
    bool own_scale = true;  // the top's scale comes from its threshold
    bool unsigned_top = false;
    bool fixed = true;
    if (type == "Input") {
      lp->mutable_input_param()->clear_dtype();
      lp->mutable_input_param()->add_dtype(BlobProto::INT8);
      // The input is now 8-bit: a float flag kept from the float model would
      // make readers of the record (tensor_dumper) take its bytes for floats.
      lp->clear_output_is_float();
    } else if (type == "Convolution") {
      const std::string& top = lp->top(0);
      unsigned_top = relu_follows(top);
      const double s_in = in_scales.at(0);
      const double s_out = th[top] / (unsigned_top ? 255.0 : 127.0);
      const int r = s_out > 0 ? weight_shift(*layer.blobs()[0], s_in, s_out) : -1;
      if (r < 0) {
        fixed = false;
      } else {
        const double f = std::ldexp(s_in / s_out, r);
        for (LayerParameter* target : {lp, lb}) {
          target->clear_blobs();
          BlobProto* w = target->add_blobs();
          put_integers(w, *layer.blobs()[0], BlobProto::INT8, f, -128, 127);
          w->set_right_shift_num(r);
          if (layer.blobs().size() > 1) {
            // The accumulator's scale is s_out / 2^r.
            put_integers(target->add_blobs(), *layer.blobs()[1], BlobProto::INT16,
                         std::ldexp(1.0 / s_out, r), -32768, 32767);
          }
        }
        lp->clear_blobs();
      }
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "ReLU" ||
               (type == "Pooling" && lp->pooling_param().pool() == PoolingParameter::MAX)) {
      // The scale and the sign of the bottom carry over; a ReLU's top is
      // never negative.
      own_scale = false;
      unsigned_top = type == "ReLU" || is_unsigned[lp->bottom(0)];
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "Pooling" && lp->pooling_param().pool() == PoolingParameter::AVE) {
      own_scale = false;
      unsigned_top = is_unsigned[lp->bottom(0)];
      if (unsigned_top) lp->set_followedbyrelu(true);
    } else if (type == "Output") {
      own_scale = false;
    } else {
      fixed = false;
    }
    if (!fixed) {
      LOG(INFO) << "calibration_int8: layer '" << lp->name() << "' (" << type
                << ") is computed in float";
      lp->set_forward_with_float(true);
      for (const auto& b : layer.blobs()) {
        for (LayerParameter* target : {lp, lb}) b->ToProto(target->add_blobs());
      }
      lp->clear_blobs();
      unsigned_top = false;
      own_scale = true;
    }
    for (int t = 0; t < lp->top_size(); ++t) {
      const std::string& top = lp->top(t);
      double s = own_scale ? th[top] / (unsigned_top ? 255.0 : 127.0) : in_scales.at(0);
      if (!(s > 0)) s = 1.0;
      scale[top] = s;
      is_unsigned[top] = unsigned_top;
    }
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

  const std::string stem = rmPostfix(weights);
  std::string text_out, binary_out;
  google::protobuf::TextFormat::PrintToString(out_text, &text_out);
  if (!out_binary.SerializeToString(&binary_out))
    calibration_stop("cannot serialise the 8-bit model");
  write_or_stop(stem + "_int8.prototxt", text_out);
  write_or_stop(stem + ".int8jmodel", binary_out);
  LOG(INFO) << "calibration_int8: wrote " << stem << "_int8.prototxt and " << stem << ".int8jmodel";
  return 0;
}

}  // namespace jfw
