// The audiobook's format, chosen in the save area beside the second save option: a small
// drop-down that leaves every other control where it stands. The choice is remembered and
// named by the export button ("Save Audio As M4B").

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "ui/Form1.h"

namespace {
const QString kFormatKey = QStringLiteral("AudiobookFormat");
}

void Form1::BuildFormatControls() {
    Combo2 = new QComboBox(Frame6);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setGeometry(3960 / kTwipsPerPixel, 1350 / kTwipsPerPixel, 1200 / kTwipsPerPixel,
                        345 / kTwipsPerPixel);
    Combo2->setEditable(false);
    for (const AudiobookFormat f : AudiobookFormats()) {
        Combo2->addItem(AudiobookFormatCaption(f), AudiobookFormatName(f));
    }
    Combo2->setAccessibleName(QStringLiteral("Audiobook format"));
    Combo2->setToolTip(QStringLiteral(
        "MP3 plays everywhere; M4B is the audiobook file of phone and Apple players, with "
        "chapters; Opus is about half the size."));
}

void Form1::WireFormatEvents() {
    connect(Combo2, &QComboBox::activated, this, [this] { Combo2_Click(); });
}

void Form1::LoadFormatChoice() {
    const auto stored = ParseAudiobookFormat(ctx_.settings().Get(kFormatKey));
    const int index = Combo2->findData(AudiobookFormatName(stored.value_or(AudiobookFormat::Mp3)));
    Combo2->setCurrentIndex(std::max(index, 0));
    PushButton8->setText("Save Audio As " + AudiobookFormatCaption(ChosenFormat()));
}

void Form1::Combo2_Click() {
    ctx_.settings().Save(kFormatKey, AudiobookFormatName(ChosenFormat()));
    PushButton8->setText("Save Audio As " + AudiobookFormatCaption(ChosenFormat()));
}

AudiobookFormat Form1::ChosenFormat() const {
    return ParseAudiobookFormat(Combo2->currentData().toString()).value_or(AudiobookFormat::Mp3);
}
