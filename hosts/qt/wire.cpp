/*
 * Turns a message into one frame of bytes and back. Encoding adds up the size first and refuses
 * before it builds anything. Decoding keeps no state between calls: it parses from the buffer's
 * start each time, and changes the buffer and the result only once a whole frame has checked out.
 */
#include "hosts/qt/wire.h"

#include <cstring>

namespace vumble::qt::wire {
namespace {

constexpr char kMark[4] = {'V', 'm', 'b', '1'};
constexpr std::size_t kHeader = sizeof kMark + 4;

void put(QByteArray& out, std::uint32_t n) {
  char b[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
               static_cast<char>((n >> 16) & 0xFF),
               static_cast<char>((n >> 24) & 0xFF)};
  out.append(b, 4);
}

std::uint32_t get(const char* at) {
  // Unsigned, because a signed char of 0xFF would widen to 0xFFFFFFFF and swamp the higher bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(b[0]) |
         static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 |
         static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

QByteArray encode(const Message& message, std::uint32_t limit) {
  // Code and count take 8 bytes; with the one string "abc" the body is 8 + 4 + 3 = 15. 64 bits
  // keep the sum from wrapping before the limit is checked.
  std::uint64_t body = 8;
  for (const std::string& s : message.strings) body += 4 + s.size();
  if (body > limit) return {};
  QByteArray out;
  out.reserve(static_cast<qsizetype>(kHeader + body));
  out.append(kMark, sizeof kMark);
  put(out, static_cast<std::uint32_t>(body));
  put(out, message.code);
  put(out, static_cast<std::uint32_t>(message.strings.size()));
  for (const std::string& s : message.strings) {
    put(out, static_cast<std::uint32_t>(s.size()));
    out.append(s.data(), static_cast<qsizetype>(s.size()));
  }
  return out;
}

Taken take(QByteArray& buffer, Message& out, std::uint32_t limit) {
  std::size_t have = static_cast<std::size_t>(buffer.size());
  const char* data = buffer.constData();
  // A wrong mark is known from its first byte: no need to wait for more.
  if (std::memcmp(data, kMark, std::min(have, sizeof kMark)) != 0)
    return Taken::kMalformed;
  if (have < kHeader) return Taken::kMore;
  std::uint32_t body = get(data + 4);
  // Comes before the wait for the body, so an oversized length is refused from the header alone.
  if (body > limit) return Taken::kTooLarge;
  if (body < 8) return Taken::kMalformed;
  if (have < kHeader + body) return Taken::kMore;

  const char* at = data + kHeader;
  const char* end = at + body;
  Message m;
  m.code = get(at);
  std::uint32_t count = get(at + 4);
  at += 8;
  // Each string takes at least its length's four bytes: a count past that
  // cannot be right, and is not reserved for.
  if (count > static_cast<std::uint32_t>(end - at) / 4)
    return Taken::kMalformed;
  m.strings.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - at < 4) return Taken::kMalformed;
    std::uint32_t n = get(at);
    at += 4;
    if (n > static_cast<std::uint32_t>(end - at)) return Taken::kMalformed;
    m.strings.emplace_back(at, n);
    at += n;
  }
  if (at != end) return Taken::kMalformed;
  // Only now, since the pointers above reach into the buffer; the strings are copies, and bytes of
  // a following frame stay.
  buffer.remove(0, static_cast<qsizetype>(kHeader + body));
  out = std::move(m);
  return Taken::kDone;
}

}  // namespace vumble::qt::wire
