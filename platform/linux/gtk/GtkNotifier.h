#pragma once
// Notifier as a GTK message dialog with an OK button, modal to the main
// window. It is shown and Notify returns at once; the dialog goes away when
// the user answers it, so no nested loop runs inside the caller.

#include <gtk/gtk.h>

#include "platform/Notifier.h"

namespace ovra {

class GtkNotifier final : public Notifier {
public:
    // `parent` may be null (no window yet).
    explicit GtkNotifier(GtkWindow* parent) : parent_(parent) {}
    void Notify(std::string_view text, std::string_view caption) override;

private:
    GtkWindow* parent_;
};

}  // namespace ovra
