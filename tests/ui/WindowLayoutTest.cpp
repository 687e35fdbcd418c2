/*
 * Compares the main window, control by control, with a table of expected kinds, ids, texts and
 * places in dialog units, and checks that texts fit and controls stay apart. mainTemplate supplies
 * the table and controlsOf the real widgets; the two are matched by index, so creation order is
 * part of what is tested. The WindowLayout fixture repeats this at several font sizes, deriving
 * pixels from the font instead of expecting fixed positions. The Window tests cover resizing,
 * window flags, line breaks and saved pictures.
 */
#include "UiSupport.h"
#include "ui/AboutBox.h"
#include "ui/DialogUnits.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Some kinds share a Qt class: Label and StatusLine are both QLabel, NumberField and Cell both
// QLineEdit. isKind tells the latter two apart by their read-only state.
enum class Kind { Group, Label, StatusLine, NumberField, Button, IpAddress, CheckBox, Cell };

// One expected control. Its place is kept in dialog units, so the same row serves every font; the
// test multiplies it by the measured unit size.
struct TemplateControl
{
    Kind kind;
    int id; // -1 for labels and group boxes
    QString text;
    Qt::Alignment alignment; // labels only
    QRect place;             // dialog units
};

// The whole window in dialog units. Dividing the window's pixel size by these gives the pixels per
// unit, so they must agree with the places in the table.
constexpr int kTemplateWidth = 277;
constexpr int kTemplateHeight = 164;

// The main window's template, in template order.
std::vector<TemplateControl> mainTemplate()
{
    // Rows stand in the order in which the window creates its controls. Moving a row, or adding
    // one in the middle, shifts every later comparison.
    std::vector<TemplateControl> controls = {
        {Kind::Group, -1, "Server (ZOLT)", {}, {7, 6, 263, 34}},
        {Kind::Label, -1, "Port:", Qt::AlignRight, {14, 22, 17, 8}},
        {Kind::NumberField, IDC_SERVER_PORT, "", {}, {33, 20, 40, 14}},
        {Kind::Button, IDC_START, "Start", {}, {78, 14, 52, 21}},
        {Kind::StatusLine, IDC_SERVER_STATUS, "Stopped...", Qt::AlignLeft, {132, 16, 136, 17}},
        {Kind::Group, -1, "Clients (Tablo)", {}, {7, 43, 263, 114}},
        {Kind::Label, -1, "IP Address", Qt::AlignHCenter, {28, 55, 100, 8}},
        {Kind::Label, -1, "Port", Qt::AlignHCenter, {130, 55, 40, 8}},
        {Kind::Label, -1, "Status", Qt::AlignHCenter, {222, 55, 40, 8}},
    };
    for (int i = 0; i < kClientCount; ++i) {
        // Client rows are 18 units apart: i = 0 starts at 66, i = 2 at 66 + 36 = 102. The label
        // and the check box sit 2 units lower because they are less tall than the fields beside
        // them.
        const int y = 66 + 18 * i;
        controls.push_back({Kind::Label,
                            -1,
                            QStringLiteral("#%1:").arg(i + 1),
                            Qt::AlignRight,
                            {11, y + 2, 15, 8}});
        // The ids are computed as the first one plus i, so each family of client ids has to be
        // consecutive.
        controls.push_back({Kind::IpAddress, IDC_IPADDRESS1 + i, "", {}, {28, y, 100, 15}});
        controls.push_back({Kind::NumberField, IDC_CLIENT_PORT1 + i, "", {}, {130, y, 40, 14}});
        controls.push_back({Kind::CheckBox, IDC_CONNECT1 + i, "Connect", {}, {172, y + 2, 42, 10}});
        controls.push_back({Kind::Cell, IDC_CLIENT_STATUS1 + i, "", {}, {214, y, 49, 14}});
    }
    return controls;
}

// Gives the text in the form the table holds it, trying one class after another. QAbstractButton
// covers both push buttons and check boxes. A widget of none of these classes gives an empty
// string.
QString controlText(QWidget *control)
{
    if (auto *label = qobject_cast<QLabel *>(control)) {
        return label->text();
    }
    if (auto *group = qobject_cast<QGroupBox *>(control)) {
        return group->title();
    }
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        return button->text();
    }
    if (auto *field = qobject_cast<QLineEdit *>(control)) {
        return field->text();
    }
    return {};
}

// Decides by class first, then by state where the class is shared. An editable line edit without a
// validator is neither a NumberField nor a Cell, so it fails for both.
bool isKind(QWidget *control, Kind kind)
{
    // Null for anything but a line edit, hence the test of field before each use below.
    auto *field = qobject_cast<QLineEdit *>(control);
    switch (kind) {
    case Kind::Group:
        return qobject_cast<QGroupBox *>(control) != nullptr;
    case Kind::Label:
    case Kind::StatusLine:
        return qobject_cast<QLabel *>(control) != nullptr;
    case Kind::NumberField:
        return field && !field->isReadOnly() && field->validator();
    case Kind::Cell:
        return field && field->isReadOnly();
    case Kind::Button:
        return qobject_cast<QPushButton *>(control) != nullptr;
    case Kind::IpAddress:
        return qobject_cast<IpAddressEdit *>(control) != nullptr;
    case Kind::CheckBox:
        return qobject_cast<QCheckBox *>(control) != nullptr;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new Kind is left out.
    return false;
}

// The dialog's own controls in creation order, which is also their tab order.
QList<QWidget *> controlsOf(QWidget *dialog)
{
    // Direct children only: widgets nested inside a control are not listed, which keeps the count
    // equal to the table's. Qt keeps children in the order they were added, unless one is raised
    // or lowered.
    return dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

// Whether text fits control when shown in it: nothing cut off on any side. For the status
// line, a status of the widest kind the window shows.
void expectTextFits(QWidget *control)
{
    const QFontMetrics metrics = control->fontMetrics();
    // Names the control in failure messages by object name and text, since one failing check may
    // come from any of many controls.
    const QString where = control->objectName() + QLatin1Char('/') + controlText(control);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QString text = label->text();
        // The line's present text may be short, so a long two-line sample is measured in its
        // place.
        if (label->property(kControlIdProperty).toInt() == IDC_SERVER_STATUS) {
            text = QStringLiteral("Running + connected...\r\nPackets: Cnt=99999, Size=99999999");
        }
        // A carriage return takes no room of its own, so it is dropped before the text is split;
        // the status sample then gives two lines.
        const QStringList lines = QString(text).remove(u'\r').split(u'\n');
        for (const QString &line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
                << where.toStdString();
        }
        // A single line is measured by its inked height, as a low label may be smaller than the
        // font's full height and still show every glyph. Several lines need the spacing between
        // them: two lines take one lineSpacing plus one full height.
        const int height =
            lines.size() == 1
                ? metrics.tightBoundingRect(text).height()
                : static_cast<int>(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
        EXPECT_LE(height, label->contentsRect().height()) << where.toStdString();
    } else if (auto *box = qobject_cast<QCheckBox *>(control)) {
        // The option is filled by hand because initStyleOption is protected in QCheckBox, as it is
        // in QGroupBox below.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // The style decides where the text starts beside the mark, so the text is checked against
        // the contents' width and, from the contents' left edge, against the box's own width.
        EXPECT_LE(metrics.horizontalAdvance(box->text()), contents.width()) << where.toStdString();
        EXPECT_TRUE(box->rect().contains(contents.adjusted(0, 0, -1, 0).intersected(box->rect())));
        EXPECT_LE(contents.left() + metrics.horizontalAdvance(box->text()), box->width())
            << where.toStdString();
        EXPECT_TRUE(box->rect().contains(indicator)) << where.toStdString();
        EXPECT_LE(metrics.tightBoundingRect(box->text()).height(), box->height());
    } else if (auto *group = qobject_cast<QGroupBox *>(control)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        option.lineWidth = 1;
        const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, group);
        // The style sizes the title to its text: it shows whole when the box holds it.
        EXPECT_TRUE(group->rect().contains(title)) << where.toStdString();
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        // Both captions are measured, not just the one showing, so the button must be wide enough
        // for either. The style's margin is counted on both sides for the width and once for the
        // height.
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        for (const QString &text :
             {button->text(), QStringLiteral("Start"), QStringLiteral("Stop")}) {
            EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, button->width())
                << where.toStdString();
        }
        EXPECT_LE(metrics.height() + margin, button->height()) << where.toStdString();
    } else if (auto *address = qobject_cast<IpAddressEdit *>(control)) {
        // Each of the parts must lie inside the address control and hold the widest value, 255,
        // with 4 pixels to spare.
        for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
            QLineEdit *field = address->field(k);
            EXPECT_TRUE(address->rect().contains(field->geometry())) << where.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("255")) + 4, field->width());
            EXPECT_LE(metrics.height(), field->height()) << where.toStdString();
        }
    } else if (auto *field = qobject_cast<QLineEdit *>(control)) {
        // A port of five digits, or a status cell's longest word, shows whole.
        const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
        // Allows for the frame and 2 more pixels on each side: with a frame of 2 pixels the field
        // must be at least 8 wider than the text.
        EXPECT_LE(metrics.horizontalAdvance(QStringLiteral("65535")) + 2 * (frame + 2),
                  field->width())
            << where.toStdString();
        EXPECT_LE(metrics.height() + 2 * frame, field->height()) << where.toStdString();
    }
}

// The layout at the application's font and at fonts of other sizes.
class WindowLayout : public ::testing::TestWithParam<int>
{
protected:
    // The font is set before the controls are created, so that they are built for it. A parameter
    // of 0 keeps the application's font. The controls are created and bound directly, without
    // open().
    void SetUp() override
    {
        if (GetParam() > 0) {
            QFont font = QApplication::font();
            font.setPointSize(GetParam());
            m_dialog.setFont(font);
        }
        m_dialog.CreateControls();
        m_dialog.DoDataExchange();
        m_dialog.show();
    }

    // googletest builds a new fixture for each test, so no test sees another's font or controls.
    UiDialog m_dialog;
};

TEST_P(WindowLayout, HoldsTheTemplatesControlsInItsOrderAndProportions)
{
    const auto expected = mainTemplate();
    const QList<QWidget *> controls = controlsOf(&m_dialog);
    // Must stop the test on a mismatch, because the loop below uses the table's index on the list
    // of controls.
    ASSERT_EQ(controls.size(), static_cast<qsizetype>(expected.size()));

    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("Tresqual"));
    // The window's size in pixels gives the size of a dialog unit; it follows the font.
    const double unitWidth = m_dialog.width() / double(kTemplateWidth);
    const double unitHeight = m_dialog.height() / double(kTemplateHeight);
    const DialogUnits fontUnits(m_dialog.font());
    // Checks the measured unit against the one DialogUnits derives from the font. One percent
    // leaves room for the window's size being whole pixels.
    EXPECT_NEAR(unitWidth, fontUnits.unitWidth(), 0.01 * fontUnits.unitWidth());
    EXPECT_NEAR(unitHeight, fontUnits.unitHeight(), 0.01 * fontUnits.unitHeight());

    for (std::size_t n = 0; n < expected.size(); ++n) {
        const TemplateControl &want = expected[n];
        QWidget *control = controls[static_cast<qsizetype>(n)];
        const std::string where = "control #" + std::to_string(n + 1);
        EXPECT_TRUE(isKind(control, want.kind)) << where;
        EXPECT_EQ(controlText(control), want.text) << where;
        const QVariant id = control->property(kControlIdProperty);
        // A control without the id property counts as -1, the value the table gives to labels and
        // group boxes, so a stray id on one of them fails too.
        EXPECT_EQ(id.isValid() ? id.toInt() : -1, want.id) << where;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            // Only the horizontal part is compared; the vertical alignment is left open.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, want.alignment) << where;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
        }
        // Within the rounding of a control's edges and of the window's size to pixels.
        const QRect g = control->geometry();
        // With a unit of 2 pixels, a control placed at x = 7 is expected at 14, and 13, 14 or 15
        // pass.
        constexpr double kPixels = 1.5;
        EXPECT_NEAR(g.x(), want.place.x() * unitWidth, kPixels) << where;
        EXPECT_NEAR(g.y(), want.place.y() * unitHeight, kPixels) << where;
        EXPECT_NEAR(g.width(), want.place.width() * unitWidth, kPixels) << where;
        EXPECT_NEAR(g.height(), want.place.height() * unitHeight, kPixels) << where;
    }
}

// Fit is judged against each control's own size, and separation by comparing each pair of
// controls.
TEST_P(WindowLayout, ShowsEveryControlWholeAndApart)
{
    const QList<QWidget *> controls = controlsOf(&m_dialog);
    for (QWidget *control : controls) {
        EXPECT_TRUE(m_dialog.rect().contains(control->geometry()))
            << controlText(control).toStdString();
        expectTextFits(control);
    }
    // No two controls overlap, except a group box and the controls inside it.
    for (QWidget *a : controls) {
        for (QWidget *b : controls) {
            if (a == b || !a->geometry().intersects(b->geometry())) {
                continue;
            }
            // Containment must be complete. An address at {28, 66, 100, 15} lies within the
            // Clients box {7, 43, 263, 114} and passes, while a control that crosses a box's edge
            // fails.
            const bool aHoldsB =
                qobject_cast<QGroupBox *>(a) && a->geometry().contains(b->geometry());
            const bool bHoldsA =
                qobject_cast<QGroupBox *>(b) && b->geometry().contains(a->geometry());
            EXPECT_TRUE(aHoldsB || bHoldsA)
                << a->objectName().toStdString() << "/" << controlText(a).toStdString()
                << " overlaps " << b->objectName().toStdString() << "/"
                << controlText(b).toStdString();
        }
    }
}

// Qt does not by default hand a parent's font on to a child that is a window, so the equal font
// shows that AboutBox takes it over itself. Its size, 170 by 62 units, is converted with that same
// font.
TEST_P(WindowLayout, AboutBoxTakesTheWindowsFontAndShowsItsTextsWhole)
{
    AboutBox about(&m_dialog, m_dialog.m_hIcon);
    EXPECT_EQ(about.font(), m_dialog.font());
    EXPECT_EQ(about.size(), DialogUnits(m_dialog.font()).toPixels(170, 62));
    for (QWidget *control : controlsOf(&about)) {
        EXPECT_TRUE(about.rect().contains(control->geometry()));
        expectTextFits(control);
    }
}

// The application's font (9 points on Debian), and smaller and larger ones. (Below 8 points a
// check box's mark, whose size does not follow the font, grows taller than its box.)
INSTANTIATE_TEST_SUITE_P(Fonts, WindowLayout, ::testing::Values(0, 8, 12, 20));

// Places are recorded once and compared after each resize, so a small shift cannot build up
// unnoticed from one size to the next.
TEST(Window, ResizingMovesNothing)
{
    BoundDialog dialog;
    dialog.show();
    QList<QRect> before;
    for (QWidget *control : controlsOf(&dialog)) {
        before << control->geometry();
    }
    const QSize size = dialog.size();
    // Twice the size, half of it, and a change of width alone.
    for (const QSize other : {size * 2, size / 2, QSize(size.width() + 50, size.height())}) {
        dialog.resize(other);
        // Lets pending resize and layout events run before the places are read again.
        QCoreApplication::processEvents();
        // The window must take the exact size asked for; a minimum size above half the original
        // would fail here.
        EXPECT_EQ(dialog.size(), other);
        QList<QRect> after;
        for (QWidget *control : controlsOf(&dialog)) {
            after << control->geometry();
        }
        EXPECT_EQ(after, before);
    }
}

TEST(Window, IsAResizableMainWindowWithoutMaximiseButton)
{
    BoundDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    // The type bits must be exactly Qt::Window, not Qt::Dialog, which includes the Window bit and
    // so would pass a plain flag test.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are how Qt fixes a window's size.
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
}

// Renders a label of the window's font showing text.
QImage renderLabel(const QString &text)
{
    // The label has the same size for any text, so two pictures can be compared pixel by pixel.
    // Plain text is forced so that Qt does not guess the format from the content.
    QLabel label(text);
    label.setTextFormat(Qt::PlainText);
    label.resize(300, 40);
    return label.grab().toImage();
}

TEST(Window, ShowsCarriageReturnLineFeedAsOneCleanLineBreak)
{
    const QString status = QStringLiteral("Stopped...\r\nPackets: Cnt=0, Size=0");
    const QString clean = QStringLiteral("Stopped...\nPackets: Cnt=0, Size=0");
    EXPECT_EQ(renderLabel(status), renderLabel(clean));
    // Guards the comparison above: if the second line were not painted at all, both pictures would
    // match and prove nothing.
    EXPECT_NE(renderLabel(status), renderLabel(QStringLiteral("Stopped...")));

    // In the window's own status line, whose text stays exactly as set.
    BoundDialog dialog;
    // Both texts are drawn by the same label, so font, size and alignment cannot account for a
    // difference.
    dialog.m_staticServerStatus->setText(status);
    const QImage shown = dialog.m_staticServerStatus->grab().toImage();
    dialog.m_staticServerStatus->setText(clean);
    EXPECT_EQ(dialog.m_staticServerStatus->grab().toImage(), shown);
    dialog.m_staticServerStatus->setText(status);
    // The carriage return may be hidden only in drawing; text() must still return it.
    EXPECT_EQ(dialog.m_staticServerStatus->text(), status);

    // And in a message box.
    const auto renderBox = [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tresqual"), text, QMessageBox::Ok);
        // Shown without blocking, then given a round of events so that it is laid out before it is
        // grabbed.
        box.show();
        QCoreApplication::processEvents();
        return box.grab().toImage();
    };
    EXPECT_EQ(renderBox(QStringLiteral("Can't create socket!\r\nError = 98.")),
              renderBox(QStringLiteral("Can't create socket!\nError = 98.")));
}

TEST(Window, SavesAPictureOfTheOpenWindow)
{
    // The first address has four non-zero parts and the second does not, so the picture shows a
    // ticked and an unticked Connect box. Addresses not given stay empty.
    UiDialog dialog(1234, {QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")},
                    {4001, 4002, 1234, 1234, 1234});
    dialog.open();
    // The packet counts appear in the status line some time after opening; waiting for them keeps
    // a half-filled window out of the picture.
    ASSERT_TRUE(waitFor([&dialog] {
        return dialog.m_staticServerStatus->text().contains(QLatin1String("Packets"));
    }));
    // The macro has to expand to a string literal, since QStringLiteral takes nothing else.
    const QString folder = QStringLiteral(TRESQUAL_TEST_OUTPUT_DIR);
    // mkpath also succeeds when the folder already exists, so repeated runs overwrite the
    // pictures.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(dialog.grab().save(folder + QStringLiteral("/main-window.png")));
    AboutBox about(&dialog, dialog.m_hIcon);
    about.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(about.grab().save(folder + QStringLiteral("/about-box.png")));
}

} // namespace
