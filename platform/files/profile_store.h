// The state behind the profile files (profile_file.h): each file as this
// process knows it, and how it is read and written. Private to
// profile_file.cpp and profile_write.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_doc.h"
#include "platform/files/system_calls.h"
#include "platform/files/trust.h"

namespace win16::detail::profile_store {
// The largest record a full trash of the longest paths needs: 32,767
// entries of a 4,096-byte path and its identity.
constexpr std::size_t kMaxProfileBytes = 160u << 20;
// How often a change is tried again when the file keeps changing under it.
constexpr int kTries = 4;
// The lock file's slots: the lock and its change counter, and the offset
// (plus one) of an append in progress.
constexpr std::uint32_t kLockSlot = 0;
constexpr std::uint32_t kAppendSlot = 1;
// What a try at a change says besides 0 and an errno value.
constexpr int kAgain = EAGAIN;  // the file changed under it: read anew
constexpr int kUnchanged = -1;  // the document holds the change already

struct ProfileFile final : Durable {
  explicit ProfileFile(const std::string& p)
      : Durable(Role::Key), path(p), lock(p + ".lock") {
    std::size_t slash = path.rfind('/');
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  ~ProfileFile() override {
    closePlain(file);
    if (dirFd >= 0) sys::close(dirFd);
  }

  int syncNow() override;
  int mend() override;
  void giveUp() override;
  std::string where() const override { return path; }

  std::string path;
  std::string dir;
  std::string name;
  LockFile lock;
  std::optional<Trust> trust;
  uid_t trustedFor = 0;
  int dirFd = -1;  // the record's folder stays open between runs
  PlainFile file;  // open while the file exists
  bool loaded = false;
  struct stat seen {};  // the file as last read or written
  std::uint64_t counter = ~std::uint64_t{0};
  ProfileDoc doc;
  std::vector<std::size_t> held;  // erasures not yet written (see writeHeld)
  bool renamed = false;    // written whole since the last sync: a new name
  bool appending = false;  // the lock's note says where this run's appends
                           // began (see writeInPlace)
  // Where the lines this run wrote under its lock begin (the whole file
  // where it wrote it whole), in the run `ownRun`.
  std::size_t ownFrom = 0;
  std::uint64_t ownRun = 0;
  std::string pending;    // the end of the document, not written yet (see
                          // writePending)
  bool swept = false;     // a spare left by a killed run removed
  int readError = 0;      // the check's read failed: no change is made
  bool readOnce = false;  // the document was read from the file once
  std::uint64_t run = 0;  // the run of calls that checked the file by name
};

struct State {
  std::map<std::string, std::unique_ptr<ProfileFile>> files;
  std::string lastName;  // the name last asked for, and its file
  ProfileFile* last = nullptr;
};

// Every profile file this process knows.
State& state();
// The file `name` (profile_internal.h) names, or null.
ProfileFile* fileFor(const char* name);
// Whether the file may be used, judged once for the user asking.
Trust trustOf(ProfileFile& f);
// Opens the file's folder; with `create`, makes it first where it is
// missing.
bool openFolder(ProfileFile& f, bool create);
// Whether the document is what this run checked by name, under the lock.
bool checkedThisRun(const ProfileFile& f, std::optional<std::uint64_t> counter);
// Brings the document up to date with the disk. `counter`: the copies'
// change counter, or nullopt when the lock could not be had. False when
// the file is there but cannot be read.
bool refresh(ProfileFile& f, std::optional<std::uint64_t> counter, bool force);

// Writes the file whole (through its spare). 0 or an errno value; a
// failure leaves the file and the document as they were.
int writeWhole(ProfileFile& f, const std::string& text);
// Writes the erasures held back in this run, once the lists and folders
// they trail are synced.
void writeHeld(ProfileFile& f);
// Whether the line at `offset` is one this run wrote under its lock.
bool ownLine(const ProfileFile& f, std::size_t offset);
// Writes the lines appended in the document and not in the file yet, at
// once. 0 or an errno value; where they cannot be written, neither are the
// erasures held with them, and the file is read again.
int writePending(ProfileFile& f);

}  // namespace win16::detail::profile_store
