// The store's headers that the rest of the program includes bring no SQLite with them: its names
// stay inside the store. A header that starts to include it stops this file from compiling.
#include "store/database.h"
#include "store/export.h"
#include "store/history.h"
#include "store/phrase_writer.h"
#include "store/search_query.h"
#include "store/upkeep.h"

#if defined(SQLITE_VERSION) || defined(SQLITECPP_VERSION)
#error "a public store header includes SQLite"
#endif
