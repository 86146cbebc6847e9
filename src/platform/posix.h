#pragma once
// The POSIX implementations of the process services, visible to platform.cpp and tests.
#include <filesystem>

#include "platform/process.h"

namespace zuvo {

class PosixRunner : public ProgramRunner {
public:
    RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) override;
    // Looked up here rather than by starting `which`: the check runs during start-up.
    bool has_program(const std::string& program) override;
};

// Processes as /proc lists them; the root is a parameter so tests can hand it a prepared tree.
class ProcFsProcessList : public ProcessList {
public:
    explicit ProcFsProcessList(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
    std::vector<ProcessInfo> list() override;
    std::optional<std::string> name_of(int pid) override;

private:
    std::filesystem::path root_;
};

}  // namespace zuvo
