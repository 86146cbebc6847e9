// Running programs and reading the process list on Windows.
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <memory>

#include "platform/factories.h"
#include "platform/process.h"
#include "platform/win_util.h"

namespace zuvo {
namespace {

// One argument as CreateProcess's command-line parser will read it back.
std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            // Backslashes are held back because their meaning depends on what follows: before a
            // quote they escape, elsewhere they are literal.
            ++backslashes;
            continue;
        }
        // For n backslashes before a quote, 2n+1 are written: n literal ones and one that escapes
        // the quote. So a\"b, with one backslash, becomes "a\\\"b" with three.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// Owns one handle and must not be copied, since both copies would close it. Both null and
// INVALID_HANDLE_VALUE count as empty, because Windows functions differ in which one signals
// failure.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Borrows the pipe and the string; both must stay alive until the thread using them has ended.
struct Drain {
    HANDLE pipe;
    std::string* out;
};

// Reads a pipe to its end on a thread of its own, so that neither output can fill up and stall
// the program while we feed its input.
DWORD WINAPI drain(LPVOID param) {
    // The loop ends when ReadFile fails, as it does once the last write handle of the pipe is
    // closed and the data is used up.
    auto* d = static_cast<Drain*>(param);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(d->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) d->out->append(buffer, n);
    return 0;
}

class WindowsRunner : public ProgramRunner {
public:
    RunResult run(const std::vector<std::string>& argv, const RunOptions& options) override {
        if (argv.empty()) throw PlatformError("No program to run.");
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle in_read, in_write, out_read, out_write, err_read, err_write;
        if (!CreatePipe(&in_read.h, &in_write.h, &inherit, 0) || !CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
            !CreatePipe(&err_read.h, &err_write.h, &inherit, 0))
            throw PlatformError("Cannot create a pipe: " + win::last_error_text());
        // CreatePipe made both ends inheritable, so ours are withdrawn here. A program that
        // inherited the write end of its own input would never see that input end.
        SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);

        // Windows takes one command line rather than an array, so each argument is quoted to be
        // split the same way again. CreateProcessW may write into the buffer, hence a modifiable
        // string.
        std::wstring command_line;
        for (const auto& a : argv) command_line += (command_line.empty() ? L"" : L" ") + quote_argument(win::widen(a));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_read.h;
        si.hStdOutput = options.capture_output ? out_write.h : nullptr;
        si.hStdError = options.capture_output ? err_write.h : nullptr;
        PROCESS_INFORMATION pi{};
        // No shell: CreateProcess starts the program itself.
        if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &si, &pi))
            throw PlatformError("Cannot start '" + argv[0] + "': " + win::last_error_text());
        Handle process, thread;
        process.h = pi.hProcess;
        thread.h = pi.hThread;
        // With our copies of the child's ends gone, the readers see the end of the output when the
        // remaining holders close theirs.
        in_read.reset();
        out_write.reset();
        err_write.reset();

        RunResult result;
        Drain out_drain{out_read.h, &result.out}, err_drain{err_read.h, &result.err};
        Handle out_reader, err_reader;
        // Started before any input is written, so a program that answers while still reading is
        // not blocked on a full output pipe.
        out_reader.h = CreateThread(nullptr, 0, drain, &out_drain, 0, nullptr);
        err_reader.h = CreateThread(nullptr, 0, drain, &err_drain, 0, nullptr);
        DWORD written = 0;
        if (!options.input.empty())
            WriteFile(in_write.h, options.input.data(), static_cast<DWORD>(options.input.size()), &written, nullptr);
        // Closing our end signals the end of input, also when there was none to send.
        in_write.reset();

        DWORD wait = options.timeout ? static_cast<DWORD>(options.timeout->count()) : INFINITE;
        if (WaitForSingleObject(process.h, wait) == WAIT_TIMEOUT) {
            // TerminateProcess returns before the process is gone, so its end is awaited before
            // the exit code is read.
            TerminateProcess(process.h, 1);
            WaitForSingleObject(process.h, INFINITE);
            result.timed_out = true;
        }
        // The readers append to `result`, so both must finish before it is returned.
        HANDLE readers[2] = {out_reader.h, err_reader.h};
        WaitForMultipleObjects(2, readers, TRUE, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.h, &code);
        // The code 1 given to TerminateProcess is replaced by -1 on a time-out. Large codes turn
        // negative in the conversion: 0xC0000005 becomes -1073741819.
        result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
        return result;
    }
};

class WindowsProcessList : public ProcessList {
public:
    std::vector<ProcessInfo> list() override {
        Handle snapshot;
        snapshot.h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        // This call reports failure with INVALID_HANDLE_VALUE, not null.
        if (snapshot.h == INVALID_HANDLE_VALUE) throw PlatformError("The process list cannot be read: " + win::last_error_text());
        std::vector<ProcessInfo> result;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the size is filled in beforehand.
        entry.dwSize = sizeof entry;
        for (BOOL ok = Process32FirstW(snapshot.h, &entry); ok; ok = Process32NextW(snapshot.h, &entry))
            if (entry.szExeFile[0]) result.push_back({static_cast<int>(entry.th32ProcessID), win::narrow(entry.szExeFile)});
        return result;
    }

    std::optional<std::string> name_of(int pid) override {
        Handle process;
        // The limited query right is enough for the image path and is granted for more processes
        // than full query access. A process that has ended or refuses access gives no name.
        process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (!process.h) return std::nullopt;
        wchar_t path[MAX_PATH];
        // Goes in as the buffer's capacity and comes back as the path's length without the
        // terminator, which is why the string below is built from both.
        DWORD size = MAX_PATH;
        if (!QueryFullProcessImageNameW(process.h, 0, path, &size)) return std::nullopt;
        // The executable's file name, ".exe" included.
        return win::narrow(std::filesystem::path(std::wstring(path, size)).filename().wstring());
    }
};

}  // namespace

bool ProgramRunner::has_program(const std::string& program) {
    std::vector<std::string> argv{"which"};
    argv.push_back(program);
    return run(argv).exit_code == 0;
}

// Names read on Windows are not cut at 15 bytes, so there is nothing to complete.
std::string complete_process_name(const std::string& comm, const std::string&) { return comm; }

// The classes are local to this source, so callers get them only through their interfaces.
std::shared_ptr<ProgramRunner> make_windows_runner() { return std::make_shared<WindowsRunner>(); }
std::shared_ptr<ProcessList> make_windows_process_list() { return std::make_shared<WindowsProcessList>(); }

}  // namespace zuvo
