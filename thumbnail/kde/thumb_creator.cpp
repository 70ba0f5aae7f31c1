// RuvelThumbnail for KDE: a KIO thumbnail plug-in, which Dolphin, Konqueror and KDE's file dialogs
// ask for a picture of a file (they read no .thumbnailer entries). It asks the thumbnail
// extension's principal class for its reply, as ruvel-thumbnail does, and has Cairo draw the reply
// and its badge straight into the QImage handed back to KIO: the same reading of the file, the
// same picture, the same errors.

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <QtGlobal>
#include <cairo.h>

#include <string>

#include "ruvel/quicklook/extension.hpp"
#include "ruvel/quicklook/thumbnail.hpp"

namespace {

// The thumbnail extension's bundle, as its bundle information names it.
const ruvel::quicklook::BundleInfo& thumbnailBundle() {
    static const ruvel::quicklook::BundleInfo bundle{RUVEL_THUMBNAIL_NAME, RUVEL_THUMBNAIL_EXECUTABLE,
                                                     ruvel::quicklook::ExtensionPoint::thumbnail,
                                                     RUVEL_THUMBNAIL_PRINCIPAL_CLASS, {}};
    return bundle;
}

}  // namespace

class RuvelThumbCreator : public KIO::ThumbnailCreator {
    Q_OBJECT

public:
    RuvelThumbCreator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

    // KIO asks for a picture that fits in the target size; the extension answers with the largest
    // 4:3 one, which KIO shows as it is. Anything that is not a local file, or that the extension
    // refuses (not text, unreadable, changed while read), fails with the reason on standard error,
    // where KIO's worker leaves it for the session's log.
    KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
        const QUrl url = request.url();
        const QSize target = request.targetSize();
        if (!url.isLocalFile() || target.isEmpty()) return KIO::ThumbnailResult::fail();
        const QByteArray path = QFile::encodeName(url.toLocalFile());
        const ruvel::quicklook::QLFileThumbnailRequest thumbnailRequest{
            std::string(path.constData(), static_cast<std::size_t>(path.size())),
            {static_cast<double>(target.width()), static_cast<double>(target.height())}};

        QImage image;
        const auto failure =
            ruvel::quicklook::drawThumbnail(thumbnailBundle(), thumbnailRequest, [&image](int width, int height) {
                // Cairo's ARGB32 and this QImage format are the same native-endian premultiplied pixels.
                image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
                if (image.isNull()) return static_cast<cairo_surface_t*>(nullptr);
                return cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, width, height,
                                                           static_cast<int>(image.bytesPerLine()));
            });
        if (failure) {
            qWarning("%s: %s", RUVEL_THUMBNAIL_EXECUTABLE, failure->description.c_str());
            return KIO::ThumbnailResult::fail();
        }
        return KIO::ThumbnailResult::pass(image);
    }
};

K_PLUGIN_CLASS_WITH_JSON(RuvelThumbCreator, "ruvel_thumbnail.json")

#include "thumb_creator.moc"
