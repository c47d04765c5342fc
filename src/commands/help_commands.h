#pragma once
// The help page of each command: its syntax and what it does, for
// "HELP <command>" and the commands page.
#include <string_view>

namespace solvane {

struct CommandHelp {
  std::string_view name;    // lower case, as the topic word is looked up
  std::string_view syntax;  // "JOIN <#channel> [key]"
  std::string_view text;    // one line
  bool operOnly = false;
};

// The page of the command, by its lower-cased name; nullptr for none.
const CommandHelp* FindCommandHelp(std::string_view name);

}  // namespace solvane
