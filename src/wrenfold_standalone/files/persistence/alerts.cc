/*
 * Keeps the alerts already shown as lines of text. Reading takes a bounded prefix and splits it at
 * line breaks; writing builds the whole text first and then replaces the file through a temporary
 * one.
 */
#include "wrenfold_standalone/files/persistence/alerts.h"

#include <algorithm>

#include "wrenfold_standalone/files/persistence/files.h"

namespace wrenfold_standalone::persistence {

std::vector<std::string> read_alerts(const std::filesystem::path& state_dir) {
  std::vector<std::string> alerts;
  auto read = read_prefix(state_dir / ALERTS_FILE_NAME, ALERTS_SIZE_LIMIT);
  // A failed read and a missing file both give an empty list.
  if (!read || !*read) return alerts;
  std::string_view text = (*read)->bytes;
  while (!text.empty()) {
    // A last line without a line break ends at the end of the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) alerts.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return alerts;
}

base::expected<void, std::string> write_alerts(const std::filesystem::path& state_dir,
                                             const std::vector<std::string>& alerts) {
  std::string text;
  // With 20 alerts and 16 kept, first is 4, so the oldest four drop out.
  const std::size_t first = alerts.size() > ALERTS_KEPT ? alerts.size() - ALERTS_KEPT : 0;
  for (std::size_t i = first; i < alerts.size(); ++i) {
    std::string line = alerts[i];
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    text += line;
    text += '\n';
  }
  auto temporary = TemporaryFile::create(state_dir);
  if (!temporary) return tl::unexpected(std::move(temporary.error()));
  if (auto written = temporary->write_all(text); !written) return written;
  return temporary->persist(state_dir / ALERTS_FILE_NAME);
}

}  // namespace wrenfold_standalone::persistence
