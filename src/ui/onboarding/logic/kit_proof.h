#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace vemba::onboarding {

// The two groups of the recovery kit a user re-types to show the kit was kept.
struct GroupPicks {
    int first = 0;
    int second = 0;
};

// A uniform integer in [0, bound).
using RandomBelow = std::function<int(int bound)>;
RandomBelow ordinaryRandom();

// Two different indices among n groups (both 0 for one group or none); the second is
// uniform over the groups other than the first.
GroupPicks pickGroups(int groupCount, const RandomBelow& randomBelow);

// The proof of the recovery-kit page: fixed groups and picks for one kit text.
class KitProof {
  public:
    KitProof(const QString& kitText, bool requireProof, const RandomBelow& randomBelow = ordinaryRandom());

    bool requireProof() const { return m_requireProof; }
    const QStringList& groups() const { return m_groups; }
    GroupPicks picks() const { return m_picks; }
    // The proof fields show only when asked for and there is a group to ask.
    bool asksForGroups() const { return m_requireProof && !m_groups.isEmpty(); }
    // Both typed groups read as the picked ones (case, separators and look-alike letters
    // forgiven); always true without the proof.
    bool satisfied(const QString& firstTyped, const QString& secondTyped) const;

  private:
    bool m_requireProof;
    QStringList m_groups;
    GroupPicks m_picks;
};

} // namespace vemba::onboarding
