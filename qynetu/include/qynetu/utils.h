// Names of types, option parsers, blob dumps and seeded random data of the
// unified-model front end.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jfw/blob.hpp"

namespace jfw {
class LayerParameter;
}

namespace qycompiler {
// Binary-operation codes of the core's binary layers.
enum QyBinaryType {
  ADD = 0,
  SUB = 1,
  MUL = 2,
  DIV = 3,
  MAX = 4,
  MIN = 10000,
  GT = 10001,
  GE = 10002,
  LT = 10003,
  LE = 10004,
  EQ = 10005,
  NE = 10006,
  SQUARED_DIFF = 10007,
  FLOOR_MOD = 10008,
  FLOOR_DIV = 10009,
};
}  // namespace qycompiler

namespace qynetu {

// Random data of one net input: type and bounds (NaN: the type's range).
struct Desc {
  jfw::blob_data_type dtype;
  float low;
  float high;
};

std::string get_dtype_string(jfw::blob_data_type dtype);
std::string get_blob_type_string(jfw::blob_type type);
std::string get_binary_op_string(qycompiler::QyBinaryType op);
int get_blob_type_len(jfw::blob_data_type dtype);

std::string get_shape_string(const std::vector<int>& shape, std::string prefix, std::string suffix);
std::string int2hex_string(int value);
std::string convert_pb_msg_to_json(const google::protobuf::Message& msg);

std::vector<std::vector<int>> parse_input_shapes(const std::string& text);
void parse_extract_string(const std::string& text, int& start, int& stop);
void get_extract_model_paths(const std::string& model, int start, int stop, std::string& proto_path,
                             std::string& weight_path);
std::vector<std::string> parse_multiple_substrs(const std::string& text, char delimiter);
std::vector<std::string> parseBrace(const std::string& text);
std::map<int, Desc> parseDesc(const std::string& text);

std::shared_ptr<std::vector<int*>> get_shapes_shared_ptr(
    const std::vector<std::vector<int>>& shapes);
std::shared_ptr<std::vector<const char*>> get_names_shared_ptr(
    const std::vector<std::string>& names);

int dump_blob(const jfw::Blob<float>* blob);

extern int g_primes[7];

void gen_random_data(void* data, int count, jfw::blob_data_type dtype, int seed, float low,
                     float high);
std::vector<int> gen_random_shape(unsigned int min_rank, unsigned int max_rank, unsigned int max_n,
                                  unsigned int max_c, unsigned int max_hw, unsigned int max_size);
std::vector<std::vector<int>> gen_broadcast_binary_shapes(unsigned int min_rank,
                                                          unsigned int max_rank, bool fast);
void simple_factorize(int n, int* exponents, int* cofactor);
uint64_t get_tensor_size(std::vector<int>& shape);

}  // namespace qynetu
