/*
 * Drives the four instruction dialogs through the object that owns them and checks which of them
 * exist, which are visible and what they show. A dialog has three states here: closed (no object),
 * hidden (an object that is not visible) and visible. Showing one closes the others, its Close
 * button hides it, and the title bar's close box closes it. A closed dialog is forgotten at once
 * but destroyed later by a posted event, so the tests run the pending deletions before they check
 * that it is gone. The later tests compare captions, step texts and layout with a table of
 * expected values.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <string>
#include <vector>

#include "InstructionDialogs.h"

namespace {

using Dialog = InstructionDialogs::Dialog;

// The loops of these tests run over this list, so a dialog missing from it would go unchecked by
// them.
constexpr Dialog kAll[] = {Dialog::ReadMAC, Dialog::Upgrade, Dialog::SaveIP,
                           Dialog::SaveNodeAddress};

// The object name expected of each dialog, used both for checks and in failure messages. The
// switch has no default, so a compiler can warn about an enumerator without a case; the last
// dialog breaks out to the final return, which gives every path a value.
const char* nameOf(Dialog which) {
    switch (which) {
        case Dialog::ReadMAC:
            return "frmReadMAC";
        case Dialog::Upgrade:
            return "frmUpgrade";
        case Dialog::SaveIP:
            return "frmSaveIP";
        case Dialog::SaveNodeAddress:
            break;
    }
    return "frmSaveNodeAddress";
}

// Converted so that a failed comparison prints readable strings.
std::vector<std::string> toStd(const QStringList& texts) {
    std::vector<std::string> out;
    for (const QString& text : texts) {
        out.push_back(text.toStdString());
    }
    return out;
}

// Runs the deletions that closing a dialog leaves pending.
void flushDeletes() {
    // deleteLater() only posts an event that waits for an event loop, and these tests do not run
    // one. The null receiver means the events of all objects in this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test gets a fresh main window and a fresh set of dialogs, so no dialog is left over from
// the test before.
class InstructionDialogsTest : public ::testing::Test {
protected:
    // Passing the address of m_window is in order because members are constructed in the order of
    // their declaration, and m_window comes first.
    InstructionDialogsTest() : m_dialogs(&m_window) {
        // A known place and size, shown on screen, gives the centring test a frame to measure
        // against.
        m_window.setGeometry(100, 80, 600, 400);
        m_window.show();
    }
    ~InstructionDialogsTest() override {
        // The deletions run while m_window still exists; closing alone would leave them pending
        // beyond the test.
        m_dialogs.closeAll();
        flushDeletes();
    }

    // Only `which` may exist, and it must be visible.
    void expectOnlyVisible(Dialog which) {
        for (Dialog other : kAll) {
            if (other == which) {
                // An ASSERT in a helper returns from the helper alone. It guards the use of the
                // pointer two lines below, while the calling test goes on.
                ASSERT_NE(m_dialogs.dialog(other), nullptr) << nameOf(other);
                EXPECT_TRUE(m_dialogs.isVisible(other)) << nameOf(other);
                EXPECT_EQ(m_dialogs.dialog(other)->objectName().toStdString(), nameOf(other));
            } else {
                EXPECT_EQ(m_dialogs.dialog(other), nullptr) << nameOf(other) << " is not closed";
                EXPECT_FALSE(m_dialogs.isVisible(other)) << nameOf(other);
            }
        }
    }

    // Counts the dialogs that are still objects under the window, hidden ones included. The flush
    // comes first because a closed dialog stays a child of the window until its deletion has run.
    int liveDialogs() {
        flushDeletes();
        return int(m_window.findChildren<QDialog*>().size());
    }

    // Must stay declared before m_dialogs: it is then constructed before it and destroyed after
    // it.
    QWidget m_window;
    InstructionDialogs m_dialogs;
};

// Dialogs are made when first shown, so at the start there is neither a visible nor a hidden one.
TEST_F(InstructionDialogsTest, StartsWithEveryDialogClosed) {
    for (Dialog which : kAll) {
        EXPECT_EQ(m_dialogs.dialog(which), nullptr) << nameOf(which);
        EXPECT_FALSE(m_dialogs.isVisible(which)) << nameOf(which);
    }
    EXPECT_EQ(liveDialogs(), 0);
}

// Every ordered pair of menu choices: the second choice leaves exactly its own dialog open.
TEST_F(InstructionDialogsTest, EachChoiceClosesTheOthersAndShowsItsOwn) {
    // Four dialogs give 4 x 4 = 16 ordered pairs, four of which choose the same dialog twice.
    for (Dialog first : kAll) {
        for (Dialog second : kAll) {
            SCOPED_TRACE(std::string(nameOf(first)) + " then " + nameOf(second));
            m_dialogs.show(first);
            expectOnlyVisible(first);
            // A QPointer turns null when its object is destroyed, so the check further down can
            // tell that without touching freed memory.
            const QPointer<QDialog> firstDialog = m_dialogs.dialog(first);

            m_dialogs.show(second);
            expectOnlyVisible(second);
            flushDeletes();
            if (first == second) {
                // The same choice again must keep the object it has. A new one at this point would
                // lose the state of the dialog and leave two to close.
                EXPECT_EQ(m_dialogs.dialog(second), firstDialog.data()) << "a second copy was made";
            } else {
                EXPECT_TRUE(firstDialog.isNull()) << "the closed dialog was not destroyed";
            }
            EXPECT_EQ(liveDialogs(), 1);
            // Closes the second dialog, so that the next pair starts with none.
            m_dialogs.closeAll();
        }
    }
}

// One pair on its own, so that a failure names the two dialogs directly instead of through the
// trace of the loop above.
TEST_F(InstructionDialogsTest, SaveIpWhileReadSettingsVisibleClosesReadSettings) {
    m_dialogs.show(Dialog::ReadMAC);
    const QPointer<QDialog> readMac = m_dialogs.dialog(Dialog::ReadMAC);
    m_dialogs.show(Dialog::SaveIP);
    expectOnlyVisible(Dialog::SaveIP);
    flushDeletes();
    EXPECT_TRUE(readMac.isNull());
}

// Close leaves the object in place: dialog() still returns it while isVisible() is false, and the
// next show() brings back that same object.
TEST_F(InstructionDialogsTest, CloseButtonHidesAndTheMenuShowsTheSameDialogAgain) {
    for (Dialog which : kAll) {
        SCOPED_TRACE(nameOf(which));
        m_dialogs.show(which);
        QDialog* shown = m_dialogs.dialog(which);
        ASSERT_NE(shown, nullptr);
        auto* close = shown->findChild<QPushButton*>(QStringLiteral("cmdClose"));
        ASSERT_NE(close, nullptr);

        QTest::mouseClick(close, Qt::LeftButton);
        flushDeletes();
        // Checked after the flush, so a deletion that the button had posted would already have run
        // and would be noticed here.
        EXPECT_EQ(m_dialogs.dialog(which), shown) << "Close must hide, not close";
        EXPECT_FALSE(m_dialogs.isVisible(which));
        EXPECT_TRUE(shown->isHidden());

        m_dialogs.show(which);
        EXPECT_EQ(m_dialogs.dialog(which), shown);
        expectOnlyVisible(which);
        EXPECT_EQ(liveDialogs(), 1);
        m_dialogs.closeAll();
    }
}

// Here the first dialog is hidden, not visible, when the second is chosen. Closing just the
// visible ones would leave it behind as an object.
TEST_F(InstructionDialogsTest, HiddenDialogIsClosedByAnotherChoice) {
    m_dialogs.show(Dialog::Upgrade);
    const QPointer<QDialog> upgrade = m_dialogs.dialog(Dialog::Upgrade);
    upgrade->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    m_dialogs.show(Dialog::SaveNodeAddress);
    expectOnlyVisible(Dialog::SaveNodeAddress);
    flushDeletes();
    EXPECT_TRUE(upgrade.isNull());
}

// Escape hides the two download dialogs and leaves the other two on screen; in neither case may it
// close one, so the object must be the same afterwards.
TEST_F(InstructionDialogsTest, EscapeHidesOnlyTheDownloadDialogs) {
    struct Case {
        Dialog which;
        bool hides;
    };
    // For instance, SaveIP has hides = true, so isVisible() must be false after the key, while
    // Upgrade must still be visible.
    const Case cases[] = {{Dialog::ReadMAC, false},
                          {Dialog::Upgrade, false},
                          {Dialog::SaveIP, true},
                          {Dialog::SaveNodeAddress, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.which));
        m_dialogs.show(c.which);
        const QPointer<QDialog> shown = m_dialogs.dialog(c.which);
        ASSERT_FALSE(shown.isNull());
        // The key goes where the operator's keystroke would: the focused button, from which
        // it travels up to the dialog.
        QWidget* target = shown->focusWidget() != nullptr
                              ? shown->focusWidget()
                              : shown->findChild<QPushButton*>(QStringLiteral("cmdClose"));
        QTest::keyClick(target, Qt::Key_Escape);
        flushDeletes();

        ASSERT_EQ(m_dialogs.dialog(c.which), shown.data()) << "Escape must never close the dialog";
        EXPECT_EQ(m_dialogs.isVisible(c.which), !c.hides);

        // Escape straight at the dialog window behaves the same.
        m_dialogs.show(c.which);
        QTest::keyClick(shown.data(), Qt::Key_Escape);
        flushDeletes();
        // show() has brought a hidden dialog back as the same object, so the pointer taken before
        // the first key still serves for the second.
        ASSERT_EQ(m_dialogs.dialog(c.which), shown.data());
        EXPECT_EQ(m_dialogs.isVisible(c.which), !c.hides);
        m_dialogs.closeAll();
    }
}

// The close box differs from the Close button: the dialog is destroyed, and the next choice makes
// a new one.
TEST_F(InstructionDialogsTest, TitleBarCloseBoxClosesAndTheMenuBuildsItAfresh) {
    for (Dialog which : kAll) {
        SCOPED_TRACE(nameOf(which));
        m_dialogs.show(which);
        const QPointer<QDialog> shown = m_dialogs.dialog(which);
        ASSERT_FALSE(shown.isNull());
        // A widget has a window handle once its native window has been created, which showing it
        // does; the close request below is sent through that handle.
        ASSERT_NE(shown->windowHandle(), nullptr);

        // The window system's close request, as the close box sends it.
        shown->windowHandle()->close();
        // The dialog is forgotten as soon as it closes, before its deletion has run. A menu choice
        // in between must not get an object that is about to go.
        EXPECT_EQ(m_dialogs.dialog(which), nullptr);
        EXPECT_FALSE(m_dialogs.isVisible(which));
        flushDeletes();
        EXPECT_TRUE(shown.isNull()) << "a closed dialog must be destroyed";

        m_dialogs.show(which);
        expectOnlyVisible(which);
        EXPECT_EQ(liveDialogs(), 1);
        m_dialogs.closeAll();
    }
}

// Four dialogs, each once visible and once hidden, make eight cases.
TEST_F(InstructionDialogsTest, CloseAllClosesVisibleAndHiddenDialogs) {
    for (Dialog which : kAll) {
        for (bool hideFirst : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(which)) + (hideFirst ? " hidden" : " visible"));
            m_dialogs.show(which);
            const QPointer<QDialog> shown = m_dialogs.dialog(which);
            if (hideFirst) {
                shown->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
            }
            m_dialogs.closeAll();
            // Asked before the flush, as closeAll() itself must forget the dialogs and not wait
            // for their deletion.
            for (Dialog other : kAll) {
                EXPECT_EQ(m_dialogs.dialog(other), nullptr) << nameOf(other);
            }
            flushDeletes();
            EXPECT_TRUE(shown.isNull());
            EXPECT_EQ(liveDialogs(), 0);
        }
    }
}

// The main window must stay usable beside an open dialog, so the dialog may not be modal, nor may
// any other modal widget be active.
TEST_F(InstructionDialogsTest, DialogsAreModelessFixedAndWithoutMinimiseOrMaximise) {
    for (Dialog which : kAll) {
        SCOPED_TRACE(nameOf(which));
        m_dialogs.show(which);
        QDialog* shown = m_dialogs.dialog(which);
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(shown->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        const Qt::WindowFlags flags = shown->windowFlags();
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
        EXPECT_EQ(shown->minimumSize(), shown->maximumSize());
        EXPECT_EQ(shown->parentWidget(), &m_window);
        m_dialogs.closeAll();
    }
}

TEST_F(InstructionDialogsTest, DialogsOpenCentredOnTheMainWindow) {
    for (Dialog which : kAll) {
        SCOPED_TRACE(nameOf(which));
        m_dialogs.show(which);
        QDialog* shown = m_dialogs.dialog(which);
        ASSERT_NE(shown, nullptr);
        // Both centres are taken from the frames, title bar included, and both are in screen
        // coordinates, so they can be subtracted.
        const QPoint offset = shown->frameGeometry().center() - m_window.frameGeometry().center();
        // The two distances count together: an offset of 2,-2 makes 4 and passes, 3,2 makes 5 and
        // fails. The slack leaves room for rounding.
        EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
        m_dialogs.closeAll();
    }
}

// What one dialog must show. Two of the dialogs use the same frame name, so a frame has to be
// looked up within its own dialog and not from the main window.
struct DialogText {
    Dialog which;
    const char* caption;
    const char* frameName;
    const char* frameCaption;
    QStringList steps;
};

// The first three steps, the same in all four dialogs. This list and the two strings below must
// stay above kTexts, which copies them: objects in one source file are initialised from top to
// bottom.
const QStringList kPowerUpSteps = {
    QStringLiteral("1.  Remove power from the RTU."),
    QStringLiteral("2.  Plug in the download cable (BV-CBL-DNL)."),
    QStringLiteral("3.  Apply power to the RTU."),
};

// Without a number, because its place differs: step 5 in Upgrade, step 4 in the other three
// dialogs.
const QString kComPort = QStringLiteral("Select a Com Port, if necessary.");

// The last step of both download dialogs. The runs of spaces are part of the expected text, since
// the comparison is exact.
const QString kWaitSeconds = QStringLiteral(
    "7.  It will take a few seconds.  Wait until the            \"Complete\" message appears "
    "in the                   indicator box.");

// One row for each dialog. Each list starts with the three shared steps, so the numbering of the
// rest goes on from 4.
const DialogText kTexts[] = {
    {Dialog::ReadMAC, "Read RTU Settings", "fraReadSettings", "Steps to Read the RTU Settings",
     kPowerUpSteps +
         QStringList{
             QStringLiteral("4.  ") + kComPort,
             QStringLiteral("5.  Click the \"Read Current Settings\" button in        "
                            "the Read Current Settings box."),
             QStringLiteral("6.  The data will appear in the appropriate               "
                            "location in the Read Current Settings box."),
         }},
    {Dialog::Upgrade, "Upgrade the RTU", "fraStartUpgrade", "Steps to Upgrade the RTU",
     kPowerUpSteps +
         QStringList{
             QStringLiteral("4.  Select the upgrade file."),
             QStringLiteral("5.  ") + kComPort,
             QStringLiteral("6.  Click the \"START UPGRADE\" button in the      Select "
                            "the Upgrade File box."),
             QStringLiteral("7.  It will take a few minutes.  Wait until the          "
                            "    \"Complete\" message appears in the                 "
                            "  indicator box."),
         }},
    {Dialog::SaveIP, "Download IP Address", "fraDnldIP", "Steps to Download the IP Address",
     kPowerUpSteps +
         QStringList{
             QStringLiteral("4.  ") + kComPort,
             QStringLiteral("5.  Type each address in its appropriate data           "
                            "field within the IP Address box.  Ensure that        "
                            "the data is typed in in the proper format."),
             QStringLiteral("6.  Click the \"Save IP Address\" button in the IP      "
                            "Address box."),
             kWaitSeconds,
         }},
    {Dialog::SaveNodeAddress, "Download RTU Base Node Address", "fraDnldIP",
     "Steps to Download the Node Address",
     kPowerUpSteps +
         QStringList{
             QStringLiteral("4.  ") + kComPort,
             QStringLiteral("5.  Type the Node Address in its appropriate            "
                            "data field within the RTU node address box.       "
                            "Ensure that the node address is a number          "
                            "between 99 and 256. "),
             QStringLiteral("6.  Click the \"Download\" button in the RTU            "
                            "Node Address box."),
             kWaitSeconds,
         }},
};

// Step labels of a frame, top to bottom.
QList<QLabel*> stepLabels(QGroupBox* frame) {
    // findChildren() follows the order of the object tree, which need not be the order on screen.
    // Sorting by y gives the order in which the operator reads the steps.
    QList<QLabel*> labels = frame->findChildren<QLabel*>();
    std::sort(labels.begin(), labels.end(),
              [](const QLabel* a, const QLabel* b) { return a->y() < b->y(); });
    return labels;
}

TEST_F(InstructionDialogsTest, CaptionsFrameCaptionsAndStepTextsAreExact) {
    for (const DialogText& t : kTexts) {
        SCOPED_TRACE(nameOf(t.which));
        m_dialogs.show(t.which);
        QDialog* shown = m_dialogs.dialog(t.which);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->objectName().toStdString(), nameOf(t.which));
        EXPECT_EQ(shown->windowTitle().toStdString(), t.caption);

        auto* frame = shown->findChild<QGroupBox*>(QString::fromUtf8(t.frameName));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->title().toStdString(), t.frameCaption);

        QStringList texts;
        for (const QLabel* label : stepLabels(frame)) {
            texts << label->text();
        }
        // Comparing whole lists catches a missing, an extra or a misplaced step as well as a
        // changed word.
        EXPECT_EQ(toStd(texts), toStd(t.steps));

        auto* close = shown->findChild<QPushButton*>(QStringLiteral("cmdClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text().toStdString(), "Close");
        m_dialogs.closeAll();
    }
}

// Checks positions and sizes instead of words: each part must lie inside its parent, and each
// label must be large enough for its text.
TEST_F(InstructionDialogsTest, FramesAndStepsAreLaidOutAndFullyReadable) {
    for (const DialogText& t : kTexts) {
        SCOPED_TRACE(nameOf(t.which));
        m_dialogs.show(t.which);
        QDialog* shown = m_dialogs.dialog(t.which);
        ASSERT_NE(shown, nullptr);
        auto* frame = shown->findChild<QGroupBox*>(QString::fromUtf8(t.frameName));
        auto* close = shown->findChild<QPushButton*>(QStringLiteral("cmdClose"));
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(close, nullptr);

        // The frame at the top-left, its caption bold 8.25 pt, the button below it.
        EXPECT_EQ(frame->y(), 0);
        EXPECT_LE(frame->x(), 5);
        EXPECT_TRUE(frame->font().bold());
        EXPECT_DOUBLE_EQ(frame->font().pointSizeF(), 8.25);
        // geometry() is given in the parent's coordinates and rect() starts at 0,0 of the widget
        // itself, so the frame is measured here within the dialog.
        EXPECT_TRUE(shown->rect().contains(frame->geometry()));
        EXPECT_GE(close->y(), frame->geometry().bottom());
        EXPECT_TRUE(shown->rect().contains(close->geometry()));
        // A button narrower than its size hint could cut off its caption.
        EXPECT_GE(close->width(), close->sizeHint().width());

        const QList<QLabel*> labels = stepLabels(frame);
        ASSERT_FALSE(labels.isEmpty());
        const int left = labels.first()->x();
        for (const QLabel* label : labels) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_EQ(label->x(), left) << "every step starts at the same offset";
            // Rich text would draw a run of spaces as one; plain text keeps the step texts as they
            // are written in the table.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->wordWrap());
            EXPECT_FALSE(label->font().bold()) << "steps keep the default face";
            EXPECT_TRUE(frame->rect().contains(label->geometry()));
            // Clipped text would need more height than the label has at its width.
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
            // Word wrap cannot break inside a word, so the label must also be as wide as its
            // widest unbreakable piece; the height check above would not show that.
            EXPECT_LE(label->minimumSizeHint().width(), label->width());
        }
        m_dialogs.closeAll();
    }
}

}  // namespace
