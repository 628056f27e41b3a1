/*
 * Wraps a GTK 3 toplevel for a DesktopWindowClient. The constructor configures an undecorated
 * fixed-size window and connects the signals with this as user data. The static handlers recover
 * the object through Self and forward paint, pointer and close events to the client. A left press
 * records its screen point and time, which BeginMoveDrag later hands to the desktop. Minimise
 * falls back to hiding the window when no window manager would iconify it, and minimised_ is kept
 * by both paths.
 */
#include "platform/linux/gtk/GtkDesktopWindow.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ovra {

namespace {
GtkDesktopWindow& Self(gpointer self) { return *static_cast<GtkDesktopWindow*>(self); }
}  // namespace

GtkDesktopWindow::GtkDesktopWindow(DesktopWindowClient& client, int width, int height)
    : client_(client), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), width_(width), height_(height) {
    // Takes a reference of its own, so window_ stays valid until the unref that follows
    // gtk_widget_destroy in the destructor.
    g_object_ref_sink(window_);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, width, height);
    // The size request and the non-resizable flag together hold the window at width by height.
    gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
    // The draw handler paints the whole area itself.
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    UseBestVisual();
    // These events are not delivered by default; the structure mask is needed for the window-state
    // events.
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                   GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                                   GDK_STRUCTURE_MASK);
    g_signal_connect(window_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(window_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    g_signal_connect(window_, "screen-changed", G_CALLBACK(OnScreenChanged), this);
}

GtkDesktopWindow::~GtkDesktopWindow() {
    // Handlers are cut first, so nothing reaches this half-destroyed object while GTK tears the
    // window down.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void GtkDesktopWindow::UseBestVisual() {
    // The RGBA visual gives per-pixel alpha while a compositor blends; without
    // one the pixels show as drawn (our background is opaque).
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // The else branch matters on screen changes: a new screen without RGBA must drop the old
    // visual.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    else
        gtk_widget_set_visual(GTK_WIDGET(window_), gdk_screen_get_system_visual(screen));
}

// Visuals belong to a screen, so the choice is remade for the new one.
void GtkDesktopWindow::OnScreenChanged(GtkWidget*, GdkScreen*, gpointer self) { Self(self).UseBestVisual(); }

void GtkDesktopWindow::SetTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void GtkDesktopWindow::SetIconPng(const unsigned char* bytes, std::size_t size) {
    // A null loader, a failed write or a failed close leaves the icon unchanged.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        // The pixbuf belongs to the loader; the window takes its own reference before the loader
        // is released.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, icon);
    } else {
        // The loader is closed on the failure path too, before its reference is dropped.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

void GtkDesktopWindow::Show() { gtk_widget_show(GTK_WIDGET(window_)); }

void GtkDesktopWindow::Invalidate(int x, int y, int width, int height) {
    gtk_widget_queue_draw_area(GTK_WIDGET(window_), x, y, width, height);
}

void GtkDesktopWindow::InvalidateAll() { gtk_widget_queue_draw(GTK_WIDGET(window_)); }

void GtkDesktopWindow::BeginMoveDrag(int, int) {
    // The arguments are ignored: the window manager needs the screen point and timestamp of the
    // left press that started the drag. Before any press, these are 0,0 and GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(window_, 1, static_cast<int>(pressRootX_), static_cast<int>(pressRootY_), pressTime_);
}

bool GtkDesktopWindow::WindowManagerCanMinimise() const {
#ifdef GDK_WINDOWING_X11
    // An X server without a window manager ignores iconify requests
    // altogether; nothing else would ever show the window again.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_X11_DISPLAY(display)) {
        const char* name = gdk_x11_screen_get_window_manager_name(gtk_widget_get_screen(GTK_WIDGET(window_)));
        // A null name or "unknown" means no window manager is running.
        return name && g_strcmp0(name, "unknown") != 0;
    }
#endif
    return true;  // Wayland compositors and others take minimise requests
}

void GtkDesktopWindow::Minimise() {
    if (WindowManagerCanMinimise()) {
        gtk_window_iconify(window_);
    } else {
        // This is set before hiding, so OnWindowState leaves minimised_ alone while the window is
        // hidden.
        hiddenForMinimise_ = true;
        minimised_ = true;
        gtk_widget_hide(GTK_WIDGET(window_));
    }
}

void GtkDesktopWindow::Restore() {
    // The window is shown again only if Minimise hid it; deiconify and present run in either case.
    if (hiddenForMinimise_) gtk_widget_show(GTK_WIDGET(window_));
    hiddenForMinimise_ = false;
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
    minimised_ = false;
}

// The window is only hidden; it is freed by the destructor.
void GtkDesktopWindow::Close() { gtk_widget_hide(GTK_WIDGET(window_)); }

int GtkDesktopWindow::Scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

bool GtkDesktopWindow::Composited() const {
    return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
}

gboolean GtkDesktopWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    double x1, y1, x2, y2;
    // x and y round down, and the right and bottom edges round up. With x1=10.5 and x2=20.2, x is
    // 10 and the width is int(21.199)-10=11.
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const int x = static_cast<int>(x1), y = static_cast<int>(y1);
    Self(self).client_.Paint(cr, x, y, static_cast<int>(x2 + 0.999) - x, static_cast<int>(y2 + 0.999) - y);
    // Returning TRUE stops other draw handlers.
    return TRUE;
}

gboolean GtkDesktopWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    Self(self).client_.PointerMoved(static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
}

gboolean GtkDesktopWindow::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    // Double clicks do nothing of their own: their second press came as a
    // press already.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
    GtkDesktopWindow& window = Self(self);
    window.pressRootX_ = event->x_root;
    window.pressRootY_ = event->y_root;
    window.pressTime_ = event->time;
    window.client_.ButtonPressed(static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
}

gboolean GtkDesktopWindow::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    // Releases of other buttons are ignored, matching OnButtonPress.
    if (event->button == 1)
        Self(self).client_.ButtonReleased(static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
}

gboolean GtkDesktopWindow::OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    // Grab and ungrab crossings, such as those around a move drag, do not count as the pointer
    // leaving.
    if (event->mode == GDK_CROSSING_NORMAL) Self(self).client_.PointerLeft();
    return TRUE;
}

gboolean GtkDesktopWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    Self(self).client_.CloseRequested();
    return TRUE;  // the program decides when the window goes
}

gboolean GtkDesktopWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    GtkDesktopWindow& window = Self(self);
    // While the window is hidden instead of iconified, window-manager state is ignored, so
    // minimised_ stays true.
    if (!window.hiddenForMinimise_) window.minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Returning FALSE lets GTK's own handlers see the state change.
    return FALSE;
}

}  // namespace ovra
