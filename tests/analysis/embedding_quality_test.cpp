// How well the engine's text vectors find an item by meaning: queries worded unlike
// their targets, among distractors on nearby topics. Prints the figures it measures.
#include "tags.h"
#include "word_vectors.h"

#include <gtest/gtest.h>
#include <iostream>

namespace {

// Measures search by meaning on a small fixed collection: the items and the queries are turned
// into vectors by the same model, and the dot product of two vectors is their similarity. The
// first test ranks the items for each query, counts how often the target comes near the top, and
// counts how many pairs on different topics still reach the similarity cut. The second takes a few
// of the same items and checks the category tag they get. Both refer to items by their position in
// the list, so inserting or moving an item means renumbering the targets and keeping related items
// side by side.
struct Case {
    const char* query;
    int target; // index into kItems
};

// Clipboard-like snippets; neighbours share a topic with a target but not its point.
const char* const kItems[] = {
    /* 0 */ "Your flight AF1234 from Boston to Paris departs at 7:45 am, gate B12. Boarding closes 20 minutes before.",
    /* 1 */ "Hotel reservation confirmed: two nights, double room with breakfast, check-in after 3 pm.",
    /* 2 */ "Train tickets to Lyon refunded to your card within five business days.",
    /* 3 */
    "Preheat the oven to 200 degrees, knead the dough, let it rise for an hour, then bake the loaf until golden.",
    /* 4 */ "Grocery list: eggs, milk, butter, spinach, rice, olive oil, lemons.",
    /* 5 */ "Restaurant booking for four on Friday at 8, table by the window.",
    /* 6 */ "The physician prescribed antibiotics twice daily for the throat infection; finish the whole course.",
    /* 7 */ "Dentist appointment moved to Tuesday 10:30, bring your insurance card.",
    /* 8 */ "Gym membership renews on the first of the month, 39 dollars.",
    /* 9 */ "Invoice 2024-117: consulting services, amount due 4,500 EUR, payable within 30 days by bank transfer.",
    /* 10 */ "Your salary slip for March is available in the employee portal.",
    /* 11 */ "Stock prices fell sharply after the central bank raised interest rates.",
    /* 12 */ "To recover access, open the sign-in page, choose forgot password and follow the link sent to your email.",
    /* 13 */ "Two-factor codes are sent by text message to the phone number on file.",
    /* 14 */ "The Wi-Fi router keeps dropping the connection every few minutes; try another channel.",
    /* 15 */ "Our puppy needs his vaccinations next week and a new leash, he chews everything.",
    /* 16 */ "The garden roses need pruning before spring, and the lawn needs fertiliser.",
    /* 17 */ "The apartment lease ends in June; the landlord wants sixty days notice before moving out.",
    /* 18 */ "The plumber fixed the leaking kitchen faucet and replaced a pipe under the sink.",
    /* 19 */ "Quarterly sales meeting rescheduled to Thursday afternoon; please prepare the revenue slides.",
    /* 20 */ "Please review the pull request before the release branch is cut tomorrow.",
    /* 21 */ "Happy birthday! Party at our place on Saturday, bring a dish to share.",
    /* 22 */ "The wedding ceremony starts at noon at the chapel, reception to follow in the garden.",
    /* 23 */ "The novel follows a detective who investigates a murder in a small coastal village.",
    /* 24 */ "Guitar lesson: practise the chord changes slowly with a metronome.",
    /* 25 */ "Heavy snow is forecast overnight, roads may be icy in the morning.",
    /* 26 */ "The car battery is dead; the mechanic says the alternator is not charging it.",
    /* 27 */ "Tyre pressure warning light came on during the motorway drive.",
    /* 28 */ "The election results will be announced after the votes are counted in every district.",
    /* 29 */ "Homework: read chapter four and answer the questions about photosynthesis.",
    /* 30 */ "The museum exhibition shows impressionist paintings of water lilies and landscapes.",
    /* 31 */ "Running shoes on sale, 30 percent off this weekend only.",
};

// Targets must be valid positions in the item list, because the search for the target's rank has
// no other end.
const Case kCases[] = {
    {"airplane trip schedule", 0},
    {"lodging booked for our stay", 1},
    {"how to make bread", 3},
    {"medicine the doctor gave me for a sore throat", 6},
    {"bill for the consultancy work", 9},
    {"I cannot log in anymore", 12},
    {"dog needs shots at the vet", 15},
    {"renting the flat and leaving", 17},
    {"water dripping from the tap", 18},
    {"automobile won't start", 26},
    {"wintry weather warning", 25},
    {"art gallery with famous pictures", 30},
};

// Recall and the share of unrelated pairs are checked together: a model that scored everything
// high could still rank targets well, but would push too many unrelated pairs over the cut.
TEST(EmbeddingQuality, ParaphrasesFindTheirTargetsAndUnrelatedTextsStayBelowTheCut)
{
    const auto words = mull::WordVectors::load(QStringLiteral(MULL_MODEL));
    ASSERT_TRUE(words);
    std::vector<mull::Vector> items;
    for (const char* text : kItems) {
        const auto v = words->embed(QString::fromUtf8(text));
        // An item without a vector ends the test. Skipping it would shift the later items, and the
        // targets would then point at the wrong texts.
        ASSERT_TRUE(v) << text;
        items.push_back(*v);
    }
    const int n = int(items.size());
    int top5 = 0, top1 = 0, unrelatedPass = 0, unrelatedPairs = 0;
    double unrelatedSum = 0;
    for (const Case& c : kCases) {
        const auto q = words->embed(QString::fromUtf8(c.query));
        ASSERT_TRUE(q) << c.query;
        std::vector<std::pair<float, int>> scored;
        for (int i = 0; i < n; ++i)
            scored.push_back({mull::dot(*q, items[size_t(i)]), i});
        // Pairs compare by score first, so the best match lands at position 0. Equal scores are
        // ordered by the higher item index.
        std::sort(scored.begin(), scored.end(), std::greater<>());
        int rank = 0;
        // The scored list holds each item once, so the loop stops at the target; rank counts from
        // 0, and the message below adds 1 for reading.
        while (scored[size_t(rank)].second != c.target)
            ++rank;
        top5 += rank < 5;
        top1 += rank == 0;
        if (rank >= 5)
            std::cout << "missed: \"" << c.query << "\" (target at rank " << rank + 1 << ")\n";
        // Items on another topic: everything but the target and its two topic neighbours.
        for (int i = 0; i < n; ++i) {
            // Leaves out up to two items on either side of the target as well as the target
            // itself: for target 6 that is items 4 to 8, for target 0 just items 0 to 2.
            if (std::abs(i - c.target) <= 2)
                continue;
            const float s = mull::dot(*q, items[size_t(i)]);
            ++unrelatedPairs;
            unrelatedSum += s;
            // The comparison adds 1 or 0. A similarity of exactly the cut counts as passing, as
            // the printed text says.
            unrelatedPass += s >= 0.38f;
        }
    }
    const int queries = int(std::size(kCases));
    // Printed ahead of the final checks, so the figures appear whether or not those hold.
    std::cout << "top-5 recall " << top5 << "/" << queries << ", top-1 " << top1 << "/" << queries
              << "; unrelated pairs at or above 0.38: " << unrelatedPass << "/" << unrelatedPairs
              << ", mean unrelated similarity " << unrelatedSum / unrelatedPairs << "\n";
    // With 12 queries this lets one target fall outside the first five. The top-1 count is printed
    // but has no threshold.
    EXPECT_GE(top5, 11);
    // Multiplying keeps the check in whole numbers. The 12 targets leave 328 unrelated pairs, so
    // 16 may pass (320 is within 328) and 17 may not (340 is over).
    EXPECT_LE(unrelatedPass * 20, unrelatedPairs); // at most 5 %
}

TEST(EmbeddingQuality, CategoryTagsFollowTheTopic)
{
    const auto words = mull::WordVectors::load(QStringLiteral(MULL_MODEL));
    ASSERT_TRUE(words);
    const mull::TagTable tags(*words);
    const struct {
        const char* text;
        const char* tag;
    } cases[] = {
        {kItems[9], "finance"},
        {kItems[0], "travel"},
        {kItems[4], "food"},
        {kItems[6], "health"},
    };
    for (const auto& c : cases) {
        const auto v = words->embed(QString::fromUtf8(c.text));
        ASSERT_TRUE(v);
        // Compares the whole list, so an extra tag fails the case as much as a missing or
        // different one.
        EXPECT_EQ(tags.tagsFor(*words, QString::fromUtf8(c.text), *v), QStringList{QString::fromLatin1(c.tag)}) << c.text;
    }
}

} // namespace
