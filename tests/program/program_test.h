// What the program's tests share: a temporary folder for real files, a
// temporary XDG_CONFIG_HOME for the real record file, and a run of the real
// program on the headless host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/headless/headless.h"
#include "platform/files/dos.h"
#include "platform/windows.h"

namespace vumbletest {

// The caption of every box of the trash operations.
inline constexpr const char* kTitle = "Vumble";
inline constexpr UINT kYesNo = MB_YESNO | MB_ICONQUESTION;              // 0x24
inline constexpr UINT kYesNoCancel = MB_YESNOCANCEL | MB_ICONQUESTION;  // 0x23
inline constexpr UINT kOkCancel = MB_OKCANCEL | MB_ICONEXCLAMATION;     // 0x31

// `prefix` and then `n`, as in "f12". Appended, not `"f" + std::to_string(n)`:
// GCC 12 at -O3 warns falsely (-Wrestrict) on inserting a literal before a
// string.
inline std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

// A box of the program's, with its caption and flags checked.
headless::ExpectedBox box(std::string text, int answer, UINT flags,
                          headless::Step whileUp = {});
// "Empty Trash?" as closing a non-empty trash asks it.
headless::ExpectedBox emptyTrashQuestion(int answer);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path in the temporary folder (not made).
  std::string path(const std::string& name) const;
  // A regular file with a little content; its path.
  std::string makeFile(const std::string& name);
  std::string makeDir(const std::string& name);
  // A path of exactly `length` bytes in the temporary folder, through
  // folders named `folderName` (cut to what fits, at most 255 bytes), with
  // its folders made where the system can name them; the file itself is
  // not made.
  std::string deepPath(std::size_t length,
                       const std::string& folderName = std::string(200,
                                                                   'd')) const;

  // The attribute bits the file services report, the trash's own mark
  // aside; -1 when they cannot be read.
  int attrib(const std::string& p) const;
  // Whether the file bears the trash's own mark (_A_TRASHED).
  bool trashMarked(const std::string& p) const;
  void setAttrib(const std::string& p, WORD bits) const;
  void hide(const std::string& p) const;
  static bool exists(const std::string& p);
  // Sets inode flags (FS_IMMUTABLE_FL, FS_APPEND_FL) on a file or folder as
  // chattr does; they are cleared at the test's end. False where the file
  // system keeps none, or without the right to set them.
  bool setInodeFlags(const std::string& p, int flags);
  bool clearInodeFlags(const std::string& p, int flags);

  // The record file: its path, its text, and the key names of its section
  // "TrashedFiles" in file order, read from the disk.
  std::string recordPath() const;
  void writeRecord(const std::string& text) const;
  // Puts entries in the trash as drops would have: the files that are there
  // hidden, their entries recorded with their identities.
  void trash(const std::vector<std::string>& entries) const;
  std::string recordText() const;
  std::vector<std::string> recordKeys() const;
  // The value of a key of "TrashedFiles" as a reader of the file sees it;
  // "<none>" when the key is not there.
  std::string recordValue(const std::string& key) const;

  // Runs the program from WinMain to its end; the services' caches are
  // flushed and forgotten afterwards, as if the process ended.
  headless::Result run(headless::Script script, const char* cmdLine = "",
                       int nCmdShow = SW_SHOWNORMAL);

  std::string root_;    // the temporary folder
  std::string files_;   // root_/files: the user's files
  std::string config_;  // root_/config: XDG_CONFIG_HOME

 private:
  std::vector<std::pair<std::string, int>> flagged_;  // by setInodeFlags
};

// The run ended by itself, with exit code 0, every box as expected.
void expectCleanRun(const headless::Result& r);

// Lines of the main window's list, from a step.
std::vector<std::string> listLines(headless::Desktop& d);

// The texts of the boxes a run showed.
std::vector<std::string> boxTexts(const headless::Result& r);

// Runs `body` in a child process without root's rights (as the user nobody
// when the tests run as root) and returns what it wrote with `report`. The
// child's own failures come back as lines beginning "FAIL"; a report that
// begins "SKIP" means the child could not give up root's rights.
std::string runUnprivileged(
    const std::function<void(std::function<void(const std::string&)> report)>&
        body);

// Within runUnprivileged's body: the run's failures ("FAIL ...") and its
// exit status ("exit N"), as report lines.
void reportRun(const headless::Result& r,
               const std::function<void(const std::string&)>& report);

}  // namespace vumbletest
