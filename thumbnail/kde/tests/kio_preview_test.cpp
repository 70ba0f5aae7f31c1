// KIO asking for previews as Dolphin does: a KIO::PreviewJob over the examples, a UTF-16 file and
// a file with a name that is not ASCII, with only this build's thumbnail plug-in enabled. KIO
// finds the plug-in through QT_PLUGIN_PATH (the build's qt-plugins/ folder), runs it in its
// thumbnail worker and caches the pictures in the private XDG_CACHE_HOME the test sets.

#include <KFileItem>
#include <KIO/PreviewJob>
#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const plugin = "ruvelthumbnail";

fs::path workFolder() { return fs::path(std::getenv("RUVEL_KIO_WORK")); }

// The bundled examples, a UTF-16 big-endian file and a copy of one under a name with accents and
// spaces; then a PNG picture named .csv, which is not text.
std::vector<fs::path> samples() {
    const fs::path folder = workFolder() / "files";
    fs::create_directories(folder);
    std::vector<fs::path> result;
    for (const char* name : {"orders.csv", "clients-fr.csv", "inventory-utf16.tsv"}) {
        fs::copy_file(fs::path(RUVEL_SOURCE_DIR) / "examples" / name, folder / name, fs::copy_options::overwrite_existing);
        result.push_back(folder / name);
    }
    std::string utf16 = "\xFE\xFF";
    for (const char c : std::string("item,count,price\r\nbolts,120,0.25\r\nnuts,80,0.10\r\nwashers,300,0.02\r\n")) {
        utf16.push_back('\0');
        utf16.push_back(c);
    }
    std::ofstream(folder / "stock-utf16be.csv", std::ios::binary) << utf16;
    result.push_back(folder / "stock-utf16be.csv");
    fs::copy_file(folder / "clients-fr.csv", folder / "Données été 2026.csv", fs::copy_options::overwrite_existing);
    result.push_back(folder / "Données été 2026.csv");
    return result;
}

fs::path pictureNamedCSV() {
    const fs::path path = workFolder() / "files" / "picture.csv";
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

QUrl urlOf(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// What one PreviewJob answered: a picture or a failure per file.
struct Answer {
    std::map<std::string, QImage> pictures;
    std::vector<std::string> failed;
    bool finished = false;
};

Answer askKIO(const std::vector<fs::path>& files, int size) {
    KFileItemList items;
    for (const fs::path& file : files) items.append(KFileItem(urlOf(file)));
    const QStringList enabled{QString::fromLatin1(plugin)};
    auto* job = new KIO::PreviewJob(items, QSize(size, size), &enabled);
    job->setIgnoreMaximumSize(true);
    Answer answer;
    QEventLoop loop;
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
        answer.pictures[item.localPath().toStdString()] = preview.toImage();
    });
    QObject::connect(job, &KIO::PreviewJob::failed,
                     [&](const KFileItem& item) { answer.failed.push_back(item.localPath().toStdString()); });
    QObject::connect(job, &KJob::result, [&] {
        answer.finished = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(answer.finished) << "KIO did not finish within a minute";
    return answer;
}

int level(const QImage& image, int x, int y) {
    const QRgb pixel = image.pixel(x, y);
    return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
}

// Ours: 4:3 at the size asked for, the header band's grey across the table's top row, dark
// header text in it.
void expectRuvelThumbnail(const QImage& image, int size, const std::string& what) {
    ASSERT_FALSE(image.isNull()) << what;
    EXPECT_EQ(image.width(), size) << what;
    EXPECT_EQ(image.height(), size * 3 / 4) << what;
    const int band = image.height() / 12;
    int dark = 0;
    int headerGrey = 0;
    for (int y = 2; y < band - 1; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            const int value = level(image, x, y);
            if (value < 160) ++dark;
            if (value >= 236 && value <= 244) ++headerGrey;
        }
    }
    EXPECT_GT(dark, size / 16) << what << ": no header text";
    EXPECT_GT(headerGrey, image.width() * (band - 3) / 3) << what << ": no header band";
}

// With RUVEL_CLIENTS_PICTURES set to a folder, each picture is kept there as kio-SIZE-FILE.png.
void keepPicture(const QImage& image, int size, const fs::path& file) {
    const char* folder = std::getenv("RUVEL_CLIENTS_PICTURES");
    if (folder == nullptr || *folder == '\0') return;
    const fs::path path = fs::path(folder) / ("kio-" + std::to_string(size) + "-" + file.stem().string() + ".png");
    image.save(QString::fromStdString(path.string()), "PNG");
}

// Found, and among the plug-ins file managers enable unless their user chose others.
TEST(KIOPreviews, ThePluginIsFoundAndEnabledByDefault) {
    EXPECT_TRUE(KIO::PreviewJob::availablePlugins().contains(QString::fromLatin1(plugin)))
        << "KIO does not find the plug-in on QT_PLUGIN_PATH";
    EXPECT_TRUE(KIO::PreviewJob::defaultPlugins().contains(QString::fromLatin1(plugin)));
}

TEST(KIOPreviews, EveryFileAtBothCachedSizes) {
    const auto files = samples();
    for (const auto& [size, flavor] : {std::pair<int, const char*>{128, "normal"}, {256, "large"}}) {
        const Answer answer = askKIO(files, size);
        for (const fs::path& file : files) {
            const std::string what = file.filename().string() + " at " + std::to_string(size);
            EXPECT_EQ(std::count(answer.failed.begin(), answer.failed.end(), file.string()), 0) << what << " failed";
            const auto found = answer.pictures.find(file.string());
            ASSERT_NE(found, answer.pictures.end()) << what << ": no preview";
            expectRuvelThumbnail(found->second, size, what);
            keepPicture(found->second, size, file);
            // KIO keeps what the plug-in made in the freedesktop cache, as the metadata allows.
            const QByteArray md5 =
                QCryptographicHash::hash(urlOf(file).toEncoded(), QCryptographicHash::Md5).toHex();
            const fs::path cached =
                fs::path(std::getenv("XDG_CACHE_HOME")) / "thumbnails" / flavor / (md5.toStdString() + ".png");
            EXPECT_TRUE(fs::exists(cached)) << what << ": not cached at " << cached;
        }
    }
}

TEST(KIOPreviews, AFileThatIsNotTextFails) {
    const fs::path picture = pictureNamedCSV();
    const Answer answer = askKIO({picture}, 128);
    EXPECT_TRUE(answer.pictures.empty());
    EXPECT_EQ(answer.failed, std::vector<std::string>{picture.string()});
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
