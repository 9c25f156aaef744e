/*
 * Carries table rows of single-layer tests from a net on disk to a comparison with an oracle
 * script. The parent process loads a row, runs the framework's forward and keeps its values; for
 * host rows a child loads the same files with the same seeds, converts the last layer and writes
 * the host's values as text. After the last row the script runs once over the collected cases, and
 * its result lines are read back in row and top order. The framework mode and the graph language's
 * compiler and mode are process-wide, so they are set before a load or a conversion.
 */
#include "layer_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/common.hpp"
#include "qynetu_test_util.h"

namespace qynetu_test {

// Raw mt19937 output is fixed by the C++ standard, so parent and child get equal inputs from
// separate calls. A float draw with v % 4001 = 2500 becomes 2.5 - 2 = 0.5.
void fill_seeded(jfw::Blob<float>* b, int k) {
  std::mt19937 rng(101 + k);
  for (int64_t i = 0; i < b->count(); ++i) {
    const uint32_t v = rng();
    switch (b->get_blob_dtype()) {
      case jfw::DTYPE_FP32:
        b->mutable_cpu_data<float>()[i] = static_cast<float>(v % 4001) / 1000.0f - 2.0f;
        break;
      case jfw::DTYPE_UINT8:
        b->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(v);
        break;
      default:
        b->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(v);
        break;
    }
  }
}

RowNet load_row_net(const std::string& dir, bool fp32, const InputFill& fill) {
  jfw::Jfw::set_mode(fp32 ? jfw::Jfw::CPU : jfw::Jfw::INT8);
  RowNet r;
  r.net = std::make_unique<jfw::Net<float>>(dir + "/net.prototxt", dir + "/net.int8jmodel",
                                            jfw::TEST, 0, nullptr);
  for (size_t k = 0; k < r.net->input_blobs().size(); ++k)
    fill(r.net->input_blobs()[k], static_cast<int>(k));
  r.index = static_cast<int>(r.net->layers().size()) - 1;
  return r;
}

std::string deploy_row_layer(const std::string& dir, const RowNet& r, bool fp32,
                             qylang::QyLangMode mode, void** compiler) {
  const std::string trace = start_core_trace(dir, true);
  // Its files go to the scratch folder, not the working directory.
  void* handle = create_qycompiler_dir("QY7104X", (dir + "/compilation").c_str());
  qylang::set_qycompiler(handle);
  qylang::set_mode(qylang::COMPUTE_CPU);
  qylang::set_mode(mode);
  auto op = qynetu::create_op(r.net->layers()[r.index]);
  EXPECT_EQ(fp32 ? op->add_layer_fp32(handle, r.bottoms(), r.tops())
                 : op->add_layer_fix8b(handle, r.bottoms(), r.tops()),
            0);
  if (compiler != nullptr) {
    *compiler = handle;
  } else {
    // The graph language's global pointer is cleared before the compiler goes, so it does not
    // dangle. A caller that passed `compiler` owns the handle, and the pointer stays set.
    qylang::set_qycompiler(nullptr);
    delete_qycompiler(handle);
  }
  return trace;
}

void write_host_top(const RowNet& r, int t, bool fp32, std::ostream& out) {
  const jfw::Blob<float>& top = *r.tops()[t];
  auto it = qylang::IRBuilder::ref_data.find(top.get_blob_name());
  if (it == qylang::IRBuilder::ref_data.end()) std::exit(4);
  jfw::Blob<float> got(top.shape());
  got.set_blob_dtype(fp32 ? jfw::DTYPE_FP32 : top.get_blob_dtype());
  // Checked before the memcpy, which would otherwise overrun `got` or fill it only partly: a float
  // top of shape 2x3x4 needs 24 * 4 = 96 bytes.
  if (it->second.size() != static_cast<size_t>(got.count()) * jfw::dtype_width(got.get_blob_dtype()))
    std::exit(5);
  std::memcpy(got.mutable_cpu_data<char>(), it->second.data(), it->second.size());
  for (double v : blob_values(got)) out << v << " ";
}

[[noreturn]] void host_tops_and_exit(const std::string& dir, bool fp32, const InputFill& fill,
                                     int tops, const std::string& file, bool forward_first) {
  setenv("QYLANG_DEBUG_MIDDLE_TENSORS", "1", 1);
  RowNet r = load_row_net(dir, fp32, fill);
  if (forward_first) r.net->Forward();
  void* compiler = nullptr;
  deploy_row_layer(dir, r, fp32, qylang::BOTH, &compiler);
  std::ofstream out(file);
  // Nine significant digits bring any float back exactly, so the text file costs no accuracy.
  out.precision(9);
  for (int t = 0; t < tops; ++t) {
    write_host_top(r, t, fp32, out);
    out << "\n";
  }
  // std::exit does not destroy local objects, so without this close the buffered lines could be
  // lost.
  out.close();
  std::exit(0);
}

void expect_rows_match_oracle(const std::string& dir, const std::string& script,
                              const std::vector<OracleRow>& rows, const InputFill& fill,
                              const std::function<std::string(size_t, const RowNet&)>& case_of,
                              const OracleCompare& compare) {
  // Per row and top: the framework's and the host's values.
  std::vector<std::vector<std::vector<double>>> framework, host;
  std::string cases = "[";
  for (size_t k = 0; k < rows.size(); ++k) {
    const OracleRow& row = rows[k];
    SCOPED_TRACE(row.label);
    const std::string rdir = dir + "/" + std::to_string(k);
    std::filesystem::create_directories(rdir);
    ASSERT_TRUE(write_jmodel(rdir, "net", "name: \"v\"\n" + row.net));
    RowNet r = load_row_net(rdir, row.fp32, fill);
    // Taken before Forward, so `case_of` sees the seeded inputs but no computed tops.
    cases += (k ? "," : "") + case_of(k, r);
    r.net->Forward();
    framework.emplace_back();
    for (int t = 0; t < row.tops; ++t) framework.back().push_back(blob_values(*r.tops()[t]));
    // Rows without a host run keep an empty entry, so host[k] still belongs to row k.
    host.emplace_back();
    if (!row.host) continue;
    const std::string file = rdir + "/host.txt";
    EXPECT_EXIT(host_tops_and_exit(rdir, row.fp32, fill, row.tops, file, row.forward_first),
                ::testing::ExitedWithCode(0), "");
    std::istringstream lines(read_file(file));
    for (std::string line; std::getline(lines, line);) host.back().push_back(read_numbers(line));
  }
  write_file(dir + "/cases.json", cases + "]");
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR + "/" +
                              script + " " + dir + "/cases.json " + dir + "/results.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream results(read_file(dir + "/results.txt"));
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].label);
    for (int t = 0; t < rows[k].tops; ++t) {
      std::string line;
      ASSERT_TRUE(static_cast<bool>(std::getline(results, line)));
      const std::vector<double> want = read_numbers(line);
      // An ASSERT inside the lambda leaves only the lambda, so a framework mismatch does not keep
      // the host values from being compared.
      const auto near = [&](const std::vector<double>& got, const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what << " top " << t;
        for (size_t i = 0; i < want.size(); ++i) {
          double tolerance = rows[k].fp32 ? compare.float_tolerance : 0.0;
          // With a float tolerance of 1e-5, an expected 250 allows 0.0025, while 0.1 still allows
          // 1e-5. The 0 of 8-bit rows stays 0.
          if (compare.relative) tolerance *= std::max(1.0, std::fabs(want[i]));
          ASSERT_NEAR(got[i], want[i], tolerance) << what << " top " << t << " element " << i;
        }
      };
      near(framework[k][t], "framework");
      if (rows[k].host) {
        ASSERT_EQ(host[k].size(), static_cast<size_t>(rows[k].tops));
        near(host[k][t], "host");
      }
      if (compare.spread) compare.spread(want);
    }
  }
}

std::function<void(const std::vector<double>&)> more_distinct_than(size_t n) {
  return [n](const std::vector<double>& want) {
    // Sorted first because std::unique drops only adjacent repeats: 2, 1, 2 would count as three
    // values unsorted and as two sorted.
    std::vector<double> distinct = want;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), n) << "values nearly all alike show little";
  };
}

}  // namespace qynetu_test
