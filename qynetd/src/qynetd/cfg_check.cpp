/*
 * Parses a Darknet network description into sections and options, takes the input shape from the
 * first section, then walks the layers in order to work out their output shapes and the number of
 * floats they need from a weights file. Each kind's check reads its options through section_reader
 * and leaves its results in a kind_check, which the walk turns into the next layer's input.
 * Problems found on the way go to refuse, which ends the process, so the code after a failed test
 * relies on never being reached. Two functions report differently: check_model collects
 * unsupported kinds and activations as lines, and cfg_write_normalised returns false with errno
 * set.
 */
#include "cfg_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/file_kind.h"
#include "compile/qynetd_compiler.h"
#include "darknet_adapter.h"
#include "interface/qycompiler_if.h"
#include "kinds.h"
#include "qylog.h"

namespace qynetd {

// Does not return: the checks below index, divide and narrow on the strength of tests that end
// here when they fail.
void refuse(const std::string& line) {
  QYLOG_REFUSE("QYNETD", 0) << line;
  // _exit flushes neither the log files nor the stdio buffers, so without these calls the line
  // that explains the exit could be lost.
  google::FlushLogFiles(google::GLOG_INFO);
  fflush(stdout);
  fflush(stderr);
  // Ends at once, like a fatal check: the static destructors of the loaded
  // libraries (Darknet's OpenCV among them) have nothing to finish here.
  // The compile already started goes (the exit handlers do not run).
  remove_qycompiler_started_files();
  _exit(255);
}

namespace {

// stat follows symbolic links, so a link to a regular file passes; a missing path gives false just
// as a folder does.
bool is_regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why a file that is not a regular one cannot be opened, with the flag that
// names it: a missing file keeps the bare line, the rest say what it is.
std::string not_a_file(const std::string& path, const char* flag, const char* takes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::string(S_ISDIR(st.st_mode) ? ": a folder, not a file" : ": not a regular file") +
         " (" + flag + " takes the Darknet network's " + takes + ")";
}

// Darknet's strip(): every blank, tab and line feed goes, wherever it is.
std::string strip(const std::string& s) {
  // "size = 3" becomes "size=3" and "[ net ]" becomes "[net]". A carriage return is not removed,
  // which is why cfg_read looks for it separately.
  std::string out;
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  return out;
}

// The largest count a 32-bit int holds. Counts are computed in int64_t before they are compared
// with it, since a 32-bit product could wrap and look small.
constexpr int64_t kMaxElements = INT32_MAX;

// The options of one layer with the file and layer named in every refusal.
class section_reader {
 public:
  // Keeps references to the file and the section, so both must outlive the reader. The index
  // counts layers from 0 and serves only the messages; cfg_net_shape passes -1 for the section
  // that is no layer.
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
    // An option without a value is passed over: a bare "size" or "size=" leaves the default in
    // force, and a later "size=3" would still be found.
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
    // A lone sign or an empty string leaves no digit to look at, so digits starts out false and
    // the text is refused.
    size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    bool digits = i < v.size();
    for (size_t k = i; k < v.size(); ++k) digits = digits && v[k] >= '0' && v[k] <= '9';
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would refuse a good number. The range test then catches what fits 64 bits but
    // not 32, such as 2147483648.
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
    // Refuses text with no number at its start, text left over after it ("0.5x"), a value out of
    // float's range, and NaN, the one value that differs from itself.
    if (end == begin || *end != '\0' || errno != 0 || x != x) {
      fail("\"" + o->key + "=" + o->value + "\" is not a number");
    }
    return x;
  }
  // A comma-separated list of integers, as route and yolo read them.
  std::vector<int> integers(const char* key) const {
    // An absent option gives an empty list, which route refuses and yolo reads as no mask.
    std::vector<int> out;
    const cfg_option* o = find(key);
    if (o == nullptr) return out;
    std::string item;
    std::istringstream in(o->value);
    while (std::getline(in, item, ',')) out.push_back(parse_int(key, item));
    // getline yields no empty item after a final comma, so "1,2," would pass as two entries
    // without this test. An empty item in the middle, as in "1,,2", is already refused by
    // parse_int.
    if (!o->value.empty() && o->value.back() == ',')
      fail(std::string("\"") + key + "\" ends in a comma");
    return out;
  }
  // Counts entries by their commas without parsing them: "10,13,16,30" gives 4, an absent option
  // 0.
  size_t list_count(const char* key) const {
    const cfg_option* o = find(key);
    if (o == nullptr) return 0;
    size_t n = 1;
    for (const char c : o->value) n += c == ',';
    return n;
  }
  // The default goes through the same test as a given value.
  int positive(const char* key, int def) const {
    const int v = integer(key, def);
    if (v <= 0) fail(std::string(key) + "=" + std::to_string(v) + " must be positive");
    return v;
  }
  // The deployment takes only some of Darknet's activations.
  void activation(const char* def) const {
    // The kind's default stands in when the option is absent, so def must not be null in that
    // case. The number in the message is the one darknet_activation_value returns for the name.
    const cfg_option* o = find("activation");
    bool deployable = false;
    const int value = darknet_activation_value(o != nullptr ? o->value : def, &deployable);
    if (!deployable) {
      fail("ACTIVATE type current implementation does not support yet! ACTIVATE type is " +
           std::to_string(value));
    }
  }
  // Returns only when no tree is named. Otherwise both paths refuse, and a tree file that cannot
  // be found is reported before the lack of support.
  void no_tree(const char* kind) const {
    const cfg_option* tree = find("tree");
    if (tree == nullptr) return;
    if (!is_regular_file(tree->value)) fail("cannot open the tree file " + tree->value);
    fail(std::string(kind) + " layer current implementation does not support softmax tree yet!");
  }
  // An absent option and an explicit 0 both pass; any other integer is refused.
  int flag_off(const char* key) const {
    if (integer(key, 0) != 0) fail(std::string(key) + " is not supported");
    return 0;
  }

 private:
  const cfg_file& cfg_;
  const cfg_section& s_;
  int index_;
};

}  // namespace

// One section's walk: what the layer sees, as Darknet hands it on, and
// what its kind's check computes.
struct kind_check {
  const section_reader& r;
  const dn_kind_row& row;
  const cfg_checked& out;  // the layers before
  int i;
  // inputs is carried apart from h, w and c because a softmax before this layer leaves the three
  // at 0 while still handing on a count of values.
  int64_t h, w, c, inputs;
  bool load_scales;
  // outputs left at 0 means oc * oh * ow, which the walk fills in; softmax and dropout set it
  // themselves. floats is what the layer reads from the weights file, 0 for kinds without weights.
  int64_t oh = 0, ow = 0, oc = 0, outputs = 0, floats = 0;

  // Fails after a softmax, whose dimensions are 0. Checks that divide or multiply the input's
  // dimensions call it first.
  void need_image() const {
    if (h <= 0 || w <= 0 || c <= 0) r.fail("the layer before must output an image");
  }
};

// A 416 x 416 x 3 input with filters=32, size=3, stride=1 and pad=1 gets padding 1, so each side
// is (416 + 2 - 3) / 1 + 1 = 416 and the output has 32 channels.
void check_convolutional(kind_check& k) {
  const int64_t n = k.r.positive("filters", 1);
  const int64_t size = k.r.positive("size", 1);
  const int64_t stride = k.r.positive("stride", 1);
  const int pad = k.r.integer("pad", 0);
  int64_t padding = k.r.integer("padding", 0);
  // A nonzero pad overrides any padding option: size 3 gives 1, size 1 gives 0.
  if (pad != 0) padding = size / 2;
  if (padding < 0) k.r.fail("padding must not be negative");
  const int64_t groups = k.r.positive("groups", 1);
  const bool bn = k.r.integer("batch_normalize", 0) != 0;
  k.r.flag_off("binary");
  k.r.flag_off("xnor");
  k.r.flag_off("flipped");
  k.r.activation(k.row.activation);
  k.need_image();
  if (k.c % groups != 0 || n % groups != 0) k.r.fail("groups must divide the channels and filters");
  // Must come before the division below, which truncates toward zero: a padded side of 2 with size
  // 3 and stride 2 would give -1 / 2 + 1 = 1, a plausible but false size.
  if (k.h + 2 * padding < size || k.w + 2 * padding < size)
    k.r.fail("the kernel exceeds the padded input");
  k.oh = (k.h + 2 * padding - size) / stride + 1;
  k.ow = (k.w + 2 * padding - size) / stride + 1;
  k.oc = n;
  // groups is known to divide the channels here, so the quotient is exact. With 3 channels, 32
  // filters and size 3 this is 3 * 32 * 9 = 864.
  const int64_t weights = k.c / groups * n * size * size;
  if (weights > kMaxElements) k.r.fail("more than 2^31-1 weights");
  // One bias per filter, then three more values per filter (scale, mean, variance) when batch
  // normalisation is on and its scales are loaded. The 864 weights above with batch_normalize=1
  // make 32 + 96 + 864 = 992.
  k.floats = n + (bn && k.load_scales ? 3 * n : 0) + weights;
}

// Works from the flat input count, so it may follow a layer that outputs no image, such as
// softmax. 1024 inputs and output=10 without batch normalisation need 10 + 10 * 1024 = 10250
// floats.
void check_connected(kind_check& k) {
  const int64_t n = k.r.positive("output", 1);
  const bool bn = k.r.integer("batch_normalize", 0) != 0;
  k.r.activation(k.row.activation);
  if (k.inputs <= 0) k.r.fail("the layer before has no outputs");
  if (n * k.inputs > kMaxElements) k.r.fail("more than 2^31-1 weights");
  k.oh = k.ow = 1;
  k.oc = n;
  k.floats = n + n * k.inputs + (bn && k.load_scales ? 3 * n : 0);
}

void check_maxpool(kind_check& k) {
  const int64_t stride = k.r.positive("stride", 1);
  // An absent size takes the stride, and an absent padding takes size - 1, so the order of these
  // three reads matters.
  const int64_t size = k.r.positive("size", static_cast<int>(stride));
  const int64_t padding = k.r.integer("padding", static_cast<int>(size - 1));
  if (padding < 0) k.r.fail("padding must not be negative");
  k.need_image();
  if (k.h + padding < size || k.w + padding < size) k.r.fail("the window exceeds the padded input");
  // padding is the total for both sides, added once and not doubled as in the convolution. Side
  // 416 with size 2 and stride 2 gives (416 + 1 - 2) / 2 + 1 = 208; side 13 with stride 1 stays
  // 13.
  k.oh = (k.h + padding - size) / stride + 1;
  k.ow = (k.w + padding - size) / stride + 1;
  k.oc = k.c;
}

// Averages each channel down to one value, so the output is 1 x 1 with the channels unchanged.
void check_avgpool(kind_check& k) {
  k.need_image();
  k.oh = k.ow = 1;
  k.oc = k.c;
}

void check_softmax(kind_check& k) {
  const int groups = k.r.positive("groups", 1);
  if (k.inputs <= 0 || k.inputs % groups != 0) k.r.fail("groups must divide the inputs");
  if (k.r.real("temperature", 1.0f) <= 0.0f) k.r.fail("temperature must be positive");
  if (k.r.real("spatial", 0.0f) != 0.0f) k.r.fail("spatial is not supported");
  k.r.no_tree("SOFTMAX");
  // Without this the walk would take the product of the zero dimensions and refuse the output as
  // empty.
  k.outputs = k.inputs;  // Darknet leaves the output dimensions 0
}

// Passes its input through unchanged. outputs is copied as well, so a dropout after a softmax
// keeps the count although its dimensions are 0.
void check_dropout(kind_check& k) {
  if (k.i == 0) k.r.fail("a dropout layer needs a layer before it");
  k.r.real("probability", 0.5f);
  k.oh = k.h;
  k.ow = k.w;
  k.oc = k.c;
  k.outputs = k.inputs;
}

void check_crop(kind_check& k) {
  // An absent crop size means 1, not the input's own size.
  const int64_t ch = k.r.positive("crop_height", 1);
  const int64_t cw = k.r.positive("crop_width", 1);
  // Darknet flips (and shifts, rotates, recolours) only while
  // training: at inference the crop is the centre, whatever these say.
  k.r.integer("flip", 0);
  // These values are read and dropped: reading them still refuses text that is not a number.
  k.r.real("angle", 0);
  k.r.real("saturation", 1);
  k.r.real("exposure", 1);
  k.r.real("shift", 0);
  k.r.integer("noadjust", 0);
  k.need_image();
  if (ch > k.h || cw > k.w) k.r.fail("the crop exceeds the input");
  k.oh = ch;
  k.ow = cw;
  k.oc = k.c;
}

void check_route(kind_check& k) {
  const std::vector<int> layers = k.r.integers("layers");
  if (layers.empty()) k.r.fail("no layers to route");
  int64_t total = 0;
  for (size_t j = 0; j < layers.size(); ++j) {
    // A negative entry counts back from this layer: -4 in layer 10 is layer 6. The sum is 64-bit
    // so that a very negative entry cannot wrap into range.
    const int64_t index = layers[j] < 0 ? int64_t{k.i} + layers[j] : layers[j];
    if (index < 0 || index >= k.i)
      k.r.fail("layers=" + std::to_string(layers[j]) + " is not an earlier layer");
    const cfg_layer_shape& from = k.out.layers[static_cast<size_t>(index)];
    if (from.out_c <= 0 || from.out_h <= 0 || from.out_w <= 0) {
      k.r.fail("routed layer " + std::to_string(index) + " does not output an image");
    }
    // The first routed layer sets the height and width that the others must match; only the
    // channels add up, so 26 x 26 layers of 256 and 128 channels give 26 x 26 x 384.
    if (j == 0) {
      k.oh = from.out_h;
      k.ow = from.out_w;
    } else if (from.out_h != k.oh || from.out_w != k.ow) {
      k.r.fail("routed layers of unequal height or width");
    }
    total += from.out_c;
  }
  k.oc = total;
}

void check_shortcut(kind_check& k) {
  const cfg_option* from_opt = k.r.find("from");
  if (from_opt == nullptr) k.r.fail("no \"from\" layer");
  // from has no default, so it is looked up and parsed by hand instead of through integer(). Like
  // a route entry, a negative value counts back from this layer.
  const int from = k.r.parse_int("from", from_opt->value);
  const int64_t index = from < 0 ? int64_t{k.i} + from : from;
  if (index < 0 || index >= k.i)
    k.r.fail("from=" + std::to_string(from) + " is not an earlier layer");
  k.r.real("alpha", 1);
  k.r.real("beta", 1);
  k.r.activation(k.row.activation);
  const cfg_layer_shape& f = k.out.layers[static_cast<size_t>(index)];
  k.need_image();
  // The named layer is added to the one just before this, element by element, so all three
  // dimensions must agree.
  if (f.out_c != k.c || f.out_h != k.h || f.out_w != k.w) k.r.fail("shortcut of unequal shapes");
  k.oh = k.h;
  k.ow = k.w;
  k.oc = k.c;
}

void check_upsample(kind_check& k) {
  const int64_t stride = k.r.integer("stride", 2);
  if (stride <= 0) k.r.fail("stride must be positive");
  if (k.r.real("scale", 1) != 1.0f) k.r.fail("scale other than 1 is not supported");
  k.need_image();
  // The sides grow by the stride and the channels stay: 13 x 13 x 256 with stride 2 becomes 26 x
  // 26 x 256.
  k.oh = k.h * stride;
  k.ow = k.w * stride;
  k.oc = k.c;
}

void check_reorg(kind_check& k) {
  const int64_t stride = k.r.positive("stride", 1);
  const bool reverse = k.r.integer("reverse", 0) != 0;
  k.r.flag_off("flatten");
  k.r.flag_off("extra");
  k.need_image();
  // Reverse trades channels for area: 13 x 13 x 256 with stride 2 becomes 26 x 26 x 64. The other
  // branch does the opposite, 26 x 26 x 64 to 13 x 13 x 256, so the element count is kept both
  // ways.
  if (reverse) {
    if (k.c % (stride * stride) != 0) k.r.fail("stride does not divide the channels");
    k.oh = k.h * stride;
    k.ow = k.w * stride;
    k.oc = k.c / (stride * stride);
  } else {
    if (k.h % stride != 0 || k.w % stride != 0) k.r.fail("stride does not divide the input");
    // Darknet's forward takes c / (stride x stride) output channels a group
    // and divides by it.
    if (k.c < stride * stride) k.r.fail("fewer channels than stride x stride");
    k.oh = k.h / stride;
    k.ow = k.w / stride;
    k.oc = k.c * stride * stride;
  }
}

namespace {

// YOLO's and the region layer's common rules.
void check_detection(kind_check& k, bool yolo) {
  // yolo only selects where the number of boxes comes from and whether coords may vary; the
  // channel rule at the end is shared.
  const int64_t classes = k.r.integer("classes", 20);
  const int64_t total = k.r.positive("num", 1);
  if (classes < 0) k.r.fail("classes must not be negative");
  int64_t n = total, coords = 4;
  if (yolo) {
    const std::vector<int> mask = k.r.integers("mask");
    // A mask picks some of the num boxes, and only those count toward the channels; without one
    // all num boxes do.
    if (!mask.empty()) n = static_cast<int64_t>(mask.size());
    for (const int m : mask) {
      if (m < 0 || m >= total) k.r.fail("mask entry " + std::to_string(m) + " outside num");
    }
    // Each box has a width and a height, so num boxes take at most 2 x num anchors. Fewer are
    // accepted.
    if (k.r.list_count("anchors") > static_cast<size_t>(2 * total))
      k.r.fail("more anchors than 2 x num");
  } else {
    coords = k.r.integer("coords", 4);
    if (coords < 0) k.r.fail("coords must not be negative");
    if (k.r.list_count("anchors") > static_cast<size_t>(2 * total))
      k.r.fail("more anchors than 2 x num");
    k.r.no_tree("REGION");
    const cfg_option* map = k.r.find("map");
    if (map != nullptr && !is_regular_file(map->value))
      k.r.fail("cannot open the map file " + map->value);
  }
  k.need_image();
  // Each box holds its coordinates, one objectness value and the class scores: 3 masked boxes with
  // 80 classes need 3 * (80 + 4 + 1) = 255 channels.
  if (k.c != n * (classes + coords + 1))
    k.r.fail("the input channels do not match num and classes");
  k.oh = k.h;
  k.ow = k.w;
  k.oc = k.c;
  k.floats = 0;
}

}  // namespace

void check_yolo(kind_check& k) { check_detection(k, true); }

void check_region(kind_check& k) { check_detection(k, false); }

// On return there are at least two sections, the first being the net's; cfg_net_shape and
// cfg_check_layers index on that basis. Keys and values stay text until a reader asks for them.
cfg_file cfg_read(const std::string& path) {
  if (!is_regular_file(path))
    refuse("cannot open the network description " + path + not_a_file(path, "--model", ".cfg"));
  const std::string kind =
      qy::file_kind_problem("qynetd", "--model", path, {qy::FileKind::kDarknetCfg});
  if (!kind.empty()) refuse(kind);
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse("cannot open the network description " + path + ": " + std::strerror(errno));
  cfg_file cfg;
  cfg.path = path;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // An editor's byte-order mark before "[net]" is text to Darknet.
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0)
      refuse(path + ": line 1 starts with a UTF-8 byte-order mark (EF BB BF), which Darknet "
             "reads as part of the text: save the file without it (sed -i '1s/^\\xEF\\xBB\\xBF//' " +
             path + ")");
    // Darknet strips neither a CR nor anything after it: "[net]\r" is no
    // section it knows, and a value would end in the CR.
    if (!raw.empty() && raw.back() == '\r')
      refuse(path + ": line " + std::to_string(number) +
             " ends in CR LF (a Windows text file): Darknet reads lines that end in LF alone; "
             "convert the file (dos2unix " + path + ")");
    const std::string line = strip(raw);
    // A comment is recognised only at the start of a line: in "size=3#x" the value is "3#x", which
    // fails later as no integer.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Darknet keeps the text up to a NUL only.
    const std::string text = line.substr(0, line.find('\0'));
    if (text.empty()) continue;
    if (text[0] == '[') {
      cfg_section s;
      // The whole line is the type, brackets included, and is not judged here; the layer walk
      // looks it up.
      s.type = text;
      s.line = number;
      cfg.sections.push_back(s);
      continue;
    }
    if (cfg.sections.empty()) {
      // A binary file's bytes are not shown on the terminal.
      const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isprint(static_cast<unsigned char>(c)) != 0;
      });
      refuse(path + ": line " + std::to_string(number) + ": " +
             (printable ? "text outside a section: " + text
                        : std::string("bytes that are not text: --model names the network's "
                                      "description (.cfg), a text starting with [net]")));
    }
    cfg_option o;
    const size_t eq = text.find('=');
    // Without "=" the whole text becomes the key, and has_value stays unset, as it does when
    // nothing follows the "=".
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

// Only batch, subdivisions and time_steps are judged here. Absent sizes come back as 0, and
// cfg_check_layers refuses them.
cfg_shape cfg_net_shape(const cfg_file& cfg) {
  section_reader net(cfg, cfg.sections[0], -1);
  cfg_shape s;
  const int batch = net.integer("batch", 1);
  const int subdivisions = net.integer("subdivisions", 1);
  if (subdivisions <= 0) net.fail("subdivisions must be positive");
  const int64_t steps = net.integer("time_steps", 1);
  // Integer division: batch=64 with subdivisions=16 gives 4, then times time_steps. A batch
  // smaller than subdivisions gives 0, which passes here and is refused by cfg_check_layers.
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
  // A reorg of stride 1 is the identity, which the compiler drops: a net of
  // such layers alone leaves no layer that reads the input.
  bool identities_only = true;
  for (int i = 0; i < count; ++i) {
    // Section 0 is the net's own, so layer i is section i + 1. Route and shortcut indices use this
    // layer numbering.
    const cfg_section& s = cfg.sections[i + 1];
    section_reader r(cfg, s, i);
    const dn_kind_row* found = section_row(s.type);
    if (found == nullptr) {
      // A section Darknet knows but the deployment lacks is told apart from one that is unknown to
      // both.
      const int value = darknet_section_type_value(s.type);
      if (value < 0) r.fail("unknown section");
      refuse(cfg.path + ": unknow layer[" + std::to_string(i) + "]: " + std::to_string(value));
    }
    if (r.has("numload")) r.flag_off("numload");
    const bool load = r.integer("dontload", 0) == 0;
    const bool load_scales = r.integer("dontloadscales", 0) == 0;
    kind_check k{r, *found, out, i, h, w, c, inputs, load_scales};
    found->check(k);
    const int64_t oh = k.oh, ow = k.ow, oc = k.oc, floats = k.floats;
    int64_t outputs = k.outputs;
    // Taken from the check's dimensions unless it set a count itself; a product of 0 is refused as
    // empty below.
    if (outputs == 0) outputs = oc * oh * ow;
    // Has to precede the push_back below, which narrows the three dimensions to int.
    if (oh > INT32_MAX || ow > INT32_MAX || oc > INT32_MAX || outputs * batch > kMaxElements) {
      r.fail("the output has more than 2^31-1 elements");
    }
    if (outputs <= 0) r.fail("the output is empty");
    // A layer with dontload set adds nothing to the expected size of the weights file but is still
    // checked and passes its shape on.
    if (load) out.weight_floats += floats;
    out.layers.push_back({static_cast<int>(oc), static_cast<int>(oh), static_cast<int>(ow)});
    h = oh;
    w = ow;
    c = oc;
    inputs = outputs;
    // One layer that is not a stride 1 reorg clears this for good, so the refusal can only come at
    // the last layer of a net made of nothing else.
    identities_only = identities_only && found->sections.front() == "[reorg]" &&
                      r.integer("stride", 1) == 1;
    if (identities_only && i == count - 1)
      r.fail("a reorg of stride 1 is the identity: the net computes nothing from its input");
  }
  return out;
}

void cfg_check_weights(const std::string& path, int64_t floats) {
  if (!is_regular_file(path))
    refuse("cannot open the weights file " + path + not_a_file(path, "--weight", ".weights"));
  const std::string kind =
      qy::file_kind_problem("qynetd", "--weight", path, {qy::FileKind::kDarknetWeights});
  if (!kind.empty()) refuse(kind);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) refuse("cannot open the weights file " + path);
  // The stream was opened at its end, so the position is the file size; the seek back is needed
  // before the header is read.
  const int64_t size = static_cast<int64_t>(in.tellg());
  in.seekg(0);
  int32_t head[3] = {0, 0, 0};
  if (size < 12 || !in.read(reinterpret_cast<char*>(head), sizeof(head))) {
    refuse("weights file " + path + " has no header");
  }
  // Darknet's header forms: the count of images seen is 8 bytes from
  // version 0.2 on, else 4.
  const int64_t major = head[0], minor = head[1];
  // Version 0.2 gives 0 * 10 + 2 = 2 and so 20 bytes: 12 read above plus an 8-byte count. Version
  // 0.1 gives 1 and 16 bytes.
  const int64_t header = (major * 10 + minor >= 2 && major < 1000 && minor < 1000) ? 20 : 16;
  const int64_t expected = header + floats * 4;
  // The match is exact, so a longer file is refused as well as a shorter one. 992 floats after a
  // 20-byte header make 20 + 3968 = 3988 bytes.
  if (size != expected) {
    refuse("weights file " + path + " holds " + std::to_string(size) +
           " bytes, the network needs " + std::to_string(expected));
  }
}

bool cfg_write_normalised(const cfg_file& cfg, const cfg_shape& shape, const std::string& path) {
  // The stream keeps no reason: errno from its failed call says why.
  errno = 0;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // The net section is rebuilt from the shape alone. Its batch already has subdivisions and
  // time_steps worked in, so reading the copy back with subdivisions=1 and no time_steps gives the
  // same batch.
  f << "[net]\nbatch=" << shape.batch << "\nsubdivisions=1\nheight=" << shape.h
    << "\nwidth=" << shape.w << "\nchannels=" << shape.c << "\n";
  for (size_t i = 1; i < cfg.sections.size(); ++i) {
    f << "\n" << cfg.sections[i].type << "\n";
    for (const cfg_option& o : cfg.sections[i].options) {
      // Options without a value are left out, which changes nothing for section_reader, since it
      // skips them too.
      if (o.has_value) f << o.key << "=" << o.value << "\n";
    }
  }
  // The buffered tail is written by the close: a full disk shows only there,
  // and a truncated copy would be read as a shorter network.
  f.close();
  // A failed open or write leaves the stream failed, so this one test covers every step above.
  // errno is made nonzero on failure so that the caller has a reason to show.
  if (!f.fail()) return true;
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace qynetd

namespace qynetd {

std::vector<std::string> deployed_kinds() {
  // Darknet's full section name of each kind; the short aliases read the same.
  std::vector<std::string> names;
  for (const auto& entry : kinds()) {
    // front() on an empty list is undefined, so kinds without a section name are skipped first.
    if (entry.second.sections.empty()) continue;
    const std::string& full = entry.second.sections.front();
    // Cuts the brackets: "[convolutional]" becomes "convolutional".
    names.push_back(full.substr(1, full.size() - 2));
  }
  return names;
}

std::vector<std::string> check_model(const std::string& path) {
  const cfg_file cfg = cfg_read(path);
  std::vector<std::string> problems;
  const int count = static_cast<int>(cfg.sections.size()) - 1;
  for (int i = 0; i < count; ++i) {
    const cfg_section& s = cfg.sections[static_cast<size_t>(i) + 1];
    section_reader r(cfg, s, i);
    const dn_kind_row* found = section_row(s.type);
    if (found == nullptr) {
      problems.push_back(r.where() + ": unsupported layer type");
      continue;
    }
    const char* def = found->activation;
    // A kind with no default activation takes none, so its option is not looked at.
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
