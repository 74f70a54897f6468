#pragma once
// Where the list scrolls while a row is dragged: the pointer is measured against the list's
// visible area, so the list scrolls up near its top edge and down near its bottom edge
// wherever the window stands on the screen.

// The row (numbered from 1) to bring into view after the dragged row reached row index,
// or 0 for none. y: the pointer within the visible rows; edge: how close to an edge counts
// as near it.
int DragScrollRow(int y, int visibleHeight, int edge, int index, int rowCount);
