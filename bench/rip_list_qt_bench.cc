// Opening the installer window over a long RIP device list: the entries are sorted once and go
// into the combo box in one go, so the time per entry stays flat from 10,000 to 40,000 entries.
// "OneByOne" is the former way (each entry inserted at its sorted place, reading the box's texts
// to find it), kept to show what the list cost before. Runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/message_box.h"
#include "config/messages.h"
#include "base/clock.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "platform/resources.h"
#include "ui/kestrel_context.h"
#include "ui/kestrel_dlg.h"
#include "ui/qt/qt_installer_dialog.h"

namespace {

// Nicknames as a site names its printers: a few words and numbers, many sharing a start.
std::vector<std::string> Nicknames(std::int64_t count)
{
    static const char* const kWords[] = {"Hall", "room", "Print Shop", "annex", "Floor", "studio", "Lab"};
    std::mt19937 random(42);
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < count; ++i)
        names.push_back(std::string(kWords[random() % std::size(kWords)]) + " " + std::to_string(random() % 5000));
    return names;
}

// A failure during the initialisation would show a box; here it only counts.
class CQuietMessageBox : public IMessageBox {
public:
    EMessageResult Show(std::uint32_t, const std::string&, EMessageIcon, EMessageButtons) override
    {
        ++m_nShown;
        return EMessageResult::Ok;
    }
    int m_nShown = 0;
};

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "rip_list_qt_bench";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication application(argc, argv);
    return application;
}

// The whole initialisation of the installer window with `count` RIP printers of this model.
void BM_OpenWindowOverRipList(benchmark::State& state)
{
    Application();
    const std::vector<std::string> names = Nicknames(state.range(0));
    SBuildConfig config = BuildConfig();
    config.buildStrings[IDS_PORT_TYPE - IDS_INSTALLER_FILE] = "Ethernet1";
    const CStringTable strings(ELanguage::English, config);
    SStatusCounters counters;
    for (auto _ : state) {
        CUpdater updater;
        const SKestrelContext context{
            strings,
            SystemClock(),
            updater,
            EmbeddedResources(),
            nullptr,
            nullptr,
            [&](CPortInfoList& list) {
                for (std::size_t i = 0; i < names.size(); ++i)
                    list.Add(std::make_unique<CPortInfo>("Vantor QX-70", 0x0A000000u + static_cast<std::uint32_t>(i),
                                                         names[i]));
                return static_cast<int>(names.size());
            },
            counters,
        };
        CQtInstallerDialog window(ELanguage::English);
        CQuietMessageBox box;
        CKestrelDlg dlg(context, window, box);
        dlg.ApplyStart({true, false, 0, {}});
        dlg.OnInitDialog();
        if (box.m_nShown != 0 || window.ComboCount() != state.range(0) + 1)
            state.SkipWithError("not every entry was listed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The former fill: each entry inserted at its sorted place in the box, one at a time.
void BM_OneByOne(benchmark::State& state)
{
    Application();
    const std::vector<std::string> names = Nicknames(state.range(0));
    auto before = [](const std::string& a, const std::string& b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const int ca = std::tolower(static_cast<unsigned char>(a[i]));
            const int cb = std::tolower(static_cast<unsigned char>(b[i]));
            if (ca != cb)
                return ca < cb;
        }
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    for (auto _ : state) {
        CQtInstallerDialog window(ELanguage::English);
        for (const std::string& name : names) {
            const std::string text = name + " [ Vantor QX-70 ] ";
            int index = 0;
            const int count = window.ComboCount();
            while (index < count && !before(text, window.ComboText(index)))
                ++index;
            window.ComboInsert(index, text, nullptr);
        }
        benchmark::DoNotOptimize(window.ComboCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_OpenWindowOverRipList)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneByOne)->Arg(2500)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
