#pragma once
// The skinned window on GTK 3: an undecorated toplevel of a fixed size with
// an RGBA visual where the screen offers one (per-pixel alpha while a
// compositor runs; without one the opaque background shows as it is), moved
// by the desktop with gtk_window_begin_move_drag, which works on X11 and on
// Wayland alike. Nothing here positions the window absolutely.

#include <gtk/gtk.h>

#include "platform/DesktopWindow.h"

namespace ovra {

class GtkDesktopWindow final : public DesktopWindow {
public:
    // gtk_init must have run. The window is made hidden; Show maps it.
    GtkDesktopWindow(DesktopWindowClient& client, int width, int height);
    ~GtkDesktopWindow() override;
    GtkDesktopWindow(const GtkDesktopWindow&) = delete;
    GtkDesktopWindow& operator=(const GtkDesktopWindow&) = delete;

    void SetTitle(const std::string& title) override;
    void SetIconPng(const unsigned char* bytes, std::size_t size) override;
    void Show() override;
    void Invalidate(int x, int y, int width, int height) override;
    void InvalidateAll() override;
    void BeginMoveDrag(int x, int y) override;
    void Minimise() override;
    void Restore() override;
    bool Minimised() const override { return minimised_; }
    void Close() override;
    int Scale() const override;
    bool Composited() const override;

    GtkWindow* Widget() const { return window_; }

private:
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void OnScreenChanged(GtkWidget* widget, GdkScreen* previous, gpointer self);
    void UseBestVisual();
    bool WindowManagerCanMinimise() const;

    DesktopWindowClient& client_;
    GtkWindow* window_;
    int width_, height_;
    // The press that may start a move: the desktop wants its screen point and time.
    double pressRootX_ = 0, pressRootY_ = 0;
    guint32 pressTime_ = GDK_CURRENT_TIME;
    bool minimised_ = false;
    bool hiddenForMinimise_ = false;
};

}  // namespace ovra
