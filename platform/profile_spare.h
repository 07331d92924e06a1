// Atomic replacement of a small file that is rewritten often (a profile
// file, a directory's ".hidden"): the new text goes into a spare file beside
// it, and the two trade places in one rename (RENAME_EXCHANGE). The spare
// then holds the old text and takes the next one. Both files stay open
// between replacements; before each, the caller holds whatever lock keeps
// other writers out, and both are checked to still be what their names
// point at.
//
// Where the file does not exist yet, is not a plain file, or the file system
// cannot exchange, a new file is written and renamed over it instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace win16::detail {

class SpareFile {
 public:
  SpareFile(std::string path, std::string sparePath);
  ~SpareFile();
  SpareFile(const SpareFile&) = delete;
  SpareFile& operator=(const SpareFile&) = delete;

  // Makes `text` the file's contents, with permission bits `mode`. 0, with
  // the new file's status in *st, or an errno value with the file as it was.
  int replace(const std::string& text, mode_t mode, struct stat* st);

  // Closes both files; with removeSpare also deletes the spare.
  void release(bool removeSpare);

  const std::string& sparePath() const { return sparePath_; }

 private:
  int openSpare();
  int replaceByRename(const std::string& text, mode_t mode, struct stat* st);

  std::string path_;
  std::string sparePath_;
  int spareFd_ = -1;
  int fileFd_ = -1;
  dev_t spareDev_ = 0;
  ino_t spareIno_ = 0;
  dev_t fileDev_ = 0;
  ino_t fileIno_ = 0;
};

}  // namespace win16::detail
