// SPDX-License-Identifier: GPL-3.0-or-later
// Moving the rows by whole slots: offsets, pages, the thumb's nearest step, and wheel deltas
// turned into slots.
#include "display/SlotScroll.h"

#include <QTest>

class SlotScrollTest : public QObject {
    Q_OBJECT
private slots:
    // Each row moves from offset by count slots of 18 pixels, with 1000 as the furthest offset. An
    // offset between boundaries first goes to the boundary in the direction of the move: 40
    // forward gives 54, and 40 back gives 36. The result is held between 0 and 1000.
    void offsetAfterSlots_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        // Slots of 18 pixels, the end of the text at 1000.
        QTest::newRow("one forward from a boundary") << 36 << 1 << 54;
        QTest::newRow("one back from a boundary") << 36 << -1 << 18;
        QTest::newRow("forward from between two boundaries") << 40 << 1 << 54;
        QTest::newRow("back from between two boundaries") << 40 << -1 << 36;
        // 44 slots is the page that slotsInView gives for a 799-pixel field below: 44 × 18 = 792.
        QTest::newRow("a page forward") << 0 << 44 << 792;
        QTest::newRow("not before the start") << 18 << -5 << 0;
        QTest::newRow("not past the end") << 990 << 1 << 1000;
        // 1000 is not a multiple of 18, so one slot back lands on 990 (55 × 18), the last boundary
        // below it.
        QTest::newRow("back from the end, off the grid") << 1000 << -1 << 990;
        // An offset past the end is taken as 1000, so one slot back lands on 990, as it does from
        // the end itself.
        QTest::newRow("from past the end") << 5400 << -1 << 990;
        QTest::newRow("forward from past the end") << 5400 << 1 << 1000;
        // A negative offset counts from 0, so one slot forward gives 18 and not -36.
        QTest::newRow("from before the start") << -40 << 1 << 18;
        QTest::newRow("no move") << 40 << 0 << 40;
        // 2000000000 × 18 does not fit an int, yet the two far rows still end at 1000 and at 0.
        QTest::newRow("far beyond") << 0 << 2000000000 << 1000;
        QTest::newRow("far before") << 1000 << -2000000000 << 0;
    }
    void offsetAfterSlots() {
        QFETCH(int, offset);
        QFETCH(int, count);
        QTEST(display::offsetAfterSlots(offset, count, 18, 1000), "expected");
    }

    // With a furthest offset of 0 or below the text fits the field, and a move leaves the offset
    // at 0.
    void aTextNarrowerThanTheFieldStaysAtItsStart() {
        QCOMPARE(display::offsetAfterSlots(0, 1, 18, 0), 0);
        QCOMPARE(display::offsetAfterSlots(0, 1, 18, -50), 0);
    }

    // Counts whole slots that fit the width, rounded down: 799 / 18 = 44.4 gives 44, and 799 / 6 =
    // 133.2 gives 133.
    void slotsInView() {
        QCOMPARE(display::slotsInView(799, 18), 44);
        QCOMPARE(display::slotsInView(799, 6), 133);
        QCOMPARE(display::slotsInView(10, 18), 1); // at least one
        // A zero width still counts as one slot.
        QCOMPARE(display::slotsInView(0, 6), 1);
    }

    // The value runs 0 to 1000 over a reference row of cells 6 pixels wide. An offset of 60 in 40
    // × 6 = 240 pixels is a quarter, giving 250. With 300000 cells (1800000 pixels), 900900 is
    // 500.5 steps and rounds to 501.
    void thumbValue_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<qsizetype>("cells");
        QTest::addColumn<int>("expected");
        QTest::newRow("start") << 0 << qsizetype(40) << 0;
        QTest::newRow("a quarter") << 60 << qsizetype(40) << 250;
        QTest::newRow("the end") << 240 << qsizetype(40) << 1000;
        QTest::newRow("half a step rounds up") << 900900 << qsizetype(300000) << 501;
        QTest::newRow("just under half a step") << 900899 << qsizetype(300000) << 500;
        // 500 lies beyond the row's 240 pixels, so the value stays at the top of the range.
        QTest::newRow("past the reference row") << 500 << qsizetype(40) << 1000;
        // With no cells the thumb sits at 0 rather than dividing by zero.
        QTest::newRow("an empty reference row") << 500 << qsizetype(0) << 0;
    }
    void thumbValue() {
        QFETCH(int, offset);
        QFETCH(qsizetype, cells);
        QTEST(display::thumbValue(offset, cells, 6, 1000), "expected");
    }

    // Every delta of a row goes in order to one WheelSteps, so any remainder carries into the next
    // call. With three lines per notch of 120 units, 40 units make one slot. Four deltas of -15
    // reach -45 on the third, which gives one slot and keeps -5.
    void wheelSteps_data() {
        QTest::addColumn<QList<QPoint>>("pixelDeltas");
        QTest::addColumn<QList<QPoint>>("angleDeltas");
        QTest::addColumn<QList<int>>("counts");
        // Slots of 18 pixels, three lines a notch.
        QTest::newRow("notch down")
            << QList<QPoint>{{}} << QList<QPoint>{{0, -120}} << QList<int>{3};
        QTest::newRow("notch up") << QList<QPoint>{{}} << QList<QPoint>{{0, 120}} << QList<int>{-3};
        QTest::newRow("tilt right")
            << QList<QPoint>{{}} << QList<QPoint>{{-120, 0}} << QList<int>{3};
        QTest::newRow("eighths add up")
            << QList<QPoint>{{}, {}, {}, {}}
            << QList<QPoint>{{0, -15}, {0, -15}, {0, -15}, {0, -15}} << QList<int>{0, 0, 1, 0};
        // A change of sign drops what was kept: -30 then +30 gives no slot, and the next +30 makes
        // 60, one slot back.
        QTest::newRow("a turn of direction drops the rest")
            << QList<QPoint>{{}, {}, {}} << QList<QPoint>{{0, -30}, {0, 30}, {0, 30}}
            << QList<int>{0, 0, -1};
        // When a pixel delta is present the angle is unused, so two halves of an 18-pixel slot
        // make one slot where the angles would give six.
        QTest::newRow("pixels before angles")
            << QList<QPoint>{{-9, 0}, {-9, 0}} << QList<QPoint>{{-120, 0}, {-120, 0}}
            << QList<int>{0, 1};
        // Only the larger axis counts: 36 pixels / 18 = 2 slots, and the 5 is ignored.
        QTest::newRow("the larger axis counts")
            << QList<QPoint>{{-36, 5}} << QList<QPoint>{{}} << QList<int>{2};
        // 40 pixels give two slots back (36 pixels), with the rest kept; the angle of 80 is not
        // used.
        QTest::newRow("touchpad back")
            << QList<QPoint>{{0, 40}} << QList<QPoint>{{0, 80}} << QList<int>{-2};
    }
    void wheelSteps() {
        QFETCH(QList<QPoint>, pixelDeltas);
        QFETCH(QList<QPoint>, angleDeltas);
        QFETCH(QList<int>, counts);
        display::WheelSteps steps;
        for (qsizetype i = 0; i < counts.size(); ++i)
            QCOMPARE(steps.add(pixelDeltas[i], angleDeltas[i], 18, 3), counts[i]);
    }
};

QTEST_APPLESS_MAIN(SlotScrollTest)
#include "test_slot_scroll.moc"
