// The capture's clipboard reads against real owners on an X server: answered content
// comes whole (large content in pieces), an owner that stalls or never answers costs the
// caller nothing and the read gives up within its limit, and no kind is read past the cap.
#include "platform/x11/x11_selection_reader.h"

#include "selection_owner.h"

#include <QElapsedTimer>
#include <future>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;
using namespace std::chrono_literals;

namespace {

bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Lines of text of at least `bytes` bytes.
QByteArray textOf(qsizetype bytes)
{
    QByteArray out;
    for (int n = 0; out.size() < bytes; ++n)
        out += "line " + QByteArray::number(n) + " of the notes, caf\xc3\xa9 au lait\n";
    return out;
}

struct Read {
    ClipboardContent content;
    // Whether the answer had come by the time the call returned.
    bool answeredInCall = false;
};

Read readNow(x11::SelectionReader& reader, qint64 maxBytes)
{
    auto promise = std::make_shared<std::promise<ClipboardContent>>();
    std::future<ClipboardContent> answer = promise->get_future();
    reader.read(maxBytes, [promise](ClipboardContent c) { promise->set_value(std::move(c)); });
    Read r;
    r.answeredInCall = answer.wait_for(0s) == std::future_status::ready;
    if (answer.wait_for(60s) != std::future_status::ready)
        ADD_FAILURE() << "the read never answered";
    else
        r.content = answer.get();
    return r;
}

constexpr qint64 kCap = 8 << 20;

class SelectionReaderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "needs an X server";
    }
    // The app's own step limit: a busy machine may take a while over each piece.
    x11::SelectionReader reader{{}, {.step = 2s, .total = 30s}};
};

} // namespace

TEST_F(SelectionReaderTest, ReadsTheFirstKindOfferedWholeAlsoInPieces)
{
    const QByteArray large = textOf(3 << 20);
    const QByteArray png("\x89PNG\r\n\x1a\n-not-checked-here", 25);
    struct Case {
        const char* name;
        QList<SelectionOwner::Offer> offers;
        std::function<void(const ClipboardContent&)> check;
    };
    const QList<Case> cases = {
        {"plain text",
         {{"UTF8_STRING", "hello caf\xc3\xa9"}},
         [](const ClipboardContent& c) { EXPECT_EQ(c.text, QString::fromUtf8("hello caf\xc3\xa9")); }},
        {"a large text, in pieces",
         {{"UTF8_STRING", large}},
         [&](const ClipboardContent& c) {
             ASSERT_TRUE(c.text);
             EXPECT_EQ(c.text->toUtf8(), large);
             EXPECT_FALSE(c.tooLarge);
         }},
        {"a picture before its text",
         {{"UTF8_STRING", "caption"}, {"image/png", png}},
         [&](const ClipboardContent& c) {
             EXPECT_EQ(c.pictureType, "image/png");
             EXPECT_EQ(c.picture, png);
             EXPECT_FALSE(c.text);
         }},
        {"an empty picture stays empty",
         {{"image/png", {}}},
         [](const ClipboardContent& c) {
             EXPECT_EQ(c.pictureType, "image/png");
             EXPECT_EQ(c.picture, QByteArray());
         }},
        {"local files",
         {{"text/uri-list", "# comment\r\nfile:///tmp/a%20b.txt\r\nhttps://example.org/x\r\n"},
          {"UTF8_STRING", "/tmp/a b.txt"}},
         [](const ClipboardContent& c) {
             EXPECT_EQ(c.filePaths, QStringList{"/tmp/a b.txt"});
             EXPECT_FALSE(c.text);
         }},
        {"marked secret",
         {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}},
         [](const ClipboardContent& c) {
             EXPECT_TRUE(c.ignore);
             EXPECT_FALSE(c.text);
         }},
        {"Latin-1 only",
         {{"STRING", "caf\xe9"}},
         [](const ClipboardContent& c) { EXPECT_EQ(c.text, QString::fromUtf8("caf\xc3\xa9")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionOwner owner(c.offers);
        ASSERT_TRUE(owner.owns());
        const Read r = readNow(reader, kCap);
        c.check(r.content);
    }
}

TEST_F(SelectionReaderTest, StopsAtTheCapInOnePropertyOrInPieces)
{
    for (const qsizetype chunk : {qsizetype(16 << 20), qsizetype(64 << 10)}) {
        SCOPED_TRACE(chunk);
        SelectionOwner owner({{"UTF8_STRING", textOf(2 << 20)}}, {.chunk = chunk});
        ASSERT_TRUE(owner.owns());
        const Read r = readNow(reader, 1 << 20);
        EXPECT_TRUE(r.content.tooLarge);
        EXPECT_FALSE(r.content.text);
    }
}

// A transfer in pieces given up at the cap leaves its owner waiting to send the next
// piece (as xclip does, even after another owner took the clipboard); what that owner
// still writes must never be read as the next owner's content.
TEST_F(SelectionReaderTest, AnOwnerLeftHalfWayNeverWritesIntoTheNextRead)
{
    SelectionOwner large({{"UTF8_STRING", textOf(2 << 20)}}, {.chunk = 64 << 10});
    ASSERT_TRUE(large.owns());
    EXPECT_TRUE(readNow(reader, 1 << 20).content.tooLarge);
    for (const char* text : {"the next copy", "and the one after"}) {
        SelectionOwner next(QList<SelectionOwner::Offer>{{"UTF8_STRING", text}});
        ASSERT_TRUE(next.owns());
        EXPECT_EQ(readNow(reader, 1 << 20).content.text, QString::fromUtf8(text));
    }
}

TEST_F(SelectionReaderTest, AnOwnerThatStallsOrNeverAnswersHoldsNobody)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers after 8 s" : "never answers");
        SelectionOwner owner({{"UTF8_STRING", "late"}}, {.delay = 8s, .answers = answers});
        ASSERT_TRUE(owner.owns());
        const Read r = readNow(reader, kCap);
        EXPECT_FALSE(r.answeredInCall) << "the caller does not wait on the owner";
        EXPECT_EQ(owner.answersSent(), 0) << "the read gives up after its step limit, before the late answer";
        EXPECT_FALSE(r.content.text);
        EXPECT_TRUE(r.content.filePaths.isEmpty());
        EXPECT_GE(owner.requestsSeen(), 1);
    }
    // The reader is not stuck: the next owner's content comes.
    SelectionOwner next(QList<SelectionOwner::Offer>{{"UTF8_STRING", "on time"}});
    EXPECT_EQ(readNow(reader, kCap).content.text, QStringLiteral("on time"));
}

// The save hotkey's reads: content marked sensitive is read for them (still marked), and
// a capture read asked after one never takes its place, while a waiting capture read is
// still replaced by a newer one.
TEST_F(SelectionReaderTest, ASaveReadAlwaysAnswersAndReadsMarkedContent)
{
    SelectionOwner marked({{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}});
    ASSERT_TRUE(marked.owns());
    const Read capture = readNow(reader, kCap);
    EXPECT_TRUE(capture.content.ignore);
    EXPECT_FALSE(capture.content.text);

    auto answers = std::make_shared<std::promise<QList<std::optional<QString>>>>();
    auto seen = std::make_shared<QList<std::optional<QString>>>();
    std::mutex mutex;
    auto note = [&, answers, seen](const char* who, const ClipboardContent& c) {
        std::lock_guard lock(mutex);
        *seen << (QString::fromLatin1(who) + QLatin1Char(':') + c.text.value_or(QStringLiteral("-")) +
                  (c.ignore ? QStringLiteral(" (marked)") : QString()));
        if (seen->size() == 3)
            answers->set_value(*seen);
    };
    // A slow owner keeps the first read under way while the others wait behind it.
    SelectionOwner slow({{"x-kde-passwordManagerHint", "secret"}, {"UTF8_STRING", "hunter2"}}, {.delay = 300ms});
    ASSERT_TRUE(slow.owns());
    reader.read(kCap, [&](ClipboardContent c) { note("capture", c); });
    QElapsedTimer waited;
    waited.start();
    while (slow.requestsSeen() == 0 && waited.elapsed() < 10'000)
        std::this_thread::yield();
    ASSERT_GT(slow.requestsSeen(), 0) << "the first read is under way";
    reader.read(kCap, [&](ClipboardContent c) { note("replaced", c); });
    reader.read(
        kCap, [&](ClipboardContent c) { note("save", c); }, x11::SelectionReader::Purpose::save);
    reader.read(kCap, [&](ClipboardContent c) { note("newer", c); });
    auto future = answers->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), (QList<std::optional<QString>>{QStringLiteral("capture:- (marked)"),
                                                           QStringLiteral("save:hunter2 (marked)"),
                                                           QStringLiteral("newer:- (marked)")}));
}
