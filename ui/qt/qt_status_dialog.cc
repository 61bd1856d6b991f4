#include "ui/qt/qt_status_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QWindow>
#include <QThread>
#include <QTimer>

#include "ui/qt/qt_art.h"
#include "ui/qt/window_hints.h"

namespace {

// Dialog 136 is 227 by 49 units; the progress line and bar below the status text add 26.
constexpr int kWidth = 227;
constexpr int kTemplateHeight = 49;
constexpr int kProgressHeight = 26;

}  // namespace

CQtStatusDialog::CQtStatusDialog(QWidget* parent)
    // A caption and a frame, without the window menu and therefore without a close box. X window
    // managers take that from the Motif hints, set before the window is mapped (showEvent). Some
    // (openbox) let no hint take close or minimize away: a close request is ignored (closeEvent)
    // and a minimized window comes straight back (changeEvent).
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    const CDialogUnits du(DialogQFont());
    setObjectName(QStringLiteral("dialog136"));
    setFixedSize(du.X(kWidth), du.Y(kTemplateHeight + kProgressHeight));

    m_pText = MakeStaticText(this, QString());
    m_pText->setWordWrap(true);
    m_pText->setGeometry(du.Rect(42, 8, 180, 40));
    m_pText->setObjectName(QStringLiteral("control%1").arg(IDC_STATUS_TEXT));

    m_pIcon = new QLabel(this);
    m_pIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pIcon->setPixmap(AnimationFrame(0, devicePixelRatioF()));
    m_pIcon->setGeometry(QRect(QPoint(du.X(5), du.Y(6)), QSize(48, 48)));
    m_pIcon->setObjectName(QStringLiteral("control%1").arg(IDC_STATUS_ICON));

    m_pProgressLine = MakeStaticText(this, QString());
    m_pProgressLine->setGeometry(du.Rect(42, kTemplateHeight + 1, 180, 10));
    m_pProgressLine->setObjectName(QStringLiteral("progressLine"));
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    m_pProgressBar->setTextVisible(true);
    m_pProgressBar->setGeometry(du.Rect(42, kTemplateHeight + 12, 180, 9));

    // A dialog window does not take its parent's font: the dialog font is set as on every dialog.
    ApplyDialogFontTo(*this);
}

CQtStatusDialog::~CQtStatusDialog()
{
    m_timers.clear();
}

QWidget* CQtStatusDialog::Control(int id) const
{
    if (id == IDC_STATUS_TEXT)
        return m_pText;
    if (id == IDC_STATUS_ICON)
        return m_pIcon;
    return nullptr;
}

bool CQtStatusDialog::TimerRunning(int id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

int CQtStatusDialog::RunModal()
{
    if (!m_nResult)
        exec();
    for (auto& [id, timer] : m_timers)
        timer->stop();
    return m_nResult.value_or(QDialog::result());
}

void CQtStatusDialog::RunBlocking(const std::function<void()>& work)
{
    try {
        m_runner.Run(work);
    } catch (...) {
        DeliverPendingTicks();  // the watch goes on after a failed check
        throw;
    }
    DeliverPendingTicks();
}

void CQtStatusDialog::SetTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
}

void CQtStatusDialog::SetStatusText(const std::string& text)
{
    m_pText->setText(QString::fromStdString(text));
    Relayout();
}

void CQtStatusDialog::Relayout()
{
    // The template's text box holds five lines of its own font; a wider system font may wrap a
    // text into more. The box then grows (never shrinks, so the window does not jump back and
    // forth) and the progress line and bar move down with it.
    const CDialogUnits du(m_pText->font());
    const int needed = std::max(du.Y(40), m_pText->heightForWidth(m_pText->width()));
    if (needed <= m_pText->height())
        return;
    const int grow = needed - m_pText->height();
    m_pText->resize(m_pText->width(), needed);
    m_pProgressLine->move(m_pProgressLine->x(), m_pProgressLine->y() + grow);
    m_pProgressBar->move(m_pProgressBar->x(), m_pProgressBar->y() + grow);
    setFixedSize(width(), height() + grow);
}

void CQtStatusDialog::ShowAnimationFrame(int frame)
{
    m_pIcon->setPixmap(AnimationFrame(frame, m_pIcon->devicePixelRatioF()));
}

bool CQtStatusDialog::StartTimer(int id, std::chrono::milliseconds period)
{
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] { OnTick(id); });
    }
    timer->start(static_cast<int>(period.count()));
    return timer->isActive();
}

void CQtStatusDialog::KillTimer(int id)
{
    if (auto it = m_timers.find(id); it != m_timers.end())
        it->second->stop();
    m_pendingTicks.erase(id);
}

void CQtStatusDialog::OnTick(int id)
{
    // A tick that comes while a printer exchange runs waits for it, and ticks do not pile up:
    // a slow exchange delays the next tick instead of overlapping it.
    if (m_runner.Blocking()) {
        m_pendingTicks[id] = true;
        return;
    }
    if (m_pActions != nullptr && !m_nResult)
        m_pActions->OnTimer(id);
}

void CQtStatusDialog::DeliverPendingTicks()
{
    if (m_pendingTicks.empty() || m_runner.Blocking())
        return;
    // After the handler that ran the exchange has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_runner.Blocking())
                return;  // a new exchange took over; it delivers them when it ends
            auto pending = std::move(m_pendingTicks);
            m_pendingTicks.clear();
            for (const auto& [id, flag] : pending)
                if (TimerRunning(id))
                    OnTick(id);
        },
        Qt::QueuedConnection);
}

void CQtStatusDialog::BeginBusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CQtStatusDialog::EndBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void CQtStatusDialog::ShowProgress(const SInstallProgress& progress)
{
    const bool uiThread = QThread::currentThread() == thread();
    {
        // From any thread: keep the latest value and have the user-interface thread show it.
        std::lock_guard<std::mutex> lock(m_progressLock);
        m_latestProgress = progress;
        if (!uiThread) {
            if (!m_bProgressQueued) {
                m_bProgressQueued = true;
                QMetaObject::invokeMethod(
                    this, [this] { ApplyProgress(); }, Qt::QueuedConnection);
            }
            return;
        }
    }
    // On the user-interface thread it shows at once: the full bar of a confirmed installation
    // is drawn before the window gives way to the final message.
    ApplyProgress();
    if (isVisible()) {
        m_pProgressBar->repaint();
        m_pProgressLine->repaint();
    }
}

void CQtStatusDialog::ApplyProgress()
{
    std::optional<SInstallProgress> progress;
    {
        std::lock_guard<std::mutex> lock(m_progressLock);
        progress = std::move(m_latestProgress);
        m_latestProgress.reset();
        m_bProgressQueued = false;
    }
    if (!progress)
        return;
    if (progress->bIndeterminate) {
        m_pProgressBar->setRange(0, 0);  // a busy bar: the printer is starting, no amount to show
    } else {
        m_pProgressBar->setRange(0, 100);
        m_pProgressBar->setValue(std::clamp(progress->percent, 0, 100));
    }
    m_pProgressLine->setText(QString::fromStdString(progress->text));
}

void CQtStatusDialog::EndDialog(int result)
{
    if (m_nResult)
        return;
    m_nResult = result;
    for (auto& [id, timer] : m_timers)
        timer->stop();
    m_pendingTicks.clear();
    done(result);
}

void CQtStatusDialog::accept()
{
    if (m_pActions != nullptr)
        m_pActions->OnOK();
}

void CQtStatusDialog::reject()
{
    if (m_pActions != nullptr)
        m_pActions->OnCancel();
}

void CQtStatusDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        return;
    case Qt::Key_Escape:
        reject();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CQtStatusDialog::showEvent(QShowEvent* event)
{
    // Before the native window is mapped: window managers read the hints when they take a window
    // on and may ignore later changes (openbox does), leaving close and minimize offered.
    if (!event->spontaneous())
        ApplyMotifWmHints(*this, TitleBarOnlyHints());
    QDialog::showEvent(event);
}

void CQtStatusDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized) || m_nResult)
        return;
    // Minimizing hides the installer window with it while the printer is being updated, and
    // nothing would show how the installation ends: both come back at once.
    QTimer::singleShot(0, this, [this] {
        if (m_nResult || !isVisible())
            return;
        if (QWidget* owner = parentWidget(); owner != nullptr && owner->window()->isMinimized())
            owner->window()->setWindowState(owner->window()->windowState() & ~Qt::WindowMinimized);
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
}

void CQtStatusDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (!m_runner.Blocking())
        reject();
}

void CQtStatusDialog::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        QDialog::mouseDoubleClickEvent(event);
        return;
    }
    if (m_pActions != nullptr && !m_nResult)
        m_pActions->OnRightButtonDoubleClick((event->buttons() & Qt::LeftButton) != 0,
                                             (event->modifiers() & Qt::ShiftModifier) != 0,
                                             (event->modifiers() & Qt::ControlModifier) != 0);
}
