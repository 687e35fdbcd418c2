#include "ui/IpAddressEdit.h"

#include "ui/FieldGuard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include <cmath>

namespace {

constexpr int kMaxDigits = 3;
constexpr int kMaxFieldValue = 255;

// True for 1 to 3 of the digits '0'..'9' whose value is at most 255.
bool isFieldNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > kMaxDigits) {
        return false;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= kMaxFieldValue;
}

// A field takes nothing but an empty text or a number 0 to 255: any edit that would make
// something else, typed or pasted, is refused as a whole.
class FieldValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        return input.isEmpty() || isFieldNumber(input) ? Acceptable : Invalid;
    }
};

// Shows the whole address to assistive technology as the control's value.
class IpAddressAccessible : public QAccessibleWidget
{
public:
    explicit IpAddressAccessible(IpAddressEdit *edit)
        : QAccessibleWidget(edit, QAccessible::Grouping)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value) {
            return QAccessibleWidget::text(t);
        }
        const auto bytes = static_cast<IpAddressEdit *>(widget())->address();
        return QStringLiteral("%1.%2.%3.%4")
            .arg(int{bytes[0]})
            .arg(int{bytes[1]})
            .arg(int{bytes[2]})
            .arg(int{bytes[3]});
    }
};

QAccessibleInterface *createIpAddressAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("IpAddressEdit")) {
        if (auto *edit = qobject_cast<IpAddressEdit *>(object)) {
            return new IpAddressAccessible(edit);
        }
    }
    return nullptr;
}

} // namespace

// One of the four fields: a frameless line edit inside the control's frame, which hands the
// keys that cross fields, and every paste, to the control.
class IpAddressField : public QLineEdit
{
public:
    IpAddressField(IpAddressEdit *owner, int index)
        : QLineEdit(owner)
        , m_owner(owner)
        , m_index(index)
    {
        setFrame(false);
        setAlignment(Qt::AlignCenter);
        setValidator(new FieldValidator(this));
        guardFieldText(this);
        // Only the first field is a Tab stop; the others are reached by the keys above or by
        // a click.
        setFocusPolicy(index == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        connect(this, &QLineEdit::textEdited, this, [this] {
            if (text().size() == kMaxDigits && cursorPosition() == kMaxDigits &&
                m_index + 1 < IpAddressEdit::kFieldCount) {
                moveTo(m_index + 1, IpAddressEdit::Entry::SelectAll);
                m_owner->m_fieldEnteredWhenFull = m_index + 1;
            }
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Paste)) {
            pasteText(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            return;
        }
        const auto commandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        const bool plain = !(event->modifiers() & commandModifiers);
        const bool separator =
            event->text() == QLatin1String(".") ||
            (event->key() == Qt::Key_Comma && event->modifiers().testFlag(Qt::KeypadModifier));
        // Shift with an arrow selects within the field, as in any line edit.
        const bool crossing = plain && !event->modifiers().testFlag(Qt::ShiftModifier);
        const bool atStart = cursorPosition() == 0 && !hasSelectedText();
        const bool atEnd = cursorPosition() == text().size() && !hasSelectedText();
        const bool modifierOnly = event->key() == Qt::Key_Shift ||
                                  event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt ||
                                  event->key() == Qt::Key_AltGr || event->key() == Qt::Key_Meta;
        const bool enteredWhenFull = m_owner->m_fieldEnteredWhenFull == m_index;
        if (!modifierOnly) {
            m_owner->m_fieldEnteredWhenFull = -1;
        }
        if (plain && separator) {
            if (!enteredWhenFull) {
                moveTo(m_index + 1, IpAddressEdit::Entry::SelectAll);
            }
            return;
        }
        if (crossing && atStart &&
            (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Left) && m_index > 0) {
            moveTo(m_index - 1, IpAddressEdit::Entry::AtEnd);
            return;
        }
        if (crossing && atEnd && event->key() == Qt::Key_Right &&
            m_index + 1 < IpAddressEdit::kFieldCount) {
            moveTo(m_index + 1, IpAddressEdit::Entry::AtStart);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    // The standard menu, with its Paste going through pasteText.
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction *action : menu->actions()) {
            // The one action whose connection to paste() comes off is the menu's Paste (Qt
            // makes that connection by name in some versions, by function in others).
            const bool isPaste = disconnect(action, &QAction::triggered, this, &QLineEdit::paste) ||
                                 disconnect(action, SIGNAL(triggered()), this, SLOT(paste()));
            if (isPaste) {
                connect(action, &QAction::triggered, this,
                        [this] { pasteText(QGuiApplication::clipboard()->text()); });
            }
        }
        menu->popup(event->globalPos());
    }

    // A middle click pastes the selection, where the system has one.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() &&
            rect().contains(event->position().toPoint())) {
            deselect();
            pasteText(clipboard->text(QClipboard::Selection));
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QLineEdit::focusInEvent(event);
        m_owner->update(); // the frame shows the focus of any field
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QLineEdit::focusOutEvent(event);
        if (m_owner->m_fieldEnteredWhenFull == m_index) {
            m_owner->m_fieldEnteredWhenFull = -1;
        }
        m_owner->update();
    }

private:
    void moveTo(int k, IpAddressEdit::Entry entry)
    {
        if (k >= 0 && k < IpAddressEdit::kFieldCount) {
            m_owner->enterField(k, entry);
        }
    }

    void pasteText(const QString &text)
    {
        if (!m_owner->pasteAddress(text)) {
            insert(text); // refused by the validator unless the field stays a number 0..255
        }
    }

    IpAddressEdit *m_owner; // the control this field belongs to (its parent)
    int m_index;            // 0 (leftmost) to 3
};

IpAddressEdit::IpAddressEdit(QWidget *parent)
    : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(createIpAddressAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);

    for (int k = 0; k < kFieldCount; ++k) {
        m_fields[static_cast<std::size_t>(k)] = new IpAddressField(this, k);
    }
    setAccessibleNames(QString());
    // Focus given to the control (a Tab, a label's shortcut, setFocus) goes to the first field.
    setFocusProxy(m_fields[0]);
    layoutFields();
}

void IpAddressEdit::setAddress(std::uint32_t value)
{
    for (int k = 0; k < kFieldCount; ++k) {
        const int shift = 24 - 8 * k;
        m_fields[static_cast<std::size_t>(k)]->setText(QString::number((value >> shift) & 0xFFu));
    }
}

void IpAddressEdit::clear()
{
    for (IpAddressField *field : m_fields) {
        field->clear();
    }
}

std::array<std::uint8_t, 4> IpAddressEdit::address() const
{
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        // The validator and its guard keep every field blank or 0..255; blank reads as 0.
        bytes[k] = static_cast<std::uint8_t>(m_fields[k]->text().toUInt());
    }
    return bytes;
}

void IpAddressEdit::setAccessibleNames(const QString &name)
{
    setAccessibleName(name);
    for (int k = 0; k < kFieldCount; ++k) {
        const QString position = QStringLiteral("%1 of %2").arg(k + 1).arg(kFieldCount);
        m_fields[static_cast<std::size_t>(k)]->setAccessibleName(
            name.isEmpty() ? QStringLiteral("Field ") + position
                           : name + QStringLiteral(", field ") + position);
    }
}

QLineEdit *IpAddressEdit::field(int k) const
{
    return m_fields.at(static_cast<std::size_t>(k));
}

QSize IpAddressEdit::sizeHint() const
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const QSize fieldHint = m_fields[0]->sizeHint();
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("000000000000")) +
                      (kFieldCount - 1) * dotWidth();
    return QSize(width + 2 * frame, fieldHint.height() + 2 * frame);
}

void IpAddressEdit::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = rect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    for (const QLineEdit *fieldEdit : m_fields) {
        if (fieldEdit->hasFocus()) {
            panel.state |= QStyle::State_HasFocus;
        }
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (int k = 0; k + 1 < kFieldCount; ++k) {
        painter.drawText(dotRect(k), Qt::AlignCenter, QStringLiteral("."));
    }
}

void IpAddressEdit::resizeEvent(QResizeEvent *)
{
    layoutFields();
}

void IpAddressEdit::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        layoutFields();
    }
    QWidget::changeEvent(event);
}

bool IpAddressEdit::focusNextPrevChild(bool next)
{
    // The fields hand Tab and Shift+Tab up to here. Leaving backwards starts from the first
    // field, so that it goes to the control before this one rather than to the first field.
    if (!next && !m_fields[0]->hasFocus()) {
        m_fields[0]->setFocus(Qt::BacktabFocusReason);
    }
    return QWidget::focusNextPrevChild(next);
}

void IpAddressEdit::enterField(int k, Entry entry)
{
    QLineEdit *target = field(k);
    target->setFocus(Qt::OtherFocusReason);
    switch (entry) {
    case Entry::SelectAll:
        target->selectAll();
        break;
    case Entry::AtStart:
        target->setCursorPosition(0);
        break;
    case Entry::AtEnd:
        target->setCursorPosition(static_cast<int>(target->text().size()));
        break;
    }
}

bool IpAddressEdit::pasteAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QList<QStringView> parts = QStringView(trimmed).split(u'.');
    if (parts.size() != kFieldCount) {
        return false;
    }
    for (const QStringView part : parts) {
        if (!isFieldNumber(part)) {
            return false;
        }
    }
    for (int k = 0; k < kFieldCount; ++k) {
        // Through the number, so that "010" shows as 10, as a shown address would.
        m_fields[static_cast<std::size_t>(k)]->setText(QString::number(parts[k].toUInt()));
    }
    enterField(kFieldCount - 1, Entry::AtEnd);
    return true;
}

int IpAddressEdit::dotWidth() const
{
    return fontMetrics().horizontalAdvance(u'.') * 2;
}

QRect IpAddressEdit::dotRect(int k) const
{
    const QRect left = m_fields[static_cast<std::size_t>(k)]->geometry();
    const QRect right = m_fields[static_cast<std::size_t>(k) + 1]->geometry();
    return QRect(left.right() + 1, left.top(), right.left() - left.right() - 1, left.height());
}

void IpAddressEdit::layoutFields()
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const QRect inner = rect().adjusted(frame, frame, -frame, -frame);
    const int gap = dotWidth();
    // Equal fields with a dot's gap between two; rounding spreads any spare pixel.
    const double pitch = (inner.width() + gap) / static_cast<double>(kFieldCount);
    for (int k = 0; k < kFieldCount; ++k) {
        const int left = inner.left() + static_cast<int>(std::lround(k * pitch));
        const int right = inner.left() + static_cast<int>(std::lround((k + 1) * pitch)) - gap;
        m_fields[static_cast<std::size_t>(k)]->setGeometry(left, inner.top(), right - left,
                                                           inner.height());
    }
    update();
}
