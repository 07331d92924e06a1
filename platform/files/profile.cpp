// Private profile files: the calls the program makes, on the documents
// profile_file.cpp keeps.
//
// fsync is grouped: syncProfiles makes every change so far durable, before
// the program waits for input, when it ends, and at least once a second.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_file.h"
#include "platform/files/profile_internal.h"
#include "platform/internal.h"
#include "platform/windows.h"

namespace win16::detail {
namespace {

// Copies `s` cut to the buffer, NUL-terminated; returns the count copied.
int copyString(const char* s, char* buf, int size) {
  std::size_t n = std::min(std::strlen(s), static_cast<std::size_t>(size - 1));
  std::memcpy(buf, s, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Copies names, each ended by a NUL, the whole ended by one more. When they
// do not fit, the stream is cut two bytes short of the end, two NULs follow
// and the result is size - 2.
int copyList(const std::vector<std::string>& names, char* buf, int size) {
  auto room = static_cast<std::size_t>(size);
  std::size_t total = 0;
  for (const std::string& n : names) total += n.size() + 1;
  if (total + 1 <= room) {
    char* p = buf;
    for (const std::string& n : names) {
      std::memcpy(p, n.data(), n.size());
      p += n.size();
      *p++ = '\0';
    }
    *p = '\0';
    return static_cast<int>(total);
  }
  if (room < 2) {
    buf[0] = '\0';
    return 0;
  }
  std::size_t limit = room - 2;
  std::size_t pos = 0;
  for (const std::string& n : names) {
    if (pos >= limit) break;
    std::size_t take = std::min(n.size(), limit - pos);
    std::memcpy(buf + pos, n.data(), take);
    pos += take;
    if (pos < limit) buf[pos++] = '\0';
  }
  buf[limit] = '\0';
  buf[limit + 1] = '\0';
  return static_cast<int>(limit);
}

}  // namespace

std::string profilePath(const char* name) {
  if (!name || !*name) return {};
  if (std::strchr(name, '/')) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    return std::string(cwd) + "/" + name;
  }
  std::string base = platformFolder();
  if (base.empty()) return {};
  return base + "/" + name;
}

void endFileRun() { FileRun::current().end(); }

void syncProfiles() { FileRun::current().endAction(); }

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
  if (doc && !lpAppName) {
    return win16::detail::copyList(doc->sections(), lpReturnedString, nSize);
  }
  if (doc && !lpKeyName) {
    if (auto keys = doc->keys(lpAppName))
      return win16::detail::copyList(*keys, lpReturnedString, nSize);
  }
  if (doc && !list) {
    if (auto value = doc->value(lpAppName, lpKeyName))
      return win16::detail::copyString(value->c_str(), lpReturnedString, nSize);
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
    if (lpKeyName || lpString) return FALSE;
    win16::detail::syncProfiles();
    return TRUE;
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
