#include "ui/qt/qt_message_box_look.h"

#include "ui/qt/qt_art.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>

int CaptionWidth(const QString& caption, const QFont& font)
{
    QFont title(font);
    title.setBold(true);
    const QFontMetrics metrics(title);
    // A title bar is about twice the text's height; the icon and each button take a square of it.
    const int bar = 2 * metrics.height();
    return metrics.horizontalAdvance(caption) + 4 * bar + 2 * metrics.averageCharWidth();
}

namespace {

QStyle::StandardPixmap StandardPixmapOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical:
        return QStyle::SP_MessageBoxCritical;
    case QMessageBox::Warning:
        return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Information:
        return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Question:
        return QStyle::SP_MessageBoxQuestion;
    case QMessageBox::NoIcon:
        break;
    }
    return QStyle::SP_CustomBase;
}

const char* KindOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical:
        return "stop";
    case QMessageBox::Warning:
        return "exclamation";
    case QMessageBox::Information:
        return "information";
    default:
        return "";
    }
}

// Draws the box's standard icon for the device pixel ratio of the screen it shows on. Done when
// the box is shown, after QMessageBox has set the picture of its own (drawn at 1x).
void DrawIconAtScreenScale(QMessageBox& box)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (box.icon() == QMessageBox::NoIcon || label == nullptr)
        return;
    QScreen* screen = box.screen() != nullptr ? box.screen() : QApplication::primaryScreen();
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : box.devicePixelRatioF();
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    // The build's own pictures (48 and 96 pixels): a style may have its icons in one small size
    // only (Fusion: 32 pixels, stretched to 48 at 1x and to 96 at 2x).
    QIcon icon = MessageBoxIcon(KindOf(box.icon()));
    if (icon.isNull())
        icon = box.style()->standardIcon(StandardPixmapOf(box.icon()), nullptr, &box);
    if (!icon.isNull())
        label->setPixmap(icon.pixmap(QSize(size, size), ratio));
}

class CIconAtScale : public QObject {
public:
    explicit CIconAtScale(QMessageBox& box) : QObject(&box), m_box(box) { box.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_box && (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal))
            DrawIconAtScreenScale(m_box);
        return false;
    }

private:
    QMessageBox& m_box;
};

}  // namespace

void FitMessageBox(QMessageBox& box)
{
    // QMessageBox sizes itself from its layout: a spacer across the last row sets the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(
            new QSpacerItem(CaptionWidth(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    new CIconAtScale(box);  // owned by the box
}
