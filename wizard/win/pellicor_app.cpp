/*
 * Starts the application and holds its process-wide helpers. A static guard creates the named
 * mutex before theApp and keeps the creation's error code, and initInstance reads it to refuse a
 * second instance. Otherwise initInstance prepares the shared state, points reader messages at a
 * window sink and runs the image page modally as the main window. The same file provides the
 * temporary folder, web pages that a test run can log instead of opening, and an immediate process
 * end.
 */
#include "wizard/win/pellicor_app.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>

#include "disk/read_write_interface.h"
#include "platform/win32/window_sinks.h"
#include "ui/message_box.h"
#include "wizard/win/about_dialog.h"
#include "wizard/win/image_page.h"
#include "wizard/win/settings.h"

// Written by the guard during static initialisation and read by initInstance.
HANDLE singleInstanceMutex = nullptr;
DWORD singleInstanceError = 0;

namespace {

// Made during static initialisation, before theApp (same translation unit, defined
// first): the error code has to be read right after the creation.
struct SingleInstanceGuard {
    SingleInstanceGuard() {
        singleInstanceMutex = CreateMutexW(nullptr, FALSE, grenvale::kSingleInstanceMutexName);
        singleInstanceError = GetLastError();
    }
    ~SingleInstanceGuard() {
        // Closing the handle at static teardown lets a later instance create the mutex afresh.
        if (singleInstanceMutex != nullptr) CloseHandle(singleInstanceMutex);
        singleInstanceMutex = nullptr;
    }
};

SingleInstanceGuard theGuard;

// Readers report their open failures through the shared state's message sink.
platform::win32::WindowMessageSink readerMessages;

std::wstring environmentValue(const wchar_t* name) {
    wchar_t buffer[1024];
    // A return of 0 means unset or empty, and 1024 or more means the value did not fit; both give
    // an empty string.
    DWORD got = GetEnvironmentVariableW(name, buffer, 1024);
    if (got == 0 || got >= 1024) return {};
    return std::wstring(buffer, got);
}

}  // namespace

CPellicorApp theApp;

CPellicorApp::CPellicorApp() {
    PellicorShared& state = shared();
    state.searchPattern.clear();
    state.rootItemText.clear();
    state.userDiskSizeBytes = 0;
    state.userBlockSize = 0;
    state.userBlockCount = 0;
    state.currentReader = nullptr;
}

// Releases any reader a page left in the shared state.
CPellicorApp::~CPellicorApp() {
    shared().replaceCurrentReader(nullptr);
}

bool CPellicorApp::initInstance() {
    initCommonControls(ICC_WIN95_CLASSES);
    PellicorShared& state = shared();
    state.rootItemText = L"ROOT";
    state.diskSectorCount = 0;
    state.messages = &readerMessages;
    // This error means another process had already created the named mutex, so this one shows a
    // notice and ends before any page opens.
    if (singleInstanceError == ERROR_ALREADY_EXISTS) {
        ui::messageBox(nullptr, L"Another instance of application is already running",
                       grenvale::kProductTitle, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    VhdInputDialog page;
    setMainWindow(&page);
    state.driveFormatted = 0;
    state.searchPattern.clear();
    page.doModal();
    setMainWindow(nullptr);
    return false;
}

void CPellicorApp::ShowAboutBox() {
    CVelmoraAboutDlg about;
    about.doModal();
}

std::wstring CPellicorApp::MakeTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD got = GetTempPathW(MAX_PATH, buffer);
    // If GetTempPathW fails or its answer does not fit, the path is just the folder name, relative
    // to the current directory.
    std::wstring path = got > 0 && got <= MAX_PATH ? std::wstring(buffer, got) : std::wstring();
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += grenvale::kTempFolderName;
    // A folder that already exists makes this call fail, which is ignored; the path is returned
    // either way.
    CreateDirectoryW(path.c_str(), nullptr);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

namespace grenvale {

void openWebPage(const wchar_t* url, int showCommand) {
    std::wstring log = environmentValue(L"GRENVALE_TEST_SHELL_LOG");
    if (!log.empty()) {
        HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string line;
            // Each character at or above 128 is written as '?', so an address with é in it is
            // logged with ? in its place.
            for (const wchar_t* c = url; *c != 0; ++c) line += static_cast<char>(*c < 128 ? *c : '?');
            line += "\r\n";
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
        return;
    }
    ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, showCommand);
}

void endProcessNow() {
    ExitProcess(0);
}

}  // namespace grenvale

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return theApp.run(instance);
}
