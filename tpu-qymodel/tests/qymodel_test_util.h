// Shared helpers of the model file tests: stage fixtures built through the
// object API, temporary files and death-test matching of the report lines.
#ifndef QYMODEL_TEST_UTIL_H_
#define QYMODEL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qymodel.h"
#include "qymodel_ctx.h"

namespace qymodel_test {

using Bytes = std::vector<uint8_t>;

// Reports go to standard output; death tests match standard error.
#define EXPECT_QYMODEL_DEATH(statement, regex) \
  EXPECT_EXIT(                                 \
      {                                        \
        std::fflush(stdout);                   \
        dup2(STDERR_FILENO, STDOUT_FILENO);    \
        statement;                             \
      },                                       \
      ::testing::ExitedWithCode(255), regex)

// Puts a backslash before each regex metacharacter, so report text matches literally: "net[n]"
// becomes "net\[n\]" instead of a character class.
inline std::string escape_regex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Regex of one report line "[QYMODEL][func:<line>] SEVERITY: text".
inline std::string report_re(const std::string& func, const std::string& severity,
                             const std::string& text) {
  // Only the line number stays a pattern. The text around it is escaped in two separate pieces,
  // because escaping the joined string would turn "[0-9]+" into literal characters.
  return escape_regex("[QYMODEL][" + func + ":") + "[0-9]+" +
         escape_regex("] " + severity + ": " + text);
}
inline std::string fatal_re(const std::string& func, const std::string& text) {
  return report_re(func, "FATAL", text);
}

inline std::string temp_dir() {
  // The static initialiser runs once per process, so later calls return the same folder. A child
  // forked after the first call inherits the path, which lets a death test's parent inspect what
  // the child left there.
  static std::string dir = [] {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qymodel_test_XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Equal names give equal paths for the whole process, so a test that needs a fresh folder has to
// clear it first.
inline std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

// A file that cannot be opened reads as an empty vector, just like an empty file; callers notice
// through their size or content checks.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Byte i is seed + 7 * i modulo 256: pattern(3, 250) gives 250, 1, 8. Seeds that differ modulo 256
// differ from the first byte on, so the 2000 small blobs of the many-runs test hold exactly 256
// distinct ones.
inline Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

inline std::string hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Runs a shell command and returns its standard output.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// sha256sum of the bytes, as the 64 hex digits it prints.
inline std::string sha256sum_of(const Bytes& bytes) {
  std::string path = temp_path("sha_input.bin");
  write_file(path, bytes);
  // The tool prints the digest first and the path after it, so the first 64 characters are the
  // digest. If the command yields no output, the result is empty.
  return run("sha256sum '" + path + "'").substr(0, 64);
}

// Each inner list becomes one shape: {{1, 10}} is a single shape of two dimensions, not two
// shapes.
inline std::unique_ptr<qymodel::TensorT> make_tensor(const std::string& name,
                                                     std::vector<std::vector<uint64_t>> shapes,
                                                     uint32_t data_type = 0, float scale = 1.0f) {
  auto t = std::make_unique<qymodel::TensorT>();
  t->name = name;
  t->data_type = data_type;
  t->scale = scale;
  for (auto& dims : shapes) {
    auto s = std::make_unique<qymodel::ShapeT>();
    s->dim = dims;
    t->shape.push_back(std::move(s));
  }
  return t;
}

// One stage with one input (the given shape) and one output.
inline std::unique_ptr<qymodel::NetParameterT> simple_stage(std::vector<uint64_t> in_shape,
                                                            int is_dynamic = 0,
                                                            size_t subnets = 1) {
  auto p = std::make_unique<qymodel::NetParameterT>();
  // The conflict tests expect this type 2 and scale 0.5 in their report lines. The scale also
  // differs from the schema default of 1.0, so the field is really stored.
  p->input_tensor.push_back(make_tensor("data", {in_shape}, 2, 0.5f));
  p->output_tensor.push_back(make_tensor("prob", {{1, 10}}));
  p->is_dynamic = is_dynamic;
  for (size_t i = 0; i < subnets; ++i) {
    auto sn = std::make_unique<qymodel::SubNetT>();
    sn->id = int32_t(i);
    p->sub_net.push_back(std::move(sn));
  }
  return p;
}

// The stage is serialised into the generator's own builder before AddNet receives its offset, so a
// temporary stage may be passed. Call it before Finish.
inline void add_stage(qymodel::ModelGen& gen, const std::string& net,
                      const qymodel::NetParameterT& stage, uint32_t* net_idx = nullptr,
                      uint32_t* stage_idx = nullptr) {
  gen.AddNet(net, qymodel::CreateNetParameter(gen.Builder(), &stage), net_idx, stage_idx);
}

}  // namespace qymodel_test

#endif  // QYMODEL_TEST_UTIL_H_
