#pragma once

#include "core/json.h"
#include "model/vemba.h"
#include "model/vemba_repo.h"
#include "sync/sync_http.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// The failure texts of a share request, shown to the user unchanged.
namespace shareText {
inline constexpr char kSignIn[] = "Sign in to create share links.";
inline constexpr char kNothing[] = "Nothing to share in this item.";
inline constexpr char kNotHere[] = "This item's content isn't available on this device yet.";
inline constexpr char kExpired[] = "Sign-in expired. Reconnect sync and try again.";
inline constexpr char kSlowDown[] = "Slow down a little. Try again in a minute.";
inline constexpr char kTryAgain[] = "Couldn't create the link. Try again.";
} // namespace shareText

// What a share link carries of one item: the text of a text item, else the blob bytes
// with the MIME type and file name when the item has them. Throws ShareException when
// there is nothing to share ("Nothing to share in this item.") or the blob is not on
// this device ("This item's content isn't available on this device yet.").
Json sharePayload(const Vemba& item, const std::optional<QByteArray>& blob);

// 16 random bytes in base64url without padding: 22 characters, new for every attempt.
QString newShareId();

// The public link the server answered may only be an https address, or a plain http
// address on the loopback host (a test server or a server on this machine): the key goes
// into its fragment, so the link must not lead the recipient to a page in the clear.
bool acceptableShareUrl(const QString& url);

// Seals the payload under a fresh key and stores it on the sync server (POST /share),
// trying a second id when the first is taken. Answers the server's link with the key as
// its fragment. Throws ShareException with the text to show (a server that answered with
// an error or an unusable answer is named with what it answered); a transport failure (no
// answer at all) is thrown as VembaError with the transport's message. Shared by the
// desk controller and the server-backed repository.
QCoro::Task<ShareLink> requestShareLink(QNetworkAccessManager& nam, SyncFrame frame, Json payload, bool oneTime,
                                        std::chrono::seconds ttl);

} // namespace vemba
