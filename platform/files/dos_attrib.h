// A file's DOS attribute record, the "user.DOSATTRIB" extended attribute,
// in both forms it is found in: the plain hex string ("0x22") that this
// platform writes where a file has no record, and the NDR blob that Samba
// writes (versions 1 to 5), with the read-only rule that goes with them.
//
// The record holds hidden, system and archive; a blob holds read-only too.
// Read-only is the owner's write permission missing, or the blob's bit.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows.h"

namespace win16::detail {

// The bits a record can hold for us: read-only (a blob only), hidden,
// system, archive. The same values as the DOS attribute bits.
constexpr std::uint32_t kAttribRdOnly = 0x01;
constexpr std::uint32_t kAttribHidden = 0x02;
constexpr std::uint32_t kAttribSystem = 0x04;
constexpr std::uint32_t kAttribArch = 0x20;

// What a record says; std::nullopt from decodeAttrib for a value in neither
// form (a later blob version, a damaged one), which is left as it is.
struct AttribRecord {
  bool blob = false;          // Samba's NDR form; otherwise the hex string
  std::uint16_t version = 0;  // of the blob
  std::uint32_t attrib = 0;   // every bit it holds, ours and others'
};
std::optional<AttribRecord> decodeAttrib(std::string_view value);

// What to do with a record so that it holds `bits` (hidden, system,
// archive, and for a blob read-only), given its value now (none:
// std::nullopt). Every other bit and field is kept. The plain form is
// written only where there is no record, and removed once it holds no
// bits; a value in neither form reads as no bits and is never written
// over (kUnreadable where `bits` asks for hidden, system or archive).
struct AttribChange {
  enum What { kNothing, kWrite, kRemove, kUnreadable } what = kNothing;
  std::string value;  // for kWrite
};
AttribChange changeAttrib(std::optional<std::string_view> old,
                          std::uint32_t bits);

// The record of `path`, never through a symbolic link: 0 with its value;
// ENODATA where the file has none; ENOTSUP where its file system keeps no
// records; another errno value otherwise.
int readAttribRecord(const std::string& path, std::string& value);
// The same, always from the file: readAttribRecord answers from what this
// run of calls (file_run.h) last read or wrote at `path` through these
// functions, until the run forgets the file.
int readAttribRecordNow(const std::string& path, std::string& value);
// Stores or removes the record; 0, ENOTSUP as above, or another errno.
int writeAttribRecord(const std::string& path, const std::string& value);
int removeAttribRecord(const std::string& path);

// The file's read-only, hidden, system and archive bits as its mode and
// record say (`st` is its lstat). The owner of a file that may not be read
// makes it so for a moment to read its record. `bits` is always set, from
// the mode alone where the record cannot be read; the result is 0 or the
// errno value of reading the record.
int readAttribBits(const std::string& path, const struct stat& st, WORD& bits);

// Makes the record and the mode hold `want`'s read-only, hidden, system and
// archive bits, touching only what changes: read-only set takes the owner's
// write permission (and sets a blob's bit), cleared gives it back (and
// clears a blob's bit). The owner of a file that may not be read or written
// makes it so for a moment to change its record. 0 on success; otherwise
// nothing has changed and the result is ENOTSUP where the record would have
// to change and cannot (no records on this file system, or one in a form
// this platform does not write over), or another errno value.
int writeAttribBits(const std::string& path, const struct stat& st, WORD want);

}  // namespace win16::detail
