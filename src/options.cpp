/*
 * Parses the command-line options and builds the help texts. The table kOptions drives both the
 * parser and the option summary: a row ties a name to a member pointer into Options, and the
 * pointer's type decides how the value is read and shown. parseOptions starts from the defaults
 * and writes through those pointers as it goes, so options read before an error stay set in the
 * result. usageText is written out by hand, so a new option has to be added there as well as in
 * the table.
 */
#include "options.h"

#include <charconv>
#include <variant>

#include "util/format.h"

namespace solvane {
namespace {

using Field = std::variant<std::string Options::*, bool Options::*, int64_t Options::*>;

struct OptionDef {
  const char* name;
  Field field;
  const char* help;
};

// Sorted by name: the summary lists them in this order.
const OptionDef kOptions[] = {
    {"config", &Options::config, "Path to configuration file"},
    {"daemon", &Options::daemon, "Run as daemon (background)"},
    {"debug", &Options::debug, "Enable extremely detailed debug logging (shows all IRC messages)"},
    {"port", &Options::port, "Override port from config"},
    {"verbose", &Options::verbose, "Enable verbose logging"},
};

const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Decimal with an optional sign; the error is the reason's text.
bool parseInt(std::string_view s, int64_t& out, std::string& error) {
  // Only one sign is skipped, so "+-5" leaves "-5" and fails the digit check, as does a sign
  // alone.
  std::string_view digits = s.substr(!s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "parse error";
    return false;
  }
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  // The digits are already checked, so range is the only way left to fail; out then keeps its
  // previous value.
  if (std::from_chars(s.data(), s.data() + s.size(), out).ec != std::errc()) {
    error = "value out of range";
    return false;
  }
  return true;
}

}  // namespace

// Parsing starts at args[0], so a command word in front would end it at once.
OptionsResult parseOptions(const std::vector<std::string>& args) {
  OptionsResult result;
  auto fail = [&result](std::string error) {
    result.outcome = OptionsResult::Outcome::Error;
    result.error = std::move(error);
    return result;
  };
  for (size_t i = 0; i < args.size();) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = word[1] == '-' ? 2 : 1;
    if (dashes == 2 && word.size() == 2) break;  // "--" ends the options
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + word);
    }
    // Moves past the option before its value is looked for, so args[i] below is the following
    // word.
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits: "-config=a=b" gives the value "a=b". hasValue keeps "-config=",
    // an explicit empty value, apart from no value at all.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "h" || name == "help") {
        result.outcome = OptionsResult::Outcome::Help;
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // A bool never takes the next word: "-daemon false" turns daemon on, and "false" then ends the
    // parsing.
    if (auto* flag = std::get_if<bool Options::*>(&def->field)) {
      bool b = true;
      if (hasValue && value != "true") {
        if (value != "false") {
          return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
        }
        b = false;
      }
      result.options.*(*flag) = b;
      continue;
    }
    if (!hasValue) {
      if (i == args.size()) return fail("flag needs an argument: -" + name);
      // The next word is taken whatever it looks like, so "-port -5" reads -5 and "-config -debug"
      // names a file "-debug".
      value = args[i++];
    }
    if (auto* text = std::get_if<std::string Options::*>(&def->field)) {
      result.options.*(*text) = value;
      continue;
    }
    std::string why;
    if (!parseInt(value, result.options.*std::get<int64_t Options::*>(def->field), why)) {
      return fail("invalid value " + quote(value) + " for flag -" + name + ": " + why);
    }
  }
  return result;
}

std::string optionSummary() {
  // A default-constructed Options supplies the default shown for config, so the text follows a
  // change in the struct.
  const Options defaults;
  std::string out = "Usage of solvane:\n";
  for (const auto& def : kOptions) {
    out += Sprintf("  -%s", def.name);
    if (std::holds_alternative<std::string Options::*>(def.field)) out += " string";
    if (std::holds_alternative<int64_t Options::*>(def.field)) out += " int";
    out += Sprintf("\n    \t%s", def.help);
    if (std::string_view(def.name) == "config") out += " (default " + quote(defaults.config) + ")";
    out += "\n";
  }
  return out;
}

std::string usageText(const std::string& program) {
  const char* p = program.c_str();
  std::string out = Sprintf("Solvane %s - Modern IRC Server\n\n", kVersion);
  out += Sprintf("Usage: %s <command> [options]\n\n", p);
  out +=
      "Commands:\n"
      "  start       Start the IRC server\n"
      "  stop        Stop the IRC server\n"
      "  restart     Restart the IRC server\n"
      "  status      Show server status\n"
      "  reload      Reload configuration\n"
      "  version     Show version information\n"
      "  help        Show this help message\n"
      "\n"
      "Options:\n"
      "  -config <file>    Path to configuration file (default: config.json)\n"
      "  -daemon           Run as daemon (background process)\n"
      "  -verbose          Enable verbose logging\n"
      "  -debug            Enable extremely detailed debug logging (shows all IRC messages)\n"
      "  -port <port>      Override port from configuration\n"
      "\n"
      "Examples:\n";
  out += Sprintf("  %s start                    # Start with default config\n", p);
  out += Sprintf("  %s start -config custom.json # Start with custom config\n", p);
  out += Sprintf("  %s start -daemon            # Start as background daemon\n", p);
  out += Sprintf("  %s stop                     # Stop the server\n", p);
  out += Sprintf("  %s status                   # Check if server is running\n", p);
  out += "\n";
  return out;
}

}  // namespace solvane
