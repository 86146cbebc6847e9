#include "bench_store.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "store/database.h"

namespace zuvo::bench {

namespace fs = std::filesystem;

fs::path data_dir() { return fs::path(ZUVO_BENCH_DATA_DIR); }

TimePoint local_midnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

fs::path fixture_store(const std::string& name, const std::function<void(SQLite::Database&)>& fill) {
    const fs::path target = data_dir() / name;
    if (fs::exists(target)) return target;
    fs::create_directories(data_dir());
    const fs::path partial = target.string() + ".partial";
    fs::remove(partial);
    std::fprintf(stderr, "building %s (once) ...\n", target.c_str());
    {
        Database schema(partial);  // the program's own schema and indexes
        SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE);
        // Nothing to protect while the file is built: a failed build is thrown away.
        db.exec("PRAGMA journal_mode = OFF");
        db.exec("PRAGMA synchronous = OFF");
        SQLite::Transaction tx(db);
        fill(db);
        tx.commit();
    }
    fs::rename(partial, target);
    ::sync();  // so that the write-back of the new file does not run under the first measurements
    return target;
}

}  // namespace zuvo::bench
