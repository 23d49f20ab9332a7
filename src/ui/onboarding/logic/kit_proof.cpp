/*
 * Picks which kit groups to ask for and compares them with what was typed, both sides normalized
 * by Crockford; the random source is passed in, so a caller can fix the picks.
 */
#include "ui/onboarding/logic/kit_proof.h"

#include "vault/crockford.h"
#include "vault/recovery_kit.h"

#include <QRandomGenerator>

namespace vemba::onboarding {

RandomBelow ordinaryRandom()
{
    return [](int bound) { return int(QRandomGenerator::global()->bounded(bound)); };
}

GroupPicks pickGroups(int groupCount, const RandomBelow& randomBelow)
{
    if (groupCount <= 1)
        return {};
    const int a = randomBelow(groupCount);
    const int c = randomBelow(groupCount - 1);
    // Skips over the first pick: with 4 groups and a = 1, c of 0, 1 or 2 gives 0, 2 or 3.
    return {a, c >= a ? c + 1 : c};
}

// m_picks needs the size of m_groups, so m_groups must stay declared before it.
KitProof::KitProof(const QString& kitText, bool requireProof, const RandomBelow& randomBelow)
    : m_requireProof(requireProof), m_groups(RecoveryKit::groups(kitText)),
      m_picks(pickGroups(int(m_groups.size()), randomBelow))
{
}

bool KitProof::satisfied(const QString& firstTyped, const QString& secondTyped) const
{
    if (!m_requireProof)
        return true;
    if (m_groups.isEmpty())
        return false;
    return Crockford::normalize(firstTyped) == Crockford::normalize(m_groups[m_picks.first]) &&
           Crockford::normalize(secondTyped) == Crockford::normalize(m_groups[m_picks.second]);
}

} // namespace vemba::onboarding
