// Building the command-line text from the program's arguments, and reading it
// back with NextArgument. See command_text.h.
#include "app/command_text.h"

#include <strings.h>

#include <cstring>

namespace qlpack {
namespace {

// Switches of our own: "--NAME" alone sets the flag. A switch never takes a
// value, so the argument after it stays an argument of its own.
struct SwitchWord {
  const char* name;
  // A pointer to member lets BuildCommandText set whichever flag the table names with one
  // statement, without a branch for each switch.
  bool FrontEndSwitches::*flag;
};
constexpr SwitchWord kSwitchWords[] = {
    {"help", &FrontEndSwitches::help},
    {"version", &FrontEndSwitches::version},
    {"yes", &FrontEndSwitches::yes},
    {"console", &FrontEndSwitches::console},
    {"list", &FrontEndSwitches::list},
    {"test", &FrontEndSwitches::test},
    {"checksums", &FrontEndSwitches::checksums},
    {"quiet", &FrontEndSwitches::quiet},
};

// Option words that carry a value into the command-line text, written
// "--NAME=VALUE" or, unless `equalsOnly`, "--NAME VALUE". "--version=VALUE"
// is accepted and passed over, as older command lines carry it.
struct ValueWord {
  const char* name;
  bool equalsOnly;
};
constexpr ValueWord kValueWords[] = {
    {"basecomponent", false},
    {"extracomponent", false},
    {"version", true},
};

// Ignores case, so "--YES" finds "yes"; null when the word is no switch.
const SwitchWord* FindSwitch(const std::string& name) {
  for (const SwitchWord& word : kSwitchWords) {
    if (strcasecmp(word.name, name.c_str()) == 0) return &word;
  }
  return nullptr;
}

const ValueWord* FindValueWord(const std::string& name) {
  for (const ValueWord& word : kValueWords) {
    if (strcasecmp(word.name, name.c_str()) == 0) return &word;
  }
  return nullptr;
}

// Appends `value` in double quotes, after a separating space when needed.
void AppendQuoted(std::string* text, const std::string& value) {
  // The quotes keep spaces inside one value, and they also keep an absolute path such as "/a/b"
  // from being read as an option, since NextArgument looks for a slash only at an argument's first
  // character.
  if (!text->empty()) text->push_back(' ');
  text->push_back('"');
  text->append(value);
  text->push_back('"');
}

bool CheckValue(const std::string& value, std::string* error) {
  // NextArgument ends a quoted value at the next double quote, so one inside the value would split
  // it in two.
  if (value.find('"') != std::string::npos) {
    *error = "the argument \"" + value +
             "\" holds a double quote, which a command line cannot carry";
    return false;
  }
  // 255 characters pass and 256 are refused, matching the point where NextArgument starts cutting.
  if (value.size() > static_cast<size_t>(kValueSize - 1)) {
    *error = "the argument \"" + value.substr(0, 40) + "...\" is longer than " +
             std::to_string(kValueSize - 1) + " characters";
    return false;
  }
  return true;
}

void AppendTyped(std::string* typed, const std::string& word) {
  if (!typed->empty()) typed->push_back(' ');
  typed->append(word);
}

}  // namespace

// Gathers everything in a local CommandText and assigns *result only at the end, so a failure
// halfway never hands over a partial text.
bool BuildCommandText(int argc, const char* const* argv, CommandText* result,
                      std::string* error) {
  CommandText built;
  bool filesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    // The size test leaves a lone "--" to the check further down. Words with a single dash don't
    // match here and are taken as files.
    if (!filesOnly && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      std::string value;
      const size_t equals = name.find('=');
      const bool hasEquals = equals != std::string::npos;
      if (hasEquals) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      const SwitchWord* flag = FindSwitch(name);
      const ValueWord* word = FindValueWord(name);
      // "version" stands in both tables: bare "--version" sets the flag here, while "--version=3"
      // goes on as a value word.
      if (flag != nullptr && !hasEquals) {
        built.switches.*(flag->flag) = true;
        continue;
      }
      if (word == nullptr || (word->equalsOnly && !hasEquals)) {
        *error = flag != nullptr ? "the option '--" + name + "' takes no value"
                                 : "unknown option '--" + name + "' (see qlpack --help)";
        return false;
      }
      bool hasValue = hasEquals;
      // The next argument is taken whatever it looks like: "--basecomponent --yes" makes "--yes"
      // the value and sets no flag.
      if (!hasValue && i + 1 < argc) {
        value = argv[++i] != nullptr ? argv[i] : "";
        hasValue = true;
      }
      if (hasValue && !CheckValue(value, error)) return false;
      if (!built.text.empty()) built.text.push_back(' ');
      // For "--basecomponent=a b.xml" the text gains /basecomponent "a b.xml" and typed gains
      // /basecomponent a b.xml.
      built.text.push_back('/');
      built.text.append(name);
      AppendTyped(&built.typed, "/" + name);
      if (hasValue) {
        AppendQuoted(&built.text, value);
        AppendTyped(&built.typed, value);
      }
      continue;
    }
    if (!filesOnly && arg == "--") {
      // Only the first "--" is swallowed; a second one is added as a file.
      filesOnly = true;
      continue;
    }
    if (!CheckValue(arg, error)) return false;
    AppendQuoted(&built.text, arg);
    AppendTyped(&built.typed, arg);
  }
  *result = built;
  return true;
}

// Moves *cursor only on success; each false return leaves it where it was, though option and value
// may already be overwritten.
bool NextArgument(const char** cursor, char* option, char* value) {
  const char* p = *cursor;
  if (*p == '\0') return false;
  option[0] = '\0';
  value[0] = '\0';
  while (*p == ' ') ++p;

  if (*p == '/' || *p == '\\') {
    ++p;
    int length = 0;
    while (*p != '\0' && *p != ' ' && *p != '=') {
      // Characters past the 31st are still consumed, so the rest of a long word isn't mistaken for
      // the value.
      if (length < kOptionSize - 1) option[length++] = *p;
      ++p;
    }
    option[length] = '\0';
    if (*p != '\0') ++p;  // the one separator after the option word
  }
  // An option at the end of the text stops here: "/basecomponent" fills option but returns false,
  // so the caller's loop ends without acting on it.
  if (*p == '\0') return false;
  if (*p == ' ') ++p;
  if (*p == '\0') return false;

  int length = 0;
  if (*p == '"') {
    ++p;
    if (*p == '\0') return false;
    // An empty pair of quotes skips this loop and yields an empty value with a true return.
    while (*p != '\0' && *p != '"') {
      if (length < kValueSize - 1) value[length++] = *p;
      ++p;
    }
  } else {
    while (*p != '\0' && *p != ' ' && *p != '"') {
      if (length < kValueSize - 1) value[length++] = *p;
      ++p;
    }
  }
  value[length] = '\0';
  // Steps over the closing quote and one space, leaving the cursor on the next argument or on the
  // terminator, where the next call returns false.
  if (*p == '"') ++p;
  if (*p == ' ') ++p;
  *cursor = p;
  return true;
}

}  // namespace qlpack
