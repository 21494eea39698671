// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/FragmentIndex.h"

#include <QRandomGenerator>
#include <QTest>

using moravel::FragmentIndex;

// Checks FragmentIndex::matches against std::string::find: for each title, the indices of every
// fragment it contains, in ascending order, with equal fragments counted once each.
class TestFragmentIndex : public QObject
{
    Q_OBJECT

    static std::string randomText(QRandomGenerator& random, int maxLength)
    {
        // A small alphabet, with multi-byte characters, so that fragments often occur.
        static const char* const pieces[] = {"A",        "B",        "N", " ",
                                             "\xC3\x84", "\xC3\xA4", "#", "\xF0\x9F\x98\x80"};
        std::string text;
        // The length runs from 0 to maxLength inclusive, so empty fragments and titles occur. find
        // reports an empty fragment in every title.
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += pieces[random.bounded(8)];
        return text;
    }

private slots:
    void findsWhatFindFinds()
    {
        // A fixed seed makes every round repeatable.
        QRandomGenerator random(20261216);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::string> fragments;
            // bounded excludes its upper end, so each index holds from 1 to 39 fragments.
            const int count = int(random.bounded(1, 40));
            for (int i = 0; i < count; ++i)
                fragments.push_back(randomText(random, 4));
            FragmentIndex index(fragments);
            for (int t = 0; t < 50; ++t) {
                const std::string title = randomText(random, 12);
                std::vector<int> expected;
                for (int i = 0; i < count; ++i) {
                    if (title.find(fragments[i]) != std::string::npos)
                        expected.push_back(i);
                }
                QCOMPARE(index.matches(title), expected);
            }
        }
    }

    void sameFragmentTwiceIsTwoLines()
    {
        // The two equal fragments keep their own indices, 0 and 2. "EWS N" is found only across
        // the space between the words, and an empty title matches none of these non-empty
        // fragments.
        FragmentIndex index({"NEWS", "X", "NEWS", "EWS N"});
        QCOMPARE(index.matches("THE NEWS NEWS"), (std::vector<int>{0, 2, 3}));
        QCOMPARE(index.matches("X"), (std::vector<int>{1}));
        QCOMPARE(index.matches(""), std::vector<int>{});
    }
};

QTEST_GUILESS_MAIN(TestFragmentIndex)
#include "tst_fragmentindex.moc"
