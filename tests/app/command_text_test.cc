// Tests of the command-line text: building it from arguments and reading it
// back with NextArgument.
#include "app/command_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qlpack {
namespace {

using Argument = std::pair<std::string, std::string>;  // option, value

// Calls NextArgument until it returns false, letting it move the cursor through the text. A plain
// value comes with an empty option, so each pair shows whether an option preceded it.
std::vector<Argument> ReadAll(const std::string& text) {
  std::vector<Argument> out;
  const char* cursor = text.c_str();
  char option[kOptionSize];
  char value[kValueSize];
  while (NextArgument(&cursor, option, value)) out.emplace_back(option, value);
  return out;
}

TEST(NextArgumentTest, ReadsTheDocumentedForms) {
  struct Case {
    std::string text;
    std::vector<Argument> expected;
  };
  // A slash or backslash at the start of a word begins an option, while the slashes inside
  // C:/media/intro.avi do not. Option names keep their letter case.
  const std::vector<Case> cases = {
      {"/basecomponent \"C:/dev/My Widget.dll\"", {{"basecomponent", "C:/dev/My Widget.dll"}}},
      {"/extracomponent=C:/dev/a.dll", {{"extracomponent", "C:/dev/a.dll"}}},
      {"C:/media/intro.avi", {{"", "C:/media/intro.avi"}}},
      {"a b  c", {{"", "a"}, {"", "b"}, {"", "c"}}},
      // An option at the very end without a value is dropped.
      {"a.xml /basecomponent", {{"", "a.xml"}}},
      {"/basecomponent ", {}},
      {"/version=1.txt b.xml", {{"version", "1.txt"}, {"", "b.xml"}}},
      {"\\Version=2 x", {{"Version", "2"}, {"", "x"}}},
      // A quoted empty value, and an opening quote at the very end.
      {"\"\" b", {{"", ""}, {"", "b"}}},
      {"a \"", {{"", "a"}}},
      // An unquoted value stops at a quote; the quote is passed over.
      {"ab\"cd\"", {{"", "ab"}, {"", "cd"}}},
      {"", {}},
      {"    ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(NextArgumentTest, CutsLongWordsWithoutOverflow) {
  const std::string longOption(50, 'o');
  const std::string longValue(400, 'v');
  // Each buffer holds one character less than its size, to leave room for the ending zero. The
  // cut-off rest must be skipped as well, or it would come back as an extra argument before next.
  const auto args = ReadAll("/" + longOption + " \"" + longValue + "\" next");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0].first, std::string(kOptionSize - 1, 'o'));
  EXPECT_EQ(args[0].second, std::string(kValueSize - 1, 'v'));
  EXPECT_EQ(args[1], Argument("", "next"));
}

// The result is returned even after a refusal, so tests can check that its text is empty. Without
// the error argument a refusal is not reported.
CommandText Build(std::vector<std::string> words, std::string* error = nullptr) {
  std::vector<const char*> argv = {"qlpack"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  CommandText result;
  std::string message;
  const bool ok = BuildCommandText(static_cast<int>(argv.size()), argv.data(), &result, &message);
  if (error != nullptr) *error = ok ? "" : message;
  return result;
}

TEST(BuildCommandTextTest, QuotesValuesAndTurnsDoubleDashIntoOptions) {
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  // Values are quoted even without spaces, because a bare /media/intro.avi would be read back as
  // an option. A lone -- is not written and makes the words after it files, so --x=1 stays whole
  // there. An option left without a value at the end is written bare, and NextArgument drops it.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/media/intro.avi"}, "\"/media/intro.avi\""},
      {{"My Clip.avi", "b.xml"}, "\"My Clip.avi\" \"b.xml\""},
      {{"--basecomponent", "/dev/My Widget.dll"}, "/basecomponent \"/dev/My Widget.dll\""},
      {{"--basecomponent=/dev/W.dll", "a"}, "/basecomponent \"/dev/W.dll\" \"a\""},
      {{"--extracomponent="}, "/extracomponent \"\""},
      {{"a", "--basecomponent"}, "\"a\" /basecomponent"},
      {{"--", "--yes", "--x=1"}, "\"--yes\" \"--x=1\""},
      {{"-", "-x"}, "\"-\" \"-x\""},
  };
  for (const Case& c : cases) {
    std::string error;
    const CommandText built = Build(c.argv, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(built.text, c.text);
  }
}

TEST(BuildCommandTextTest, SwitchesTakeNoValueAndStayOutOfTheText) {
  const CommandText built = Build({"--yes", "a.xml", "--console", "--help", "b.xml"});
  EXPECT_TRUE(built.switches.yes);
  EXPECT_TRUE(built.switches.console);
  EXPECT_TRUE(built.switches.help);
  EXPECT_FALSE(built.switches.version);
  EXPECT_EQ(built.text, "\"a.xml\" \"b.xml\"");
  EXPECT_EQ(built.typed, "a.xml b.xml");

  // Each switch leaves the argument after it alone, whatever it looks like.
  for (const std::string word : {"--yes", "--console", "--help", "--version", "--YES", "--list",
                                  "--test", "--checksums", "--quiet"}) {
    std::string error;
    // If the switch took a value, intro.xml would be missing from the text. --YES shows that
    // letter case does not matter.
    const CommandText next = Build({word, "intro.xml"}, &error);
    EXPECT_EQ(error, "") << word;
    EXPECT_EQ(next.text, "\"intro.xml\"") << word;
  }
  EXPECT_TRUE(Build({"--version"}).switches.version);
  const CommandText tools = Build({"--list", "--test", "--checksums", "--quiet"});
  EXPECT_TRUE(tools.switches.list && tools.switches.test && tools.switches.checksums &&
              tools.switches.quiet);
}

TEST(BuildCommandTextTest, RefusesUnknownOptionsAndSwitchesWithValues) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // The message names the option only up to the =, so --=x is reported as a bare --. A longer word
  // such as --basecomponents does not pass for the option it begins with.
  const std::vector<Case> cases = {
      {{"--hush", "intro.xml"}, "unknown option '--hush' (see qlpack --help)"},
      {{"a.xml", "--Frobnicate=1"}, "unknown option '--Frobnicate' (see qlpack --help)"},
      {{"--basecomponents", "W.dll"}, "unknown option '--basecomponents' (see qlpack --help)"},
      {{"--yes=1"}, "the option '--yes' takes no value"},
      {{"--=x"}, "unknown option '--' (see qlpack --help)"},
  };
  for (const Case& c : cases) {
    std::string error;
    const CommandText built = Build(c.argv, &error);
    EXPECT_EQ(error, c.error) << c.argv[0];
    EXPECT_EQ(built.text, "");
  }
  // After "--" every word is a file, and a single dash is no option.
  std::string error;
  EXPECT_EQ(Build({"--", "--quiet", "-q"}, &error).text, "\"--quiet\" \"-q\"");
  EXPECT_EQ(error, "");
}

TEST(BuildCommandTextTest, RefusesWhatTheTextCannotCarry) {
  // A quote inside a value would end it early when read back, and a space would end an option's
  // name. A value of kValueSize characters leaves no room for the ending zero.
  const std::vector<std::vector<std::string>> refused = {
      {"say \"hi\".txt"},
      {"--basecomponent", "a\"b.dll"},
      {"--basecomponent=a\"b.dll"},
      {std::string(kValueSize, 'x')},
      {"--na me=1"},
  };
  for (const auto& argv : refused) {
    std::string error;
    const CommandText built = Build(argv, &error);
    EXPECT_NE(error, "") << argv[0];
    EXPECT_EQ(built.text, "");
  }
  std::string error;
  // One character less is accepted, which is also the most NextArgument can return, so an accepted
  // value is not cut on reading.
  Build({std::string(kValueSize - 1, 'x')}, &error);
  EXPECT_EQ(error, "");
}

TEST(BuildCommandTextTest, RoundTripsThroughNextArgument) {
  // --version=1.2 has a value and so travels in the text as an option, unlike the bare switch.
  const CommandText built = Build({"--basecomponent", "/a b/W.dll", "/x/y z.avi",
                                   "--extracomponent=/e.dll", "--version=1.2", "plain"});
  const std::vector<Argument> expected = {{"basecomponent", "/a b/W.dll"},
                                          {"", "/x/y z.avi"},
                                          {"extracomponent", "/e.dll"},
                                          {"version", "1.2"},
                                          {"", "plain"}};
  EXPECT_EQ(ReadAll(built.text), expected);
}

}  // namespace
}  // namespace qlpack
