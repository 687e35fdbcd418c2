/*
 * Lets the operator edit the allowed source addresses as one line of text. The constructor fills
 * the field, accept() has AddressAllowList parse the text before the dialog may close, and
 * allowList() gives the same trimmed text to both that check and the caller. The parsed list is
 * dropped after the check, so whoever needs it parses the text again.
 */
#include "ui/SourceAllowDialog.h"

#include "net/AddressAllowList.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

SourceAllowDialog::SourceAllowDialog(QWidget *owner, const QString &allowList)
    : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Allowed sources"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("&Addresses that may connect as the source (ZOLT), "
                                            "separated by commas or spaces,\nsuch as 10.1.2.3 or "
                                            "10.1.2.0/24. Empty: any address."),
                             this);
    m_editAllowList = new QLineEdit(allowList.trimmed(), this);
    m_editAllowList->setObjectName(QStringLiteral("sourceAllowList"));
    m_editAllowList->setMinimumWidth(m_editAllowList->fontMetrics().averageCharWidth() * 48);
    // The & in the label makes Alt+A a shortcut, and the buddy is the field that it moves the
    // focus to.
    label->setBuddy(m_editAllowList);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SourceAllowDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SourceAllowDialog::reject);
    layout->addWidget(label);
    layout->addWidget(m_editAllowList);
    layout->addWidget(buttons);
}

QString SourceAllowDialog::allowList() const
{
    return m_editAllowList->text().trimmed();
}

void SourceAllowDialog::accept()
{
    AddressAllowList parsed;
    std::string badEntry;
    if (!parsed.parse(allowList().toStdString(), badEntry)) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("\"%1\" is neither an IPv4 address nor a prefix such as "
                                       "10.1.2.0/24.\r\nNothing has been changed.")
                            .arg(QString::fromStdString(badEntry)),
                        QMessageBox::Ok, this);
        box.exec();
        m_editAllowList->setFocus();
        // Returning without QDialog::accept() keeps exec() running, with the typed text still
        // there to correct.
        return;
    }
    QDialog::accept();
}
