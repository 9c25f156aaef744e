// The command word of the framework tools (calibrator, jmodel2text): a
// table from name to action, run by name; an unknown name lists the known
// ones in name order and ends the run.
#ifndef TOOLS_COMMON_COMMAND_TABLE_H_
#define TOOLS_COMMON_COMMAND_TABLE_H_

#include <glog/logging.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>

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
    // The program's own line, not a log record: the word and the commands.
    google::FlushLogFiles(google::GLOG_INFO);
    std::cout.flush();
    std::cerr << "Unknown action: " << name << ": give one of " << known << std::endl;
    return 255;
  }
  return found->second();
}

// What follows "give one command after the flags" when the words after the
// flags (argv[1] on) are not one: "" for none, else the first word past the
// command, which the run would drop ("; unexpected argument extra after the
// command quantize: every setting is a --flag=value").
inline std::string extra_command_words(int argc, char** argv) {
  if (argc <= 2) return "";
  return std::string("; unexpected argument ") + argv[2] + " after the command " + argv[1] +
         ": every setting is a --flag=value";
}

#endif  // TOOLS_COMMON_COMMAND_TABLE_H_
