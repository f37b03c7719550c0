// What a user does with the real controls of the plugin's pages and dialogs,
// and what the user sees there, for the Windows build: the dialog tests, the
// end-to-end tests and the demo drive the pages through these.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace standin {

// --- what a user does ---------------------------------------------------------

// Focuses the edit, selects its whole text and types text over it.
void typeText(HWND edit, const std::string& text);
// Focuses the combo box and moves its selection with the arrow keys to the
// entry that is exactly text; false when there is no such entry or the
// selection did not get there.
bool pickEntry(HWND combo, const std::string& text);
// Clicks a row of a list control with the mouse; false when the row is not
// there.
bool clickRow(HWND list, int row);
// Clicks a button or check box with the mouse.
void click(HWND button);
// Presses and releases the space bar on a focused button or check box.
void pressSpace(HWND button);

// --- what the user sees ---------------------------------------------------------

std::string textOf(HWND window);
std::string textOf(HWND dialog, int control);
std::vector<std::string> entries(HWND combo);
int rowCount(HWND list);
std::string rowText(HWND list, int row, int column);
// The first row whose first column reads text; -1 when none does.
int rowOf(HWND list, const std::string& text);
// The row's item data.
LPARAM rowData(HWND list, int row);
int selectedRow(HWND list);
bool rowFocused(HWND list, int row);

// --- other threads --------------------------------------------------------------

// A visible top-level window of this process with this caption, or null.
// Only this process's: test programs that run at the same time under one
// wine server show windows with the same captions.
HWND ownWindow(const std::string& caption);
// Waits up to seconds for ownWindow(caption).
HWND waitForWindow(const std::string& caption, double seconds = 20);
// Handles this thread's window messages until the control is enabled, up to
// seconds: a page disables what waits for the plugin's own thread (the
// Refresh buttons while the start-up lists the keys). False when it was not.
bool waitUntilEnabled(HWND control, double seconds = 30);

} // namespace standin
