#pragma once

#include "platform/platform_bridge.h"

#include <QByteArray>
#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vemba::x11 {

// Reads the CLIPBOARD selection for a capture on a thread and an X connection of its
// own, so an owner that is slow, stalls or sends without end holds nobody else: every
// answer the owner owes must come within the step limit, the whole read within the
// total limit, and no kind is read past the size cap. Large content comes in the
// incremental transfer (INCR) owners use for it.
// The image encoded as PNG; nothing for a null image or a failed encoding.
std::optional<QByteArray> pngOf(const QImage& image);

struct SelectionLimits {
    // For each answer the owner owes.
    std::chrono::milliseconds step{2000};
    // For the whole read.
    std::chrono::milliseconds total{30000};
};

class SelectionReader {
  public:
    using Limits = SelectionLimits;
    // `display` names the X server (empty: $DISPLAY).
    explicit SelectionReader(QByteArray display = {}, Limits limits = {});
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    using Done = std::function<void(ClipboardContent)>;
    enum class Purpose {
        // A capture read: content marked sensitive is not read (`ignore` is set), and a
        // capture read waiting behind the one under way is replaced by a newer one (the
        // replaced one answers nothing): the clipboard has changed again meanwhile.
        capture,
        // The user asked to save the clipboard: marked content is read too, and the read
        // always answers, in its turn before any capture read that waits.
        save,
    };
    // Reads the selection as it is when the read starts; `done` runs on the reader's
    // thread.
    void read(qint64 maxBytes, Done done, Purpose purpose = Purpose::capture);

  private:
    struct Request {
        qint64 maxBytes = 0;
        Done done;
        Purpose purpose = Purpose::capture;
    };
    void loop();

    QByteArray m_display;
    Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_waiting;
    std::deque<Request> m_saves;
    // Set once, at destruction; a read under way gives up at its next wait.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace vemba::x11
