// The System: one per process. Owns the window manager's state, runs
// modules as tasks with their own message queues, and takes input from the
// host.
#include <algorithm>
#include <cstring>

#include "platform/core.h"
#include "platform/files/views.h"

namespace win16 {
namespace {

// Every handle lookup below goes through this System. Systems nest: a new one saves this pointer
// and takes its place, and its destructor puts the saved one back. System's own query methods use
// it too, so call them on the current System.
System* g_current = nullptr;

bool isListBox(HWND hwnd) {
  Window* w = core::window(hwnd);
  return w && w->cls->name == "listbox";
}

}  // namespace

namespace detail {

std::shared_ptr<void>& systemPartSlot(std::type_index key) {
  return System::current()->impl().parts[key];
}

std::shared_ptr<void>* controlData(HWND hwnd) {
  Window* w = core::window(hwnd);
  return w ? &w->control : nullptr;
}

void notifyHost(HWND hwnd, unsigned changes) {
  System::Impl* s = core::sys();
  if (!s) return;
  // destroyWindowTree reports kDestroyed after the window has left the table, so that change alone
  // may name a handle that no longer resolves.
  if (!(changes & kDestroyed) && !core::window(hwnd)) return;
  s->host.windowChanged(hwnd, changes);
}

const ModuleDef* moduleOf(HINSTANCE hInstance) {
  System::Impl* s = core::sys();
  if (!s) return nullptr;
  auto it = s->instances.find(hInstance.value);
  return it == s->instances.end() ? nullptr : it->second.module;
}

}  // namespace detail

namespace core {

System::Impl* sys() { return g_current ? &g_current->impl() : nullptr; }

// The pointer stays usable only while the window exists, and a window procedure may destroy it.
// Code that sends a message therefore looks the handle up again before it touches the window.
Window* window(HWND hwnd) {
  System::Impl* s = sys();
  if (!s || !hwnd) return nullptr;
  auto it = s->windows.find(hwnd.value);
  if (it == s->windows.end()) return nullptr;
  return &it->second;
}

Menu* menu(HMENU hmenu) {
  System::Impl* s = sys();
  if (!s || !hmenu) return nullptr;
  auto it = s->menus.find(hmenu.value);
  return it == s->menus.end() ? nullptr : &it->second;
}

DeviceContext* dc(HDC hdc) {
  System::Impl* s = sys();
  if (!s || !hdc) return nullptr;
  auto it = s->dcs.find(hdc.value);
  return it == s->dcs.end() ? nullptr : &it->second;
}

// Tasks form a stack with the running program's on top. The constructor's base task sits at the
// bottom, so back() has an element even when no program runs.
Task& currentTask() { return *sys()->tasks.back(); }

Task* task(int id) {
  for (auto& t : sys()->tasks)
    if (t->id == id) return t.get();
  return nullptr;
}

}  // namespace core

System::System(Host& host) : impl_(std::make_unique<Impl>(host)) {
  impl_->previous = g_current;
  // RegisterClass below finds its System through core::sys(), so this must be set before the list
  // box class is registered.
  g_current = this;
  auto base = std::make_unique<Task>();
  base->id = impl_->nextTask++;
  impl_->tasks.push_back(std::move(base));

  WNDCLASS wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = detail::ListBoxProc;
  wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
  wc.lpszClassName = "listbox";
  // No instance exists yet, so the class gets no module and the clean-up in runModule leaves it
  // alone. isListBox compares with exactly this spelling, which the class keeps even when
  // CreateWindow asks for "LISTBOX".
  RegisterClass(&wc);
}

System::~System() {
  // Windows go without messages: no program runs any more.
  impl_->windows.clear();
  // Parts go while g_current still points here, so a destructor that asks for the current System
  // gets this one.
  impl_->parts.clear();
  if (g_current == this) g_current = impl_->previous;
}

System* System::current() { return g_current; }

// Runs the program to its end and returns its exit code, or -1 when the module has no entry point.
// Instances, tasks and classes hold the module's address, not a copy, so the ModuleDef must
// outlive them.
int System::runModule(const ModuleDef& module, const char* cmdLine,
                      int nCmdShow) {
  Impl& s = *impl_;
  HINSTANCE prev;
  // Done before the new instance is added, so a first run can't find itself as its own
  // predecessor.
  for (auto& [value, inst] : s.instances)
    if (inst.module->name == module.name) {
      prev = inst.handle;
      break;
    }
  HINSTANCE hInst(core::allocate(
      s.nextInstance, [&](WORD v) { return s.instances.count(v) != 0; }));
  s.instances[hInst.value] = Instance{&module, hInst};

  auto t = std::make_unique<Task>();
  t->id = s.nextTask++;
  t->instance = hInst;
  t->module = &module;
  int taskId = t->id;
  s.tasks.push_back(std::move(t));

  // The entry point takes a writable string, so it gets a private copy: "ab" becomes three bytes
  // with the NUL, and a null command line becomes an empty text.
  std::vector<char> cmd;
  if (cmdLine) cmd.assign(cmdLine, cmdLine + std::strlen(cmdLine));
  cmd.push_back('\0');

  // As a destructor this also runs when an exception unwinds. Windows are destroyed first, while
  // the task and instance are still listed, so their procedures can still find the module.
  struct Cleanup {
    Impl& s;
    int taskId;
    HINSTANCE hInst;
    const ModuleDef& module;
    ~Cleanup() {
      // Windows the task left behind go with it.
      std::vector<HWND> left;
      // Gathered first because DestroyWindow erases from s.windows. Children are left out, since
      // they go with their parent.
      for (auto& [value, w] : s.windows)
        if (w.task == taskId && !w.parent) left.push_back(w.hwnd);
      for (HWND h : left) DestroyWindow(h);
      for (auto it = s.tasks.begin(); it != s.tasks.end(); ++it)
        if ((*it)->id == taskId) {
          s.tasks.erase(it);
          break;
        }
      s.instances.erase(hInst.value);
      // A module is known by its name: its classes go with its last
      // running instance.
      bool moduleRuns = std::any_of(
          s.instances.begin(), s.instances.end(), [&](const auto& kv) {
            return kv.second.module->name == module.name;
          });
      if (!moduleRuns)
        std::erase_if(s.classes, [&](const std::shared_ptr<WindowClass>& c) {
          return c->module && c->module->name == module.name;
        });
    }
  } cleanup{s, taskId, hInst, module};

  int code = -1;
  if (module.entry) code = module.entry(hInst, prev, cmd.data(), nCmdShow);
  detail::syncProfiles();
  // The program is done: the views it changed follow now.
  detail::nudgeViews(true);
  return code;
}

HINSTANCE System::runningInstance() const {
  return impl_->tasks.back()->instance;
}

// -- Input

bool System::dropFiles(HWND target, const std::vector<std::string>& paths,
                       POINT pt) {
  HWND h = target;
  while (Window* w = core::window(h)) {
    if (w->acceptsFiles) {
      return detail::postDrop(h, paths, pt);
    }
    h = w->parent;
  }
  return false;
}

bool System::systemCommand(HWND hwnd, WPARAM command) {
  Window* w = core::window(hwnd);
  if (!w || w->parent) return false;
  return PostMessage(hwnd, WM_SYSCOMMAND, command, 0) != FALSE;
}

bool System::userMoved(HWND hwnd, const RECT& rect) {
  Window* w = core::window(hwnd);
  if (!w) return false;
  if (!w->parent && w->iconic) {
    // An icon keeps its size wherever a person puts it.
    w->iconRect = {rect.left, rect.top, rect.left + core::kIconSize,
                   rect.top + core::kIconSize};
    detail::notifyHost(hwnd, kGeometry);
    // normalRect is untouched, so restoring brings back the old place. Coordinates travel as
    // 16-bit words: a left of -8 goes out as 65528.
    SendMessage(
        hwnd, WM_MOVE, 0,
        MAKELONG(static_cast<WORD>(rect.left), static_cast<WORD>(rect.top)));
    return true;
  }
  return MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, TRUE) != FALSE;
}

bool System::clickListLine(HWND list, int index) {
  if (!isListBox(list)) return false;
  return detail::listBoxInput(list, detail::ListInput::Click, index);
}

bool System::doubleClickListLine(HWND list, int index) {
  if (!isListBox(list)) return false;
  return detail::listBoxInput(list, detail::ListInput::DoubleClick, index);
}

bool System::keyDown(HWND hwnd, WPARAM virtualKey) {
  Window* w = core::window(hwnd);
  if (!w) return false;
  if (w->cls->name == "listbox")
    return detail::listBoxInput(hwnd, detail::ListInput::Key, virtualKey);
  // In lParam the low word is the repeat count, 1; the key-up also sets bits 30 and 31, for a key
  // that was down and is now released.
  PostMessage(hwnd, WM_KEYDOWN, virtualKey, 1);
  PostMessage(hwnd, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
  return true;
}

// Asks in order and stops at the first refusal; the windows asked, the refusing one included, then
// hear the outcome. With A, B and C where B refuses, A and B get FALSE and C gets nothing.
bool System::endSession() {
  std::vector<HWND> asked;
  bool agreed = true;
  for (HWND h : topLevelWindows()) {
    if (!core::window(h)) continue;
    asked.push_back(h);
    if (!SendMessage(h, WM_QUERYENDSESSION, 0, 0)) {
      agreed = false;
      break;
    }
  }
  for (HWND h : asked) SendMessage(h, WM_ENDSESSION, agreed ? TRUE : FALSE, 0);
  if (!agreed) return false;
  // The session is over: every running task ends its message loop.
  for (auto& t : impl_->tasks) {
    // A task that is already quitting keeps its own exit code.
    if (t->quit) continue;
    t->quit = true;
    t->quitCode = 0;
  }
  return true;
}

void System::pumpModal() {
  // The bound ends the loop even if a window asks for a new paint each time it is painted.
  for (int i = 0; i < 10000 && core::paintOne(-1, HWND()); ++i) {
  }
}

// -- Views

std::vector<HWND> System::topLevelWindows() const {
  std::vector<HWND> out;
  for (HWND h : impl_->topLevel)
    if (core::window(h)) out.push_back(h);
  return out;
}

std::vector<HWND> System::children(HWND hwnd) const {
  Window* w = core::window(hwnd);
  return w ? w->children : std::vector<HWND>{};
}

bool System::exists(HWND hwnd) const { return core::window(hwnd) != nullptr; }

WindowView System::window(HWND hwnd) const {
  WindowView v;
  Window* w = core::window(hwnd);
  if (!w) return v;
  v.hwnd = w->hwnd;
  v.parent = w->parent;
  v.className = w->cls->name;
  v.title = w->title;
  v.style = w->style;
  v.id = w->id;
  v.visible = w->visible;
  v.iconic = w->iconic;
  v.maximized = w->maximized;
  v.acceptsFiles = w->acceptsFiles;
  v.active = impl_->active == hwnd;
  v.rect = core::currentRect(*w);
  v.clientRect = core::clientRect(*w);
  v.menu = w->parent ? HMENU() : w->menu;
  v.instance = w->instance;
  return v;
}

const Surface& System::surface(HWND hwnd) const {
  Window* w = core::window(hwnd);
  return w ? w->surface : impl_->empty;
}

ListBoxView System::listBox(HWND hwnd) const {
  return isListBox(hwnd) ? detail::listBoxView(hwnd, true) : ListBoxView{};
}

ListBoxView System::listBoxState(HWND hwnd) const {
  return isListBox(hwnd) ? detail::listBoxView(hwnd, false) : ListBoxView{};
}

std::string System::listBoxLine(HWND hwnd, int index) const {
  return isListBox(hwnd) ? detail::listBoxLine(hwnd, index) : std::string{};
}

void System::forEachListBoxLine(
    HWND hwnd, const std::function<void(std::string_view)>& take) const {
  if (isListBox(hwnd)) detail::forEachListBoxLine(hwnd, take);
}

COLORREF System::desktopColour() const { return core::kDesktopColour; }

}  // namespace win16
