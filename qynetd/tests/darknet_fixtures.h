// Network descriptions and seeded random weights for the Darknet front end's
// tests, written by one Python run per build tree (with the values Darknet's
// own forward computes for a fixed input, through ctypes), and a helper that
// runs a test body in a forked child (compiles end the process on failure,
// and the front end's counters are process-wide).
#ifndef QYNETD_TESTS_DARKNET_FIXTURES_H_
#define QYNETD_TESTS_DARKNET_FIXTURES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace dntest {

// Small descriptions: name, text. Inputs are 8x8x3 unless said otherwise.
struct SmallCfg {
  const char* name;
  const char* text;
};

inline const std::vector<SmallCfg>& small_cfgs() {
  static const std::vector<SmallCfg> cfgs = {
      {"conv_acts",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n"
       "[convolutional]\nbatch_normalize=1\nfilters=4\nsize=3\nstride=1\npad=1\nactivation=leaky\n"
       "[convolutional]\nfilters=4\nsize=3\nstride=1\npad=1\nactivation=relu\n"
       "[convolutional]\nbatch_normalize=1\nfilters=4\nsize=1\nstride=1\npad=1\nactivation=relie\n"
       "[convolutional]\nfilters=6\nsize=3\nstride=2\npad=1\nactivation=logistic\n"
       "[convolutional]\nbatch_normalize=1\nfilters=4\nsize=1\nstride=1\nactivation=linear\n"
       "[convolutional]\nfilters=4\nsize=1\nstride=1\nactivation=linear\n"},
      {"pools",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n"
       "[convolutional]\nfilters=4\nsize=3\nstride=1\npad=1\nactivation=leaky\n"
       "[maxpool]\nsize=2\nstride=2\n"
       "[maxpool]\nsize=2\nstride=1\n"
       "[maxpool]\nsize=3\nstride=1\npadding=0\n"
       "[avgpool]\n"},
      {"connected",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n"
       "[convolutional]\nfilters=4\nsize=3\nstride=2\npad=1\nactivation=leaky\n"
       "[connected]\noutput=6\nactivation=leaky\n"
       "[connected]\nbatch_normalize=1\noutput=5\nactivation=linear\n"
       "[dropout]\nprobability=.5\n"
       "[softmax]\ngroups=1\n"},
      {"route_shortcut",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n"
       "[convolutional]\nfilters=4\nsize=3\nstride=1\npad=1\nactivation=leaky\n"
       "[convolutional]\nfilters=4\nsize=3\nstride=1\npad=1\nactivation=linear\n"
       "[shortcut]\nfrom=-2\nactivation=leaky\n"
       "[route]\nlayers=-1\n"
       "[upsample]\nstride=2\n"
       "[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=linear\n"},
      // A connected layer first reads the net input flattened.
      {"connected_first",
       "[net]\nbatch=1\nheight=4\nwidth=4\nchannels=3\n[connected]\noutput=5\nactivation=relu\n"},
      // Darknet normalises contiguous blocks of inputs / groups values.
      {"softmax_groups_2", "[net]\nbatch=1\nheight=2\nwidth=2\nchannels=3\n[softmax]\ngroups=2\n"},
      {"softmax_groups_4_temperature",
       "[net]\nbatch=1\nheight=2\nwidth=2\nchannels=3\n[softmax]\ngroups=4\ntemperature=2\n"},
      {"crop",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n[crop]\ncrop_height=5\ncrop_width=6\n"
       "[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=linear\n"},
      // Darknet flips only while training: flip=1 reads as flip=0.
      {"crop_flip",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n[crop]\ncrop_height=5\ncrop_width=6\n"
       "flip=1\n[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=linear\n"},
      {"crop_noadjust",
       "[net]\nbatch=1\nheight=8\nwidth=8\nchannels=3\n[crop]\ncrop_height=5\ncrop_width=6\n"
       "noadjust=1\n[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=linear\n"},
  };
  return cfgs;
}

// Debian's descriptions with the input the tests give them.
struct DebianCfg {
  const char* name;
  int h, w;  // 0: the description's own
};

inline const std::vector<DebianCfg>& debian_cfgs() {
  static const std::vector<DebianCfg> cfgs = {
      {"jnet-conv", 0, 0},   {"vgg-conv", 64, 64}, {"darknet19", 64, 64},
      {"yolov3-tiny", 64, 64}, {"yolov2", 64, 64},  {"yolov2-tiny-voc", 64, 64}};
  return cfgs;
}

inline std::string fixture_script() {
  std::ostringstream py;
  py << "import ctypes, importlib.util, os, sys\nimport numpy as np\n"
     << "spec = importlib.util.spec_from_file_location('mk', '" << QYNETD_WEIGHTS_MAKER << "')\n"
     << "mk = importlib.util.module_from_spec(spec)\nspec.loader.exec_module(mk)\n"
     << "def weights(cfg, out, *extra):\n"
     << "    sys.argv = ['mk', cfg, out] + list(extra)\n    mk.main()\n";
  for (const SmallCfg& c : small_cfgs()) {
    py << "open('" << c.name << ".cfg', 'w').write('''" << c.text << "''')\n"
       << "weights('" << c.name << ".cfg', '" << c.name << ".weights', '--seed', '3')\n";
  }
  py << "weights('conv_acts.cfg', 'conv_acts_zero_var.weights', '--seed', '4', "
        "'--batch-norm-variance', '0')\n";
  for (const DebianCfg& c : debian_cfgs()) {
    py << "weights('" << QYNETD_CFG_DIR << "/" << c.name << ".cfg', '" << c.name
       << ".weights', '--seed', '5'";
    if (c.h > 0) py << ", '--height', '" << c.h << "', '--width', '" << c.w << "'";
    py << ")\n";
  }
  // Darknet's own forward on a fixed input, for the reference files.
  py << "dn = ctypes.CDLL('/usr/lib/darknet/libdarknet.so')\n"
     << "dn.load_network.restype = ctypes.c_void_p\n"
     << "dn.load_network.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]\n"
     << "dn.network_predict.restype = ctypes.POINTER(ctypes.c_float)\n"
     << "dn.network_predict.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float)]\n"
     << "x = np.random.default_rng(9).uniform(-1, 1, 3 * 8 * 8).astype(np.float32)\n"
     << "x.tofile('pools_input.bin')\n"
     << "net = dn.load_network(b'pools.cfg', b'pools.weights', 0)\n"
     << "y = dn.network_predict(net, x.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))\n"
     << "np.ctypeslib.as_array(y, shape=(4,)).astype(np.float32).tofile('pools_predict.bin')\n"
     << "net = dn.load_network(b'route_shortcut.cfg', b'route_shortcut.weights', 0)\n"
     << "y = dn.network_predict(net, x.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))\n"
     << "np.ctypeslib.as_array(y, shape=(2 * 16 * 16,)).astype(np.float32)"
        ".tofile('route_shortcut_predict.bin')\n"
     << "open('short_input.bin', 'wb').write(x.tobytes()[:-1])\n";
  return py.str();
}

// The fixture folder (made once per build tree).
inline const std::string& fixture_dir() {
  static const std::string dir = qytest::cached_python_dir(fixture_script());
  return dir;
}

inline std::string debian_cfg(const std::string& name) {
  return std::string(QYNETD_CFG_DIR) + "/" + name + ".cfg";
}

struct ChildResult {
  int status = -1;  // exit status, -1 when killed by a signal
  int signal = 0;
  std::string output;  // standard output and error together
};

// Runs `body` in a forked child whose output goes to a file; the child
// exits 0 when the body returns.
inline ChildResult run_in_child(const std::function<void()>& body) {
  const std::string log = qytest::make_temp_dir() + "/child.log";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  ChildResult r;
  int raw = 0;
  waitpid(pid, &raw, 0);
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
  std::ifstream f(log);
  r.output.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return r;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace dntest

#endif  // QYNETD_TESTS_DARKNET_FIXTURES_H_
