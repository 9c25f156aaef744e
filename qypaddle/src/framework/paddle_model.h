// A PaddlePaddle inference model as its files hold it: the program (block
// 0's variables and operators as written) and the parameters, read into the
// weight scope. Every fault of the files ends the process with one line
// naming the file.
#ifndef QYPADDLE_FRAMEWORK_PADDLE_MODEL_H_
#define QYPADDLE_FRAMEWORK_PADDLE_MODEL_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/paddle_api.h"

namespace qy {

// Model discovery in a model directory: its entries as "dir/name", in the
// listing's order; whether the first occurrence of a keyword in the path
// ends the path; the first listed path that matches.
std::vector<std::string> get_files(const std::string& dir);
bool keywords_in_filename(const std::string& path, const std::string& keyword);
std::string keywords_in_files(const std::vector<std::string>& files, const std::string& keyword);

namespace pd {

struct ModelFiles {
  std::string program;
  // The combined parameter file; empty with a program file but none beside
  // it. For "__model__" the directory holding one file per parameter.
  std::string params;
  bool combined = true;
};

// The program and parameter files of a model directory; a directory with
// neither form ends the process.
ModelFiles FindModelFiles(const std::string& model_dir);

// Variable kinds of the program (VarType.Type) that the front end tells apart.
enum VarKind : int { LOD_TENSOR = 7, FEED_MINIBATCH = 9, FETCH_LIST = 10 };

struct VarInfo {
  std::string name;
  int kind = LOD_TENSOR;
  int dtype = FP32;  // element type of a tensor variable
  DDim dims;         // as declared (-1 for a free extent)
  bool persistable = false;
};

class PaddleModel {
 public:
  // Reads the program and every parameter it declares.
  static std::unique_ptr<PaddleModel> Load(const ModelFiles& files);
  ~PaddleModel();

  const ModelFiles& files() const { return files_; }
  // Block 0's variables in the program's order.
  const std::vector<VarInfo>& vars() const { return vars_; }
  const VarInfo* FindVarInfo(const std::string& name) const;
  // Feed and fetch targets, ordered by their operators' "col".
  const std::vector<std::string>& feed_names() const { return feed_names_; }
  const std::vector<std::string>& fetch_names() const { return fetch_names_; }
  // Block 0's operators as written, feed and fetch included.
  const std::vector<std::unique_ptr<OperatorBase>>& all_ops() const { return ops_; }
  // The model's parameters (persistable tensors of block 0).
  Scope* weights() { return &weights_; }

  // The runner that operator runs are sent to.
  void set_runner(ReferenceRunner* runner);

 private:
  PaddleModel() = default;
  void read_program();
  void read_params();

  ModelFiles files_;
  std::vector<VarInfo> vars_;
  std::vector<std::string> feed_names_, fetch_names_;
  std::vector<std::unique_ptr<OperatorBase>> ops_;
  Scope weights_;
  ReferenceRunner* runner_ = nullptr;
};

// One serialised tensor (LoD levels, then the tensor itself) from data,
// advancing the offset; every size is checked against what is left before
// anything is allocated. `what` names the file in the failure line.
void ReadSerializedTensor(const std::string& data, size_t* offset, const std::string& what,
                          LoDTensor* tensor);

}  // namespace pd
}  // namespace qy

#endif  // QYPADDLE_FRAMEWORK_PADDLE_MODEL_H_
