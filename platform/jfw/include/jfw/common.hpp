// Process-wide state and the fatal-check macro of the framework library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "jfw/jfw_export.h"

namespace jfw {

// Mode of the process: how Net::Forward runs its layers, and which element
// types a network gives its tops when it is built.
class JFW_API Jfw {
 public:
  enum Brew { CPU = 0, INT8 = 1 };

  static Jfw& Get();

  static Brew mode() { return Get().mode_; }
  static void set_mode(Brew mode) { Get().mode_ = mode; }
  static void set_mode(int mode) { Get().mode_ = static_cast<Brew>(mode); }
  // 0 keeps every top's data after a forward; 1 may drop data no later layer reads.
  static int performance() { return Get().performance_; }
  static void set_performance(int performance) { Get().performance_ = performance; }
  static bool use_winograd() { return Get().winograd_; }
  static void set_winograd(bool on) { Get().winograd_ = on; }

 private:
  Jfw() = default;
  Brew mode_ = CPU;
  int performance_ = 0;
  bool winograd_ = false;
};

// Runs a scope in the given mode and gives the process its mode back after.
class JFW_API JfwModeScope {
 public:
  explicit JfwModeScope(Jfw::Brew mode) : saved_(Jfw::mode()) { Jfw::set_mode(mode); }
  ~JfwModeScope() { Jfw::set_mode(saved_); }
  JfwModeScope(const JfwModeScope&) = delete;
  JfwModeScope& operator=(const JfwModeScope&) = delete;

 private:
  Jfw::Brew saved_;
};

// Ends the process (status 255) after logging the collected line at ERROR.
class JFW_API FatalLine {
 public:
  FatalLine(const char* file, int line);
  [[noreturn]] ~FatalLine();
  std::ostream& stream() { return text_; }

 private:
  const char* file_;
  int line_;
  std::ostringstream text_;
};

struct FatalVoidify {
  void operator&(std::ostream&) {}
};

// A value of a model file that its layer does not take: the message (the
// file, the layer and what it takes) is the whole line, without the check's
// text or a log prefix, and the process ends with status 255.
class RefusalLine {
 public:
  std::ostream& stream() { return text_; }
  [[noreturn]] ~RefusalLine() {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr << text_.str() << std::endl;
    std::exit(255);
  }

 private:
  std::ostringstream text_;
};

// Writes `path` with "/", "\\", line breaks and ".." made harmless (in place).
JFW_API void legalizeFileName(std::string& name);
// The path without its last postfix: "a/b.c.prototxt" gives "a/b.c".
JFW_API std::string rmPostfix(std::string path);
// Postfix of the files an optimised model is written to.
inline constexpr char g_opt_postfix1[] = "_optimized";

// Parses the command-line flags and sets up logging once.
JFW_API void GlobalInit(int* pargc, char*** pargv);

// Threshold method and histogram bin count of the calibration.
JFW_API void setThBinnum(const std::string& th_method, int bins);
JFW_API const std::string& thMethod();
JFW_API int thBinnum();

// "<file>: layer '<name>' (<type>)" for the messages of a network being
// loaded; only the layer while no file is being loaded.
JFW_API std::string describe_layer(const std::string& name, const std::string& type);
JFW_API void set_loading_source(const std::string& source);

}  // namespace jfw

// Always-on check: "Check failed: <condition> " followed by the streamed text.
#define JFW_CHECK(condition)                                                      \
  (condition) ? (void)0                                                           \
              : ::jfw::FatalVoidify() & ::jfw::FatalLine(__FILE__, __LINE__).stream() \
                                            << "Check failed: " #condition " "
#define JFW_CHECK_OP(a, op, b)                                                              \
  ((a)op(b)) ? (void)0                                                                      \
             : ::jfw::FatalVoidify() & ::jfw::FatalLine(__FILE__, __LINE__).stream()        \
                                           << "Check failed: " #a " " #op " " #b " (" << (a) \
                                           << " vs. " << (b) << ") "
// Same, with the condition's text given (where the checked expression is
// written differently from the text the check reports).
#define JFW_CHECK_TEXT(condition, text)                                           \
  (condition) ? (void)0                                                           \
              : ::jfw::FatalVoidify() & ::jfw::FatalLine(__FILE__, __LINE__).stream() \
                                            << "Check failed: " text " "
#define JFW_FATAL() ::jfw::FatalVoidify() & ::jfw::FatalLine(__FILE__, __LINE__).stream()
// What a model file brings that its layer does not take, with a message of
// its own: JFW_REFUSE() << ...; or unless a condition holds.
#define JFW_REFUSE() ::jfw::FatalVoidify() & ::jfw::RefusalLine().stream()
#define JFW_REFUSE_UNLESS(condition) (condition) ? (void)0 : JFW_REFUSE()
