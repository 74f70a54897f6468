#include <QComboBox>
#include <QGroupBox>
#include <QSlider>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/SettingsStore.h"
#include "app/VbError.h"
#include "ui/Form1.h"

void Form1::Slider1_Change() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Slider1_Change"));
    guard.Step(100, [&] {
        Frame1->setTitle("Volume Level = " + NumberText(Slider1->value()));
        ctx_.settings().Save(QStringLiteral("Volume Level"), NumberText(Slider1->value()));
    });
}

void Form1::Slider2_Change() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("Slider2_Change"));
    guard.Step(100, [&] {
        Frame4->setTitle("Speech Rate = " + NumberText(Slider2->value()));
        ctx_.settings().Save(QStringLiteral("Speech Rate"), NumberText(Slider2->value()));
    });
}

void Form1::Combo1_Click() {
    try {
        ctx_.settings().Save(QStringLiteral("Combo1"), NumberText(Combo1->currentIndex()));
    } catch (const VbError&) {
        // this handler shows no report
    }
}

bool FillVoiceList(Form1& /*form*/, QComboBox* combo, bool /*quiet*/) {
    // Until the speech engine is wired in there are no voices to offer.
    combo->clear();
    return true;
}
