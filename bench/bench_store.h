#pragma once
// The large store files the benchmarks read: each built once with the program's own schema and
// indexes, and kept in the build folder for every later run.
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/clock.h"

namespace zuvo::bench {

// The statuses an action item can have, in the order the fixtures hand them out.
inline const char* const kActionStatuses[] = {"todo", "done", "snoozed"};

// The folder of the build tree that keeps the files.
std::filesystem::path data_dir();

// Midnight at the start of a day, local time.
TimePoint local_midnight(int year, int month, int day);

// The store file `name` in data_dir(), built first when it is missing: `fill` writes the rows into
// the fresh file inside one transaction. The file takes its name only when complete, so a build
// cut short starts again on the next run.
std::filesystem::path fixture_store(const std::string& name, const std::function<void(SQLite::Database&)>& fill);

}  // namespace zuvo::bench
