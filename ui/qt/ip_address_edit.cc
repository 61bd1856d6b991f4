#include "ui/qt/ip_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(this);
        field->setFrame(false);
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
        QLineEdit* next = m_fields[static_cast<std::size_t>(index + 1)];
        next->setFocus();
        next->selectAll();
    }
}

bool CIpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    auto moveTo = [this](int to, bool atEnd) {
        QLineEdit* target = m_fields[static_cast<std::size_t>(to)];
        target->setFocus();
        target->setCursorPosition(atEnd ? static_cast<int>(target->text().size()) : 0);
    };
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // The dot moves on to the next field once this one holds digits.
        if (index < 3 && !field->text().isEmpty() && !field->hasSelectedText()) {
            m_fields[static_cast<std::size_t>(index + 1)]->setFocus();
            m_fields[static_cast<std::size_t>(index + 1)]->selectAll();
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
    if (event->type() == QEvent::EnabledChange)
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
    QFrame::changeEvent(event);
}
