#pragma once

#include <QString>
#include <memory>
#include <optional>

struct Pix;

namespace mull {

// A picture as Tesseract reads it, decoded at most at `maxPixels`: the size is read from
// the file's header first, and a larger picture is decoded reduced: a PNG row by row,
// interlaced or not, averaged into 8-bit grey; a JPEG at the decoder's reduced scales;
// other formats through Qt's image readers at the reduced size (those that cannot scale
// while decoding are decoded whole first, up to 512 MB, else not read). Nothing when the
// file cannot be read. The caller owns the Pix (pixDestroy).
Pix* readPictureWithin(const QString& path, qint64 maxPixels);

struct OcrText {
    QString text;
    int confidence = 0; // Tesseract's mean word confidence, 0..100
};

// Text in pictures through Tesseract, initialised once per process on first use.
class Ocr {
  public:
    Ocr();
    ~Ocr();
    Ocr(const Ocr&) = delete;
    Ocr& operator=(const Ocr&) = delete;

    // Whether the English language data is installed and loads.
    bool available();
    // The picture's text; nothing when the file cannot be read or OCR is unavailable.
    // `photo` adds a second pass for camera pictures (one block, adaptive threshold)
    // and keeps the more confident reading.
    std::optional<OcrText> read(const QString& imagePath, bool photo);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace mull
