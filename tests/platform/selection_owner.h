/*
 * Takes the X11 CLIPBOARD selection on a background thread and serves a fixed list of offers from
 * it. The constructor returns once the thread has tried to become owner; run() then polls for
 * events until the destructor sets m_stop and joins. A selection request goes to answer(), which
 * writes small content at once or opens a Transfer for large content. Each time the requestor
 * deletes the property, nextPiece() sends more of that transfer. Connection, atoms and transfers
 * belong to the thread alone, while callers read atomic values.
 */
#pragma once

// A clipboard owner for tests: another client of the X server, on a connection and a
// thread of its own, that answers as slowly as it is told, or never, and sends large
// content in the incremental transfer (INCR) as real owners do.

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace vemba::testing {

// Has to stand outside SelectionOwner: the default initialisers of a nested class cannot be used
// in a default argument of the enclosing class, as the constructor's "behaviour = {}" does.
struct OwnerBehaviour {
    // Before each answer.
    std::chrono::milliseconds delay{0};
    // False: requests are never answered.
    bool answers = true;
    // Content above this goes in pieces of this size.
    qsizetype chunk = 64 * 1024;
};

class SelectionOwner {
  public:
    struct Offer {
        QByteArray target;
        QByteArray bytes;
    };
    using Behaviour = OwnerBehaviour;

    explicit SelectionOwner(QList<Offer> offers, Behaviour behaviour = {})
        : m_offers(std::move(offers)), m_behaviour(behaviour), m_thread([this] { run(); })
    {
        std::unique_lock lock(m_mutex);
        // Without this wait a test could ask for the clipboard before it has been claimed. The
        // predicate also covers a notify that came before the wait began.
        m_ready.wait(lock, [this] { return m_started; });
    }
    ~SelectionOwner()
    {
        // The thread notices the flag within about 10 ms in its poll and 5 ms in sleepFor(), so
        // even a long delay does not hold up join().
        m_stop = true;
        m_thread.join();
    }
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Whether it holds the clipboard (it took it when it started).
    bool owns() const { return m_owns; }
    // Rises before the delay begins, and also for requests that are left unanswered, so it can run
    // ahead of answersSent().
    int requestsSeen() const { return m_requests; }
    // Requests it has answered so far: none while it sits in a delay.
    int answersSent() const { return m_answers; }

  private:
    struct Transfer {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        xcb_atom_t type = 0;
        QByteArray bytes;
        qsizetype sent = 0;
        // Set once the empty last piece has gone out; the entry stays in the list and is skipped
        // from then on.
        bool done = false;
    };

    xcb_atom_t atom(const char* name)
    {
        // Waits for a round trip to the server, which creates the atom if it does not exist yet.
        // The reply is the caller's to free.
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    void sleepFor(std::chrono::milliseconds ms)
    {
        const auto end = std::chrono::steady_clock::now() + ms;
        while (!m_stop && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void answer(const xcb_selection_request_event_t& req)
    {
        // Older clients may name no property; ICCCM then has the owner use the target atom in its
        // place.
        xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
        if (req.target == m_targets) {
            std::vector<xcb_atom_t> atoms{m_targets};
            for (const Offer& o : m_offers)
                atoms.push_back(atom(o.target.constData()));
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
        }
        else {
            const Offer* offer = nullptr;
            // The loop runs on after a match, so of two offers with the same target the later one
            // is served.
            for (const Offer& o : m_offers)
                if (atom(o.target.constData()) == req.target)
                    offer = &o;
            if (!offer) {
                // A notify without a property tells the requestor that this target is refused.
                property = XCB_NONE;
            }
            else if (offer->bytes.size() <= m_behaviour.chunk) {
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8,
                                    uint32_t(offer->bytes.size()), offer->bytes.constData());
            }
            else {
                // Property events on the requestor's window have to be selected before the INCR
                // property is written. Otherwise its deletion, which asks for the first piece,
                // could pass unseen and the transfer would stall.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_c, req.requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t size = uint32_t(offer->bytes.size());
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, m_incr, 32, 1, &size);
                m_transfers.push_back({req.requestor, property, req.target, offer->bytes, 0, false});
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = req.time;
        notify.requestor = req.requestor;
        notify.selection = req.selection;
        notify.target = req.target;
        notify.property = property;
        // Sent only after the property has been written, because the requestor reads it on
        // receiving this event.
        xcb_send_event(m_c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
        ++m_answers;
    }

    void nextPiece(const xcb_property_notify_event_t& n)
    {
        for (Transfer& t : m_transfers) {
            // Writing a piece raises a property event too, with the state for a new value; only a
            // deletion means the requestor has taken the last one.
            if (t.done || t.requestor != n.window || t.property != n.atom || n.state != XCB_PROPERTY_DELETE)
                continue;
            // With the default chunk of 65536, content of 150000 bytes goes out as 65536, 65536
            // and 18928, then as a piece of 0 bytes, which marks the end.
            const qsizetype size = std::min(m_behaviour.chunk, t.bytes.size() - t.sent);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, uint32_t(size),
                                t.bytes.constData() + t.sent);
            t.sent += size;
            t.done = size == 0;
            xcb_flush(m_c);
        }
    }

    void run()
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, 0, nullptr);
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        xcb_set_selection_owner(m_c, m_window, clipboard, XCB_CURRENT_TIME);
        // Claiming a selection has no reply, so the owner is asked for; the answer also shows that
        // the server has handled the claim.
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        std::free(owner);
        {
            // Changing the flag under the mutex keeps the constructor from testing it, missing the
            // notify and then sleeping on.
            std::lock_guard lock(m_mutex);
            m_started = true;
        }
        m_ready.notify_all();
        while (!m_stop) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_c);
            if (!e) {
                // The wait is capped at 10 ms so that m_stop is looked at even when no events
                // arrive.
                pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
                ::poll(&fd, 1, 10);
                continue;
            }
            // The top bit marks events that came through SendEvent; masking it lets them reach the
            // same cases.
            switch (e->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                ++m_requests;
                if (m_behaviour.answers) {
                    // The delay holds up the whole thread, so other requests and the pieces of
                    // running transfers wait as well.
                    sleepFor(m_behaviour.delay);
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
                }
                break;
            case XCB_PROPERTY_NOTIFY:
                nextPiece(*reinterpret_cast<xcb_property_notify_event_t*>(e));
                break;
            default:
                break;
            }
            std::free(e);
        }
        xcb_disconnect(m_c);
    }

    QList<Offer> m_offers;
    Behaviour m_behaviour;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_targets = 0, m_incr = 0;
    std::vector<Transfer> m_transfers;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    std::atomic<bool> m_owns{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_answers{0};
    // Declared last so that the members run() uses are built before the thread starts.
    std::thread m_thread;
};

} // namespace vemba::testing
