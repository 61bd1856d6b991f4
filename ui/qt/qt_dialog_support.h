#pragma once
// What the Qt dialogs share: the dialog font over Qt, dialog-unit geometry, the blocking runner
// and plain-text labels.
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "ui/dialog_font.h"

// The system font as Qt's platform theme reports it.
class CQtFontSystem : public IFontSystem {
public:
    std::optional<SFontDescription> IconTitleFont() const override;
};

// A widget as a window for ApplyDialogFont.
class CQtFontWindow : public IFontWindow {
public:
    explicit CQtFontWindow(QWidget& widget) : m_widget(widget) {}
    void SetFont(const SFontDescription& font, bool redraw) override;
    void ForEachChild(const std::function<void(IFontWindow&)>& visit) override;

private:
    QWidget& m_widget;
};

QFont ToQFont(const SFontDescription& description);
// The process-wide dialog font as a Qt font; the application font when the system gave none.
QFont DialogQFont();
// Applies the dialog font to the window and its direct children.
void ApplyDialogFontTo(QWidget& window);

// Converts dialog-template units to pixels from a font's average character width and height,
// as dialog templates are measured: a horizontal unit is a quarter of the average width, a
// vertical one an eighth of the height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int X(int units) const { return (units * m_nBaseX + 2) / 4; }
    int Y(int units) const { return (units * m_nBaseY + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

private:
    int m_nBaseX;
    int m_nBaseY;
};

// Runs blocking work on a worker thread while the calling (user-interface) thread keeps
// repainting; the user's input that arrives meanwhile is dropped, never delivered afterwards. The window owning it asks
// Blocking() to drop the timer ticks and close requests that arrive meanwhile.
class CQtBlockingRunner {
public:
    // Starts the worker thread; replaceable so that a test can make it fail as the system does
    // (std::system_error) when no thread can be had.
    std::function<std::thread(std::function<void()>)> m_startThread = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };

    // Runs `work` on a worker thread; rethrows what it threw, or the failure to start the thread.
    void Run(const std::function<void()>& work);
    bool Blocking() const { return m_nDepth > 0; }

private:
    int m_nDepth = 0;
};

// A static text control: plain text (never rich text: labels show printer and device-list
// texts), transparent to the mouse like a static control.
QLabel* MakeStaticText(QWidget* parent, const QString& text);
