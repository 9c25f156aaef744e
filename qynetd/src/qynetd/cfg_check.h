// Reads a Darknet network description the way Darknet's own reader does and
// checks it, with Darknet's shape rules, before the framework sees it: the
// framework ends the process, crashes or reads past its arrays on many
// malformed files, so only files that pass here are handed to it.
#ifndef QYNETD_CFG_CHECK_H_
#define QYNETD_CFG_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qynetd {

struct cfg_option {
  std::string key;
  std::string value;
  bool has_value = false;  // "key" alone or "key=" leave the option unset
};

struct cfg_section {
  std::string type;  // "[convolutional]", as written (blanks removed)
  int line = 0;      // line number of the section header
  std::vector<cfg_option> options;
};

struct cfg_file {
  std::string path;
  std::vector<cfg_section> sections;  // [net] first
};

struct cfg_shape {
  int batch = 0, c = 0, h = 0, w = 0;
};

// Per layer, the output dimensions Darknet gives it (softmax: 0, 0, 0).
struct cfg_layer_shape {
  int out_c = 0, out_h = 0, out_w = 0;
};

struct cfg_checked {
  std::vector<cfg_layer_shape> layers;
  int64_t weight_floats = 0;  // floats the weights file holds after its header
};

// Ends the process with one level-0 line (status 255).
[[noreturn]] void refuse(const std::string& line);

// Missing file, text outside a section, no sections, a first section other
// than [net] and a net without layers are refused.
cfg_file cfg_read(const std::string& path);

// The input shape Darknet builds from the [net] section (batch divided by
// the subdivisions, times the time steps). Zero entries are not refused here.
cfg_shape cfg_net_shape(const cfg_file& cfg);

// Walks the layers for the given input shape; refuses whatever the
// deployment or Darknet cannot take.
cfg_checked cfg_check_layers(const cfg_file& cfg, const cfg_shape& shape);

// The weights file must hold its header and exactly `floats` values.
void cfg_check_weights(const std::string& path, int64_t floats);

// Writes the copy Darknet loads: the layers as read, a [net] section with
// the given shape and one subdivision. False when the file cannot be
// written, errno saying why.
bool cfg_write_normalised(const cfg_file& cfg, const cfg_shape& shape, const std::string& path);

}  // namespace qynetd

#endif  // QYNETD_CFG_CHECK_H_
