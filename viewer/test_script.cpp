#include "test_script.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "ruvel/platform/atomic_file_writer.hpp"
#include "viewer_window.hpp"

namespace ruvel::TestScript {
namespace {

int exitStatus = 0;

// The visible widget tree under `widget`: one line per mapped widget, indented by depth, with its
// CSS name and classes, its bounds in the window ("@x,y wxh"), "(focus)" on the focused widget
// and, for labels, its text. Table cells show as labels with their texts.
void describeTree(GtkWidget* widget, GtkWidget* window, int depth, std::ostream& out) {
    if (!gtk_widget_get_mapped(widget)) return;
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << gtk_widget_get_css_name(widget);
    char** classes = gtk_widget_get_css_classes(widget);
    for (char** c = classes; c != nullptr && *c != nullptr; ++c) out << '.' << *c;
    g_strfreev(classes);
    graphene_rect_t bounds;
    if (gtk_widget_compute_bounds(widget, window, &bounds)) {
        out << " @" << std::lround(bounds.origin.x) << ',' << std::lround(bounds.origin.y) << ' '
            << std::lround(bounds.size.width) << 'x' << std::lround(bounds.size.height);
    }
    if (gtk_widget_has_focus(widget)) out << " (focus)";
    if (GTK_IS_LABEL(widget)) {
        out << " \"" << gtk_label_get_text(GTK_LABEL(widget)) << '"';
    } else if (TextCell* cell = TextCell::from(widget)) {
        out << " \"" << cell->text() << '"';
    }
    out << '\n';
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        describeTree(child, window, depth + 1, out);
    }
}

bool writeScreenshot(GtkWidget* window, const std::string& path) {
    const int width = gtk_widget_get_width(window);
    const int height = gtk_widget_get_height(window);
    GdkPaintable* paintable = gtk_widget_paintable_new(window);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (node == nullptr) return false;
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &viewport);
    gsk_render_node_unref(node);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(png, &length));
    bool written = false;
    try {
        platform::AtomicFileWriter writer(path);
        writer.write(std::span<const std::uint8_t>(data, length));
        writer.commit();
        written = true;
    } catch (const std::exception& error) {
        std::cerr << "ruvel-viewer: " << error.what() << '\n';
    }
    g_bytes_unref(png);
    return written;
}

std::int64_t number(const std::string& text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The application's viewer windows, each on a line "window: TITLE | PAGE | ROWS" in the order of
// their titles, once there are `count` of them and none is still indexing; false until then.
bool describeWindows(GtkWindow* window, guint count) {
    GtkApplication* application = gtk_window_get_application(window);
    if (application == nullptr) return false;
    std::vector<ViewerWindow*> viewers;
    for (GList* w = gtk_application_get_windows(application); w != nullptr; w = w->next) {
        auto* holder = static_cast<std::shared_ptr<ViewerWindow>*>(g_object_get_data(G_OBJECT(w->data), "ruvel-viewer-window"));
        if (holder == nullptr) continue;
        if ((*holder)->indexing() == ViewerWindow::Indexing::running || !(*holder)->file()) return false;
        viewers.push_back(holder->get());
    }
    if (viewers.size() < count) return false;
    // In the order of their titles (the application lists them by the focus, which differs).
    std::sort(viewers.begin(), viewers.end(), [](ViewerWindow* a, ViewerWindow* b) {
        return std::string_view(gtk_window_get_title(a->window())) < std::string_view(gtk_window_get_title(b->window()));
    });
    std::cout << "--- windows\n";
    for (ViewerWindow* viewer : viewers) {
        std::cout << "window: " << gtk_window_get_title(viewer->window()) << " | " << viewer->page() << " | "
                  << viewer->table()->rowCount() << '\n';
    }
    std::cout << "--- end\n";
    return true;
}

class Runner {
public:
    Runner(std::shared_ptr<ViewerWindow> window, std::vector<std::string> steps)
        : window_(std::move(window)), steps_(std::move(steps)) {}

    ~Runner() {
        if (soon_ != 0) g_source_remove(soon_);
        if (clock_ != nullptr) {
            g_signal_handlers_disconnect_by_data(clock_, this);
            g_object_unref(clock_);
        }
    }

    // One look: runs steps until one has to wait.
    bool tick() {
        // Frames are counted once the window has a frame clock.
        if (clock_ == nullptr && window_->window() != nullptr) {
            if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_->window()))) {
                clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
                g_signal_connect_swapped(clock_, "after-paint", G_CALLBACK(+[](Runner* r) {
                    if (r->frames_ == r->frameAtStep_) r->firstFrameAfter_ = std::chrono::steady_clock::now();
                    ++r->frames_;
                    // The next look comes right after a frame (a step waiting for one, or for
                    // what it showed), as a program that ends on its first frame would.
                    if (r->soon_ == 0) r->soon_ = tickSoon(r->window_);
                }), this);
            }
        }
        if (clock_ == nullptr) return true;
        while (next_ < steps_.size()) {
            if (waitingForFrame_) {
                // A frame drawn, and the keyboard focus where the step moved the table's cell.
                if (frames_ == frameAtStep_ || window_->table()->focusPending()) return true;
                waitingForFrame_ = false;
                // How long a move took to reach the screen: from the step to the frame that shows it.
                if (timedStep_) {
                    const double ms = std::chrono::duration<double, std::milli>(firstFrameAfter_ - stepDone_).count();
                    std::cout << "frame-ms: " << *timedStep_ << ": " << ms << '\n';
                    timedStep_.reset();
                }
            }
            const std::string& step = steps_[next_];
            if (!stepStarted_) {
                stepStarted_ = true;
                stepStart_ = std::chrono::steady_clock::now();
            }
            bool done = false;
            if (!run(step, done)) {
                std::cerr << "ruvel-viewer: unknown step: " << step << '\n';
                exitStatus = 1;
                return finish();
            }
            if (!done) {
                if (std::chrono::steady_clock::now() - stepStart_ > stepTimeout) {
                    std::cerr << "ruvel-viewer: step timed out: " << step << '\n';
                    exitStatus = 1;
                    return finish();
                }
                return true;
            }
            ++next_;
            stepStarted_ = false;
            // What a step printed is out at once, for a test watching the program as it runs.
            std::cout << std::flush;
            if (step.rfind("goto", 0) == 0 || step.rfind("press", 0) == 0 || step == "last-row" || step == "first-row") {
                timedStep_ = step;
                stepDone_ = std::chrono::steady_clock::now();
            }
            // Let the window draw what the step changed before the next one looks.
            frameAtStep_ = frames_;
            waitingForFrame_ = true;
            gtk_widget_queue_draw(GTK_WIDGET(window_->window()));
        }
        return finish();
    }

    // A look on the main loop's next turn, for as long as the window lives; its source.
    static guint tickSoon(const std::shared_ptr<ViewerWindow>& window);

    guint soon_ = 0;

private:
    bool finish() {
        std::cout << std::flush;
        GtkWindow* window = window_->window();
        if (window == nullptr) return false;
        // The windows the steps opened (a drop, the Open dialog, another instance) go too, so that
        // the program ends.
        if (GtkApplication* application = gtk_window_get_application(window)) {
            GList* windows = g_list_copy(gtk_application_get_windows(application));
            for (GList* w = windows; w != nullptr; w = w->next) {
                if (w->data != window) gtk_window_destroy(GTK_WINDOW(w->data));
            }
            g_list_free(windows);
        }
        gtk_window_destroy(window);
        return false;
    }

    // Runs a step, or a look at a waiting one; false for an unknown step.
    bool run(const std::string& step, bool& done) {
        std::istringstream words(step);
        std::string verb;
        words >> verb;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        ViewerWindow& w = *window_;
        GtkWindow* window = w.window();
        done = true;
        if (verb == "wait-indexed") {
            done = w.indexing() != ViewerWindow::Indexing::running;
        } else if (verb == "wait-rows") {
            done = w.table()->rowCount() >= number(rest) || w.indexing() != ViewerWindow::Indexing::running;
        } else if (verb == "cancel") {
            w.cancel();
        } else if (verb == "goto") {
            w.goToRow(number(rest));
        } else if (verb == "first-row" || verb == "last-row" || verb == "copy-action") {
            gtk_widget_activate_action(GTK_WIDGET(window), ("win." + (verb == "copy-action" ? std::string("copy") : verb)).c_str(), nullptr);
        } else if (verb == "select") {
            gtk_selection_model_select_item(w.table()->selection(), static_cast<guint>(number(rest) - 1), FALSE);
        } else if (verb == "state") {
            std::cout << "--- state\n";
            w.describeState(std::cout);
        } else if (verb == "describe") {
            std::cout << "--- describe\n";
            describeTree(GTK_WIDGET(window), GTK_WIDGET(window), 0, std::cout);
        } else if (verb == "screenshot") {
            if (!writeScreenshot(GTK_WIDGET(window), rest)) exitStatus = 1;
        } else if (verb == "screenshot-dialog") {
            // The window's dialog (Reopen With) as drawn.
            GtkWidget* dialog = nullptr;
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels) && dialog == nullptr; ++i) {
                auto* candidate = GTK_WINDOW(g_list_model_get_item(toplevels, i));
                if (gtk_window_get_transient_for(candidate) == window && gtk_widget_get_mapped(GTK_WIDGET(candidate))) {
                    dialog = GTK_WIDGET(candidate);
                }
                g_object_unref(candidate);
            }
            if (dialog == nullptr || !writeScreenshot(dialog, rest)) exitStatus = 1;
        } else if (verb == "copy") {
            std::cout << "--- copy\n" << w.selectedRowsText() << "--- end\n";
        } else if (verb == "clipboard") {
            // What the window last put on the clipboard, printed as `copy` prints.
            GdkContentProvider* content = gdk_clipboard_get_content(gtk_widget_get_clipboard(GTK_WIDGET(window)));
            GValue value = G_VALUE_INIT;
            g_value_init(&value, G_TYPE_STRING);
            std::cout << "--- copy\n";
            if (content != nullptr && gdk_content_provider_get_value(content, &value, nullptr)) {
                if (const char* text = g_value_get_string(&value)) std::cout << text;
            }
            std::cout << "--- end\n";
            g_value_unset(&value);
        } else if (verb == "wait-file") {
            // Until a file exists: a test's sign that it is ready for the next steps.
            std::error_code error;
            done = std::filesystem::exists(rest, error);
        } else if (verb == "sleep") {
            done = std::chrono::steady_clock::now() - stepStart_ >= std::chrono::milliseconds(number(rest));
        } else if (verb == "dark") {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        } else if (verb == "windows") {
            // windows N: once N windows are open and none is indexing, a line for each.
            done = describeWindows(window, static_cast<guint>(number(rest)));
        } else if (verb == "wait-recent") {
            // wait-recent PATH: until the desktop's list of recent files, on disk, names PATH.
            gchar* uri = g_filename_to_uri(rest.c_str(), nullptr, nullptr);
            gchar* list = g_build_filename(g_get_user_data_dir(), "recently-used.xbel", nullptr);
            GBookmarkFile* bookmarks = g_bookmark_file_new();
            done = uri != nullptr && g_bookmark_file_load_from_file(bookmarks, list, nullptr) &&
                   g_bookmark_file_has_item(bookmarks, uri);
            g_bookmark_file_free(bookmarks);
            g_free(list);
            g_free(uri);
        } else if (verb == "size") {
            // Taken when the script started (see start).
        } else {
            return w.runStep(verb, rest, done);
        }
        return true;
    }

    std::shared_ptr<ViewerWindow> window_;
    std::vector<std::string> steps_;
    std::size_t next_ = 0;
    bool stepStarted_ = false;
    std::chrono::steady_clock::time_point stepStart_;
    std::uint64_t frames_ = 0;
    std::uint64_t frameAtStep_ = 0;
    bool waitingForFrame_ = false;
    GdkFrameClock* clock_ = nullptr;
    std::optional<std::string> timedStep_;
    std::chrono::steady_clock::time_point stepDone_;
    std::chrono::steady_clock::time_point firstFrameAfter_;
};

}  // namespace

// The runner of the window `data` names (a weak reference), or null once either is gone.
Runner* runnerOf(gpointer data) {
    const auto window = static_cast<std::weak_ptr<ViewerWindow>*>(data)->lock();
    if (window == nullptr || window->window() == nullptr) return nullptr;
    return static_cast<Runner*>(g_object_get_data(G_OBJECT(window->window()), "ruvel-test-script"));
}

guint Runner::tickSoon(const std::shared_ptr<ViewerWindow>& window) {
    return g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        if (Runner* r = runnerOf(data)) {
            r->soon_ = 0;
            r->tick();
        }
        return G_SOURCE_REMOVE;
    }, new std::weak_ptr<ViewerWindow>(window), [](gpointer data) { delete static_cast<std::weak_ptr<ViewerWindow>*>(data); });
}

void start(std::shared_ptr<ViewerWindow> window, std::vector<std::string> steps) {
    // The window's size is set before it is first shown, where sizes are taken.
    for (const std::string& step : steps) {
        if (step.rfind("size ", 0) != 0) continue;
        const std::string size = step.substr(5);
        const auto x = size.find('x');
        gtk_window_set_default_size(window->window(), static_cast<int>(number(size.substr(0, x))),
                                    static_cast<int>(number(size.substr(x + 1))));
    }
    auto* runner = new Runner(window, std::move(steps));
    GtkWidget* widget = GTK_WIDGET(window->window());
    g_object_set_data_full(G_OBJECT(widget), "ruvel-test-script", runner, [](gpointer data) {
        delete static_cast<Runner*>(data);
    });
    // The runner goes with the window; the look stops when the window does.
    auto* weak = new std::weak_ptr<ViewerWindow>(window);
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, +[](gpointer data) -> gboolean {
        auto* w = static_cast<std::weak_ptr<ViewerWindow>*>(data);
        const auto window = w->lock();
        if (window == nullptr || window->window() == nullptr) return G_SOURCE_REMOVE;
        auto* r = static_cast<Runner*>(g_object_get_data(G_OBJECT(window->window()), "ruvel-test-script"));
        return r != nullptr && r->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, weak, [](gpointer data) { delete static_cast<std::weak_ptr<ViewerWindow>*>(data); });
}

int status() { return exitStatus; }

}  // namespace ruvel::TestScript
