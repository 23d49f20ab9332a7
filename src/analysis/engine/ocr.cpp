#include "ocr.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <leptonica/allheaders.h>
#include <png.h>
#include <tesseract/baseapi.h>
#include <utility>

namespace mull {

namespace {

// Pictures beyond this many pixels are not read: the work per request stays bounded.
constexpr qint64 kMaxPixels = 40'000'000;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// A PNG decoded one row at a time into 8-bit grey, each `factor` x `factor` block of the
// picture averaged into one pixel. An interlaced file sends its rows in seven passes; the
// last one carries every odd row whole, so those rows alone make the reduced picture and
// the earlier passes are read past.
Pix* readPngReduced(const QString& path, int factor)
{
    // What longjmp leaves behind lives behind a pointer set before setjmp: locals changed
    // after it would be unreliable once libpng jumps back on an error.
    struct Read {
        FILE* fp = nullptr;
        png_structp png = nullptr;
        png_infop info = nullptr;
        png_bytep row = nullptr;
        l_uint32* sums = nullptr;
        Pix* pix = nullptr;

        ~Read()
        {
            png_destroy_read_struct(&png, &info, nullptr);
            std::free(row);
            std::free(sums);
            pixDestroy(&pix);
            if (fp)
                std::fclose(fp);
        }
    };
    const std::unique_ptr<Read> r = std::make_unique<Read>();
    r->fp = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!r->fp)
        return nullptr;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    r->info = r->png ? png_create_info_struct(r->png) : nullptr;
    if (!r->png || !r->info)
        return nullptr;
    if (setjmp(png_jmpbuf(r->png)))
        return nullptr;
    png_structp png = r->png;
    png_infop info = r->info;
    png_init_io(png, r->fp);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_rgb_to_gray(png, 1, -1, -1);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int outWidth = int(width / png_uint_32(factor));
    const int outHeight = int(height / png_uint_32(factor));
    if (png_get_channels(png, info) != 1 || png_get_bit_depth(png, info) != 8 || outWidth <= 0 || outHeight <= 0)
        png_error(png, "unexpected layout");
    r->row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
    r->sums = static_cast<l_uint32*>(std::calloc(size_t(outWidth), sizeof(l_uint32)));
    r->pix = pixCreate(outWidth, outHeight, 8);
    if (!r->row || !r->sums || !r->pix)
        png_error(png, "no memory");
    const l_int32 wpl = pixGetWpl(r->pix);
    l_uint32* data = pixGetData(r->pix);
    const png_uint_32 blockRows = png_uint_32(factor);
    for (int pass = 0; pass < passes; ++pass) {
        const bool last = pass == passes - 1;
        l_uint32 rowsTaken = 0;
        const png_uint_32 rows = last ? png_uint_32(outHeight) * blockRows : height;
        for (png_uint_32 y = 0; y < rows; ++y) {
            png_read_row(png, r->row, nullptr);
            if (!last)
                continue;
            if (passes == 1 || y % 2 == 1) {
                for (int x = 0; x < outWidth; ++x)
                    for (int i = 0; i < factor; ++i)
                        r->sums[x] += r->row[size_t(x) * size_t(factor) + size_t(i)];
                ++rowsTaken;
            }
            if ((y + 1) % blockRows == 0) {
                const l_uint32 area = l_uint32(factor) * qMax<l_uint32>(rowsTaken, 1);
                l_uint32* line = data + size_t(y / blockRows) * size_t(wpl);
                for (int x = 0; x < outWidth; ++x) {
                    SET_DATA_BYTE(line, x, r->sums[x] / area);
                    r->sums[x] = 0;
                }
                rowsTaken = 0;
            }
        }
    }
    return std::exchange(r->pix, nullptr);
}

// Decoding a picture whole before reducing it may take this much (the engine's address
// space is capped at 2 GB): 128 megapixels at 32 bits.
constexpr int kWholeDecodeMb = 512;

// Any other format through Qt's readers, asked for the reduced size: a reader that can
// scale while it decodes does so, the others decode whole within kWholeDecodeMb and are
// scaled after.
Pix* readScaled(const QString& path, int factor)
{
    QImageReader::setAllocationLimit(kWholeDecodeMb);
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() / factor <= 0 || size.height() / factor <= 0)
        return nullptr;
    reader.setScaledSize(QSize(size.width() / factor, size.height() / factor));
    const QImage grey = reader.read().convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return nullptr;
    Pix* pix = pixCreate(grey.width(), grey.height(), 8);
    if (!pix)
        return nullptr;
    const l_int32 wpl = pixGetWpl(pix);
    l_uint32* data = pixGetData(pix);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        l_uint32* line = data + size_t(y) * size_t(wpl);
        for (int x = 0; x < grey.width(); ++x)
            SET_DATA_BYTE(line, x, in[x]);
    }
    return pix;
}

} // namespace

Pix* readPictureWithin(const QString& path, qint64 maxPixels)
{
    const QByteArray name = QFile::encodeName(path);
    l_int32 format = 0, w = 0, h = 0;
    if (pixReadHeader(name.constData(), &format, &w, &h, nullptr, nullptr, nullptr) != 0 || w <= 0 || h <= 0)
        return nullptr;
    const qint64 pixels = qint64(w) * qint64(h);
    if (pixels <= maxPixels)
        return pixRead(name.constData());
    const int factor = int(std::ceil(std::sqrt(double(pixels) / double(maxPixels))));
    if (format == IFF_PNG)
        return readPngReduced(path, factor);
    if (format == IFF_JFIF_JPEG) {
        // The decoder scales by 1/2, 1/4 or 1/8 while it decodes.
        for (const int reduction : {2, 4, 8})
            if (reduction >= factor)
                return pixReadJpeg(name.constData(), 0, reduction, nullptr, 0);
    }
    return readScaled(path, factor);
}

struct Ocr::Impl {
    tesseract::TessBaseAPI api;
    std::optional<bool> ready;
};

Ocr::Ocr() : d(std::make_unique<Impl>()) {}
Ocr::~Ocr()
{
    if (d->ready.value_or(false))
        d->api.End();
}

bool Ocr::available()
{
    if (!d->ready)
        d->ready = d->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) == 0;
    return *d->ready;
}

std::optional<OcrText> Ocr::read(const QString& imagePath, bool photo)
{
    if (!available())
        return std::nullopt;
    PixPtr pix(readPictureWithin(imagePath, kMaxPixels));
    if (!pix)
        return std::nullopt;
    const qint64 w = pixGetWidth(pix.get()), h = pixGetHeight(pix.get());
    if (w <= 0 || h <= 0 || w * h > kMaxPixels)
        return std::nullopt;
    // Small UI text reads far better at twice the size.
    if (w < 1000 && h < 1000)
        pix.reset(pixScale(pix.get(), 2.0f, 2.0f));
    if (!pix)
        return std::nullopt;

    auto pass = [&](tesseract::PageSegMode mode, const char* thresholding) {
        d->api.SetVariable("thresholding_method", thresholding);
        d->api.SetPageSegMode(mode);
        d->api.SetImage(pix.get());
        std::unique_ptr<char[]> text(d->api.GetUTF8Text());
        OcrText out{text ? QString::fromUtf8(text.get()) : QString(), d->api.MeanTextConf()};
        d->api.Clear();
        return out;
    };
    OcrText best = pass(tesseract::PSM_SPARSE_TEXT, "0");
    if (photo) {
        OcrText second = pass(tesseract::PSM_SINGLE_BLOCK, "2");
        if (second.confidence > best.confidence)
            best = second;
    }
    return best;
}

} // namespace mull
