#include "common/net_file_name.h"

#include <string>

namespace qy {

std::string net_file_name_problem(const std::string& net_name, const std::string& outdir) {
  if (net_name.find('/') != std::string::npos || net_name.find("..") != std::string::npos ||
      net_name.find('\0') != std::string::npos)
    return "the net name " + net_name + " names the file of the unified model in " + outdir +
           ": it must hold no \"/\" and no \"..\"";
  // Either would reach a listing or another program's command line as
  // something else: a second name, an option.
  const bool dash = !net_name.empty() && net_name[0] == '-';
  if (!dash && net_name.find('\n') == std::string::npos) return "";
  std::string shown;
  for (const char c : net_name) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "the net name " + shown + (dash ? " begins with a dash" : " holds a line break") +
         ": it names the file of the unified model; give a name without one";
}

}  // namespace qy
