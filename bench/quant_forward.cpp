// quant_forward: runs a jmodel (8-bit or float) on given inputs and writes
// its outputs in float, for bench/quant_zoo.sh to compare with PyTorch.
//
//   quant_forward <prototxt> <weights> <int8|float> <inputs.f32> <count> <outputs.f32>
//
// inputs.f32 holds `count` inputs one after the other (float32, the net's
// input shape each); outputs.f32 gets, per input, every output tensor in
// float (an 8-bit output dequantised by its layer's scale), in the order of
// the Output layers' bottoms (else of the tensors no layer reads).
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/env_judge.h"
#include "common/file_kind.h"
#include "common/input_file.h"
#include "common/process_start.h"
#include "common/staged_file.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"
#include "jfw/net.hpp"

namespace {

int64_t read_code(const jfw::Blob<float>& b, int64_t i) {
  switch (b.get_blob_dtype()) {
    case jfw::DTYPE_INT8:
      return b.cpu_int8_data()[i];
    case jfw::DTYPE_UINT8:
      return b.cpu_unint8_data()[i];
    case jfw::DTYPE_INT16:
      return b.cpu_int16_data()[i];
    case jfw::DTYPE_INT32:
      return b.cpu_data<int32_t>()[i];
    default:
      std::cerr << "quant_forward: tensor '" << b.get_blob_name() << "' has element type "
                << b.get_blob_dtype() << ", not read here" << std::endl;
      std::exit(1);
  }
}

void write_code(jfw::Blob<float>& b, int64_t i, int64_t v) {
  switch (b.get_blob_dtype()) {
    case jfw::DTYPE_INT8:
      b.mutable_cpu_int8_data()[i] = static_cast<signed char>(std::clamp<int64_t>(v, -128, 127));
      return;
    case jfw::DTYPE_UINT8:
      b.mutable_cpu_unint8_data()[i] = static_cast<unsigned char>(std::clamp<int64_t>(v, 0, 255));
      return;
    default:
      std::cerr << "quant_forward: input '" << b.get_blob_name() << "' has element type "
                << b.get_blob_dtype() << ", not written here" << std::endl;
      std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process();
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 2;
  google::InitGoogleLogging(argv[0]);
  if (argc != 7) {
    std::cerr << "usage: quant_forward <prototxt> <weights> <int8|float> <inputs.f32> <count> "
                 "<outputs.f32>"
              << std::endl;
    return 2;
  }
  // An empty word (an unset shell variable) would be read as a file of no name.
  static const char* const kSlots[] = {"<prototxt>",   "<weights>", "<int8|float>",
                                       "<inputs.f32>", "<count>",   "<outputs.f32>"};
  for (int i = 1; i <= 6; ++i) {
    if (argv[i][0] == '\0') {
      std::cerr << "quant_forward: " << kSlots[i - 1]
                << " is empty: give it (quant_forward <prototxt> <weights> <int8|float> "
                   "<inputs.f32> <count> <outputs.f32>)"
                << std::endl;
      return 2;
    }
  }
  const std::string proto = argv[1], weights = argv[2], mode = argv[3];
  // The files are the user's: judged before the framework reads them, and
  // the output never written over one of them.
  qy::require_input_file("the model file", proto, qy::kProtobufFileLimit);
  qy::require_input_file("the weight file", weights, qy::kProtobufFileLimit);
  qy::require_file_kind("quant_forward", "<prototxt>", proto, {qy::FileKind::kJmodelText});
  qy::require_file_kind("quant_forward", "<weights>", weights, {qy::FileKind::kJmodelBinary});
  // The inputs are raw values: a FIFO would hold the run, and a .npy file's
  // header would be read as values.
  qy::require_input_file("the input file", argv[4]);
  const std::string raw = qy::raw_values_problem(
      std::string("quant_forward: <inputs.f32> ") + argv[4], argv[4],
      "quant_forward reads the inputs' raw float32 values, one input after the other", true);
  if (!raw.empty()) {
    std::cerr << raw << std::endl;
    return 1;
  }
  for (int i = 1; i <= 4; ++i) {
    if (qy::same_existing_file(argv[6], argv[i])) {
      std::cerr << "quant_forward: <outputs.f32> " << argv[6] << " is one of its inputs ("
                << argv[i] << "): give another file for the outputs" << std::endl;
      return 1;
    }
  }
  const std::string env_refusal = qy_env::judge_and_note(qy_env::forward_bench);
  if (!env_refusal.empty()) {
    std::cerr << "quant_forward: " << env_refusal << std::endl;
    return 1;
  }
  // A count atoi would read as 0 (or a mode word of another spelling, read
  // as float) would end with status 0 and no output worth the name.
  char* end = nullptr;
  errno = 0;
  const long long given = std::strtoll(argv[5], &end, 10);
  if (end == argv[5] || *end != '\0' || errno == ERANGE || given < 1 || given > INT_MAX) {
    std::cerr << "quant_forward: <count> " << argv[5]
              << " is no whole number of inputs; give 1 or more" << std::endl;
    return 2;
  }
  if (mode != "int8" && mode != "float") {
    std::cerr << "quant_forward: <int8|float> " << mode << " is neither int8 nor float"
              << std::endl;
    return 2;
  }
  const int count = static_cast<int>(given);
  const bool int8 = mode == "int8";
  jfw::NetParameter text;
  jfw::ReadNetParamsFromTextFileOrDie(proto, &text);
  std::vector<std::string> outputs;
  std::set<std::string> read;
  std::map<std::string, std::pair<const jfw::LayerParameter*, int>> maker;
  for (const auto& l : text.layer()) {
    if (l.type() == "Output") {
      for (const auto& b : l.bottom()) outputs.push_back(b);
    }
    for (const auto& b : l.bottom()) read.insert(b);
    for (int t = 0; t < l.top_size(); ++t) maker[l.top(t)] = {&l, t};
  }
  if (outputs.empty()) {
    for (const auto& l : text.layer()) {
      for (const auto& t : l.top()) {
        if (!read.count(t) && std::find(outputs.begin(), outputs.end(), t) == outputs.end())
          outputs.push_back(t);
      }
    }
  }
  // The scale of a tensor's codes: its maker's dequantising multiplier.
  auto scale_of = [&](const std::string& name) {
    auto m = maker.find(name);
    if (m == maker.end()) return 1.0f;
    const jfw::LayerParameter& l = *m->second.first;
    const int t = m->second.second;
    return l.scaleconvertbacktofloat_output_mul_size() > t ? l.scaleconvertbacktofloat_output_mul(t)
                                                           : 1.0f;
  };
  const jfw::JfwModeScope scope(int8 ? jfw::Jfw::INT8 : jfw::Jfw::CPU);
  jfw::Net<float> net(proto, weights, jfw::TEST);
  std::ifstream in(argv[4], std::ios::binary);
  if (!in) {
    std::cerr << "quant_forward: cannot open " << argv[4] << ": " << std::strerror(errno)
              << std::endl;
    return 1;
  }
  // Written beside its place and put there whole at the end: a failed or
  // cut-short run leaves the earlier outputs as they were.
  qy_start::StagedStream out(argv[6]);
  if (!out.file().ok()) {
    std::cerr << "quant_forward: <outputs.f32> " << out.file().failure() << std::endl;
    return 1;
  }
  std::vector<float> x, y;
  for (int n = 0; n < count; ++n) {
    for (auto* b : net.input_blobs()) {
      x.resize(static_cast<size_t>(b->count()));
      if (!in.read(reinterpret_cast<char*>(x.data()),
                   static_cast<std::streamsize>(x.size() * sizeof(float)))) {
        std::cerr << "quant_forward: " << argv[4] << " holds fewer than " << count << " inputs"
                  << std::endl;
        return 1;
      }
      if (b->get_blob_dtype() == jfw::DTYPE_FP32) {
        std::copy(x.begin(), x.end(), b->mutable_cpu_data<float>());
      } else {
        const float s = scale_of(b->get_blob_name());
        for (int64_t i = 0; i < b->count(); ++i)
          write_code(*b, i, static_cast<int64_t>(std::round(x[i] / s)) + b->zeroPoint());
      }
    }
    net.Forward();
    // QUANT_FORWARD_DUMP=<dir>: every tensor of the first input in float,
    // one file per tensor and a list of names, to find where two forms part.
    const char* dump = std::getenv("QUANT_FORWARD_DUMP");
    if (dump != nullptr && n == 0) {
      std::ofstream list(std::string(dump) + "/names.txt");
      int k = 0;
      for (const auto& l : text.layer()) {
        for (const auto& t : l.top()) {
          const auto b = net.blob_by_name(t);
          if (b == nullptr ||
              (b->get_blob_dtype() != jfw::DTYPE_FP32 && b->get_blob_dtype() != jfw::DTYPE_INT8 &&
               b->get_blob_dtype() != jfw::DTYPE_UINT8))
            continue;
          std::vector<float> v(static_cast<size_t>(b->count()));
          const double s = scale_of(t);
          for (int64_t i = 0; i < b->count(); ++i)
            v[i] = b->get_blob_dtype() == jfw::DTYPE_FP32
                       ? b->cpu_data<float>()[i]
                       : static_cast<float>((read_code(*b, i) - b->zeroPoint()) * s);
          std::ofstream f(std::string(dump) + "/" + std::to_string(k) + ".f32", std::ios::binary);
          f.write(reinterpret_cast<const char*>(v.data()),
                  static_cast<std::streamsize>(v.size() * sizeof(float)));
          list << k++ << " " << t << "\n";
        }
      }
    }
    for (const std::string& name : outputs) {
      const auto b = net.blob_by_name(name);
      if (b == nullptr) {
        std::cerr << "quant_forward: no output tensor '" << name << "'" << std::endl;
        return 1;
      }
      y.resize(static_cast<size_t>(b->count()));
      if (b->get_blob_dtype() == jfw::DTYPE_FP32) {
        std::copy(b->cpu_data<float>(), b->cpu_data<float>() + b->count(), y.begin());
      } else {
        const double s = scale_of(name);
        for (int64_t i = 0; i < b->count(); ++i)
          y[i] = static_cast<float>((read_code(*b, i) - b->zeroPoint()) * s);
      }
      out.write(reinterpret_cast<const char*>(y.data()),
                static_cast<std::streamsize>(y.size() * sizeof(float)));
    }
  }
  if (!out.commit()) {
    std::cerr << "quant_forward: <outputs.f32> " << out.file().failure() << std::endl;
    return 1;
  }
  return 0;
}
