#pragma once
// The sample books beside the program, recorded on the first start.

class AppContext;

// Records the sample files found at first start under "Snapshot".
void RecordSampleFiles(AppContext& ctx);
