#include "cfg_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "compile/qynetd_compiler.h"
#include "darknet_adapter.h"
#include "qylog.h"

namespace qynetd {

void refuse(const std::string& line) {
  QYLOG_TAG("QYNETD", 0) << line;
  google::FlushLogFiles(google::GLOG_INFO);
  fflush(stdout);
  fflush(stderr);
  // Ends at once, like a fatal check: the static destructors of the loaded
  // libraries (Darknet's OpenCV among them) have nothing to finish here.
  _exit(255);
}

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Darknet's strip(): every blank, tab and line feed goes, wherever it is.
std::string strip(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  return out;
}

constexpr int64_t kMaxElements = INT32_MAX;

// The options of one layer with the file and layer named in every refusal.
class section_reader {
 public:
  section_reader(const cfg_file& cfg, const cfg_section& s, int index)
      : cfg_(cfg), s_(s), index_(index) {}

  std::string where() const {
    std::ostringstream o;
    o << cfg_.path << ": layer " << index_ << " " << s_.type << " (line " << s_.line << ")";
    return o.str();
  }
  [[noreturn]] void fail(const std::string& what) const { refuse(where() + ": " + what); }

  // Darknet takes the first option of a name.
  const cfg_option* find(const char* key) const {
    for (const cfg_option& o : s_.options) {
      if (o.key == key && o.has_value) return &o;
    }
    return nullptr;
  }
  bool has(const char* key) const { return find(key) != nullptr; }

  // Darknet reads numbers with atoi, which takes "abc" as 0: only an
  // optional sign and digits that fit 32 bits are taken here.
  int integer(const char* key, int def) const {
    const cfg_option* o = find(key);
    if (o == nullptr) return def;
    return parse_int(key, o->value);
  }
  int parse_int(const std::string& key, const std::string& v) const {
    size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    bool digits = i < v.size();
    for (size_t k = i; k < v.size(); ++k) digits = digits && v[k] >= '0' && v[k] <= '9';
    errno = 0;
    const long long x = digits ? strtoll(v.c_str(), nullptr, 10) : 0;
    if (!digits || errno != 0 || x < INT32_MIN || x > INT32_MAX) {
      fail("\"" + key + "=" + v + "\" is not an integer");
    }
    return static_cast<int>(x);
  }
  float real(const char* key, float def) const {
    const cfg_option* o = find(key);
    if (o == nullptr) return def;
    const char* begin = o->value.c_str();
    char* end = nullptr;
    errno = 0;
    const float x = strtof(begin, &end);
    if (end == begin || *end != '\0' || errno != 0 || x != x) {
      fail("\"" + o->key + "=" + o->value + "\" is not a number");
    }
    return x;
  }
  // A comma-separated list of integers, as route and yolo read them.
  std::vector<int> integers(const char* key) const {
    std::vector<int> out;
    const cfg_option* o = find(key);
    if (o == nullptr) return out;
    std::string item;
    std::istringstream in(o->value);
    while (std::getline(in, item, ',')) out.push_back(parse_int(key, item));
    if (!o->value.empty() && o->value.back() == ',')
      fail(std::string("\"") + key + "\" ends in a comma");
    return out;
  }
  size_t list_count(const char* key) const {
    const cfg_option* o = find(key);
    if (o == nullptr) return 0;
    size_t n = 1;
    for (const char c : o->value) n += c == ',';
    return n;
  }
  int positive(const char* key, int def) const {
    const int v = integer(key, def);
    if (v <= 0) fail(std::string(key) + "=" + std::to_string(v) + " must be positive");
    return v;
  }
  // The deployment takes only some of Darknet's activations.
  void activation(const char* def) const {
    const cfg_option* o = find("activation");
    bool deployable = false;
    const int value = darknet_activation_value(o != nullptr ? o->value : def, &deployable);
    if (!deployable) {
      fail("ACTIVATE type current implementation does not support yet! ACTIVATE type is " +
           std::to_string(value));
    }
  }
  void no_tree(const char* kind) const {
    const cfg_option* tree = find("tree");
    if (tree == nullptr) return;
    if (!is_regular_file(tree->value)) fail("cannot open the tree file " + tree->value);
    fail(std::string(kind) + " layer current implementation does not support softmax tree yet!");
  }
  int flag_off(const char* key) const {
    if (integer(key, 0) != 0) fail(std::string(key) + " is not supported");
    return 0;
  }

 private:
  const cfg_file& cfg_;
  const cfg_section& s_;
  int index_;
};

enum class rule {
  convolutional,
  connected,
  maxpool,
  avgpool,
  softmax,
  dropout,
  crop,
  route,
  shortcut,
  upsample,
  reorg,
  yolo,
  region
};

// The sections the deployment takes, by Darknet's names for them.
const std::map<std::string, rule>& deployable_sections() {
  static const std::map<std::string, rule> table = {
      {"[conv]", rule::convolutional}, {"[convolutional]", rule::convolutional},
      {"[conn]", rule::connected},     {"[connected]", rule::connected},
      {"[max]", rule::maxpool},        {"[maxpool]", rule::maxpool},
      {"[avg]", rule::avgpool},        {"[avgpool]", rule::avgpool},
      {"[soft]", rule::softmax},       {"[softmax]", rule::softmax},
      {"[dropout]", rule::dropout},    {"[crop]", rule::crop},
      {"[route]", rule::route},        {"[shortcut]", rule::shortcut},
      {"[upsample]", rule::upsample},  {"[reorg]", rule::reorg},
      {"[yolo]", rule::yolo},          {"[region]", rule::region},
  };
  return table;
}

}  // namespace

cfg_file cfg_read(const std::string& path) {
  if (!is_regular_file(path)) refuse("cannot open the network description " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot open the network description " + path);
  cfg_file cfg;
  cfg.path = path;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = strip(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Darknet keeps the text up to a NUL only.
    const std::string text = line.substr(0, line.find('\0'));
    if (text.empty()) continue;
    if (text[0] == '[') {
      cfg_section s;
      s.type = text;
      s.line = number;
      cfg.sections.push_back(s);
      continue;
    }
    if (cfg.sections.empty()) {
      refuse(path + ": line " + std::to_string(number) + ": text outside a section: " + text);
    }
    cfg_option o;
    const size_t eq = text.find('=');
    o.key = text.substr(0, eq);
    if (eq != std::string::npos && eq + 1 < text.size()) {
      o.value = text.substr(eq + 1);
      o.has_value = true;
    }
    cfg.sections.back().options.push_back(o);
  }
  if (cfg.sections.empty()) refuse(path + ": no sections");
  const std::string& first = cfg.sections[0].type;
  if (first != "[net]" && first != "[network]") {
    refuse(path + ": the first section must be [net] or [network], not " + first);
  }
  if (cfg.sections.size() < 2) refuse(path + ": no layers after " + first);
  return cfg;
}

cfg_shape cfg_net_shape(const cfg_file& cfg) {
  section_reader net(cfg, cfg.sections[0], -1);
  cfg_shape s;
  const int batch = net.integer("batch", 1);
  const int subdivisions = net.integer("subdivisions", 1);
  if (subdivisions <= 0) net.fail("subdivisions must be positive");
  const int64_t steps = net.integer("time_steps", 1);
  const int64_t b = static_cast<int64_t>(batch / subdivisions) * steps;
  if (b < 0 || b > INT32_MAX) net.fail("batch out of range");
  s.batch = static_cast<int>(b);
  s.h = net.integer("height", 0);
  s.w = net.integer("width", 0);
  s.c = net.integer("channels", 0);
  return s;
}

cfg_checked cfg_check_layers(const cfg_file& cfg, const cfg_shape& shape) {
  auto positive_dim = [&](const char* what, int v) {
    if (v <= 0)
      refuse(cfg.path + ": the input " + what + " must be positive, not " + std::to_string(v));
  };
  positive_dim("batch", shape.batch);
  positive_dim("channels", shape.c);
  positive_dim("height", shape.h);
  positive_dim("width", shape.w);
  const int64_t batch = shape.batch;
  if (batch * shape.c * shape.h * shape.w > kMaxElements) {
    refuse(cfg.path + ": the input has more than 2^31-1 elements");
  }

  cfg_checked out;
  // What the next layer sees, as Darknet hands it on.
  int64_t h = shape.h, w = shape.w, c = shape.c, inputs = c * h * w;
  const int count = static_cast<int>(cfg.sections.size()) - 1;
  for (int i = 0; i < count; ++i) {
    const cfg_section& s = cfg.sections[i + 1];
    section_reader r(cfg, s, i);
    const auto found = deployable_sections().find(s.type);
    if (found == deployable_sections().end()) {
      const int value = darknet_section_type_value(s.type);
      if (value < 0) r.fail("unknown section");
      refuse(cfg.path + ": unknow layer[" + std::to_string(i) + "]: " + std::to_string(value));
    }
    if (r.has("numload")) r.flag_off("numload");
    const bool load = r.integer("dontload", 0) == 0;
    const bool load_scales = r.integer("dontloadscales", 0) == 0;
    auto need_image = [&] {
      if (h <= 0 || w <= 0 || c <= 0) r.fail("the layer before must output an image");
    };
    int64_t oh = 0, ow = 0, oc = 0, outputs = 0, floats = 0;
    switch (found->second) {
      case rule::convolutional: {
        const int64_t n = r.positive("filters", 1);
        const int64_t size = r.positive("size", 1);
        const int64_t stride = r.positive("stride", 1);
        const int pad = r.integer("pad", 0);
        int64_t padding = r.integer("padding", 0);
        if (pad != 0) padding = size / 2;
        if (padding < 0) r.fail("padding must not be negative");
        const int64_t groups = r.positive("groups", 1);
        const bool bn = r.integer("batch_normalize", 0) != 0;
        r.flag_off("binary");
        r.flag_off("xnor");
        r.flag_off("flipped");
        r.activation("logistic");
        need_image();
        if (c % groups != 0 || n % groups != 0)
          r.fail("groups must divide the channels and filters");
        if (h + 2 * padding < size || w + 2 * padding < size)
          r.fail("the kernel exceeds the padded input");
        oh = (h + 2 * padding - size) / stride + 1;
        ow = (w + 2 * padding - size) / stride + 1;
        oc = n;
        const int64_t weights = c / groups * n * size * size;
        if (weights > kMaxElements) r.fail("more than 2^31-1 weights");
        floats = n + (bn && load_scales ? 3 * n : 0) + weights;
        break;
      }
      case rule::connected: {
        const int64_t n = r.positive("output", 1);
        const bool bn = r.integer("batch_normalize", 0) != 0;
        r.activation("logistic");
        if (inputs <= 0) r.fail("the layer before has no outputs");
        if (n * inputs > kMaxElements) r.fail("more than 2^31-1 weights");
        oh = ow = 1;
        oc = n;
        floats = n + n * inputs + (bn && load_scales ? 3 * n : 0);
        break;
      }
      case rule::maxpool: {
        const int64_t stride = r.positive("stride", 1);
        const int64_t size = r.positive("size", static_cast<int>(stride));
        const int64_t padding = r.integer("padding", static_cast<int>(size - 1));
        if (padding < 0) r.fail("padding must not be negative");
        need_image();
        if (h + padding < size || w + padding < size) r.fail("the window exceeds the padded input");
        oh = (h + padding - size) / stride + 1;
        ow = (w + padding - size) / stride + 1;
        oc = c;
        break;
      }
      case rule::avgpool:
        need_image();
        oh = ow = 1;
        oc = c;
        break;
      case rule::softmax: {
        const int groups = r.positive("groups", 1);
        if (inputs <= 0 || inputs % groups != 0) r.fail("groups must divide the inputs");
        if (r.real("temperature", 1.0f) <= 0.0f) r.fail("temperature must be positive");
        if (r.real("spatial", 0.0f) != 0.0f) r.fail("spatial is not supported");
        r.no_tree("SOFTMAX");
        outputs = inputs;  // Darknet leaves the output dimensions 0
        break;
      }
      case rule::dropout:
        if (i == 0) r.fail("a dropout layer needs a layer before it");
        r.real("probability", 0.5f);
        oh = h;
        ow = w;
        oc = c;
        outputs = inputs;
        break;
      case rule::crop: {
        const int64_t ch = r.positive("crop_height", 1);
        const int64_t cw = r.positive("crop_width", 1);
        // Darknet flips (and shifts, rotates, recolours) only while
        // training: at inference the crop is the centre, whatever these say.
        r.integer("flip", 0);
        r.real("angle", 0);
        r.real("saturation", 1);
        r.real("exposure", 1);
        r.real("shift", 0);
        r.integer("noadjust", 0);
        need_image();
        if (ch > h || cw > w) r.fail("the crop exceeds the input");
        oh = ch;
        ow = cw;
        oc = c;
        break;
      }
      case rule::route: {
        const std::vector<int> layers = r.integers("layers");
        if (layers.empty()) r.fail("no layers to route");
        int64_t total = 0;
        for (size_t j = 0; j < layers.size(); ++j) {
          const int64_t index = layers[j] < 0 ? int64_t{i} + layers[j] : layers[j];
          if (index < 0 || index >= i)
            r.fail("layers=" + std::to_string(layers[j]) + " is not an earlier layer");
          const cfg_layer_shape& from = out.layers[static_cast<size_t>(index)];
          if (from.out_c <= 0 || from.out_h <= 0 || from.out_w <= 0) {
            r.fail("routed layer " + std::to_string(index) + " does not output an image");
          }
          if (j == 0) {
            oh = from.out_h;
            ow = from.out_w;
          } else if (from.out_h != oh || from.out_w != ow) {
            r.fail("routed layers of unequal height or width");
          }
          total += from.out_c;
        }
        oc = total;
        break;
      }
      case rule::shortcut: {
        const cfg_option* from_opt = r.find("from");
        if (from_opt == nullptr) r.fail("no \"from\" layer");
        const int from = r.parse_int("from", from_opt->value);
        const int64_t index = from < 0 ? int64_t{i} + from : from;
        if (index < 0 || index >= i)
          r.fail("from=" + std::to_string(from) + " is not an earlier layer");
        r.real("alpha", 1);
        r.real("beta", 1);
        r.activation("linear");
        const cfg_layer_shape& f = out.layers[static_cast<size_t>(index)];
        need_image();
        if (f.out_c != c || f.out_h != h || f.out_w != w) r.fail("shortcut of unequal shapes");
        oh = h;
        ow = w;
        oc = c;
        break;
      }
      case rule::upsample: {
        const int64_t stride = r.integer("stride", 2);
        if (stride <= 0) r.fail("stride must be positive");
        if (r.real("scale", 1) != 1.0f) r.fail("scale other than 1 is not supported");
        need_image();
        oh = h * stride;
        ow = w * stride;
        oc = c;
        break;
      }
      case rule::reorg: {
        const int64_t stride = r.positive("stride", 1);
        const bool reverse = r.integer("reverse", 0) != 0;
        r.flag_off("flatten");
        r.flag_off("extra");
        need_image();
        if (reverse) {
          if (c % (stride * stride) != 0) r.fail("stride does not divide the channels");
          oh = h * stride;
          ow = w * stride;
          oc = c / (stride * stride);
        } else {
          if (h % stride != 0 || w % stride != 0) r.fail("stride does not divide the input");
          oh = h / stride;
          ow = w / stride;
          oc = c * stride * stride;
        }
        break;
      }
      case rule::yolo:
      case rule::region: {
        const bool yolo = found->second == rule::yolo;
        const int64_t classes = r.integer("classes", 20);
        const int64_t total = r.positive("num", 1);
        if (classes < 0) r.fail("classes must not be negative");
        int64_t n = total, coords = 4;
        if (yolo) {
          const std::vector<int> mask = r.integers("mask");
          if (!mask.empty()) n = static_cast<int64_t>(mask.size());
          for (const int m : mask) {
            if (m < 0 || m >= total) r.fail("mask entry " + std::to_string(m) + " outside num");
          }
          if (r.list_count("anchors") > static_cast<size_t>(2 * total))
            r.fail("more anchors than 2 x num");
        } else {
          coords = r.integer("coords", 4);
          if (coords < 0) r.fail("coords must not be negative");
          if (r.list_count("anchors") > static_cast<size_t>(2 * total))
            r.fail("more anchors than 2 x num");
          r.no_tree("REGION");
          const cfg_option* map = r.find("map");
          if (map != nullptr && !is_regular_file(map->value))
            r.fail("cannot open the map file " + map->value);
        }
        need_image();
        if (c != n * (classes + coords + 1))
          r.fail("the input channels do not match num and classes");
        oh = h;
        ow = w;
        oc = c;
        floats = 0;
        break;
      }
    }
    if (outputs == 0) outputs = oc * oh * ow;
    if (oh > INT32_MAX || ow > INT32_MAX || oc > INT32_MAX || outputs * batch > kMaxElements) {
      r.fail("the output has more than 2^31-1 elements");
    }
    if (outputs <= 0) r.fail("the output is empty");
    if (load) out.weight_floats += floats;
    out.layers.push_back({static_cast<int>(oc), static_cast<int>(oh), static_cast<int>(ow)});
    h = oh;
    w = ow;
    c = oc;
    inputs = outputs;
  }
  return out;
}

void cfg_check_weights(const std::string& path, int64_t floats) {
  if (!is_regular_file(path)) refuse("cannot open the weights file " + path);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) refuse("cannot open the weights file " + path);
  const int64_t size = static_cast<int64_t>(in.tellg());
  in.seekg(0);
  int32_t head[3] = {0, 0, 0};
  if (size < 12 || !in.read(reinterpret_cast<char*>(head), sizeof(head))) {
    refuse("weights file " + path + " has no header");
  }
  // Darknet's header forms: the count of images seen is 8 bytes from
  // version 0.2 on, else 4.
  const int64_t major = head[0], minor = head[1];
  const int64_t header = (major * 10 + minor >= 2 && major < 1000 && minor < 1000) ? 20 : 16;
  const int64_t expected = header + floats * 4;
  if (size != expected) {
    refuse("weights file " + path + " holds " + std::to_string(size) +
           " bytes, the network needs " + std::to_string(expected));
  }
}

bool cfg_write_normalised(const cfg_file& cfg, const cfg_shape& shape, const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << "[net]\nbatch=" << shape.batch << "\nsubdivisions=1\nheight=" << shape.h
    << "\nwidth=" << shape.w << "\nchannels=" << shape.c << "\n";
  for (size_t i = 1; i < cfg.sections.size(); ++i) {
    f << "\n" << cfg.sections[i].type << "\n";
    for (const cfg_option& o : cfg.sections[i].options) {
      if (o.has_value) f << o.key << "=" << o.value << "\n";
    }
  }
  return static_cast<bool>(f);
}

}  // namespace qynetd

namespace qynetd {

std::vector<std::string> deployed_kinds() {
  // Darknet's full section name of each kind; the short aliases read the same.
  std::vector<std::string> kinds;
  std::map<rule, std::string> longest;
  for (const auto& entry : deployable_sections()) {
    std::string& name = longest[entry.second];
    if (entry.first.size() > name.size()) name = entry.first;
  }
  for (const auto& entry : longest)
    kinds.push_back(entry.second.substr(1, entry.second.size() - 2));
  return kinds;
}

std::vector<std::string> check_model(const std::string& path) {
  const cfg_file cfg = cfg_read(path);
  std::vector<std::string> problems;
  const int count = static_cast<int>(cfg.sections.size()) - 1;
  for (int i = 0; i < count; ++i) {
    const cfg_section& s = cfg.sections[static_cast<size_t>(i) + 1];
    section_reader r(cfg, s, i);
    const auto found = deployable_sections().find(s.type);
    if (found == deployable_sections().end()) {
      problems.push_back(r.where() + ": unsupported layer type");
      continue;
    }
    const char* def = nullptr;
    if (found->second == rule::convolutional || found->second == rule::connected) def = "logistic";
    if (found->second == rule::shortcut) def = "linear";
    if (def == nullptr) continue;
    const cfg_option* o = r.find("activation");
    const std::string name = o != nullptr ? o->value : def;
    bool deployable = false;
    darknet_activation_value(name, &deployable);
    if (!deployable) problems.push_back(r.where() + ": unsupported activation " + name);
  }
  // Options and shapes are walked only for a net of supported kinds (the
  // walk stops at its first problem).
  if (problems.empty()) cfg_check_layers(cfg, cfg_net_shape(cfg));
  return problems;
}

}  // namespace qynetd
