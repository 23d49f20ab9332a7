#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace vemba::settings {

// The settings window's sections, in list order.
enum class SettingsSection { general, capture, searchAi, vaultStorage, syncAccount, about };

struct SectionEntry {
    SettingsSection section;
    QString label;
    char32_t icon;
};

// The six entries of the section list.
const QList<SectionEntry>& settingsSections();
const SectionEntry& sectionEntry(SettingsSection section);

// Which section is shown. The first read decides it once: the section the user was on
// when the window was last open, when there is one; else Sync & account when the window
// opened without a vault key, else General. Later rebuilds, whatever they pass, keep
// the section the user is on.
class SectionChoice {
  public:
    SettingsSection current(bool startOnSync, std::optional<SettingsSection> lastUsed = std::nullopt);
    // A tap on an entry; answers whether the shown section changed.
    bool choose(SettingsSection section);
    bool decided() const { return m_section.has_value(); }

  private:
    std::optional<SettingsSection> m_section;
};

} // namespace vemba::settings
