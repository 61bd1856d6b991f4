#include "ui/qt/ip_address_edit.h"

#include <algorithm>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// One octet field. Entered by the keyboard or by the program (the control taking the focus), it
// selects its text, so typing replaces the octet instead of running into it; a click places the
// caret where it lands, as in any edit box.
class COctetField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        if (event->reason() != Qt::MouseFocusReason)
            selectAll();
    }
};

}  // namespace

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QFrame(parent)
{
    // The frame is the style's edit-box frame, painted by paintEvent; the fields stay inside it
    // (the layout's margins clear the frame) and are transparent, so no field paints over the
    // border at any scale.
    setFrameStyle(QFrame::NoFrame);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* field = new COctetField(this);
        field->setFrame(false);
        // Transparent: the panel under the fields is the control's own, so a field never paints
        // over the frame, whatever the rounding of a fractional scale does to its geometry.
        QPalette transparent = field->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            transparent.setBrush(group, QPalette::Base, Qt::transparent);
        field->setPalette(transparent);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(validator);
        field->installEventFilter(this);
        // Tab enters the address at its first field and leaves it from there, as with one edit box.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->setAccessibleName(QStringLiteral("octet %1").arg(i + 1));
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnTextEdited(i); });
        m_fields[static_cast<std::size_t>(i)] = field;
        layout->addWidget(field, 1);
        if (i < 3) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            layout->addWidget(dot);
        }
    }
    setFocusProxy(m_fields[0]);
    UpdateMargins();
}

int CIpAddressEdit::FrameWidth() const
{
    QStyleOptionFrame option;
    option.initFrom(this);
    return std::max(1, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this));
}

void CIpAddressEdit::UpdateMargins()
{
    const int frame = FrameWidth();
    // The frame line and the inner line some styles draw beside it.
    layout()->setContentsMargins(frame + 1, frame + 1, frame + 1, frame + 1);
}

void CIpAddressEdit::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect();
    option.lineWidth = FrameWidth();
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (hasFocus() || std::any_of(m_fields.begin(), m_fields.end(), [](QLineEdit* f) { return f->hasFocus(); }))
        option.state |= QStyle::State_HasFocus;
    // The panel the style draws for an edit box: its background and its frame.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

std::uint32_t CIpAddressEdit::Address() const
{
    std::uint32_t address = 0;
    for (QLineEdit* field : m_fields)
        address = address << 8 | static_cast<std::uint32_t>(std::min(field->text().toInt(), 255));
    return address;
}

void CIpAddressEdit::SetAddress(std::uint32_t hostAddress)
{
    for (int i = 0; i < 4; ++i)
        m_fields[static_cast<std::size_t>(i)]->setText(QString::number(hostAddress >> (24 - 8 * i) & 0xFF));
}

bool CIpAddressEdit::IsBlank() const
{
    return std::all_of(m_fields.begin(), m_fields.end(), [](QLineEdit* field) { return field->text().isEmpty(); });
}

void CIpAddressEdit::Clear()
{
    for (QLineEdit* field : m_fields)
        field->clear();
}

QWidget* CIpAddressEdit::TabStopBefore() const
{
    QWidget* first = m_fields[0];
    for (QWidget* widget = first->previousInFocusChain(); widget != nullptr && widget != first;
         widget = widget->previousInFocusChain()) {
        if (IndexOf(widget) < 0 && widget != this && widget->window() == window() && widget->isEnabled() &&
            widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr)
            return widget;
    }
    return nullptr;
}

int CIpAddressEdit::IndexOf(QObject* field) const
{
    for (int i = 0; i < 4; ++i)
        if (m_fields[static_cast<std::size_t>(i)] == field)
            return i;
    return -1;
}

void CIpAddressEdit::OnTextEdited(int index)
{
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    // An octet above 255 becomes 255, as the address control of the desktop does.
    if (field->text().toInt() > 255)
        field->setText(QStringLiteral("255"));
    if (field->text().size() == 3 && index < 3) {
        QLineEdit* next = m_fields[static_cast<std::size_t>(index) + 1];
        next->setFocus();
        next->selectAll();
    }
}

bool CIpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index >= 0 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();  // the frame shows whether the control has the focus
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    auto moveTo = [this](int to, bool atEnd) {
        QLineEdit* target = m_fields[static_cast<std::size_t>(to)];
        target->setFocus();
        target->setCursorPosition(atEnd ? static_cast<int>(target->text().size()) : 0);
    };
    // Tab and Shift+Tab leave the control from any field: it is one stop in the tab order.
    const bool backtab =
        key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) != 0);
    if (backtab && index > 0) {
        // From the first field the window's own backward step leaves the control.
        if (QWidget* before = TabStopBefore())
            before->setFocus(Qt::BacktabFocusReason);
        return true;
    }
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // The dot moves on to the next field once this one holds digits.
        if (index < 3 && !field->text().isEmpty() && !field->hasSelectedText()) {
            m_fields[static_cast<std::size_t>(index) + 1]->setFocus();
            m_fields[static_cast<std::size_t>(index) + 1]->selectAll();
        }
        return true;
    case Qt::Key_Backspace:
        if (index > 0 && field->cursorPosition() == 0 && !field->hasSelectedText()) {
            moveTo(index - 1, true);
            return true;
        }
        break;
    case Qt::Key_Left:
        if (index > 0 && field->cursorPosition() == 0 && key->modifiers() == Qt::NoModifier) {
            moveTo(index - 1, true);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (index < 3 && field->cursorPosition() == field->text().size() && key->modifiers() == Qt::NoModifier) {
            moveTo(index + 1, false);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}

void CIpAddressEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange)
        UpdateMargins();
    QFrame::changeEvent(event);
}
