// Opens the volume browser page straight on one volume of an image, the way the
// recovery-mode page does after Next: builds the current reader, reads the partition
// table, and opens the page for volume N with a stand-in parent page. The GUI driver
// then works the page like a user.
//
//   browser_page_host IMAGE.vdi VOLUME MODE [FILE_SYSTEM [no-reader]]   (GRENVALE_TEST_GPT=1: the GPT)
// MODE is 1 (Standard), 2 (Advanced) or 3 (Deep); FILE_SYSTEM replaces the volume's
// file-system name (as the volume list's custom settings do; "-" keeps it). no-reader
// opens the page with no current reader, as after a failed start-up.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "browser/win/volume_scan_dlg.h"
#include "disk/vdi_reader.h"
#include "disk/volumes/partition.h"
#include "platform/win32/window_sinks.h"
#include "resources/grenvale_resource.h"
#include "ui/application.h"
#include "ui/dialog.h"
#include "core/shared_state.h"

namespace {

struct VolumeSource : PartitionOwner {};

// The page the browser goes back to; its window says which page it stands for.
class HostParent : public ui::Dialog {
public:
    HostParent(const VolumeRecord& volume, int mode)
        : ui::Dialog(IDD_PARCEMODENTFSDLG), volume_(volume), mode_(mode) {}

protected:
    bool onInitDialog() override {
        SetWindowTextW(hwnd(), L"Browser host");
        grenvale::WizardPage::openFrom(*this, new VolumeScanDlg(*this, volume_, mode_));
        return true;
    }
    void onCancel() override { endDialog(IDCANCEL); }
    void onOK() override {}

private:
    VolumeRecord volume_;
    int mode_;
};

platform::win32::WindowMessageSink readerMessages;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    ui::Application::initCommonControls(ICC_WIN95_CLASSES);
    PellicorShared& state = sharedState();
    state.rootItemText = L"ROOT";
    state.messages = &readerMessages;
    auto* reader = new FileReadSeekVdi(state);
    if (!reader->open(argv[1])) {
        delete reader;
        return 3;
    }
    state.replaceCurrentReader(reader);
    VolumeSource source;
    Partition scanner(state);
    scanner.ownerDialog = &source;
    // GRENVALE_TEST_GPT=1: the GPT entries, as "GPT format" on the drive-parsing page.
    if (const wchar_t* gpt = _wgetenv(L"GRENVALE_TEST_GPT"); gpt != nullptr && gpt[0] == L'1') scanner.useGpt = 1;
    scanner.scanPartitionTable(reader);
    long index = std::wcstol(argv[2], nullptr, 10);
    if (index < 0 || static_cast<size_t>(index) >= source.volumes.size()) return 4;
    VolumeRecord volume = source.volumes[static_cast<size_t>(index)];
    volume.volumeNumberText = std::to_wstring(index);
    if (argc > 4 && std::wcscmp(argv[4], L"-") != 0) volume.fileSystemName = argv[4];
    if (argc > 5 && std::wcscmp(argv[5], L"no-reader") == 0) state.replaceCurrentReader(nullptr);
    HostParent parent(volume, static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    parent.doModal();
    state.replaceCurrentReader(nullptr);
    return 0;
}
