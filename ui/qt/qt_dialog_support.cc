#include "ui/qt/qt_dialog_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMetaObject>

#include <exception>
#include <thread>

std::optional<SFontDescription> CQtFontSystem::IconTitleFont() const
{
    const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.family().isEmpty())
        return std::nullopt;
    SFontDescription description;
    description.m_strFamily = font.family().toStdString();
    description.m_dPointSize = font.pointSizeF();
    description.m_nWeight = font.weight();
    description.m_bItalic = font.italic();
    return description;
}

void CQtFontWindow::SetFont(const SFontDescription& font, bool redraw)
{
    m_widget.setFont(ToQFont(font));
    if (redraw)
        m_widget.update();
}

void CQtFontWindow::ForEachChild(const std::function<void(IFontWindow&)>& visit)
{
    for (QObject* child : m_widget.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->isWindow())
            continue;
        CQtFontWindow window(*widget);
        visit(window);
    }
}

QFont ToQFont(const SFontDescription& description)
{
    QFont font(QString::fromStdString(description.m_strFamily));
    if (description.m_dPointSize > 0)
        font.setPointSizeF(description.m_dPointSize);
    font.setWeight(static_cast<QFont::Weight>(description.m_nWeight));
    font.setItalic(description.m_bItalic);
    return font;
}

QFont DialogQFont()
{
    const auto& font = GetDialogFont(CQtFontSystem());
    return font ? ToQFont(*font) : QApplication::font();
}

void ApplyDialogFontTo(QWidget& window)
{
    CQtFontWindow target(window);
    ApplyDialogFont(&target, GetDialogFont(CQtFontSystem()));
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_nBaseX = std::max(1, (letters / 26 + 1) / 2);
    m_nBaseY = std::max(1, metrics.height());
}

namespace {

// Drops the user's input while printer work runs. Held back and delivered afterwards, a second
// click or Enter would reach a button that has changed its meaning meanwhile (Next has become
// Install), and the printer would be switched without the user having seen the install step.
class CInputDropper : public QObject {
protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            event->accept();  // taken: no shortcut (F1, Alt+B) fires for the key
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

void CQtBlockingRunner::Run(const std::function<void()>& work)
{
    std::exception_ptr error;
    QEventLoop loop;
    // A thread that cannot start throws here, before anything ran; the depth stays right.
    std::thread worker = m_startThread([&work, &error, &loop] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: the quit runs on the loop's thread, also when the work ends before exec starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    ++m_nDepth;
    {
        // Input is taken from the window system and thrown away, not left queued for later.
        CInputDropper dropper;
        QCoreApplication::instance()->installEventFilter(&dropper);
        loop.exec(QEventLoop::AllEvents);
        QCoreApplication::instance()->removeEventFilter(&dropper);
    }
    worker.join();
    --m_nDepth;
    if (error)
        std::rethrow_exception(error);
}

QLabel* MakeStaticText(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
