#pragma once
// The installer window, dialog 102, on Qt Widgets: the controls of the template in their order
// and places (English or Japanese layout), forwarding the user's actions to the workflow.
#include <QDialog>

#include <map>
#include <optional>
#include <vector>

#include "config/messages.h"
#include "ui/installer_view.h"
#include "ui/qt/qt_dialog_support.h"

class QComboBox;
class QLabel;
class QPushButton;
class CIpAddressEdit;

// The user actions of the installer window; CKestrelDlg in the program, a recorder in tests.
class IInstallerActions {
public:
    virtual ~IInstallerActions() = default;
    virtual void OnOK() = 0;
    virtual void OnBack() = 0;
    virtual void OnCancel() = 0;
    virtual void OnComboSelChange() = 0;
    virtual void OnAboutBox() = 0;
    // The combo box's tool tip text; nullopt for none.
    virtual std::optional<std::string> ComboToolTipText() const = 0;
};

class CQtInstallerDialog : public QDialog, public IInstallerView {
    Q_OBJECT
public:
    explicit CQtInstallerDialog(ELanguage language, QWidget* parent = nullptr);
    ~CQtInstallerDialog() override;

    // Where the user's actions go; null drops them.
    void SetActions(IInstallerActions* actions) { m_pActions = actions; }
    // The result given to EndDialog; nullopt while the dialog runs.
    std::optional<int> Result() const { return m_nResult; }
    // Runs the window modally until EndDialog; returns at once when it has already ended.
    int RunModal();

    // The control with this template id, or null.
    QWidget* Control(int id) const;
    // The static texts without id ("Model:", "Version:", "Port:") in template order.
    const std::vector<QLabel*>& Captions() const { return m_captions; }
    // The tool tip the combo box would show now; nullopt for none.
    std::optional<QString> ComboToolTip() const;
    // The about item of the context menu; null when the window has none.
    QAction* AboutAction() const { return m_pAboutAction; }
    // What runs the printer exchanges, for tests that make its worker thread fail.
    CQtBlockingRunner& Runner() { return m_runner; }

    // IBlockingRunner
    void RunBlocking(const std::function<void()>& work) override;
    // IInstallerView
    bool HasControl(int id) const override;
    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetFocus(int id) override;
    void PrepareWindow(const std::string& aboutItemText) override;
    bool ShowHeaderImage() override;
    int ComboInsert(int index, const std::string& text, const CPortInfo* itemData) override;
    void ComboAppend(const std::vector<std::pair<std::string, const CPortInfo*>>& entries) override;
    int ComboCount() const override;
    std::string ComboText(int index) const override;
    const CPortInfo* ComboItemData(int index) const override;
    int ComboSelection() const override;
    void ComboSelect(int index) override;
    void FitComboDropDown() override;
    std::uint32_t GetAddress() const override;
    void SetAddress(std::uint32_t hostAddress) override;
    void BeginBusyCursor() override;
    void EndBusyCursor() override;
    void ShowAboutBox(const std::string& text) override;
    int RunStatusDialog(CSendStatusDlg& status) override;
    void EndDialog(int result) override;

protected:
    void reject() override;
    void accept() override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    // The menu with the about item, at a place of the screen.
    void ShowWindowMenu(const QPoint& globalPos);

    ELanguage m_language;
    IInstallerActions* m_pActions = nullptr;
    CQtBlockingRunner m_runner;
    std::map<int, QWidget*> m_controls;
    std::vector<QLabel*> m_captions;
    QPushButton* m_pOk = nullptr;
    QComboBox* m_pCombo = nullptr;
    CIpAddressEdit* m_pAddress = nullptr;
    QLabel* m_pHeader = nullptr;
    QAction* m_pAboutAction = nullptr;
    std::vector<const CPortInfo*> m_itemData;  // beside the combo box entries, same order
    std::optional<int> m_nResult;
};
