// What the suite relies on in vumble-headless itself: a box nobody expected
// is answered so that nothing is deleted and the run fails; a command it
// cannot carry out fails the run; the end of the script closes the program
// as a person would; an escaped word names the bytes it stands for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/harness.h"

namespace faults {
namespace {

struct DriverCase {
  const char* name;
  const char* script;  // after a drop of the file; FILE stands for its path
  int status;
  const char* box;  // the first box's line begins so; "" for none
  bool fileLeft;    // the dropped file still exists afterwards
  bool readOnly = false;
};

const DriverCase kCases[] = {
    {"UnexpectedQuestionIsAnsweredNo", "quit\n", 3, "box-unexpected no ", true},
    {"UnexpectedThreeWayQuestionIsCancelled",
     "empty\nanswer no Empty Trash?\nquit\n", 3, "box-unexpected cancel 0x23 ",
     true, true},
    {"EmptyDeletesWithoutAQuestion", "empty\nquit\n", 0, "", false},
    {"UnknownCommandFails", "frobnicate\nanswer no Empty Trash?\nquit\n", 3,
     "box no ", true},
    {"EndOfScriptCloses", "answer no Empty Trash?\n", 0, "box no ", true},
    {"BadEscapeFails", "drop \\xZZ\nanswer no Empty Trash?\nquit\n", 3,
     "box no ", true},
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(DriverTest, Behaves) {
  const DriverCase& c = GetParam();
  Sandbox sb;
  // Words that need escaping: a blank and a tab.
  const std::string file = sb.data() + "/a file\tx";
  writeFile(file, "x");
  if (c.readOnly) chmod(file.c_str(), 0444);
  Outcome o = sb.run("drop " + escaped(file) + "\n" + c.script);
  EXPECT_EQ(o.status, c.status);
  std::string first;
  for (const std::string& line : o.output)
    if (line.rfind("box", 0) == 0 && first.empty()) first = line;
  EXPECT_EQ(first.rfind(c.box, 0), 0u) << first;
  if (std::string(c.box).empty()) {
    EXPECT_EQ(first, "");
  }
  EXPECT_EQ(exists(file), c.fileLeft);
  ASSERT_FALSE(o.output.empty());
  EXPECT_EQ(o.output.back(), "exit 0");
  if (c.fileLeft) {
    EXPECT_EQ(sb.record().keys, std::vector<std::string>{file});
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, DriverTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DriverCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
