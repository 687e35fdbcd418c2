#include "ui/FieldGuard.h"

#include <QLineEdit>
#include <QValidator>

namespace {

// Remembers the field's last accepted text; a child of the field, so it goes with it.
class FieldGuard : public QObject
{
public:
    explicit FieldGuard(QLineEdit *field)
        : QObject(field)
        , m_field(field)
        , m_accepted(field->text())
    {
        connect(field, &QLineEdit::textChanged, this, &FieldGuard::check);
    }

private:
    void check(const QString &text)
    {
        if (m_restoring) {
            return;
        }
        QString candidate = text;
        int position = m_field->cursorPosition();
        const QValidator *validator = m_field->validator();
        // Intermediate is what typing lets through too.
        if (!validator || validator->validate(candidate, position) != QValidator::Invalid) {
            m_accepted = text;
            return;
        }
        m_restoring = true;
        m_field->setText(m_accepted);
        m_restoring = false;
    }

    QLineEdit *m_field;       // the guarded field (the parent)
    QString m_accepted;       // the last text the validator took
    bool m_restoring = false; // true while the field is being set back to m_accepted
};

} // namespace

void guardFieldText(QLineEdit *field)
{
    new FieldGuard(field);
}
