#include "viewer_application.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "ruvel/platform/mapped_reads.hpp"
#include "test_script.hpp"
#include "viewer_window.hpp"

namespace ruvel::ViewerApplication {
namespace {

namespace fs = std::filesystem;

// The types the file chooser offers first: those the thumbnailer draws, and the usual extensions
// for files the desktop does not type.
constexpr const char* mimeTypes[] = {"text/csv", "text/x-csv", "application/csv", "application/x-csv",
                                     "text/comma-separated-values", "text/x-comma-separated-values",
                                     "text/tab-separated-values", "text/x-tab-separated-values"};
constexpr const char* patterns[] = {"*.csv", "*.tsv", "*.tab", "*.psv", "*.txt", "*.CSV", "*.TSV"};

struct Accelerator {
    const char* action;
    const char* keys[3];
};

constexpr Accelerator accelerators[] = {
    {"app.open", {"<Control>o", nullptr}},
    {"app.quit", {"<Control>q", nullptr}},
    {"window.close", {"<Control>w", nullptr}},
    {"win.goto", {"<Control>l", nullptr}},
    {"win.cancel", {"Escape", nullptr}},
    {"win.copy", {"<Control>c", nullptr}},
    {"win.find", {"<Control>f", nullptr}},
    {"win.next-match", {"<Control>g", "F3", nullptr}},
    {"win.previous-match", {"<Shift><Control>g", "<Shift>F3", nullptr}},
    {"win.export", {"<Control>e", nullptr}},
    {"win.statistics", {"F9", nullptr}},
    {"win.reload", {"<Control>r", "F5", nullptr}},
    {"win.first-row", {"<Control>Home", nullptr}},
    {"win.last-row", {"<Control>End", nullptr}},
};

// The window of the application's that was active last, if any is a viewer window.
ViewerWindow* activeViewer(GtkApplication* application) {
    GtkWindow* window = gtk_application_get_active_window(application);
    if (window == nullptr) return nullptr;
    auto* holder = static_cast<std::shared_ptr<ViewerWindow>*>(g_object_get_data(G_OBJECT(window), "ruvel-viewer-window"));
    return holder != nullptr ? holder->get() : nullptr;
}

struct Options {
    std::vector<std::string> steps;
    // The test mode's viewer is the session's one instance, which a second `ruvel-viewer FILE`
    // reaches (a test gives the two a session bus of their own).
    bool singleInstance = false;
    // Whether the test mode's window is open: files given later come from other instances.
    bool scriptStarted = false;
};

// Light or dark as the desktop prefers (GNOME's colour scheme, where its settings are installed);
// the table's colours follow the theme.
void followColorScheme() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema = schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema == nullptr) return;
    const bool known = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!known) return;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    auto apply = +[](GSettings* s, const char*, gpointer) {
        gchar* scheme = g_settings_get_string(s, "color-scheme");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     g_strcmp0(scheme, "prefer-dark") == 0, nullptr);
        g_free(scheme);
    };
    apply(settings, nullptr, nullptr);
    // The settings object lives as long as the program, to follow later changes.
    g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply), nullptr);
}

void startup(GtkApplication* application, gpointer) {
    followColorScheme();
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_resource(provider, "/org/ruvel/Viewer/style.css");
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), "/org/ruvel/Viewer/icons");
    gtk_window_set_default_icon_name(applicationID);

    const GActionEntry entries[] = {
        {"open", +[](GSimpleAction*, GVariant*, gpointer data) {
             auto* app = GTK_APPLICATION(data);
             showOpenDialog(app, activeViewer(app));
         }, nullptr, nullptr, nullptr, {}},
        {"quit", +[](GSimpleAction*, GVariant*, gpointer data) {
             // Each window stops its work as it goes.
             GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(data)));
             for (GList* w = windows; w != nullptr; w = w->next) gtk_window_destroy(GTK_WINDOW(w->data));
             g_list_free(windows);
         }, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application), entries, G_N_ELEMENTS(entries), application);
    for (const Accelerator& accelerator : accelerators) {
        gtk_application_set_accels_for_action(application, accelerator.action, accelerator.keys);
    }
}

void activate(GtkApplication* application, gpointer) {
    // Without files: a window that offers to open one (or the window already there).
    if (GtkWindow* window = gtk_application_get_active_window(application)) {
        gtk_window_present(window);
        return;
    }
    gtk_window_present(ViewerWindow::make(application)->window());
}

void openFromCommandLine(GtkApplication* application, GFile** files, int count, const char*, gpointer data) {
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i) {
        if (char* path = g_file_get_path(files[i])) {
            paths.emplace_back(path);
            g_free(path);
        } else {
            char* uri = g_file_get_uri(files[i]);
            std::cerr << "ruvel-viewer: Only local files can be opened: " << uri << '\n';
            g_free(uri);
        }
    }
    auto* options = static_cast<Options*>(data);
    if (paths.empty()) {
        activate(application, nullptr);
        return;
    }
    if (!options->steps.empty() && !options->scriptStarted) {
        // The test mode: one window, its steps, then the end of the program.
        options->scriptStarted = true;
        auto window = ViewerWindow::make(application);
        TestScript::start(window, options->steps);
        gtk_window_present(window->window());
        window->open(paths.front());
        return;
    }
    openFiles(application, paths, nullptr);
}

}  // namespace

void openFiles(GtkApplication* application, const std::vector<fs::path>& files, ViewerWindow* reuse) {
    for (const fs::path& file : files) {
        std::shared_ptr<ViewerWindow> window;
        if (reuse != nullptr && !reuse->file()) {
            window = reuse->shared_from_this();
            reuse = nullptr;
        } else {
            window = ViewerWindow::make(application);
        }
        gtk_window_present(window->window());
        window->open(file);
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        if (uri != nullptr) gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
        g_free(uri);
    }
}

GtkFileChooserNative* showOpenDialog(GtkApplication* application, ViewerWindow* reuse) {
    GtkWindow* parent = reuse != nullptr ? reuse->window() : gtk_application_get_active_window(application);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Open a Delimited Text File", parent,
                                                                GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, TRUE);
    GtkFileFilter* tables = gtk_file_filter_new();
    gtk_file_filter_set_name(tables, "Delimited text (CSV, TSV)");
    for (const char* type : mimeTypes) gtk_file_filter_add_mime_type(tables, type);
    for (const char* pattern : patterns) gtk_file_filter_add_pattern(tables, pattern);
    gtk_file_chooser_add_filter(files, tables);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(files, all);
    g_object_unref(tables);
    g_object_unref(all);

    // The window to reuse is named by a weak reference: it may close while the dialog is open.
    struct Pending {
        GtkApplication* application;
        std::weak_ptr<ViewerWindow> reuse;
    };
    auto* pending = new Pending{application, reuse != nullptr ? reuse->weak_from_this() : std::weak_ptr<ViewerWindow>()};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                         if (response == GTK_RESPONSE_ACCEPT) {
                             std::vector<fs::path> paths;
                             GListModel* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                             for (guint i = 0; i < g_list_model_get_n_items(chosen); ++i) {
                                 auto* file = static_cast<GFile*>(g_list_model_get_item(chosen, i));
                                 if (char* path = g_file_get_path(file)) {
                                     paths.emplace_back(path);
                                     g_free(path);
                                 }
                                 g_object_unref(file);
                             }
                             g_object_unref(chosen);
                             const auto reuse = pending->reuse.lock();
                             openFiles(pending->application, paths, reuse.get());
                         }
                         g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return chooser;
}

int run(int argc, char** argv) {
    // The test mode's steps are taken out before GApplication sees the arguments; a run with
    // steps is an instance of its own, so that tests never reach a viewer the user has open
    // (unless --single-instance, for a test of the single instance on a bus of its own).
    Options options;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--step" && i + 1 < argc) {
            options.steps.emplace_back(argv[++i]);
        } else if (argument == "--index-delay" && i + 1 < argc) {
            ViewerWindow::indexDelay = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (argument == "--single-instance") {
            options.singleInstance = true;
        } else if (argument.rfind("--step=", 0) == 0) {
            options.steps.emplace_back(argument.substr(7));
        } else {
            arguments.push_back(argv[i]);
        }
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << "usage: ruvel-viewer [FILE...]\n"
                         "Opens each FILE (a path or a file:// URI) in a window of Ruvel Viewer.\n";
            return 0;
        }
        if (argument.size() > 1 && argument[0] == '-' && argument != "--") {
            std::cerr << "ruvel-viewer: unknown option " << argument << "\nusage: ruvel-viewer [FILE...]\n";
            return 2;
        }
    }
    platform::guardMappedFileReads();
    if (!options.steps.empty() && arguments.size() != 2) {
        std::cerr << "ruvel-viewer: steps need exactly one FILE\n";
        return 2;
    }
    if (!gtk_init_check()) {
        std::cerr << "ruvel-viewer: The viewer cannot be shown: there is no display.\n"
                     "Run it in a desktop session, or set DISPLAY or WAYLAND_DISPLAY.\n";
        return 1;
    }
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                      (options.steps.empty() || options.singleInstance ? 0 : G_APPLICATION_NON_UNIQUE));
    GtkApplication* application = gtk_application_new(applicationID, flags);
    g_signal_connect(application, "startup", G_CALLBACK(startup), nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    g_signal_connect(application, "open", G_CALLBACK(openFromCommandLine), &options);
    arguments.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(application), static_cast<int>(arguments.size() - 1), arguments.data());
    if (!options.steps.empty() && status == 0) status = TestScript::status();
    g_object_unref(application);
    return status;
}

}  // namespace ruvel::ViewerApplication
