// Prints the text of the desktop's clipboard between "<<" and ">>", read as another process
// would: the windowed tests run it as a child to see what a paste elsewhere would give (the
// markers keep it apart from any toolkit warning on the same output). Exit 1 when the clipboard
// holds no text.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text)
        return 1;
    std::printf("<<%s>>", text);
    g_free(text);
    return 0;
}
