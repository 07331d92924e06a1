// A small harness for the tests of the list box, drops, global memory and
// resources: a System on a host that only records, and a module whose entry
// point runs the test's own code with a real instance handle.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/windows.h"

namespace areastest {

// Records what the platform tells it; answers every box with OK.
class QuietHost : public win16::Host {
 public:
  std::vector<std::pair<HWND, unsigned>> changes;

  void windowChanged(HWND hwnd, unsigned c) override {
    changes.emplace_back(hwnd, c);
  }
  int messageBox(const win16::MessageBoxRequest&) override { return IDOK; }
  void waitForInput() override {}
  void beginMoveSize(HWND, bool) override {}
  RECT desktopArea() const override { return {0, 0, 800, 600}; }

  // How many times `hwnd` was reported with any of the bits of `mask`.
  int count(HWND hwnd, unsigned mask) const {
    int n = 0;
    for (const auto& [h, c] : changes)
      if (h == hwnd && (c & mask)) ++n;
    return n;
  }
};

using Body = std::function<void(HINSTANCE)>;

inline Body& currentBody() {
  static Body body;
  return body;
}

inline int BodyEntry(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
  currentBody()(hInstance);
  return 0;
}

// Runs `body` as the entry point of `module` (whose entry is replaced) in
// a System of its own on `host`.
inline void runInModule(win16::Host& host, win16::ModuleDef module, Body body) {
  module.entry = BodyEntry;
  currentBody() = std::move(body);
  win16::System system(host);
  system.runModule(module, "", SW_SHOWNORMAL);
  currentBody() = nullptr;
}

}  // namespace areastest
