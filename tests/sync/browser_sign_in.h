/*
 * Runs a sign-in from start to end with no real browser. The flow's open callback lands in open(),
 * which asks the test server for the sign-in address, reads where the answer redirects and then
 * visits that address. The visits run on the event loop after open() has returned, so a test must
 * keep the loop turning until its Outcome is done. Two flags cut the path short, and the lists
 * gather what was opened and what the visited pages answered.
 */
#pragma once

// The browser sign-in against the test sync server, with a stand-in browser that
// follows the account service's redirect back to the loopback callback itself.
#include "core/scheduler.h"
#include "sync/oauth_flow.h"
#include "sync_test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vemba::testing {

// A sign-in left running, its outcome kept.
struct Outcome {
    // Set last, after a session or a handled failure alike, so the other fields are settled once
    // it is true.
    bool done = false;
    bool cancelled = false;
    std::optional<SupabaseSession> session;
    std::optional<QString> failure;
};
// The task moves into the coroutine's own frame, but out is only a pointer: the Outcome has to
// outlive the run.
inline QCoro::Task<> keep(QCoro::Task<SupabaseSession> task, Outcome* out)
{
    try {
        out->session = co_await std::move(task);
    }
    catch (const SignInCancelled& e) {
        out->cancelled = true;
        out->failure = e.message();
    }
    catch (const VembaError& e) {
        out->failure = e.message();
    }
    out->done = true;
}

class BrowserSignInTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        auth = std::make_unique<SupabaseAuth>(
            nam, AccountServiceConfig{server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 5000},
            clock);
        flow = std::make_unique<OAuthFlow>(
            *auth, [this](const QUrl& url) { return answered(open(url)); }, [this] { ++broughtToFront; }, scheduler);
    }

    static QCoro::Task<bool> answered(bool opened) { co_return opened; }

    bool open(const QUrl& url)
    {
        opened << url;
        if (refuseToOpen)
            return false;
        if (!followRedirect)
            return true;
        QNetworkRequest req(url);
        // Without this the manager could follow the redirect itself, and the extra visits would
        // not come before the callback.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = nam.get(req);
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            QList<QUrl> chain;
            // Only scheme, host and port are taken from the redirect, so each extra path reaches
            // the same listener ahead of the callback.
            for (const QString& extra : extraVisits)
                chain << QUrl(location.scheme() + "://" + location.authority() + extra);
            visitInTurn(chain << location);
        });
        return true;
    }

    // One visit after the other, as a user clicking would.
    void visitInTurn(QList<QUrl> urls)
    {
        if (urls.isEmpty())
            return;
        QNetworkReply* reply = nam.get(QNetworkRequest(urls.takeFirst()));
        // takeFirst() has already shortened the list, so the copy captured here holds just the
        // visits still to make.
        QObject::connect(reply, &QNetworkReply::finished, [this, reply, urls] {
            reply->deleteLater();
            pages << reply->readAll();
            statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            visitInTurn(urls);
        });
    }

    // A visit of an address on this machine, waited for.
    struct Visit {
        int status = 0;
        QByteArray body;
    };
    Visit visit(const QUrl& url)
    {
        QNetworkReply* reply = nam.get(QNetworkRequest(url));
        waitFor([reply] { return reply->isFinished(); });
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    std::unique_ptr<SupabaseAuth> auth;
    std::unique_ptr<OAuthFlow> flow;
    QList<QUrl> opened;
    QList<QByteArray> pages;
    QList<int> statuses;
    QStringList extraVisits;
    bool followRedirect = true;
    bool refuseToOpen = false;
    int broughtToFront = 0;
};

} // namespace vemba::testing
