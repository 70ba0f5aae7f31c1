// The desktops' own thumbnail clients asking the installed thumbnailer, as file managers do:
// GNOME's thumbnail factory (libgnome-desktop: Nautilus and the GTK file chooser), which runs the
// .thumbnailer entry inside its bubblewrap sandbox with the output in a fresh folder, and XFCE's
// tumbler (Thunar and other desktops) over D-Bus, which runs it with an output file of its own
// that it already holds open and reads back through that descriptor.
//
// run_clients.sh starts this program with the build installed at its prefix, on a private session
// bus, with private XDG folders (RUVEL_CLIENTS_WORK holds them).

#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libgnome-desktop/gnome-desktop-thumbnail.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, GObjectDeleter<T>>;

std::string uriOf(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri;
    g_free(uri);
    return result;
}

// Whether a Thumb::MTime text names the file's modification time: whole seconds, or (as tumbler
// writes it) seconds and microseconds.
bool isModificationTimeOf(const std::string& text, const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    const std::string seconds = std::to_string(status.st_mtim.tv_sec);
    char micro[24];
    std::snprintf(micro, sizeof micro, "%06ld", status.st_mtim.tv_nsec / 1000);
    return text == seconds || text == seconds + "." + micro;
}

struct Sample {
    fs::path path;
    std::string mimeType;
    std::string uri() const { return uriOf(path); }
};

// ASCII text as UTF-16 big-endian with its byte-order mark.
std::string utf16BigEndian(const std::string& ascii) {
    std::string bytes = "\xFE\xFF";
    for (const char c : ascii) {
        bytes.push_back('\0');
        bytes.push_back(c);
    }
    return bytes;
}

// The bundled examples, a UTF-16 big-endian file, and a copy of one under a name that is not
// ASCII, with a space (percent-encoded in its URI).
std::vector<Sample> samples() {
    const fs::path folder = fs::path(std::getenv("RUVEL_CLIENTS_WORK")) / "files";
    fs::create_directories(folder);
    std::vector<Sample> result;
    for (const char* name : {"orders.csv", "clients-fr.csv", "inventory-utf16.tsv"}) {
        fs::copy_file(fs::path(RUVEL_SOURCE_DIR) / "examples" / name, folder / name, fs::copy_options::overwrite_existing);
        result.push_back({folder / name, fs::path(name).extension() == ".tsv" ? "text/tab-separated-values" : "text/csv"});
    }
    std::ofstream(folder / "stock-utf16be.csv", std::ios::binary)
        << utf16BigEndian("item,count,price\r\nbolts,120,0.25\r\nnuts,80,0.10\r\nwashers,300,0.02\r\n");
    result.push_back({folder / "stock-utf16be.csv", "text/csv"});
    fs::copy_file(folder / "clients-fr.csv", folder / "Données été 2026.csv", fs::copy_options::overwrite_existing);
    result.push_back({folder / "Données été 2026.csv", "text/csv"});
    return result;
}

// A PNG file named .csv: not text, so no thumbnail.
Sample pictureNamedCSV() {
    const fs::path path = fs::path(std::getenv("RUVEL_CLIENTS_WORK")) / "files" / "picture.csv";
    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8));
    gdk_pixbuf_fill(pixbuf.get(), 0x336699ff);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr));
    return {path, "text/csv"};
}

int level(const GdkPixbuf* pixbuf, int x, int y) {
    const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
    return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

// The picture is ours: 4:3 at the size asked for, the header band's grey across its top row of
// the table, and dark header text in it.
void expectRuvelThumbnail(const GdkPixbuf* pixbuf, int size, const std::string& what) {
    ASSERT_NE(pixbuf, nullptr) << what;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_EQ(width, size) << what;
    EXPECT_EQ(height, size * 3 / 4) << what;
    const int band = height / 12;
    int dark = 0;
    int headerGrey = 0;
    for (int y = 2; y < band - 1; ++y) {
        for (int x = 2; x < width - 2; ++x) {
            const int value = level(pixbuf, x, y);
            if (value < 160) ++dark;
            if (value >= 236 && value <= 244) ++headerGrey;
        }
    }
    EXPECT_GT(dark, size / 16) << what << ": no header text";
    EXPECT_GT(headerGrey, width * (band - 3) / 3) << what << ": no header band";
}

// With RUVEL_CLIENTS_PICTURES set to a folder, each picture a client made is kept there as
// CLIENT-SIZE-FILE.png, to be looked at.
void keepPicture(GdkPixbuf* pixbuf, const std::string& client, int size, const fs::path& file) {
    const char* folder = std::getenv("RUVEL_CLIENTS_PICTURES");
    if (folder == nullptr || *folder == '\0') return;
    const fs::path path = fs::path(folder) / (client + "-" + std::to_string(size) + "-" + file.stem().string() + ".png");
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
}

class ThumbnailClients : public ::testing::Test {
protected:
    void SetUp() override {
        cache_ = fs::path(std::getenv("XDG_CACHE_HOME")) / "thumbnails";
        fs::remove_all(cache_);
    }

    fs::path cache_;
};

struct FactorySize {
    GnomeDesktopThumbnailSize size;
    int pixels;
    const char* folder;
};

TEST_F(ThumbnailClients, GNOMEsFactoryMakesEveryFileAtEverySize) {
    const auto files = samples();
    for (const FactorySize& size : {FactorySize{GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL, 128, "normal"},
                                    FactorySize{GNOME_DESKTOP_THUMBNAIL_SIZE_LARGE, 256, "large"},
                                    FactorySize{GNOME_DESKTOP_THUMBNAIL_SIZE_XLARGE, 512, "x-large"},
                                    FactorySize{GNOME_DESKTOP_THUMBNAIL_SIZE_XXLARGE, 1024, "xx-large"}}) {
        Ref<GnomeDesktopThumbnailFactory> factory(gnome_desktop_thumbnail_factory_new(size.size));
        for (const Sample& file : files) {
            const std::string what = file.path.filename().string() + " at " + size.folder;
            ASSERT_TRUE(gnome_desktop_thumbnail_factory_can_thumbnail(factory.get(), file.uri().c_str(),
                                                                      file.mimeType.c_str(), 0))
                << what << ": the factory knows no thumbnailer for it";
            GError* error = nullptr;
            Ref<GdkPixbuf> pixbuf(gnome_desktop_thumbnail_factory_generate_thumbnail(
                factory.get(), file.uri().c_str(), file.mimeType.c_str(), nullptr, &error));
            ASSERT_EQ(error, nullptr) << what << ": " << error->message;
            expectRuvelThumbnail(pixbuf.get(), size.pixels, what);
            keepPicture(pixbuf.get(), "gnome", size.pixels, file.path);
        }
    }
}

TEST_F(ThumbnailClients, GNOMEsFactoryReportsAFileThatIsNotText) {
    Ref<GnomeDesktopThumbnailFactory> factory(gnome_desktop_thumbnail_factory_new(GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL));
    const Sample picture = pictureNamedCSV();
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gnome_desktop_thumbnail_factory_generate_thumbnail(
        factory.get(), picture.uri().c_str(), picture.mimeType.c_str(), nullptr, &error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    g_error_free(error);
}

// tumbler's answer to one Queue call: the URIs it reported ready and those it reported failing.
struct TumblerAnswer {
    std::vector<std::string> ready;
    std::map<std::string, std::string> failed;  // URI, message
};

// Asks tumbler for thumbnails of `files` in one flavor and waits for it to finish them.
TumblerAnswer askTumbler(GDBusConnection* bus, const std::vector<Sample>& files, const char* flavor) {
    struct State {
        guint handle = 0;
        bool finished = false;
        TumblerAnswer answer;
        std::vector<std::pair<guint, std::string>> early;  // signals before the handle was known
    } state;
    const auto onSignal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GVariant* parameters, gpointer data) {
        auto* s = static_cast<State*>(data);
        guint handle = 0;
        if (g_strcmp0(name, "Finished") == 0) {
            g_variant_get(parameters, "(u)", &handle);
            if (handle == s->handle) s->finished = true;
            return;
        }
        GVariantIter* uris = nullptr;
        const gchar* message = "";
        if (g_strcmp0(name, "Ready") == 0) {
            g_variant_get(parameters, "(uas)", &handle, &uris);
        } else if (g_strcmp0(name, "Error") == 0) {
            gint code = 0;
            g_variant_get(parameters, "(uasi&s)", &handle, &uris, &code, &message);
        } else {
            return;
        }
        if (handle == s->handle) {
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) {
                if (g_strcmp0(name, "Ready") == 0) s->answer.ready.emplace_back(uri);
                else s->answer.failed[uri] = message;
            }
        }
        g_variant_iter_free(uris);
    };
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.thumbnails.Thumbnailer1", "org.freedesktop.thumbnails.Thumbnailer1", nullptr,
        "/org/freedesktop/thumbnails/Thumbnailer1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, &state, nullptr);

    GVariantBuilder uris;
    GVariantBuilder types;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&types, G_VARIANT_TYPE("as"));
    for (const Sample& file : files) {
        g_variant_builder_add(&uris, "s", file.uri().c_str());
        g_variant_builder_add(&types, "s", file.mimeType.c_str());
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.thumbnails.Thumbnailer1", "/org/freedesktop/thumbnails/Thumbnailer1",
        "org.freedesktop.thumbnails.Thumbnailer1", "Queue",
        g_variant_new("(asasssu)", &uris, &types, flavor, "default", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &state.handle);
        g_variant_unref(reply);
        // Signals are delivered through the main context after the reply: none is lost.
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (!state.finished && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(state.finished) << "tumbler did not finish within a minute";
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return state.answer;
}

std::string pngText(GdkPixbuf* pixbuf, const char* key) {
    const gchar* value = gdk_pixbuf_get_option(pixbuf, (std::string("tEXt::") + key).c_str());
    return value != nullptr ? value : "(none)";
}

TEST_F(ThumbnailClients, TumblerCachesEveryFileInBothFlavors) {
    GError* error = nullptr;
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ASSERT_NE(bus, nullptr) << error->message;
    const auto files = samples();
    for (const auto& [flavor, size] : {std::pair<const char*, int>{"normal", 128}, {"large", 256}}) {
        const TumblerAnswer answer = askTumbler(bus.get(), files, flavor);
        for (const Sample& file : files) {
            const std::string what = file.path.filename().string() + " as " + flavor;
            const std::string uri = file.uri();
            EXPECT_EQ(answer.failed.count(uri), 0u) << what << ": " << answer.failed.at(uri);
            EXPECT_NE(std::find(answer.ready.begin(), answer.ready.end(), uri), answer.ready.end()) << what;
            gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
            const fs::path thumbnail = cache_ / flavor / (std::string(md5) + ".png");
            g_free(md5);
            Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(thumbnail.c_str(), nullptr));
            ASSERT_NE(pixbuf, nullptr) << what << ": nothing at " << thumbnail;
            expectRuvelThumbnail(pixbuf.get(), size, what);
            keepPicture(pixbuf.get(), "tumbler", size, file.path);
            EXPECT_EQ(pngText(pixbuf.get(), "Thumb::URI"), uri) << what;
            EXPECT_PRED2(isModificationTimeOf, pngText(pixbuf.get(), "Thumb::MTime"), file.path) << what;
        }
    }
}

TEST_F(ThumbnailClients, TumblerReportsAFileThatIsNotText) {
    GError* error = nullptr;
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ASSERT_NE(bus, nullptr) << error->message;
    const Sample picture = pictureNamedCSV();
    const TumblerAnswer answer = askTumbler(bus.get(), {picture}, "normal");
    EXPECT_EQ(answer.failed.count(picture.uri()), 1u);
    EXPECT_TRUE(answer.ready.empty());
    EXPECT_FALSE(fs::exists(cache_ / "normal"));
}

}  // namespace
