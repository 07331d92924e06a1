// What the platform's own areas share with each other, never with programs
// or hosts. The window manager (windows and messages) owns the windows and
// the System; the other areas (list box, drops, global memory, resources,
// strings) keep their state in parts of the current System, so a new System
// starts clean.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/windows.h"

namespace win16::detail {

// -- Provided by the window manager.

// The slot of the current System for state of type `key`; empty until first
// used. Must not be called when no System exists.
std::shared_ptr<void>& systemPartSlot(std::type_index key);

// The state of type T of the current System, made on first use.
template <class T>
T& part() {
  std::shared_ptr<void>& slot = systemPartSlot(std::type_index(typeid(T)));
  if (!slot) slot = std::make_shared<T>();
  return *static_cast<T*>(slot.get());
}

// A control's own data, stored with its window and freed when the window is
// destroyed. Empty for a window that does not exist.
std::shared_ptr<void>* controlData(HWND hwnd);

// Tells the host that a window changed (a mask of Change).
void notifyHost(HWND hwnd, unsigned changes);

// The module an instance handle belongs to; null for an unknown handle.
const ModuleDef* moduleOf(HINSTANCE hInstance);

// -- Provided by the list box control ("listbox").

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
ListBoxView listBoxView(HWND list, bool withLines);
std::string listBoxLine(HWND list, int index);
void forEachListBoxLine(HWND list,
                        const std::function<void(std::string_view)>& take);

enum class ListInput { Click, DoubleClick, Key };
// A click or double-click on line `value` (-1: below the last line), or a
// key (`value` the virtual key). Returns false when it did nothing.
bool listBoxInput(HWND list, ListInput kind, int value);

// -- Provided by drag and drop.

// A new drop object holding `paths` (native bytes) and the drop point.
HDROP makeDrop(const std::vector<std::string>& paths, POINT pt);
// Posts `paths` to `target` as WM_DROPFILES, in parts of at most 32,767
// paths, each a drop object of its own; false when one could not be made.
bool postDrop(HWND target, const std::vector<std::string>& paths, POINT pt);

// -- Provided by the resources area.

// The icon named `name` (or numbered, MAKEINTRESOURCE) of the instance's
// module; null when there is none. An HICON from LoadIcon resolves with
// iconOf.
const IconResource* iconOf(HICON hIcon);
const MenuResource* findMenuResource(HINSTANCE hInstance, LPCSTR name);

// -- Provided by profile files.

// Ends a run of file-service calls: every lock they hold is let go and the
// folders they opened are closed. Message boxes call it before they show.
void endFileRun();

// Ends the run of calls and makes every change so far to profile files and
// ".hidden" lists durable on disk (fsync). The window manager calls it
// before it waits for input and when a program's entry point returns. 0,
// or the first errno value a sync gave in the end (the user gave it up).
int syncProfiles();
// How the file services ask whether to write `path` again after a failed
// write: true for Retry.
void reportWriteErrors(bool (*askRetry)(const std::string& path));

}  // namespace win16::detail
