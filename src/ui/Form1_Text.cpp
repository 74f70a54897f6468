#include "ui/Form1.h"

void Form1::ShowBookText(const QString& /*bookPath*/) {
    // The converter is not wired in yet: the pane keeps what it shows.
}
