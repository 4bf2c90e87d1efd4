/*
 * Loads and saves the session file with the file helpers and the JSON codec. Loading reads a
 * bounded prefix, decodes it and then compares format and application. Saving checks and encodes
 * everything first, and touches the disk only when the text is known to be good.
 */
#include "wrenfold_standalone/files/persistence/session_file.h"

#include <system_error>

#include "wrenfold_standalone/files/persistence/files.h"

namespace wrenfold_standalone::persistence {

namespace fs = std::filesystem;
using tl::unexpected;

base::expected<std::optional<SessionFile>, std::string> load_session(const fs::path& path, std::string_view app_id) {
  // One byte more than allowed tells a file that is too large.
  auto read = read_prefix(path, SESSION_SIZE_LIMIT + 1);
  if (!read) return unexpected(std::move(read.error()));
  // A file that is not there is a success without a value, so a first start is not an error.
  if (!*read) return std::nullopt;
  const std::string& text = (*read)->bytes;
  if (text.size() > SESSION_SIZE_LIMIT) return unexpected(std::string(SESSION_TOO_LARGE));
  auto file = decode_session(text);
  if (!file) return unexpected(std::string(SESSION_UNREADABLE) + file.error());
  if (file->format != SESSION_FORMAT || file->app_id != app_id) return unexpected(std::string(SESSION_MISMATCH));
  return std::move(*file);
}

base::expected<void, std::string> save_session(const fs::path& target, const SessionFile& file) {
  return save_session_with(SESSION_WRITER, target, file);
}

base::expected<void, std::string> save_session_with(base::PoisonMutex& writer, const fs::path& target,
                                                  const SessionFile& file) {
  // Stays locked until the function returns, the folder flush included.
  const auto held = writer.lock();
  if (held.poisoned()) return unexpected(std::string(SESSION_WRITER_FAILED));

  const fs::path folder = target.parent_path();
  // The temporary file needs a folder to stand in, and a bare "session.json" names none.
  if (folder.empty() || !target.has_filename()) return unexpected(std::string("Session file needs a parent directory"));
  const auto text = encode_session(file);
  if (!text) return unexpected(text.error());
  if (text->size() > SESSION_SIZE_LIMIT) return unexpected(std::string("Session exceeds the size limit."));

  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return unexpected(error.message());

  auto temporary = TemporaryFile::create(folder);
  if (!temporary) return unexpected(std::move(temporary.error()));
  // Any return before the rename removes the temporary file with the object.
  if (auto written = temporary->write_all(*text); !written) return written;
  // The content must reach the device before the rename; otherwise a crash could leave the
  // target's name on an incomplete file.
  if (auto synced = temporary->sync(); !synced) return synced;
  if (auto renamed = temporary->persist(target); !renamed) return renamed;
  // The target is already the new file here, so an error tells only that the rename may not last.
  return sync_folder(folder);
}

}  // namespace wrenfold_standalone::persistence
