/*
 * Builds the uic-generated form on a plain QMainWindow, shows it, and checks the result against
 * fixed expectations: object names, classes, texts, edit limits, menus, fonts, painted colours and
 * geometry. The fixture's constructor does the setup, and GoogleTest makes a new fixture per test,
 * so a test may change palettes or texts without affecting another. Tests reach widgets by object
 * name through control() or by pointer through m_ui; the table-driven ones walk local or
 * file-level arrays and use SCOPED_TRACE to name the failing entry. A QApplication must exist
 * before the fixture is constructed, because widgets cannot be created without one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <cstdlib>
#include <optional>
#include <string>

// The path makes AUTOUIC find the form next to the window's sources.
#include "ui_frmUpdateTool.h"

namespace {

// One expected widget. In text, an empty string and nullopt mean different things: "" says the
// widget can show text and starts blank, nullopt says shownText() has no text to offer for that
// class.
struct Control {
    const char* name;
    const char* className;
    std::optional<const char*> text;  // text, or title for a frame; none for lists and bars
};

// className is compared with the most derived meta-object name, so a promoted widget is listed
// under its own class. Frame1 is such a case: it is expected as UpgradeFileBrowser, yet it also
// has a text, so it must derive from a class that shownText() can cast to.
const Control kControls[] = {
    {"Frame1", "UpgradeFileBrowser", "Select the Upgrade file."},
    {"Frame2", "QGroupBox", "RTU Node Address"},
    {"Frame4", "QGroupBox", "Read Current Settings"},
    {"Frame5", "QGroupBox", "IP Address"},
    {"Text7", "QLineEdit", "File Name:"},
    {"Text5", "QLineEdit", "Drive:"},
    {"Text6", "QLineEdit", "Path:"},
    {"Text13", "QLineEdit", "MAC Address"},
    {"Text14", "QLineEdit", "Kernel Version"},
    {"Text15", "QLineEdit", "Main Version"},
    {"Text16", "QLineEdit", "IP Address"},
    {"Text1", "QLineEdit", ""},
    {"Drive1", "QComboBox", std::nullopt},
    {"Dir1", "QListWidget", std::nullopt},
    {"File1", "QListWidget", std::nullopt},
    {"btn_Start", "QPushButton", "START UPGRADE"},
    {"cmdDownloadRTUaddress", "QPushButton", "Download"},
    {"btn_Exit", "QPushButton", "Exit"},
    {"ReadVersion", "QPushButton", "Read Current Settings"},
    {"SaveIPAddress", "QPushButton", "Save IP Address"},
    {"Text8", "QLabel", "Use DownLoad Cable\nPart # BV-CBL-DNL"},
    {"Label2", "QLabel", "Status:"},
    {"Text9", "QLineEdit", ""},
    {"Status_lbl", "QLabel", ""},
    {"ProgressBar1", "QProgressBar", std::nullopt},
    {"Label9", "QLabel", "For addresses 1-99 use the rotory switches."},
    {"Label10", "QLabel",
     "For addresses 100-255 set     the rotory switches to 00       and download the address.  "
     "Requires Main Version 1.38   or later."},
    {"txtRTUaddress", "QLineEdit", ""},
    {"Text11", "QLineEdit", ""},
    {"Text12", "QLineEdit", ""},
    {"Text2", "QLineEdit", ""},
    {"Text10", "QLineEdit", ""},
    {"CurrentIPText", "QLineEdit", ""},
    {"CurrentSubNetMaskText", "QLineEdit", ""},
    {"CurrentDefaultGatewayText", "QLineEdit", ""},
    {"txtDownloadedNodeAddress", "QLineEdit", ""},
    {"Label1", "QLabel", "Base Type"},
    {"Label7", "QLabel", "Sub Net Mask"},
    {"Label8", "QLabel", "Default Gateway"},
    {"Label11", "QLabel", "RTU Node Address (Downloaded)"},
    {"Label4", "QLabel", "Enter Address (example 255.255.255.255)"},
    {"NewIPText", "QLineEdit", ""},
    {"NewSubNetMaskText", "QLineEdit", ""},
    {"NewDefaultGatewayText", "QLineEdit", ""},
    {"Label3", "QLabel", "IP Address"},
    {"Label5", "QLabel", "Sub Net Mask"},
    {"Label6", "QLabel", "Default Gateway"},
};

// Tries four widget classes in turn. qobject_cast also accepts subclasses and gives null for a
// mismatch, so a class derived from QGroupBox still yields its title. A combo box, list or
// progress bar falls through to nullopt, which the table must mirror.
std::optional<QString> shownText(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
        return frame->title();
    }
    return std::nullopt;
}

class MainWindowFormTest : public ::testing::Test {
protected:
    MainWindowFormTest() {
        // The widgets are created as descendants of m_window, which therefore has to be alive and
        // without a layout of its own at this point.
        m_ui.setupUi(&m_window);
        // As the window makes itself fixed-size.
        m_window.adjustSize();
        // Sets minimum and maximum to the same size, which FixedSizeWindowOfSensibleSize relies
        // on. The size comes from the layout's hint, so longer texts or larger fonts in the form
        // change it.
        m_window.setFixedSize(m_window.sizeHint());
        m_window.show();
        // Handles the pending show and layout events, so that the geometry the tests read is the
        // settled one.
        QApplication::processEvents();
    }

    // Searches the whole widget tree below the window, not only direct children. The result is
    // null both when the name is missing and when the widget is not a T, so callers assert before
    // they dereference it.
    template <class T = QWidget>
    T* control(const char* name) {
        return m_window.findChild<T*>(QString::fromUtf8(name));
    }

    // The widget's rectangle in window coordinates.
    QRect inWindow(const QWidget* widget) const {
        // mapTo() requires the widget to be a descendant of m_window. Rectangles from different
        // frames become comparable this way, since their own pos() is relative to their parent.
        return QRect(widget->mapTo(&m_window, QPoint(0, 0)), widget->size());
    }

    // Owns the widgets that m_ui merely points to. The pointers in m_ui are valid as long as this
    // window lives, and nothing may delete them separately.
    QMainWindow m_window;
    Ui::frmUpdateTool m_ui;
};

TEST_F(MainWindowFormTest, WindowNameAndCaption) {
    // setupUi() gives the window the form's name only if it has none yet, so m_window must not be
    // named beforehand.
    EXPECT_EQ(m_window.objectName().toStdString(), "frmUpdateTool");
    EXPECT_EQ(m_window.windowTitle().toStdString(), "Brevantor Update Tool      V2.0");
}

TEST_F(MainWindowFormTest, EveryNamedControlHasItsClassAndText) {
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        const QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        // className() returns the exact class, so a subclass put in place of the listed type fails
        // here even though a cast would succeed.
        EXPECT_STREQ(widget->metaObject()->className(), c.className);
        const std::optional<QString> text = shownText(widget);
        // Has to be an ASSERT: past this point a text on the widget implies one in the table,
        // which makes the dereference of c.text below valid.
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(text->toStdString(), *c.text);
        }
    }
    // Each name is used once.
    for (const Control& c : kControls) {
        // findChild() returns just one match and would hide a duplicate, so the matches are
        // counted here.
        EXPECT_EQ(m_window.findChildren<QWidget*>(QString::fromUtf8(c.name)).size(), 1) << c.name;
    }
}

// These line edits serve as labels. Read-only stops typing, the missing frame removes the box
// look, and NoFocus keeps them out of the tab order and stops a click from placing the cursor
// there.
TEST_F(MainWindowFormTest, CaptionBoxesAreLockedBorderlessAndUnfocusable) {
    for (const char* name : {"Text5", "Text6", "Text7", "Text13", "Text14", "Text15", "Text16"}) {
        SCOPED_TRACE(name);
        const auto* edit = control<QLineEdit>(name);
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_FALSE(edit->hasFrame());
        EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(MainWindowFormTest, TextBoxesAreReadOnlyOrEditableAsTheirRoleNeeds) {
    struct Box {
        const char* name;
        bool readOnly;
        int maxLength;  // QLineEdit's default is 32767
    };
    const Box boxes[] = {
        {"Text1", false, 32767},
        {"Text9", true, 32767},
        {"txtRTUaddress", false, 3},
        {"NewIPText", false, 15},
        {"NewSubNetMaskText", false, 15},
        {"NewDefaultGatewayText", false, 15},
        {"Text11", true, 32767},
        {"Text12", true, 32767},
        {"Text2", true, 32767},
        {"Text10", true, 32767},
        {"CurrentIPText", true, 32767},
        {"CurrentSubNetMaskText", true, 32767},
        {"CurrentDefaultGatewayText", true, 32767},
        {"txtDownloadedNodeAddress", true, 32767},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.name);
        const auto* edit = control<QLineEdit>(b.name);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isReadOnly(), b.readOnly);
        EXPECT_EQ(edit->maxLength(), b.maxLength);
    }
    EXPECT_FALSE(m_ui.Text9->hasFrame());
}

TEST_F(MainWindowFormTest, IndicatorsAndHints) {
    // The label starts with no text, so its frame and minimum size are what make it visible as an
    // indicator.
    EXPECT_NE(m_ui.Status_lbl->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(m_ui.Status_lbl->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(m_ui.Status_lbl->font().bold());
    EXPECT_GE(m_ui.Status_lbl->height(), 28);
    EXPECT_GE(m_ui.Status_lbl->width(), 200);
    EXPECT_EQ(m_ui.Text8->alignment(), Qt::AlignCenter);
    EXPECT_FALSE(m_ui.ProgressBar1->isTextVisible());
    // Runs of blanks survive only in plain text.
    for (const QLabel* label : {m_ui.Label9, m_ui.Label10}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_TRUE(label->wordWrap()) << label->objectName().toStdString();
    }
}

TEST_F(MainWindowFormTest, MenusHoldThePortsAndTheInstructions) {
    // Looked up with findChild() because calling QMainWindow::statusBar() would create a status
    // bar and defeat the check.
    EXPECT_EQ(m_window.findChild<QStatusBar*>(), nullptr);
    EXPECT_TRUE(m_window.findChildren<QToolBar*>().isEmpty());

    // menuBar() creates an empty bar if the window has none, so a form without menus shows up at
    // the count of 2 below.
    QMenuBar* bar = m_window.menuBar();
    ASSERT_NE(bar, nullptr);
    const QList<QAction*> menus = bar->actions();
    ASSERT_EQ(menus.size(), 2);
    // The actions come in display order, so this also fixes Port as the first menu and
    // Instructions as the second.
    EXPECT_EQ(menus[0]->menu(), m_ui.mnuCommPort);
    EXPECT_EQ(menus[1]->menu(), m_ui.mnuInstructions);
    EXPECT_EQ(m_ui.mnuCommPort->objectName().toStdString(), "mnuCommPort");
    // title() and text() return the string with its ampersand, so the expected values include the
    // mnemonic letter as well as the wording.
    EXPECT_EQ(m_ui.mnuCommPort->title().toStdString(), "&Port");
    EXPECT_EQ(m_ui.mnuInstructions->objectName().toStdString(), "mnuInstructions");
    EXPECT_EQ(m_ui.mnuInstructions->title().toStdString(), "&Instructions");

    struct Item {
        const char* name;
        const char* text;
        bool checkable;
        bool checked;
    };
    // Ports are checkable entries with Com 1 preselected; the instruction entries below are plain
    // commands and must not carry a check mark.
    const Item ports[] = {{"mnuCom1", "Com &1", true, true},
                          {"mnuCom2", "Com &2", true, false},
                          {"mnuCom3", "Com &3", true, false},
                          {"mnuCom4", "Com &4", true, false}};
    // Object names are matched letter for letter, munUpgrade included, so renaming an action in
    // the form means changing it here too.
    const Item instructions[] = {
        {"mnuRead", "&Read RTU Settings", false, false},
        {"munUpgrade", "&Upgrade RTU firmware", false, false},
        {"mnuSaveIP", "&Save IP Address", false, false},
        {"mnuDownloadNodeAddress", "&Download RTU Node Address", false, false}};
    // Taking items by reference to auto keeps the array type, so std::size works for both tables
    // without passing a length.
    const auto expectItems = [](const QMenu* menu, const auto& items) {
        const QList<QAction*> actions = menu->actions();
        // Guards the indexing in the loop. A failed ASSERT returns from the lambda only, so the
        // other menu is still checked.
        ASSERT_EQ(actions.size(), qsizetype(std::size(items)));
        for (std::size_t i = 0; i < std::size(items); ++i) {
            SCOPED_TRACE(items[i].name);
            const QAction* action = actions[qsizetype(i)];
            EXPECT_EQ(action->objectName().toStdString(), items[i].name);
            EXPECT_EQ(action->text().toStdString(), items[i].text);
            EXPECT_EQ(action->isCheckable(), items[i].checkable);
            EXPECT_EQ(action->isChecked(), items[i].checked);
        }
    };
    expectItems(m_ui.mnuCommPort, ports);
    expectItems(m_ui.mnuInstructions, instructions);
}

// Whether the font resolves to the face the system gives for the generic serif family.
bool isSerif(const QFont& font) {
    // QFont holds the requested family, QFontInfo the one actually matched, so resolved faces are
    // compared rather than names. The machine needs distinct serif and default faces; if both
    // resolve to the same one, the tests that expect a non-serif font fail.
    QFont serif(QStringLiteral("serif"));
    serif.setStyleHint(QFont::Serif);
    return QFontInfo(font).family() == QFontInfo(serif).family();
}

TEST_F(MainWindowFormTest, FontsOfButtonsAndFrameCaptions) {
    for (const QPushButton* button : {m_ui.btn_Start, m_ui.ReadVersion, m_ui.SaveIPAddress}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->font().bold());
        // pointSizeF() is -1 for a font sized in pixels, so this also demands that the form gives
        // the size in points.
        EXPECT_DOUBLE_EQ(button->font().pointSizeF(), 9.75);
        EXPECT_FALSE(isSerif(button->font()));
    }
    // Buttons and frames are held as QWidget pointers so that one loop can cover both classes.
    const QList<const QWidget*> serif{m_ui.btn_Exit, m_ui.Frame1, m_ui.Frame4, m_ui.Frame5};
    for (const QWidget* widget : serif) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_TRUE(widget->font().bold());
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), 12.0);
        EXPECT_TRUE(isSerif(widget->font()));
    }
    // The caption font of a frame must not spill onto what the frame holds.
    const QFont normal = QApplication::font();
    // Qt passes a parent's font on to children that do not set their own, so a bold 12 point frame
    // would turn its contents bold too unless the form resets them. File1, which lies inside
    // Frame1, is one of the widgets that would show it.
    const QList<const QWidget*> plain{m_ui.Text7,  m_ui.File1,     m_ui.Text14, m_ui.Text11,
                                      m_ui.Label4, m_ui.NewIPText, m_ui.Label9, m_ui.Label3};
    for (const QWidget* widget : plain) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(widget->font().bold());
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), normal.pointSizeF());
        EXPECT_FALSE(isSerif(widget->font()));
    }
}

// Colour name of the window pixel half-way down `widget`, a few pixels in from its right
// edge, where no short text reaches.
std::string colourInside(const QImage& image, const QMainWindow& window, const QWidget* widget) {
    // For a box 100 wide and 20 high the sample is at (95, 10) in the box, then shifted to window
    // coordinates. These index the grabbed image directly, which holds for a device pixel ratio of
    // 1.
    const QPoint at = widget->mapTo(&window, QPoint(widget->width() - 5, widget->height() / 2));
    return image.pixelColor(at).name().toStdString();
}

TEST_F(MainWindowFormTest, GreyBackgroundWhiteBoxesAndPaletteColoursShow) {
    // The window sets these colours through the palette; styling must not hide them.
    QPalette red = m_ui.NewIPText->palette();
    // Base is the role a line edit paints its background with, while the label below uses Window.
    // Setting the wrong role would leave the colour unchanged.
    red.setColor(QPalette::Base, QColor(255, 0, 0));
    m_ui.NewIPText->setPalette(red);
    QPalette yellow = m_ui.Status_lbl->palette();
    yellow.setColor(QPalette::Window, QColor(255, 255, 0));
    m_ui.Status_lbl->setPalette(yellow);
    // A label does not fill its own background by default, so without this the yellow would not be
    // painted.
    m_ui.Status_lbl->setAutoFillBackground(true);

    // Renders the window with its children into a pixmap. It has to come after the palette
    // changes, as the image does not follow later ones.
    const QImage image = m_window.grab().toImage();
    const QWidget* central = m_ui.centralwidget;
    // A point 3 pixels in from the left and bottom edges of the central widget, inside the layout
    // margin where no control covers the background.
    const QPoint margin = central->mapTo(&m_window, QPoint(3, central->height() - 3));
    EXPECT_EQ(image.pixelColor(margin).name().toStdString(), "#c0c0c0") << "window background";
    // A caption box shows the colour around it, like a label.
    const std::string aroundCaption =
        image.pixelColor(m_ui.Text7->mapTo(&m_window, QPoint(-3, m_ui.Text7->height() / 2)))
            .name()
            .toStdString();
    // Compared with the pixel 3 to the left of the box instead of a fixed colour, because the
    // caption must blend into whatever surrounds it.
    EXPECT_EQ(colourInside(image, m_window, m_ui.Text7), aroundCaption);
    // Without this, a white box on a white surround would pass the comparison above.
    EXPECT_NE(aroundCaption, "#ffffff");
    EXPECT_EQ(colourInside(image, m_window, m_ui.Text1), "#ffffff");
    EXPECT_EQ(colourInside(image, m_window, m_ui.Text10), "#ffffff");
    EXPECT_EQ(colourInside(image, m_window, m_ui.NewIPText), "#ff0000");
    EXPECT_EQ(colourInside(image, m_window, m_ui.Status_lbl), "#ffff00");
}

TEST_F(MainWindowFormTest, FixedSizeWindowOfSensibleSize) {
    const QSize size = m_window.size();
    // The bounds are a range because the size follows the layout and so depends on the font
    // metrics of the machine.
    EXPECT_GE(size.width(), 820);
    EXPECT_LE(size.width(), 980);
    EXPECT_GE(size.height(), 480);
    EXPECT_LE(size.height(), 620);
    EXPECT_EQ(m_window.minimumSize(), m_window.maximumSize());
}

TEST_F(MainWindowFormTest, AreasSitWhereTheOperatorExpectsThem) {
    const auto& ui = m_ui;
    const auto x = [this](const QWidget* w) { return inWindow(w).left(); };
    const auto top = [this](const QWidget* w) { return inWindow(w).top(); };
    const auto bottom = [this](const QWidget* w) { return inWindow(w).bottom(); };

    // Three columns: upgrade file on the left, indicators and node address in the centre,
    // readout and IP address on the right.
    EXPECT_LT(inWindow(ui.Frame1).right(), x(ui.Status_lbl));
    EXPECT_LT(inWindow(ui.Status_lbl).right(), x(ui.Frame4));
    EXPECT_EQ(x(ui.Frame4), x(ui.Frame5));
    EXPECT_LT(bottom(ui.Frame4), top(ui.Frame5));
    EXPECT_LT(bottom(ui.Frame1), top(ui.btn_Start));
    EXPECT_LT(x(ui.Frame1), x(ui.Status_lbl));
    EXPECT_TRUE(inWindow(ui.Frame1).contains(inWindow(ui.File1)));
    EXPECT_TRUE(inWindow(ui.Frame2).contains(inWindow(ui.txtRTUaddress)));
    EXPECT_TRUE(inWindow(ui.Frame4).contains(inWindow(ui.ReadVersion)));
    EXPECT_TRUE(inWindow(ui.Frame5).contains(inWindow(ui.SaveIPAddress)));

    // Centre column from top to bottom.
    const QList<const QWidget*> centre{ui.Text8,        ui.Label2, ui.Status_lbl,
                                       ui.ProgressBar1, ui.Frame2, ui.btn_Exit};
    // Starts at 1 because each widget is compared with the one before it, so the order of the list
    // is the order expected on screen.
    for (qsizetype i = 1; i < centre.size(); ++i) {
        EXPECT_LE(bottom(centre[i - 1]), top(centre[i])) << centre[i]->objectName().toStdString();
    }

    // Each caption on the same row as its box, to its left.
    const std::pair<const QWidget*, const QWidget*> besides[] = {
        {ui.Text14, ui.Text11},
        {ui.Text15, ui.Text12},
        {ui.Label1, ui.Text2},
        {ui.Text13, ui.Text10},
        {ui.Text16, ui.CurrentIPText},
        {ui.Label7, ui.CurrentSubNetMaskText},
        {ui.Label8, ui.CurrentDefaultGatewayText},
        {ui.Label11, ui.txtDownloadedNodeAddress},
        {ui.Label3, ui.NewIPText},
        {ui.Label5, ui.NewSubNetMaskText},
        {ui.Label6, ui.NewDefaultGatewayText},
        {ui.Label2, ui.Text9},
    };
    for (const auto& [caption, box] : besides) {
        SCOPED_TRACE(caption->objectName().toStdString());
        EXPECT_LT(inWindow(caption).right(), x(box));
        // Centres are compared since a caption and its box may differ in height. A caption at top
        // 100, height 20 has its centre at 109, a box at top 98, height 26 at 110; the difference
        // of 1 is within the 3 allowed.
        EXPECT_LE(std::abs(inWindow(caption).center().y() - inWindow(box).center().y()), 3);
    }
    // The file captions stand above their controls.
    EXPECT_LT(bottom(ui.Text7), top(ui.Text1));
    EXPECT_LT(bottom(ui.Text5), top(ui.Drive1));
    EXPECT_LT(bottom(ui.Text6), top(ui.Dir1));
}

TEST_F(MainWindowFormTest, NoTextIsClipped) {
    for (const QLabel* label : m_window.findChildren<QLabel*>()) {
        // An empty label has nothing to clip. Status_lbl is skipped here for that reason and is
        // tested with a real text further down.
        if (label->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(label->objectName().toStdString());
        if (label->wordWrap()) {
            // A wrapped label can be narrower than its text, so what counts is the height its
            // lines need at the width it was given.
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            EXPECT_LE(label->sizeHint().width(), label->width());
            EXPECT_LE(label->sizeHint().height(), label->height());
        }
    }
    for (const QLineEdit* edit : m_window.findChildren<QLineEdit*>()) {
        if (edit->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(edit->objectName().toStdString());
        // A line edit's size hint does not depend on its content, so the text is measured
        // directly. The 4 extra pixels leave room for the edges: a text 80 wide needs a box of at
        // least 84.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 4, edit->width());
    }
    for (const QPushButton* button : m_window.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_LE(button->sizeHint().width(), button->width());
        EXPECT_LE(button->sizeHint().height(), button->height());
    }
    // Also finds subclasses of QGroupBox. The title is measured with the frame's own font, which
    // can be larger than that of its contents.
    for (const QGroupBox* frame : m_window.findChildren<QGroupBox*>()) {
        SCOPED_TRACE(frame->objectName().toStdString());
        EXPECT_LE(QFontMetrics(frame->font()).horizontalAdvance(frame->title()), frame->width());
        EXPECT_LE(frame->minimumSizeHint().height(), frame->height());
    }
    // The longest status text fits the indicator box.
    m_ui.Status_lbl->setText(QStringLiteral("Write Failed - Enter valid address"));
    // No events are processed after setText(), so the label still has the size it got while empty,
    // and the text must fit into that.
    EXPECT_LE(m_ui.Status_lbl->heightForWidth(m_ui.Status_lbl->width()), m_ui.Status_lbl->height());
    // Values the readout writes fit their boxes.
    const QString widest[] = {QStringLiteral("Set by Rotary Switches"),
                              QStringLiteral("255.255.255.255"),
                              QStringLiteral("12.34.56.78.9A.0B")};
    for (const QString& value : widest) {
        SCOPED_TRACE(value.toStdString());
        for (const QLineEdit* box :
             {m_ui.Text10, m_ui.txtDownloadedNodeAddress, m_ui.CurrentIPText, m_ui.NewIPText}) {
            // These boxes start out empty and were skipped in the loop above, so sample values
            // stand in. Every value is tried in all four boxes, with 8 pixels to spare: a value
            // 100 wide needs a box of at least 108.
            EXPECT_LE(box->fontMetrics().horizontalAdvance(value) + 8, box->width());
        }
    }
}

}  // namespace
