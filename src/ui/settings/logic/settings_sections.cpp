/*
 * Lists the settings sections and remembers which one is chosen.
 */
#include "ui/settings/logic/settings_sections.h"

namespace vemba::settings {

const QList<SectionEntry>& settingsSections()
{
    static const QList<SectionEntry> sections{
        {SettingsSection::general, QStringLiteral("General"), 0xE29A},
        {SettingsSection::capture, QStringLiteral("Capture"), 0xE085},
        {SettingsSection::searchAi, QStringLiteral("Search & AI"), 0xE412},
        {SettingsSection::vaultStorage, QStringLiteral("Vault & storage"), 0xE58F},
        {SettingsSection::syncAccount, QStringLiteral("Sync & account"), 0xE468},
        {SettingsSection::about, QStringLiteral("About"), 0xE0F9},
    };
    return sections;
}

const SectionEntry& sectionEntry(SettingsSection section)
{
    // The enum value serves as the index, so the list must keep the enum's order.
    return settingsSections().at(int(section));
}

SettingsSection SectionChoice::current(bool startOnSync, std::optional<SettingsSection> lastUsed)
{
    // Settled once: the last used section wins over startOnSync, and once a section is set both
    // arguments are ignored.
    if (!m_section)
        m_section = lastUsed ? *lastUsed : startOnSync ? SettingsSection::syncAccount : SettingsSection::general;
    return *m_section;
}

bool SectionChoice::choose(SettingsSection section)
{
    // Compared before the assignment; a first choice counts as a change, because an empty optional
    // equals no section.
    const bool changed = m_section != section;
    m_section = section;
    return changed;
}

} // namespace vemba::settings
