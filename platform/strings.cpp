// wsprintf: the window system's own small formatter.
//
// Fields: %[-][#][0][width][.precision][l]type with the types s, c, d, i,
// u, x and X. Without "l" a number is the 16-bit int of the original
// platform, so %u of -1 shows 65535; with "l" it is a 32-bit long. A "%"
// before any other character puts out that character. The output is cut at
// 1,024 bytes more than the longest path Linux names (PATH_MAX, with its
// NUL), the NUL included: a text has room for any path and its words.
#include <limits.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/windows.h"

namespace win16 {
namespace {

constexpr int kMaxOutput = PATH_MAX + 1024;  // bytes, with the NUL

class Out {
 public:
  explicit Out(char* buf) : buf_(buf) {}
  void put(char c) {
    if (n_ < kMaxOutput - 1) buf_[n_++] = c;
  }
  void put(const char* s, int len) {
    for (int i = 0; i < len; ++i) put(s[i]);
  }
  void pad(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
  int finish() {
    buf_[n_] = '\0';
    return n_;
  }

 private:
  char* buf_;
  int n_ = 0;
};

struct Field {
  bool left = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

// Puts `body` (with `prefix`, a sign or "0x", before it) in a field.
void emit(Out& out, const Field& f, const char* prefix, const char* body,
          int bodyLen, int minDigits) {
  const int prefixLen = static_cast<int>(std::strlen(prefix));
  const int zeros = minDigits > bodyLen ? minDigits - bodyLen : 0;
  const int len = prefixLen + zeros + bodyLen;
  const int padding = f.width > len ? f.width - len : 0;
  if (f.left) {
    out.put(prefix, prefixLen);
    out.pad('0', zeros);
    out.put(body, bodyLen);
    out.pad(' ', padding);
  } else if (f.zero && f.precision < 0) {
    out.put(prefix, prefixLen);
    out.pad('0', zeros + padding);
    out.put(body, bodyLen);
  } else {
    out.pad(' ', padding);
    out.put(prefix, prefixLen);
    out.pad('0', zeros);
    out.put(body, bodyLen);
  }
}

void number(Out& out, const Field& f, char type, std::uint32_t bits,
            bool isLong) {
  const bool isSigned = type == 'd' || type == 'i';
  bool negative = false;
  std::uint32_t magnitude;
  if (isSigned) {
    const std::int32_t v = isLong ? static_cast<std::int32_t>(bits)
                                  : static_cast<std::int16_t>(bits);
    negative = v < 0;
    magnitude = negative ? 0u - static_cast<std::uint32_t>(v)
                         : static_cast<std::uint32_t>(v);
  } else {
    magnitude = isLong ? bits : static_cast<std::uint16_t>(bits);
  }

  const unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[16];
  int len = 0;
  // A precision of 0 shows nothing for the value 0, as in C.
  if (magnitude != 0 || f.precision != 0) {
    char rev[16];
    do {
      rev[len++] = digits[magnitude % base];
      magnitude /= base;
    } while (magnitude);
    for (int i = 0; i < len; ++i) buf[i] = rev[len - 1 - i];
  }

  const char* prefix = "";
  if (negative)
    prefix = "-";
  else if (f.alt && base == 16 && bits != 0)
    prefix = type == 'X' ? "0X" : "0x";
  emit(out, f, prefix, buf, len, f.precision);
}

int format(char* lpOut, const char* fmt, va_list ap) {
  Out out(lpOut);
  if (!fmt) return out.finish();
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    const char* start = p++;
    Field f;
    for (;; ++p) {
      if (*p == '-')
        f.left = true;
      else if (*p == '#')
        f.alt = true;
      else if (*p == '0')
        f.zero = true;
      else
        break;
    }
    while (*p >= '0' && *p <= '9') {
      if (f.width < kMaxOutput) f.width = f.width * 10 + (*p - '0');
      ++p;
    }
    if (*p == '.') {
      ++p;
      f.precision = 0;
      while (*p >= '0' && *p <= '9') {
        if (f.precision < kMaxOutput)
          f.precision = f.precision * 10 + (*p - '0');
        ++p;
      }
    }
    bool isLong = false;
    if (*p == 'l' || *p == 'L') {
      isLong = true;
      ++p;
    }
    switch (*p) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        int len = 0;
        while (s[len] && (f.precision < 0 || len < f.precision)) ++len;
        Field sf = f;
        sf.precision = -1;
        sf.zero = false;
        emit(out, sf, "", s, len, 0);
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(ap, int));
        Field cf = f;
        cf.zero = false;
        emit(out, cf, "", &c, 1, 0);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        number(out, f, *p, static_cast<std::uint32_t>(va_arg(ap, int)), isLong);
        break;
      case '\0':
        // A lone "%" at the end: put out what was there.
        out.put(start, static_cast<int>(p - start));
        return out.finish();
      default:
        out.put(*p);
        break;
    }
  }
  return out.finish();
}

}  // namespace
}  // namespace win16

int wsprintf(LPSTR lpOut, LPCSTR lpFmt, ...) {
  if (!lpOut) return 0;
  va_list ap;
  va_start(ap, lpFmt);
  const int n = win16::format(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}
