#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include "ui/Form1.h"

void Form1::SetUpKeyboard() {
    // Tab leaves the pane as it leaves a one-line box; otherwise a keyboard user who
    // reaches the pane can never get to the voice, the read button or the export.
    Text2->setTabChangesFocus(true);

    // Reading order: the left column top to bottom, then the right one.
    QWidget* const order[] = {ListView1, PushButton3, PushButton1,  PushButton10, PushButton11,
                              Text2,     PushButton4, PushButton5,  PushButton6,  PushButton7,
                              Slider1,   Slider2,     PushButton14, Combo1,       PushButton2,
                              Option1,   Text3,       PushButton9,  Option2,      Combo2,
                              Check1,    PushButton8};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }

    // Names for the controls that have no caption of their own; a screen reader announces
    // the others by their captions.
    ListView1->setAccessibleName(QStringLiteral("EPUB files"));
    Text2->setAccessibleName(QStringLiteral("Text to read"));
    Slider1->setAccessibleName(QStringLiteral("Volume level"));
    Slider2->setAccessibleName(QStringLiteral("Speech rate"));
    Combo1->setAccessibleName(QStringLiteral("Voice used"));
    Text3->setAccessibleName(QStringLiteral("Folder to save results to"));
    PushButton9->setAccessibleName(QStringLiteral("Choose the folder to save results to"));
}
