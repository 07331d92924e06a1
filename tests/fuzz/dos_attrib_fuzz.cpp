// Fuzz target for the "user.DOSATTRIB" record: any value decodes or is
// refused without reading past its end, and a change gives a record of the
// same form that holds the bits asked for, keeps every other bit, and needs
// no second change.
//
// Input: one byte of bits to give, then the record's value (none when the
// byte's top bit is set).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/dos_attrib.h"

using win16::detail::AttribChange;
using win16::detail::AttribRecord;
using win16::detail::changeAttrib;
using win16::detail::decodeAttrib;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dos attrib fuzz: %s\n", what);
    std::abort();
  }
}

constexpr std::uint32_t kPlain = win16::detail::kAttribHidden |
                                 win16::detail::kAttribSystem |
                                 win16::detail::kAttribArch;
constexpr std::uint32_t kBlob = kPlain | win16::detail::kAttribRdOnly;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t bits = data[0] & kBlob;
  std::optional<std::string_view> old;
  if (!(data[0] & 0x80))
    old = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<AttribRecord> before = old ? decodeAttrib(*old) : std::nullopt;
  AttribChange change = changeAttrib(old, bits);

  if (old && !before) {
    check(change.what == (bits & kPlain ? AttribChange::kUnreadable
                                        : AttribChange::kNothing),
          "a value in neither form is left as it is");
    return 0;
  }
  std::uint32_t ours = before && before->blob ? kBlob : kPlain;
  std::uint32_t was = before ? before->attrib : 0;
  std::uint32_t want = (was & ~ours) | (bits & ours);
  switch (change.what) {
    case AttribChange::kNothing:
      check(want == was && (!before || before->blob || want != 0),
            "a change was left out");
      return 0;
    case AttribChange::kRemove:
      check(before && !before->blob && want == 0,
            "only a plain record with no bits is removed");
      return 0;
    case AttribChange::kUnreadable:
      check(false, "a readable record was refused");
      return 0;
    case AttribChange::kWrite:
      break;
  }
  std::optional<AttribRecord> after = decodeAttrib(change.value);
  check(after.has_value(), "the value written does not decode");
  check(after->attrib == want, "the bits written are not the ones asked for");
  check(after->blob == (before && before->blob), "the form changed");
  check(after->version == (before ? before->version : 0),
        "the version changed");
  check(changeAttrib(change.value, bits).what == AttribChange::kNothing,
        "a second change was needed");
  return 0;
}
