// The Windows build's rows of the table, its programs run under Wine.
#pragma once

// linuxStartMs: the Linux build's start-up to its window on Xvfb, the
// reference of the Windows build's.
void WineRows(double linuxStartMs);
