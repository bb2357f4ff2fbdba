// Larkspan's application object.
#pragma once

#include "ui/application.h"

// The framework's start-up hook forwards to the private InitInstance and hands back its bool
// unchanged.
class CQuintaroApp : public ui::Application {
public:
    CQuintaroApp() = default;
    ~CQuintaroApp() override = default;

    bool initInstance() override { return InitInstance(); }

private:
    bool InitInstance();
};

extern CQuintaroApp theApp;
