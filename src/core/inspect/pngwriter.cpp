#include "inspect/pngwriter.h"

#include <QIODevice>
#include <QImage>

#include <png.h>

#include <csetjmp>

namespace {

struct Sink {
    QIODevice* device = nullptr;
    bool writeFailed = false;
    char message[128] = {};
};

// libpng leaves a failed call by longjmp: nothing below may own a resource.
[[noreturn]] void fail(png_structp png, png_const_charp message)
{
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    qstrncpy(sink->message, message, sizeof sink->message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) { }

void writeData(png_structp png, png_bytep data, size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (sink->device->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
        sink->writeFailed = true;
        png_error(png, "write failed");
    }
}

void flushData(png_structp) { }

// Only plain values live in this frame, which setjmp returns to.
bool encode(const QImage& image, Sink* sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, fail, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, writeData, flushData);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // QImage::Format_RGB32 rows are 32-bit words 0xffRRGGBB: the unused byte
    // is dropped and the colours taken in the order memory holds them.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
#else
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

PedalResult<> PngWriter::write(const QImage& image, QIODevice* device)
{
    Sink sink;
    sink.device = device;
    const bool written = image.format() == QImage::Format_RGB32
        ? encode(image, &sink)
        : encode(image.convertToFormat(QImage::Format_RGB32), &sink);
    if (written)
        return {};
    return PedalError(PedalError::Kind::Failure,
        sink.writeFailed
            ? device->errorString()
            : QStringLiteral("cannot encode the picture: %1").arg(QString::fromLatin1(sink.message)));
}
