#pragma once
// Title-bar behaviour for an element: a press and move there moves the window
// (the system does the move), a double press maximises or restores it.
class QWidget;

namespace kest::ui {

// Marks `element` as a drag region of its window and returns it. Presses that a
// widget in front accepts (window buttons) never reach it.
QWidget* drag_area(QWidget* element);

// Whether a single left press on a drag region is waiting for a move.
bool drag_pending();

// Whether the window is maximised in fact: asked to be, and covering its
// screen's work area. Without a window manager a request changes Qt's state
// flag but not the window.
bool shows_maximized(const QWidget* window);

// Maximises the window, or restores it when it shows maximised.
void zoom_window(QWidget* window);

}  // namespace kest::ui
