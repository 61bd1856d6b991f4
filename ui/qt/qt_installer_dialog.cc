/*
 * Shows the installer dialog and passes the user's steps to the workflow through the actions
 * pointer, while the workflow reads and changes the controls by id. Build makes the controls once
 * and registers them in m_controls, where the by-id methods find them. EndDialog records the
 * result before closing the window, and the step handlers test that result so that no step starts
 * after the end. The combo box entries and m_itemData are parallel lists and must change together.
 * The actions must be set before RunModal and cleared before the object behind them goes away.
 */
#include "ui/qt/qt_installer_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolTip>

#include "ui/alpha_bitmap.h"
#include "ui/qt/ip_address_edit.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_art.h"
#include "ui/qt/qt_status_dialog.h"
#include "ui/send_status_dlg.h"

namespace {

// The places of dialog 102 in dialog units: the English template, and the Japanese one, which
// is taller and has its buttons, combo box and address control lower down.
struct STemplateLayout {
    // Only what differs between the two templates is kept here; the x positions and the remaining
    // sizes are constants in Build.
    int width, height;
    int buttonY;
    int comboY;
    int addressY, addressHeight;
    const char* okText;
    const char* cancelText;
    const char* backText;
};

// The initialisers are positional: English is 179 by 129 units, with the buttons at y 107, the
// combo box at 67, and the address control at 84 with height 12.
constexpr STemplateLayout kEnglish{179, 129, 107, 67, 84, 12, "OK", "Cancel", "&Back"};
constexpr STemplateLayout kJapanese{179, 141, 120, 72, 93, 15, "インストール", "キャンセル", "戻る(&B)"};

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// The status window driving the workflow's CSendStatusDlg.
class CStatusActions : public IStatusActions {
public:
    explicit CStatusActions(CSendStatusDlg& status) : m_status(status) {}
    void OnTimer(int timerId) override { m_status.OnTimer(timerId); }
    void OnRightButtonDoubleClick(bool bLeftButton, bool bShift, bool bCtrl) override
    {
        m_status.OnRightButtonDoubleClick(bLeftButton, bShift, bCtrl);
    }
    void OnOK() override { m_status.OnOK(); }
    void OnCancel() override { m_status.OnCancel(); }

private:
    // Not owned; RunStatusDialog keeps the adapter only for the duration of one call.
    CSendStatusDlg& m_status;
};

}  // namespace

CQtInstallerDialog::CQtInstallerDialog(ELanguage language, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_language(language)
{
    Build();
}

CQtInstallerDialog::~CQtInstallerDialog() = default;

void CQtInstallerDialog::Build()
{
    // Any language other than Japanese gets the English layout.
    const STemplateLayout& layout = m_language == ELanguage::Japanese ? kJapanese : kEnglish;
    // Laid out with the dialog font, which replaces the template's font.
    const CDialogUnits du(DialogQFont());
    setWindowTitle(QStringLiteral("Vantor Firmware Installer"));
    // With a base width of 7 and a height of 16 pixels, the English template becomes (179 * 7 + 2)
    // / 4 = 313 by (129 * 16 + 4) / 8 = 258 pixels.
    setFixedSize(du.X(layout.width), du.Y(layout.height));
    setObjectName(QStringLiteral("dialog102"));

    // Registers a control under its id as well as placing it; a widget that skips this step cannot
    // be reached by the methods that take an id.
    auto place = [this](int id, QWidget* widget, const QRect& rect) {
        widget->setGeometry(rect);
        widget->setObjectName(QStringLiteral("control%1").arg(id));
        widget->setProperty("controlId", id);
        m_controls[id] = widget;
    };

    // Template order, which is also the tab order.
    m_pOk = new QPushButton(QString::fromUtf8(layout.okText), this);
    m_pOk->setDefault(true);
    place(IDC_OK, m_pOk, du.Rect(124, layout.buttonY, 46, 16));

    m_pHeader = new QLabel(this);
    m_pHeader->setPixmap(TemplateHeader());
    m_pHeader->installEventFilter(this);  // a click shows the window's menu, as its icon would
    // The position is in dialog units but the size is the picture's own, so the pixmap has to be
    // set before this line.
    place(IDC_HEADER, m_pHeader, QRect(QPoint(du.X(6), du.Y(6)), m_pHeader->pixmap().size()));

    const struct {
        const char* caption;
        int captionY;
        int id;
    } rows[] = {{"Model:", 30, IDC_MODEL}, {"Version:", 41, IDC_VERSION}, {"Port:", 52, IDC_PORT}};
    // Captions go in m_captions without an id, so SetControlText cannot change them; only the
    // value labels, empty at first, are registered.
    for (const auto& row : rows) {
        QLabel* caption = MakeStaticText(this, QString::fromLatin1(row.caption));
        caption->setGeometry(du.Rect(12, row.captionY, 31, 8));
        m_captions.push_back(caption);
        place(row.id, MakeStaticText(this, QString()), du.Rect(45, row.captionY, 120, 10));
    }

    m_pCombo = new QComboBox(this);
    m_pCombo->setEditable(false);
    m_pCombo->setInsertPolicy(QComboBox::NoInsert);
    m_pCombo->setMaxVisibleItems(8);
    m_pCombo->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pCombo->installEventFilter(this);
    // The template layout has no height for the combo box; the style's size hint supplies it.
    place(IDC_COMBO, m_pCombo, QRect(du.X(12), du.Y(layout.comboY), du.X(156), m_pCombo->sizeHint().height()));
    // Connected to activated, not to a change of index, so that a selection made by ComboSelect
    // does not come back to the workflow as a user action.
    connect(m_pCombo, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (m_pActions != nullptr)
            m_pActions->OnComboSelChange();
    });

    m_pAddress = new CIpAddressEdit(this);
    place(IDC_IPADDRESS, m_pAddress, du.Rect(12, layout.addressY, 96, layout.addressHeight));

    auto* cancel = new QPushButton(QString::fromUtf8(layout.cancelText), this);
    place(IDC_CANCEL, cancel, du.Rect(24, layout.buttonY, 46, 16));
    auto* back = new QPushButton(QString::fromUtf8(layout.backText), this);
    place(IDC_BACK, back, du.Rect(74, layout.buttonY, 46, 16));

    connect(m_pOk, &QPushButton::clicked, this, [this] {
        if (m_pActions != nullptr && !m_nResult)
            m_pActions->OnOK();
    });
    // Goes through reject so that the button, Escape and closing the window share the same checks.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(back, &QPushButton::clicked, this, [this] {
        if (m_pActions != nullptr && !m_nResult)
            m_pActions->OnBack();
    });
}

QWidget* CQtInstallerDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

int CQtInstallerDialog::RunModal()
{
    // The workflow may have called EndDialog already, during its initialisation. Starting the
    // event loop then would leave a dialog open that nothing is going to close.
    if (!m_nResult)
        exec();
    return m_nResult.value_or(QDialog::result());
}

void CQtInstallerDialog::RunBlocking(const std::function<void()>& work)
{
    // Returns only when the work is done, although this thread goes on handling events meanwhile.
    // The work runs on another thread, so it must not touch widgets directly; what it throws is
    // rethrown here.
    m_runner.Run(work);
}

bool CQtInstallerDialog::HasControl(int id) const
{
    return Control(id) != nullptr;
}

void CQtInstallerDialog::SetControlText(int id, const std::string& text)
{
    // An unknown id gives null, which both casts pass on as null. The combo box and the address
    // control match neither type, so a text sent to them is ignored.
    QWidget* control = Control(id);
    if (auto* button = qobject_cast<QPushButton*>(control))
        button->setText(Text(text));
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(Text(text));
}

void CQtInstallerDialog::EnableControl(int id, bool enable)
{
    if (QWidget* control = Control(id))
        control->setEnabled(enable);
}

void CQtInstallerDialog::ShowControl(int id, bool show)
{
    if (QWidget* control = Control(id))
        control->setVisible(show);
}

void CQtInstallerDialog::SetFocus(int id)
{
    if (QWidget* control = Control(id))
        control->setFocus(Qt::OtherFocusReason);
}

// May be called again: the about action is made only once, while the icon and font are set each
// time. With an empty text there is no action, and therefore no F1 and no window menu.
void CQtInstallerDialog::PrepareWindow(const std::string& aboutItemText)
{
    // There is no window menu here: the about item goes in the context menu and on F1.
    if (!aboutItemText.empty() && m_pAboutAction == nullptr) {
        m_pAboutAction = new QAction(Text(aboutItemText), this);
        m_pAboutAction->setShortcut(QKeySequence(Qt::Key_F1));
        m_pAboutAction->setShortcutContext(Qt::WindowShortcut);
        connect(m_pAboutAction, &QAction::triggered, this, [this] {
            if (m_pActions != nullptr && !m_nResult)
                m_pActions->OnAboutBox();
        });
        // The menu exists only while it is shown, so the action must belong to the dialog itself
        // for F1 to work at other times.
        addAction(m_pAboutAction);
        // Where X11 window managers keep the window menu to themselves, the header picture
        // stands in for it: its tool tip names the about item and a click opens the menu.
        m_pHeader->setToolTip(tr("%1 (F1, or click here)").arg(m_pAboutAction->iconText()));
        m_pHeader->setCursor(Qt::PointingHandCursor);
    }
    setWindowIcon(ApplicationIcon());
    ApplyDialogFontTo(*this);
}

// Each failure returns before the label is touched, so the picture it already shows stays in
// place.
bool CQtInstallerDialog::ShowHeaderImage()
{
    // On a screen above 1x the header is composed from the sources drawn at 2x, not stretched.
    const int scale = ArtScaleFor(m_pHeader->devicePixelRatioF());
    CAlphaBitmap bitmap(ArtResources(scale));
    // The button colour is blended into the picture, so a later palette change shows only after
    // this method runs again.
    const QColor face = palette().color(QPalette::Button);
    if (!bitmap.LoadSources() ||
        !bitmap.Compose(SRgb{static_cast<std::uint8_t>(face.red()), static_cast<std::uint8_t>(face.green()),
                             static_cast<std::uint8_t>(face.blue())}))
        return false;
    const QImage image = ImageFromSection(*bitmap.Picture());
    if (image.isNull())
        return false;
    QPixmap picture = QPixmap::fromImage(image);
    // The ratio must be set before the resize, which uses the logical size: a picture 400 pixels
    // wide at scale 2 makes the label 200 wide.
    picture.setDevicePixelRatio(scale);
    m_pHeader->setPixmap(picture);
    m_pHeader->resize(picture.deviceIndependentSize().toSize());
    return true;
}

int CQtInstallerDialog::ComboInsert(int index, const std::string& text, const CPortInfo* itemData)
{
    // Out-of-range positions are moved to the nearest end: with 3 entries, -1 becomes 0 and 7
    // becomes 3. The iterator arithmetic below relies on this, and the caller gets back the
    // position really used.
    index = std::clamp(index, 0, m_pCombo->count());
    m_pCombo->insertItem(index, Text(text));
    m_itemData.insert(m_itemData.begin() + index, itemData);
    return index;
}

void CQtInstallerDialog::ComboAppend(const std::vector<std::pair<std::string, const CPortInfo*>>& entries)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(entries.size()));
    m_itemData.reserve(m_itemData.size() + entries.size());
    for (const auto& [text, itemData] : entries) {
        texts.push_back(Text(text));
        // The data goes in before the texts, so anything reacting to the model's insertion already
        // finds an item data entry for each new row.
        m_itemData.push_back(itemData);
    }
    // One insertion into the model, not one (with its notifications) per entry.
    m_pCombo->insertItems(m_pCombo->count(), texts);
}

int CQtInstallerDialog::ComboCount() const
{
    return m_pCombo->count();
}

std::string CQtInstallerDialog::ComboText(int index) const
{
    if (index < 0 || index >= m_pCombo->count())
        return {};
    return m_pCombo->itemText(index).toStdString();
}

const CPortInfo* CQtInstallerDialog::ComboItemData(int index) const
{
    // Accepts the -1 that ComboSelection gives when nothing is selected, and answers null.
    if (index < 0 || static_cast<std::size_t>(index) >= m_itemData.size())
        return nullptr;
    return m_itemData[static_cast<std::size_t>(index)];
}

int CQtInstallerDialog::ComboSelection() const
{
    return m_pCombo->currentIndex();
}

void CQtInstallerDialog::ComboSelect(int index)
{
    m_pCombo->setCurrentIndex(index);  // "activated" is sent for the user's choices only
}

// Widens the drop-down list to its longest entry; call it after the entries and the font are in
// place, since it measures both.
void CQtInstallerDialog::FitComboDropDown()
{
    QAbstractItemView* list = m_pCombo->view();
    const QFontMetrics metrics(m_pCombo->font());
    int widest = 0;
    for (int i = 0; i < m_pCombo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(m_pCombo->itemText(i)));
    // Room for the item margins, the frame and a scroll bar beside the text.
    const int margins = 2 * list->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list) +
                        4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 8;
    // The present minimum takes part, so the list only grows. With a box of 300, a widest text of
    // 340 and margins of 40 it becomes 380, and stays so if shorter entries follow.
    const int width = std::max({list->minimumWidth(), m_pCombo->width(), widest + margins});
    list->setMinimumWidth(width);
}

std::uint32_t CQtInstallerDialog::GetAddress() const
{
    return m_pAddress->Address();
}

void CQtInstallerDialog::SetAddress(std::uint32_t hostAddress)
{
    m_pAddress->SetAddress(hostAddress);
}

void CQtInstallerDialog::BeginBusyCursor()
{
    // Qt keeps override cursors on a stack, so each call needs exactly one EndBusyCursor, also
    // when the work in between fails.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CQtInstallerDialog::EndBusyCursor()
{
    QApplication::restoreOverrideCursor();
}

void CQtInstallerDialog::ShowAboutBox(const std::string& text)
{
    CQtAboutDialog about(Text(text), this);
    about.exec();
}

int CQtInstallerDialog::RunStatusDialog(CSendStatusDlg& status)
{
    CQtStatusDialog window(this);
    CStatusActions actions(status);
    // The actions are set before OnInitDialog, so that whatever it starts in the window can
    // already reach the status object.
    window.SetActions(&actions);
    status.OnInitDialog(window);
    const int result = window.RunModal();
    // The status object was given the window in OnInitDialog, so it is told of the end while the
    // window still exists.
    status.OnDestroy();
    // Locals die in reverse order, the adapter before the window; clearing the pointer keeps the
    // window from calling a destroyed adapter.
    window.SetActions(nullptr);
    return result;
}

void CQtInstallerDialog::EndDialog(int result)
{
    // The first result wins; later calls change nothing.
    if (m_nResult)
        return;
    // Stored before done, so handlers that run during the closing already see the dialog as ended,
    // and RunModal sees it even if exec never started.
    m_nResult = result;
    done(result);
}

void CQtInstallerDialog::accept()
{
    // Enter reaches the default button, whose click is the OK handler; nothing else ends the
    // dialog behind the workflow's back.
}

// Only asks the workflow and does not call the base class: the window stays open until the
// workflow answers with EndDialog. Requests made without actions, after the end, or during
// blocking work are dropped.
void CQtInstallerDialog::reject()
{
    // Escape and the Cancel button.
    if (m_pActions != nullptr && !m_nResult && !m_runner.Blocking())
        m_pActions->OnCancel();
}

void CQtInstallerDialog::closeEvent(QCloseEvent* event)
{
    // An accepted close event would hide the window at once, before the workflow has decided
    // whether the dialog may end.
    event->ignore();
    reject();
}

void CQtInstallerDialog::contextMenuEvent(QContextMenuEvent* event)
{
    ShowWindowMenu(event->globalPos());
}

void CQtInstallerDialog::ShowWindowMenu(const QPoint& globalPos)
{
    if (m_pAboutAction == nullptr)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    // Adding the action does not hand over ownership, so it outlives this local menu and can be
    // used again.
    menu.addAction(m_pAboutAction);
    menu.exec(globalPos);
}

// An empty optional, whether from missing actions or from the workflow, makes the event filter
// hide the tool tip.
std::optional<QString> CQtInstallerDialog::ComboToolTip() const
{
    if (m_pActions == nullptr)
        return std::nullopt;
    auto text = m_pActions->ComboToolTipText();
    if (!text)
        return std::nullopt;
    return Text(*text);
}

bool CQtInstallerDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pHeader && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_pAboutAction != nullptr && !m_nResult) {
        // Opens at the lower left corner of the picture, like a menu dropping down from it.
        ShowWindowMenu(m_pHeader->mapToGlobal(QPoint(0, m_pHeader->height())));
        return true;
    }
    if (watched == m_pCombo && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto text = ComboToolTip())
            // Escaped: a tool tip would otherwise read an entry that looks like markup as rich text.
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text->toHtmlEscaped()),
                               m_pCombo);
        else
            QToolTip::hideText();
        // Taken in both cases, so the combo box does not go on to handle the tool tip event
        // itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
