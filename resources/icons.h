// Icons of the program as text pixel maps, and their conversion into the
// platform's icon resources.
#pragma once

#include <vector>

#include "platform/module.h"

// Whether a pixel map is 32 rows of exactly 32 characters, each one of
// ". K W D L G".
constexpr bool IconPixelMapValid(const char* const (&rows)[32]) {
  for (const char* row : rows) {
    int n = 0;
    for (; row[n] != '\0'; ++n) {
      const char c = row[n];
      if (c != '.' && c != 'K' && c != 'W' && c != 'D' && c != 'L' && c != 'G')
        return false;
    }
    if (n != 32) return false;
  }
  return true;
}

// The icon resource named `name` drawn by the pixel map `rows`.
win16::IconResource MakeIcon(const char* name, const char* const (&rows)[32]);

// "TRASH", "TRASHFULL" and "TRASHGUBBO".
std::vector<win16::IconResource> VumbleIcons();
