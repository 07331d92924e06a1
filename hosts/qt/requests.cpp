#include "hosts/qt/requests.h"

#include <sys/stat.h>

#include <QLocalSocket>
#include <algorithm>
#include <unordered_set>

#include "hosts/qt/qt_host.h"
#include "hosts/qt/single_instance.h"
#include "platform/host.h"

namespace vumble::qt {
namespace {

// The program's "Empty Trash": command 101 of its File menu, and the same
// in its system menu (101 in the bits above the four the system keeps).
constexpr UINT kEmptyCommand = 101;
constexpr UINT kSystemEmptyCommand = kEmptyCommand * 16;

bool enabledItem(const std::vector<win16::MenuItemView>& items, UINT id,
                 win16::System& system) {
  for (const win16::MenuItemView& item : items) {
    if (item.popup && enabledItem(system.menuItems(item.popup), id, system))
      return true;
    if (!item.popup && !item.separator && item.id == id) return !item.grayed;
  }
  return false;
}

std::string notInTrash(const std::string& path) {
  return path + ": not in the trash";
}

// Whether a box's text is about `path`: the program's texts name a file and
// then say why, after " -- ".
bool names(const std::string& text, const std::string& path) {
  return text.find(path + " -- ") != std::string::npos;
}

}  // namespace

RequestDesk::RequestDesk(QtHost& host) : host_(host) {
  host_.setWaitHook([this] { return programWaits(); });
  host_.setBoxHook([this](const std::string& text) {
    if (current_) current_->boxes.push_back(text);
  });
}

RequestDesk::~RequestDesk() {
  host_.setWaitHook(nullptr);
  host_.setBoxHook(nullptr);
}

void RequestDesk::take(QLocalSocket* client, const wire::Message& request) {
  queue_.push_back(Pending{client, request, {}, {}});
  // The program may be waiting right now: the wait goes round once more
  // and hands it over.
}

bool RequestDesk::programWaits() {
  // The program is back in its main loop: what it was handed is done,
  // boxes and all.
  if (current_) {
    SingleInstance::answer(current_->client, outcome(*current_));
    current_.reset();
  }
  while (!queue_.empty()) {
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    // A start that gave up (Ctrl+C) no longer asks for anything.
    if (!next.client || next.client->state() != QLocalSocket::ConnectedState)
      continue;
    current_ = std::move(next);
    if (deliver(*current_)) return true;
    SingleInstance::answer(current_->client, outcome(*current_));
    current_.reset();
  }
  return false;
}

HWND RequestDesk::mainWindow() const {
  win16::System& system = host_.system();
  for (HWND h : system.topLevelWindows()) {
    win16::WindowView view = system.window(h);
    if (view.visible && view.acceptsFiles) return h;
  }
  return HWND();
}

HWND RequestDesk::listOf(HWND window) const {
  win16::System& system = host_.system();
  if (!window) return HWND();
  for (HWND child : system.children(window)) {
    std::string name = system.window(child).className;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (name == "listbox") return child;
  }
  return HWND();
}

std::vector<std::string> RequestDesk::lines() const {
  std::vector<std::string> out;
  HWND list = listOf(mainWindow());
  if (!list) return out;
  host_.system().forEachListBoxLine(
      list, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

bool RequestDesk::deliver(Pending& p) {
  win16::System& system = host_.system();
  HWND window = mainWindow();
  if (!window) return false;
  switch (p.request.code) {
    case wire::kDrop: {
      if (p.request.strings.empty()) return false;
      // Where a drag onto the can would let go of the files: its middle.
      return host_.dropFiles(window, p.request.strings, QPoint(16, 16));
    }
    case wire::kRestore: {
      if (p.request.strings.size() != 1) return false;
      const std::string& path = p.request.strings.front();
      HWND list = listOf(window);
      std::vector<std::string> all = lines();
      // The plain entry of the path, else its marked one.
      int index = -1;
      for (const std::string& entry : {path, "!" + path}) {
        auto it = std::find(all.begin(), all.end(), entry);
        if (it == all.end()) continue;
        index = static_cast<int>(it - all.begin());
        p.entry = entry;
        break;
      }
      if (index < 0) return false;
      return host_.doubleClickListLine(list, index);
    }
    case wire::kEmpty: {
      // Chosen as a person chooses it: the menu is opened first, so the
      // item has the state the program gives it. Grayed: nothing to empty.
      if (system.window(window).iconic) {
        if (!enabledItem(system.openSystemMenu(window), kSystemEmptyCommand,
                         system))
          return false;
        return host_.chooseSystemMenuItem(window, kSystemEmptyCommand);
      }
      if (!enabledItem(system.openMenuBar(window), kEmptyCommand, system))
        return false;
      return host_.chooseMenuItem(window, kEmptyCommand);
    }
    default:
      return false;  // --list is answered as it stands
  }
}

wire::Message RequestDesk::outcome(const Pending& p) const {
  switch (p.request.code) {
    case wire::kDrop:
      return dropOutcome(p);
    case wire::kList:
      return {0, lines()};
    case wire::kRestore: {
      std::vector<std::string> all = lines();
      bool gone = !p.entry.empty() &&
                  std::find(all.begin(), all.end(), p.entry) == all.end();
      if (gone) return {0, {}};
      wire::Message refused{1, p.boxes};
      if (p.entry.empty() && !p.request.strings.empty())
        refused.strings.push_back(notInTrash(p.request.strings.front()));
      else if (refused.strings.empty())
        refused.strings.push_back(p.entry + ": not restored");
      return refused;
    }
    case wire::kEmpty: {
      std::size_t left = lines().size();
      if (left == 0) return {0, {}};
      wire::Message refused{1, {}};
      refused.strings.push_back(
          "the trash is not empty: " + std::to_string(left) +
          (left == 1 ? " file stays in it" : " files stay in it"));
      return refused;
    }
    default:
      return {2, {"the can does not know this request"}};
  }
}

// Each file is in the trash when an entry names it: by its path, plain or
// marked, or by another path to the same file (one already in the trash
// through a link or a bind mount adds nothing). A file that is not is told
// by the box that said why, or else in so many words; a box that names no
// file of the drop (a disk error, say) is told too.
wire::Message RequestDesk::dropOutcome(const Pending& p) const {
  std::vector<std::string> all = lines();
  std::unordered_set<std::string_view> listed(all.begin(), all.end());
  std::vector<const std::string*> missing;
  for (const std::string& path : p.request.strings)
    if (!listed.count(path) && !listed.count("!" + path))
      missing.push_back(&path);

  if (!missing.empty()) {
    // stat, to tell the file each path leads to now; a path that leads
    // nowhere is in no entry.
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const std::string* path : missing) {
      struct stat st {};
      ids.emplace_back(stat(path->c_str(), &st) == 0
                           ? std::make_pair(st.st_dev, st.st_ino)
                           : std::make_pair(dev_t(0), ino_t(0)));
    }
    std::vector<bool> found(missing.size(), false);
    for (const std::string& line : all) {
      struct stat st {};
      const char* file = line.c_str() + (line[0] == '!' ? 1 : 0);
      if (stat(file, &st) != 0) continue;
      for (std::size_t i = 0; i < missing.size(); ++i)
        if (!found[i] && ids[i].second != 0 &&
            ids[i] == std::make_pair(st.st_dev, st.st_ino))
          found[i] = true;
    }
    std::vector<const std::string*> still;
    for (std::size_t i = 0; i < missing.size(); ++i)
      if (!found[i]) still.push_back(missing[i]);
    missing = std::move(still);
  }

  wire::Message answer{missing.empty() ? 0u : 1u, {}};
  std::vector<bool> told(p.boxes.size(), false);
  for (const std::string* path : missing) {
    std::string line = notInTrash(*path);
    for (std::size_t i = 0; i < p.boxes.size(); ++i)
      if (!told[i] && names(p.boxes[i], *path)) {
        told[i] = true;
        line = p.boxes[i];
        break;
      }
    answer.strings.push_back(line);
  }
  for (std::size_t i = 0; i < p.boxes.size(); ++i)
    if (!told[i]) {
      answer.strings.push_back(p.boxes[i]);
      answer.code = 1;
    }
  return answer;
}

}  // namespace vumble::qt
