// Turning the program's arguments into one command-line text and reading that
// text back one argument at a time. The text is what the batch's command-line
// mode reads: values in double quotes, option words introduced by a slash.
// Pure text handling: no file system, no windows. Thread-compatible.
#pragma once

#include <string>

namespace qlpack {

// Sizes of the buffers NextArgument fills, terminator included.
inline constexpr int kOptionSize = 32;  // option words keep at most 31 characters
inline constexpr int kValueSize = 256;  // values keep at most 255 characters

// The front-end switches handled before the command-line text is built.
// Each is a word of kSwitchWords in command_text.cc: adding a switch is a
// flag here and one line there.
struct FrontEndSwitches {
  bool help = false;     // --help: print usage and do nothing else
  bool version = false;  // --version: print name and version, do nothing else
  bool yes = false;      // --yes: answer Yes to every overwrite question
  bool console = false;  // --console: keep the terminal front end
  bool list = false;     // --list: list the archives named, write nothing
  bool test = false;     // --test: test the archives named, write nothing
  bool checksums = false;  // --checksums: members packed carry both block checksums
  bool quiet = false;    // --quiet: print errors only
};

// What BuildCommandText produces from the arguments.
struct CommandText {
  FrontEndSwitches switches;
  // The text NextArgument reads: every value in double quotes, every option
  // "--NAME=VALUE" or "--NAME VALUE" written as /NAME followed by the quoted
  // value. Empty when the arguments name nothing but switches.
  std::string text;
  // The arguments other than switches joined by single spaces, unquoted: the
  // text the user typed, used when a file is looked for in the program's
  // folder.
  std::string typed;
};

// Builds the command-line text from argv[1] .. argv[argc - 1]. Option words
// are compared ignoring case.
// A switch word ("--help", "--version", "--yes", "--console", "--list",
// "--test", "--checksums", "--quiet") sets its flag and takes no value. A
// value word ("--basecomponent", "--extracomponent", "--version=VALUE")
// becomes the option word NAME with its value; "--NAME" as the last
// argument becomes an option without a value (which NextArgument drops).
// A lone "--" makes every later argument a file.
// Returns false and a message in *error when an argument cannot be used:
// an unknown option ("unknown option '--frobnicate' (see qlpack --help)"), a
// switch given a value, a value holding a double quote, or a value longer
// than kValueSize - 1 characters (it would be cut and then name another
// file). *result is left empty on failure.
[[nodiscard]] bool BuildCommandText(int argc, const char* const* argv, CommandText* result,
                                    std::string* error);

// Reads one argument from the text at *cursor and moves *cursor past it.
// Fills `option` (kOptionSize bytes; empty for a plain value) and `value`
// (kValueSize bytes); longer words are cut to fit, never written past the
// buffers. Returns false when no argument is left, and when an option at the
// very end of the text has no value (it is dropped).
// Preconditions: *cursor points into a NUL-terminated text.
bool NextArgument(const char** cursor, char* option, char* value);

}  // namespace qlpack
