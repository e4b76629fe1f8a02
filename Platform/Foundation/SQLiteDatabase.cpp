#include "Foundation/SQLiteDatabase.h"

#include <sqlite3.h>

namespace fnd {
// Work in progress.
} // namespace fnd
