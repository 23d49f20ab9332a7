#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace mull {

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
