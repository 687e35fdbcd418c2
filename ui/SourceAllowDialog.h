#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// Asks which addresses may connect as the source: one field, OK and Cancel. OK takes the text
// only when every entry is an IPv4 address or prefix; otherwise a box names the first one that
// is not, and the dialog stays open with nothing changed. Run modally with exec().
class SourceAllowDialog : public QDialog
{
    Q_OBJECT

public:
    SourceAllowDialog(QWidget *owner, const QString &allowList);

    // The list as the operator left it, once accepted.
    QString allowList() const;

    void accept() override;

private:
    QLineEdit *m_editAllowList = nullptr; // the addresses and prefixes; owned by the dialog
};
