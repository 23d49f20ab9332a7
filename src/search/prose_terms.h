#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace vemba {

// Search words for the things a running text mentions in passing: web addresses and
// the kind of site they point to, e-mail and IP addresses, UUIDs, MAC addresses, card
// numbers, paths, coordinates, phone numbers, money, percentages, times, durations and
// measurements. Distinct lower-case words in the order first found. Pure.
QStringList inProseSearchTerms(const QString& text);

// The site words of a host: the most specific listed host wins, so a subdomain of a
// listed site gets that site's words; empty when no suffix of the host is listed.
QStringList domainConceptsFor(const QString& host);

// The site table itself: host -> words.
const QHash<QString, QStringList>& domainConcepts();

} // namespace vemba
