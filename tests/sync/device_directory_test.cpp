/*
 * Exercises the device list, version comparison and self-host links. The directory tests run
 * against the test server with a token from a session that SetUp() signs in there. Each
 * DeviceDirectory is built for one device id, so several of them with the same token act as
 * several devices of one account. Server faults are set just before the call meant to meet them.
 * The entry, version and link tests need no server and check plain functions by their results.
 */
#include "signed_in.h"
#include "sync/device_directory.h"
#include "sync/selfhost_link.h"

#include <QHostInfo>
#include <QNetworkAccessManager>

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeviceDirectoryTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        token = signedInSession(server, nam, QStringLiteral("dee@example.com")).accessToken;
    }
    // The base address ends in a slash here, and the path in the server's log still starts with a
    // single one, so the directory has to join the two without doubling it.
    DeviceDirectory directory(const QString& device, std::optional<QString> bearer)
    {
        return DeviceDirectory(nam, server.base() + QStringLiteral("/"), fixedAccessToken(std::move(bearer)), device);
    }

    QNetworkAccessManager nam;
    QString token;
};

TEST_F(DeviceDirectoryTest, ListsRenamesAndRemovesDevices)
{
    // Same token, different device ids: both objects see one list, and thisDevice marks a
    // different entry for each.
    DeviceDirectory laptop = directory(QStringLiteral("dev-laptop"), token);
    DeviceDirectory desk = directory(QStringLiteral("dev-desk"), token);
    awaitTask(laptop.registerDevice(QStringLiteral("laptop")));
    awaitTask(desk.registerDevice(QStringLiteral("desk")));

    QList<DeviceEntry> seen = awaitTask(laptop.list());
    ASSERT_EQ(seen.size(), 2);
    QStringList mine;
    for (const DeviceEntry& e : seen) {
        EXPECT_EQ(e.platform, "linux");
        EXPECT_TRUE(e.lastSeenAt.has_value());
        // The test program has no version, so none is sent or stored.
        EXPECT_EQ(e.appVersion, std::nullopt);
        if (e.thisDevice)
            mine << e.label;
    }
    EXPECT_EQ(mine, QStringList{QStringLiteral("laptop")});

    // The laptop renames the other device and removes itself. Reading the list through the desk
    // then shows that both changes reached the server.
    awaitTask(laptop.rename(QStringLiteral("dev-desk"), QStringLiteral("the desk")));
    awaitTask(laptop.remove(QStringLiteral("dev-laptop")));
    seen = awaitTask(desk.list());
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].label, "the desk");
    EXPECT_TRUE(seen[0].thisDevice);

    EXPECT_EQ(failureOf(laptop.rename(QStringLiteral("dev-gone"), QStringLiteral("x"))),
              QStringLiteral("Exception: device rename failed (404)"));
    server.fault(QStringLiteral("POST /account/devices"), Json{{"status", 500}, {"times", 1}});
    EXPECT_EQ(failureOf(laptop.registerDevice(QStringLiteral("laptop"))),
              QStringLiteral("Exception: device register failed (500)"));
    // Removing reports nothing, whatever the server answered.
    server.fault(QStringLiteral("DELETE /account/devices/"), Json{{"status", 500}, {"times", 1}});
    EXPECT_EQ(failureOf(laptop.remove(QStringLiteral("dev-desk"))), std::nullopt);
}

TEST_F(DeviceDirectoryTest, EveryRegistrationKeepsTheNameTheUserGaveTheDevice)
{
    // The host name stands in only while the user has set no name.
    const QString host = QHostInfo::localHostName();
    // A setting of only white space counts as no name. Otherwise the ends are trimmed and an inner
    // line break becomes one space.
    const struct {
        const char* setting;
        QString label;
    } cases[] = {
        {"", host},
        {" \t\n", host},
        {"Studio desk", QStringLiteral("Studio desk")},
        {"  Work\nlaptop  ", QStringLiteral("Work laptop")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceDirectory::registrationLabel(QString::fromUtf8(c.setting)), c.label) << c.setting;

    // Named "Studio desk" (in the settings, or renamed in the list, which sets the same
    // name), the device registers again each time its list is opened: the name stays.
    DeviceDirectory studio = directory(QStringLiteral("dev-studio"), token);
    awaitTask(studio.registerDevice(DeviceDirectory::registrationLabel(QString())));
    awaitTask(studio.rename(QStringLiteral("dev-studio"), QStringLiteral("Studio desk")));
    for (int opened = 0; opened < 2; ++opened)
        awaitTask(studio.registerDevice(DeviceDirectory::registrationLabel(QStringLiteral("Studio desk"))));
    const QList<DeviceEntry> seen = awaitTask(studio.list());
    // Three registrations under one device id leave one entry, so registering again updates it.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].label, QStringLiteral("Studio desk"));
}

TEST_F(DeviceDirectoryTest, AnUnexpectedStatusListsNothingAndABadBodyFails)
{
    // Without a bearer the server answers 401, which gives an empty list and not a failure, so a
    // caller can't tell it from an account with no devices.
    EXPECT_TRUE(awaitTask(directory(QStringLiteral("dev-a"), std::nullopt).list()).isEmpty()) << "401: empty";
    server.fault(QStringLiteral("GET /account/devices"), Json{{"malformed", true}, {"times", 1}});
    EXPECT_TRUE(failureOf(directory(QStringLiteral("dev-a"), token).list()).has_value());
    // The first element would be accepted by itself, as its string this_device just reads as
    // false. The bare 7 makes the whole list fail, and the good entry isn't returned alone.
    server.fault(
        QStringLiteral("GET /account/devices"),
        Json{{"status", 200}, {"body", R"({"devices":[{"device_id":"d1","this_device":"true"},7]})"}, {"times", 1}});
    EXPECT_TRUE(failureOf(directory(QStringLiteral("dev-a"), token).list()).has_value()) << "an element not an object";
}

TEST_F(DeviceDirectoryTest, DeviceIdsStayInsideTheirPathSegment)
{
    DeviceDirectory d = directory(QStringLiteral("dev-a"), token);
    // Percent-encoding leaves dots as they are, so one or two of them would still be read as path
    // steps, and an empty id would leave the path of the list itself. These three are refused for
    // that reason.
    for (const char* bad : {".", "..", ""})
        EXPECT_TRUE(failureOf(d.remove(QString::fromLatin1(bad))).has_value()) << bad;
    EXPECT_TRUE(server.log().filter(QStringLiteral("/account/devices")).isEmpty()) << "refused before any request";
    // Slashes can be encoded, so this id is sent: the request stays a delete below
    // /account/devices and does not become one of /account.
    awaitTask(d.remove(QStringLiteral("../../account")));
    EXPECT_EQ(server.log().last(), "DELETE /account/devices/../../account 200") << "one segment, decoded by the server";
}

TEST(DeviceEntry, DefaultsOfAListedDevice)
{
    // The string "true" is not the boolean, and 5.9 loses its fraction. Missing label, platform
    // and version have defaults, but a missing device_id throws, as the last check shows.
    const auto bare = DeviceEntry::fromJson(Json{{"device_id", "d1"}, {"this_device", "true"}, {"last_seen_at", 5.9}});
    EXPECT_EQ(bare.label, "Device");
    EXPECT_EQ(bare.platform, "");
    EXPECT_FALSE(bare.thisDevice) << "only the boolean true marks this device";
    EXPECT_EQ(bare.lastSeenAt, 5);
    EXPECT_EQ(bare.appVersion, std::nullopt);
    EXPECT_THROW(DeviceEntry::fromJson(Json{{"label", "x"}}), VembaError);
}

TEST(DeviceDirectoryVersions, CompareByTheLeadingNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.9 because 10 is more than 9. Missing parts
    // count as zero, which makes 1.2 equal to 1.2.0 and an empty version lower than 0.0.1. Text
    // after the numbers is left out: 1.0+build7 compares as 1.0.
    const Case cases[] = {{"1.2", "1.2.0", 0}, {"1.10.0", "1.9.9", 1}, {"1.2.3-beta", "1.2.3", 0},
                          {"", "0.0.1", -1},   {"2", "1.9", 1},        {"1.0+build7", "1.0.1", -1}};
    for (const Case& c : cases) {
        const int r = DeviceDirectory::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(DeviceDirectory::compareVersions(QStringLiteral("2"), QStringLiteral("1.9")), 1);
}

TEST(SelfHostLink, CarriesOnlyTheAddressAsAQueryValue)
{
    EXPECT_EQ(SelfHostLink::build(QStringLiteral("https://sync.example.org:8443/vemba")),
              "vemba://selfhost?url=https%3A%2F%2Fsync.example.org%3A8443%2Fvemba");
    // A space becomes + as in form encoding, while dots, _ and ~ stay as they are.
    EXPECT_EQ(SelfHostLink::build(QStringLiteral("http://my box.lan/a_b~c")),
              "vemba://selfhost?url=http%3A%2F%2Fmy+box.lan%2Fa_b~c");
    EXPECT_EQ(SelfHostLink::build(QStringLiteral("https://d\u00e9p\u00f4t.example")),
              "vemba://selfhost?url=https%3A%2F%2Fd%C3%A9p%C3%B4t.example");
    // The link reads back to the same address.
    const QUrl link(SelfHostLink::build(QStringLiteral("http://127.0.0.1:8787/x y")));
    EXPECT_EQ(link.scheme(), "vemba");
    EXPECT_EQ(link.host(), "selfhost");
    // QUrlQuery doesn't read + as a space, so the test turns it back. That works because this
    // address has no plus sign of its own.
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded).replace('+', ' '),
              "http://127.0.0.1:8787/x y");
}

TEST(SelfHostLink, ReadsTheAddressBackFromItsLinkOnly)
{
    // The first row's space and the second's + both come back, so build() has to write them
    // differently: + for a space, %2B for a plus sign. Escaped characters show their UTF-8 bytes,
    // four of them for U+E0041. Scheme and host match in any letter case, and an address left
    // unencoded is read too. An empty or missing url, another host or another scheme gives no
    // address.
    const struct {
        QString link;
        std::optional<QString> address;
    } cases[] = {
        {SelfHostLink::build(QStringLiteral("http://127.0.0.1:8787/x y")), QStringLiteral("http://127.0.0.1:8787/x y")},
        {SelfHostLink::build(QStringLiteral("https://a.example/?k=1+2")), QStringLiteral("https://a.example/?k=1+2")},
        {SelfHostLink::build(QStringLiteral("https://d\u00e9p\u00f4t.example")), QStringLiteral("https://d\u00e9p\u00f4t.example")},
        // Characters that would act on the text around them come visible: U+202E would make
        // this read as "https://evil.example/bank.com" turned around into a bank's address.
        {SelfHostLink::build(QStringLiteral("https://evil.example\u202E/moc.knab")),
         QStringLiteral("https://evil.example%E2%80%AE/moc.knab")},
        {SelfHostLink::build(QStringLiteral("https://a.example\u2067x\u2069\u200B/")),
         QStringLiteral("https://a.example%E2%81%A7x%E2%81%A9%E2%80%8B/")},
        {SelfHostLink::build(QStringLiteral("http://box:8787/a\nb\u0007c\u2028d")),
         QStringLiteral("http://box:8787/a%0Ab%07c%E2%80%A8d")},
        {SelfHostLink::build(QStringLiteral("https://a.example/") + QString::fromUcs4(U"\U000E0041") +
                             QStringLiteral("z")),
         QStringLiteral("https://a.example/%F3%A0%81%81z")},
        {QStringLiteral("VEMBA://SelfHost?url=http%3A%2F%2Fbox%3A8787"), QStringLiteral("http://box:8787")},
        {QStringLiteral("vemba://selfhost?url=http://box:8787"), QStringLiteral("http://box:8787")},
        {QStringLiteral("vemba://selfhost?url="), std::nullopt},
        {QStringLiteral("vemba://selfhost"), std::nullopt},
        {QStringLiteral("vemba://open?url=http%3A%2F%2Fbox"), std::nullopt},
        {QStringLiteral("https://selfhost?url=http%3A%2F%2Fbox"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelfHostLink::addressOf(QUrl(c.link)), c.address) << c.link.toStdString();
}

} // namespace
