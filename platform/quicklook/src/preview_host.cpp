// Serving one preview request: a window of our own standing in for the desktop's quick-look panel.
//
// The principal class is created on the main thread (its view is a widget), its
// preparePreviewOfFile runs on one worker thread, and its completion is handled on the main
// context. At most one preparation runs at a time: a change of the file while one runs asks for
// another when it completes. The worker is joined before its controller is released and before
// the program returns, which is bounded because preparing a preview reads a bounded amount.
//
// A file may shrink while it is mapped and read: the process survives that (reads past the new end
// give zeros), and a preparation during which such a read failed is thrown away and made again.

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/inotify.h>

#include "host_arguments.hpp"
#include "ruvel/dispatch/file_events.hpp"
#include "ruvel/dispatch/main_context_queue.hpp"
#include "ruvel/platform/atomic_file_writer.hpp"
#include "ruvel/platform/mapped_reads.hpp"
#include "ruvel/platform/unicode.hpp"
#include "ruvel/quicklook/preview.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace ruvel::quicklook {

ViewController::~ViewController() {
    if (view_ != nullptr) g_object_unref(view_);
}

GtkWidget* ViewController::view() {
    // Loading is put off until the view is first asked for. The result is null if loadView sets no
    // view, and the next call then tries again.
    if (view_ == nullptr) loadView();
    return view_;
}

// The new view is referenced before the old one is released, so setting the same widget again
// cannot destroy it. Sinking turns a new widget's floating reference into one the controller owns,
// which keeps the view alive outside a window as well.
void ViewController::setView(GtkWidget* view) {
    if (view != nullptr) g_object_ref_sink(view);
    if (view_ != nullptr) g_object_unref(view_);
    view_ = view;
}

namespace {

namespace fs = std::filesystem;

const RequestServerRegistration registration(ExtensionPoint::preview, servePreviewRequest);

struct Command {
    bool describe = false;
    std::optional<fs::path> screenshot;
    std::string input;

    // Describing and taking a screenshot can be combined; either one makes the run end by itself
    // after a drawn frame, and the file is then not watched.
    bool interactive() const { return !describe && !screenshot; }
};

// Accepts exactly one non-empty operand. For "--screenshot out.png -- -x.txt" the first step
// consumes two arguments, then takeOperands stores "-x.txt" and moves i to 4, the argument count,
// which ends the loop.
std::optional<Command> parseCommand(std::span<const std::string> arguments) {
    Command command;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--describe") {
            command.describe = true;
        } else if (argument == "--screenshot") {
            // The next argument is taken as the path even if it starts with a dash. A second
            // --screenshot is refused, while a repeated --describe changes nothing.
            if (command.screenshot || i + 1 >= arguments.size() || arguments[i + 1].empty()) return std::nullopt;
            command.screenshot = fs::path(arguments[++i]);
        } else if (!takeOperands(arguments, i, operands)) {
            return std::nullopt;
        }
    }
    if (operands.size() != 1 || operands[0].empty()) return std::nullopt;
    command.input = operands[0];
    return command;
}

void report(std::ostream& errors, const BundleInfo& info, const ExtensionError& error) {
    errors << info.executable << ": " << error.description << '\n';
    if (error.recoverySuggestion && !error.recoverySuggestion->empty()) errors << *error.recoverySuggestion << '\n';
}

// The visible widget tree under `widget`: one line per mapped widget, indented by depth, with its
// CSS name and classes, its bounds in the window's pixels ("@x,y wxh"), "(focus)" on the widget
// that has the keyboard focus and, for labels, its text.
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
    if (GTK_IS_LABEL(widget)) out << " \"" << gtk_label_get_text(GTK_LABEL(widget)) << '"';
    out << '\n';
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        describeTree(child, window, depth + 1, out);
    }
}

class Session {
public:
    Session(const BundleInfo& info, Command command, fs::path file, std::ostream& errors)
        : info_(info), command_(std::move(command)), file_(std::move(file)), errors_(errors) {}

    ~Session() {
        if (appearance_ != 0) g_source_remove(appearance_);
        if (worker_.joinable()) worker_.join();
        if (loop_ != nullptr) g_main_loop_unref(loop_);
    }

    int run() {
        std::unique_ptr<Extension> first = makeController();
        if (first == nullptr) return exitFailure;
        // The reference cast cannot throw, because makeController has checked both base classes.
        // The same check covers the later casts of preparing_ and shown_.
        buildWindow(dynamic_cast<ViewController&>(*first));
        // Created before the window is presented and the worker started, since the window's
        // destroy handler quits this loop. An answer that arrives before the loop runs waits in
        // the main context.
        loop_ = g_main_loop_new(nullptr, FALSE);
        gtk_window_present(window_);
        startPreparing(std::move(first));
        if (command_.interactive()) watch();
        g_main_loop_run(loop_);
        // Closing the window ends the loop even while a preparation runs, and its controller must
        // outlive the worker.
        if (worker_.joinable()) worker_.join();
        return status_;
    }

private:
    // A new instance of the principal class, or null (reported) when it is not a preview controller.
    std::unique_ptr<Extension> makeController() {
        std::unique_ptr<Extension> instance = makeInstance(info_.principalClass);
        // Casting a null pointer gives null, so an unregistered class and one of the wrong type
        // take the same path.
        if (dynamic_cast<ViewController*>(instance.get()) == nullptr ||
            dynamic_cast<QLPreviewingController*>(instance.get()) == nullptr) {
            report(errors_, info_,
                   {"The extension's principal class " + info_.principalClass +
                        " is not a registered preview controller.",
                    std::nullopt});
            return nullptr;
        }
        return instance;
    }

    void buildWindow(ViewController& controller) {
        controller.view();  // loads the view, which sets the preferred size
        window_ = GTK_WINDOW(gtk_window_new());
        gchar* name = g_filename_display_basename(file_.c_str());
        // A name's bidirectional controls would turn "\u202Etxt.exe" into "exe.txt" in the title.
        gtk_window_set_title(window_, unicode::showingInvisibleControls(name).c_str());
        g_free(name);
        const Size size = controller.preferredContentSize;
        gtk_window_set_default_size(window_, size.width >= 1 ? static_cast<int>(size.width) : 800,
                                    size.height >= 1 ? static_cast<int>(size.height) : 560);
        g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](Session* session) {
                                     session->window_ = nullptr;
                                     g_main_loop_quit(session->loop_);
                                 }),
                                 this);

        stack_ = GTK_STACK(gtk_stack_new());
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
        gtk_stack_add_named(stack_, spinner, "loading");

        GtkWidget* errorPage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_set_valign(errorPage, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(errorPage, 32);
        gtk_widget_set_margin_end(errorPage, 32);
        errorDescription_ = GTK_LABEL(gtk_label_new(""));
        errorSuggestion_ = GTK_LABEL(gtk_label_new(""));
        for (GtkLabel* label : {errorDescription_, errorSuggestion_}) {
            gtk_label_set_wrap(label, TRUE);
            gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
            gtk_label_set_selectable(label, TRUE);
            gtk_box_append(GTK_BOX(errorPage), GTK_WIDGET(label));
        }
        gtk_widget_add_css_class(GTK_WIDGET(errorDescription_), "title-4");
        gtk_widget_add_css_class(GTK_WIDGET(errorSuggestion_), "dim-label");
        gtk_stack_add_named(stack_, errorPage, "error");
        gtk_window_set_child(window_, GTK_WIDGET(stack_));

        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), this);
        gtk_widget_add_controller(GTK_WIDGET(window_), keys);
    }

    static gboolean keyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) {
        auto* session = static_cast<Session*>(data);
        // Drops lock keys and mouse buttons from the state, so Caps Lock does not disable the
        // shortcuts. It does deliver a capital C, hence both key values below; Ctrl+Shift+C still
        // fails the comparison.
        const auto modifiers = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
        if ((key == GDK_KEY_Escape || key == GDK_KEY_space) && modifiers == 0) {
            gtk_window_close(session->window_);
            return TRUE;
        }
        if ((key == GDK_KEY_c || key == GDK_KEY_C) && modifiers == GDK_CONTROL_MASK) {
            session->copy();
            return TRUE;
        }
        return FALSE;
    }

    // The usual clipboard action, from the focused widget up, or else on the shown view.
    void copy() {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
        if (focus != nullptr && gtk_widget_activate_action(focus, "clipboard.copy", nullptr)) return;
        if (shown_ != nullptr) {
            gtk_widget_activate_action(dynamic_cast<ViewController&>(*shown_).view(), "clipboard.copy", nullptr);
        }
    }

    // Watches the file found at the path now; a file replaced by renaming another over it is
    // watched again after its next preview. While there is no file at the path, it is looked for.
    void watch() {
        watch_ = dispatch::FileEventSource::make(
            file_, IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF, dispatch::MainContextQueue::make(),
            [this](std::uint32_t events) {
                if ((events & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) rewatch_ = true;
                refresh();
            });
        if (watch_ == nullptr) waitForFile();
    }

    // Looks for a file at the path every quarter second; once one is there (a file deleted and
    // made again), it is shown and watched.
    void waitForFile() {
        if (appearance_ != 0) return;
        appearance_ = g_timeout_add(250, +[](gpointer data) -> gboolean {
            auto* session = static_cast<Session*>(data);
            std::error_code missing;
            if (!fs::exists(session->file_, missing)) return G_SOURCE_CONTINUE;
            session->appearance_ = 0;
            session->rewatch_ = true;
            session->refresh();
            return G_SOURCE_REMOVE;
        }, this);
    }

    void refresh() {
        if (window_ == nullptr) return;
        // Changes during a preparation are merged: five writes while one runs set the same flag
        // five times and lead to one more preparation.
        if (preparing_ != nullptr) {
            refreshWanted_ = true;
            return;
        }
        // If no controller can be made, the error is reported and the window keeps what it shows.
        if (std::unique_ptr<Extension> controller = makeController()) startPreparing(std::move(controller));
    }

    // Must be called with no preparation running and the worker joined, because assigning to a
    // joinable std::thread terminates the process. refresh ensures this by testing preparing_,
    // which completed clears after its join.
    void startPreparing(std::unique_ptr<Extension> controller) {
        refreshWanted_ = false;
        // Read before the worker starts, so that a shrink at the very beginning of the preparation
        // is counted too.
        changesBefore_ = platform::mappedFileChanges();
        preparing_ = std::move(controller);
        auto* previewing = dynamic_cast<QLPreviewingController*>(preparing_.get());
        const std::uint64_t generation = ++generation_;
        // Only the first answer counts, and it is handled on the main context.
        auto answered = std::make_shared<std::once_flag>();
        QLPreviewingController::CompletionHandler handler = [this, generation,
                                                              answered](std::optional<ExtensionError> error) {
            std::call_once(*answered, [&] {
                // completed joins the worker, so it must not run on the worker itself. An answer
                // given there is queued, while one given on the main thread inside the loop is
                // handled at once.
                if (g_main_context_is_owner(g_main_context_default())) {
                    completed(generation, std::move(error));
                } else {
                    dispatch::MainContextQueue::make()->async([this, generation, error = std::move(error)]() mutable {
                        completed(generation, std::move(error));
                    });
                }
            });
        };
        // The raw pointer stays valid because preparing_ holds the controller until completed has
        // joined this thread.
        worker_ = std::thread([previewing, file = file_, handler = std::move(handler)]() mutable {
            previewing->preparePreviewOfFile(file, std::move(handler));
        });
    }

    void completed(std::uint64_t generation, std::optional<ExtensionError> error) {
        // An answer numbered for an earlier preparation must not end the current one.
        if (generation != generation_ || preparing_ == nullptr) return;
        // The handler can be called before preparePreviewOfFile returns, so the join is what
        // guarantees that the worker has finished with the controller before it is shown or
        // destroyed.
        if (worker_.joinable()) worker_.join();
        std::unique_ptr<Extension> controller = std::move(preparing_);
        if (window_ == nullptr) return;
        // The new watch is made before any further preparation, so changes to the replacement file
        // during that preparation are noticed.
        if (rewatch_ && command_.interactive()) {
            rewatch_ = false;
            watch();
        }
        // What was made of a file that shrank while it was read is not shown.
        const bool fileShrank = platform::mappedFileChanges() != changesBefore_;
        if (!fileShrank) show(std::move(controller), std::move(error));
        // preparing_ is already empty here, so refresh starts at once instead of setting the flag
        // again.
        if (fileShrank || refreshWanted_) refresh();
    }

    void show(std::unique_ptr<Extension> controller, std::optional<ExtensionError> error) {
        if (error) {
            // The texts may name the file.
            gtk_label_set_text(errorDescription_, unicode::showingInvisibleControls(error->description).c_str());
            gtk_label_set_text(errorSuggestion_,
                               unicode::showingInvisibleControls(error->recoverySuggestion.value_or("")).c_str());
            gtk_widget_set_visible(GTK_WIDGET(errorSuggestion_), error->recoverySuggestion.has_value());
            gtk_stack_set_visible_child_name(stack_, "error");
            report(errors_, info_, *error);
            status_ = exitFailure;
        } else {
            GtkWidget* view = dynamic_cast<ViewController&>(*controller).view();
            if (shown_ != nullptr) gtk_stack_remove(stack_, dynamic_cast<ViewController&>(*shown_).view());
            gtk_stack_add_named(stack_, view, "preview");
            gtk_stack_set_visible_child(stack_, view);
            // Keys reach the preview at once (Page Down, arrows, Ctrl+C), without a click first.
            gtk_widget_child_focus(view, GTK_DIR_TAB_FORWARD);
            shown_ = std::move(controller);
            status_ = exitSuccess;
        }
        if (!command_.interactive()) afterNextFrame();
    }

    // Runs the describe or screenshot step once the window has drawn what it now shows.
    void afterNextFrame() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
        if (clock == nullptr) return;
        // Connected once per session, even if show runs again before the frame arrives.
        if (afterPaint_ == 0) {
            afterPaint_ = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](Session* session) {
                                                       session->frameDrawn();
                                                   }),
                                                   this);
        }
        // Requests a frame even when nothing in the window has changed, so that after-paint is
        // certain to have something to follow.
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }

    void frameDrawn() {
        if (window_ == nullptr || done_) return;
        // after-paint is emitted for later frames too; the flag keeps the output to a single one.
        done_ = true;
        if (command_.describe) {
            std::ostringstream out;
            out << "title: " << gtk_window_get_title(window_) << '\n';
            describeTree(GTK_WIDGET(window_), GTK_WIDGET(window_), 0, out);
            std::cout << out.str() << std::flush;
        }
        // Can turn success into failure but not the reverse: a picture of the error page is still
        // written, and the program still exits with exitFailure.
        if (command_.screenshot && !writeScreenshot()) status_ = exitFailure;
        // Runs the destroy handler, which quits the loop and lets run return.
        gtk_window_destroy(window_);
    }

    bool writeScreenshot() {
        GtkWidget* window = GTK_WIDGET(window_);
        const int width = gtk_widget_get_width(window);
        const int height = gtk_widget_get_height(window);
        // The window is recorded as render nodes, drawn into a texture by its own renderer and
        // encoded as PNG. Width and height are logical, so the picture has one pixel per logical
        // pixel whatever the display's scale.
        GdkPaintable* paintable = gtk_widget_paintable_new(window);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, width, height);
        // This call consumes the snapshot, so it needs no release of its own. The node is null
        // when nothing was drawn, and the function then returns false.
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        g_object_unref(paintable);
        bool written = false;
        if (node != nullptr) {
            const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
            GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &viewport);
            gsk_render_node_unref(node);
            GBytes* png = gdk_texture_save_to_png_bytes(texture);
            g_object_unref(texture);
            gsize length = 0;
            const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(png, &length));
            try {
                // Never a partial picture at the destination.
                platform::AtomicFileWriter writer(*command_.screenshot);
                // The span points into png, which is therefore released after the try block, on
                // success and on a FileError alike.
                writer.write(std::span<const std::uint8_t>(data, length));
                writer.commit();
                written = true;
            } catch (const FileError& error) {
                report(errors_, info_, {error.description(), error.recoverySuggestion()});
            }
            g_bytes_unref(png);
        }
        return written;
    }

    const BundleInfo& info_;
    Command command_;
    fs::path file_;
    std::ostream& errors_;
    GMainLoop* loop_ = nullptr;
    GtkWindow* window_ = nullptr;
    GtkStack* stack_ = nullptr;
    GtkLabel* errorDescription_ = nullptr;
    GtkLabel* errorSuggestion_ = nullptr;
    std::unique_ptr<Extension> shown_;
    std::unique_ptr<Extension> preparing_;
    std::thread worker_;
    std::shared_ptr<dispatch::FileEventSource> watch_;
    guint appearance_ = 0;  // the look for a file at the path while there is none
    bool rewatch_ = false;
    bool refreshWanted_ = false;
    unsigned long changesBefore_ = 0;
    std::uint64_t generation_ = 0;
    gulong afterPaint_ = 0;
    bool done_ = false;
    // Starts as failure, so closing the window before the first answer is handled does not count
    // as success.
    int status_ = exitFailure;
};

}  // namespace

int servePreviewRequest(const BundleInfo& info, std::span<const std::string> arguments, std::ostream& errors) {
    const auto usage = [&info](std::ostream& to) {
        to << "usage: " << info.executable << " [--describe] [--screenshot PNG] FILE\n"
           << "Shows a preview of FILE (a path or a file:// URI) in a window; Escape or Space closes it.\n";
    };
    // Asked for, the usage is an answer, not an error.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        usage(std::cout);
        return 0;
    }
    const std::optional<Command> command = parseCommand(arguments);
    if (!command) {
        usage(errors);
        return exitUsage;
    }
    const std::optional<fs::path> file = pathFromInput(command->input);
    if (!file) {
        report(errors, info, {"Only local files can be previewed: " + command->input, std::nullopt});
        return exitUsage;
    }
    platform::guardMappedFileReads();
    if (!gtk_init_check()) {
        report(errors, info,
               {"The preview window cannot be shown: there is no display.",
                "Run it in a desktop session, or set DISPLAY or WAYLAND_DISPLAY."});
        return exitFailure;
    }
    Session session(info, *command, *file, errors);
    return session.run();
}

}  // namespace ruvel::quicklook
