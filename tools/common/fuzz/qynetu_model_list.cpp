// qynetu's model-list reader as the program has it: its unit compiled with
// the recording compiler and its main renamed, the reader handed out.
#define main qynetu_program_main
#include "../../../qynetu/src/app/qynetu.cpp"
#undef main

void qynetu_read_model_list(const std::string& path, std::vector<std::string>& models,
                            std::vector<std::string>& weights, std::vector<net_param_t>& params) {
  parse_model_list_file(path, models, weights, params);
}
