/*
 * Checks the dialog as a screen reader meets it, through the QAccessibleInterface that Qt hands
 * out for each widget. Two tests read names, roles, states, values and label relations, some of
 * them after a widget was changed directly. The third one writes: changeText puts each FieldEdit
 * row into a field by the row's Route, and then both the text shown and the value that
 * ReadSettings takes from it are compared with the row. The rows of a table run in order on the
 * same field, so a row's expected text depends on the rows before it.
 */
#include "UiSupport.h"
#include "ui/IpAddressEdit.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The interface belongs to Qt's own cache, so no caller deletes it. Null comes back for an object
// that has none.
QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

TEST(Accessibility, EveryControlHasAUniqueNameARoleAndItsState)
{
    BoundDialog dialog;
    dialog.ShowSettings();
    dialog.show();

    struct Expected
    {
        QWidget *control;
        QAccessible::Role role;
    };
    QList<Expected> controls = {{dialog.m_editServerPort, QAccessible::EditableText},
                                {dialog.m_btnStartStop, QAccessible::Button},
                                {dialog.m_staticServerStatus, QAccessible::StaticText}};
    for (int i = 0; i < kClientCount; ++i) {
        // The address control is expected as a grouping, because its text sits in four child
        // fields, which the next test looks at. The status counts as editable text although it is
        // read-only; that shows in its state, checked further down.
        controls << Expected{dialog.m_ipClient[i], QAccessible::Grouping}
                 << Expected{dialog.m_editClientPort[i], QAccessible::EditableText}
                 << Expected{dialog.m_chkConnect[i], QAccessible::CheckBox}
                 << Expected{dialog.m_editClientStatus[i], QAccessible::EditableText};
    }
    // Equal names fall together in a set, so it ends up smaller than the list of controls as soon
    // as two of them share one.
    QSet<QString> names;
    for (const Expected &c : controls) {
        QAccessibleInterface *iface = accessible(c.control);
        // An assertion that ends the test, since the next lines use the pointer.
        ASSERT_NE(iface, nullptr) << c.control->objectName().toStdString();
        EXPECT_EQ(iface->role(), c.role) << c.control->objectName().toStdString();
        const QString name = iface->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << c.control->objectName().toStdString();
        names.insert(name);
    }
    EXPECT_EQ(names.size(), controls.size()); // no two controls read alike

    EXPECT_EQ(accessible(dialog.m_editServerPort)->text(QAccessible::Name),
              QStringLiteral("Server (ZOLT) Port"));
    EXPECT_EQ(accessible(dialog.m_btnStartStop)->text(QAccessible::Name), QStringLiteral("Start"));
    // Indexes count from 0 and the names from 1, so index 2 reads as #3.
    EXPECT_EQ(accessible(dialog.m_chkConnect[2])->text(QAccessible::Name),
              QStringLiteral("#3 Connect"));

    // The state is what the operator sees.
    dialog.m_editClientPort[0]->setText(QStringLiteral("4001"));
    EXPECT_EQ(accessible(dialog.m_editClientPort[0])->text(QAccessible::Value),
              QStringLiteral("4001"));
    dialog.m_chkConnect[0]->setChecked(true);
    EXPECT_TRUE(accessible(dialog.m_chkConnect[0])->state().checked);
    // The neighbouring row must stay unchecked, which shows that the state comes from the right
    // row.
    EXPECT_FALSE(accessible(dialog.m_chkConnect[1])->state().checked);
    dialog.m_editClientStatus[0]->setText(QStringLiteral("Run"));
    EXPECT_TRUE(accessible(dialog.m_editClientStatus[0])->state().readOnly);
    EXPECT_EQ(accessible(dialog.m_editClientStatus[0])->text(QAccessible::Value),
              QStringLiteral("Run"));
    dialog.m_editClientPort[0]->setEnabled(false);
    EXPECT_TRUE(accessible(dialog.m_editClientPort[0])->state().disabled);
    const QString status = QStringLiteral("Stopped...\r\nPackets: Cnt=0, Size=0");
    dialog.m_staticServerStatus->setText(status);
    // A static text is read out through its name and has no separate value, so the whole status,
    // line break included, has to arrive there unchanged.
    EXPECT_EQ(accessible(dialog.m_staticServerStatus)->text(QAccessible::Name), status);
}

TEST(Accessibility, AddressControlShowsItsFourFieldsAndItsLabel)
{
    // Only the first slot gets an address; the array's other elements are empty strings.
    BoundDialog dialog(0, {QStringLiteral("192.168.1.100")});
    dialog.ShowSettings();
    dialog.show();
    IpAddressEdit *address = dialog.m_ipClient[0];
    QAccessibleInterface *iface = accessible(address);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("#1 IP Address"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("192.168.1.100"));

    const QStringList values = {"192", "168", "1", "100"};
    QList<QAccessibleInterface *> fields;
    for (int n = 0; n < iface->childCount(); ++n) {
        // The editable children alone are collected, as a child of another role in between would
        // shift the numbering that the loop below relies on.
        if (iface->child(n)->role() == QAccessible::EditableText) {
            fields << iface->child(n);
        }
    }
    // Ends the test on a wrong count, because the loop below indexes the list up to kFieldCount.
    ASSERT_EQ(fields.size(), IpAddressEdit::kFieldCount);
    for (int k = 0; k < IpAddressEdit::kFieldCount; ++k) {
        EXPECT_EQ(fields[k]->text(QAccessible::Name),
                  QStringLiteral("#1 IP Address, field %1 of 4").arg(k + 1));
        EXPECT_EQ(fields[k]->text(QAccessible::Value), values[k]);
        EXPECT_TRUE(fields[k]->state().focusable);
    }

    // Every row's fields carry its number, so that they read apart from another row's.
    EXPECT_EQ(accessible(dialog.m_ipClient[1]->field(2))->text(QAccessible::Name),
              QStringLiteral("#2 IP Address, field 3 of 4"));

    // The row's label is the control's label, and the server port's label is that field's.
    const auto labelsOf = [](QWidget *control) {
        // Asked for QAccessible::Label, relations() yields the objects that label this control,
        // each paired with its relation. All their names are returned, so a missing label fails
        // the comparison just as a surplus one does.
        QStringList texts;
        for (const auto &[other, relation] : accessible(control)->relations(QAccessible::Label)) {
            texts << other->text(QAccessible::Name);
        }
        return texts;
    };
    EXPECT_EQ(labelsOf(address), QStringList{QStringLiteral("#1:")});
    EXPECT_EQ(labelsOf(dialog.m_ipClient[4]), QStringList{QStringLiteral("#5:")});
    EXPECT_EQ(labelsOf(dialog.m_editServerPort), QStringList{QStringLiteral("Port:")});
}

// The ways assistive technology changes a field's text.
enum class Route { SetValue, ReplaceAll, InsertAtEnd, SetText };

// Used only in failure messages. The switch has no default, so that a compiler which warns about
// unhandled enumerators points here when a Route is added.
QString routeName(Route route)
{
    switch (route) {
    case Route::SetValue:
        return QStringLiteral("set value");
    case Route::ReplaceAll:
        return QStringLiteral("replace all");
    case Route::InsertAtEnd:
        return QStringLiteral("insert at end");
    case Route::SetText:
        return QStringLiteral("setText");
    }
    return QString();
}

// SetText goes straight to the widget, the other routes through its accessible interface. The
// ASSERT macros need a function returning void and leave only this one: after a failure here the
// calling test carries on with the field unchanged.
void changeText(QLineEdit *field, Route route, const QString &text)
{
    QAccessibleInterface *iface = accessible(field);
    ASSERT_NE(iface, nullptr);
    // Taken before the edit, since the offsets refer to the old text. For "6000" it is 4:
    // replacing 0 to 4 covers everything, and inserting at 4 appends, so "1" gives "60001".
    const int length = static_cast<int>(field->text().size());
    switch (route) {
    case Route::SetValue:
        iface->setText(QAccessible::Value, text);
        break;
    case Route::ReplaceAll:
        ASSERT_NE(iface->editableTextInterface(), nullptr);
        iface->editableTextInterface()->replaceText(0, length, text);
        break;
    case Route::InsertAtEnd:
        ASSERT_NE(iface->editableTextInterface(), nullptr);
        iface->editableTextInterface()->insertText(length, text);
        break;
    case Route::SetText:
        field->setText(text);
        break;
    }
}

// For an edit that the field refuses, shown repeats the text from before it: that of the preceding
// row, or the starting text in the first row.
struct FieldEdit
{
    Route route;
    QString text;
    QString shown; // what the field shows afterwards
};

// Text that reaches a field other than by typing is held to the same rules: what the field
// shows after each edit is what the settings read.
TEST(Accessibility, EditsThroughAssistiveTechnologyKeepTheFieldsRules)
{
    BoundDialog dialog(4001, {QStringLiteral("10.0.0.1")}, {4002});
    dialog.ShowSettings();
    dialog.show();

    // The first six edits are refused as a whole and leave 4001; "8a0" is not reduced to 80. After
    // them 5000 and 6000 replace the text, a "1" is appended, and the empty value clears the
    // field.
    const FieldEdit portEdits[] = {
        {Route::SetValue, QStringLiteral("8a0"), QStringLiteral("4001")},
        {Route::SetValue, QStringLiteral("-1"), QStringLiteral("4001")},
        {Route::ReplaceAll, QStringLiteral("8a0"), QStringLiteral("4001")},
        {Route::ReplaceAll, QStringLiteral(" 80"), QStringLiteral("4001")},
        {Route::InsertAtEnd, QStringLiteral("x"), QStringLiteral("4001")},
        {Route::SetText, QStringLiteral("-1"), QStringLiteral("4001")},
        {Route::SetValue, QStringLiteral("5000"), QStringLiteral("5000")},
        {Route::ReplaceAll, QStringLiteral("6000"), QStringLiteral("6000")},
        {Route::InsertAtEnd, QStringLiteral("1"), QStringLiteral("60001")},
        {Route::SetValue, QString(), QString()},
    };
    for (QLineEdit *port : {dialog.m_editServerPort, dialog.m_editClientPort[0]}) {
        // Both fields must start from 4001, the text that the refused edits are expected to leave;
        // the client's field showed 4002 until now.
        port->setText(QStringLiteral("4001"));
        for (const FieldEdit &edit : portEdits) {
            const std::string what = port->objectName().toStdString() + ", " +
                                     routeName(edit.route).toStdString() + " " +
                                     edit.text.toStdString();
            changeText(port, edit.route, edit.text);
            EXPECT_EQ(port->text(), edit.shown) << what;
            dialog.ReadSettings();
            const int used =
                port == dialog.m_editServerPort ? dialog.m_nServerPort : dialog.m_nClientPort[0];
            // toInt() gives 0 for an empty string, so the last row also demands that a cleared
            // field reads as port 0.
            EXPECT_EQ(used, edit.shown.toInt()) << what;
        }
    }

    // In turn, each edit starting from what the one before left.
    const FieldEdit addressEdits[] = {
        {Route::SetValue, QStringLiteral("256"), QStringLiteral("10")},
        {Route::ReplaceAll, QStringLiteral("-1"), QStringLiteral("10")},
        {Route::SetText, QStringLiteral("1a"), QStringLiteral("10")},
        {Route::InsertAtEnd, QStringLiteral("00"), QStringLiteral("10")},
        {Route::InsertAtEnd, QStringLiteral("0"), QStringLiteral("100")},
        {Route::InsertAtEnd, QStringLiteral("0"), QStringLiteral("100")},
        {Route::SetValue, QStringLiteral("255"), QStringLiteral("255")},
        {Route::ReplaceAll, QStringLiteral("7"), QStringLiteral("7")},
    };
    // Holds 10 at first, from 10.0.0.1. Inserting "00" would make 1000 and is refused entirely,
    // not cut to 100. A single "0" then makes 100, and another one is refused again.
    QLineEdit *first = dialog.m_ipClient[0]->field(0);
    for (const FieldEdit &edit : addressEdits) {
        const std::string what =
            routeName(edit.route).toStdString() + " " + edit.text.toStdString();
        changeText(first, edit.route, edit.text);
        EXPECT_EQ(first->text(), edit.shown) << what;
        dialog.ReadSettings();
        // The other three fields are not edited, so the fixed ending shows that each change stayed
        // within the first field.
        EXPECT_EQ(dialog.m_strClientAddress[0], edit.shown + QStringLiteral(".0.0.1")) << what;
    }
}

} // namespace
