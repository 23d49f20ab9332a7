#include "ocr.h"

#include <QFile>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

namespace mull {

namespace {

// Pictures beyond this many pixels are not read: the work per request stays bounded.
constexpr qint64 kMaxPixels = 40'000'000;

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

} // namespace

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
    PixPtr pix(pixRead(QFile::encodeName(imagePath).constData()));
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
