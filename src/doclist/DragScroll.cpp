/*
 * Picks the neighbouring row to reveal when a dragged row nears an edge.
 */
#include "doclist/DragScroll.h"

int DragScrollRow(int y, int visibleHeight, int edge, int index, int rowCount) {
    if (y < edge) {
        // Row 1 has no row above it, so the top edge gives 0 there.
        return index >= 2 ? index - 1 : 0;
    }
    if (y >= visibleHeight - edge) {
        return rowCount >= index + 1 ? index + 1 : 0;
    }
    return 0;
}
