// The audiobook's format, chosen in the save area beside the second save option: a small
// drop-down that leaves every other control where it stands, and beside it whether each
// book becomes a folder with a file per chapter. Both are remembered; the export button
// names the format ("Save Audio As M4B").

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "ui/Form1.h"

namespace {
// The format is stored by its name, and the split choice is stored as the text "True" or "False".
const QString kFormatKey = QStringLiteral("AudiobookFormat");
const QString kSplitKey = QStringLiteral("SplitChapters");
}  // namespace

void Form1::BuildFormatControls() {
    Combo2 = new QComboBox(Frame6);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    // Positions are given in twips and divided by kTwipsPerPixel to get pixels.
    Combo2->setGeometry(3960 / kTwipsPerPixel, 1350 / kTwipsPerPixel, 1200 / kTwipsPerPixel,
                        345 / kTwipsPerPixel);
    Combo2->setEditable(false);
    for (const AudiobookFormat f : AudiobookFormats()) {
        // Each item shows the caption but carries the format name as data; findData and
        // ChosenFormat both work on that name.
        Combo2->addItem(AudiobookFormatCaption(f), AudiobookFormatName(f));
    }
    Combo2->setAccessibleName(QStringLiteral("Audiobook format"));
    Combo2->setToolTip(QStringLiteral(
        "MP3 plays everywhere; M4B is the audiobook file of phone and Apple players, with "
        "chapters; Opus is about half the size."));

    Check1 = new QCheckBox(QStringLiteral("File per chapter"), Frame6);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(5280 / kTwipsPerPixel, 1410 / kTwipsPerPixel, 2280 / kTwipsPerPixel,
                        255 / kTwipsPerPixel);
    QPalette white = Check1->palette();
    white.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    Check1->setPalette(white);
    Check1->setAutoFillBackground(true);
    Check1->setToolTip(QStringLiteral(
        "A folder per book named after it, with one file per chapter (01 - Title) and a "
        "playlist."));
}

void Form1::WireFormatEvents() {
    // activated and clicked fire only on user action, not on setCurrentIndex or setChecked, so
    // LoadFormatChoice never saves the settings back.
    connect(Combo2, &QComboBox::activated, this, [this] { Combo2_Click(); });
    connect(Check1, &QCheckBox::clicked, this, [this] { Check1_Click(); });
}

void Form1::LoadFormatChoice() {
    const auto stored = ParseAudiobookFormat(ctx_.settings().Get(kFormatKey));
    // A missing or unknown stored name falls back to MP3. If that name is not in the list,
    // findData gives -1, which is clamped to the first item.
    const int index = Combo2->findData(AudiobookFormatName(stored.value_or(AudiobookFormat::Mp3)));
    Combo2->setCurrentIndex(std::max(index, 0));
    PushButton8->setText("Save Audio As " + AudiobookFormatCaption(ChosenFormat()));
    // Any stored value other than exactly "True", including nothing at all, leaves the box
    // unchecked.
    Check1->setChecked(ctx_.settings().Get(kSplitKey, QStringLiteral("False")) ==
                       QLatin1String("True"));
}

void Form1::Check1_Click() {
    ctx_.settings().Save(kSplitKey,
                         Check1->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
}

void Form1::Combo2_Click() {
    ctx_.settings().Save(kFormatKey, AudiobookFormatName(ChosenFormat()));
    PushButton8->setText("Save Audio As " + AudiobookFormatCaption(ChosenFormat()));
}

AudiobookFormat Form1::ChosenFormat() const {
    // Data that will not parse gives MP3, the same default LoadFormatChoice uses.
    return ParseAudiobookFormat(Combo2->currentData().toString()).value_or(AudiobookFormat::Mp3);
}
