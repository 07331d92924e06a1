// Atomic replacement of a small file that is rewritten often (a profile
// file, a directory's ".hidden"): the new text goes into a spare file beside
// it, and the two trade places in one rename (RENAME_EXCHANGE). The spare
// then holds the old text and takes the next one. Both files stay open
// between replacements; before each, the caller holds whatever lock keeps
// other writers out, and both are checked to still be what their names
// point at.
//
// The spare is rewritten only from the first byte where it differs from the
// new text, so adding a line at the end costs the line, not the file.
//
// Where the file does not exist yet, is not a plain file, or the file system
// cannot exchange, a new file is written and renamed over it instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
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
  // `unchanged`: how many leading bytes of `text` the file holds already (0
  // when unknown); only what differs from the spare is written into it.
  // `cur`: the file's lstat, taken under the caller's lock, or null.
  int replace(const std::string& text, std::size_t unchanged, mode_t mode,
              const struct stat* cur, struct stat* st);
  int replace(const std::string& text, mode_t mode, struct stat* st) {
    return replace(text, 0, mode, nullptr, st);
  }

  // Closes both files; with removeSpare also deletes the spare.
  void release(bool removeSpare);

  const std::string& sparePath() const { return sparePath_; }

 private:
  int openSpare();
  int replaceByRename(const std::string& text, mode_t mode, struct stat* st);
  // After the spare was renamed over the file: the spare's descriptor is the
  // file's, and there is no spare until the next write makes one.
  int spareBecameFile(struct stat* st);

  std::string path_;
  std::string sparePath_;
  int spareFd_ = -1;
  int fileFd_ = -1;
  dev_t spareDev_ = 0;
  ino_t spareIno_ = 0;
  dev_t fileDev_ = 0;
  ino_t fileIno_ = 0;
  // What the spare holds, while it is known: the text the file held before
  // the last exchange, the same as the file's for its first spareSame_
  // bytes; its size and modification time then, to notice other writers.
  bool spareKnown_ = false;
  std::size_t spareSame_ = 0;
  off_t spareSize_ = 0;
  timespec spareMtime_{};
};

}  // namespace win16::detail
