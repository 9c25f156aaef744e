// The framework's values: one reference process per compile (the installed
// framework's python, qypaddle/tools/paddle_reference.py beside this
// library) that loads the model files itself and runs the program as
// written with the framework's static executor, the whole model or one
// operator of it. Requests go over a pipe; arrays travel as .npy files in a
// private temporary folder.
#ifndef QYPADDLE_FRAMEWORK_REFERENCE_RUNNER_H_
#define QYPADDLE_FRAMEWORK_REFERENCE_RUNNER_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "framework/paddle_api.h"

namespace qy {
namespace pd {

class PaddleModel;

class ReferenceRunner {
 public:
  // Starts the process on the model's files; a process that cannot start
  // or load them ends the compile with one line carrying its message.
  explicit ReferenceRunner(PaddleModel* model);
  ~ReferenceRunner();
  ReferenceRunner(const ReferenceRunner&) = delete;
  ReferenceRunner& operator=(const ReferenceRunner&) = delete;

  // Runs the whole model on the feeds (name and value, in the feed
  // variables' types) and fills run_scope with the value of every
  // non-persistable variable of block 0, in the program's variable order.
  void RunModel(const std::vector<std::pair<std::string, const LoDTensor*>>& feeds,
                Scope* run_scope);
  // The operator alone on the scope's values, when an input of it changed
  // since the values were taken; its outputs replace the scope's.
  void RunOp(const OperatorBase& op, const Scope& scope);
  // Requests answered so far (model runs and operator runs).
  int requests() const { return requests_; }

  // The interpreter that runs the reference process: QYPADDLE_PYTHON when
  // set, else the configured one.
  static std::string Python();

 private:
  struct Value {
    std::string name;
    int dtype = FP32;
    bool initialized = false;
    DDim dims;
    LoD lod;
    std::string file;
  };
  std::string write_npy(const LoDTensor& tensor);
  // A request goes out (what it asks, for the lines that name it): its time
  // and the process's work are counted from here.
  void start_request(const std::string& doing);
  // Until `fd` is ready for `events`, watching the process: one that ends,
  // does no work for QYPADDLE_REFERENCE_STALL seconds (10) or has not
  // answered within QYPADDLE_REFERENCE_TIMEOUT (3600) ends the compile with
  // one line (the process killed). Time this program was stopped counts
  // toward neither.
  void await(int fd, short events);
  // The next line of the replies, without its newline; false at their end.
  bool read_line(std::string* line);
  void send(const std::string& request);
  std::vector<Value> receive();
  void read_value(const Value& value, LoDTensor* tensor);
  [[noreturn]] void process_failed(const std::string& what);

  PaddleModel* model_;
  std::string dir_;
  pid_t pid_ = -1;
  int scratch_slot_ = -1;  // the folder's removal on a stop signal
  int lock_fd_ = -1;       // the folder's lock while the run lives
  int request_fd_ = -1;
  int reply_fd_ = -1;
  std::string pending_;  // replies read past the last whole line
  std::string doing_;
  std::chrono::steady_clock::time_point request_start_;
  // When the watch last looked, and how long this program stood still
  // (stopped, then continued) during the request: that time counts toward
  // neither bound.
  std::chrono::steady_clock::time_point last_look_;
  std::chrono::steady_clock::duration stood_still_{};
  // The process's CPU time (clock ticks) when sampled, over the last stall bound.
  std::vector<std::pair<std::chrono::steady_clock::time_point, long long>> samples_;
  int requests_ = 0;
  bool loaded_ = false;  // the process answered its first request
  int files_ = 0;
};

}  // namespace pd
}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_REFERENCE_RUNNER_H_
