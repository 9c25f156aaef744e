/*
 * Runs a frozen graph through plain C records: incoming records are checked and rewrapped as
 * qy::Data, qy::verify does the run, and its results are copied back into records the caller
 * supplies. Input buffers are borrowed, while returned ones belong to the caller until
 * QYTF_release frees them. A rejected argument ends the process instead of returning an error.
 */
#include "framework/verify.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/compiler.h"

namespace {

[[noreturn]] void refuse(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::exit(-1);
}

qy::Dtype checkedDtype(int32_t d) {
  if (d < 0 || d > 5) refuse("Usupported data type " + std::to_string(d));
  return static_cast<qy::Dtype>(d);
}

// Hands over the buffer pointer without copying the bytes. Shape entries past the rank stay 0: a
// shape of {2, 3} gives dims 2 and six trailing zeros.
QYTF_Data_t toRecord(const qy::Data& d) {
  QYTF_Data_t r{};
  if (d.shape.size() > 8) refuse("Rank " + std::to_string(d.shape.size()) + " above 8");
  for (size_t i = 0; i < d.shape.size(); ++i) r.shape[i] = d.shape[i];
  r.dims = static_cast<int32_t>(d.shape.size());
  r.data = d.data;
  r.size = d.size;
  r.dtype = checkedDtype(d.dtype);
  return r;
}

}  // namespace

extern "C" void QYTF_verify(const char* model_path, const QYTF_Input_t* inputs, int input_num,
                            const char** output_names, int output_num, QYTF_Data_t* out_inputs,
                            QYTF_Data_t* out_outputs) {
  if (!qy::isNHWC(model_path)) refuse("Model of NCHW data format can not be inferred by tensorflow.");
  std::vector<std::pair<std::string, qy::Data>> pairs;
  for (int i = 0; i < input_num; ++i) {
    const QYTF_Data_t& r = inputs[i].data;
    if (r.dims < 0 || r.dims > 8) refuse("Rank " + std::to_string(r.dims) + " above 8");
    qy::Data d;
    d.shape.assign(r.shape, r.shape + r.dims);
    d.data = static_cast<char*>(r.data);
    d.size = r.size;
    d.dtype = checkedDtype(r.dtype);
    pairs.emplace_back(inputs[i].name, d);
  }
  std::vector<std::string> names;
  for (int j = 0; j < output_num; ++j) names.emplace_back(output_names[j]);
  std::vector<qy::Data> in_data, out_data;
  qy::verify(model_path, pairs, names, in_data, out_data);
  // Writes at most input_num records; when fewer come back, the remaining ones keep what the
  // caller had in them.
  for (size_t i = 0; i < in_data.size() && static_cast<int>(i) < input_num; ++i)
    out_inputs[i] = toRecord(in_data[i]);
  for (size_t j = 0; j < out_data.size() && static_cast<int>(j) < output_num; ++j)
    out_outputs[j] = toRecord(out_data[j]);
}

extern "C" void QYTF_release(QYTF_Data_t* records, int n) {
  for (int i = 0; i < n; ++i) {
    delete[] static_cast<char*>(records[i].data);
    // With the pointer nulled, releasing the same record again deletes nothing.
    records[i].data = nullptr;
    records[i].size = 0;
  }
}
