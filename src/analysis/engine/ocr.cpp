#include "ocr.h"

#include <QFile>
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
// picture averaged into one pixel. Interlaced files (whose rows come in several passes)
// are not read this way.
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
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_error(png, "interlaced");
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
    const l_uint32 area = l_uint32(factor) * l_uint32(factor);
    for (png_uint_32 y = 0; y < png_uint_32(outHeight) * png_uint_32(factor); ++y) {
        png_read_row(png, r->row, nullptr);
        for (int x = 0; x < outWidth; ++x)
            for (int i = 0; i < factor; ++i)
                r->sums[x] += r->row[size_t(x) * size_t(factor) + size_t(i)];
        if ((y + 1) % png_uint_32(factor) == 0) {
            l_uint32* line = data + size_t(y / png_uint_32(factor)) * size_t(wpl);
            for (int x = 0; x < outWidth; ++x) {
                SET_DATA_BYTE(line, x, r->sums[x] / area);
                r->sums[x] = 0;
            }
        }
    }
    return std::exchange(r->pix, nullptr);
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
    return nullptr;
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
