// Fuzz target for the profile file reader: any bytes parse, the text it
// writes whole reads back with the same keys, and one edit, applied in
// place or written whole, changes exactly what it should.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/profile_doc.h"

using win16::detail::decodeProfileText;
using win16::detail::encodeProfileText;
using win16::detail::ProfileChange;
using win16::detail::ProfileDoc;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "profile fuzz: %s\n", what);
    std::abort();
  }
}

// Every key of every section, as the reader lists them.
std::vector<std::vector<std::string>> allKeys(const ProfileDoc& doc) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& s : doc.sections())
    out.push_back(doc.keys(s).value_or(std::vector<std::string>{}));
  return out;
}

std::size_t countOf(const std::vector<std::string>& v, const std::string& k) {
  std::size_t n = 0;
  for (const std::string& x : v) n += x == k;
  return n;
}

// The bytes a change leaves in the file, made as the file layer makes it:
// in place where it can be, else written whole.
std::string applied(ProfileDoc& doc, const ProfileChange& change,
                    const std::string& section) {
  if (change.whole) return doc.wholeText(change, section);
  doc.apply(change);
  return doc.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  ProfileDoc doc{std::string(in)};

  // Written whole, a torn last line and erased lines left out, a reader
  // finds the same keys.
  std::string whole = doc.wholeText({}, std::nullopt);
  ProfileDoc again(whole);
  check(again.wholeText({}, std::nullopt) == whole,
        "written text does not read back");
  check(allKeys(again) == allKeys(doc), "keys differ after a round trip");
  for (const std::string& s : doc.sections()) {
    std::vector<std::string> keys = *doc.keys(s);
    for (const std::string& k : keys)
      check(doc.value(s, k).has_value(), "a listed key has no value");
  }

  // An edit made from the input's last bytes.
  std::string tail(in.substr(in.size() > 24 ? in.size() - 24 : 0));
  std::string key;
  for (char c : tail.substr(0, tail.size() / 2))
    if (c != '\0') key += c;
  std::string value = tail.substr(tail.size() / 2);
  check(decodeProfileText(encodeProfileText(key, true)) == key,
        "key escape does not round trip");
  check(decodeProfileText(encodeProfileText(value, false)) == value,
        "value escape does not round trip");

  std::vector<std::string> sections = doc.sections();
  std::string section = sections.empty() ? "S" : sections.back();
  if (!ProfileDoc::validSectionName(section)) return 0;
  std::vector<std::string> before =
      doc.keys(section).value_or(std::vector<std::string>{});

  ProfileDoc written(applied(doc, doc.planSet(section, key, value), section));
  check(written.value(section, key).has_value(), "written key is missing");
  std::vector<std::string> after = *written.keys(section);
  std::size_t had = countOf(before, key);
  check(after.size() == before.size() + (had == 0 ? 1 : 0),
        "a write changed the number of other keys");
  check(written.value(section, key) == value, "wrong value");

  ProfileDoc erased(
      applied(written, written.planEraseKey(section, key), section));
  std::vector<std::string> left =
      erased.keys(section).value_or(std::vector<std::string>{});
  check(countOf(left, key) == 0, "a deleted key is still there");
  check(left.size() == before.size() - had, "a delete took other keys");
  return 0;
}
