/*
 * Forwards each user action of the installer window unchanged to the workflow object, which it
 * holds by reference, so the workflow must outlive this adapter and any window still pointing at
 * it.
 */
#pragma once
// The installer window's user actions going to the workflow's CKestrelDlg.
#include "ui/kestrel_dlg.h"
#include "ui/qt/qt_installer_dialog.h"

class CKestrelActions : public IInstallerActions {
public:
    explicit CKestrelActions(CKestrelDlg& dlg) : m_dlg(dlg) {}
    void OnOK() override { m_dlg.OnOK(); }
    void OnBack() override { m_dlg.OnBack(); }
    void OnCancel() override { m_dlg.OnCancel(); }
    void OnComboSelChange() override { m_dlg.OnComboSelChange(); }
    void OnAboutBox() override { m_dlg.OnAboutBox(); }
    std::optional<std::string> ComboToolTipText() const override { return m_dlg.ComboToolTipText(); }

private:
    CKestrelDlg& m_dlg;
};
