#include "app/SampleFiles.h"

#include "app/AppContext.h"

void RecordSampleFiles(AppContext& /*ctx*/) {
    // No sample books ship yet, so there is nothing to record.
}
