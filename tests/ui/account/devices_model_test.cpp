// The devices screen's rows without pixels: the meta line, the "outdated" badge and the icons.
#include "ui/account/logic/devices_model.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Checks the text, badge and icon that the devices screen derives from a device entry. The
// device() helper builds entries relative to this fixed time, and the same time is passed to
// metaLine(), so ages come out equal on every run. The model's one piece of state that matters
// here is the app's own version, set through setAppVersion(): it changes both this device's meta
// line and what counts as outdated.
constexpr qint64 kNow = 1'741'000'000;

// Builds an entry from an age instead of a timestamp: seenAgo of 3 * 3600 gives lastSeenAt
// 1740989200. Without an age the field stays unset, which leaves the "seen" part out of the line.
DeviceEntry device(bool mine, const QString& platform, std::optional<qint64> seenAgo, std::optional<QString> version)
{
    DeviceEntry d;
    d.deviceId = mine ? QStringLiteral("me") : QStringLiteral("other");
    d.label = QStringLiteral("box");
    d.platform = platform;
    if (seenAgo)
        d.lastSeenAt = kNow - *seenAgo;
    d.appVersion = std::move(version);
    d.thisDevice = mine;
    return d;
}

} // namespace

TEST(DevicesModel, MetaLine)
{
    DevicesModel m(DevicesSetup{});
    // The rows at 89 and 90 seconds hold the edge between "just now" and "1m". The row with
    // nothing to tell must give an empty line, with no separators and no lone "v".
    struct Case {
        DeviceEntry device;
        const char* meta;
    } cases[] = {
        {device(true, "linux", 10, "1.0.0"), "This device · linux · seen just now · v1.0.0"},
        {device(false, "ios", 89, std::nullopt), "ios · seen just now"},
        {device(false, "ios", 90, std::nullopt), "ios · seen 1m"},
        {device(false, "", std::nullopt, QString()), ""},
        {device(false, "android", 3 * 3600, "0.9"), "android · seen 3h · v0.9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.metaLine(c.device, kNow), QString::fromUtf8(c.meta));

    // Once this app's own version is known, this device shows it.
    m.setAppVersion(QStringLiteral("2.1.0"));
    // The entry still says 1.0.0, but the version set on the model wins for this device.
    EXPECT_EQ(m.metaLine(device(true, "linux", std::nullopt, "1.0.0"), kNow), QStringLiteral("This device · linux · v2.1.0"));
}

TEST(DevicesModel, OutdatedBadge)
{
    DevicesModel m(DevicesSetup{});
    EXPECT_FALSE(m.outdated(device(false, "ios", 0, "1.0.0"))) << "this app's version not known yet";
    m.setAppVersion(QStringLiteral("1.2.0"));
    // Versions compare number by number: "1.10.0" is newer than "1.2.0" because 10 is above 2, and
    // "1.2" equals "1.2.0". An entry without a version gets no badge, nor does this device, even
    // at "0.1".
    struct Case {
        DeviceEntry device;
        bool outdated;
    } cases[] = {
        {device(false, "ios", 0, "1.1.9"), true},
        {device(false, "ios", 0, "1.2"), false},
        {device(false, "ios", 0, "1.10.0"), false},
        {device(false, "ios", 0, std::nullopt), false},
        {device(true, "linux", 0, "0.1"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.outdated(c.device), c.outdated) << c.device.appVersion.value_or("-").toStdString();
    EXPECT_EQ(m.outdatedTooltip(device(false, "ios", 0, "1.1.9")),
              QStringLiteral("Running v1.1.9. This device runs v1.2.0. Update it from vemba.app/download."));
}

TEST(DevicesModel, IconsAndTheRemoveQuestion)
{
    EXPECT_EQ(DevicesModel::iconFor(QStringLiteral("ios")), 0xE163u);
    EXPECT_EQ(DevicesModel::iconFor(QStringLiteral("android")), 0xE163u);
    EXPECT_EQ(DevicesModel::iconFor(QStringLiteral("linux")), 0xE11Du);
    EXPECT_EQ(DevicesModel::iconFor(QStringLiteral("macos")), 0xE11Du);
    EXPECT_EQ(DevicesModel::iconFor(QStringLiteral("Linux")), 0xE3A2u) << "exact match only";
    EXPECT_EQ(DevicesModel::iconFor(QString()), 0xE3A2u);
    DeviceEntry d = device(false, "ios", 0, std::nullopt);
    d.label = QStringLiteral("Ann's phone");
    EXPECT_EQ(DevicesModel::removeQuestion(d),
              QStringLiteral("Remove \"Ann's phone\"? It will lose access to your vault on its next sync."));
}
