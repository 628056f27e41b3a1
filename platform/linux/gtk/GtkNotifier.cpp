/*
 * Shows an information dialog over parent_ and returns at once; GTK destroys the dialog on any
 * response.
 */
#include "platform/linux/gtk/GtkNotifier.h"

#include <string>

namespace ovra {

void GtkNotifier::Notify(std::string_view text, std::string_view caption) {
    const std::string message(text);
    // The text goes in as a "%s" argument, so a '%' in it is not read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace ovra
