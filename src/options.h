#pragma once
// The command line: the option set "solvane", the usage and version texts.
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {

inline constexpr const char* kVersion = "1.0.0";

struct Options {
  std::string config = "config.json";
  bool daemon = false;
  bool verbose = false;
  bool debug = false;
  int64_t port = 0;
};

struct OptionsResult {
  enum class Outcome { Ok, Help, Error };
  Outcome outcome = Outcome::Ok;
  Options options;
  std::string error;  // the parser's error line, for Outcome::Error
};

// Options take one or two dashes; a value follows after "=" or as the next
// word; a bool stands alone or takes =true/=false. Parsing stops at the
// first word that is not an option, or after a lone "--".
OptionsResult parseOptions(const std::vector<std::string>& args);

// "Usage of solvane:" and one entry per option.
std::string optionSummary();

// The usage text of the command words; program is the invocation path.
std::string usageText(const std::string& program);

}  // namespace solvane
