/*
 * Finds the icon folder and loads the window icons from it in two forms: a wx icon bundle, and a
 * GTK default icon list that every top-level window uses. Both skip any size whose file is missing
 * or does not load.
 */
#include "WxAppIcons.h"

#include "AppIcons.h"

#include <Util.h>

#include <Poco/Logger.h>

#include <wx/filefn.h>
#include <wx/image.h>

#include <gtk/gtk.h>

using Ombrix::Sync::AppIcons;

std::string WxAppIcons::folder()
{
    return AppIcons::folderIn({Ombrix::Util::getCurrentExePath(), OMBRIX_APP_ICON_DIR});
}

wxIconBundle WxAppIcons::windowIcons()
{
    wxIconBundle icons;
    const std::string where = folder();
    if (where.empty())
        return icons;
    // PNG loading needs its image handler, which is registered here once.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    for (int size : AppIcons::windowIconSizes()) {
        const std::string path = Ombrix::Util::addEndingSeparator(where) + AppIcons::windowIconFile(size);
        wxIcon icon;
        if (wxFileExists(wxString::FromUTF8(path)) && icon.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG))
            icons.AddIcon(icon);
    }
    return icons;
}

bool WxAppIcons::install()
{
    const std::string where = folder();
    GList* images = nullptr;
    // An empty folder gives an empty loop, so images stays null and the warning path is taken.
    for (int size : where.empty() ? std::vector<int>() : AppIcons::windowIconSizes()) {
        const std::string path = Ombrix::Util::addEndingSeparator(where) + AppIcons::windowIconFile(size);
        if (GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr))
            images = g_list_append(images, image);
    }
    if (!images) {
        Poco::Logger::get("Sync").warning("The program's icons were not found beside it");
        return false;
    }
    gtk_window_set_default_icon_list(images);
    // Releases the list and this function's references once GTK has been given the icons.
    g_list_free_full(images, g_object_unref);
    return true;
}
