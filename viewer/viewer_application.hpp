#pragma once
// The viewer as a GtkApplication: one instance per session (a second `ruvel-viewer FILE` opens its
// file in the running one), one window per file, the application's actions with their
// accelerators, the Open dialog, and a test mode that runs scripted steps in the window and
// prints what it shows.

#include <filesystem>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace ruvel {

class ViewerWindow;

namespace ViewerApplication {

inline constexpr const char* applicationID = "org.ruvel.Viewer";

// Runs the application over the program's arguments; returns the exit status.
int run(int argc, char** argv);
// Opens each file in a window: the first in `reuse` when it shows nothing yet, the others (or all)
// in new windows. Each file opened goes to the desktop's recent files.
void openFiles(GtkApplication* application, const std::vector<std::filesystem::path>& files, ViewerWindow* reuse);
// Asks for files to open with the desktop's file chooser (shown, and gone once answered).
GtkFileChooserNative* showOpenDialog(GtkApplication* application, ViewerWindow* reuse);

}  // namespace ViewerApplication
}  // namespace ruvel
