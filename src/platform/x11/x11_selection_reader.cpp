/*
 * Reads the X clipboard on a thread of its own, over its own server connection, so that waiting
 * for a slow owner does not block the caller. SelectionReader::read stores a request under the
 * mutex and wakes loop(), which serves one request at a time through a Session and calls done on
 * that same thread. A Session first asks which targets the owner offers, then fetches the
 * preferred kind: files, a picture, text, or another image. Each fetch goes through convert(),
 * which changes the window when an owner may still write to it. The shared m_stopping flag cuts
 * waits short so that the destructor can join.
 */
#include "platform/x11/x11_selection_reader.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <vector>
#include <xcb/xcb.h>

namespace vemba::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one xcb reply. Replies are allocated with malloc and belong to the caller, hence free and
// not delete. A null reply is allowed, but has to be tested for before -> is used. Copying is off
// because two owners would free the same block twice.
template <typename T> struct Freed {
    T* p;
    explicit Freed(T* reply) : p(reply) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The bytes of one conversion; absent when the owner refused or did not answer in time.
struct Converted {
    std::optional<QByteArray> bytes;
    // Set only together with absent bytes: content over the limit is dropped, not cut short.
    bool tooLarge = false;
};

// One connection to the X server with a window of its own that receives the
// conversions. Everything here runs on the reader's thread.
class Session {
  public:
    // An early return leaves m_window at 0, which usable() reports as false; the caller has to
    // check that before read().
    Session(const QByteArray& display, const std::atomic<bool>& stopping) : m_stopping(stopping)
    {
        int screenNumber = 0;
        m_conn = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
        if (xcb_connection_has_error(m_conn))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        // Steps to the screen that the display name selects; its root becomes the parent of the
        // window.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return;
        m_root = it.data->root;
        m_visual = it.data->root_visual;
        m_window = newWindow();
        m_clipboard = atom("CLIPBOARD");
        m_property = atom("VEMBA_SELECTION");
        m_incr = atom("INCR");
        m_targets = atom("TARGETS");
    }

    ~Session()
    {
        if (m_window && !broken())
            xcb_destroy_window(m_conn, m_window);
        // xcb_connect returns an object even when connecting failed, so this runs in every case.
        xcb_disconnect(m_conn);
    }

    bool usable() const { return m_window != 0 && m_property != XCB_NONE && !broken(); }
    bool broken() const { return xcb_connection_has_error(m_conn) != 0; }

    // `end` limits the whole read and `step` each single wait for the owner. The first kind on
    // offer decides the result even when its conversion fails: a picture that times out gives
    // pictureType without bytes and does not fall back to text. A file list without local files is
    // the exception, and the search goes on.
    ClipboardContent read(qint64 maxBytes, Clock::time_point end, std::chrono::milliseconds step, bool evenMarked)
    {
        m_end = end;
        m_step = step;
        // Events left from an earlier read (a transfer given up half-way) mean nothing now.
        while (xcb_generic_event_t* stale = xcb_poll_for_event(m_conn))
            std::free(stale);

        ClipboardContent content;
        const QHash<QByteArray, xcb_atom_t> offered = offeredTargets();
        auto find = [&](const char* name) { return offered.value(QByteArray(name), XCB_NONE); };

        if (const xcb_atom_t hint = find("x-kde-passwordManagerHint")) {
            // What clipboard managers honour for content they must not keep.
            const Converted marked = convert(hint, 64);
            if (marked.bytes && marked.bytes->trimmed() == "secret") {
                content.ignore = true;
                // Without evenMarked the content is not even fetched. With it, the result carries
                // both the content and the ignore flag.
                if (!evenMarked)
                    return content;
            }
        }
        if (const xcb_atom_t uris = find("text/uri-list")) {
            const Converted list = convert(uris, maxBytes);
            if (list.bytes)
                content.filePaths = localFiles(*list.bytes);
            // A list that holds only web addresses gives no paths, so a picture or text offered
            // beside it is still read.
            if (!content.filePaths.isEmpty())
                return content;
        }
        for (const QString& type : clipboardPictureTypes()) {
            if (const xcb_atom_t target = find(type.toLatin1().constData())) {
                const Converted picture = convert(target, maxBytes);
                content.pictureType = type;
                content.picture = picture.bytes;
                content.tooLarge = picture.tooLarge;
                return content;
            }
        }
        // Text in the order owners encode it best; STRING is Latin-1.
        for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
            if (const xcb_atom_t target = find(type)) {
                const Converted text = convert(target, maxBytes);
                content.tooLarge = text.tooLarge;
                if (text.bytes)
                    content.text = std::strcmp(type, "STRING") == 0 ? QString::fromLatin1(*text.bytes)
                                                                    : QString::fromUtf8(*text.bytes);
                return content;
            }
        }
        // Reached only when no preferred picture or text type is on offer. The hash has no fixed
        // order, so among several image types any one may come first, and only that one is tried.
        for (auto it = offered.cbegin(); it != offered.cend(); ++it) {
            if (!it.key().startsWith("image/"))
                continue;
            const Converted image = convert(it.value(), maxBytes);
            content.tooLarge = image.tooLarge;
            if (image.bytes)
                content.otherImageAsPng = pngOf(QImage::fromData(*image.bytes));
            break;
        }
        return content;
    }

  private:
    xcb_window_t newWindow() const
    {
        // The window is never mapped; it only receives answers. The property mask is needed by
        // incremental(), which would otherwise get no notice of new chunks and time out.
        const xcb_window_t window = xcb_generate_id(m_conn);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          m_visual, XCB_CW_EVENT_MASK, &events);
        return window;
    }

    // An owner whose answer was given up on (too large, too slow) may still write to
    // the window: a transfer in pieces sends its next piece whenever the property is
    // deleted, as every later read does, and a late answer lands whenever it comes.
    // Either would be read as the next owner's content, so later reads use a new window
    // and the old one's writes fail against a window that is gone.
    void abandonWindow()
    {
        xcb_destroy_window(m_conn, m_window);
        m_window = newWindow();
        xcb_flush(m_conn);
    }

    xcb_atom_t atom(const char* name) const
    {
        // The 0 asks the server to create the atom if it does not exist yet, so XCB_NONE here
        // means that the request itself failed.
        Freed reply(
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The targets the owner offers, by name.
    QHash<QByteArray, xcb_atom_t> offeredTargets()
    {
        QHash<QByteArray, xcb_atom_t> out;
        // The answer is an array of 4-byte atoms, so this limit leaves room for 16384 targets.
        const Converted list = convert(m_targets, 64 * 1024);
        if (!list.bytes)
            return out;
        const qsizetype n = list.bytes->size() / qsizetype(sizeof(xcb_atom_t));
        const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.bytes->constData());
        // All name requests go out before the first reply is awaited, which costs about one round
        // trip in place of one per target.
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            cookies.push_back(xcb_get_atom_name(m_conn, atoms[i]));
        for (qsizetype i = 0; i < n; ++i) {
            Freed name(xcb_get_atom_name_reply(m_conn, cookies[size_t(i)], nullptr));
            if (name)
                out.insert(QByteArray(xcb_get_atom_name_name(name.p), xcb_get_atom_name_name_length(name.p)), atoms[i]);
        }
        return out;
    }

    // Counted anew for each wait, but never past the end of the read: with a step of 1000 ms and
    // 300 ms left in total, the wait is 300 ms.
    Clock::time_point stepDeadline() const { return std::min(Clock::now() + m_step, m_end); }

    // The next event `wanted` accepts; null at the deadline, on a stop or on a broken
    // connection.
    template <typename Pred> xcb_generic_event_t* waitFor(Pred wanted, Clock::time_point deadline)
    {
        // The queue is emptied before the deadline is checked, so an answer that has already
        // arrived still counts when time is up. Events that are not wanted are freed here; the
        // accepted one is the caller's to free.
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
                if (wanted(e))
                    return e;
                std::free(e);
            }
            const auto now = Clock::now();
            if (broken() || m_stopping || now >= deadline)
                return nullptr;
            // Short slices, so a stop is noticed soon.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // At least 1 ms, since a remainder below that rounds to 0 and poll would return at
            // once, turning the loop into a busy one.
            pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
            ::poll(&fd, 1, int(std::clamp<long long>(left, 1, 50)));
        }
    }

    // The property's value, read and deleted.
    std::optional<std::pair<xcb_atom_t, QByteArray>> takeProperty(qint64 maxBytes, bool* over)
    {
        // The length is given in 4-byte words, and the extra word reaches past the limit: for 64
        // bytes it asks for 17 words, or 68 bytes, so a longer value can be told from one that
        // just fits.
        const uint32_t words = uint32_t(std::min<qint64>(maxBytes / 4 + 1, UINT32_MAX / 4));
        Freed reply(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
        // A separate request, because the delete flag of xcb_get_property has no effect when part
        // of the value is left unread. The flush matters too: waitFor() only polls and would leave
        // the request in the buffer while the owner waits for it.
        xcb_delete_property(m_conn, m_window, m_property);
        xcb_flush(m_conn);
        if (!reply)
            return std::nullopt;
        const int length = xcb_get_property_value_length(reply.p);
        if (over)
            *over = reply->bytes_after > 0 || length > maxBytes;
        return std::pair{reply->type,
                         QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)), qsizetype(length))};
    }

    Converted convert(xcb_atom_t target, qint64 maxBytes)
    {
        bool settled = false;
        Converted out = ask(target, maxBytes, settled);
        if (!settled)
            abandonWindow();
        return out;
    }

    // `settled` tells whether the owner is done with the window: it answered in full or
    // refused.
    Converted ask(xcb_atom_t target, qint64 maxBytes, bool& settled)
    {
        Converted out;
        // Nothing has been asked yet, so giving up here leaves the window in use.
        settled = true;
        if (m_stopping || Clock::now() >= m_end)
            return out;
        xcb_delete_property(m_conn, m_window, m_property);
        xcb_convert_selection(m_conn, m_window, m_clipboard, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_conn);
        xcb_generic_event_t* event = waitFor(
            [&](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                    return false;
                const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                return n->requestor == m_window && n->selection == m_clipboard && n->target == target;
            },
            stepDeadline());
        // From here on the owner may write to the window at any time, so each exit counts as
        // unsettled until the answer proves otherwise.
        settled = false;
        if (!event)
            return out;
        const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
        std::free(event);
        // No property means a refusal; the server answers the same way when the clipboard has no
        // owner.
        settled = property == XCB_NONE;
        if (settled)
            return out;
        bool over = false;
        auto first = takeProperty(maxBytes, &over);
        if (!first)
            return out;
        // The INCR type announces a transfer in pieces, and its value is not content. The delete
        // in takeProperty() has already told the owner to begin.
        if (first->first != m_incr) {
            settled = true;
            if (over)
                out.tooLarge = true;
            else
                out.bytes = std::move(first->second);
            return out;
        }
        out = incremental(maxBytes);
        // Bytes are present only after the closing empty chunk. After a timeout or an overrun the
        // owner may still have chunks to send, so convert() has to change the window.
        settled = out.bytes.has_value();
        return out;
    }

    // The owner sends a chunk each time the last one was deleted, and an empty one at
    // the end.
    Converted incremental(qint64 maxBytes)
    {
        Converted out;
        QByteArray all;
        for (;;) {
            xcb_generic_event_t* event = waitFor(
                [&](xcb_generic_event_t* e) {
                    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    const auto* n = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    return n->window == m_window && n->atom == m_property && n->state == XCB_PROPERTY_NEW_VALUE;
                },
                stepDeadline());
            if (!event)
                return out;
            std::free(event);
            // Only the remaining allowance is asked for, and the overrun still shows: with a limit
            // of 100 and 90 bytes held, 3 words are requested, and the 12 bytes of a longer chunk
            // bring the sum to 102.
            auto chunk = takeProperty(maxBytes - all.size(), nullptr);
            if (!chunk)
                return out;
            // A notice left from a transfer given up earlier finds no property: not the end.
            if (chunk->first == XCB_NONE)
                continue;
            if (chunk->second.isEmpty())
                break;
            if (all.size() + chunk->second.size() > maxBytes) {
                out.tooLarge = true;
                return out;
            }
            all += chunk->second;
        }
        // An owner that sends no chunk before the closing one gives present but empty bytes, which
        // differs from a failure.
        out.bytes = std::move(all);
        return out;
    }

    static QStringList localFiles(const QByteArray& uriList)
    {
        QStringList paths;
        for (const QByteArray& line : uriList.split('\n')) {
            const QByteArray entry = line.trimmed();
            if (entry.isEmpty() || entry.startsWith('#'))
                continue;
            const QUrl url = QUrl::fromEncoded(entry);
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
        return paths;
    }

    // Belongs to the reader and has to outlive the Session, which holds because loop() owns the
    // Session and the reader's destructor joins that thread.
    const std::atomic<bool>& m_stopping;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0, m_window = 0;
    xcb_visualid_t m_visual = 0;
    xcb_atom_t m_clipboard = XCB_NONE, m_property = XCB_NONE, m_incr = XCB_NONE, m_targets = XCB_NONE;
    Clock::time_point m_end;
    std::chrono::milliseconds m_step{0};
};

} // namespace

// Data that Qt cannot decode arrives as a null image and ends as absent, not as an empty PNG.
std::optional<QByteArray> pngOf(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// The thread starts inside the initializer list and may enter loop() at once. Members are built in
// the order of their declaration, so m_thread has to be declared after every member that loop()
// uses.
SelectionReader::SelectionReader(QByteArray display, Limits limits)
    : m_display(std::move(display)), m_limits(limits), m_thread([this] { loop(); })
{
}

SelectionReader::~SelectionReader()
{
    {
        // The flag is set under the mutex although it is atomic: otherwise loop() could test it,
        // miss the notify and then sleep for good. Requests not yet started are dropped without a
        // call to done.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.reset();
        m_saves.clear();
    }
    m_wake.notify_all();
    // Also waits for a done that is still running, so done must not destroy the reader: the thread
    // would join itself.
    m_thread.join();
}

void SelectionReader::read(qint64 maxBytes, Done done, Purpose purpose)
{
    {
        std::lock_guard lock(m_mutex);
        // Saves queue up and are served in order. Other reads share one slot, where a newer
        // request replaces the waiting one, whose done is then never called: if A and B arrive
        // during a long read, only B runs.
        if (purpose == Purpose::save)
            m_saves.push_back(Request{maxBytes, std::move(done), purpose});
        else
            m_waiting = Request{maxBytes, std::move(done), purpose};
    }
    m_wake.notify_all();
}

void SelectionReader::loop()
{
    std::unique_ptr<Session> session;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_waiting || !m_saves.empty(); });
            if (m_stopping)
                break;
            // Saves go first, so a waiting read of the other kind is held back until the queue is
            // empty.
            if (!m_saves.empty()) {
                request = std::move(m_saves.front());
                m_saves.pop_front();
            }
            else {
                request = std::move(*m_waiting);
                m_waiting.reset();
            }
        }
        // A server connection that broke is made again for the next read.
        if (!session || session->broken())
            session = std::make_unique<Session>(m_display, m_stopping);
        // With no usable session this goes out empty, so that the caller still gets an answer.
        ClipboardContent content;
        if (session->usable())
            content = session->read(request.maxBytes, Clock::now() + m_limits.total, m_limits.step,
                                    request.purpose == Purpose::save);
        // A stop may have cut the read short, so its partial result is not handed on.
        if (m_stopping)
            break;
        // The mutex is free here, so done may call read() again. The next request waits until it
        // returns.
        request.done(std::move(content));
    }
}

} // namespace vemba::x11
