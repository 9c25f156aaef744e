// The command word of the framework tools (calibrator, jmodel2text): a
// table from name to action, run by name; an unknown name lists the known
// ones in name order and ends the run.
#ifndef TOOLS_COMMON_COMMAND_TABLE_H_
#define TOOLS_COMMON_COMMAND_TABLE_H_

#include <glog/logging.h>

#include <functional>
#include <map>
#include <string>

#include "jfw/common.hpp"

using CommandTable = std::map<std::string, std::function<int()>>;

// `program` names the tool in the "Available <program> actions:" line.
inline int run_command_word(const CommandTable& commands, const std::string& name,
                            const std::string& program) {
  const auto found = commands.find(name);
  if (found == commands.end()) {
    LOG(ERROR) << "Available " << program << " actions:";
    for (const auto& entry : commands) LOG(ERROR) << "\t" << entry.first;
    std::string known;
    for (const auto& entry : commands) known += (known.empty() ? "" : ", ") + entry.first;
    JFW_FATAL() << "Unknown action: " << name << ": give one of " << known;
  }
  return found->second();
}

#endif  // TOOLS_COMMON_COMMAND_TABLE_H_
