/*
 * Collects search words for the things a text mentions, by testing it against a series of patterns
 * and adding a fixed word list for each kind that matches. Web hosts add further words, looked up
 * by domainConceptsFor in the table that domainConcepts builds on first use. One WordSet gathers
 * everything, so the order of the tests is the order of the result. Relative paths come last
 * because they depend on what was found before.
 */
#include "search/prose_terms.h"

#include "search/domain_concepts_data.h"
#include "search/tagger_patterns.h"

#include <QSet>

namespace vemba {

using namespace tagging;

namespace {

// An insertion-ordered set of words.
class WordSet {
  public:
    // The set answers whether a word is known and the list keeps the order; both must change
    // together. Lists that share a word, such as "contact" for e-mail and phone, yield it once.
    void add(const QString& w)
    {
        if (!m_seen.contains(w)) {
            m_seen.insert(w);
            m_words << w;
        }
    }
    void add(const QStringList& words)
    {
        for (const QString& w : words)
            add(w);
    }
    bool has(const QString& w) const { return m_seen.contains(w); }
    // Moves the list out but leaves m_seen filled, so a word added again afterwards would be
    // dropped. Call it last.
    QStringList take() { return std::move(m_words); }

  private:
    QSet<QString> m_seen;
    QStringList m_words;
};

const QStringList kWebAddress = {"url", "link", "website", "hyperlink", "web"};
const QStringList kBareDomain = {"url", "link", "website", "web"};
const QStringList kEmail = {"email", "address", "contact", "mail"};
const QStringList kIp = {"ip", "ipaddress", "network", "host"};
const QStringList kUuid = {"uuid", "guid", "identifier"};
const QStringList kMac = {"mac", "macaddress", "hardware"};
const QStringList kCard = {"card", "creditcard", "payment"};
const QStringList kPath = {"path", "file", "directory", "folder", "filepath"};
const QStringList kGeo = {"geo", "coordinates", "location", "gps"};
const QStringList kPhone = {"phone", "telephone", "number", "contact"};
const QStringList kMoney = {"currency", "money", "price", "amount", "cost"};
const QStringList kPercent = {"percent", "percentage"};
const QStringList kTime = {"time", "clock"};
const QStringList kDuration = {"duration"};
const QStringList kMeasurement = {"measurement"};

} // namespace

const QHash<QString, QStringList>& domainConcepts()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> out;
        for (const prose::DomainConceptRow& row : prose::domainConceptRows()) {
            QStringList words;
            for (const char* w : row.words) {
                // Null entries in a row are skipped.
                if (w)
                    words << QString::fromUtf8(w);
            }
            // If a host is listed twice, the later row replaces the earlier one.
            out.insert(QString::fromUtf8(row.host), words);
        }
        return out;
    }();
    return table;
}

QStringList domainConceptsFor(const QString& host)
{
    const QHash<QString, QStringList>& table = domainConcepts();
    static const qsizetype longestHost = [&] {
        qsizetype longest = 0;
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            longest = std::max(longest, it.key().size());
        return longest;
    }();
    // Drop the leftmost label until a listed host remains; suffixes longer than any
    // listed host are skipped without copying, so a long host costs one pass.
    for (qsizetype start = 0; start >= 0;) {
        // "a.b.example.com" is tried whole, then as "b.example.com", "example.com" and "com", so
        // the longest listed suffix wins. The lookup is exact, letter case included.
        if (host.size() - start <= longestHost) {
            if (const auto it = table.constFind(host.mid(start)); it != table.constEnd())
                return *it;
        }
        const qsizetype dot = host.indexOf(u'.', start);
        start = dot < 0 ? -1 : dot + 1;
    }
    return {};
}

QStringList inProseSearchTerms(const QString& input)
{
    if (input.isEmpty())
        return {};
    const QString text = wellFormed(input);
    const Charset c = Charset::of(text);
    WordSet out;

    // The character flags spare the text patterns that could not match it. A pattern widened to
    // match without its flagged character needs its condition widened too, or the new matches are
    // never tried.
    if (c.hasColon || c.hasDot) {
        if (re::urlInProse().test(text))
            out.add(kWebAddress);
        forEachMatch(re::urlInProse(), text, [&](const QRegularExpressionMatch& m) {
            // A match without a usable host still counts as a web address; it only adds no site
            // words.
            if (const auto host = hostFromUrl(m.captured(0)))
                out.add(domainConceptsFor(*host));
            return true;
        });
    }
    if (c.hasDot) {
        forEachBareDomain(text, [&](qsizetype start, qsizetype end) {
            out.add(kBareDomain);
            if (const auto host = hostFromUrl(text.mid(start, end - start)))
                out.add(domainConceptsFor(*host));
        });
    }
    if (c.hasAt && re::emailInProse().test(text))
        out.add(kEmail);
    if (c.hasDigit && c.hasDot && re::ipInProse().test(text))
        out.add(kIp);
    if (c.hasDash && re::uuidInProse().test(text))
        out.add(kUuid);
    if ((c.hasColon || c.hasDash) && re::macInProse().test(text))
        out.add(kMac);
    if (c.hasDigit) {
        // The pattern alone would take other long numbers for cards, so one match must also pass
        // the Luhn checksum.
        if (anyMatch(re::cardInProse(), text, [](const QRegularExpressionMatch& m) { return luhnOk(m.captured(0)); }))
            out.add(kCard);
    }
    if ((c.hasBackslash && re::winPathInProse().test(text)) || (c.hasSlash && re::unixPathInProse().test(text)))
        out.add(kPath);
    if (c.hasDigit && c.hasDot && c.hasComma && re::geoInProse().test(text))
        out.add(kGeo);
    if (c.hasDigit && (c.hasDash || c.hasDot) && re::phoneInProse().test(text))
        out.add(kPhone);
    if (c.hasDigit) {
        if (re::currency().test(text))
            out.add(kMoney);
        if (re::percent().test(text))
            out.add(kPercent);
        if (re::time().test(text))
            out.add(kTime);
        if (re::duration().test(text))
            out.add(kDuration);
        if (re::measureInProse().test(text))
            out.add(kMeasurement);
    }
    if (c.hasSlash && c.hasDot && !out.has(QStringLiteral("path"))) {
        // Addresses contain slashes and dots that could pass for a relative path, so URLs and then
        // bare domains are taken out first. Each becomes a blank, which keeps the words around it
        // from running together.
        QString rest =
            re::urlInProse().replaceAll(text, [](const QRegularExpressionMatch&) { return QStringLiteral(" "); });
        QString withoutDomains;
        qsizetype last = 0;
        forEachBareDomain(rest, [&](qsizetype start, qsizetype end) {
            // The offsets refer to rest, which must stay unchanged until the loop and the copy of
            // the tail are done. In "ab x.io cd" a range from 3 to 7 copies "ab ", adds a blank,
            // and the tail " cd" follows.
            withoutDomains += QStringView(rest).mid(last, start - last);
            withoutDomains += u' ';
            last = end;
        });
        withoutDomains += QStringView(rest).mid(last);
        rest = withoutDomains;
        if (hasRelPathInProse(rest))
            out.add(kPath);
    }
    return out.take();
}

} // namespace vemba
