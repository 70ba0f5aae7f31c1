// The quick preview's and the viewer's desktop entries, installed as a package installs them, are
// offered and do not take over: GIO (the file managers of GNOME, Cinnamon, MATE and XFCE ask it
// which program a double click opens) keeps choosing the program the desktop had for CSV and TSV
// files, while each is an application the Open With dialogs list and can launch with a file.
//
// Neither declares MIME types, because GIO 2.74 cannot take a declaration as an offer only: with
// no default named in a mimeapps.list, the default for text/csv is the first application that
// declares text/csv itself, in the order of the data folders (a local install's before the
// system's) and, within a folder, of update-desktop-database's list (by name); a text editor
// (text/plain, which text/csv derives from) is only a fallback. A declaring viewer would become
// the default beside a text editor alone, or beside a spreadsheet whose name sorts after its own.
//
// run_clients.sh starts this program with the build installed at its prefix and private XDG
// folders (RUVEL_CLIENTS_WORK holds them). The desktop's other programs are registered in a data
// folder searched after the install's, the order in which the preview would win if it could.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each entry and the program it launches.
struct Offered {
    const char* id;
    const char* program;
};
const Offered offered[] = {
    {"ruvel-quicklook.desktop", RUVEL_INSTALL_PREFIX "/bin/ruvel-quicklook"},
    {"org.ruvel.Viewer.desktop", RUVEL_INSTALL_PREFIX "/bin/ruvel-viewer"},
};

void writeEntry(const fs::path& folder, const std::string& id, const std::string& name, const std::string& types) {
    fs::create_directories(folder);
    std::ofstream(folder / id) << "[Desktop Entry]\nType=Application\nName=" << name
                               << "\nExec=/bin/true %f\nMimeType=" << types << "\n";
}

// What dpkg's trigger for desktop-file-utils does after an install: the MIME cache of a folder.
void updateDesktopDatabase(const fs::path& folder) {
    const std::string command = "update-desktop-database '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string defaultFor(const char* type) {
    GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
    std::string id = app != nullptr && g_app_info_get_id(app) != nullptr ? g_app_info_get_id(app) : "(none)";
    if (app != nullptr) g_object_unref(app);
    return id;
}

class DesktopEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path work = std::getenv("RUVEL_CLIENTS_WORK");
        const fs::path installed = fs::path(RUVEL_INSTALL_PREFIX) / "share";
        const fs::path system = work / "system" / "share";
        // A spreadsheet program for CSV, and a text editor, which opens TSV files as text.
        writeEntry(system / "applications", "spreadsheet.desktop", "Spreadsheet", "text/csv;");
        writeEntry(system / "applications", "text-editor.desktop", "Text Editor", "text/plain;");
        updateDesktopDatabase(system / "applications");
        updateDesktopDatabase(installed / "applications");
        // The machine's MIME database (which types are kinds of text/plain), without the programs
        // this machine happens to have installed for those types.
        const fs::path mime = work / "mime" / "share";
        fs::create_directories(mime);
        std::error_code exists;
        fs::create_directory_symlink("/usr/share/mime", mime / "mime", exists);
        // Read by GIO when it first looks for applications, which is after this.
        setenv("XDG_DATA_DIRS", (installed.string() + ":" + system.string() + ":" + mime.string()).c_str(), 1);
    }
};

TEST_F(DesktopEntry, TheDesktopsDefaultStaysItsOwn) {
    EXPECT_EQ(defaultFor("text/csv"), "spreadsheet.desktop");
    EXPECT_EQ(defaultFor("text/tab-separated-values"), "text-editor.desktop");
    for (const char* type : {"text/csv", "text/tab-separated-values", "text/plain"}) {
        GList* apps = g_app_info_get_all_for_type(type);
        for (GList* l = apps; l != nullptr; l = l->next) {
            for (const Offered& entry : offered) {
                EXPECT_STRNE(g_app_info_get_id(G_APP_INFO(l->data)), entry.id) << "registered for " << type;
            }
        }
        g_list_free_full(apps, g_object_unref);
    }
}

TEST_F(DesktopEntry, BothAreOfferedAmongTheApplications) {
    for (const Offered& offer : offered) {
        GDesktopAppInfo* entry = g_desktop_app_info_new(offer.id);
        ASSERT_NE(entry, nullptr) << offer.id << ": GIO does not take the installed entry (its TryExec program is missing?)";
        GAppInfo* app = G_APP_INFO(entry);
        EXPECT_TRUE(g_app_info_should_show(app)) << offer.id;
        // Launched with the file opened (as a URI or a path).
        EXPECT_TRUE(g_app_info_supports_uris(app) || g_app_info_supports_files(app)) << offer.id;
        EXPECT_STREQ(g_app_info_get_executable(app), offer.program);
        bool listed = false;
        GList* all = g_app_info_get_all();
        for (GList* l = all; l != nullptr; l = l->next) {
            listed = listed || g_strcmp0(g_app_info_get_id(G_APP_INFO(l->data)), offer.id) == 0;
        }
        g_list_free_full(all, g_object_unref);
        EXPECT_TRUE(listed) << "the Open With dialogs' list of applications lacks " << offer.id;
        g_object_unref(entry);
    }
}

}  // namespace
