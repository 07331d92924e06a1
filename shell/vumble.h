// The wastebasket's procedures: the entry, the window procedure, and the
// procedures the window procedure calls for each message and action.
#pragma once

#include <climits>

#include "platform/windows.h"

// The record file, its one section, and the title of the program.
#define TRASH_INI "VUMBLE.INI"
#define TRASH_SECTION "TrashedFiles"
#define TRASH_TITLE "Vumble"

// Menu commands: "&Empty Trash" and "E&xit" of the File menu, and the
// "&Empty Trash" item of the system menu (101 in the bits above the four
// that the platform keeps for itself).
#define IDM_EMPTY 101
#define IDM_EXIT 102
#define IDM_SYSEMPTY (IDM_EMPTY * 16)

// The trash list, the main window's only child.
#define IDC_LIST 1

// Bytes for a path: the longest one the system names, with its NUL.
#define TRASH_PATH_SIZE PATH_MAX
// Bytes for a trash entry: the mark "!" and the longest path, with its NUL.
#define TRASH_ENTRY_SIZE (TRASH_PATH_SIZE + 1)
// Bytes for a key's value: the identity of a trashed file, with its NUL.
#define TRASH_ID_SIZE 320
// Bytes for an entry in its other form: a mark more than the longest one.
#define TRASH_OTHER_SIZE (TRASH_ENTRY_SIZE + 1)
// Bytes for the text of a box: an entry and the words round it.
#define TRASH_TEXT_SIZE (TRASH_ENTRY_SIZE + 96)
// Bytes of the largest record a full trash writes: 32,767 lines, each the
// longest entry, "=", the longest identity and the line end, under the
// section's name.
#define TRASH_RECORD_SIZE                         \
  (32767UL * (TRASH_ENTRY_SIZE + TRASH_ID_SIZE) + \
   sizeof("[" TRASH_SECTION "]\n"))

// shell/winmain.cpp
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine,
            int nCmdShow);

// shell/wndproc.cpp
LRESULT WndProc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
void SizeChildWindow(HWND hWnd, WPARAM wParam, LPARAM lParam);

// shell/icon.cpp
void PaintTrashIcon(HWND hWnd);
void DrawGubbo(HWND hWnd);

// shell/menu.cpp
void SetupSystemMenu(HWND hWnd);
void HandleAddedItems(HWND hWnd, HMENU hSystemMenu);
void ProcessMenuCommand(HWND hWnd, UINT wMsgID, WPARAM wParam, LPARAM lParam);

// trash/record.cpp
void FillListWindow(HWND hList);
BOOL GetTrashedId(LPCSTR szEntry, LPSTR szId, int nSize);
#define MARK_THIS 1     // the key of a file this emptying may delete
#define MARK_EARLIER 2  // one an emptying that was stopped marked
#define MARK_LINE 3     // a file deleted whose .hidden line is still to erase
BOOL GetTrashedMark(LPCSTR szEntry, LPSTR szId, int nSize, DWORD* lpdwMark);
BOOL MarkTrashedKey(LPCSTR szEntry, LPCSTR szId, DWORD dwMark);
BOOL RemoveTrashedKey(LPCSTR szEntry);
BOOL RenewTrashedId(LPCSTR szEntry);
void OtherEntry(LPCSTR szEntry, LPSTR szOther);
int FindEntryLine(HWND hList, LPCSTR szEntry);
void CleanPath(LPSTR szPath);
BOOL InTrashTwice(LPCSTR szEntry, LPSTR szOther);
UINT HiddenRule(LPCSTR szEntry, BOOL bBoth);
BOOL MoveEntry(HWND hList, LPSTR szEntry, LPCSTR szPath);
unsigned FollowEntry(HWND hList, LPSTR szEntry, LPCSTR szId);
// The trash's entries by identity, for a drop (record.cpp).
typedef struct tagSAMEINDEX {
  HGLOBAL hMem;
  DWORD* lpdwSlot;  // per slot, 1 + the offset of an item in lpText; 0: none
  LPSTR lpText;     // the items: an identity and an entry, each NUL-ended
  DWORD dwSlots;    // a power of two
  DWORD dwRoom;     // bytes of lpText
  DWORD dwUsed;
} SAMEINDEX;
BOOL OpenSameIndex(HWND hList, DWORD dwMoreText, DWORD dwMoreItems,
                   SAMEINDEX* lpIndex);
void AddSameIndex(SAMEINDEX* lpIndex, LPCSTR szEntry, LPCSTR szId);
BOOL FindSameFile(SAMEINDEX* lpIndex, LPCSTR szFile, LPCSTR szId, BOOL bFollows,
                  LPSTR szEntry);
void CloseSameIndex(SAMEINDEX* lpIndex);

// trash/drop.cpp
void TrashDroppedFiles(HWND hWnd, WPARAM wParam);

// trash/restore.cpp
int ProcessListWindow(HWND hWnd, WPARAM wParam, LPARAM lParam);

// trash/empty.cpp
void CheckTrash(HWND hWnd);
int EmptyTrash(HWND hWnd);
int DeleteFile(HWND hWnd, LPCSTR szEntry, LPCSTR szId, UINT wFlags,
               BOOL* lpbLeaves, BOOL* lpbFolder);
