// The table of the environment variables a compile run reads and the
// judgement of each kind of value.
#include "common/env_judge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>

namespace qy_env {

namespace {

enum class kind {
  letter_switch,   // on when the value starts with 1, T or t
  presence,        // on when set at all, whatever the value
  whole_number,    // read with atoi
  layer_ids,       // every character other than a digit or '.' separates ids
  offload_ids,     // "all" (any word that starts with 'a') or layer ids
  tolerance_pair,  // the check's cosine and L2 bounds, two numbers
  dtype_mode,      // auto or a 16-bit float type
  readable_file,   // a text file read whole
  group_file,      // read when there, written (beside it when there) after a search
  folder_list,     // ':'-separated folders
  tensor_map,      // name:[d0,d1,...] entries separated by ';'
  memory_size,     // bytes: decimal or 0x-prefixed hexadecimal, above 0
  signed_size,     // bytes: a decimal number at the start of the text
  program,         // a program the run starts
  output_folder,   // a folder the run writes files into
  thread_counts,   // the OpenMP runtime's: whole numbers above 0, split by ','
  one_switch,      // on for exactly "1"
};

struct variable {
  const char* name;
  kind how;
  const char* what;   // what it sets, for the lines
  int unset_value{};  // a whole number's value when the variable is not set
  unsigned who = compile_run;
};

// Debug and test switches of the backend's dumps are left out: they only
// choose what is written beside a run, never what is compiled.
constexpr variable kVariables[] = {
    {"QYCOMPILER_EXPORT_GRAPH", kind::letter_switch, "the graph's DOT file"},
    {"QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE", kind::letter_switch, "the net inputs' types"},
    {"QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE", kind::letter_switch, "the net outputs' types"},
    {"USING_GENETIC", kind::presence, "the genetic layer-group search"},
    {"QYCOMPILER_SAVE_ATOMIC_IO", kind::presence, "the C model's atomic-operation files"},
    {"QYLANG_DEBUG_MIDDLE_TENSORS", kind::presence, "the graph language's middle tensors"},
    {"USING_CPU_TOPK", kind::whole_number, "top-k on the host"},
    {"USING_CPU_INTERP", kind::whole_number, "resizing on the host"},
    {"USING_CPU_RANDOM_UNIFORM", kind::whole_number, "random numbers on the host"},
    {"QY_CONV3D_IC_THRESHOLD", kind::whole_number, "the 3-D convolution's channel threshold", 10},
    {"QYCOMPILER_GROUP_SEARCH_COUNT", kind::whole_number, "the layer-group search's tries", -1},
    {"QYCOMPILER_SHOW_LOCAL_DATA", kind::whole_number, "the local slices in the log"},
    {"QYCOMPILER_ONNX_NMS_TPU_ENABLE", kind::whole_number, "ONNX NMS on the chip"},
    {"QYCOMPILER_FLOAT16_LAYER_IDS", kind::layer_ids, "the layers made FP16"},
    {"QYCOMPILER_BFLOAT16_LAYER_IDS", kind::layer_ids, "the layers made BF16"},
    {"QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID", kind::layer_ids, "the layers kept global"},
    {"QYCOMPILER_DUMP_STATIC_DATA", kind::layer_ids, "the layers whose data is dumped"},
    {"QYCOMPILER_DISABLE_CPU_OFFLOADING", kind::offload_ids, "the layers kept off the host"},
    {"QYCOMPILER_CMP_TOLERANCE", kind::tolerance_pair, "the check's bounds"},
    {"QYCOMPILER_LAYER_DTYPE_MODE", kind::dtype_mode, "the layers made 16-bit"},
    {"QYCOMPILER_LAYER_DTYPE_FILE", kind::readable_file, "the layers' types"},
    {"QYCOMPILER_LAYER_GROUP_FILE", kind::group_file, "the layer groups"},
    {"QYCOMPILER_PLUGIN_PATH", kind::folder_list, "the plug-in libraries"},
    {"QYCOMPILER_SET_TENSOR_SHAPE", kind::tensor_map, "the tensors' shapes"},
    {"QYCOMPILER_SET_TENSOR_DATA", kind::tensor_map, "the tensors' data"},
    {"CMODEL_GLOBAL_MEM_SIZE", kind::memory_size, "the C model's device memory"},
    {"MAX_GLOBAL_MEMORY_BULK", kind::signed_size, "the largest device-memory chunk"},
    {"QYPADDLE_PYTHON", kind::program,
     "the Python of a venv that has paddlepaddle (the reference run)", 0, paddle_run},
    {"QYCOMPILER_DUMP_TENSOR_BY_CPU", kind::layer_ids, "the tensors dumped on the host"},
    {"QYCOMPILER_STAT_ERR", kind::one_switch, "error statistics in place of the check"},
    // Read by the OpenMP runtime as the program loads: it warns and goes on
    // with every core for a value it does not take.
    {"OMP_NUM_THREADS", kind::thread_counts, "the number of threads", 0,
     compile_run | paddle_run | forward_bench | any_program},
    {"QUANT_FORWARD_DUMP", kind::output_folder, "the folder of every tensor's values", 0,
     forward_bench},
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The start of a number as atoi reads it: blanks, a sign, then digits.
const char* digits_start(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+' || *text == '-') ++text;
  return text;
}

bool has_digit(const std::string& text) {
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c))) return true;
  return false;
}

// The floats the tolerance reader finds: everything other than a digit or
// '.' separates them.
std::set<float> float_set(std::string text) {
  for (char& c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') c = ' ';
  std::istringstream in(text);
  std::set<float> values;
  for (float v; in >> v;) values.insert(v);
  return values;
}

// "" for a regular file, else why the run would not read it (a FIFO would
// hold the run until something writes to it).
std::string not_a_plain_file(const std::string& path, bool missing_is_fine) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT && missing_is_fine ? std::string() : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return "";
}

void judge(const variable& v, const std::string& value, judgement& out) {
  const std::string head = std::string(v.name) + "=" + value;
  auto refuse = [&](const std::string& why) {
    if (out.refusal.empty()) out.refusal = head + ": " + why;
  };
  auto note = [&](const std::string& how) { out.notes.push_back(head + ": " + how); };
  // An empty value is nothing or off to most readers; to these it is a value.
  if (value.empty()) {
    if (v.how == kind::presence)
      note(std::string("taken as on (") + v.what + "): unset the variable to turn it off");
    else if (v.how == kind::whole_number && v.unset_value != 0)
      note(std::string("taken as 0 (") + v.what + "), not as unset (" +
           std::to_string(v.unset_value) + "); unset the variable or give a whole number");
    else if (v.how == kind::memory_size || v.how == kind::signed_size)
      refuse(std::string("empty; give ") + v.what + " in bytes, or unset the variable");
    else if (v.how == kind::program || v.how == kind::output_folder)
      refuse(std::string("empty; give ") + v.what + ", or unset the variable");
    else if (v.how == kind::thread_counts)
      refuse(std::string("empty; give ") + v.what +
             ", a whole number above 0, or unset the variable");
    return;
  }
  switch (v.how) {
    case kind::letter_switch: {
      const char c = value[0];
      if (std::strchr("1Tt0Ff", c) == nullptr)
        note(std::string("taken as off (") + v.what +
             "); a value that starts with 1, T or t turns it on");
      break;
    }
    case kind::presence: {
      const std::string l = lower(value);
      if (l == "0" || l == "false" || l == "off" || l == "no")
        note(std::string("taken as on (") + v.what +
             "): any value turns it on; unset the variable to turn it off");
      break;
    }
    case kind::whole_number: {
      const char* start = digits_start(value.c_str());
      if (!std::isdigit(static_cast<unsigned char>(*start))) {
        note(std::string("holds no number: taken as 0 (") + v.what + "); give a whole number");
        break;
      }
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(value.c_str(), &end, 10);
      if (errno == ERANGE || n > INT_MAX || n < INT_MIN) {
        refuse("past the range of a whole number of 32 bits; give a smaller one");
        break;
      }
      while (std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (*end != '\0')
        note("taken as " + std::to_string(n) + " (" + v.what + "); the text after it is left");
      break;
    }
    case kind::offload_ids:
      if (value[0] == 'a') break;
      // fall through
    case kind::layer_ids:
      if (!has_digit(value))
        note(std::string("holds no layer id: it selects no layer (") + v.what +
             "); give layer ids such as 3,5" + (v.how == kind::offload_ids ? ", or all" : ""));
      break;
    case kind::tolerance_pair: {
      const std::set<float> values = float_set(value);
      if (values.size() != 2) {
        note(
            "not two numbers, so it loosens nothing; give the cosine and the L2 tolerance, "
            "e.g. 0.99,0.9");
      } else if (*values.rbegin() > 1.0f) {
        note("no similarity reaches a bound above 1, so it loosens nothing; give two numbers "
             "from 0 to 1, e.g. 0.99,0.9");
      }
      break;
    }
    case kind::dtype_mode: {
      static const std::set<std::string> taken = {"auto",  "fp16", "f16",     "float16",
                                                  "bfp16", "bf16", "bfloat16"};
      // "auto" is matched as written; the type names in any case.
      const std::string l = lower(value);
      if ((l == "auto" && value != "auto") || taken.count(l) == 0)
        note(
            "selects no layer; give auto, or fp16, f16, float16, bfp16, bf16 or bfloat16 (any "
            "case)");
      break;
    }
    case kind::readable_file: {
      const std::string why = not_a_plain_file(value, false);
      if (why == "it is a folder" || why == "it is not a regular file")
        refuse(why + "; give the text file of the layers' types");
      else if (!why.empty())
        note("cannot be read (" + why + "): it sets no layer's type");
      break;
    }
    case kind::group_file: {
      const std::string why = not_a_plain_file(value, true);
      if (!why.empty()) refuse(why + "; give the layer-group file (made by a search when absent)");
      break;
    }
    case kind::folder_list: {
      size_t start = 0;
      while (start <= value.size()) {
        size_t colon = value.find(':', start);
        if (colon == std::string::npos) colon = value.size();
        const std::string entry = value.substr(start, colon - start);
        struct stat st;
        if (!entry.empty() && (stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
          note(entry + " is not a folder: no plug-in is loaded from it");
        start = colon + 1;
      }
      break;
    }
    case kind::tensor_map: {
      std::istringstream in(value);
      for (std::string entry; std::getline(in, entry, ';');) {
        if (entry.find_first_not_of(' ') != std::string::npos &&
            entry.find(':') == std::string::npos)
          note("'" + entry + "' has no ':', it is left; give name:[d0,d1,...] entries split by ;");
      }
      break;
    }
    case kind::memory_size: {
      // Hexadecimal after 0x, else decimal (a leading 0 is not octal).
      const char* p = value.c_str();
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
      const char* digits = hex ? p + 2 : p;
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::isxdigit(static_cast<unsigned char>(*digits))
                                       ? std::strtoull(digits, &end, hex ? 16 : 10)
                                       : 0;
      if (end != nullptr)
        while (std::isspace(static_cast<unsigned char>(*end))) ++end;
      if (end == nullptr || end == digits || *end != '\0' || errno == ERANGE || n == 0)
        refuse(std::string("give ") + v.what +
               " in bytes: a decimal or 0x-prefixed hexadecimal number above 0");
      break;
    }
    case kind::signed_size: {
      const char* start = digits_start(value.c_str());
      errno = 0;
      const long long n = std::strtoll(value.c_str(), nullptr, 10);
      if (!std::isdigit(static_cast<unsigned char>(*start)) || errno == ERANGE || n <= 0)
        refuse(std::string("give ") + v.what + " in bytes: a decimal number above 0");
      break;
    }
    case kind::program: {
      std::string why = not_a_plain_file(value, false);
      if (why.empty() && access(value.c_str(), X_OK) != 0) why = "it is not executable";
      if (!why.empty()) refuse(why + "; give " + v.what + ", or unset the variable");
      break;
    }
    case kind::thread_counts: {
      // As the runtime reads it: blanks, a '+', digits of a number above 0;
      // a ',' before each further level's count.
      const char* p = value.c_str();
      bool taken = true;
      for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '+') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
          taken = false;
          break;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(p, &end, 10);
        if (errno == ERANGE || n == 0 || n > INT_MAX) {
          taken = false;
          break;
        }
        p = end;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') break;
        if (*p != ',') {
          taken = false;
          break;
        }
        ++p;
      }
      if (!taken)
        refuse(std::string("give ") + v.what +
               ": a whole number above 0 (e.g. 4), or counts per level split by ',' (4,2), or "
               "unset the variable");
      break;
    }
    case kind::one_switch:
      if (value != "0" && value != "1")
        note(std::string("taken as off (") + v.what + "); only 1 turns it on");
      break;
    case kind::output_folder: {
      struct stat st;
      std::string why;
      if (stat(value.c_str(), &st) != 0)
        why = std::strerror(errno);
      else if (!S_ISDIR(st.st_mode))
        why = "it is not a folder";
      else if (access(value.c_str(), W_OK | X_OK) != 0)
        why = "it is not writable";
      if (!why.empty()) refuse(why + "; give " + v.what + " (an existing folder), or unset it");
      break;
    }
  }
}

}  // namespace

judgement judge_environment(unsigned who) {
  judgement out;
  for (const variable& v : kVariables) {
    if ((v.who & who) == 0) continue;
    const char* value = std::getenv(v.name);
    if (value != nullptr) judge(v, value, out);
  }
  return out;
}

std::string judge_and_note(unsigned who) {
  const judgement j = judge_environment(who);
  if (!j.notes.empty()) {
    std::cout.flush();
    for (const std::string& line : j.notes) std::cerr << line << "\n";
    std::cerr.flush();
  }
  return j.refusal;
}

}  // namespace qy_env
