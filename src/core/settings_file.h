#pragma once
// Writing settings.ini back: the settings window changes a few keys and leaves everything else in
// the file as the user wrote it (comments, order, blank lines, keys it does not manage, line ends).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo {

// No settings file of key=value lines comes near this; a larger one is refused unread.
inline constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;
// Problem lines reported one by one when the settings are read; the rest are counted.
inline constexpr size_t kMaxReportedSettingsProblems = 20;

// One change: the key and its new value, or absent to take every line of the key out.
using SettingsChange = std::pair<std::string, std::optional<std::string>>;

// The text of a settings file with `changes` applied, in order. A key already in the file gets its
// value in its last line (the one the reader keeps), earlier lines of the same key are taken out
// so that an old value cannot come back; a new key is added at the end. Lines keep their own
// ending; added lines take the file's (CRLF when its first line has one). Throws
// std::invalid_argument for a key that is not a plain name or a value with a line break, either
// of which would write lines the reader takes apart differently.
std::string apply_settings_changes(std::string_view text, const std::vector<SettingsChange>& changes);

// The key a settings line sets, as the reader sees it; absent for comments, blank lines, section
// headers and lines without "=". A UTF-8 byte order mark before the line is no part of the key.
std::optional<std::string> settings_line_key(std::string_view line);

// The line without a UTF-8 byte order mark before it (editors on some systems put one at the start
// of the file; read as part of the first key it would make that setting unknown).
std::string_view without_byte_order_mark(std::string_view line);

// The file's text; empty when there is no file (a symbolic link to nothing included). Throws
// std::runtime_error when it cannot be read.
std::string read_settings_text(const std::filesystem::path& file);

// Throws std::runtime_error with a sentence when `text` cannot be saved as `file`, before anything
// is written: the result would be larger than the reader takes (start-up would refuse it), or the
// file (a link's target) is write-protected, which Save respects rather than replaces.
void check_settings_save(const std::filesystem::path& file, std::string_view text);

// Replaces `file` with `text` at once (after check_settings_save): a temporary file in the same
// folder (readable by the owner only, since the file may hold keys), flushed to disk, then renamed
// over the old one, so that a crash or a full disk leaves either the old or the new file, never
// half of one. A symbolic link stays a link: its target gets the text and the owner-only mode (a
// link to nothing makes its target). Throws std::runtime_error with the reason.
void save_settings_text(const std::filesystem::path& file, std::string_view text);

// Applies `changes` to the file as it is at this moment and saves the result as save_settings_text
// does, holding a lock on a file beside it (NAME.lock) from the read to the rename, so that two
// saves at once, in one program or two, both take effect. Returns the text written. Throws
// std::runtime_error with the reason (another save holding the lock for seconds among them), or
// std::invalid_argument as apply_settings_changes does.
std::string update_settings_file(const std::filesystem::path& file, const std::vector<SettingsChange>& changes);

}  // namespace zuvo
