// Private profile files: the calls the program makes, on the documents
// profile_file.cpp keeps.
//
// fsync is grouped: syncProfiles makes every change so far durable, before
// the program waits for input, when it ends, and at least once a second.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_file.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/files/views.h"
#include "platform/internal.h"
#include "platform/windows.h"

namespace win16::detail {
namespace {

// Copies `s` up to a NUL in it, cut to the buffer, NUL-terminated; returns
// the count copied.
int copyString(std::string_view s, char* buf, int size) {
  s = s.substr(0, s.find('\0'));
  std::size_t n = std::min(s.size(), static_cast<std::size_t>(size - 1));
  if (n > 0) std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Names copied as they come, each ended by a NUL, the whole ended by one
// more. When they do not fit, the stream is cut two bytes short of the end,
// two NULs follow and the result is size - 2.
class NameList {
 public:
  NameList(char* buf, int size)
      : buf_(buf), room_(static_cast<std::size_t>(size)) {}

  // False once the names no longer fit: later ones would change nothing.
  bool add(std::string_view name) {
    put(name);
    put(std::string_view("", 1));
    return fits();
  }

  int finish() {
    if (fits()) {
      buf_[total_] = '\0';
      return static_cast<int>(total_);
    }
    if (room_ < 2) {
      buf_[0] = '\0';
      return 0;
    }
    buf_[room_ - 2] = '\0';
    buf_[room_ - 1] = '\0';
    return static_cast<int>(room_ - 2);
  }

 private:
  bool fits() const { return total_ + 1 <= room_; }
  void put(std::string_view s) {
    if (total_ < room_ && !s.empty())
      std::memcpy(buf_ + total_, s.data(), std::min(s.size(), room_ - total_));
    total_ += s.size();
  }

  char* buf_;
  std::size_t room_;
  std::size_t total_ = 0;
};

}  // namespace

std::string profilePath(const char* name) {
  if (!name || !*name) return {};
  if (std::strchr(name, '/')) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!sys::currentFolder(cwd, sizeof cwd)) return {};
    return std::string(cwd) + "/" + name;
  }
  std::string base = platformFolder();
  if (base.empty()) return {};
  return base + "/" + name;
}

void endFileRun() { FileRun::current().end(); }

int syncProfiles() {
  int err = FileRun::current().endAction();
  // Before every wait for input: the late changes due by now.
  nudgeViews(false);
  return err;
}

void syncFiles() { FileRun::current().sync(); }

void reportWriteErrors(bool (*askRetry)(const std::string& path)) {
  FileRun::current().reportWriteErrors(askRetry);
}

void resetProfileCache() {
  syncProfiles();
  forgetProfiles();
  FileRun::current().forgetAll();
}

}  // namespace win16::detail

using win16::detail::ProfileChange;
using win16::detail::ProfileDoc;

int GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                            LPCSTR lpDefault, LPSTR lpReturnedString, int nSize,
                            LPCSTR lpFileName) {
  if (!lpReturnedString || nSize <= 0) return 0;
  const char* def = lpDefault ? lpDefault : "";
  const ProfileDoc* doc =
      lpFileName ? win16::detail::readProfile(lpFileName) : nullptr;
  bool list = !lpAppName || !lpKeyName;
  win16::detail::NameList names(lpReturnedString, nSize);
  if (doc && !lpAppName) {
    for (const std::string& section : doc->sections())
      if (!names.add(section)) break;
    return names.finish();
  }
  if (doc && !lpKeyName &&
      doc->forEachKey(lpAppName,
                      [&](std::string_view key) { return names.add(key); }))
    return names.finish();
  if (doc && !list) {
    if (auto stored = doc->storedValue(lpAppName, lpKeyName)) {
      // Most values are stored as they read: copied without a decoded copy.
      std::string scratch;
      return win16::detail::copyString(
          win16::detail::decodedText(*stored, scratch), lpReturnedString,
          nSize);
    }
  }
  int n = win16::detail::copyString(def, lpReturnedString, nSize);
  if (!list) return n;
  // A list that is only the default still ends with two NULs where it can.
  if (n + 1 < nSize) lpReturnedString[n + 1] = '\0';
  return 0;
}

BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                               LPCSTR lpString, LPCSTR lpFileName) {
  if (!lpFileName) return FALSE;
  if (!lpAppName) {
    // Every change so far made durable: FALSE where one could not be, and
    // the user gave it up.
    if (lpKeyName || lpString) return FALSE;
    return win16::detail::syncProfiles() == 0;
  }
  if (!ProfileDoc::validSectionName(lpAppName)) return FALSE;
  std::string_view section = lpAppName;
  return win16::detail::changeProfile(
      lpFileName, section, [&](const ProfileDoc& doc) -> ProfileChange {
        if (!lpKeyName) return doc.planEraseSection(section);
        if (!lpString) return doc.planEraseKey(section, lpKeyName);
        return doc.planSet(section, lpKeyName, lpString);
      });
}

bool win16::detail::setProfileStringLater(const char* name,
                                          std::string_view section,
                                          const char* key, const char* value) {
  if (!name || !key || !value || !ProfileDoc::validSectionName(section))
    return false;
  return changeProfile(
      name, section,
      [&](const ProfileDoc& doc) { return doc.planSet(section, key, value); },
      true);
}

int CheckPrivateProfile(LPCSTR lpFileName, LPSTR lpPath, int nSize) {
  std::string full = win16::detail::profilePath(lpFileName);
  if (lpPath && nSize > 0)
    win16::detail::copyString(full.c_str(), lpPath, nSize);
  switch (win16::detail::trustProfile(lpFileName)) {
    case win16::detail::Trust::Own:
      return win16::detail::checkProfileRead(lpFileName) ? PF_UNREADABLE
                                                         : PF_OK;
    case win16::detail::Trust::NotPlain:
      return PF_NOTPLAIN;
    case win16::detail::Trust::Others:
      break;
  }
  return PF_OTHERS;
}
