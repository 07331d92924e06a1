// The text of a folder's ".hidden" list held in memory, and the lines of a
// name in it. A name is taken out by turning the first byte of its line
// into "/" (no file name holds one, so no file manager matches the line).
// The last line counts whether or not it ends with a line end, as file
// managers read it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace win16::detail {

// A list asked more often than this in one reading is indexed, this many
// lines at every lookup: searching a list of 30,000 names costs a few tens
// of microseconds, indexing it all a few milliseconds.
inline constexpr unsigned kLookupsBeforeIndex = 8;
inline constexpr unsigned kLinesIndexedPerLookup = 1024;

struct ListText {
  std::string bytes;
  std::size_t erased = 0;  // bytes of lines taken out

  // Where the lines before indexedTo start, by name. A list asked often is
  // indexed a stretch at every lookup from then on, never all at once: one
  // restore in a long list neither pays for it nor waits for it.
  std::unordered_multimap<std::string_view, std::size_t> index;
  std::size_t indexedTo = 0;
  unsigned lookups = 0;
  // The name looked up last and its lines, until the text changes: a call
  // asks for a name and then changes its lines.
  std::string lastName;
  std::optional<std::vector<std::size_t>> lastLines;

  void parse() {
    forgetIndex();
    lookups = 0;
    erased = 0;
    parseFrom(0);
  }
  // Counts the lines taken out from the line start `at` on. No name holds
  // a "/", so the search is for that byte, not line by line.
  void parseFrom(std::size_t at) {
    lastLines.reset();
    for (std::size_t slash = bytes.find('/', at); slash != std::string::npos;
         slash = bytes.find('/', slash + 1)) {
      if (slash > 0 && bytes[slash - 1] != '\n') continue;
      std::size_t stop = lineEnd(slash);
      erased += stop - slash + 1;
      slash = stop;
    }
  }
  std::size_t lineEnd(std::size_t at) const {
    std::size_t nl = bytes.find('\n', at);
    return nl == std::string::npos ? bytes.size() : nl;
  }
  // The index points into the text: where the text moves, it starts over.
  void forgetIndex() {
    index.clear();
    indexedTo = 0;
  }
  void indexMore() {
    if (indexedTo == 0)  // no stretch pays for growing the index
      index.reserve(static_cast<std::size_t>(
          std::count(bytes.begin(), bytes.end(), '\n') + 1));
    for (unsigned n = 0; n < kLinesIndexedPerLookup && indexedTo < bytes.size();
         ++n) {
      std::size_t at = indexedTo;
      std::size_t stop = lineEnd(at);
      if (stop > at && bytes[at] != '/')
        index.emplace(std::string_view(bytes).substr(at, stop - at), at);
      indexedTo = std::min(stop + 1, bytes.size());
    }
  }
  // The starts of the lines that are `name`, in order.
  std::vector<std::size_t> linesOf(const std::string& name) {
    if (!lastLines || lastName != name) {
      lastLines = search(name);
      lastName = name;
    }
    return *lastLines;
  }
  std::vector<std::size_t> search(const std::string& name) {
    if (++lookups > kLookupsBeforeIndex) indexMore();
    std::vector<std::size_t> found;
    auto [from, to] = index.equal_range(name);
    for (auto it = from; it != to; ++it) found.push_back(it->second);
    std::sort(found.begin(), found.end());
    // The rest is searched. Every line may start alike: the search is for
    // the whole line, between its line ends.
    std::string framed = '\n' + name + '\n';
    std::string_view line(framed);
    std::string_view rest = std::string_view(bytes).substr(indexedTo);
    if (rest.empty()) return found;
    if (indexedTo == 0 && (rest.starts_with(line.substr(1)) || rest == name))
      found.push_back(0);
    // The line end before the rest may begin a match.
    for (std::size_t at = indexedTo == 0 ? 0 : indexedTo - 1;
         const void* hit = memmem(bytes.data() + at, bytes.size() - at,
                                  line.data(), line.size());) {
      std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) -
                                                bytes.data());
      found.push_back(nl + 1);
      at = nl + line.size() - 1;  // the line end after it may begin the next
    }
    // A last line without its line end.
    std::size_t last = bytes.size() - std::min(bytes.size(), name.size());
    if (last > 0 && last >= indexedTo &&
        std::string_view(bytes).ends_with(line.substr(0, name.size() + 1)))
      found.push_back(last);
    return found;
  }
  // The lines of `name` are taken out (their first byte becomes "/").
  void forget(const std::string& name, std::size_t count) {
    lastLines.reset();
    erased += count * (name.size() + 1);
    index.erase(std::string_view(name));
  }
  bool endsWithLineEnd() const { return bytes.empty() || bytes.back() == '\n'; }
  std::string liveText() const {
    std::string out;
    out.reserve(bytes.size() - erased);
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t nl = bytes.find('\n', at);
      std::size_t stop = nl == std::string::npos ? bytes.size() : nl;
      if (stop > at && bytes[at] != '/') {
        out.append(bytes, at, stop - at);
        out += '\n';
      }
      at = stop + 1;
    }
    return out;
  }
};

}  // namespace win16::detail
