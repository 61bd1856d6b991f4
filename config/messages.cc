// Message texts in English and Japanese, byte for byte as the installer shows them.
#include "config/messages.h"

#include <array>

namespace {

struct SMessageText {
    std::uint32_t id;
    const char* english;
    const char* japanese;
};

// The numbers here must stay clear of 200 to 205: Load searches this table first, so a message
// with such a number would hide the build string. Where a text holds "%s", both languages need it,
// as in 163 and 164, or the argument is lost in one of them.
constexpr SMessageText kMessages[] = {
    {IDS_ABOUTBOX, "&About Firmware Installer...", "バージョン情報(&A)..."},
    {IDS_SOCKET_INIT_FAILED, "Failed to initialize Windows socket.", "Windows ソケットの初期化に失敗しました。"},
    {IDS_USER_INPUT, "User Input (Fill in IP address below)", "ユーザー入力"},
    {IDS_INSTALL, "Install", "インストール"},
    {IDS_NEXT, "&Next", "次へ(&N)"},
    {IDS_AUTO_DETECT, "Automatic Detection", "自動検出"},
    {IDS_FATAL_ERROR, "Fatal error.", "致命的なエラー"},
    {IDS_NO_PRINTER_NETWORK, "Cannot find a printer.\nFill in IP address again or turn on main power switch.",
     "プリンタが見つかりません。\nIPアドレスが間違っているか、メイン電源スイッチがOFFになっています。"},
    {IDS_NO_PRINTER_USB, "Cannot find a printer.\nConnect USB cable with PC and printer or turn on main power switch.",
     "プリンタが見つかりません。\nUSBケーブルが外れているか、メイン電源スイッチがOFFになっています。"},
    {IDS_WRONG_MODEL, "This installer doesn't support %s.\nDownload a proper installer for your printer.",
     "インストーラ対応機種が異なります。\nお使いの機種にあった %s 用のインストーラをご使用ください。"},
    {IDS_UP_TO_DATE, "Current version is %s. \nInstallation is not necessary.",
     "現在のバージョンは %s です。\nインストールは必要ありません。"},
    {IDS_TURN_OFF_SUB_POWER, "Turn off SUB power switch.", "サブ電源スイッチを切ってください。"},
    {IDS_CORRUPTED, "This installer is corrupted.\nDownload another installer.",
     "インストーラが壊れています。\nもう一度、インストーラをダウンロードして下さい。"},
    {IDS_SEND_FAILED,
     "Failed to send firmware.\nTurn off main power switch and turn it on,\nthen try installation again.",
     "ファームウェアの送信に失敗しました。\nメイン電源スイッチを入れ直して、もう一度インストールをしてください。"},
    {IDS_INSTALL_FAILED,
     "Failed to install firmware.\nTurn off main power switch and turn it on,\nthen try installation again.",
     "インストールに失敗しました。\nメイン電源スイッチを入れ直して、もう一度インストールをして下さい。"},
    {IDS_ALREADY_RUNNING, "Execution Error.\nThe previous installer is still executing.",
     "インストーラはすでに起動しています。"},
    {IDS_INSTALL_FAILED_SUM,
     "Failed to install firmware.\n\nIf the \"SUM ERROR\" appears on the LCD,  push \"ENTER\" button on the panel and "
     "then try installation again.",
     "インストールに失敗しました。\n\nパネルに\"SUM "
     "ERROR\"が表示されている場合には\nパネルの\"ENTER\"ボタンを押して、もう一度インストールしてください。\n\n\"SUM "
     "ERROR\"が表示されていない場合には\nメイン電源スイッチを入れ直して、もう一度インストールしてください。"},
    {IDS_BAD_PARAMETER, "Illegal command parameter.", "起動パラメータが不正です。"},
    {IDS_SENDING, "Sending firmware...", "ファームウェアを送っています..."},
    {IDS_INSTALLING,
     "Installing and checking firmware...\nDon't turn off main power switch until finishing installation.\n\nIf not, "
     "Turn off main power switch and turn it on,\nthen try installation again. ",
     "ファームウェアをインストール、確認をしています。\nインストールが終了するまで、メイン電源スイッチには触らないよう"
     "にしてください。"},
    {IDS_INSTALLING_IPL,
     "Installing and checking firmware...\nIf the \"COMPLETED\" apperas on the Panel,\nturn off sub main power switch "
     "and wait for a while.",
     "ファームをインストール、確認しています。\n\"COMPLETED\"が表示されたら、サブ電源を切り、しばらくお待ちください。"},
    {IDS_CONFIRM_EXIT, "Are you sure to exit without installation?",
     "インストールが完了していませんが、終了してもよろしいですか？"},
    {IDS_SUCCEEDED, "The installation of firmware was successful.", "インストールが完了しました。"},
    {IDS_APP_TITLE, "Vantor Firmware Installer", "Vantor Firmware Installer"},
};

}  // namespace

// Returns a fresh copy, so callers may change or keep the text without touching the table.
std::optional<std::string> CStringTable::Load(std::uint32_t id) const
{
    for (const SMessageText& message : kMessages) {
        if (message.id == id)
            return std::string(m_language == ELanguage::Japanese ? message.japanese : message.english);
    }
    // Numbers outside the table end here: 204 gives the model code string if the build has one,
    // while 102 gives nullopt because BuildString refuses it.
    return m_config.BuildString(id);
}

std::span<const std::uint32_t> MessageIds()
{
    // The array is filled once, on the first call, and has static storage, so the returned span
    // stays valid after the function returns. Its size follows kMessages, and its order is the
    // table's order. Build string numbers are not included.
    static const auto ids = [] {
        std::array<std::uint32_t, std::size(kMessages)> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = kMessages[i].id;
        return all;
    }();
    return ids;
}

ELanguage LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang)
{
    // The order of this list is the precedence. The first value with text settles the result even
    // when it is not Japanese: LC_ALL "C" with LANG "ja_JP.UTF-8" gives English.
    for (const char* value : {lcAll, lcMessages, lang}) {
        // An empty variable is passed over just like an unset one. The null test has to come
        // before the dereference.
        if (value != nullptr && *value != '\0')
            return std::string_view(value).starts_with("ja") ? ELanguage::Japanese : ELanguage::English;
    }
    return ELanguage::English;
}

std::string FormatMessageText(std::string_view text, std::string_view argument)
{
    std::string result(text);
    // A plain replacement of the two characters "%s", not printf formatting, so a percent sign
    // inside the argument is inserted as it stands. With "2.00", message 164 begins "Current
    // version is 2.00". A text without the placeholder comes back unchanged and the argument is
    // ignored.
    if (auto at = result.find("%s"); at != std::string::npos)
        result.replace(at, 2, argument);
    return result;
}
