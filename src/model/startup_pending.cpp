// Start-up tables whose builders have not landed yet; each is removed when its own lands.
#include "model/startup_tables.h"

void InitHandEvaluatorTables() {}
