#pragma once
// Port: the program's one skinned toplevel window. It has no frame of its
// own: the program draws every pixel (with per-pixel alpha where the desktop
// composites, opaque otherwise), moves it by a drag on its surface, and
// minimises and closes it with its own buttons.
//
// The adapter calls the client on the UI thread. Coordinates are window
// pixels (the program's layout units), whatever the screen's scale.

#include <cairo.h>

#include <cstddef>
#include <string>

namespace ovra {

class DesktopWindowClient {
public:
    virtual ~DesktopWindowClient() = default;
    // Draw the window's area (x, y, width, height); `cr` is clipped to it and
    // already scaled for the screen.
    virtual void Paint(cairo_t* cr, int x, int y, int width, int height) = 0;
    virtual void PointerMoved(int x, int y) = 0;
    virtual void ButtonPressed(int x, int y) = 0;
    virtual void ButtonReleased(int x, int y) = 0;
    virtual void PointerLeft() = 0;
    // The desktop asks the window to close (a keyboard shortcut, the task bar).
    virtual void CloseRequested() = 0;
};

class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;

    virtual void SetTitle(const std::string& title) = 0;
    // The launcher icon, as PNG bytes.
    virtual void SetIconPng(const unsigned char* bytes, std::size_t size) = 0;
    virtual void Show() = 0;
    // Asks for Paint of an area (coalesced, on the main loop).
    virtual void Invalidate(int x, int y, int width, int height) = 0;
    virtual void InvalidateAll() = 0;
    // Lets the desktop move the window while the pressed button stays down;
    // the press happened at window pixel (x, y).
    virtual void BeginMoveDrag(int x, int y) = 0;
    // Minimises; where nothing can take the window (no window manager), hides
    // it until Restore.
    virtual void Minimise() = 0;
    virtual void Restore() = 0;
    virtual bool Minimised() const = 0;
    // Hides and destroys the toplevel; no client call follows.
    virtual void Close() = 0;
    // Device pixels per window pixel (2 on a high-density screen).
    virtual int Scale() const = 0;
    // True while the desktop blends per-pixel alpha.
    virtual bool Composited() const = 0;
};

}  // namespace ovra
